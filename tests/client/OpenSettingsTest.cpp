// What an open takes from its settings, seen from the test server: every
// server of a QLXInstance open and its replay time; the process-wide proxy,
// which a proxy open with a type outside the four proxy types clears (from
// the callback interface and, the same way, from a host of the message-based
// interface); a proxy open's own reply; and the ports, which must be
// decimal texts (or, in a QLXInstance open, numbers) of 1 to 65535.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "client/QLXAPI.h"
#include "client/QLXAPIProtobuf.h"
#include "netframe/NetFrameRegistry.h"
#include "netframe/RZNetFrameProcessor.h"
#include "schemas/QLXAPIMsgs.pb.h"
#include "tests/client/ApiTestSupport.h"
#include "tests/client/BridgeHost.h"
#include "tests/client/LogLines.h"
#include "testpeers/ProxyProcess.h"

namespace apitest {
namespace {

using QLXAPIMsgs::QLXOpenReq;
using QLXAPIMsgs::QLXProxyOpenReq;
using QLXAPIMsgs::QLXProxyOpenRes;

constexpr int kLoginRequest = 1001;
constexpr int kWrap = 65536;  // a port past 65535 narrowed to 16 bits wraps by this
constexpr int32_t kNoProxyType = 7;  // none of the four proxy types
// "Open succeeded!!" in GBK.
const char kOpenSucceeded[] = "Open\xB3\xC9\xB9\xA6!!";

// Connections go direct again when the test ends.
struct DirectAgain {
  ~DirectAgain() { CRZNetFrameProcessor::SetProxy(nullptr); }
};

// The login requests the servers received, in order.
std::vector<qlxserver::LogValue> Logins(const TestServers& servers) {
  std::vector<qlxserver::LogValue> logins;
  for (const qlxserver::LogValue& v : servers.Log())
    if (v.Str("ev") == "packet" && v.Str("dir") == "in" && v.Int("msg_id") == kLoginRequest)
      logins.push_back(v);
  return logins;
}

// Connections the servers accepted so far.
int Handshakes(const TestServers& servers) {
  int n = 0;
  for (const qlxserver::LogValue& v : servers.Log()) n += v.Str("ev") == "handshake";
  return n;
}

QLX_PROXY_SETTING ProxySetting(int32_t type, uint16_t port) {
  QLX_PROXY_SETTING proxy;
  std::memset(&proxy, 0, sizeof proxy);
  proxy.nProxyType = type;
  std::snprintf(proxy.szProxyHostIp, sizeof proxy.szProxyHostIp, "127.0.0.1");
  std::snprintf(proxy.szProxyPort, sizeof proxy.szProxyPort, "%u", unsigned(port));
  return proxy;
}

// The open request of a QLXInstance for servers at the ports.
template <typename Request>
Request OpenRequestFor(const std::vector<uint16_t>& ports, int32_t replayTime) {
  Request request;
  for (uint16_t port : ports) {
    QLXAPIMsgs::QLXServerInfo* server = request.add_qlxserverinfo();
    server->set_server_ip("127.0.0.1");
    server->set_server_port(port);
    server->set_user(kUser);
    server->set_password(kPassword);
  }
  request.set_sub_markets("SZ-2-0");
  request.set_type_flags(0);
  request.set_trans_mde(replayTime);
  return request;
}

QLXProxyOpenReq ProxyOpenRequest(uint16_t serverPort, QLXProxyOpenReq::QLX_PROXY_TYPE type,
                                 uint16_t proxyPort) {
  QLXProxyOpenReq request = OpenRequestFor<QLXProxyOpenReq>({serverPort}, 0);
  request.set_nproxytype(type);
  request.set_szproxyhostip("127.0.0.1");
  request.set_szproxyport(std::to_string(proxyPort));
  request.set_szproxyuser("");
  request.set_szproxypwd("");
  return request;
}

// A method of QLXInstance served with a serialised request: its result and
// its reply (bytes released).
struct Served {
  int result;
  TakenFrame reply;
};

template <typename Method>
Served Serve(QLXInstance& instance, Method method, const google::protobuf::MessageLite& request) {
  std::string body = request.SerializeAsString();
  Served served;
  served.result = 12345;
  served.reply = FrameOf((instance.*method)(&body[0], int(body.size()), &served.result));
  return served;
}

class OpenSettings : public ::testing::Test {
 protected:
  void SetUp() override { server_ = servers_.Start(ServerConfigOf("SZ-2-0:shares:10", 10)); }
  uint16_t Port() const { return servers_.Port(server_); }

  TestServers servers_;
  int server_ = 0;
};

// A QLXInstance open uses every server of its request, up to four: the
// only one that answers is the last.
TEST_F(OpenSettings, AMessageOpenTriesEveryServer) {
  QLXInstance instance;
  const Served open = Serve(
      instance, &QLXInstance::open,
      OpenRequestFor<QLXOpenReq>({DeadPort(), DeadPort(), DeadPort(), Port()}, 0));
  EXPECT_EQ(open.result, QLX_ERR_SUCCESS);
  EXPECT_EQ(open.reply.id, MSG_SYS_OPEN_RES);
  EXPECT_EQ(Logins(servers_).size(), 1u);
}

// The replay time (trans_mde) reaches the server's login request, and with
// two servers it refuses the open before anything connects.
TEST_F(OpenSettings, AMessageOpenPassesItsReplayTime) {
  QLXInstance instance;
  const Served two =
      Serve(instance, &QLXInstance::open, OpenRequestFor<QLXOpenReq>({Port(), Port()}, 1));
  EXPECT_EQ(two.result, QLX_ERR_INVALID_PARAMS);
  EXPECT_TRUE(Logins(servers_).empty());

  const Served one = Serve(instance, &QLXInstance::open, OpenRequestFor<QLXOpenReq>({Port()}, 3));
  ASSERT_EQ(one.result, QLX_ERR_SUCCESS);
  const std::vector<qlxserver::LogValue> logins = Logins(servers_);
  ASSERT_EQ(logins.size(), 1u);
  EXPECT_EQ(logins[0]["body"].Int("transMode"), 3);
}

// After a proxy open through a proxy that is not there, every open of the
// process goes to that proxy and fails, direct ones included; a proxy open
// whose type is none of the four installs no proxy, and is itself direct.
TEST_F(OpenSettings, AProxyOpenOfNoProxyTypeMakesOpensDirectAgain) {
  DirectAgain direct;
  CallbackApp app;
  QLX_OPEN_SETTING setting = app.Settings(Port(), "SZ-2-0", DATA_TYPE_NONE);
  QLX_PROXY_SETTING proxy = ProxySetting(QLX_PROXY_SOCK5, DeadPort());
  int err = 0;
  EXPECT_EQ(QLX_OpenProxy(&setting, &proxy, &err), nullptr);
  EXPECT_EQ(err, QLX_ERR_NETWORK_ERROR);
  EXPECT_EQ(QLX_Open(&setting, &err), nullptr);
  EXPECT_EQ(err, QLX_ERR_NETWORK_ERROR);
  EXPECT_TRUE(Logins(servers_).empty());

  proxy.nProxyType = kNoProxyType;
  const QLX_HANDLE proxied = QLX_OpenProxy(&setting, &proxy, &err);
  ASSERT_NE(proxied, nullptr) << err;
  EXPECT_EQ(QLX_Close(proxied), QLX_ERR_SUCCESS);
  EXPECT_EQ(CurrentProxySetting().nProxyKind, RZ_PROXY_NONE);

  const QLX_HANDLE handle = QLX_Open(&setting, &err);
  ASSERT_NE(handle, nullptr) << err;
  EXPECT_EQ(QLX_Close(handle), QLX_ERR_SUCCESS);
  EXPECT_EQ(Logins(servers_).size(), 2u);
}

// A host of QLXInstance, whose proxy type can name only a proxy, clears the
// proxy as its header says: with QLX_OpenProxyExt and no proxy type, here
// without a server (the open is refused, the proxy cleared all the same).
TEST_F(OpenSettings, AMessageHostClearsTheProxyThroughTheCallbackInterface) {
  DirectAgain direct;
  QLXInstance instance;
  const Served proxied = Serve(
      instance, &QLXInstance::ProxyOpen,
      ProxyOpenRequest(Port(), QLXProxyOpenReq::QLX_PROXY_SOCK5, DeadPort()));
  EXPECT_EQ(proxied.result, QLX_ERR_NETWORK_ERROR);

  QLX_OPEN_SETTING_EXT none;
  std::memset(&none, 0, sizeof none);
  QLX_PROXY_SETTING clear = ProxySetting(-1, 0);
  int err = 0;
  EXPECT_EQ(QLX_OpenProxyExt(&none, &clear, &err), nullptr);
  EXPECT_EQ(err, QLX_ERR_INVALID_PARAMS);

  const Served open =
      Serve(instance, &QLXInstance::open, OpenRequestFor<QLXOpenReq>({Port()}, 0));
  EXPECT_EQ(open.result, QLX_ERR_SUCCESS);
  EXPECT_EQ(open.reply.id, MSG_SYS_OPEN_RES);
}

// A proxy open through a real SOCKS5 proxy answers with its own reply,
// QLXProxyOpenRes under id -74.
TEST_F(OpenSettings, AMessageProxyOpenAnswersWithItsOwnReply) {
  DirectAgain direct;
  std::unique_ptr<testpeers::ProxyProcess> proxy = testpeers::ProxyProcess::Microsocks("", "");
  ASSERT_TRUE(proxy->Running()) << proxy->Error();
  QLXInstance instance;
  const Served open =
      Serve(instance, &QLXInstance::ProxyOpen,
            ProxyOpenRequest(Port(), QLXProxyOpenReq::QLX_PROXY_SOCK5, proxy->Port()));
  ASSERT_EQ(open.result, QLX_ERR_SUCCESS);
  EXPECT_EQ(open.reply.id, MSG_SYS_PROXY_OPEN_RES);
  const QLXProxyOpenRes reply = open.reply.Parsed<QLXProxyOpenRes>();
  EXPECT_EQ(reply.result(), 0);
  EXPECT_EQ(reply.info(), kOpenSucceeded);
  EXPECT_EQ(Logins(servers_).size(), 1u);
}

// --- Ports. ---

// A port of an open's settings as text, and whether it is one.
struct PortCase {
  std::string text;
  bool port;
};

// The texts no open takes, and two it takes (the ends of the range), as the
// tests give them to a server and to a proxy; wrapped: one that names the
// test server's port once narrowed to 16 bits.
std::vector<PortCase> PortCases(const std::string& wrapped) {
  return {{"99999", false}, {"65536", false}, {"0", false},   {"-1", false},
          {"abc", false},   {"80x", false},   {"", false},    {wrapped, false},
          {"65535", true},  {"1", true}};
}

// The ERROR that names a refused port, its field and its text.
std::string PortRefusal(const std::string& field, const std::string& text) {
  return "open refused: " + field + " \"" + text + "\" is not a port";
}

bool Logged(clienttest::LogLines& log, const std::string& text) {
  for (const clienttest::LogEntry& line : log.Holding(text))
    if (line.severity == google::GLOG_ERROR) return true;
  return false;
}

// A server port that is not a port refuses the open with -98 before any
// server is connected, the others' included, in QLX_Open and QLX_OpenExt;
// the two ends of the range go through. A text past 65535 no longer wraps
// onto the test server's port and logs in there.
TEST_F(OpenSettings, AServerPortThatIsNotAPortRefusesTheOpen) {
  clienttest::LogLines log;
  CallbackApp app;
  for (const PortCase& c : PortCases(std::to_string(Port() + kWrap))) {
    SCOPED_TRACE("szPort \"" + c.text + "\"");
    const int handshakes = Handshakes(servers_);
    QLX_OPEN_SETTING_EXT ext = app.SettingsExt({Port(), Port()}, "SZ-2-0", DATA_TYPE_NONE);
    std::snprintf(ext.qlxServerInfo[1].szPort, sizeof ext.qlxServerInfo[1].szPort, "%s",
                  c.text.c_str());
    int err = 12345;
    const QLX_HANDLE handle = QLX_OpenExt(&ext, &err);
    if (c.port) {  // the first server opens; the second has nothing to reach
      ASSERT_NE(handle, nullptr) << err;
      EXPECT_EQ(QLX_Close(handle), QLX_ERR_SUCCESS);
      EXPECT_FALSE(Logged(log, PortRefusal("szPort of server 1", c.text)));
      continue;
    }
    EXPECT_EQ(handle, nullptr);
    EXPECT_EQ(err, QLX_ERR_INVALID_PARAMS);
    EXPECT_TRUE(Logged(log, PortRefusal("szPort of server 1", c.text)));

    QLX_OPEN_SETTING one = app.Settings(Port(), "SZ-2-0", DATA_TYPE_NONE);
    std::snprintf(one.szPort, sizeof one.szPort, "%s", c.text.c_str());
    err = 12345;
    EXPECT_EQ(QLX_Open(&one, &err), nullptr);
    EXPECT_EQ(err, QLX_ERR_INVALID_PARAMS);
    EXPECT_TRUE(Logged(log, PortRefusal("szPort of server 0", c.text)));
    EXPECT_EQ(Handshakes(servers_), handshakes) << "nothing connected";
  }
}

// A proxy port that is not a port refuses a proxy open with -98 and leaves
// the proxy in force as it was; a port that is one is installed as its
// number. A server port that is not a port keeps the proxy out as well.
TEST_F(OpenSettings, AProxyPortThatIsNotAPortLeavesTheProxyAsItWas) {
  DirectAgain direct;
  clienttest::LogLines log;
  CallbackApp app;
  for (const PortCase& c : PortCases(std::to_string(DeadPort() + kWrap))) {
    SCOPED_TRACE("szProxyPort \"" + c.text + "\"");
    const tagPROXY_DATA before = SetFrameworkProxy(RZ_PROXY_HTTP11, "127.0.0.3", 3128);
    QLX_OPEN_SETTING one = app.Settings(Port(), "SZ-2-0", DATA_TYPE_NONE);
    QLX_PROXY_SETTING proxy = ProxySetting(QLX_PROXY_SOCK5, 0);
    std::snprintf(proxy.szProxyPort, sizeof proxy.szProxyPort, "%s", c.text.c_str());
    int err = 12345;
    EXPECT_EQ(QLX_OpenProxy(&one, &proxy, &err), nullptr);  // no proxy there
    const tagPROXY_DATA after = CurrentProxySetting();
    if (c.port) {
      EXPECT_EQ(err, QLX_ERR_NETWORK_ERROR);
      EXPECT_EQ(after.nProxyKind, RZ_PROXY_SOCKS5);
      EXPECT_EQ(after.nProxyPort, std::stoi(c.text));
      continue;
    }
    EXPECT_EQ(err, QLX_ERR_INVALID_PARAMS);
    EXPECT_TRUE(Logged(log, PortRefusal("szProxyPort", c.text)));
    EXPECT_EQ(std::memcmp(&after, &before, sizeof before), 0);
  }
  // A proxy of no type is no proxy: its port is not read.
  QLX_OPEN_SETTING one = app.Settings(Port(), "SZ-2-0", DATA_TYPE_NONE);
  QLX_PROXY_SETTING none = ProxySetting(kNoProxyType, 0);
  std::strcpy(none.szProxyPort, "abc");
  int err = 12345;
  const QLX_HANDLE handle = QLX_OpenProxy(&one, &none, &err);
  ASSERT_NE(handle, nullptr) << err;
  EXPECT_EQ(QLX_Close(handle), QLX_ERR_SUCCESS);
  EXPECT_EQ(CurrentProxySetting().nProxyKind, RZ_PROXY_NONE);

  const tagPROXY_DATA before = SetFrameworkProxy(RZ_PROXY_HTTP11, "127.0.0.3", 3128);
  QLX_OPEN_SETTING_EXT ext = app.SettingsExt({Port()}, "SZ-2-0", DATA_TYPE_NONE);
  std::strcpy(ext.qlxServerInfo[0].szPort, "99999");
  QLX_PROXY_SETTING proxy = ProxySetting(QLX_PROXY_SOCK5, 1080);
  EXPECT_EQ(QLX_OpenProxyExt(&ext, &proxy, &err), nullptr);
  EXPECT_EQ(err, QLX_ERR_INVALID_PARAMS);
  const tagPROXY_DATA after = CurrentProxySetting();
  EXPECT_EQ(std::memcmp(&after, &before, sizeof before), 0);
}

// The same rules in a QLXInstance open, whose server_port is a number: one
// outside 1 to 65535 refuses the open (and a proxy open, whose proxy then
// stays as it was), named in the log; the ends of the range go through.
TEST_F(OpenSettings, AMessageOpenRefusesAServerPortOutsideOneTo65535) {
  DirectAgain direct;
  clienttest::LogLines log;
  QLXInstance instance;
  const int32_t wrapped = Port() + kWrap;
  for (int32_t number : {99999, 65536, 0, -1, 70000, wrapped, INT32_MIN, INT32_MAX, 65535, 1}) {
    const std::string text = std::to_string(number);
    SCOPED_TRACE("server_port " + text);
    const bool port = number == 65535 || number == 1;
    const int handshakes = Handshakes(servers_);
    QLXOpenReq open = OpenRequestFor<QLXOpenReq>({Port(), Port()}, 0);
    open.mutable_qlxserverinfo(1)->set_server_port(number);
    const Served opened = Serve(instance, &QLXInstance::open, open);
    if (port) {
      EXPECT_EQ(opened.result, QLX_ERR_SUCCESS);
      EXPECT_EQ(Serve(instance, &QLXInstance::CloseQLX, QLXAPIMsgs::QLXClose()).result,
                QLX_ERR_SUCCESS);
      continue;
    }
    EXPECT_EQ(opened.result, QLX_ERR_INVALID_PARAMS);
    EXPECT_EQ(opened.reply.id, 0);
    EXPECT_TRUE(Logged(log, PortRefusal("server_port of server 1", text)));

    const tagPROXY_DATA before = SetFrameworkProxy(RZ_PROXY_HTTP11, "127.0.0.3", 3128);
    QLXProxyOpenReq proxyOpen = ProxyOpenRequest(Port(), QLXProxyOpenReq::QLX_PROXY_SOCK5, 1080);
    proxyOpen.mutable_qlxserverinfo(0)->set_server_port(number);
    EXPECT_EQ(Serve(instance, &QLXInstance::ProxyOpen, proxyOpen).result,
              QLX_ERR_INVALID_PARAMS);
    const tagPROXY_DATA after = CurrentProxySetting();
    CRZNetFrameProcessor::SetProxy(nullptr);
    EXPECT_EQ(std::memcmp(&after, &before, sizeof before), 0);
    EXPECT_EQ(Handshakes(servers_), handshakes) << "nothing connected";
  }
  // Through TransMsg as well.
  const int handshakes = Handshakes(servers_);
  QLXOpenReq open = OpenRequestFor<QLXOpenReq>({Port()}, 0);
  open.mutable_qlxserverinfo(0)->set_server_port(wrapped);
  std::string frame = Framed(MSG_SYS_OPEN_REQ, open);
  int result = 12345;
  EXPECT_EQ(instance.TransMsg(&frame[0], int(frame.size()), &result).pData, nullptr);
  EXPECT_EQ(result, QLX_ERR_INVALID_PARAMS);
  EXPECT_EQ(Handshakes(servers_), handshakes);
}

// A QLXInstance proxy open's szProxyPort follows the callback interface's
// rule: not a port, the open is refused and the proxy stays as it was.
TEST_F(OpenSettings, AMessageProxyOpenRefusesAProxyPortThatIsNotAPort) {
  DirectAgain direct;
  clienttest::LogLines log;
  QLXInstance instance;
  for (const PortCase& c : PortCases(std::to_string(DeadPort() + kWrap))) {
    SCOPED_TRACE("szProxyPort \"" + c.text + "\"");
    const tagPROXY_DATA before = SetFrameworkProxy(RZ_PROXY_HTTP11, "127.0.0.3", 3128);
    QLXProxyOpenReq request = ProxyOpenRequest(Port(), QLXProxyOpenReq::QLX_PROXY_SOCK5, 0);
    request.set_szproxyport(c.text);
    const Served opened = Serve(instance, &QLXInstance::ProxyOpen, request);
    const tagPROXY_DATA after = CurrentProxySetting();
    if (c.port) {
      EXPECT_EQ(opened.result, QLX_ERR_NETWORK_ERROR);  // no proxy there
      EXPECT_EQ(after.nProxyKind, RZ_PROXY_SOCKS5);
      EXPECT_EQ(after.nProxyPort, std::stoi(c.text));
      continue;
    }
    EXPECT_EQ(opened.result, QLX_ERR_INVALID_PARAMS);
    EXPECT_TRUE(Logged(log, PortRefusal("szProxyPort", c.text)));
    EXPECT_EQ(std::memcmp(&after, &before, sizeof before), 0);
  }
  EXPECT_TRUE(Logins(servers_).empty());
}

}  // namespace
}  // namespace apitest
