// A full market's code table: decoding the server's block, building the store
// from it, finding securities by code (beside a hash map of the same codes,
// the yardstick of a lookup) and adding new codes to a full market.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "QLSave/MemSave.h"
#include "QLSave/QLXSave.h"

namespace {

constexpr int kCodes = 20000;

// Packets of kCodes shares with ascending codes, as the encoder reads them.
std::vector<QLMarketData_Packet> Securities() {
  std::vector<QLMarketData_Packet> packets(kCodes);
  for (int i = 0; i < kCodes; ++i) {
    QLMarketData_Packet& p = packets[i];
    std::memset(&p, 0, sizeof p);
    std::snprintf(p.chCode, sizeof p.chCode, "%06d", 600000 + i * 3);
    std::snprintf(p.chName, sizeof p.chName, "\xC6\xD6\xB7\xA2%04d", i);
    p.nType = i % 10 == 0 ? 0x00 : 0x10;
    p.nLotSize = 100;
    p.chDec = 2;
    p.chVol = 2;
    std::memcpy(p.chCurrencyCode, "CNY", 3);
  }
  return packets;
}

// The code-table block: its head and one entry per security.
std::vector<char> Block(std::vector<QLMarketData_Packet>& packets) {
  std::vector<char> block(sizeof(QLSaveDataCode_Head) + packets.size() * 128);
  QLSaveDataCode_Head head;
  std::memset(&head, 0, sizeof head);
  head.nHeadSize = sizeof head;
  head.nItems = int(packets.size());
  char previous[32] = {0}, currency[4] = {0};
  int type = 0, lot = 0, id = 0;
  GUID guid = {};
  size_t pos = sizeof head;
  for (size_t i = 0; i < packets.size(); ++i) {
    pos += CMemSave::CompressCodeTable(1, int(i) + 2, previous, type, lot, currency, guid, id,
                                       &packets[i], &block[pos]);
  }
  std::memcpy(block.data(), &head, sizeof head);
  block.resize(pos);
  return block;
}

void BM_DecodeCodeTableBlock(benchmark::State& state) {
  std::vector<QLMarketData_Packet> packets = Securities();
  std::vector<char> block = Block(packets);
  for (auto _ : state) {
    int items = 0;
    std::unique_ptr<QL_Code_Packet[]> codes(
        CMemSave::DecompressCodeTable(1, block.data(), int(block.size()), items));
    benchmark::DoNotOptimize(codes.get());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kCodes);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(block.size()));
}

void BM_CreateStoreFromCodeTable(benchmark::State& state) {
  std::vector<QLMarketData_Packet> packets = Securities();
  std::vector<char> block = Block(packets);
  int items = 0;
  std::unique_ptr<QL_Code_Packet[]> codes(
      CMemSave::DecompressCodeTable(1, block.data(), int(block.size()), items));
  QLXMarketExchangeSet set;
  std::memset(&set, 0, sizeof set);
  std::strcpy(set.chMarket, "SH");
  set.nMarketID = 1;
  for (auto _ : state) {
    CQLXSave store;
    store.SetProcessorType(&set, 2, 0, 0);
    store.CreateQLDynData(20261211, codes.get(), items);
    benchmark::DoNotOptimize(store.GetMarketDataHead());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kCodes);
}

// A store of the kCodes securities.
void BuildStore(CQLXSave& store) {
  std::vector<QLMarketData_Packet> packets = Securities();
  std::vector<char> block = Block(packets);
  int items = 0;
  std::unique_ptr<QL_Code_Packet[]> codes(
      CMemSave::DecompressCodeTable(1, block.data(), int(block.size()), items));
  QLXMarketExchangeSet set;
  std::memset(&set, 0, sizeof set);
  std::strcpy(set.chMarket, "SH");
  store.SetProcessorType(&set, 2, 0, 0);
  store.CreateQLDynData(20261211, codes.get(), items);
}

// Codes are looked up in a scattered order, as subscriptions and queries
// come.
constexpr size_t kLookupStride = 7919;

void BM_FindSecurityByCode(benchmark::State& state) {
  const std::vector<QLMarketData_Packet> packets = Securities();
  CQLXSave store;
  BuildStore(store);
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(store.GetMarketData(packets[i].chCode));
    i = (i + kLookupStride) % packets.size();
  }
  state.SetItemsProcessed(int64_t(state.iterations()));
}

// The same lookups in a hash map from code to stored record.
void BM_FindSecurityByCodeInHashMap(benchmark::State& state) {
  const std::vector<QLMarketData_Packet> packets = Securities();
  CQLXSave store;
  BuildStore(store);
  std::unordered_map<std::string_view, QLMarketData_Packet*> map;
  for (const QLMarketData_Packet& p : packets) map[p.chCode] = store.GetMarketData(p.chCode);
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(map.find(packets[i].chCode)->second);
    i = (i + kLookupStride) % packets.size();
  }
  state.SetItemsProcessed(int64_t(state.iterations()));
}

// 500 new codes, spread over the code range, arrive in a market of
// state.range(0) codes.
void BM_AddCodes(benchmark::State& state) {
  constexpr int kNewCodes = 500;
  const int size = int(state.range(0));
  std::vector<QL_Code_Packet> table(size_t(size) + kNewCodes);
  for (int i = 0; i < size + kNewCodes; ++i) {
    QL_Code_Packet& c = table[size_t(i)];
    std::memset(&c, 0, sizeof c);
    // Existing codes are multiples of 3, new ones fall between them.
    const int n = i < size ? 3 * i : 3 * ((i - size) * (size / kNewCodes)) + 1;
    std::snprintf(c.chCode, sizeof c.chCode, "%06d", 100000 + n);
    c.nRecord = i + 2;
    c.nType = 0x10;
  }
  QLXMarketExchangeSet set;
  std::memset(&set, 0, sizeof set);
  std::strcpy(set.chMarket, "SH");
  for (auto _ : state) {
    state.PauseTiming();
    auto store = std::make_unique<CQLXSave>();
    store->SetProcessorType(&set, 2, 0, 0);
    store->CreateQLDynData(20261211, table.data(), size);
    state.ResumeTiming();
    for (int i = size; i < size + kNewCodes; ++i) {
      if (store->AddCode(&table[size_t(i)]) < 0) state.SkipWithError("a new code was refused");
    }
    state.PauseTiming();
    store.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kNewCodes);
  state.SetLabel("500 new codes");
}

BENCHMARK(BM_DecodeCodeTableBlock)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CreateStoreFromCodeTable)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FindSecurityByCode);
BENCHMARK(BM_FindSecurityByCodeInHashMap);
BENCHMARK(BM_AddCodes)->Arg(2000)->Arg(20000)->Arg(60000)->Unit(benchmark::kMillisecond);

}  // namespace
