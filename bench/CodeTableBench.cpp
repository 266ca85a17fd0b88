// A full market's code table: decoding the server's block, building the store
// from it, and finding securities by code.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <memory>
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

void BM_FindSecurityByCode(benchmark::State& state) {
  std::vector<QLMarketData_Packet> packets = Securities();
  std::vector<char> block = Block(packets);
  int items = 0;
  std::unique_ptr<QL_Code_Packet[]> codes(
      CMemSave::DecompressCodeTable(1, block.data(), int(block.size()), items));
  QLXMarketExchangeSet set;
  std::memset(&set, 0, sizeof set);
  std::strcpy(set.chMarket, "SH");
  CQLXSave store;
  store.SetProcessorType(&set, 2, 0, 0);
  store.CreateQLDynData(20261211, codes.get(), items);
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(store.GetMarketData(packets[i].chCode));
    i = (i + 7919) % packets.size();
  }
  state.SetItemsProcessed(int64_t(state.iterations()));
}

BENCHMARK(BM_DecodeCodeTableBlock)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CreateStoreFromCodeTable)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FindSecurityByCode);

}  // namespace
