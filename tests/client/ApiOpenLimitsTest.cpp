// The edges of an open: every refusal, of either interface, leaves no
// instance registered and no thread running; a market list of 50,000
// entries is taken whole.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "client/ClientTexts.h"
#include "client/QLXAPI.h"
#include "client/QLXAPIProtobuf.h"
#include "schemas/QLXAPIMsgs.pb.h"
#include "tests/client/ApiTestSupport.h"
#include "tests/client/ProcessCounts.h"

namespace apitest {
namespace {

// How often a text stands in the library's log.
int Occurrences(const std::string& log, const std::string& text) {
  int n = 0;
  for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
  return n;
}

// Instances created and not deleted, by the library's log.
int RegisteredByTheLog() {
  const std::string log = LibraryLog();
  return Occurrences(log, gbk::kOpenInstanceCreated) - Occurrences(log, gbk::kOpenInstanceDeleted);
}

struct RefusedOpen {
  const char* name;
  int result;
  std::function<int()> open;  // the open's result code; its handle must be null
};

// Each refused open, whatever refused it (the settings, the market list, no
// server, the login, no market in common), has removed the instance it
// created and ended every thread it started before it returns.
TEST(ApiOpenLimits, ARefusedOpenLeavesNothingBehind) {
  TestServers servers;
  const int server = servers.Start(ServerConfigOf("SZ-2-0:shares:10", 10));
  qlxserver::ServerConfig refusing = ServerConfigOf("SZ-2-0:shares:10", 10);
  refusing.scenario = qlxserver::Scenario::kLoginRefused;
  const int refusingServer = servers.Start(refusing);
  CallbackApp app;
  const auto ext = [&](uint16_t port, const char* markets,
                       const std::function<void(QLX_OPEN_SETTING_EXT&)>& change) {
    return [&app, port, markets, change] {
      QLX_OPEN_SETTING_EXT setting = app.SettingsExt({port}, markets, DATA_TYPE_NONE);
      change(setting);
      int err = 0;
      EXPECT_EQ(QLX_OpenExt(&setting, &err), nullptr);
      return err;
    };
  };
  const auto unchanged = [](QLX_OPEN_SETTING_EXT&) {};
  const auto message = [](uint16_t port, int32_t replayTime) {
    return [port, replayTime] {
      QLXAPIMsgs::QLXOpenReq request;
      QLXAPIMsgs::QLXServerInfo* info = request.add_qlxserverinfo();
      info->set_server_ip("127.0.0.1");
      info->set_server_port(port);
      info->set_user(kUser);
      info->set_password(kPassword);
      request.add_qlxserverinfo()->CopyFrom(*info);
      request.set_sub_markets("SZ-2-0");
      request.set_type_flags(0);
      request.set_trans_mde(replayTime);
      std::string body = request.SerializeAsString();
      QLXInstance instance;
      int result = 0;
      EXPECT_EQ(instance.open(&body[0], int(body.size()), &result).pData, nullptr);
      return result;
    };
  };
  const uint16_t live = servers.Port(server);
  const RefusedOpen cases[] = {
      {"no server", QLX_ERR_INVALID_PARAMS,
       ext(live, "SZ-2-0", [](QLX_OPEN_SETTING_EXT& s) { s.nServerNum = 0; })},
      {"replay with two servers", QLX_ERR_INVALID_PARAMS,
       ext(live, "SZ-2-0",
           [](QLX_OPEN_SETTING_EXT& s) {
             s.nServerNum = 2;
             s.qlxServerInfo[1] = s.qlxServerInfo[0];
             s.nTime = 1;
           })},
      {"neither markets nor codes", QLX_ERR_INVALID_PARAMS, ext(live, "", unchanged)},
      {"invalid market list", QLX_ERR_INVALID_PARAMS, ext(live, "SZ-3", unchanged)},
      {"no server answers", QLX_ERR_NETWORK_ERROR, ext(DeadPort(), "SZ-2-0", unchanged)},
      {"login refused", QLX_ERR_NETWORK_ERROR,
       ext(servers.Port(refusingServer), "SZ-2-0", unchanged)},
      {"no market in common", QLX_ERR_NETWORK_ERROR, ext(live, "SH-2-0", unchanged)},
      {"message open, replay with two servers", QLX_ERR_INVALID_PARAMS, message(live, 1)},
      {"message open, no server answers", QLX_ERR_NETWORK_ERROR, message(DeadPort(), 0)},
  };
  const int threads = clienttest::ThreadCount();
  const int registered = RegisteredByTheLog();
  for (const RefusedOpen& c : cases) {
    EXPECT_EQ(c.open(), c.result) << c.name;
    EXPECT_EQ(RegisteredByTheLog(), registered) << c.name;
    EXPECT_LE(clienttest::AwaitAtMost(clienttest::ThreadCount, threads), threads) << c.name;
  }
}

// An open of 50,000 market entries (one market, named again and again):
// the list is taken whole, and the market is set up once.
TEST(ApiOpenLimits, TakesAListOf50000Markets) {
  TestServers servers;
  const int server = servers.Start(ServerConfigOf("SZ-2-0:shares:10", 10));
  std::string markets;
  for (int i = 0; i < 50000; ++i) markets += "SZ-2-0;";
  CallbackApp app;
  const QLX_HANDLE handle = app.Open(servers.Port(server), markets.c_str(), DATA_TYPE_NONE);
  ASSERT_NE(handle, nullptr);
  EXPECT_TRUE(WaitUntil([&] { return app.CountSys(MSG_SYS_CODETABLE_RESULT) == 1; }, 10000));
  EXPECT_EQ(QLX_Close(handle), QLX_ERR_SUCCESS);
  int codeTableRequests = 0;
  for (const qlxserver::LogValue& v : servers.Log())
    codeTableRequests += v.Str("ev") == "packet" && v.Str("dir") == "in" && v.Int("msg_id") == 1003;
  EXPECT_EQ(codeTableRequests, 1);
}

}  // namespace
}  // namespace apitest
