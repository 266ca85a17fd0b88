// LZRW3-A compression and decompression throughput on a 64 KiB buffer.
#include <benchmark/benchmark.h>

#include "bench/MarketLikeData.h"
#include "netframe/LZRW.h"

namespace {

constexpr size_t kSize = 64 * 1024;

// Kind 0 gives the market-like records and any other kind random bytes; both buffers are exactly
// kSize bytes, so the byte rates of the two labels compare directly.
std::vector<unsigned char> Input(int kind) {
  return kind == 0 ? bench::MarketLikeBuffer(kSize) : bench::RandomBuffer(kSize);
}

void BM_LZRW3aCompress(benchmark::State& state) {
  std::vector<unsigned char> in = Input(int(state.range(0)));
  std::vector<UBYTE> wrk(LZRW_WORK_MEMORY), out(kSize + 256);
  ULONG len = 0;
  for (auto _ : state) {
    compress_compress(wrk.data(), in.data(), in.size(), out.data(), &len);
    benchmark::DoNotOptimize(len);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kSize));
  // The ratio comes from the last iteration's len: every iteration compresses the same input, so
  // any one gives the same figure, and below 1 means the output is smaller than the input.
  state.counters["ratio"] = double(len) / kSize;
  state.SetLabel(state.range(0) == 0 ? "market-like" : "random");
}

void BM_LZRW3aDecompress(benchmark::State& state) {
  std::vector<unsigned char> in = Input(int(state.range(0)));
  std::vector<UBYTE> wrk(LZRW_WORK_MEMORY), stream(kSize + 256),
      out(kSize + LZRW_LIMIT_OVERRUN);
  ULONG stream_len = 0;
  // The stream is compressed once, before the timed loop, so only decompression is timed.
  compress_compress(wrk.data(), in.data(), in.size(), stream.data(), &stream_len);
  for (auto _ : state) {
    ULONG len = 0;
    compress_decompress_bounded(wrk.data(), stream.data(), stream_len, out.data(),
                                out.size(), kSize, &len);
    benchmark::DoNotOptimize(len);
  }
  // Bytes counted are the uncompressed kSize per iteration, the same measure as the compression
  // benchmark.
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kSize));
  state.SetLabel(state.range(0) == 0 ? "market-like" : "random");
}

BENCHMARK(BM_LZRW3aCompress)->Arg(0)->Arg(1);
BENCHMARK(BM_LZRW3aDecompress)->Arg(0)->Arg(1);

}  // namespace
