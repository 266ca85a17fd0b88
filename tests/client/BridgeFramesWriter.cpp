// Writes the bridge frames of a few notifications and records, as the message
// formatter queues them, to the file named by its argument, one after the
// other. check_bridge_frames.py reads them back with Python's own protobuf
// runtime and the schema compiled anew, so that a framing or schema mistake
// cannot cancel itself out.
#include <cstdio>
#include <cstring>
#include <vector>

#include "client/FormatMsgProtobuf.h"
#include "tests/client/FormatterFixtures.h"

using namespace fixtures;

namespace {

void FormatFrames(FormatMsgProtobuf& formatter, std::shared_ptr<CodeTable> table) {
  QLX_SERVER_INFO server = Server("10.0.0.8", "9100", "user", "secret");
  formatter.NotifyConnectResult(1, server);

  _MarketInfo market = ShMarket();
  std::string marketCode = "SH";
  const QLMarketData_Packet share = ShareRecord();
  DayTimeInInt stamp = Stamp(20240105, 93000500);
  formatter.FormatMarketData(Packet(share, DFTYPE_MARKETDATA), market, table, stamp);

  std::vector<QL_Step_Packet> trades = Trades();
  formatter.FormatTransactionData(TradesPacket(share, trades), marketCode, table);

  QL_OrderQueue_Packet queue = Queue();
  QLXDynData_DataFeed_Packet q = Packet(share, DFTYPE_ORDERQUEUE, &queue, 1, sizeof queue);
  q.nSide = 3;
  formatter.FormatOrderQueueData(q, marketCode, table);

  const QLMarketData_Packet option = OptionRecord();
  QLXDynData_DataFeed_Packet o = Packet(option, DFTYPE_MARKETDATA);
  o.nRecord = RecordNumber(8);
  DayTimeInInt optionStamp = Stamp(20240105, 93100000);
  formatter.FormatFutureData(o, market, table, optionStamp);

  const QLMarketData_Packet bbq = BBQQuoteRecord();
  std::string bbqCode = "BBQ";
  formatter.FormatBBQBidData(&bbq, bbqCode, kBBQDate);
  formatter.NotifyeHeartBeat();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FRAMES_FILE\n", argv[0]);
    return 2;
  }
  std::shared_ptr<CodeTable> table = DatedCodeTable("SH-2-0", kTableDate);
  if (!table) {
    std::fprintf(stderr, "no code table\n");
    return 1;
  }
  BlockingQueue<ByteBuff> queue;
  FormatMsgProtobuf formatter(&queue);
  formatter.SetConID(42);
  FormatFrames(formatter, table);

  FILE* out = std::fopen(argv[1], "wb");
  if (out == nullptr) {
    std::perror(argv[1]);
    return 1;
  }
  bool written = true;
  ByteBuff frame;
  while (queue.takeFor(0, &frame)) {
    written = written && std::fwrite(frame.pData, 1, size_t(frame.nLen), out) == size_t(frame.nLen);
    delete[] frame.pData;
  }
  written = std::fclose(out) == 0 && written;
  return written ? 0 : 1;
}
