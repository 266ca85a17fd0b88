// What the exported functions refuse, and how: the result code, what is
// written back, and that a refused call leaves nothing behind (no connection
// made, no proxy installed). Text fields of the caller's records are read
// within their sizes: the records here are exact-size heap copies, so the
// address sanitizer sees any read past them.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "client/EnvSettings.h"
#include "client/QLXAPI.h"
#include "netframe/NetFrameRegistry.h"
#include "tests/client/ApiTestSupport.h"

namespace apitest {
namespace {

// Connections the server has accepted so far.
int Handshakes(const TestServers& servers) {
  int n = 0;
  for (const qlxserver::LogValue& v : servers.Log()) n += v.Str("ev") == "handshake";
  return n;
}

// An exact-size heap copy, so that the sanitizer sees a read past its end.
template <typename T>
std::unique_ptr<T> HeapCopy(const T& record) {
  std::unique_ptr<T> copy(new T);
  std::memcpy(copy.get(), &record, sizeof record);
  return copy;
}

// Fills every text field of a server but its port with non-NUL bytes: none
// is terminated.
void Unterminated(QLX_SERVER_INFO& server) {
  std::memset(server.szIp, 'x', sizeof server.szIp);
  std::memset(server.szUser, 'u', sizeof server.szUser);
  std::memset(server.szPwd, 'p', sizeof server.szPwd);
}

class ApiRefusals : public ::testing::Test {
 protected:
  void SetUp() override { server_ = servers_.Start(ServerConfigOf("SZ-2-0:shares:10", 10)); }
  QLX_OPEN_SETTING_EXT Settings(int servers = 1) {
    std::vector<uint16_t> ports(size_t(servers), servers_.Port(server_));
    return app_.SettingsExt(ports, "SZ-2-0", DATA_TYPE_NONE);
  }
  // An open that the caller closes.
  QLX_HANDLE Open() {
    QLX_OPEN_SETTING_EXT setting = Settings();
    int err = -1;
    const QLX_HANDLE handle = QLX_OpenExt(&setting, &err);
    EXPECT_EQ(err, QLX_ERR_SUCCESS);
    return handle;
  }

  TestServers servers_;
  int server_ = 0;
  CallbackApp app_;
};

struct OpenCase {
  const char* name;
  std::function<void(QLX_OPEN_SETTING_EXT&)> change;
  int result;
};

// Settings an open refuses before it makes any connection; err is written
// and the handle is null.
TEST_F(ApiRefusals, OpensRefuseInvalidSettingsBeforeConnecting) {
  const OpenCase cases[] = {
      {"no server", [](QLX_OPEN_SETTING_EXT& s) { s.nServerNum = 0; }, QLX_ERR_INVALID_PARAMS},
      {"replay with two servers",
       [](QLX_OPEN_SETTING_EXT& s) {
         s.nServerNum = 2;
         s.qlxServerInfo[1] = s.qlxServerInfo[0];
         s.nTime = 1;
       },
       QLX_ERR_INVALID_PARAMS},
      {"neither markets nor codes",
       [](QLX_OPEN_SETTING_EXT& s) {
         s.szMarkets = nullptr;
         s.szSubScriptions = "";
       },
       QLX_ERR_INVALID_PARAMS},
      {"level 3", [](QLX_OPEN_SETTING_EXT& s) { s.szMarkets = "SZ-3"; }, QLX_ERR_INVALID_PARAMS},
      {"empty market entry", [](QLX_OPEN_SETTING_EXT& s) { s.szMarkets = "SZ-2-0;;SH-1-0"; },
       QLX_ERR_INVALID_PARAMS},
  };
  for (const OpenCase& c : cases) {
    QLX_OPEN_SETTING_EXT setting = Settings();
    c.change(setting);
    int err = 0;
    EXPECT_EQ(QLX_OpenExt(&setting, &err), nullptr) << c.name;
    EXPECT_EQ(err, c.result) << c.name;
  }
  EXPECT_EQ(QLX_OpenExt(nullptr, nullptr), nullptr);
  int err = 0;
  EXPECT_EQ(QLX_OpenExt(nullptr, &err), nullptr);
  EXPECT_EQ(err, QLX_ERR_INVALID_PARAMS);
  EXPECT_EQ(QLX_Open(nullptr, &err), nullptr);
  EXPECT_EQ(err, QLX_ERR_INVALID_PARAMS);
  EXPECT_EQ(Handshakes(servers_), 0);
}

// No server answers: -99 once every attempt has ended.
TEST_F(ApiRefusals, AnOpenWithoutAnyServerFailsWithNetworkError) {
  QLX_OPEN_SETTING_EXT setting = app_.SettingsExt({DeadPort(), DeadPort()}, "SZ-2-0", 0);
  int err = 0;
  EXPECT_EQ(QLX_OpenExt(&setting, &err), nullptr);
  EXPECT_EQ(err, QLX_ERR_NETWORK_ERROR);
}

// A server that refuses the login: the connect and login results reach the
// application, the open fails with -99 and the connection is closed.
TEST(ApiLogin, ARefusedLoginFailsTheOpen) {
  TestServers servers;
  qlxserver::ServerConfig config = ServerConfigOf("SZ-2-0:shares:10", 10);
  config.user = kUser;
  config.password = "another password";
  const int server = servers.Start(config);
  CallbackApp app;
  QLX_OPEN_SETTING setting = app.Settings(servers.Port(server), "SZ-2-0", DATA_TYPE_NONE);
  int err = 0;
  EXPECT_EQ(QLX_Open(&setting, &err), nullptr);
  EXPECT_EQ(err, QLX_ERR_NETWORK_ERROR);
  const std::vector<std::shared_ptr<const Received>> sys = app.Sys();
  ASSERT_EQ(sys.size(), 2u);
  EXPECT_EQ(sys[0]->As<QLX_CONNECT_RESULT>().nConnResult, 1u);
  EXPECT_EQ(sys[1]->msg.nMsgID, MSG_SYS_LOGIN_RESULT);
  EXPECT_EQ(sys[1]->As<QLX_LOGIN_RESULT>().nLoginResult, 0u);
  EXPECT_EQ(app.DataMessages(), 0);
}

// Both callbacks may be null: the data flows, and nothing is delivered.
TEST_F(ApiRefusals, NullCallbacksAreAllowed) {
  QLX_OPEN_SETTING_EXT setting = Settings();
  setting.pfnDataHandler = nullptr;
  setting.pfnSysHandler = nullptr;
  setting.nTypeFlags = DATA_TYPE_TRANSACTION;
  int err = -1;
  const QLX_HANDLE handle = QLX_OpenExt(&setting, &err);
  ASSERT_NE(handle, nullptr);
  ConStatInfo stat;
  EXPECT_TRUE(WaitUntil(
      [&] { return QLX_GetConStatInfo(handle, 0, &stat) == 0 && stat.nRecvPackets > 5; }, 5000));
  EXPECT_EQ(QLX_Close(handle), QLX_ERR_SUCCESS);
  EXPECT_EQ(app_.Sys().size() + app_.Data().size(), 0u);
}

// A count above 4 is written back as 4, and four connections are made.
TEST_F(ApiRefusals, ACountAboveFourIsCutToFour) {
  QLX_OPEN_SETTING_EXT setting = Settings(4);
  setting.nServerNum = 6;
  int err = -1;
  const QLX_HANDLE handle = QLX_OpenExt(&setting, &err);
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(setting.nServerNum, 4u);
  EXPECT_TRUE(WaitUntil([&] { return app_.CountSys(MSG_SYS_LOGIN_RESULT) == 4; }, 10000));
  EXPECT_EQ(QLX_Close(handle), QLX_ERR_SUCCESS);
  EXPECT_EQ(Handshakes(servers_), 4);
}

// Codes without markets are an open: the server names the market to ask for.
TEST_F(ApiRefusals, CodesWithoutMarketsAreEnough) {
  QLX_OPEN_SETTING_EXT setting = Settings();
  setting.szMarkets = nullptr;
  setting.szSubScriptions = "000001.SZ";
  int err = -1;
  const QLX_HANDLE handle = QLX_OpenExt(&setting, &err);
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(err, QLX_ERR_SUCCESS);
  EXPECT_TRUE(WaitUntil([&] { return app_.CountSys(MSG_SYS_CODETABLE_RESULT) == 1; }, 5000));
  EXPECT_EQ(QLX_Close(handle), QLX_ERR_SUCCESS);
}

// Unterminated text fields are read within their sizes: the garbage
// addresses cannot be reached, and that is all; an unterminated port, too
// long for a port, refuses the open.
TEST_F(ApiRefusals, UnterminatedTextFieldsAreReadWithinTheirSizes) {
  QLX_OPEN_SETTING_EXT ext = Settings(4);
  for (QLX_SERVER_INFO& server : ext.qlxServerInfo) Unterminated(server);
  std::unique_ptr<QLX_OPEN_SETTING_EXT> extCopy = HeapCopy(ext);
  int err = 0;
  EXPECT_EQ(QLX_OpenExt(extCopy.get(), &err), nullptr);
  EXPECT_EQ(err, QLX_ERR_NETWORK_ERROR);
  std::memset(extCopy->qlxServerInfo[3].szPort, '9', sizeof extCopy->qlxServerInfo[3].szPort);
  EXPECT_EQ(QLX_OpenExt(extCopy.get(), &err), nullptr);
  EXPECT_EQ(err, QLX_ERR_INVALID_PARAMS);

  QLX_OPEN_SETTING one;
  std::memset(&one, 0, sizeof one);
  std::memset(one.szIp, 'x', sizeof one.szIp);
  std::strcpy(one.szPort, "9100");
  std::memset(one.szUser, 'u', sizeof one.szUser);
  std::memset(one.szPwd, 'p', sizeof one.szPwd);
  one.szMarkets = "SZ-2-0";
  std::unique_ptr<QLX_OPEN_SETTING> oneCopy = HeapCopy(one);
  EXPECT_EQ(QLX_Open(oneCopy.get(), &err), nullptr);
  EXPECT_EQ(err, QLX_ERR_NETWORK_ERROR);

  // A proxy whose texts but its port are unterminated: installed as far as
  // its fields go.
  QLX_PROXY_SETTING proxy;
  std::memset(&proxy, 'h', sizeof proxy);
  proxy.nProxyType = QLX_PROXY_SOCK5;
  std::strcpy(proxy.szProxyPort, "1080");
  std::unique_ptr<QLX_PROXY_SETTING> proxyCopy = HeapCopy(proxy);
  EXPECT_EQ(QLX_OpenProxy(oneCopy.get(), proxyCopy.get(), &err), nullptr);
  EXPECT_EQ(err, QLX_ERR_NETWORK_ERROR);
  const tagPROXY_DATA installed = CurrentProxySetting();
  EXPECT_EQ(installed.nProxyKind, RZ_PROXY_SOCKS5);
  EXPECT_EQ(std::string(installed.szProxyAddr), std::string(30, 'h'));
  EXPECT_EQ(std::string(installed.szProxyUserName), std::string(30, 'h'));
  EXPECT_EQ(std::string(installed.szProxyPassword), std::string(30, 'h'));
  EXPECT_EQ(installed.nProxyPort, 1080);
  // Its port unterminated: refused, and the proxy stays as it was.
  std::memset(proxyCopy->szProxyPort, '1', sizeof proxyCopy->szProxyPort);
  EXPECT_EQ(QLX_OpenProxy(oneCopy.get(), proxyCopy.get(), &err), nullptr);
  EXPECT_EQ(err, QLX_ERR_INVALID_PARAMS);
  const tagPROXY_DATA after = CurrentProxySetting();
  CRZNetFrameProcessor::SetProxy(nullptr);
  EXPECT_EQ(std::memcmp(&after, &installed, sizeof installed), 0);
}

// A proxy open refuses a missing argument before it installs anything: the
// proxy in force stays, and nothing connects.
TEST_F(ApiRefusals, AProxyOpenRefusesMissingArgumentsBeforeInstallingAnything) {
  const tagPROXY_DATA before = SetFrameworkProxy(RZ_PROXY_HTTP11, "127.0.0.1", 3128);

  QLX_OPEN_SETTING_EXT ext = Settings();
  QLX_OPEN_SETTING one = app_.Settings(servers_.Port(server_), "SZ-2-0", 0);
  QLX_PROXY_SETTING proxy;
  std::memset(&proxy, 0, sizeof proxy);
  std::strcpy(proxy.szProxyHostIp, "127.0.0.2");
  std::strcpy(proxy.szProxyPort, "1080");
  int err = 0;
  proxy.nProxyType = QLX_PROXY_SOCK5;
  EXPECT_EQ(QLX_OpenProxy(&one, nullptr, &err), nullptr);
  EXPECT_EQ(err, QLX_ERR_INVALID_PARAMS);
  EXPECT_EQ(QLX_OpenProxyExt(&ext, nullptr, &err), nullptr);
  EXPECT_EQ(QLX_OpenProxy(nullptr, &proxy, &err), nullptr);
  EXPECT_EQ(QLX_OpenProxyExt(nullptr, &proxy, &err), nullptr);
  EXPECT_EQ(err, QLX_ERR_INVALID_PARAMS);

  const tagPROXY_DATA after = CurrentProxySetting();
  CRZNetFrameProcessor::SetProxy(nullptr);
  EXPECT_EQ(std::memcmp(&after, &before, sizeof before), 0);
  EXPECT_EQ(Handshakes(servers_), 0);
}

// Handles are never given twice: a closed one stays refused, and never
// closes an instance opened after it.
TEST_F(ApiRefusals, CloseRefusesNullUnknownAndClosedHandles) {
  EXPECT_EQ(QLX_Close(nullptr), QLX_ERR_INVALID_PARAMS);
  int notAHandle = 0;
  EXPECT_EQ(QLX_Close(&notAHandle), QLX_ERR_INVALID_PARAMS);
  const QLX_HANDLE handle = Open();
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(QLX_Close(handle), QLX_ERR_SUCCESS);
  EXPECT_EQ(QLX_Close(handle), QLX_ERR_INVALID_PARAMS);
  const QLX_HANDLE later = Open();
  ASSERT_NE(later, nullptr);
  EXPECT_NE(later, handle);
  EXPECT_EQ(QLX_Close(handle), QLX_ERR_INVALID_PARAMS);
  ConStatInfo stat;
  EXPECT_EQ(QLX_GetConStatInfo(later, 0, &stat), QLX_ERR_SUCCESS) << "the later instance runs";
  EXPECT_EQ(QLX_Close(later), QLX_ERR_SUCCESS);
}

// The queries refuse null arguments, handles that are not open, styles,
// indexes and codes out of range; the code-table query clears what it
// answers first.
TEST_F(ApiRefusals, QueriesRefuseWhatTheyCannotServe) {
  const QLX_HANDLE handle = Open();
  ASSERT_NE(handle, nullptr);
  int notAHandle = 0;
  QLX_CODE* table = nullptr;
  unsigned count = 0;
  QLX_OPTION_CODE option;
  ConStatInfo stat;

  EXPECT_EQ(QLX_SetSubscription(nullptr, "000001.SZ", SUBSCRIPTION_SET), QLX_ERR_INVALID_PARAMS);
  EXPECT_EQ(QLX_SetSubscription(&notAHandle, "000001.SZ", SUBSCRIPTION_SET),
            QLX_ERR_INVALID_PARAMS);
  EXPECT_EQ(QLX_SetSubscription(handle, nullptr, SUBSCRIPTION_SET), QLX_ERR_INVALID_PARAMS);
  EXPECT_EQ(QLX_SetSubscription(handle, nullptr, SUBSCRIPTION_FULL), QLX_ERR_SUCCESS);
  EXPECT_EQ(QLX_SetSubscription(handle, "000001.SZ", SUBSCRIPTION_STYLE(7)),
            QLX_ERR_INVALID_PARAMS);
  EXPECT_EQ(QLX_SetSubscription(handle, "000001.SZ", SUBSCRIPTION_STYLE(-1)),
            QLX_ERR_INVALID_PARAMS);

  QLX_CODE* untouched = reinterpret_cast<QLX_CODE*>(&notAHandle);
  table = untouched;
  EXPECT_EQ(QLX_GetCodeTable(handle, "SZ", &table, nullptr), QLX_ERR_INVALID_PARAMS);
  EXPECT_EQ(table, untouched);
  EXPECT_EQ(QLX_GetCodeTable(handle, "SZ", nullptr, &count), QLX_ERR_INVALID_PARAMS);
  EXPECT_EQ(QLX_GetCodeTable(nullptr, "SZ", &table, &count), QLX_ERR_INVALID_PARAMS);
  count = 7;
  EXPECT_EQ(QLX_GetCodeTable(&notAHandle, "SZ", &table, &count), QLX_ERR_INVALID_PARAMS);
  EXPECT_EQ(table, nullptr);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(QLX_GetCodeTable(handle, nullptr, &table, &count), QLX_ERR_NO_CODE_TABLE);

  EXPECT_EQ(QLX_GetOptionCodeInfo(nullptr, "000001.SZ", &option), QLX_ERR_INVALID_PARAMS);
  EXPECT_EQ(QLX_GetOptionCodeInfo(handle, nullptr, &option), QLX_ERR_INVALID_PARAMS);
  EXPECT_EQ(QLX_GetOptionCodeInfo(handle, "000001.SZ", nullptr), QLX_ERR_INVALID_PARAMS);
  EXPECT_EQ(QLX_GetOptionCodeInfo(handle, "000001", &option), QLX_ERR_INVALID_PARAMS);
  // The point must lie within the first 32 characters.
  EXPECT_EQ(QLX_GetOptionCodeInfo(handle, (std::string(32, '1') + ".SZ").c_str(), &option),
            QLX_ERR_INVALID_PARAMS);
  EXPECT_EQ(QLX_GetOptionCodeInfo(&notAHandle, "000001.SZ", &option), QLX_ERR_INVALID_PARAMS);

  for (int index : {-1, 4, 1})
    EXPECT_EQ(QLX_GetConStatInfo(handle, index, &stat), QLX_ERR_INVALID_PARAMS) << index;
  EXPECT_EQ(QLX_GetConStatInfo(handle, 0, nullptr), QLX_ERR_INVALID_PARAMS);
  EXPECT_EQ(QLX_GetConStatInfo(nullptr, 0, &stat), QLX_ERR_INVALID_PARAMS);
  EXPECT_EQ(QLX_GetConStatInfo(&notAHandle, 0, &stat), QLX_ERR_INVALID_PARAMS);

  QLX_FreeArr(nullptr);
  EXPECT_EQ(QLX_Close(handle), QLX_ERR_SUCCESS);
  EXPECT_EQ(QLX_GetConStatInfo(handle, 0, &stat), QLX_ERR_INVALID_PARAMS);
}

// The setting ids are the interface's numbers.
static_assert(QLX_ENV_HEARTBEAT_INTERVAL == 0 && QLX_ENV_HEARTBEAT_MISSED == 1 &&
                  QLX_ENV_OPEN_TIME_LIMIT == 2 && QLX_ENV_PACK_OVER == 3 &&
                  QLX_ENV_HEARTBEAT_MODE == 4,
              "QLX_SetEnv ids");

// QLX_SetEnv: the value rules of each setting; an unknown id changes
// nothing.
TEST(ApiSettings, SetEnvAppliesEachSettingsRule) {
  EnvSettings& env = EnvSettings::GetInstance();
  EXPECT_EQ(QLX_SetEnv(QLX_ENV_HEARTBEAT_INTERVAL, 3), QLX_ERR_SUCCESS);
  EXPECT_EQ(env.HeartbeatInterval(), 3u);
  EXPECT_EQ(QLX_SetEnv(QLX_ENV_HEARTBEAT_INTERVAL, 0), QLX_ERR_SUCCESS);
  EXPECT_EQ(env.HeartbeatInterval(), 10u);
  EXPECT_EQ(QLX_SetEnv(QLX_ENV_HEARTBEAT_MISSED, 0), QLX_ERR_SUCCESS);
  EXPECT_EQ(env.HeartbeatMissed(), 2u);
  EXPECT_EQ(QLX_SetEnv(QLX_ENV_OPEN_TIME_LIMIT, 0), QLX_ERR_SUCCESS);
  EXPECT_EQ(env.OpenTimeLimit(), 30u);
  EXPECT_EQ(QLX_SetEnv(QLX_ENV_PACK_OVER, 5), QLX_ERR_SUCCESS);
  EXPECT_TRUE(env.PackOver());
  EXPECT_EQ(QLX_SetEnv(QLX_ENV_PACK_OVER, 0), QLX_ERR_SUCCESS);
  EXPECT_FALSE(env.PackOver());
  EXPECT_EQ(QLX_SetEnv(QLX_ENV_HEARTBEAT_MODE, 7), QLX_ERR_SUCCESS);
  EXPECT_EQ(env.HeartbeatMode(), 0);
  EXPECT_EQ(QLX_SetEnv(QLX_ENV_HEARTBEAT_MODE, 2), QLX_ERR_SUCCESS);
  EXPECT_EQ(env.HeartbeatMode(), 2);
  for (int id : {9, 5, -1}) EXPECT_EQ(QLX_SetEnv(id, 1), QLX_ERR_INVALID_PARAMS) << id;
  EXPECT_EQ(env.HeartbeatMode(), 2);
  EXPECT_EQ(QLX_SetEnv(QLX_ENV_HEARTBEAT_MODE, 1), QLX_ERR_SUCCESS);
}

}  // namespace
}  // namespace apitest
