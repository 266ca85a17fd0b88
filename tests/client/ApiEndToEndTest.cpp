// The callback interface end to end: the exported functions against the
// market-data test server over loopback, every record checked against what
// the server's log says it sent.
#include <gtest/gtest.h>

#include <chrono>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <thread>

#include "client/EnvSettings.h"
#include "client/OpenInstance.h"
#include "client/OpenManager.h"
#include "client/QLXAPI.h"
#include "client/QLXAPIUtil.h"
#include "tests/client/ApiTestSupport.h"
#include "tests/client/DeliveryStreams.h"

namespace apitest {
namespace {

constexpr uint32_t kAllKinds = DATA_TYPE_TRANSACTION | DATA_TYPE_ORDER | DATA_TYPE_ORDERQUEUE;
constexpr int kTableDate = 20261211;  // the test server's trading date

// What connection conn of server srv sent and what the application received,
// once the two agree (or after timeoutMs, when they still differ).
struct Delivered {
  std::vector<qlxserver::LogValue> log;
  Stream expected;
  Stream received;
};

int64_t Size(const Stream& s) {
  int64_t queues = 0;
  for (const auto& entry : s.queues) queues += int64_t(entry.second.size());
  return s.Count(s.quotes) + s.Count(s.transactions) + s.Count(s.orders) + queues;
}

// The transactions and orders of each security that the application had
// before are taken off the front of what is expected: a server that starts
// its day over sends them again, and the application gets each once.
void TakeOffDelivered(const Stream& before, Stream* expected) {
  for (const auto& kind : {std::make_pair(&before.transactions, &expected->transactions),
                           std::make_pair(&before.orders, &expected->orders)}) {
    for (const auto& entry : *kind.first) {
      std::vector<std::string>& lines = (*kind.second)[entry.first];
      const size_t n = std::min(entry.second.size(), lines.size());
      lines.erase(lines.begin(), lines.begin() + std::ptrdiff_t(n));
    }
  }
}

void WaitForEverything(TestServers& servers, CallbackApp& app, int srv, int conn, Delivered* d,
                       size_t fromLine = 0, int timeoutMs = 30000,
                       const Stream& before = Stream()) {
  int64_t last = -1;
  WaitUntil(
      [&] {
        d->log = servers.Log();
        d->expected = ExpectedStream(SentRecords(d->log, srv, conn, fromLine), kTableDate);
        TakeOffDelivered(before, &d->expected);
        d->received = ReceivedStream(app.Data());
        const int64_t sent = Size(d->expected);
        // Settled: as much received as sent, and nothing new since the last look.
        const bool settled = sent > 0 && sent == Size(d->received) && sent == last;
        last = sent;
        return settled;
      },
      timeoutMs, 100);
}

void ExpectSameStreams(const Delivered& d) {
  ExpectSameLines(d.expected.quotes, d.received.quotes, "quotes");
  ExpectSameLines(d.expected.transactions, d.received.transactions, "transactions");
  ExpectSameLines(d.expected.orders, d.received.orders, "orders");
  ExpectSameQueues(d.expected, d.received);
}

// Shares with ten-level books, order queues, transactions and orders; index
// values; Hong Kong quotes and transactions. (The test server carries no
// futures, options or BBQ market.)
TEST(ApiEndToEnd, EveryRecordIsWhatTheServerSent) {
  TestServers servers;
  const int server =
      servers.Start(ServerConfigOf("SZ-2-0:shares:60,SH-1-0:index:8,HK-2-0:hk:30", 3000));
  CallbackApp app;
  const QLX_HANDLE handle = app.Open(servers.Port(server), "SZ-2-0;SH-1-0;HK-2-0", kAllKinds);
  ASSERT_NE(handle, nullptr);
  Delivered d;
  WaitForEverything(servers, app, server, 1, &d);
  EXPECT_EQ(QLX_Close(handle), QLX_ERR_SUCCESS);

  ExpectSameStreams(d);
  ExpectCodeInfos(app.Data(), d.expected.codes);
  EXPECT_FALSE(app.Overlapped());
}

// "code tables received!" in GBK.
const char kCodeTablesReceived[] = "\xCD\xEA\xB3\xC9\xB4\xFA\xC2\xEB\xB1\xED\xBD\xD3\xCA\xD5!";

size_t RecordSizeOf(int32_t id) {
  switch (id) {
    case MSG_DATA_MARKET:
      return sizeof(QLX_MARKET_DATA);
    case MSG_DATA_INDEX:
      return sizeof(QLX_INDEX_DATA);
    case MSG_DATA_TRANSACTION:
      return sizeof(QLX_TRANSACTION);
    case MSG_DATA_ORDER:
      return sizeof(QLX_ORDER);
    case MSG_DATA_ORDERQUEUE:
      return sizeof(QLX_ORDER_QUEUE);
    default:
      return 0;
  }
}

// Restores the process-wide settings a test changed.
struct DefaultSettings {
  ~DefaultSettings() {
    for (int id : {QLX_ENV_HEARTBEAT_INTERVAL, QLX_ENV_HEARTBEAT_MISSED, QLX_ENV_OPEN_TIME_LIMIT,
                   QLX_ENV_PACK_OVER})
      QLX_SetEnv(id, 0);
    QLX_SetEnv(QLX_ENV_HEARTBEAT_MODE, 1);
  }
};

// Connect, login and code-table results come first, in that order, then the
// data; heartbeat replies and pack-over notices follow as they happen. Every
// message carries the open's connection id and the heads the interface
// defines.
TEST(ApiEndToEnd, EventsComeInTheirOrderWithTheirHeads) {
  DefaultSettings restore;
  ASSERT_EQ(QLX_SetEnv(QLX_ENV_HEARTBEAT_INTERVAL, 1), QLX_ERR_SUCCESS);
  ASSERT_EQ(QLX_SetEnv(QLX_ENV_PACK_OVER, 1), QLX_ERR_SUCCESS);
  TestServers servers;
  const int server = servers.Start(ServerConfigOf("SZ-2-0:shares:20,SH-1-0:index:5", 300));
  CallbackApp app;
  QLX_OPEN_SETTING setting = app.Settings(servers.Port(server), "SZ-2-0;SH-1-0", kAllKinds);
  setting.nConnectionID = 77;
  const int before = QLXAPIUtil::GetTimeMark();
  int err = -1;
  const QLX_HANDLE handle = QLX_Open(&setting, &err);
  ASSERT_NE(handle, nullptr);
  Delivered d;
  WaitForEverything(servers, app, server, 1, &d);
  EXPECT_TRUE(WaitUntil([&] { return app.CountSys(MSG_SYS_HEART_BEAT) >= 2; }, 5000));
  EXPECT_EQ(QLX_Close(handle), QLX_ERR_SUCCESS);
  const int after = QLXAPIUtil::GetTimeMark();
  ExpectSameStreams(d);

  const std::vector<std::shared_ptr<const Received>> sys = app.Sys();
  const std::vector<std::shared_ptr<const Received>> data = app.Data();
  ASSERT_GE(sys.size(), 3u);
  ASSERT_FALSE(data.empty());
  EXPECT_EQ(sys[0]->msg.nMsgID, MSG_SYS_CONNECT_RESULT);
  EXPECT_EQ(sys[1]->msg.nMsgID, MSG_SYS_LOGIN_RESULT);
  EXPECT_EQ(sys[2]->msg.nMsgID, MSG_SYS_CODETABLE_RESULT);
  EXPECT_LT(sys[2]->seq, data.front()->seq) << "data before the code-table result";

  const QLX_CONNECT_RESULT connect = sys[0]->As<QLX_CONNECT_RESULT>();
  EXPECT_STREQ(connect.szIp, "127.0.0.1");
  EXPECT_EQ(std::atoi(connect.szPort), servers.Port(server));
  EXPECT_STREQ(connect.szUser, kUser);
  EXPECT_STREQ(connect.szPwd, kPassword);
  EXPECT_EQ(connect.nConnResult, 1u);
  EXPECT_EQ(connect.nConnectionID, 77);

  const QLX_LOGIN_RESULT login = sys[1]->As<QLX_LOGIN_RESULT>();
  EXPECT_EQ(login.nLoginResult, 1u);
  ASSERT_EQ(login.nMarkets, 2);
  EXPECT_STREQ(login.szMarket[0], "SZ-2-0");
  EXPECT_STREQ(login.szMarket[1], "SH-1-0");
  EXPECT_EQ(login.nDynDate[0], kTableDate);
  EXPECT_EQ(login.nDynDate[1], kTableDate);

  const QLX_CODE_RESULT tables = sys[2]->As<QLX_CODE_RESULT>();
  EXPECT_STREQ(tables.szInfo, kCodeTablesReceived);
  ASSERT_EQ(tables.nMarkets, 2);
  std::map<std::string, int> counts;
  for (int i = 0; i < tables.nMarkets; ++i) {
    counts[tables.szMarket[i]] = tables.nCodeCount[i];
    EXPECT_EQ(tables.nCodeDate[i], kTableDate);
  }
  EXPECT_EQ(counts, (std::map<std::string, int>{{"SH", 5}, {"SZ", 20}}));

  // Heads. System messages: one block, time mark 0, a body of the record's
  // size or none.
  int64_t packOverSum = 0;
  for (const std::shared_ptr<const Received>& r : sys) {
    const DeliveredMsg& m = r->msg;
    EXPECT_EQ(m.nFlags, 0x6001);
    EXPECT_EQ(m.nTimeMark, 0);
    EXPECT_EQ(m.nReserved, 0);
    EXPECT_EQ(m.nConnectionID, 77);
    EXPECT_TRUE(m.oneBlock);
    EXPECT_EQ(m.nHeadSize, 12);
    EXPECT_EQ(m.nItemCount, m.nDataLen > 0 ? 1 : 0) << m.nMsgID;
    EXPECT_EQ(m.nItemSize, m.nDataLen) << m.nMsgID;
    if (m.nMsgID == MSG_SYS_HEART_BEAT) {
      EXPECT_EQ(m.nDataLen, 0);
    }
    if (m.nMsgID != MSG_SYS_PACK_OVER) continue;
    // A pack-over notice follows the data messages of its batch and counts
    // them; its second number is the connection's index.
    ASSERT_EQ(m.nDataLen, 8);
    int32_t numbers[2];
    std::memcpy(numbers, m.body.data(), sizeof numbers);
    EXPECT_GE(numbers[0], 1);
    EXPECT_EQ(numbers[1], 0);
    packOverSum += numbers[0];
    const int64_t before =
        std::count_if(data.begin(), data.end(),
                      [&](const std::shared_ptr<const Received>& x) { return x->seq < r->seq; });
    EXPECT_EQ(before, packOverSum);
  }
  EXPECT_EQ(packOverSum, int64_t(data.size()));
  EXPECT_GE(app.CountSys(MSG_SYS_HEART_BEAT), 2);
  EXPECT_EQ(app.CountSys(MSG_SYS_DISCONNECT_NETWORK), 0);

  // Data messages: the record size of their id, the UTC time of delivery.
  for (const std::shared_ptr<const Received>& r : data) {
    const DeliveredMsg& m = r->msg;
    EXPECT_EQ(m.nFlags, 0x6001);
    EXPECT_EQ(m.nReserved, 0);
    EXPECT_EQ(m.nConnectionID, 77);
    EXPECT_EQ(m.nHeadSize, 12);
    EXPECT_EQ(size_t(m.nItemSize), RecordSizeOf(m.nMsgID)) << m.nMsgID;
    EXPECT_EQ(m.nDataLen, m.nItemCount * m.nItemSize);
    // The time marks of one day (a run across midnight aside).
    if (before <= after) {
      EXPECT_GE(m.nTimeMark, before);
      EXPECT_LE(m.nTimeMark, after);
    }
  }
  EXPECT_FALSE(app.Overlapped());
}

std::shared_ptr<OpenInstance> InstanceOf(QLX_HANDLE handle) {
  return OpenManager::GetInstance().HasOpenInstance(handle);
}

// The second server of an instance comes up after the open, is stopped
// while the first still streams, and comes back once the first has sent
// its day: the application receives every record of the first (current)
// server once, and nothing of the replays of the second, whose connection
// decodes them all.
TEST(ApiEndToEnd, NoRecordIsLostOrRepeatedWhenTheOtherServerRestarts) {
  TestServers servers;
  // 12 s of records a market: the first server still streams when the
  // second comes back (after some 5 s) and stops, with room for what a
  // loaded machine adds to the reconnect.
  qlxserver::ServerConfig config = ServerConfigOf("SZ-2-0:shares:30,SH-1-0:index:5", 12000);
  config.rate = 1000;
  const int current = servers.Start(config);
  const int other = servers.Start(config);
  servers.Stop(other);  // down at the open
  CallbackApp app;
  QLX_OPEN_SETTING_EXT setting =
      app.SettingsExt({servers.Port(current), servers.Port(other)}, "SZ-2-0;SH-1-0", kAllKinds);
  int err = -1;
  const QLX_HANDLE handle = QLX_OpenExt(&setting, &err);
  ASSERT_NE(handle, nullptr);
  servers.Restart(other, config);
  // The second connection opens once 4 s have passed since its attempt, at
  // a pass of the manager thread (one a second); the limits leave room for
  // a loaded machine.
  ASSERT_TRUE(WaitUntil([&] { return app.CountSys(MSG_SYS_CODETABLE_RESULT) == 2; }, 20000));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // its stream under way
  servers.Stop(other);
  ASSERT_TRUE(WaitUntil([&] { return app.CountSys(MSG_SYS_DISCONNECT_NETWORK) == 1; }, 5000));
  Delivered d;
  WaitForEverything(servers, app, current, 1, &d);  // the first server's day is over
  config.rate = 0;  // the replay as fast as it can go
  servers.Restart(other, config);
  ASSERT_TRUE(WaitUntil([&] { return app.CountSys(MSG_SYS_CODETABLE_RESULT) == 3; }, 20000));
  WaitForEverything(servers, app, current, 1, &d);
  EXPECT_EQ(InstanceOf(handle)->CurrentConnection(), 0);
  EXPECT_EQ(QLX_Close(handle), QLX_ERR_SUCCESS);
  EXPECT_EQ(app.CountSys(MSG_SYS_DISCONNECT_NETWORK), 1);
  ExpectSameStreams(d);
}

// Both servers fail, the current one last, so it stays current while dead;
// when the other server comes back, its connection becomes current and the
// application receives its records, each once: the restarted server starts
// its day over and goes on beyond where it stopped, and its transactions and
// orders reach the application from where the first run left off.
TEST(ApiEndToEnd, AReopenedConnectionTakesOverFromADeadCurrentOne) {
  TestServers servers;
  qlxserver::ServerConfig config = ServerConfigOf("SZ-2-0:shares:30", 1000);
  const int first = servers.Start(config);
  const int second = servers.Start(config);
  CallbackApp app;
  QLX_OPEN_SETTING_EXT setting =
      app.SettingsExt({servers.Port(first), servers.Port(second)}, "SZ-2-0", kAllKinds);
  int err = -1;
  const QLX_HANDLE handle = QLX_OpenExt(&setting, &err);
  ASSERT_NE(handle, nullptr);
  ASSERT_TRUE(WaitUntil([&] { return app.CountSys(MSG_SYS_CODETABLE_RESULT) == 2; }, 5000));
  WaitUntilSettled([&] { return app.DataMessages(); });
  servers.Stop(second);
  ASSERT_TRUE(WaitUntil([&] { return app.CountSys(MSG_SYS_DISCONNECT_NETWORK) == 1; }, 5000));
  servers.Stop(first);
  ASSERT_TRUE(WaitUntil([&] { return app.CountSys(MSG_SYS_DISCONNECT_NETWORK) == 2; }, 5000));
  EXPECT_EQ(InstanceOf(handle)->CurrentConnection(), 0);
  WaitUntilSettled([&] { return app.DataMessages(); });
  const Stream before = ReceivedStream(app.Data());
  app.Clear();

  const size_t restarted = servers.Log().size();
  config.maxRecords = 2000;
  servers.Restart(second, config);
  Delivered d;
  WaitForEverything(servers, app, second, 1, &d, restarted, 15000, before);
  EXPECT_EQ(InstanceOf(handle)->CurrentConnection(), 1);
  EXPECT_EQ(QLX_Close(handle), QLX_ERR_SUCCESS);
  EXPECT_GT(d.expected.Count(d.expected.transactions), 0);
  ExpectSameStreams(d);
}

// The last line of the log that matches, or null.
const qlxserver::LogValue* LastLine(const std::vector<qlxserver::LogValue>& log,
                                    const std::function<bool(const qlxserver::LogValue&)>& match) {
  for (auto it = log.rbegin(); it != log.rend(); ++it)
    if (match(*it)) return &*it;
  return nullptr;
}

// A server that falls silent afterMs into each connection; heartbeats are
// asked every second with one missed allowed, so a connection expires after
// 6 s of silence.
qlxserver::ServerConfig SilentServer(int afterMs) {
  EXPECT_EQ(QLX_SetEnv(QLX_ENV_HEARTBEAT_INTERVAL, 1), QLX_ERR_SUCCESS);
  EXPECT_EQ(QLX_SetEnv(QLX_ENV_HEARTBEAT_MISSED, 1), QLX_ERR_SUCCESS);
  qlxserver::ServerConfig config = ServerConfigOf("SZ-2-0:shares:10", 100);
  config.scenario = qlxserver::Scenario::kSilent;
  config.afterMs = afterMs;
  return config;
}

// A server that falls silent: once nothing has come for heartbeat interval x
// missed count + 5 s, the manager closes the connection (no disconnect
// message) and opens it again.
TEST(ApiEndToEnd, ASilentServerExpiresAndIsReopened) {
  DefaultSettings restore;
  TestServers servers;
  const int server = servers.Start(SilentServer(1500));
  CallbackApp app;
  const QLX_HANDLE handle = app.Open(servers.Port(server), "SZ-2-0", kAllKinds);
  ASSERT_NE(handle, nullptr);
  EXPECT_TRUE(WaitUntil([&] { return app.CountSys(MSG_SYS_LOGIN_RESULT) == 2; }, 15000));
  EXPECT_EQ(QLX_Close(handle), QLX_ERR_SUCCESS);

  EXPECT_GE(app.CountSys(MSG_SYS_HEART_BEAT), 1);
  EXPECT_EQ(app.CountSys(MSG_SYS_CONNECT_RESULT), 2);
  EXPECT_EQ(app.CountSys(MSG_SYS_DISCONNECT_NETWORK), 0);
  // The client closed the first connection more than 6 s after the last
  // packet it was sent. The server stamps a packet in its log once it has
  // written it, described it and taken the log's lock, so the client can
  // receive it, and start counting, before that stamp: by milliseconds, tens
  // under a sanitizer on a loaded machine. Half a second holds.
  constexpr int64_t kLogStampLag = 500000;
  const std::vector<qlxserver::LogValue> log = servers.Log();
  const auto ofFirst = [](const qlxserver::LogValue& v) { return v.Int("conn") == 1; };
  const qlxserver::LogValue* close = LastLine(
      log, [&](const qlxserver::LogValue& v) { return ofFirst(v) && v.Str("ev") == "close"; });
  const qlxserver::LogValue* lastSent = LastLine(log, [&](const qlxserver::LogValue& v) {
    return ofFirst(v) && v.Str("ev") == "packet" && v.Str("dir") == "out";
  });
  ASSERT_NE(close, nullptr);
  ASSERT_NE(lastSent, nullptr);
  EXPECT_EQ(close->Str("reason"), "client closed the connection");
  EXPECT_GT(close->Int("t") - lastSent->Int("t"), 6000000 - kLogStampLag);
  EXPECT_LT(close->Int("t") - lastSent->Int("t"), 9000000);
}

// A data callback that holds its thread on the first data message until the
// test lets it go, and the connect results from one port.
struct HeldCallback {
  static std::atomic<bool> holding;
  static std::atomic<bool> released;
  static std::atomic<int> watchedConnects;
  static std::atomic<int> watchedPort;

  static void OnData(QLX_HANDLE, QLX_MSG*) {
    if (!holding.exchange(true)) WaitUntil([] { return released.load(); }, 120000);
  }
  static void OnSys(QLX_HANDLE, QLX_MSG* msg) {
    if (msg->nMsgID != MSG_SYS_CONNECT_RESULT) return;
    const QLX_CONNECT_RESULT* r = static_cast<const QLX_CONNECT_RESULT*>(msg->pData);
    if (r->nConnResult == 1 && std::atoi(r->szPort) == watchedPort) ++watchedConnects;
  }
};
std::atomic<bool> HeldCallback::holding{false};
std::atomic<bool> HeldCallback::released{false};
std::atomic<int> HeldCallback::watchedConnects{0};
std::atomic<int> HeldCallback::watchedPort{0};

// A connection expires while its data thread is held in a data callback:
// the manager thread goes on with the instance's other connections, and
// reopens one whose server has come back without waiting for the callback.
TEST(ApiEndToEnd, AnExpiryDoesNotHoldUpTheInstancesOtherConnections) {
  DefaultSettings restore;
  TestServers servers;
  const int silent = servers.Start(SilentServer(1000));
  const qlxserver::ServerConfig normal = ServerConfigOf("SZ-2-0:shares:10", 100);
  const int back = servers.Start(normal);
  servers.Stop(back);  // down at the open: its connection is tried every 4 s
  HeldCallback::watchedPort = servers.Port(back);
  QLX_OPEN_SETTING_EXT settings =
      SettingsExtOf({servers.Port(silent), servers.Port(back)}, "SZ-2-0", 0,
                    &HeldCallback::OnData, &HeldCallback::OnSys);
  int result = 0;
  const QLX_HANDLE handle = QLX_OpenExt(&settings, &result);
  ASSERT_NE(handle, nullptr) << result;
  EXPECT_TRUE(WaitUntil([] { return HeldCallback::holding.load(); }, 15000));
  // The silent server's connection expires 6 s into the silence and is
  // closed, its data thread still held.
  const auto silentClosed = [&] {
    for (const qlxserver::LogValue& v : servers.Log())
      if (v.Int("srv") == silent && v.Str("ev") == "close") return true;
    return false;
  };
  EXPECT_TRUE(WaitUntil(silentClosed, 20000));
  servers.Restart(back, normal);
  EXPECT_TRUE(WaitUntil([] { return HeldCallback::watchedConnects.load() > 0; }, 20000))
      << "not reopened while the expired connection's callback ran";
  HeldCallback::released = true;
  EXPECT_EQ(QLX_Close(handle), QLX_ERR_SUCCESS);
}

// Heartbeat mode 0 switches the expiry off: the silent server's connection
// stays open well past the 6 s after which mode 1 closes it (the manager
// looks every second), and the heartbeat request carries mode 0.
TEST(ApiEndToEnd, HeartbeatModeZeroNeverExpiresAConnection) {
  DefaultSettings restore;
  TestServers servers;
  const int server = servers.Start(SilentServer(500));
  ASSERT_EQ(QLX_SetEnv(QLX_ENV_HEARTBEAT_MODE, 0), QLX_ERR_SUCCESS);
  CallbackApp app;
  const QLX_HANDLE handle = app.Open(servers.Port(server), "SZ-2-0", kAllKinds);
  ASSERT_NE(handle, nullptr);
  const auto closed = [&] {
    for (const qlxserver::LogValue& v : servers.Log())
      if (v.Str("ev") == "close") return true;
    return false;
  };
  EXPECT_FALSE(WaitUntil(closed, 10000));
  EXPECT_EQ(QLX_Close(handle), QLX_ERR_SUCCESS);
  EXPECT_EQ(app.CountSys(MSG_SYS_CONNECT_RESULT), 1);
  const std::vector<qlxserver::LogValue> log = servers.Log();
  const qlxserver::LogValue* request = LastLine(log, [](const qlxserver::LogValue& v) {
    return v.Str("ev") == "packet" && v.Str("dir") == "in" && v.Int("msg_id") == 1007;
  });
  ASSERT_NE(request, nullptr);
  EXPECT_TRUE((*request)["body"].Has("nFlags"));
  EXPECT_EQ((*request)["body"].Int("nFlags"), 0);
}

}  // namespace
}  // namespace apitest
