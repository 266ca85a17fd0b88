// The server-protocol handler over a real loopback session against the fake
// framework peer: the exact bytes of every request (head and body written by
// hand from the message tables), the handling of every server message (also
// written by hand), malformed heads, refusals, code updates and the ends of
// a connection. The handler's owner is a recording one.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "client/EnvSettings.h"
#include "client/RZNetFrameProcessor_QLXAPI.h"
#include "common/LittleEndian.h"
#include "netframe/RZNetFrameProcessor.h"
#include "tests/client/RecordingOwner.h"
#include "testpeers/FakeFrameworkPeer.h"
#include "tests/common/TestBytes.h"
#include "tests/common/WaitUntil.h"

namespace clienttest {
namespace {

using testbytes::Bytes;
using testpeers::FakeFrameworkPeer;

constexpr uint32_t kAppFlag = 0x00010003;
// A server message id that the handler does not know.
constexpr uint32_t kUnknownMessageId = 1010;

// The 12-byte head of a server message and its body.
Bytes Message(uint32_t id, const Bytes& body, uint16_t flag = 0) {
  Bytes b = {12, 0};
  LittleEndian::Append16(b, flag);
  LittleEndian::Append32(b, id);
  LittleEndian::Append32(b, uint32_t(12 + body.size()));
  testpeers::Append(b, body);
  return b;
}

// A protobuf length-delimited field: tag, length, bytes.
Bytes Field(uint8_t tag, const Bytes& bytes) {
  Bytes b(bytes.size() + 2);
  b[0] = tag;
  b[1] = uint8_t(bytes.size());
  std::copy(bytes.begin(), bytes.end(), b.begin() + 2);
  return b;
}
Bytes Field(uint8_t tag, const std::string& text) { return Field(tag, Bytes(text.begin(), text.end())); }
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes b;
  for (const Bytes& p : parts) testpeers::Append(b, p);
  return b;
}

// A login answer accepting SZ-2-0 (date 20261211), with info "ok".
Bytes LoginAccepted(const std::vector<std::string>& keys) {
  Bytes body = Cat({Field(0x12, "ok"), {0x18, 0x01}});  // 2 info, 3 result 1
  for (const std::string& key : keys)                    // 6 marketDate
    testpeers::Append(body, Field(0x32, Cat({Field(0x0A, key), {0x10, 0xDB, 0xD2, 0xD4, 0x09}})));
  return Message(ID_QLXAPI_LOGINANSWER, body);
}

class HandlerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CRZNetFrameProcessor::RegistClientNetFrameProcessor(
        APPTYPE, CLASSTYPE, "QLXAPI",
        &CRZNetFrameProcessor_QLXAPI::classCRZNetFrameProcessor_QLXAPI, "");
    owner_.markets = {Market("SZ-2-0")};
  }
  void TearDown() override {
    if (handler_) {
      handler_->UnRegisterConInstance();
      CRZNetFrameProcessor::DisconnectIPServer(handler_.get(), "");
      peer_.WaitForClose(0, 5000);
    }
    handler_.reset();
    UnRegistAllNetFrameProcessor();
  }

  static _MarketInfo Market(const std::string& key) {
    _MarketInfo m;
    m.marketKey = key;
    return m;
  }

  // Connects a handler bound to the recording owner.
  void Connect() {
    ASSERT_NE(CRZNetFrameProcessor::CreateClientNetFrameProcessor(
                  peer_.Port(), "127.0.0.1", "QLXAPI", APPTYPE, CLASSTYPE,
                  &CRZNetFrameProcessor_QLXAPI::classCRZNetFrameProcessor_QLXAPI, true, 1000,
                  [&](const std::shared_ptr<CRZNetFrameProcessor>& p) {
                    handler_ = std::static_pointer_cast<CRZNetFrameProcessor_QLXAPI>(p);
                    handler_->RegisterConInstance(&owner_);
                  }),
              nullptr);
    ASSERT_TRUE(peer_.WaitForFrames(0, 1, 5000));  // the peer-address packet
  }

  // Connects and logs in as alice.
  void LogIn() {
    Connect();
    QLX_SERVER_INFO server = {};
    std::snprintf(server.szUser, sizeof server.szUser, "alice");
    std::snprintf(server.szPwd, sizeof server.szPwd, "secret");
    handler_->InitOpen(server, 0);
  }

  void ServerSends(const Bytes& message) {
    ASSERT_TRUE(peer_.Send(0, FakeFrameworkPeer::Frame(
                                  "TestServer", "Client01",
                                  FakeFrameworkPeer::Packet(0, 0, 0, kAppFlag, 0, ++seq_, message))));
  }

  // The payloads of the client's frames from the nth on (the first is the
  // peer-address packet), once count of them have arrived.
  std::vector<Bytes> Requests(size_t from, size_t count) {
    EXPECT_TRUE(peer_.WaitForFrames(0, from + count, 5000));
    std::vector<Bytes> out;
    const std::vector<testpeers::ReceivedFrame> frames = peer_.Frames(0);
    for (size_t i = from; i < frames.size(); ++i) {
      EXPECT_EQ(frames[i].AppFlag(), kAppFlag);
      out.push_back(frames[i].Payload());
    }
    return out;
  }

  bool StatusBecomes(int status) {
    return testwait::WaitUntil([&] { return handler_->InitOpenStatus() == status; }, 5000, 10);
  }

  FakeFrameworkPeer peer_;
  RecordingOwner owner_;
  std::shared_ptr<CRZNetFrameProcessor_QLXAPI> handler_;
  uint32_t seq_ = 0;
};

const Bytes kLoginRequest = {
    0x0C, 0x00, 0x00, 0x00,                          // head length 12, 0, flag 0
    0xE9, 0x03, 0x00, 0x00,                          // 1001 login
    0x22, 0x00, 0x00, 0x00,                          // total 12 + 22
    0x12, 0x05, 'a', 'l', 'i', 'c', 'e',             // 2 userName
    0x1A, 0x06, 's', 'e', 'c', 'r', 'e', 't',        // 3 password
    0x20, 0x00,                                      // 4 transMode 0
    0x28, 0x03,                                      // 5 transProtocolVer 3
    0x30, 0x81, 0x60};                               // 6 version 12289
const Bytes kDataKindsReset = {
    0x0C, 0x00, 0x64, 0x00, 0xF1, 0x03, 0x00, 0x00,  // flag 100, 1009 subscription
    0x10, 0x00, 0x00, 0x00,                          // total 16
    0x10, 0x03,                                      // 2 OperatorType Reset (no kinds)
    0x18, 0x00};                                     // 3 subscriptionDataType 0
const Bytes kHeartbeatRequest = {
    0x0C, 0x00, 0x00, 0x00, 0xEF, 0x03, 0x00, 0x00,  // 1007 heartbeat request
    0x10, 0x00, 0x00, 0x00,                          // total 16
    0x08, 0x01,                                      // 1 nFlags: mode 1
    0x10, 0x0A};                                     // 2 nBeatTime 10 s
const Bytes kCodeTableRequestSZ = {
    0x0C, 0x00, 0x00, 0x00, 0xEB, 0x03, 0x00, 0x00,  // 1003 code-table request
    0x16, 0x00, 0x00, 0x00,                          // total 22
    0x12, 0x06, 'S', 'Z', '-', '2', '-', '0',        // 2 market_key
    0x18, 0x00};                                     // 3 data_version 0

TEST_F(HandlerTest, LogsInAndRequestsWhatTheOpenAsks) {
  owner_.codes = {"000001.SZ"};
  LogIn();
  EXPECT_EQ(Requests(1, 1)[0], kLoginRequest);
  EXPECT_EQ(owner_.Lines(), (std::vector<std::string>{"connect 1"}));
  EXPECT_EQ(handler_->InitOpenStatus(), OPEN_STATUS_OPENING);

  ServerSends(LoginAccepted({"SZ-2-0"}));
  ASSERT_TRUE(owner_.WaitFor("login 1"));
  EXPECT_TRUE(StatusBecomes(OPEN_STATUS_LOGGED_IN));
  const std::vector<Bytes> requests = Requests(2, 4);
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0], kDataKindsReset);
  EXPECT_EQ(requests[1], (Bytes{0x0C, 0x00, 0x64, 0x00, 0xF1, 0x03, 0x00, 0x00,  // 1009
                                0x1C, 0x00, 0x00, 0x00,                          // total 28
                                0x10, 0x00,                                      // 2 Set
                                0x22, 0x0C,                                      // 4 codeSub
                                0x0A, 0x02, 'S', 'Z',                            //   market
                                0x12, 0x06, '0', '0', '0', '0', '0', '1'}));     //   chCode
  EXPECT_EQ(requests[2], kHeartbeatRequest);
  EXPECT_EQ(requests[3], kCodeTableRequestSZ);
  EXPECT_EQ(owner_.Lines(), (std::vector<std::string>{"connect 1", "store SZ-2-0",
                                                      "agent SZ-2-0", "login 1"}));
  const QLX_LOGIN_RESULT result = owner_.LoginResults().at(0);
  EXPECT_EQ(int(result.nMarkets), 1);
  EXPECT_STREQ(result.szMarket[0], "SZ-2-0");
  EXPECT_EQ(int(result.nDynDate[0]), 20261211);
  EXPECT_STREQ(result.szInfo, "ok AuthMarkets:SZ-2-0;OpenedMarkets:");
  ConStatInfo stat = {};
  EXPECT_EQ(handler_->GetConStatInfo(&stat), 0);
  EXPECT_GE(int64_t(stat.nRecvPackets), 1);
  EXPECT_GT(int64_t(stat.nLoginTime), 0);

  // Data kinds asked for are sent as Set; a dynamic-data request carries
  // the version and position given.
  EXPECT_EQ(handler_->SendDataTypeSubscription(5, SUBSCRIPTION_SET), 0);
  EXPECT_EQ(handler_->ReqDynData("SZ-2-0", 7, 11), 24);
  const std::vector<Bytes> more = Requests(6, 2);
  EXPECT_EQ(more[0], (Bytes{0x0C, 0x00, 0x64, 0x00, 0xF1, 0x03, 0x00, 0x00, 0x10, 0x00, 0x00,
                            0x00, 0x10, 0x00, 0x18, 0x05}));
  EXPECT_EQ(more[1], (Bytes{0x0C, 0x00, 0x00, 0x00, 0xED, 0x03, 0x00, 0x00,  // 1005
                            0x18, 0x00, 0x00, 0x00,                          // total 24
                            0x12, 0x06, 'S', 'Z', '-', '2', '-', '0',        // 2 market_key
                            0x18, 0x07,                                      // 3 data_version
                            0x20, 0x0B}));                                   // 4 current_data_pos
}

TEST_F(HandlerTest, OpensOnlyAuthorisedMarketsOnce) {
  owner_.markets = {Market("SH-1-0"), Market("SZ-2-0"), Market("SZ-2-0"), Market("HK-2-0")};
  owner_.unopenableStores = {"HK-2-0"};
  LogIn();
  ServerSends(LoginAccepted({"SZ-2-0", "HK-2-0", "TOOLONGKEY-2-0"}));
  ASSERT_TRUE(owner_.WaitFor("login 1"));
  EXPECT_EQ(owner_.Lines(),
            (std::vector<std::string>{"connect 1", "store SZ-2-0", "agent SZ-2-0",
                                      "store HK-2-0 refused", "login 1"}));
  EXPECT_EQ(handler_->OpenedMarkets(), std::vector<std::string>{"SZ-2-0"});
  // A key that does not fit the record's 8-byte places is left out of it.
  const QLX_LOGIN_RESULT result = owner_.LoginResults().at(0);
  EXPECT_EQ(int(result.nMarkets), 2);
  EXPECT_STREQ(result.szMarket[1], "HK-2-0");
}

struct RefusalCase {
  const char* name;
  Bytes answer;
  const char* line;
  const char* info;
};

class LoginRefusalTest : public HandlerTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(LoginRefusalTest, EndsTheOpen) {
  const RefusalCase& c = GetParam();
  LogIn();
  ServerSends(c.answer);
  ASSERT_TRUE(owner_.WaitFor(c.line));
  // The user hears of the login before the status is set.
  EXPECT_TRUE(StatusBecomes(OPEN_STATUS_FAILED));
  EXPECT_STREQ(owner_.LoginResults().at(0).szInfo, c.info);
  ConStatInfo stat = {};
  stat.nRecvPackets = 42;
  EXPECT_EQ(handler_->GetConStatInfo(&stat), -2);
  EXPECT_EQ(int64_t(stat.nRecvPackets), 42);  // untouched
}

INSTANTIATE_TEST_SUITE_P(
    Answers, LoginRefusalTest,
    ::testing::Values(
        RefusalCase{"Refused",
                    Message(ID_QLXAPI_LOGINANSWER, Cat({Field(0x12, "bad user"), {0x18, 0x00}})),
                    "login 0", "bad user"},
        // Accepted, but no requested market is authorised and there is no
        // code: "failed to open the markets, or ... nothing in common".
        RefusalCase{"NothingInCommon", LoginAccepted({"SH-1-0"}), "login 1",
                    "\xB4\xF2\xBF\xAA\xCA\xD0\xB3\xA1\xCA\xA7\xB0\xDC,\xBB\xF2\xD5\xDF"
                    "\xB7\xFE\xCE\xF1\xC6\xF7\xB7\xB5\xBB\xD8\xB5\xC4\xCA\xD0\xB3\xA1"
                    "\xBA\xCD\xB6\xA9\xD4\xC4\xB5\xC4\xCA\xD0\xB3\xA1\xC3\xBB\xD3\xD0"
                    "\xBD\xBB\xBC\xAF\xA3\xA1"}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return info.param.name; });

// A login answer that does not parse (bytes of no message; an answer
// without its result) changes nothing: no login result, no request, the
// open still waiting, a warning on standard output for each. A good answer
// after them logs in.
TEST_F(HandlerTest, IgnoresALoginAnswerThatDoesNotParse) {
  LogIn();
  ASSERT_EQ(Requests(1, 1).size(), 1u);  // the login
  testing::internal::CaptureStdout();
  ServerSends(Message(ID_QLXAPI_LOGINANSWER, {0xFF, 0xFF, 0xFF}));
  ServerSends(Message(ID_QLXAPI_LOGINANSWER, Field(0x12, "no result")));
  ServerSends(Message(ID_QLXAPI_HEARTBEAT, {}));  // handled once the two before it are
  ASSERT_TRUE(owner_.WaitFor("heartbeat"));
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(owner_.Lines(), (std::vector<std::string>{"connect 1", "heartbeat"}));
  EXPECT_EQ(handler_->InitOpenStatus(), OPEN_STATUS_OPENING);
  EXPECT_EQ(peer_.Frames(0).size(), 2u);  // the peer addresses and the login
  // The warnings alone: a session of a test run before it in the same
  // process may still print its "Recv Error:" line.
  std::string warnings;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);)
    if (line.rfind("WARNING:", 0) == 0) warnings += line + "\n";
  const std::string warning = "WARNING:Receive Unknown Login Answer Msg!\n";
  EXPECT_EQ(warnings, warning + warning);

  ServerSends(LoginAccepted({"SZ-2-0"}));
  ASSERT_TRUE(owner_.WaitFor("login 1"));
  EXPECT_TRUE(StatusBecomes(OPEN_STATUS_LOGGED_IN));
}

TEST_F(HandlerTest, HandsEveryServerMessageToItsOwner) {
  LogIn();
  ServerSends(LoginAccepted({"SZ-2-0", "SH-1-0"}));
  ASSERT_TRUE(owner_.WaitFor("login 1"));
  const Bytes key = Field(0x12, "SZ-2-0");
  // Incremental data (type 1 at position 99) and the last snapshot segment
  // (type 0, position -2, code size 104).
  ServerSends(Message(ID_QLXAPI_DYNDATA,
                      Cat({key, {0x18, 0x03, 0x20, 0x01, 0x28, 0x63, 0x30, 0x00},
                           Field(0x42, "abc")})));
  ServerSends(Message(ID_QLXAPI_DYNDATA,
                      Cat({key,
                           {0x18, 0x03, 0x20, 0x00, 0x28, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF,
                            0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x30, 0x00, 0x38, 0x68},
                           Field(0x42, "")})));
  // A code-table segment of 3 bytes at 0 of 300, and one without bytes.
  const Bytes tableFields = {0x18, 0x04, 0x20, 0xAC, 0x02, 0x30, 0x00,
                             0x38, 0xDB, 0xD2, 0xD4, 0x09, 0x40, 0x00};
  ServerSends(Message(ID_QLXAPI_CODETABLE, Cat({key, tableFields, Field(0x4A, "xyz")})));
  ServerSends(Message(ID_QLXAPI_CODETABLE, Cat({key, tableFields})));
  ServerSends(Message(ID_QLXAPI_HEARTBEAT, {}));
  // A code update, a refusal of the data request, a subscription answer
  // asking for SH-1-0, and an id the handler does not know.
  ServerSends(Message(ID_QLXAPI_CODEUPDATE,
                      Cat({Field(0x0A, "SZ-2-0"), {0x10, 0x02, 0x18, 0xDC, 0xD2, 0xD4, 0x09}})));
  ServerSends(Message(ID_QLXAPI_DYNDATARSP, Cat({Field(0x0A, "SZ-2-0"), {0x10, 0x05}})));
  ServerSends(Message(ID_QLXAPI_SUBSCRIPTIONRSP, Cat({{0x08, 0x00}, Field(0x12, "SH-1-0")})));
  ServerSends(Message(kUnknownMessageId, {}));
  ServerSends(Message(ID_QLXAPI_HEARTBEAT, {}));
  ASSERT_TRUE(owner_.WaitForLines(4 + 12));
  ASSERT_TRUE(peer_.WaitForFrames(0, 6, 5000));
  std::vector<std::string> lines = owner_.Lines();
  lines.erase(lines.begin(), lines.begin() + 4);  // the login's
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "version SZ-2-0 3", "position SZ-2-0 99", "push SZ-2-0",
                       "version SZ-2-0 3", "push SZ-2-0",
                       "codetable SZ-2-0 at 0 of 300: 3 bytes",
                       "heartbeat",
                       "retrans SZ-2-0",
                       "later SZ-2-0 3000000",
                       "store SH-1-0", "agent SH-1-0",
                       "heartbeat"}));
  const std::vector<NotifyDataBufferPtr> items = owner_.Items();
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0]->dataType, DATATYPE_DYNDATA);
  EXPECT_EQ(items[0]->pos, 1);
  EXPECT_EQ(items[0]->data, "abc");
  EXPECT_EQ(items[1]->dataType, DATATYPE_SNAPSHOT);
  EXPECT_EQ(items[1]->pos, -2);
  EXPECT_EQ(items[1]->codeSize, 104);
  // The subscription answer's market: its code-table request.
  EXPECT_EQ(Requests(5, 1)[0], (Bytes{0x0C, 0x00, 0x00, 0x00, 0xEB, 0x03, 0x00, 0x00, 0x16,
                                      0x00, 0x00, 0x00, 0x12, 0x06, 'S', 'H', '-', '1', '-', '0',
                                      0x18, 0x00}));
}

TEST_F(HandlerTest, DropsMalformedHeadsAndKeepsTheConnection) {
  LogIn();
  Bytes shortHead = Message(ID_QLXAPI_HEARTBEAT, {});
  shortHead[0] = 11;
  Bytes totalBelowHead = Message(ID_QLXAPI_HEARTBEAT, {});
  totalBelowHead[8] = 11;
  Bytes totalBeyondPacket = Message(ID_QLXAPI_HEARTBEAT, {});
  totalBeyondPacket[8] = 13;
  for (const Bytes& bad : {shortHead, totalBelowHead, totalBeyondPacket, Bytes{12, 0, 0}})
    ServerSends(bad);
  // The 16-bit value at offset 2: 0 to 19999 pass, 20000 and -1 do not.
  ServerSends(Message(ID_QLXAPI_HEARTBEAT, {}, 20000));
  ServerSends(Message(ID_QLXAPI_HEARTBEAT, {}, 0xFFFF));
  ServerSends(Message(ID_QLXAPI_HEARTBEAT, {}, 19999));
  ServerSends(Message(ID_QLXAPI_HEARTBEAT, {}, 0));
  ASSERT_TRUE(peer_.WaitForFrames(0, 2, 5000));
  EXPECT_TRUE(owner_.WaitFor("heartbeat"));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  std::vector<std::string> lines = owner_.Lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "heartbeat"), 2);
  EXPECT_EQ(handler_->MalformedMessages(), 4);
  EXPECT_FALSE(handler_->IsEnded());
}

class ConnectionEndTest : public HandlerTest, public ::testing::WithParamInterface<bool> {};

TEST_P(ConnectionEndTest, ReachesTheOwner) {
  const bool unregister = GetParam();
  Connect();
  if (unregister)
    ASSERT_TRUE(peer_.Send(0, FakeFrameworkPeer::Frame(
                                  "TestServer", "Client01",
                                  FakeFrameworkPeer::SystemPacket(0, {0x03, 0x00, 0x01, 0x00}))));
  else
    peer_.Close(0, true);
  ASSERT_TRUE(owner_.WaitFor(unregister ? "closed -1 Unregistered by server!"
                                        : "closed -1 Tcp connection error!"));
  EXPECT_EQ(handler_->InitOpenStatus(), OPEN_STATUS_TCP_FAILED);
  EXPECT_EQ(handler_->Send("", "x", 1), -1);
}

INSTANTIATE_TEST_SUITE_P(Ends, ConnectionEndTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "Unregistered" : "ServerCloses";
                         });

// Heartbeats are judged only once requested, against interval x missed + 5 s.
TEST_F(HandlerTest, HeartbeatExpiryNeedsARequest) {
  constexpr int64_t kNeverPaused = 0;  // the connection never held its reading back
  Connect();
  EXPECT_FALSE(handler_->IsHeartBeatExpired(kNeverPaused));
  handler_->ReqHeartBeat();
  // Nothing received yet: the clock starts with the handler.
  EXPECT_FALSE(handler_->IsHeartBeatExpired(kNeverPaused));
}

}  // namespace
}  // namespace clienttest
