// The formatters on the threads that call them: a data thread formatting
// records while receive and open threads raise notifications. The message
// formatter's producers meet only in the bridge queue, where each thread's
// frames keep their order; the callback formatter's system messages never
// touch the record buffer the data thread fills. Run under ThreadSanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "client/FormatMsgCPP.h"
#include "client/FormatMsgProtobuf.h"
#include "common/LittleEndian.h"
#include "schemas/QLXAPIMsgs.pb.h"
#include "testpeers/PeerSocket.h"
#include "tests/client/FormatterFixtures.h"

namespace {

using namespace fixtures;

constexpr int kPerThread = 2000;

// Connect results numbered 0, 1, ... from the server named `name`.
void RaiseNumberedConnectResults(IFormatMsg& formatter, const char* name) {
  QLX_SERVER_INFO server = Server(name, "9100", "user", "secret");
  for (int i = 0; i < kPerThread; ++i) formatter.NotifyConnectResult(i, server);
}

void FormatSnapshots(IFormatMsg& formatter, std::shared_ptr<CodeTable> table) {
  _MarketInfo market = ShMarket();
  const QLMarketData_Packet share = ShareRecord();
  DayTimeInInt stamp = Stamp(20240105, 93000500);
  for (int i = 0; i < kPerThread; ++i)
    formatter.FormatMarketData(Packet(share, DFTYPE_MARKETDATA), market, table, stamp);
}

TEST(FormatterThreads, BridgeFramesOfEachThreadKeepTheirOrder) {
  std::shared_ptr<CodeTable> table = DatedCodeTable("SH-2-0", kTableDate);
  ASSERT_NE(table, nullptr);
  BlockingQueue<ByteBuff> queue;
  FormatMsgProtobuf formatter(&queue);

  std::thread data([&] { FormatSnapshots(formatter, table); });
  std::thread receiveA([&] { RaiseNumberedConnectResults(formatter, "A"); });
  std::thread receiveB([&] { RaiseNumberedConnectResults(formatter, "B"); });

  std::map<std::string, uint32_t> next;  // the number each server's next result must carry
  int snapshots = 0;
  for (int taken = 0; taken < 3 * kPerThread; ++taken) {
    ByteBuff buff = queue.take();
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(buff.pData);
    const int32_t bodyLen = int32_t(LittleEndian::Read32(bytes));
    const int32_t id = int32_t(LittleEndian::Read32(bytes + 4));
    if (id == MSG_SYS_CONNECT_RESULT) {
      QLXAPIMsgs::SYSConnectResult result;
      ASSERT_TRUE(result.ParseFromArray(buff.pData + 8, bodyLen));
      EXPECT_EQ(result.nconnresult(), next[result.szip()]++) << result.szip();
    } else {
      EXPECT_EQ(id, MSG_DATA_MARKET);
      ++snapshots;
    }
    delete[] buff.pData;
  }
  data.join();
  receiveA.join();
  receiveB.join();
  EXPECT_EQ(snapshots, kPerThread);
  EXPECT_EQ(next["A"], uint32_t(kPerThread));
  EXPECT_EQ(next["B"], uint32_t(kPerThread));
  EXPECT_EQ(queue.size(), 0u);
}

std::atomic<int> dataMessages{0};
std::atomic<int> systemMessages{0};

void CountData(QLX_HANDLE, QLX_MSG* msg) {
  QLX_MARKET_DATA record;
  std::memcpy(&record, msg->pData, sizeof record);  // reads the record buffer
  if (std::strcmp(record.szCode, "600000") == 0) ++dataMessages;
}

void CountSystem(QLX_HANDLE, QLX_MSG* msg) {
  if (msg->nMsgID == MSG_SYS_CONNECT_RESULT) ++systemMessages;
}

TEST(FormatterThreads, SystemCallbacksRunBesideTheDataCallback) {
  std::shared_ptr<CodeTable> table = DatedCodeTable("SH-2-0", kTableDate);
  ASSERT_NE(table, nullptr);
  FormatMsgCPP formatter(CountData, CountSystem, nullptr);
  std::thread data([&] { FormatSnapshots(formatter, table); });
  std::thread receive([&] { RaiseNumberedConnectResults(formatter, "A"); });
  std::thread open([&] { RaiseNumberedConnectResults(formatter, "B"); });
  data.join();
  receive.join();
  open.join();
  EXPECT_EQ(dataMessages.load(), kPerThread);
  EXPECT_EQ(systemMessages.load(), 2 * kPerThread);
}

}  // namespace
