// Connections through proxies: the real ones from Debian's packages
// (microsocks for SOCKS5 with and without user and password, danted for
// SOCKS4, tinyproxy for HTTP CONNECT with Basic authorisation), each started
// on a loopback port for the test; and a scripted stub for the exact request
// bytes, the refusals, unusual replies and a proxy that never answers.
#include <gtest/gtest.h>

#include <chrono>

#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "netframe/Site.h"
#include "tests/netframe/NetFrameTestSupport.h"
#include "testpeers/PeerSocket.h"
#include "testpeers/ProxyProcess.h"
#include "testpeers/StubProxy.h"

namespace nftest {
namespace {

using testpeers::ProxyProcess;
using testpeers::StubProxy;

// Builds the proxy setting from zero and hands it to SetProxy. The ProxySetting test shows that
// the setting is process-wide and is read at each connect, so each call here replaces the proxy
// for every later Connect in the process. The address is always loopback; only the kind, port and
// credentials vary between cases.
void UseProxy(int kind, uint16_t port, const std::string& user = "",
              const std::string& password = "") {
  tagPROXY_DATA proxy = {};
  proxy.nProxyKind = kind;
  std::strcpy(proxy.szProxyAddr, "127.0.0.1");
  proxy.nProxyPort = port;
  // The struct was zero-filled and strncpy copies at most sizeof minus one bytes, so the last byte
  // of each field stays 0 and the field is always terminated. A longer credential is cut without
  // notice, so the cases that must authenticate keep within the field.
  std::strncpy(proxy.szProxyUserName, user.c_str(), sizeof proxy.szProxyUserName - 1);
  std::strncpy(proxy.szProxyPassword, password.c_str(), sizeof proxy.szProxyPassword - 1);
  CRZNetFrameProcessor::SetProxy(&proxy);
}

// Port in network order, high byte first, as SOCKS requests carry it: for example 8080 (0x1F90)
// gives {0x1F, 0x90}.
Bytes PortBytes(uint16_t port) { return {uint8_t(port >> 8), uint8_t(port)}; }

// How a failed connect names the proxy it went through.
std::string Through(int kind, uint16_t port) {
  // The kind indexes this table directly, so only kinds 1 to 4 have a name. NamesTheProxy spells
  // out the text for the unknown kind 7 by hand instead of calling this.
  const char* const names[] = {"", "SOCKS4", "SOCKS4A", "SOCKS5", "HTTP"};
  return std::string(" (through the ") + names[kind] + " proxy 127.0.0.1:" +
         std::to_string(port) + ")";
}

// A 54-byte "user:password", whose Base64 fills exactly one 72-character
// line, and the longest the setting holds (31 and 31).
const std::string kUser27 = "proxy_user_of_27_characters";
// The user is 27 characters and the password 26, so "user:password" is 27 + 1 + 26 = 54 bytes.
const std::string kPassword26 = "proxy_password_of_26_chars";
// The expected Basic value for kUser27 and kPassword26. Since 54 is a multiple of 3, Base64 gives
// 54 / 3 * 4 = 72 characters with no padding.
const std::string kBase64Of54 =
    "cHJveHlfdXNlcl9vZl8yN19jaGFyYWN0ZXJzOnByb3h5X3Bhc3N3b3JkX29mXzI2X2NoYXJz";

// One real proxy setup. The start function launches the process inside the test, so each instance
// gets its own process and port. The kind, user and password are what UseProxy passes on to the
// client; they may differ from what the process was started with.
struct RealProxyCase {
  const char* name;
  std::function<std::unique_ptr<ProxyProcess>()> start;
  int kind;
  std::string user;
  std::string password;
};

// gtest prints a parameter with this function. Printing the name keeps failure messages readable
// instead of dumping the std::function's bytes.
void PrintTo(const RealProxyCase& c, std::ostream* os) { *os << c.name; }

// registration_ is constructed before each test body, just as the plain TESTs below create a local
// Registration first.
class RealProxyTest : public ::testing::TestWithParam<RealProxyCase> {
 protected:
  Registration registration_;
};

// Opens through the proxy to the fake peer: the peer receives exactly what a
// direct connection sends; a server packet and an online check come back
// through the tunnel.
TEST_P(RealProxyTest, OpensThroughTheProxy) {
  const RealProxyCase& c = GetParam();
  FakeFrameworkPeer peer;
  // The process is started after the peer exists; the assertion stops the case with the process's
  // own error text if it failed to come up.
  std::unique_ptr<ProxyProcess> proxy = c.start();
  ASSERT_TRUE(proxy->Running()) << proxy->Error();
  UseProxy(c.kind, proxy->Port(), c.user, c.password);
  // Connect returns nullptr when the proxy step fails, so the setting must already be in place
  // here.
  TestProcessor* p = Connect(peer.Port());
  ASSERT_NE(p, nullptr);
  ExpectHandshakeAddressAndFirstPacket(peer, 0, p);

  // An application packet followed by system packet 2, both from the server side through the
  // tunnel. The journal must record exactly the text "data" as the first delivery.
  ASSERT_TRUE(peer.Send(0, FakeFrameworkPeer::Frame("TestServer", "Client01",
                                                    FakeFrameworkPeer::Packet(
                                                        0, 0, 0, kAppFlag, 1, 5, Text("data")))));
  ASSERT_TRUE(peer.Send(0, FakeFrameworkPeer::Frame("TestServer", "", FakeFrameworkPeer::SystemPacket(2, {}))));
  ASSERT_TRUE(Journal::Get().WaitForDeliveries(1));
  EXPECT_EQ(Journal::Get().Deliveries()[0].data, Text("data"));
  // Waiting for three frames on connection 0 means the third one, at index 2, must be system
  // packet 3: the client's answer to the system packet 2 sent above, travelling back through the
  // proxy.
  ASSERT_TRUE(peer.WaitForFrames(0, 3, 5000));
  EXPECT_EQ(peer.Frames(0)[2].packet, FakeFrameworkPeer::SystemPacket(3, {}));
  CRZNetFrameProcessor::DisconnectIPServer(p, "");
  EXPECT_TRUE(peer.WaitForClose(0, 5000));
}

// The two HTTP cases test Basic authorisation at the 54-byte, one-line Base64 length and at the
// longest credentials of 31 and 31. The name generator uses each case's name, so every name must
// be unique and a valid gtest identifier.
INSTANTIATE_TEST_SUITE_P(
    Proxies, RealProxyTest,
    ::testing::Values(
        RealProxyCase{"MicrosocksWithoutAuthentication",
                      [] { return ProxyProcess::Microsocks("", ""); }, RZ_PROXY_SOCKS5, "", ""},
        RealProxyCase{"MicrosocksWithUserAndPassword",
                      [] { return ProxyProcess::Microsocks("alice", "secret"); }, RZ_PROXY_SOCKS5,
                      "alice", "secret"},
        RealProxyCase{"DanteSocks4", [] { return ProxyProcess::Dante(); }, RZ_PROXY_SOCKS4, "",
                      ""},
        RealProxyCase{"TinyproxyCredentialsOf54Bytes",
                      [] { return ProxyProcess::Tinyproxy(kUser27, kPassword26); },
                      RZ_PROXY_HTTP11, kUser27, kPassword26},
        RealProxyCase{"TinyproxyLongestCredentials",
                      [] { return ProxyProcess::Tinyproxy(std::string(31, 'u'), std::string(31, 'p')); },
                      RZ_PROXY_HTTP11, std::string(31, 'u'), std::string(31, 'p')}),
    [](const ::testing::TestParamInfo<RealProxyCase>& info) { return info.param.name; });

TEST(RealProxy, RefusesWrongCredentials) {
  Registration registration;
  FakeFrameworkPeer peer;
  std::unique_ptr<ProxyProcess> socks = ProxyProcess::Microsocks("alice", "secret");
  ASSERT_TRUE(socks->Running()) << socks->Error();
  // The process expects "secret", so the SOCKS5 sub-negotiation fails and Connect returns nullptr.
  UseProxy(RZ_PROXY_SOCKS5, socks->Port(), "alice", "wrong");
  EXPECT_EQ(Connect(peer.Port()), nullptr);
  std::unique_ptr<ProxyProcess> http = ProxyProcess::Tinyproxy("alice", "secret");
  ASSERT_TRUE(http->Running()) << http->Error();
  // This second UseProxy replaces the SOCKS5 setting, so this Connect goes only through the HTTP
  // proxy.
  UseProxy(RZ_PROXY_HTTP11, http->Port(), "alice", "wrong");
  EXPECT_EQ(Connect(peer.Port()), nullptr);
  // Neither refusal relayed anything, so the peer never saw a single connection.
  EXPECT_EQ(peer.ConnectionCount(), 0u);
}

// One scripted exchange. The script says what the stub replies at each step, and opens selects
// which branch of OpensOrFails checks the case.
struct StubCase {
  const char* name;
  StubProxy::Script script;
  int kind;
  std::string user;
  std::string password;
  bool opens;
};

void PrintTo(const StubCase& c, std::ostream* os) { *os << c.name; }

class StubProxyTest : public ::testing::TestWithParam<StubCase> {
 protected:
  // APR times are in microseconds, so 200 * 1000 is a limit of 200 ms per exchange step. This
  // keeps the silent and trickling cases quick. TearDown puts back 20 seconds because the limit is
  // a static shared with every later test.
  void SetUp() override { CSite::s_nExchangeTimeLimit = 200 * 1000; }
  void TearDown() override { CSite::s_nExchangeTimeLimit = apr_time_from_sec(20); }
  Registration registration_;
  FakeFrameworkPeer peer_;
};

TEST_P(StubProxyTest, OpensOrFails) {
  StubCase c = GetParam();
  // Only cases that should open get relayPort set to the peer, so the stub can forward the tunnel.
  // Failing cases keep the Script default.
  if (c.opens) c.script.relayPort = peer_.Port();
  StubProxy stub(c.script);
  UseProxy(c.kind, stub.Port(), c.user, c.password);
  const auto start = std::chrono::steady_clock::now();
  if (!c.opens) {
    // SOCKS4A fails on its kind alone; every other failure gives the same generic text. Both end
    // with the Through suffix naming kind and port.
    EXPECT_EQ(ConnectFailure(peer_.Port()),
              (c.kind == RZ_PROXY_SOCKS4A
                   ? "proxy kind not supported"
                   : "the proxy refused the connect, or did not answer in time") +
                  Through(c.kind, stub.Port()));
    // However the proxy trickles, no step outlasts its 200 ms by much.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    // WaitForExchange makes sure the stub has finished its side before the peer's connection count
    // is checked.
    EXPECT_TRUE(stub.WaitForExchange(5000));
    EXPECT_EQ(peer_.ConnectionCount(), 0u);
    return;
  }
  TestProcessor* p = Connect(peer_.Port());
  ASSERT_NE(p, nullptr);
  ExpectHandshakeAddressAndFirstPacket(peer_, 0, p);
  CRZNetFrameProcessor::DisconnectIPServer(p, "");
  EXPECT_TRUE(peer_.WaitForClose(0, 5000));
}

StubProxy::Script Socks4(const Bytes& reply) {
  StubProxy::Script s;
  s.protocol = StubProxy::kSocks4;
  s.reply = reply;
  return s;
}

// The method reply answers the greeting, auth answers the user and password step, and reply
// answers the connect request. Steps a case never reaches are left empty.
StubProxy::Script Socks5(const Bytes& method, const Bytes& auth, const Bytes& reply) {
  StubProxy::Script s;
  s.protocol = StubProxy::kSocks5;
  s.methodReply = method;
  s.authReply = auth;
  s.reply = reply;
  return s;
}

StubProxy::Script Http(const std::string& reply) {
  StubProxy::Script s;
  s.protocol = StubProxy::kHttp;
  s.reply = Text(reply);
  return s;
}

// Slows every byte of the scripted replies by trickleMs, so a reply of n bytes takes about n *
// trickleMs.
StubProxy::Script Trickling(StubProxy::Script s, int trickleMs) {
  s.trickleMs = trickleMs;
  return s;
}

// A stub that accepts the connection but never answers, so only the client's per-step time limit
// ends the exchange.
StubProxy::Script Silent(StubProxy::Protocol protocol) {
  StubProxy::Script s;
  s.protocol = protocol;
  s.silent = true;
  return s;
}

const Bytes kSocks5Granted = {5, 0, 0, 1, 127, 0, 0, 1, 0x1F, 0x90};
// Bound address given as IPv6 (16 bytes) and as a name of 9 bytes.
const Bytes kSocks5GrantedIPv6 = {5, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0x1F, 0x90};
// Address type 3: a length byte of 9, then the 9 characters of the name and the two port bytes, 16
// bytes in all. The client has to read a reply whose length depends on that length byte.
const Bytes kSocks5GrantedName = {5, 0, 0, 3, 9, 'l', 'o', 'c', 'a', 'l', 'h', 'o', 's', 't', 0x1F, 0x90};

// In a SOCKS4 reply the first byte is 0 and the second is 90 to grant or 91 to refuse. So
// WrongVersionByte fails even though it carries 90. The over-long HTTP head fails even though its
// status is 200, and the 407 reply is a refusal whatever follows it.
INSTANTIATE_TEST_SUITE_P(
    Exchanges, StubProxyTest,
    ::testing::Values(
        StubCase{"Socks4Granted", Socks4({0, 90, 1, 2, 3, 4, 5, 6}), RZ_PROXY_SOCKS4, "", "", true},
        StubCase{"Socks4Refused91", Socks4({0, 91, 0, 0, 0, 0, 0, 0}), RZ_PROXY_SOCKS4, "", "", false},
        StubCase{"Socks4WrongVersionByte", Socks4({4, 90, 0, 0, 0, 0, 0, 0}), RZ_PROXY_SOCKS4, "", "", false},
        StubCase{"Socks5NoAuthentication", Socks5({5, 0}, {}, kSocks5Granted), RZ_PROXY_SOCKS5, "", "", true},
        StubCase{"Socks5ReplyWithIPv6Address", Socks5({5, 0}, {}, kSocks5GrantedIPv6), RZ_PROXY_SOCKS5, "", "", true},
        StubCase{"Socks5ReplyWithName", Socks5({5, 0}, {}, kSocks5GrantedName), RZ_PROXY_SOCKS5, "", "", true},
        StubCase{"Socks5UserAndPassword", Socks5({5, 2}, {1, 0}, kSocks5Granted), RZ_PROXY_SOCKS5, "u", "p", true},
        StubCase{"Socks5MethodFF", Socks5({5, 0xFF}, {}, {}), RZ_PROXY_SOCKS5, "", "", false},
        StubCase{"Socks5WrongVersion", Socks5({4, 0}, {}, {}), RZ_PROXY_SOCKS5, "", "", false},
        StubCase{"Socks5AuthenticationFails", Socks5({5, 2}, {1, 1}, {}), RZ_PROXY_SOCKS5, "u", "p", false},
        StubCase{"Socks5ConnectRefused", Socks5({5, 0}, {}, {5, 5, 0, 1, 0, 0, 0, 0, 0, 0}), RZ_PROXY_SOCKS5, "", "", false},
        StubCase{"HttpEstablished", Http("HTTP/1.1 200 Connection established\r\n\r\n"), RZ_PROXY_HTTP11, "", "", true},
        StubCase{"Http407", Http("HTTP/1.1 407 Proxy Authentication Required\r\n"), RZ_PROXY_HTTP11, "", "", false},
        StubCase{"HttpNotHttp", Http("SSH-2.0-OpenSSH\r\n\r\n"), RZ_PROXY_HTTP11, "", "", false},
        StubCase{"HttpHeadLongerThanTheBuffer",
                 Http("HTTP/1.1 200 OK\r\nX-Padding: " + std::string(300, 'x') + "\r\n\r\n"),
                 RZ_PROXY_HTTP11, "", "", false},
        StubCase{"Socks4NeverAnswers", Silent(StubProxy::kSocks4), RZ_PROXY_SOCKS4, "", "", false},
        StubCase{"Socks5NeverAnswers", Silent(StubProxy::kSocks5), RZ_PROXY_SOCKS5, "", "", false},
        StubCase{"HttpNeverAnswers", Silent(StubProxy::kHttp), RZ_PROXY_HTTP11, "", "", false},
        // A byte every 20 ms: the reply head (39 bytes) takes longer than
        // the 200 ms its step may take.
        StubCase{"HttpTricklesItsReply",
                 Trickling(Http("HTTP/1.1 200 Connection established\r\n\r\n"), 20),
                 RZ_PROXY_HTTP11, "", "", false},
        // A byte every 60 ms: the method choice (2 bytes) is in time, the
        // connect reply (10 bytes) is not.
        StubCase{"Socks5TricklesItsReply", Trickling(Socks5({5, 0}, {}, kSocks5Granted), 60),
                 RZ_PROXY_SOCKS5, "", "", false},
        // SOCKS4A is not supported: the proxy is reached, nothing is sent.
        StubCase{"Socks4ANotSupported", Silent(StubProxy::kSocks4), RZ_PROXY_SOCKS4A, "", "", false}),
    [](const ::testing::TestParamInfo<StubCase>& info) { return info.param.name; });

// The exact requests, written from the three protocols' tables.
TEST(StubProxyRequest, CarriesTheExactBytes) {
  Registration registration;
  FakeFrameworkPeer peer;
  // The two bytes the SOCKS requests must carry for the peer's port.
  const Bytes port = PortBytes(peer.Port());
  {
    // A refusing reply, so Connect fails once the request has been sent. This block checks only
    // the bytes the stub received.
    StubProxy stub(Socks4({0, 91, 0, 0, 0, 0, 0, 0}));
    UseProxy(RZ_PROXY_SOCKS4, stub.Port());
    EXPECT_EQ(Connect(peer.Port()), nullptr);
    ASSERT_TRUE(stub.WaitForExchange(5000));
    EXPECT_EQ(stub.Received(), (Bytes{4, 1, port[0], port[1], 127, 0, 0, 1, 0}));
  }
  {
    // The stub picks method 2, accepts the login, then answers the connect with status 1, so
    // Connect still fails after all three messages.
    StubProxy stub(Socks5({5, 2}, {1, 0}, {5, 1, 0, 1, 0, 0, 0, 0, 0, 0}));
    UseProxy(RZ_PROXY_SOCKS5, stub.Port(), "u", "pw");
    EXPECT_EQ(Connect(peer.Port()), nullptr);
    ASSERT_TRUE(stub.WaitForExchange(5000));
    // The greeting offers two methods, 2 and 0. The login is version 1, a length of 1 for "u" and
    // a length of 2 for "pw". Then comes the connect request with address type 1.
    EXPECT_EQ(stub.Received(), (Bytes{5, 2, 2, 0,                  // greeting
                                      1, 1, 'u', 2, 'p', 'w',      // user and password
                                      5, 1, 0, 1, 127, 0, 0, 1, port[0], port[1]}));
  }
  {
    // Method 2 chosen without a user: both lengths 0.
    StubProxy stub(Socks5({5, 2}, {1, 1}, {}));
    UseProxy(RZ_PROXY_SOCKS5, stub.Port());
    EXPECT_EQ(Connect(peer.Port()), nullptr);
    ASSERT_TRUE(stub.WaitForExchange(5000));
    // Without credentials the client still offers methods 2 and 0. When method 2 is chosen it
    // sends version 1 and two zero lengths, and the stub's status 1 then ends the exchange.
    EXPECT_EQ(stub.Received(), (Bytes{5, 2, 2, 0, 1, 0, 0}));
  }
  {
    StubProxy stub(Http("HTTP/1.1 407 Proxy Authentication Required\r\n\r\n"));
    UseProxy(RZ_PROXY_HTTP11, stub.Port(), kUser27, kPassword26);
    EXPECT_EQ(Connect(peer.Port()), nullptr);
    ASSERT_TRUE(stub.WaitForExchange(5000));
    const std::string target = "127.0.0.1:" + std::to_string(peer.Port());
    const std::string host = "127.0.0.1:" + std::to_string(stub.Port());
    // The same Basic value appears in both the Authorization and the Proxy-Authorization headers.
    // Host names the proxy's own address, while the CONNECT line names the target.
    EXPECT_EQ(stub.Received(),
              Text("CONNECT " + target + " HTTP/1.1\r\nHost: " + host +
                   "\r\nAuthorization: Basic " + kBase64Of54 +
                   "\r\nProxy-Authorization: Basic " + kBase64Of54 + "\r\n\r\n"));
  }
  {
    StubProxy stub(Http("HTTP/1.1 403 Forbidden\r\n\r\n"));
    UseProxy(RZ_PROXY_HTTP11, stub.Port());
    EXPECT_EQ(Connect(peer.Port()), nullptr);
    ASSERT_TRUE(stub.WaitForExchange(5000));
    // Without credentials the request has only the CONNECT line and Host, with no authorisation
    // headers.
    EXPECT_EQ(stub.Received(), Text("CONNECT 127.0.0.1:" + std::to_string(peer.Port()) +
                                    " HTTP/1.1\r\nHost: 127.0.0.1:" +
                                    std::to_string(stub.Port()) + "\r\n\r\n"));
  }
  {
    // SOCKS4A: nothing at all.
    StubProxy stub(Silent(StubProxy::kSocks4));
    UseProxy(RZ_PROXY_SOCKS4A, stub.Port());
    EXPECT_EQ(Connect(peer.Port()), nullptr);
    // WaitForExchange still ends, so the client did reach the stub, even though it sent nothing
    // for this kind.
    ASSERT_TRUE(stub.WaitForExchange(5000));
    EXPECT_EQ(stub.Received(), Bytes());
  }
}

// A proxy that cannot be reached, or an unknown kind: the reason names it.
TEST(ProxyFailure, NamesTheProxy) {
  Registration registration;
  FakeFrameworkPeer peer;
  // A loopback port with no listener, so the proxy connect is refused and the reason carries the
  // system's "Connection refused" text.
  const uint16_t closed = testpeers::FreeLoopbackPort();
  UseProxy(RZ_PROXY_SOCKS5, closed);
  EXPECT_EQ(ConnectFailure(peer.Port()),
            "proxy not reached: Connection refused" + Through(RZ_PROXY_SOCKS5, closed));
  StubProxy stub(Silent(StubProxy::kSocks4));
  // Kind 7 is beyond Through's table, so the expected text below is written out in full.
  UseProxy(7, stub.Port());
  EXPECT_EQ(ConnectFailure(peer.Port()), "proxy kind not supported (through the proxy of unknown "
                                         "kind 7 at 127.0.0.1:" +
                                             std::to_string(stub.Port()) + ")");
  // Neither failure got as far as the peer.
  EXPECT_EQ(peer.ConnectionCount(), 0u);
}

// The setting is process-wide and read at each connect; cleared, or with
// kind 0, connections are direct.
TEST(ProxySetting, LaterConnectionsUseTheCurrentSetting) {
  // Each step first shows the refusing SOCKS4 stub is in use, then removes it: by a null setting
  // in step 0 and by kind RZ_PROXY_NONE in step 1, where the stub's port is still given and must
  // be ignored.
  Registration registration;
  FakeFrameworkPeer peer;
  for (int step = 0; step < 2; ++step) {
    StubProxy refusing(Socks4({0, 91, 0, 0, 0, 0, 0, 0}));
    UseProxy(RZ_PROXY_SOCKS4, refusing.Port());
    EXPECT_EQ(Connect(peer.Port()), nullptr);
    if (step == 0)
      CRZNetFrameProcessor::SetProxy(nullptr);
    else
      UseProxy(RZ_PROXY_NONE, refusing.Port());
    TestProcessor* p = Connect(peer.Port());
    ASSERT_NE(p, nullptr);
    CRZNetFrameProcessor::DisconnectIPServer(p, "");
    // The refused connects never reach the peer, so the direct connect of each step is peer
    // connection number step.
    EXPECT_TRUE(peer.WaitForClose(step, 5000));
  }
}

}  // namespace
}  // namespace nftest
