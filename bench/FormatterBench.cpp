// The two formatters: the cost per record of the callback formatter (records
// into its buffer, one callback that does nothing) beside the message
// formatter (a client-API message serialised into a frame on the bridge
// queue, taken and released as a host would), for snapshots and for
// transactions; and frames per second through the bridge queue from one
// producing thread to one draining thread.
#include <benchmark/benchmark.h>

#include <thread>
#include <vector>

#include "client/BridgeQueue.h"
#include "client/FormatMsgCPP.h"
#include "client/FormatMsgProtobuf.h"
#include "tests/client/FormatterFixtures.h"

namespace {

using namespace fixtures;

constexpr int kTradesPerRecord = 100;

void IgnoreMessage(QLX_HANDLE, QLX_MSG* msg) { benchmark::DoNotOptimize(msg->pData); }

// The formatter under test with what it reads: a dated code table, the
// market, a share's stored record and a decoded record of trades.
struct Inputs {
  std::shared_ptr<CodeTable> table = DatedCodeTable("SH-2-0", kTableDate);
  _MarketInfo market = ShMarket();
  std::string marketCode = "SH";
  QLMarketData_Packet share = ShareRecord();
  DayTimeInInt stamp = Stamp(20240105, 93000500);
  std::vector<QL_Step_Packet> trades = std::vector<QL_Step_Packet>(kTradesPerRecord, Trades()[0]);

  QLXDynData_DataFeed_Packet Snapshot() const { return Packet(share, DFTYPE_MARKETDATA); }
  QLXDynData_DataFeed_Packet TradeRecord() { return TradesPacket(share, trades); }
};

// Takes and releases every waiting frame, as a host does.
void Drain(BlockingQueue<ByteBuff>& queue) {
  ByteBuff frame;
  while (queue.takeFor(0, &frame)) delete[] frame.pData;
}

void BM_CallbackFormatter_MarketData(benchmark::State& state) {
  Inputs in;
  FormatMsgCPP formatter(IgnoreMessage, IgnoreMessage, nullptr);
  const QLXDynData_DataFeed_Packet packet = in.Snapshot();
  for (auto _ : state) formatter.FormatMarketData(packet, in.market, in.table, in.stamp);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CallbackFormatter_MarketData);

void BM_MessageFormatter_MarketData(benchmark::State& state) {
  Inputs in;
  BlockingQueue<ByteBuff> queue;
  FormatMsgProtobuf formatter(&queue);
  const QLXDynData_DataFeed_Packet packet = in.Snapshot();
  for (auto _ : state) {
    formatter.FormatMarketData(packet, in.market, in.table, in.stamp);
    Drain(queue);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MessageFormatter_MarketData);

// Items: trades, kTradesPerRecord to a decoded record.
void BM_CallbackFormatter_Transactions(benchmark::State& state) {
  Inputs in;
  FormatMsgCPP formatter(IgnoreMessage, IgnoreMessage, nullptr);
  const QLXDynData_DataFeed_Packet packet = in.TradeRecord();
  for (auto _ : state) formatter.FormatTransactionData(packet, in.marketCode, in.table);
  state.SetItemsProcessed(state.iterations() * kTradesPerRecord);
}
BENCHMARK(BM_CallbackFormatter_Transactions);

void BM_MessageFormatter_Transactions(benchmark::State& state) {
  Inputs in;
  BlockingQueue<ByteBuff> queue;
  FormatMsgProtobuf formatter(&queue);
  const QLXDynData_DataFeed_Packet packet = in.TradeRecord();
  for (auto _ : state) {
    formatter.FormatTransactionData(packet, in.marketCode, in.table);
    Drain(queue);
  }
  state.SetItemsProcessed(state.iterations() * kTradesPerRecord);
}
BENCHMARK(BM_MessageFormatter_Transactions);

// One thread puts state.range(0) frames of a market-data message's size, the
// other takes and releases them; items are frames, timed on the wall clock.
void BM_BridgeQueue_OneProducerOneTaker(benchmark::State& state) {
  const int frames = int(state.range(0));
  constexpr int kFrameBytes = 8 + 303;
  for (auto _ : state) {
    BlockingQueue<ByteBuff> queue;
    std::thread producer([&queue, frames] {
      for (int i = 0; i < frames; ++i)
        BridgeQueue::InsertAsynMsg(queue, ByteBuff(new char[kFrameBytes](), kFrameBytes));
    });
    for (int taken = 0; taken < frames; ++taken) delete[] queue.take().pData;
    producer.join();
  }
  state.SetItemsProcessed(state.iterations() * frames);
}
BENCHMARK(BM_BridgeQueue_OneProducerOneTaker)
    ->Arg(100000)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// The same with the message formatter producing market-data frames on the
// data thread's side.
void BM_BridgeQueue_FormattedMarketData(benchmark::State& state) {
  const int frames = int(state.range(0));
  Inputs in;
  for (auto _ : state) {
    BlockingQueue<ByteBuff> queue;
    FormatMsgProtobuf formatter(&queue);
    std::thread producer([&] {
      const QLXDynData_DataFeed_Packet packet = in.Snapshot();
      for (int i = 0; i < frames; ++i)
        formatter.FormatMarketData(packet, in.market, in.table, in.stamp);
    });
    for (int taken = 0; taken < frames; ++taken) delete[] queue.take().pData;
    producer.join();
  }
  state.SetItemsProcessed(state.iterations() * frames);
}
BENCHMARK(BM_BridgeQueue_FormattedMarketData)
    ->Arg(100000)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
