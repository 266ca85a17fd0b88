// Decoding the per-security records of a live stream into a reusable scratch
// record: snapshot records of a ten-level book that trades and moves, and
// order-queue deltas of a queue that fills and grows.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "QLSave/MemSave.h"

namespace {

constexpr int kRecords = 4096;

class MarketSave : public CMemSave {
 public:
  MarketSave(int deeps, int flags) {
    m_nAskBidDeeps = deeps;
    m_nAskBidFlags = flags;
  }
};

// Record bodies (without their record numbers) back to back.
struct Stream {
  std::vector<char> bytes;
  std::vector<int> offsets;
  QLMarketData_Packet start;
};

// A share trading every few seconds: the match moves a tick or two, a few
// levels trade or refill, and now and then the best level is taken.
void Trade(std::mt19937& rng, QLMarketData_Packet& p) {
  auto pick = [&rng](int lo, int hi) { return lo + int(rng() % unsigned(hi - lo + 1)); };
  auto& b = p.ABData.Sec;
  p.nTime += pick(0, 3);
  p.nMilliSecond = pick(0, 99) * 10;
  p.nMatch = std::clamp(p.nMatch + pick(-2, 2) * 100, 90000, 110000);
  p.nHigh = std::max(p.nHigh, p.nMatch);
  p.nLow = std::min(p.nLow, p.nMatch);
  const int lots = pick(1, 50) * 100;
  p.nMatchItems += pick(1, 5);
  p.iVolume += lots;
  p.iTurnover += int64_t(lots) * p.nMatch / 10000;
  if (pick(0, 4) == 0) {
    // The best bid is taken: the side moves up a level.
    std::copy(b.nBidPrice + 1, b.nBidPrice + 10, b.nBidPrice);
    std::copy(b.iBidVol + 1, b.iBidVol + 10, b.iBidVol);
    b.nBidPrice[9] = b.nBidPrice[8] - 100;
    b.iBidVol[9] = pick(1, 900) * 100;
  }
  for (int n = pick(1, 4); n > 0; --n) {
    (pick(0, 1) ? b.iBidVol : b.iAskVol)[pick(0, 9)] = pick(1, 900) * 100;
  }
}

Stream SnapshotStream() {
  std::mt19937 rng(1);
  MarketSave save(10, 0);
  QLMarketData_Packet now = {}, old;
  now.nType = 0x10;
  now.nDate = 20261211;
  now.nTime = 34200;
  now.nPreClose = now.nOpen = now.nHigh = now.nLow = now.nMatch = 100000;
  for (int l = 0; l < 10; ++l) {
    now.ABData.Sec.nBidPrice[l] = 99900 - 100 * l;
    now.ABData.Sec.nAskPrice[l] = 100100 + 100 * l;
    now.ABData.Sec.iBidVol[l] = now.ABData.Sec.iAskVol[l] = 10000;
  }
  now.nTranslateFlag = 0x20000000;
  Stream s;
  s.start = now;
  old = now;
  char out[1024];
  for (int i = 0; i < kRecords; ++i) {
    Trade(rng, now);
    const int len = save.CompressLevel2SvrDynHQ(2, &now, &old, out);
    s.offsets.push_back(int(s.bytes.size()));
    s.bytes.insert(s.bytes.end(), out + 2, out + len);
    old = now;
  }
  s.offsets.push_back(int(s.bytes.size()));
  return s;
}

// An order queue at the best bid: orders fill from the head (some partly),
// new ones join, single orders change.
Stream QueueStream() {
  std::mt19937 rng(2);
  QLMarketData_Packet now = {}, old;
  now.nType = 0x10;
  auto& q = now.OrderQueue.Order;
  q.nBidPrice = 99900;
  for (int i = 0; i < 30; ++i) q.nBidDetail[i] = int32_t(rng() % 90 + 1) * 100;
  q.nBidOrders = 30;
  Stream s;
  s.start = now;
  old = now;
  char out[1024];
  for (int i = 0; i < kRecords; ++i) {
    int n = int(std::find(q.nBidDetail, q.nBidDetail + 50, 0) - q.nBidDetail);
    switch (rng() % 3) {
      case 0:
        if (n > 5) {
          std::copy(q.nBidDetail + 1, q.nBidDetail + n, q.nBidDetail);
          q.nBidDetail[--n] = 0;
          q.nBidDetail[0] = std::max(q.nBidDetail[0] / 2, 100);
        }
        break;
      case 1:
        for (int k = int(rng() % 3) + 1; k > 0 && n < 50; --k) {
          q.nBidDetail[n++] = int32_t(rng() % 90 + 1) * 100;
        }
        break;
      default:
        if (n > 0) q.nBidDetail[rng() % n] = int32_t(rng() % 90 + 1) * 100;
        break;
    }
    q.nBidOrders = n;
    q.nBidTime += int32_t(rng() % 3);
    const int len = CMemSave::CompressDynData_AB50(2, &now, &old, out);
    if (len <= 0) continue;
    s.offsets.push_back(int(s.bytes.size()));
    s.bytes.insert(s.bytes.end(), out + 2, out + len);
    old = now;
  }
  s.offsets.push_back(int(s.bytes.size()));
  return s;
}

template <typename Decode>
void DecodeStream(benchmark::State& state, const Stream& s, Decode decode) {
  QLMarketData_Packet scratch = s.start;
  const size_t records = s.offsets.size() - 1;
  size_t i = 0;
  for (auto _ : state) {
    if (i == records) {
      state.PauseTiming();
      scratch = s.start;
      i = 0;
      state.ResumeTiming();
    }
    char* body = const_cast<char*>(s.bytes.data()) + s.offsets[i];
    const int avail = int(s.bytes.size()) - s.offsets[i];
    benchmark::DoNotOptimize(decode(&scratch, body, avail));
    ++i;
  }
  state.SetItemsProcessed(int64_t(state.iterations()));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(s.bytes.size()) / int64_t(records));
  state.counters["bytes/record"] = double(s.bytes.size()) / double(records);
}

void BM_DecodeSnapshotRecord(benchmark::State& state) {
  static const Stream s = SnapshotStream();
  DecodeStream(state, s, [](QLMarketData_Packet* p, char* body, int avail) {
    return CMemSave::DecompressLevel2SvrDynHQ(p, body, avail, 10, 0, 0);
  });
}

void BM_DecodeOrderQueueRecord(benchmark::State& state) {
  static const Stream s = QueueStream();
  DecodeStream(state, s, [](QLMarketData_Packet* p, char* body, int avail) {
    return CMemSave::DecompressDynData_AB50(p, body, avail, 0);
  });
}

void BM_EncodeSnapshotRecord(benchmark::State& state) {
  // Consecutive states of the trading share; each is encoded against the one
  // before it.
  std::mt19937 rng(1);
  MarketSave save(10, 0);
  std::vector<QLMarketData_Packet> states(256, SnapshotStream().start);
  for (size_t i = 1; i < states.size(); ++i) {
    states[i] = states[i - 1];
    Trade(rng, states[i]);
  }
  char out[1024];
  size_t i = 1;
  for (auto _ : state) {
    QLMarketData_Packet& old = states[i - 1];
    benchmark::DoNotOptimize(save.CompressLevel2SvrDynHQ(2, &states[i], &old, out));
    i = i + 1 < states.size() ? i + 1 : 1;
  }
  state.SetItemsProcessed(int64_t(state.iterations()));
}

BENCHMARK(BM_DecodeSnapshotRecord);
BENCHMARK(BM_DecodeOrderQueueRecord);
BENCHMARK(BM_EncodeSnapshotRecord);

}  // namespace
