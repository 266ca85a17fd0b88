// The open instance's routing, record by record: an instance of two test
// servers (the first current: the second answers its login late), and
// records given to it as its delivery gives them (under the delivery lock,
// each in a run of its own), of a security the servers do not carry unless
// a case compares copies. Which kinds reach the formatter, from which connection, how
// futures and options copies are compared across connections of other
// trading days, and the BBQ routing.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "QLSave/StoredTime.h"
#include "client/CodeTables.h"
#include "client/EnvSettings.h"
#include "client/OpenInstance.h"
#include "tests/client/LogLines.h"
#include "tests/client/RecordingFormat.h"
#include "tests/client/SessionFixture.h"

namespace clienttest {
namespace {

using qlxserver::ServerConfig;

constexpr char kTestCode[] = "TEST01";  // carried by no server
constexpr int kFirstDay = 20261211;  // the test server's
constexpr int kSecondDay = 20261212;
constexpr int kSettledMs = 1000;

QLMarketData_Packet SecurityRecord(const char* code, int type) {
  QLMarketData_Packet record;
  std::memset(&record, 0, sizeof record);
  std::strncpy(record.chCode, code, sizeof record.chCode - 1);
  record.nType = type;
  return record;
}

QLXDynData_DataFeed_Packet PacketOf(int kind, const QLMarketData_Packet& record, int side = 0) {
  QLXDynData_DataFeed_Packet packet;
  std::memset(&packet, 0, sizeof packet);
  packet.nType = kind;
  packet.nRecord = 2;
  packet.nSide = side;
  packet.pMDData = const_cast<QLMarketData_Packet*>(&record);
  return packet;
}

class Routing : public SessionTest {
 protected:
  // Two servers of the configurations (the second answering its login late,
  // so that connection 0 is current), the market and the data kinds; waits
  // until their streams have ended.
  void Open(ServerConfig first, ServerConfig second, const char* market, uint32_t kinds) {
    second.loginDelayMs = 300;
    servers_[0].reset(new TestServer(first, 0));
    servers_[1].reset(new TestServer(second, 1));
    ASSERT_EQ(servers_[0]->Error(), "");
    ASSERT_EQ(servers_[1]->Error(), "");
    instance_.SetFormatIns(new RecordingFormat(formatted_));
    QLX_OPEN_SETTING_EXT settings = SettingsOf(*servers_[0], *servers_[1], market, kinds);
    ASSERT_EQ(instance_.StartOpen(&settings), OpenInstance::kOpenDone);
    const auto delivered = [&] {
      return int64_t(formatted_.Records().size() + formatted_.Lines().size());
    };
    ASSERT_TRUE(WaitUntil([&] { return instance_.CurrentConnection() == 0; }, 20000) &&
                WaitUntilSettled(delivered, kSettledMs, 20000) &&
                instance_.CurrentConnection() == 0)
        << "the streams did not end";
  }
  void TearDown() override {
    instance_.Destroy();
    for (std::unique_ptr<TestServer>& server : servers_) server.reset();
    SessionTest::TearDown();
  }

  // As the instance delivers a record of connection index, in a run of its
  // own of the market whose code table is of the date given. The run's code
  // table is new unless one is given.
  int Notify(QLXDynData_DataFeed_Packet packet, const char* market, int index,
             int date = kFirstDay, std::shared_ptr<CodeTable> table = nullptr) {
    MarketRun run;
    run.market = CoreDConfigManager::GetInstance().ParseMarketInfo(market);
    run.codeTable = table ? table : std::make_shared<CodeTable>(market);
    run.date = date;
    run.bbq = run.market.marketKey.find("BBQ") != std::string::npos;
    MutexLockGuard delivery(instance_.DeliveryLock());
    instance_.BeginRun(run, index);
    return run.bbq ? instance_.NotifyBBQDataMsg(packet, run, index)
                   : instance_.NotifyDataMsg(packet, run, index);
  }
  // What the formatter got of one security and stream.
  std::vector<Formatted> Got(const char* code, Formatted::Stream stream) {
    std::vector<Formatted> out;
    for (const Formatted& f : formatted_.Records())
      if (f.stream == stream && std::strcmp(f.delivery.record.chCode, code) == 0) out.push_back(f);
    return out;
  }
  // The last snapshot of a security the formatter got from the streams.
  QLMarketData_Packet LastSnapshot(const char* code) {
    const std::vector<Formatted> got = Got(code, Formatted::kSnapshots);
    EXPECT_FALSE(got.empty());
    return got.empty() ? SecurityRecord(code, 0) : got.back().delivery.record;
  }

  std::unique_ptr<TestServer> servers_[2];
  FormatRecord formatted_;
  OpenInstance instance_;
};

TEST_F(Routing, OrderQueuesOfSnapshotsOnlyWhenAskedFor) {
  Open(ServerConfigOf("SZ-2-0:shares:20", 200), ServerConfigOf("SZ-2-0:shares:20", 200),
       "SZ-2-0", DATA_TYPE_TRANSACTION);
  const QLMarketData_Packet record = SecurityRecord(kTestCode, 0x10);
  EXPECT_EQ(Notify(PacketOf(DFTYPE_MARKETDATA, record, 3), "SZ-2-0", 0), 1);
  EXPECT_EQ(Got(kTestCode, Formatted::kSnapshots).size(), 1u);
  EXPECT_TRUE(Got(kTestCode, Formatted::kOrderQueues).empty());
}

TEST_F(Routing, OrderQueuesFromTheCurrentConnectionOnly) {
  Open(ServerConfigOf("SZ-2-0:shares:20", 200), ServerConfigOf("SZ-2-0:shares:20", 200),
       "SZ-2-0", DATA_TYPE_ORDERQUEUE);
  const QLMarketData_Packet record = SecurityRecord(kTestCode, 0x10);
  EXPECT_EQ(Notify(PacketOf(DFTYPE_MARKETDATA, record, 3), "SZ-2-0", 1), 1);  // the snapshot
  EXPECT_EQ(Notify(PacketOf(DFTYPE_ORDERQUEUE, record, 3), "SZ-2-0", 1), 0);
  EXPECT_TRUE(Got(kTestCode, Formatted::kOrderQueues).empty());
  EXPECT_EQ(Notify(PacketOf(DFTYPE_MARKETDATA, record, 3), "SZ-2-0", 0), 2);  // and its queue
  EXPECT_EQ(Notify(PacketOf(DFTYPE_ORDERQUEUE, record, 3), "SZ-2-0", 0), 1);
  EXPECT_EQ(Got(kTestCode, Formatted::kOrderQueues).size(), 2u);
}

// New codes and name changes are silent; a kind the routing does not know
// is logged and delivers nothing.
TEST_F(Routing, KindsWithoutMessages) {
  Open(ServerConfigOf("SZ-2-0:shares:20", 200), ServerConfigOf("SZ-2-0:shares:20", 200),
       "SZ-2-0", 0);
  LogLines log;
  const QLMarketData_Packet record = SecurityRecord(kTestCode, 0x10);
  const size_t before = formatted_.Records().size();
  for (int kind : {DFTYPE_NEWCODE, DFTYPE_NAMECHANGE, 4}) {
    SCOPED_TRACE(kind);
    EXPECT_EQ(Notify(PacketOf(kind, record), "SZ-2-0", 1), 0);
  }
  EXPECT_EQ(formatted_.Records().size(), before);
  EXPECT_TRUE(log.Has("Unknown Type: 4,cons:1"));
  EXPECT_FALSE(log.Has("Unknown Type: 9,cons:1"));
  EXPECT_FALSE(log.Has("Unknown Type: 10,cons:1"));
}

// Futures and options copies: another connection on a later trading day
// holds a newer copy whatever it holds; one on an earlier day never does;
// on the same day the copy delivered carries the latest stamp it beat.
TEST_F(Routing, FuturesCopiesAcrossTradingDays) {
  ServerConfig later = ServerConfigOf("SZ-2-0:shares:20", 200);
  later.date = kSecondDay;
  Open(ServerConfigOf("SZ-2-0:shares:20", 200), later, "SZ-2-0", 0);
  QLMarketData_Packet copy = LastSnapshot("000001");
  copy.nType = 0x70;
  copy.iVolume += 1000;  // newer by its volume
  const size_t before = Got("000001", Formatted::kSnapshots).size();
  EXPECT_EQ(Notify(PacketOf(DFTYPE_MARKETDATA, copy), "SZ-2-0", 0), 0) << "a later day's copy";
  EXPECT_EQ(Notify(PacketOf(DFTYPE_MARKETDATA, copy), "SZ-2-0", 1, kSecondDay), 1)
      << "an earlier day's";
  EXPECT_EQ(Got("000001", Formatted::kSnapshots).size(), before + 1);
}

TEST_F(Routing, AFuturesCopyBeatenOnItsVolumeTakesTheLaterStamp) {
  Open(ServerConfigOf("SZ-2-0:shares:20", 200), ServerConfigOf("SZ-2-0:shares:20", 200),
       "SZ-2-0", 0);
  const QLMarketData_Packet stored = LastSnapshot("000001");
  QLMarketData_Packet copy = stored;
  copy.nType = 0x90;
  EXPECT_EQ(Notify(PacketOf(DFTYPE_MARKETDATA, copy), "SZ-2-0", 0), 0) << "the same copy";
  // More volume at an earlier time: newer, stamped with the other's time.
  copy.iVolume += 1000;
  copy.nTime = (stored.nTime & ~kSecondsMask) | ((stored.nTime & kSecondsMask) - 60);
  copy.nMilliSecond = 0;
  EXPECT_EQ(Notify(PacketOf(DFTYPE_MARKETDATA, copy), "SZ-2-0", 0), 1);
  const std::vector<Formatted> got = Got("000001", Formatted::kSnapshots);
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.back().stamp.nDate, StampOf(stored).nDate);
  EXPECT_EQ(got.back().stamp.nTime, StampOf(stored).nTime);
  EXPECT_NE(got.back().stamp.nTime, StampOf(copy).nTime);
}

// A security the other connection lacks is looked for again on each copy:
// once that connection's server lists it (a code update: the market's table
// and store anew), its copy is compared with.
TEST_F(Routing, ASecurityListedLaterOnTheOtherConnectionIsComparedWithOnceListed) {
  ServerConfig updating = ServerConfigOf("SZ-2-0:shares:20", 200);
  updating.scenario = qlxserver::Scenario::kCodeUpdate;
  updating.afterMs = 10000;
  Open(ServerConfigOf("SZ-2-0:shares:20", 200), updating, "SZ-2-0", 0);
  const auto listed = [&] {
    const ServerRecords records = servers_[1]->Records();
    for (const qlxserver::LogValue& e : records.Entries())
      if (e.Str("action") == "code_update") return true;
    return false;
  };
  ASSERT_FALSE(listed()) << "the servers' streams took longer than the code update's wait";
  // The code the update lists: the next after those the streams listed.
  int last = 0;
  for (const Formatted& f : formatted_.Records()) last = std::max(last, std::atoi(f.delivery.record.chCode));
  char code[16];
  std::snprintf(code, sizeof code, "%06d", last + 1);
  const QLMarketData_Packet copy = SecurityRecord(code, 0x10);
  const auto table = std::make_shared<CodeTable>("SZ-2-0");  // one run's, kept
  EXPECT_EQ(Notify(PacketOf(DFTYPE_MARKETDATA, copy), "SZ-2-0", 0, kFirstDay, table), 1)
      << "no copy on the other connection";
  // Once the other connection holds the security's snapshot, this empty copy
  // is not newer than it.
  EXPECT_TRUE(WaitUntil(
      [&] { return Notify(PacketOf(DFTYPE_MARKETDATA, copy), "SZ-2-0", 0, kFirstDay, table) == 0; },
      30000, 100))
      << "the listed security's copy was never compared with";
}

// A BBQ market's quotes of other than index, futures and options classes and
// its transactions come from the current connection, every other kind from
// none.
TEST_F(Routing, BBQRecordsFromTheCurrentConnection) {
  Open(ServerConfigOf("BBQ-1-0:shares:10", 100), ServerConfigOf("BBQ-1-0:shares:10", 100),
       "BBQ-1-0", DATA_TYPE_TRANSACTION);
  const QLMarketData_Packet share = SecurityRecord(kTestCode, 0x10);
  const QLMarketData_Packet index = SecurityRecord(kTestCode, 0x00);
  QL_Step_Packet step = {};
  QLXDynData_DataFeed_Packet trades = PacketOf(DFTYPE_TRANSACTION, share);
  trades.pData = &step;
  trades.nItems = 1;
  trades.nItemSize = int(sizeof step);
  const struct {
    const char* name;
    QLXDynData_DataFeed_Packet packet;
    int index;
    int delivered;
  } cases[] = {
      {"a quote, current", PacketOf(DFTYPE_MARKETDATA, share), 0, 1},
      {"a quote, not current", PacketOf(DFTYPE_MARKETDATA, share), 1, 0},
      {"an index quote", PacketOf(DFTYPE_MARKETDATA, index), 0, 0},
      {"transactions, current", trades, 0, 1},
      {"transactions, not current", trades, 1, 0},
      {"an order queue", PacketOf(DFTYPE_ORDERQUEUE, share), 0, 0},
  };
  const std::vector<std::string> before = formatted_.Lines();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Notify(c.packet, "BBQ-1-0", c.index), c.delivered);
  }
  const std::vector<std::string> lines = formatted_.Lines();
  ASSERT_EQ(lines.size(), before.size() + 2);
  EXPECT_EQ(lines[before.size()], "bbq bid BBQ");
  EXPECT_EQ(lines[before.size() + 1], "bbq transactions BBQ");
}

// An order without its exchange number goes only from the current
// connection; numbered ones from whichever connection has them first, once.
TEST_F(Routing, OrdersWithoutANumberFromTheCurrentConnectionOnly) {
  Open(ServerConfigOf("SZ-2-0:shares:20", 200), ServerConfigOf("SZ-2-0:shares:20", 200),
       "SZ-2-0", DATA_TYPE_ORDER);
  const QLMarketData_Packet record = SecurityRecord(kTestCode, 0x10);
  QL_Order_Packet order = {};
  order.nTime = 34200;  // 09:30:00
  QLXDynData_DataFeed_Packet orders = PacketOf(DFTYPE_ORDER, record);
  orders.pData = &order;
  orders.nItems = 1;
  orders.nItemSize = int(sizeof order);
  EXPECT_EQ(Notify(orders, "SZ-2-0", 1), 0) << "unnumbered, not current";
  EXPECT_EQ(Notify(orders, "SZ-2-0", 0), 1) << "unnumbered, current";
  order.nOrder = 5;
  EXPECT_EQ(Notify(orders, "SZ-2-0", 1), 1) << "numbered, first had here";
  EXPECT_EQ(Notify(orders, "SZ-2-0", 0), 0) << "numbered, delivered already";
  EXPECT_EQ(Got(kTestCode, Formatted::kOrders).size(), 2u);
}

// The first connection to log in becomes current, and the open does not
// move the place to a lower-numbered one that opens later.
TEST_F(Routing, TheFirstToLogInIsCurrent) {
  ServerConfig late = ServerConfigOf("SZ-2-0:shares:20", 200);
  late.loginDelayMs = 500;
  late.delayMs = 300;  // and its data lags
  TestServer first(late, 0), second(ServerConfigOf("SZ-2-0:shares:20", 200), 1);
  ASSERT_EQ(first.Error(), "");
  ASSERT_EQ(second.Error(), "");
  instance_.SetFormatIns(new RecordingFormat(formatted_));
  QLX_OPEN_SETTING_EXT settings = SettingsOf(first, second, "SZ-2-0", 0);
  ASSERT_EQ(instance_.StartOpen(&settings), OpenInstance::kOpenDone);
  EXPECT_EQ(instance_.CurrentConnection(), 1);
  ConStatInfo stat = {};
  WaitUntil([&] { return instance_.QLX_GetConStatInfo(0, &stat) == 0; }, 10000, 50);
  ASSERT_EQ(instance_.QLX_GetConStatInfo(0, &stat), 0) << "the first server logged in";
  EXPECT_EQ(instance_.CurrentConnection(), 1);
  instance_.Destroy();
}

// When the current connection's server falls silent, the heartbeat expiry
// hands the place to the other connected server.
TEST_F(Routing, AnExpiredCurrentConnectionHandsThePlaceOn) {
  EnvSettings& env = EnvSettings::GetInstance();
  env.Set(QLX_ENV_HEARTBEAT_INTERVAL, 1);
  env.Set(QLX_ENV_HEARTBEAT_MISSED, 1);  // expired after 6 s of silence
  ServerConfig silent = ServerConfigOf("SZ-2-0:shares:20", 200);
  silent.scenario = qlxserver::Scenario::kSilent;
  silent.afterMs = 1000;
  Open(silent, ServerConfigOf("SZ-2-0:shares:20", 200), "SZ-2-0", 0);
  WaitUntil([&] { return instance_.CurrentConnection() != 0; }, 20000, 100);
  EXPECT_EQ(instance_.CurrentConnection(), 1);
  env.Set(QLX_ENV_HEARTBEAT_INTERVAL, 0);
  env.Set(QLX_ENV_HEARTBEAT_MISSED, 0);
}

}  // namespace
}  // namespace clienttest
