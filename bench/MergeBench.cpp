// Merging decoded snapshots into a market of 4,000 shares with ten-level
// books, the way the record-stream decoder does it: copy the stored packet
// into a reusable scratch packet, apply the record (here: a new time, a
// trade, and a few changed book levels), merge. The baseline runs the same
// loop without the merge, so the difference is the merge's own cost.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "QLSave/QLXSave.h"
#include "testpeers/marketdata/RecordStreamBuilder.h"

namespace {

constexpr int kSecurities = 4000;
constexpr int kDate = 20261211;

std::unique_ptr<CQLXSave> QuotedMarket() {
  const QLXMarketExchangeSet set = streamtest::ShanghaiLevel2();
  auto store = std::make_unique<CQLXSave>();
  store->SetProcessorType(&set, 2, 0, 0);

  std::vector<QL_Code_Packet> codes(kSecurities);
  for (int i = 0; i < kSecurities; ++i) {
    std::memset(&codes[i], 0, sizeof codes[i]);
    std::snprintf(codes[i].chCode, sizeof codes[i].chCode, "%06d", 600000 + i);
    std::snprintf(codes[i].chName, sizeof codes[i].chName, "S%d", i);
    codes[i].nRecord = i + 2;
    codes[i].nType = 0x10;
  }
  store->CreateQLDynData(kDate, codes.data(), kSecurities);

  for (int i = 0; i < kSecurities; ++i) {
    QLMarketData_Packet& p = *store->GetMarketData(i + 2);
    const int price = 100000 + 100 * (i % 500);
    p.nDate = kDate;
    p.nTime = 34200;
    p.nPreClose = price;
    p.nOpen = price;
    p.nHigh = price + 500;
    p.nLow = price - 500;
    p.nMatch = price;
    p.iVolume = 1000000;
    p.iTurnover = int64_t(price) * 100;
    for (int l = 0; l < 10; ++l) {
      p.ABData.Sec.nAskPrice[l] = price + 100 * (l + 1);
      p.ABData.Sec.nBidPrice[l] = price - 100 * l;
      p.ABData.Sec.iAskVol[l] = 1000 * (l + 1);
      p.ABData.Sec.iBidVol[l] = 1200 * (l + 1);
      p.ABData.Sec.nAskOrders[l] = l + 3;
      p.ABData.Sec.nBidOrders[l] = l + 4;
    }
  }
  return store;
}

// What a snapshot record typically changes: the time, a trade at the bid
// or the ask, and the volumes of two levels.
void ApplyRecord(QLMarketData_Packet& p, int n) {
  p.nTime += 1 + n % 3;
  p.nMilliSecond = (n * 37) % 1000;
  const int side = n & 1;
  p.nMatch = side ? p.ABData.Sec.nAskPrice[0] : p.ABData.Sec.nBidPrice[0];
  p.iVolume += 100 * (1 + n % 7);
  p.iTurnover += int64_t(p.nMatch) * 100 * (1 + n % 7) / 10000;
  p.nMatchItems += 1;
  p.ABData.Sec.iAskVol[n % 10] += 100;
  p.ABData.Sec.iBidVol[(n + 3) % 10] -= 100;
}

void BM_MergeSnapshot(benchmark::State& state) {
  const bool merge = state.range(0) != 0;
  std::unique_ptr<CQLXSave> store = QuotedMarket();
  QLMarketData_Packet scratch;
  int n = 0;
  for (auto _ : state) {
    const int record = 2 + n % kSecurities;
    const QLMarketData_Packet& stored = *store->GetMarketData(record);
    scratch = stored;
    ApplyRecord(scratch, n / kSecurities);
    if (merge) store->ProcessMarketData(&scratch, record, scratch.nTime);
    benchmark::DoNotOptimize(scratch);
    ++n;
  }
  state.SetLabel(merge ? "copy, record, merge" : "copy, record (baseline)");
  state.counters["merges/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_MergeSnapshot)->Arg(1)->Arg(0);

}  // namespace
