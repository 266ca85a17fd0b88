// Buffers for the benchmarks: market-data-like records and random bytes.
#ifndef BENCH_MARKETLIKEDATA_H_
#define BENCH_MARKETLIKEDATA_H_

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace bench {

// Fixed-layout quote records of a few hundred securities whose prices and
// volumes drift, as a snapshot stream looks before compression.
inline std::vector<unsigned char> MarketLikeBuffer(size_t size) {
  struct Quote {
    char code[8];
    int32_t price, open, high, low, bid[5], ask[5];
    int64_t volume, turnover;
  };
  std::mt19937 rng(42);
  std::vector<unsigned char> out;
  out.reserve(size + sizeof(Quote));
  int32_t base = 100000;
  for (int i = 0; out.size() < size; ++i) {
    Quote q;
    std::memset(&q, 0, sizeof q);
    std::snprintf(q.code, sizeof q.code, "60%04d", i % 400);
    base += int32_t(rng() % 21) - 10;
    q.price = base;
    q.open = base - 50;
    q.high = base + 120;
    q.low = base - 130;
    for (int l = 0; l < 5; ++l) {
      q.bid[l] = base - 10 * (l + 1);
      q.ask[l] = base + 10 * (l + 1);
    }
    q.volume = 100 * (rng() % 5000);
    q.turnover = q.volume * base / 10000;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(&q);
    out.insert(out.end(), p, p + sizeof q);
  }
  out.resize(size);
  return out;
}

inline std::vector<unsigned char> RandomBuffer(size_t size) {
  std::mt19937 rng(7);
  std::vector<unsigned char> out(size);
  for (auto& c : out) c = static_cast<unsigned char>(rng());
  return out;
}

}  // namespace bench

#endif  // BENCH_MARKETLIKEDATA_H_
