// Callbacks that call the library, and closes that race: a close of an
// instance from one of its own callbacks is refused at once, whichever
// callback makes it and whenever (inside the open too), while the queries,
// subscription changes and the close of another instance work from a
// callback (instances closing each other from their callbacks are left to
// the exit probe, ApiEnvironmentTest.cpp: a fault there hangs); two closes
// of one handle end together, and no callback runs once either has
// returned; an open whose login fails calls back no more after its login
// result.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "client/EnvSettings.h"
#include "client/QLXAPI.h"
#include "client/QLXAPIProtobuf.h"
#include "schemas/QLXAPIMsgs.pb.h"
#include "tests/client/ApiTestSupport.h"
#include "tests/client/BridgeHost.h"

namespace apitest {
namespace {

constexpr int kNone = 1;  // no result yet

// What the callbacks do: on the first message of id closeOn, close their own
// instance and use the other calls; they count every callback.
struct OwnCloser {
  static std::atomic<int32_t> closeOn;
  static std::atomic<int> closeResult;
  static std::atomic<int> statResult;
  static std::atomic<int> subscriptionResult;
  static std::atomic<int> tableResult;
  static std::atomic<int64_t> callbacks;

  static void Reset(int32_t id) {
    closeOn = id;
    closeResult = statResult = subscriptionResult = tableResult = kNone;
    callbacks = 0;
  }
  static void OnMessage(QLX_HANDLE handle, QLX_MSG* msg) {
    ++callbacks;
    if (msg->nMsgID != closeOn || closeResult != kNone) return;
    ConStatInfo stat;
    statResult = QLX_GetConStatInfo(handle, 0, &stat);
    subscriptionResult = QLX_SetSubscription(handle, "000001.SZ", SUBSCRIPTION_ADD);
    QLX_CODE* table = nullptr;
    unsigned count = 0;
    tableResult = QLX_GetCodeTable(handle, "SZ", &table, &count);
    QLX_FreeArr(table);
    closeResult = QLX_Close(handle);
  }
};
std::atomic<int32_t> OwnCloser::closeOn{0};
std::atomic<int> OwnCloser::closeResult{kNone};
std::atomic<int> OwnCloser::statResult{kNone};
std::atomic<int> OwnCloser::subscriptionResult{kNone};
std::atomic<int> OwnCloser::tableResult{kNone};
std::atomic<int64_t> OwnCloser::callbacks{0};

class ApiCallbackEdges : public ::testing::Test {
 protected:
  void SetUp() override { server_ = servers_.Start(ServerConfigOf("SZ-2-0:shares:20", 0)); }
  void TearDown() override { QLX_SetEnv(QLX_ENV_HEARTBEAT_INTERVAL, 0); }

  TestServers servers_;
  int server_ = 0;
};

TEST_F(ApiCallbackEdges, ACloseFromItsOwnCallbackIsRefusedAtOnce) {
  QLX_SetEnv(QLX_ENV_HEARTBEAT_INTERVAL, 1);  // the first heartbeat within a second
  const struct {
    const char* name;
    int32_t id;
  } cases[] = {
      {"a data callback", MSG_DATA_MARKET},
      {"the login result, inside the open", MSG_SYS_LOGIN_RESULT},
      {"a heartbeat", MSG_SYS_HEART_BEAT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OwnCloser::Reset(c.id);
    QLX_OPEN_SETTING_EXT settings =
        SettingsExtOf({servers_.Port(server_)}, "SZ-2-0", DATA_TYPE_TRANSACTION,
                      &OwnCloser::OnMessage, &OwnCloser::OnMessage);
    int err = -1;
    const QLX_HANDLE handle = QLX_OpenExt(&settings, &err);
    ASSERT_NE(handle, nullptr) << err;
    ASSERT_TRUE(WaitUntil([] { return OwnCloser::closeResult != kNone; }, 10000));
    EXPECT_EQ(OwnCloser::closeResult, QLX_ERR_INVALID_PARAMS);
    // The queries answer (before the login or the code table is complete,
    // that there is nothing yet) and the change goes through.
    EXPECT_TRUE(OwnCloser::statResult == QLX_ERR_SUCCESS || OwnCloser::statResult == -2)
        << OwnCloser::statResult;
    EXPECT_TRUE(OwnCloser::tableResult == QLX_ERR_SUCCESS ||
                OwnCloser::tableResult == QLX_ERR_NO_CODE_TABLE)
        << OwnCloser::tableResult;
    EXPECT_EQ(OwnCloser::subscriptionResult, QLX_ERR_SUCCESS);
    // The instance runs on, and closes from the application's thread.
    const int64_t before = OwnCloser::callbacks;
    EXPECT_TRUE(WaitUntil([&] { return OwnCloser::callbacks > before; }, 5000));
    EXPECT_EQ(QLX_Close(handle), QLX_ERR_SUCCESS);
  }
  EXPECT_NE(LibraryLog().find("refused: called from one of its callbacks"), std::string::npos);
}

// Callbacks that only count, and note one that comes after a close.
struct Counter {
  static std::atomic<int64_t> callbacks;
  static void OnMessage(QLX_HANDLE, QLX_MSG*) {
    ++callbacks;
    std::this_thread::sleep_for(std::chrono::microseconds(200));  // a user that takes its time
  }
};
std::atomic<int64_t> Counter::callbacks{0};

TEST_F(ApiCallbackEdges, TwoClosesOfOneHandleEndTogether) {
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE(round);
    QLX_OPEN_SETTING_EXT settings = SettingsExtOf({servers_.Port(server_)}, "SZ-2-0",
                                                  DATA_TYPE_TRANSACTION, &Counter::OnMessage,
                                                  &Counter::OnMessage);
    int err = -1;
    const QLX_HANDLE handle = QLX_OpenExt(&settings, &err);
    ASSERT_NE(handle, nullptr) << err;
    ASSERT_TRUE(WaitUntil([] { return Counter::callbacks > 100; }, 5000));
    // Each close notes the callbacks made when it returned.
    auto close = [handle] {
      const int result = QLX_Close(handle);
      return std::make_pair(result, Counter::callbacks.load());
    };
    std::future<std::pair<int, int64_t>> first = std::async(std::launch::async, close);
    std::future<std::pair<int, int64_t>> second = std::async(std::launch::async, close);
    const std::pair<int, int64_t> a = first.get(), b = second.get();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const int64_t after = Counter::callbacks;
    EXPECT_EQ(a.first + b.first, QLX_ERR_INVALID_PARAMS) << "one 0, one -98";
    EXPECT_EQ(a.second, after) << "a callback after the first close returned";
    EXPECT_EQ(b.second, after) << "a callback after the second close returned";
    Counter::callbacks = 0;
  }
}

// A data callback that closes another instance on its first message, by
// QLX_Close of its handle or through the QLXInstance that holds it.
struct OtherCloser {
  static std::atomic<QLX_HANDLE> other;
  static std::atomic<QLXInstance*> host;
  static std::atomic<int> closeResult;
  static std::atomic<int64_t> callbacks;

  static void OnData(QLX_HANDLE, QLX_MSG*) {
    ++callbacks;
    if (closeResult != kNone) return;
    int result = kNone;
    if (QLXInstance* holder = host)
      holder->CloseQLX(nullptr, 0, &result);
    else
      result = QLX_Close(other);
    closeResult = result;
  }
};
std::atomic<QLX_HANDLE> OtherCloser::other{nullptr};
std::atomic<QLXInstance*> OtherCloser::host{nullptr};
std::atomic<int> OtherCloser::closeResult{kNone};
std::atomic<int64_t> OtherCloser::callbacks{0};

// Closing another instance from a callback goes through (the close of one
// instance from a callback of another is refused only when it completes a
// cycle of such closes): the closed instance calls back no more, and the
// closing one runs on.
TEST_F(ApiCallbackEdges, ACallbackClosesAnotherInstance) {
  for (const bool throughHost : {false, true}) {
    SCOPED_TRACE(throughHost ? "CloseQLX of a QLXInstance" : "QLX_Close");
    Counter::callbacks = 0;
    QLXInstance holder;
    BridgeHost frames(holder);
    QLX_HANDLE closed = nullptr;
    if (throughHost) {
      QLXAPIMsgs::QLXOpenReq request;
      QLXAPIMsgs::QLXServerInfo* server = request.add_qlxserverinfo();
      server->set_server_ip("127.0.0.1");
      server->set_server_port(servers_.Port(server_));
      server->set_user(kUser);
      server->set_password(kPassword);
      request.set_sub_markets("SZ-2-0");
      request.set_type_flags(0);
      request.set_trans_mde(0);
      std::string body = request.SerializeAsString();
      int result = kNone;
      delete[] holder.open(&body[0], int(body.size()), &result).pData;  // the reply
      ASSERT_EQ(result, QLX_ERR_SUCCESS);
    } else {
      QLX_OPEN_SETTING_EXT settings = SettingsExtOf({servers_.Port(server_)}, "SZ-2-0", 0,
                                                    &Counter::OnMessage, &Counter::OnMessage);
      int err = -1;
      closed = QLX_OpenExt(&settings, &err);
      ASSERT_NE(closed, nullptr) << err;
    }
    const auto deliveries = [&] { return int64_t(frames.Count()) + Counter::callbacks; };
    ASSERT_TRUE(WaitUntil([&] { return deliveries() > 5; }, 10000));
    OtherCloser::other = closed;
    OtherCloser::host = throughHost ? &holder : nullptr;
    OtherCloser::closeResult = kNone;
    OtherCloser::callbacks = 0;
    QLX_OPEN_SETTING_EXT settings = SettingsExtOf({servers_.Port(server_)}, "SZ-2-0", 0,
                                                  &OtherCloser::OnData, nullptr);
    int err = -1;
    const QLX_HANDLE closer = QLX_OpenExt(&settings, &err);
    ASSERT_NE(closer, nullptr) << err;
    ASSERT_TRUE(WaitUntil([] { return OtherCloser::closeResult != kNone; }, 10000));
    EXPECT_EQ(OtherCloser::closeResult, QLX_ERR_SUCCESS);
    const int64_t after = deliveries();
    const int64_t closerCallbacks = OtherCloser::callbacks;
    EXPECT_TRUE(WaitUntil([&] { return OtherCloser::callbacks > closerCallbacks; }, 5000))
        << "the closing instance stopped";
    EXPECT_EQ(deliveries(), after) << "a message of the closed instance after its close";
    if (!throughHost) {
      EXPECT_EQ(QLX_Close(closed), QLX_ERR_INVALID_PARAMS) << "the instance was not closed";
    }
    EXPECT_EQ(QLX_Close(closer), QLX_ERR_SUCCESS);
  }
}

// A login that fails the open (no market in common): its result is the last
// message of that open; the server's answer to the heartbeat request sent
// with the login answer reaches nobody.
TEST_F(ApiCallbackEdges, AFailedOpenCallsBackNoMoreAfterItsLoginResult) {
  qlxserver::ServerConfig config = ServerConfigOf("SZ-2-0:shares:20", 0);
  config.heartbeatAtOnce = true;
  const int server = servers_.Start(config);
  CallbackApp app;
  QLX_OPEN_SETTING_EXT settings =
      app.SettingsExt({servers_.Port(server)}, "SH-1-0", DATA_TYPE_TRANSACTION);
  int err = -1;
  EXPECT_EQ(QLX_OpenExt(&settings, &err), nullptr);
  EXPECT_EQ(err, QLX_ERR_NETWORK_ERROR);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(app.CountSys(MSG_SYS_CONNECT_RESULT), 1);
  EXPECT_EQ(app.CountSys(MSG_SYS_LOGIN_RESULT), 1);
  EXPECT_EQ(app.Sys().size(), 2u) << "a callback after the login result";
  EXPECT_TRUE(app.Data().empty());
}

// A change of subscriptions right after the open goes to a server whose
// login is still unanswered only with that answer, as part of the whole
// list: nothing but the login reaches a server before its answer.
TEST_F(ApiCallbackEdges, NothingButTheLoginGoesOutBeforeItsAnswer) {
  qlxserver::ServerConfig late = ServerConfigOf("SZ-2-0:shares:20", 0);
  late.loginDelayMs = 1500;
  const int slow = servers_.Start(late);
  CallbackApp app;
  QLX_OPEN_SETTING_EXT settings =
      app.SettingsExt({servers_.Port(server_), servers_.Port(slow)}, "SZ-2-0", 0);
  int err = -1;
  const QLX_HANDLE handle = QLX_OpenExt(&settings, &err);
  ASSERT_NE(handle, nullptr) << err;
  EXPECT_EQ(QLX_SetSubscription(handle, "000002.SZ", SUBSCRIPTION_ADD), QLX_ERR_SUCCESS);
  ASSERT_TRUE(WaitUntil([&] { return app.CountSys(MSG_SYS_CODETABLE_RESULT) == 2; }, 10000));
  EXPECT_EQ(QLX_Close(handle), QLX_ERR_SUCCESS);

  // The change reached the slow server only in the whole list its login
  // answer sent, never as a change of its own.
  bool inTheList = false;
  for (const qlxserver::LogValue& e : servers_.Log()) {
    if (e.Int("srv") != slow || e.Str("dir") != "in" || e.Int("msg_id") != 1009) continue;
    const qlxserver::LogValue& body = e["body"];
    EXPECT_NE(body.Int("OperatorType"), int64_t(SUBSCRIPTION_ADD)) << "sent before the answer";
    if (!body.Has("codeSub")) continue;
    for (const qlxserver::LogValue& code : body["codeSub"].Items())
      inTheList = inTheList || code.Str("chCode") == "000002";
  }
  EXPECT_TRUE(inTheList);
}

}  // namespace
}  // namespace apitest
