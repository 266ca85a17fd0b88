// Decoding a market's record stream the way the client core does it: one
// record a call from the front of the pending bytes, a fresh data-feed
// packet each time, the item array released after each delivery. The market
// holds 400, 4,000 or 40,000 shares with ten-level books (Shanghai, level
// 2); its store is built from the code table and a snapshot of every
// security, then a stream of 200,000 incremental records is decoded:
// snapshots of trades moving the book, transaction records and order records
// (one to four items each), seven records in ten going to the busiest tenth
// of the securities. Each pass decodes the same incremental stream into the
// store as it stood after the snapshots. BM_UnSaveMarketStream is the path
// of an outside caller (nDFType 0: each item array a fresh new[] copy);
// BM_UnSaveMarketStreamPooled the client core's own, whose arrays come from
// the decoder's pool (DFFLAG_POOLED_ITEMS) and go back to it after each
// delivery.
//
// The cost of a record should not grow with the market beyond what its
// cache misses add. BM_StopBitLoop reads the mixed stream of 4,000 shares as
// stop-bit integers without a branch, the floor that a decoder of these
// bytes is measured against.
#include <benchmark/benchmark.h>

#include <time.h>

#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <utility>
#include <vector>

#include "QLSave/QLXUnSave.h"
#include "testpeers/marketdata/RecordStreamBuilder.h"

namespace {

constexpr int kRecords = 200000;
constexpr int kDate = 20261211;
constexpr int kMarketSizes[] = {400, 4000, 40000};
// The market whose mixed stream the stop-bit loop reads.
constexpr int kReferenceSize = 4000;

// kBothNumbers: transaction records whose trades each carry a new ask and a
// new bid order number, as real trades do (the other mixes change one).
enum Mix { kMixed, kSnapshots, kTransactions, kOrders, kBothNumbers };

struct Market {
  std::vector<char> codeTable;
  std::vector<char> opening;  // a snapshot, a transaction and an order of each security
  std::vector<char> stream;   // the incremental records
  int64_t items = 0;          // transactions and orders in the stream
};

// Trades of one second or two after the last, each with both order numbers
// new.
std::vector<QL_Step_Packet> TradesWithBothNumbers(std::mt19937& rng, const QL_Step_Packet& last,
                                                  int32_t price, int count) {
  std::vector<QL_Step_Packet> steps = streamtest::SomeTransactions(rng, last, price, count);
  QL_Step_Packet prev = last;
  for (QL_Step_Packet& s : steps) {
    s.nAskOrder = prev.nAskOrder + int32_t(1 + rng() % 300);
    s.nBidOrder = prev.nBidOrder + int32_t(1 + rng() % 300);
    prev = s;
  }
  return steps;
}

Market BuildMarket(Mix mix, int securities) {
  streamtest::StreamBuilder b(1, 10, 0);
  std::mt19937 rng(7);
  streamtest::AddShares(b, securities);
  Market m;
  m.codeTable = b.CodeTableBlock(kDate);
  for (int i = 0; i < securities; ++i) {
    QLMarketData_Packet& now = b.At(i).now;
    streamtest::OpenBook(now, kDate, 34200, 50000 + 100 * (i % 900));
    b.Snapshot(i);
    b.Transactions(i, streamtest::SomeTransactions(rng, b.At(i).lastStep, now.nMatch, 1));
    b.Orders(i, streamtest::SomeOrders(rng, b.At(i).lastOrder, now.nMatch, 1));
  }
  m.opening = b.Bytes();
  b.MutableBytes().clear();

  const int busy = securities / 10;
  for (int n = 0; n < kRecords; ++n) {
    const int i = rng() % 10 < 7 ? int(rng() % busy) : int(rng() % securities);
    QLMarketData_Packet& now = b.At(i).now;
    const unsigned kind = mix == kMixed ? rng() % 10 : 0;
    const int items = 1 + int(rng() % 4);
    if (mix == kSnapshots || (mix == kMixed && kind < 4)) {
      streamtest::Trade(rng, now);
      b.Snapshot(i);
    } else if (mix == kBothNumbers) {
      b.Transactions(i, TradesWithBothNumbers(rng, b.At(i).lastStep, now.nMatch, items));
      m.items += items;
    } else if (mix == kTransactions || (mix == kMixed && kind < 7)) {
      b.Transactions(i, streamtest::SomeTransactions(rng, b.At(i).lastStep, now.nMatch, items));
      m.items += items;
    } else {
      b.Orders(i, streamtest::SomeOrders(rng, b.At(i).lastOrder, now.nMatch, items));
      m.items += items;
    }
  }
  b.Fillers(3);
  m.stream = b.Bytes();
  return m;
}

const Market& MarketOf(Mix mix, int securities) {
  static std::map<std::pair<int, int>, Market> markets;
  const std::pair<int, int> key(mix, securities);
  auto it = markets.find(key);
  if (it == markets.end()) it = markets.emplace(key, BuildMarket(mix, securities)).first;
  return it->second;
}

// Decodes the bytes record by record, with the feed's nDFType `filter`;
// returns the records decoded, or -1 when one was refused.
int64_t DecodeAll(CQLXUnSave& store, std::vector<char>& bytes, int filter = 0) {
  int64_t records = 0;
  size_t done = 0;
  for (;;) {
    QLXDynData_DataFeed_Packet feed;
    feed.nDFType = filter;
    feed.nType = 0;
    int nextDate, nextTime;
    const int r = store.UnSaveQLXData(bytes.data() + done, int(bytes.size() - done), 0, &feed, -1,
                                      -1, &nextDate, &nextTime);
    if (r < 0) return -1;
    if (r == 0) return records;
    done += size_t(r);
    ++records;
    ReleaseDataFeedItems(&feed);
  }
}

// Every stop-bit integer of the bytes, summed: each byte adds its low seven
// bits, and a byte with its high bit set ends the integer.
__attribute__((noinline)) uint64_t SumStopBitIntegers(const unsigned char* p, size_t n) {
  uint64_t value = 0, sum = 0;
  for (size_t i = 0; i < n; ++i) {
    value = value << 7 | (p[i] & 0x7Fu);
    const uint64_t last = 0 - uint64_t(p[i] >> 7);  // all ones on an integer's last byte
    sum += value & last;
    value &= ~last;
  }
  return sum + value;
}

// The CPU time of the calling thread: the ratios below compare CPU times,
// which time another process's turns on a shared core does not count in.
std::chrono::nanoseconds ThreadCpuTime() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

// Nanoseconds of CPU time a byte the stop-bit loop takes over these bytes,
// over passes of 100 ms in all, as BM_StopBitLoop measures it.
double StopBitNsPerByte(const std::vector<char>& bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::chrono::nanoseconds start = ThreadCpuTime();
  int64_t passes = 0;
  for (; ThreadCpuTime() - start < std::chrono::milliseconds(100); ++passes)
    benchmark::DoNotOptimize(SumStopBitIntegers(p, bytes.size()));
  const std::chrono::nanoseconds ns = ThreadCpuTime() - start;
  return double(ns.count()) / (double(passes) * double(bytes.size()));
}

void RunMarketStream(benchmark::State& state, int filter) {
  const Mix mix = Mix(state.range(0));
  const int securities = int(state.range(1));
  const Market& market = MarketOf(mix, securities);
  CQLXUnSave store;
  const QLXMarketExchangeSet set = streamtest::ShanghaiLevel2();
  store.SetProcessorType(&set, 2, 0, 0);
  std::vector<char> block = market.codeTable;
  int count = 0;
  std::unique_ptr<QL_Code_Packet[]> codes(store.DecompressCodeTable(block.data(), int(block.size()), count));
  store.CreateQLDynData(kDate, codes.get(), count);
  std::vector<char> opening = market.opening;
  if (DecodeAll(store, opening) != 3 * securities) {
    state.SkipWithError("the opening records do not decode");
    return;
  }
  // The store after the opening, restored before every pass.
  std::vector<QLMarketData_Packet> image(size_t(count) + 2);
  for (int r = 0; r < count + 2; ++r) image[size_t(r)] = *store.GetMarketData(r);

  std::vector<char> stream = market.stream;
  int64_t records = 0;
  std::chrono::nanoseconds decoding(0);
  for (auto _ : state) {
    state.PauseTiming();
    for (int r = 0; r < count + 2; ++r) *store.GetMarketData(r) = image[size_t(r)];
    state.ResumeTiming();
    const std::chrono::nanoseconds start = ThreadCpuTime();
    const int64_t decoded = DecodeAll(store, stream, filter);
    decoding += ThreadCpuTime() - start;
    if (decoded < 0) {
      state.SkipWithError("a record was refused");
      return;
    }
    records += decoded;
  }
  // The decode's CPU time a byte over the stop-bit loop's on the same bytes,
  // in this process: the figure the decoder is judged by.
  const double nsPerByte = double(decoding.count()) / (double(state.iterations()) * double(stream.size()));
  state.counters["x_stop_bit_loop"] = nsPerByte / StopBitNsPerByte(stream);
  state.SetItemsProcessed(records);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(stream.size()));
  state.counters["bytes/record"] = double(stream.size()) / double(kRecords);
  if (market.items > 0) {
    state.counters["items/s"] = benchmark::Counter(
        double(market.items) * double(state.iterations()), benchmark::Counter::kIsRate);
  }
  static const char* const kLabels[] = {"4 snapshots, 3 transaction and 3 order records in 10",
                                        "snapshots", "transaction records", "order records",
                                        "transaction records, both order numbers"};
  state.SetLabel(kLabels[mix]);
}

void BM_UnSaveMarketStream(benchmark::State& state) { RunMarketStream(state, 0); }
void BM_UnSaveMarketStreamPooled(benchmark::State& state) {
  RunMarketStream(state, DFFLAG_POOLED_ITEMS);
}

void StreamArguments(benchmark::internal::Benchmark* b) {
  for (int mix : {kMixed, kSnapshots, kTransactions, kOrders}) {
    for (int securities : kMarketSizes) b->Args({mix, securities});
  }
  b->Args({kBothNumbers, kReferenceSize});
}

BENCHMARK(BM_UnSaveMarketStream)->Apply(StreamArguments)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnSaveMarketStreamPooled)->Apply(StreamArguments)->Unit(benchmark::kMillisecond);

void BM_StopBitLoop(benchmark::State& state) {
  const std::vector<char>& stream = MarketOf(kMixed, kReferenceSize).stream;
  const auto* bytes = reinterpret_cast<const unsigned char*>(stream.data());
  for (auto _ : state) benchmark::DoNotOptimize(SumStopBitIntegers(bytes, stream.size()));
  // Records of the same stream, so that the rate compares with the decoder's.
  state.SetItemsProcessed(int64_t(state.iterations()) * kRecords);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(stream.size()));
  state.SetLabel("the mixed stream of 4,000 shares");
}

BENCHMARK(BM_StopBitLoop)->Unit(benchmark::kMillisecond);

}  // namespace
