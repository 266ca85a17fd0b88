// Decoding speed of the stop-bit integers that every record is made of.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "QLSave/QLBaseFunctions.h"

namespace {

void BM_DecodeStopBitIntegers(benchmark::State& state) {
  // Deltas as they occur in a record stream: mostly small, some large.
  std::mt19937 rng(3);
  std::vector<QLCODE::BYTE> buf(1 << 16);
  size_t used = 0;
  int count = 0;
  while (used + 5 <= buf.size()) {
    int32_t v = int32_t(rng() % 4 == 0 ? rng() : rng() % 2000) - 1000;
    used += QLCODE::Encode_INT32(&buf[used], v);
    ++count;
  }
  for (auto _ : state) {
    int64_t sum = 0;
    for (size_t p = 0; p < used;) {
      QLCODE::INT32 v = 0;
      p += QLCODE::Decode_INT32(&buf[p], int(used - p), v);
      sum += v;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(used));
  state.SetItemsProcessed(int64_t(state.iterations()) * count);
}

BENCHMARK(BM_DecodeStopBitIntegers);

}  // namespace
