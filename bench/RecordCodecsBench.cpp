// Decoding the per-security records of a live stream into a reusable scratch
// record: snapshot records of a ten-level book that trades and moves, and
// order-queue deltas of a queue that fills and grows.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "QLSave/MemSave.h"
#include "testpeers/marketdata/RecordStreamBuilder.h"

namespace {

constexpr int kRecords = 4096;

// Sets the book depth and flags that CMemSave keeps in m_nAskBidDeeps and m_nAskBidFlags, so that
// the snapshot encoder below writes ten levels.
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
  // One offset per record plus a final one equal to bytes.size(), so record i spans offsets[i] to
  // offsets[i + 1]; start is the state that decoding of record 0 begins from.
  std::vector<int> offsets;
  QLMarketData_Packet start;
};

Stream SnapshotStream() {
  std::mt19937 rng(1);
  MarketSave save(10, 0);
  QLMarketData_Packet now = {}, old;
  now.nType = 0x10;
  streamtest::OpenBook(now, 20261211, 34200, 100000);
  now.nTranslateFlag = kBookReady;
  Stream s;
  s.start = now;
  old = now;
  char out[1024];
  for (int i = 0; i < kRecords; ++i) {
    streamtest::Trade(rng, now);
    // Each record is encoded against the previous state under record number 2; the first two bytes
    // of out hold that number and are dropped.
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
    // The number of orders is the index of the first empty slot among the 50, or 50 when all are
    // filled.
    int n = int(std::find(q.nBidDetail, q.nBidDetail + 50, 0) - q.nBidDetail);
    switch (rng() % 3) {
      case 0:
        // The head order fills: the rest move up, the freed last slot is cleared, and the new head
        // is halved to a partial fill of at least 100; with five or fewer orders nothing fills.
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
    // A record that encoded to nothing is skipped and old is kept, so the next delta is against
    // the last state actually stored.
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
    // Each record is a delta on the state the previous one left, so once the stream is spent the
    // scratch restarts from start, outside the timing.
    if (i == records) {
      state.PauseTiming();
      scratch = s.start;
      i = 0;
      state.ResumeTiming();
    }
    char* body = const_cast<char*>(s.bytes.data()) + s.offsets[i];
    // The bytes available run to the end of the whole stream, not just to this record's end.
    const int avail = int(s.bytes.size()) - s.offsets[i];
    benchmark::DoNotOptimize(decode(&scratch, body, avail));
    ++i;
  }
  state.SetItemsProcessed(int64_t(state.iterations()));
  // Bytes per iteration are the average record size, the total stream bytes over the record count.
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(s.bytes.size()) / int64_t(records));
  state.counters["bytes/record"] = double(s.bytes.size()) / double(records);
}

void BM_DecodeSnapshotRecord(benchmark::State& state) {
  // Static, so the stream is built once and reused by every run of this benchmark.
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
    streamtest::Trade(rng, states[i]);
  }
  char out[1024];
  size_t i = 1;
  for (auto _ : state) {
    QLMarketData_Packet& old = states[i - 1];
    benchmark::DoNotOptimize(save.CompressLevel2SvrDynHQ(2, &states[i], &old, out));
    // i cycles through 1 to 255, so old is always states[i - 1] and states[0] is only ever encoded
    // against.
    i = i + 1 < states.size() ? i + 1 : 1;
  }
  state.SetItemsProcessed(int64_t(state.iterations()));
}

BENCHMARK(BM_DecodeSnapshotRecord);
BENCHMARK(BM_DecodeOrderQueueRecord);
BENCHMARK(BM_EncodeSnapshotRecord);

}  // namespace
