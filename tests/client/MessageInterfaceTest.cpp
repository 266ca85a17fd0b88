// The message-based interface end to end: a host of QLXInstance drives the
// library with framed requests against the test server, drains the bridge
// queue and parses every frame; what it receives is what a callback
// application connected at the same time receives; and every request the
// interface refuses is refused before anything changes.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "client/EnvSettings.h"
#include "client/QLXAPI.h"
#include "client/QLXAPIProtobuf.h"
#include "common/LittleEndian.h"
#include "netframe/NetFrameRegistry.h"
#include "schemas/QLXAPIMsgs.pb.h"
#include "tests/client/ApiTestSupport.h"
#include "tests/client/BridgeHost.h"
#include "tests/client/DeliveryStreams.h"
#include "tests/client/MessageChecks.h"
#include "tests/common/TestBytes.h"

namespace apitest {
namespace {

using QLXAPIMsgs::MarketData;
using QLXAPIMsgs::OrderData;
using QLXAPIMsgs::OrderQueueData;
using QLXAPIMsgs::QlxCodeInfo;
using QLXAPIMsgs::QLXGetCodeTableReq;
using QLXAPIMsgs::QLXGetCodeTableRes;
using QLXAPIMsgs::QLXGetOptionCodeInfoReq;
using QLXAPIMsgs::QLXGetOptionCodeInfoRes;
using QLXAPIMsgs::QLXOpenReq;
using QLXAPIMsgs::QLXOpenRes;
using QLXAPIMsgs::QLXProxyOpenReq;
using QLXAPIMsgs::QLXServerInfo;
using QLXAPIMsgs::QLXSetEnvReq;
using QLXAPIMsgs::QLXSubScription;
using QLXAPIMsgs::Step_OrderData;
using QLXAPIMsgs::Step_OrderQueueData;
using QLXAPIMsgs::Step_TransactionData;
using QLXAPIMsgs::SYSCodeTableResult;
using QLXAPIMsgs::SYSConnectResult;
using QLXAPIMsgs::SYSLoginResult;
using QLXAPIMsgs::TransactionData;

constexpr int32_t kAllKinds = DATA_TYPE_TRANSACTION | DATA_TYPE_ORDER | DATA_TYPE_ORDERQUEUE;
// "Open succeeded!!" in GBK.
const char kOpenSucceeded[] = "Open\xB3\xC9\xB9\xA6!!";

QLXOpenReq OpenRequest(const std::vector<uint16_t>& ports, const std::string& markets,
                       int32_t typeFlags) {
  QLXOpenReq request;
  for (uint16_t port : ports) {
    QLXServerInfo* server = request.add_qlxserverinfo();
    server->set_server_ip("127.0.0.1");
    server->set_server_port(port);
    server->set_user(kUser);
    server->set_password(kPassword);
  }
  request.set_sub_markets(markets);
  request.set_type_flags(typeFlags);
  request.set_trans_mde(0);
  return request;
}

// Sends one request through TransMsg; the reply (its bytes released) and the
// result.
struct Reply {
  TakenFrame frame;
  int result;
};

Reply Trans(QLXInstance& instance, int32_t id, const std::string& body) {
  std::string frame = Framed(id, body);
  Reply reply;
  reply.result = 12345;  // written by every request
  reply.frame = FrameOf(instance.TransMsg(&frame[0], int(frame.size()), &reply.result));
  return reply;
}

Reply Trans(QLXInstance& instance, int32_t id, const google::protobuf::MessageLite& message) {
  return Trans(instance, id, message.SerializeAsString());
}

// Requests of the server's log so far of one message id.
int RequestsOf(const TestServers& servers, int msgId) {
  int n = 0;
  for (const qlxserver::LogValue& v : servers.Log())
    n += v.Str("ev") == "packet" && v.Str("dir") == "in" && v.Int("msg_id") == msgId;
  return n;
}

int Handshakes(const TestServers& servers) {
  int n = 0;
  for (const qlxserver::LogValue& v : servers.Log()) n += v.Str("ev") == "handshake";
  return n;
}

// The server's subscription request id.
constexpr int kSubscriptionRequest = 1009;

class MessageInterface : public ::testing::Test {
 protected:
  void SetUp() override { server_ = servers_.Start(ServerConfigOf("SZ-2-0:shares:20", 100)); }

  // Opens the instance on the server through TransMsg.
  void Open(QLXInstance& instance, BridgeHost& host) {
    const Reply reply = Trans(instance, MSG_SYS_OPEN_REQ,
                              OpenRequest({servers_.Port(server_)}, "SZ-2-0", kAllKinds));
    ASSERT_EQ(reply.result, QLX_ERR_SUCCESS);
    ASSERT_EQ(reply.frame.id, MSG_SYS_OPEN_RES);
    const QLXOpenRes res = reply.frame.Parsed<QLXOpenRes>();
    EXPECT_EQ(res.result(), 0);
    EXPECT_EQ(res.info(), kOpenSucceeded);
    ASSERT_TRUE(WaitUntil([&] { return host.CountOf(MSG_SYS_CODETABLE_RESULT) == 1; }, 5000));
  }

  TestServers servers_;
  int server_ = 0;
};

// The host drains the queue while the data flows: the first frames are the
// connect, login and code-table results, and every frame parses as the
// message of its id with every required field set.
TEST_F(MessageInterface, TheHostParsesEveryFrame) {
  QLXInstance instance;
  BridgeHost host(instance);
  Open(instance, host);
  WaitUntilSettled([&] { return int64_t(host.Count()); });
  EXPECT_EQ(Trans(instance, MSG_SYS_CLOSE, "").result, QLX_ERR_SUCCESS);
  host.Stop();

  const std::vector<TakenFrame> frames = host.Frames();
  ASSERT_GT(frames.size(), 3u);
  ASSERT_EQ(frames[0].id, MSG_SYS_CONNECT_RESULT);
  const SYSConnectResult connect = frames[0].Parsed<SYSConnectResult>();
  EXPECT_EQ(connect.szip(), "127.0.0.1");
  EXPECT_EQ(connect.szport(), std::to_string(servers_.Port(server_)));
  EXPECT_EQ(connect.nconnresult(), 1u);
  EXPECT_EQ(connect.nconnectionid(), 0);
  ASSERT_EQ(frames[1].id, MSG_SYS_LOGIN_RESULT);
  EXPECT_EQ(frames[1].Parsed<SYSLoginResult>().nloginresult(), 1u);
  ASSERT_EQ(frames[2].id, MSG_SYS_CODETABLE_RESULT);
  const SYSCodeTableResult tables = frames[2].Parsed<SYSCodeTableResult>();
  ASSERT_EQ(tables.szmarket_size(), 1);
  EXPECT_EQ(tables.szmarket(0), "SZ");
  EXPECT_EQ(tables.ncodecount(0), 20);

  std::map<int32_t, int> counts;
  for (const TakenFrame& f : frames) {
    ++counts[f.id];
    EXPECT_EQ(f.nLen, int32_t(f.bytes.size()));
    switch (f.id) {
      case MSG_DATA_MARKET:
        f.Parsed<MarketData>();
        break;
      case MSG_DATA_TRANSACTION:
        f.Parsed<TransactionData>();
        break;
      case MSG_DATA_ORDER:
        f.Parsed<OrderData>();
        break;
      case MSG_DATA_ORDERQUEUE:
        f.Parsed<OrderQueueData>();
        break;
      case MSG_SYS_HEART_BEAT:
        EXPECT_EQ(f.nLen, 8);
        break;
      case MSG_SYS_CONNECT_RESULT:
      case MSG_SYS_LOGIN_RESULT:
      case MSG_SYS_CODETABLE_RESULT:
        break;
      default:
        ADD_FAILURE() << "frame of id " << f.id;
    }
  }
  for (int32_t id : {MSG_DATA_MARKET, MSG_DATA_TRANSACTION, MSG_DATA_ORDER, MSG_DATA_ORDERQUEUE})
    EXPECT_GT(counts[id], 0) << id;
  EXPECT_EQ(counts[MSG_SYS_CONNECT_RESULT], 1);
  // The open was logged with this interface's version, and without the
  // password.
  const std::string log = LibraryLog();
  EXPECT_NE(log.find("API\xB0\xE6\xB1\xBE\xA3\xBAQLXAPI3.1.1"), std::string::npos);
  EXPECT_EQ(log.find(kPassword), std::string::npos);
}

// --- The same data as a callback application. ---

template <size_t N>
std::string Text(const char (&field)[N]) {
  return std::string(field, strnlen(field, N));
}

// A host of QLXInstance and a callback application open on the same server
// at the same time receive the same records, field by field; item messages
// carry the security's code information even before its first quote.
TEST_F(MessageInterface, AHostReceivesWhatACallbackApplicationReceives) {
  CallbackApp app;
  const QLX_HANDLE handle = app.Open(servers_.Port(server_), "SZ-2-0", kAllKinds);
  ASSERT_NE(handle, nullptr);
  QLXInstance instance;
  BridgeHost host(instance);
  Open(instance, host);
  // Both connections receive the whole (finite) stream.
  WaitUntilSettled([&] { return int64_t(host.Count()) + app.DataMessages(); });
  EXPECT_EQ(QLX_Close(handle), QLX_ERR_SUCCESS);
  EXPECT_EQ(Trans(instance, MSG_SYS_CLOSE, "").result, QLX_ERR_SUCCESS);
  host.Stop();

  // Group both sides by kind and security, in order.
  std::map<std::string, std::vector<QLX_MARKET_DATA>> quotes;
  std::map<std::string, std::vector<const QLX_CODE_INFO*>> quoteInfos;
  std::map<std::string, std::vector<QLX_TRANSACTION>> trades;
  std::map<std::string, std::vector<QLX_ORDER>> orders;
  std::map<std::string, std::vector<QLX_ORDER_QUEUE>> queues;
  std::map<std::string, const QLX_CODE_INFO*> infoOf;
  const std::vector<std::shared_ptr<const Received>> data = app.Data();
  for (const std::shared_ptr<const Received>& r : data) {
    const DeliveredMsg& m = r->msg;
    for (int i = 0; i < m.Count(); ++i) {
      switch (m.nMsgID) {
        case MSG_DATA_MARKET: {
          const QLX_MARKET_DATA q = m.At<QLX_MARKET_DATA>(i);
          quotes[Text(q.szKoraCode)].push_back(q);
          quoteInfos[Text(q.szKoraCode)].push_back(r->infos[size_t(i)].get());
          infoOf[Text(q.szKoraCode)] = r->infos[size_t(i)].get();
          break;
        }
        case MSG_DATA_TRANSACTION: {
          const QLX_TRANSACTION t = m.At<QLX_TRANSACTION>(i);
          trades[Text(t.szKoraCode)].push_back(t);
          break;
        }
        case MSG_DATA_ORDER: {
          const QLX_ORDER o = m.At<QLX_ORDER>(i);
          orders[Text(o.szKoraCode)].push_back(o);
          break;
        }
        case MSG_DATA_ORDERQUEUE: {
          const QLX_ORDER_QUEUE q = m.At<QLX_ORDER_QUEUE>(i);
          queues[Text(q.szKoraCode)].push_back(q);
          break;
        }
        default:
          break;
      }
    }
  }
  std::map<std::string, size_t> quoteAt, tradeAt, orderAt, queueAt;
  int64_t compared = 0;
  // The code information of an item message: the security's, whether or not
  // the callback record had it yet.
  const auto expectItemInfo = [&](const QlxCodeInfo& info, const std::string& code) {
    ASSERT_NE(infoOf.count(code), 0u) << code;
    checks::ExpectCodeInfo(info, *infoOf[code], false);
  };
  // The entries of an item message against the callback records of their
  // securities, in order.
  const auto compareItems = [&](const auto& entries, auto& byCode,
                                std::map<std::string, size_t>& at, auto check) {
    for (const auto& entry : entries) {
      const std::string& code = entry.szkoracode();
      const size_t i = at[code]++;
      ASSERT_LT(i, byCode[code].size()) << code;
      check(entry, byCode[code][i]);
      expectItemInfo(entry.code_info(), code);
      ++compared;
    }
  };
  for (const TakenFrame& f : host.Frames()) {
    if (f.id == MSG_DATA_MARKET) {
      const MarketData m = f.Parsed<MarketData>();
      const size_t i = quoteAt[m.szkoracode()]++;
      ASSERT_LT(i, quotes[m.szkoracode()].size()) << m.szkoracode();
      checks::ExpectMarketData(m, quotes[m.szkoracode()][i]);
      ASSERT_NE(quoteInfos[m.szkoracode()][i], nullptr);
      checks::ExpectCodeInfo(m.code_info(), *quoteInfos[m.szkoracode()][i], false);
      ++compared;
    } else if (f.id == MSG_DATA_TRANSACTION) {
      compareItems(f.Parsed<TransactionData>().step_transactiondata(), trades, tradeAt,
                   checks::ExpectTransaction);
    } else if (f.id == MSG_DATA_ORDER) {
      compareItems(f.Parsed<OrderData>().step_orderdata(), orders, orderAt, checks::ExpectOrder);
    } else if (f.id == MSG_DATA_ORDERQUEUE) {
      compareItems(f.Parsed<OrderQueueData>().step_orderqueuedata(), queues, queueAt,
                   checks::ExpectOrderQueue);
    }
  }
  // Nothing left over on the callback side either.
  const auto all = [](const std::map<std::string, size_t>& at) {
    size_t n = 0;
    for (const auto& e : at) n += e.second;
    return n;
  };
  const auto total = [](const auto& byCode) {
    size_t n = 0;
    for (const auto& e : byCode) n += e.second.size();
    return n;
  };
  EXPECT_EQ(all(quoteAt), total(quotes));
  EXPECT_EQ(all(tradeAt), total(trades));
  EXPECT_EQ(all(orderAt), total(orders));
  EXPECT_EQ(all(queueAt), total(queues));
  EXPECT_GT(compared, 100);
}

// --- A trade's side. ---

// The nBSFlag of a trade whose side the server's log shows: the record
// stream's 1 ("B") is 'B', its 2 ("S") is 'S', its 0 ("") a space.
char BSFlagOfLoggedSide(const std::string& side) {
  if (side == "B") return 'B';
  if (side == "S") return 'S';
  return side.empty() ? ' ' : '?';
}

// The nBSFlag of every trade connection conn sent, per security in order.
std::map<std::string, std::string> SidesSent(const std::vector<qlxserver::LogValue>& log, int srv,
                                             int conn) {
  std::map<std::string, std::string> sides;
  for (const SentRecord& r : SentRecords(log, srv, conn)) {
    if (r.kind != "transactions") continue;
    for (const qlxserver::LogValue& item : (*r.line)["items"].Items())
      sides[r.koraCode] += BSFlagOfLoggedSide(item.Str("flag"));
  }
  return sides;
}

// Every trade reaches a callback application and a host with the side the
// server sent, and the stream holds buys, sells and trades of no side.
TEST_F(MessageInterface, TradesArriveWithTheSideTheServerSent) {
  const int server = servers_.Start(ServerConfigOf("SZ-2-0:shares:20", 2000));
  CallbackApp app;
  const QLX_HANDLE handle = app.Open(servers_.Port(server), "SZ-2-0", DATA_TYPE_TRANSACTION);
  ASSERT_NE(handle, nullptr);
  QLXInstance instance;
  BridgeHost host(instance);
  const Reply reply =
      Trans(instance, MSG_SYS_OPEN_REQ,
            OpenRequest({servers_.Port(server)}, "SZ-2-0", DATA_TYPE_TRANSACTION));
  ASSERT_EQ(reply.result, QLX_ERR_SUCCESS);
  WaitUntilSettled([&] { return int64_t(host.Count()) + app.DataMessages(); });
  EXPECT_EQ(QLX_Close(handle), QLX_ERR_SUCCESS);
  EXPECT_EQ(Trans(instance, MSG_SYS_CLOSE, "").result, QLX_ERR_SUCCESS);
  host.Stop();

  std::map<std::string, std::string> delivered, framed;
  for (const std::shared_ptr<const Received>& r : app.Data()) {
    if (r->msg.nMsgID != MSG_DATA_TRANSACTION) continue;
    for (int i = 0; i < r->msg.Count(); ++i) {
      const QLX_TRANSACTION t = r->msg.At<QLX_TRANSACTION>(i);
      delivered[Text(t.szKoraCode)] += char(t.nBSFlag);
    }
  }
  for (const TakenFrame& f : host.Frames()) {
    if (f.id != MSG_DATA_TRANSACTION) continue;
    const TransactionData trades = f.Parsed<TransactionData>();
    for (const Step_TransactionData& t : trades.step_transactiondata())
      framed[t.szkoracode()] += char(t.nbsflag());
  }
  const std::vector<qlxserver::LogValue> log = servers_.Log();
  // The application's connection came first.
  EXPECT_EQ(delivered, SidesSent(log, server, 1));
  EXPECT_EQ(framed, SidesSent(log, server, 2));
  std::map<char, int> seen;
  for (const auto& entry : delivered)
    for (char side : entry.second) ++seen[side];
  EXPECT_GT(seen['B'], 0);
  EXPECT_GT(seen['S'], 0);
  EXPECT_GT(seen[' '], 0);
  EXPECT_EQ(seen.size(), 3u) << "only 'B', 'S' and ' '";
}

// --- Refusals. ---

// A request that does not parse is refused with -98 before anything
// changes: no subscription wiped, no proxy installed, no connection made, no
// setting changed.
TEST_F(MessageInterface, ARequestThatDoesNotParseChangesNothing) {
  const std::string garbage = "\xFF\xFF\xFF\xFF";
  QLXInstance instance;
  // Before any open: nothing is opened, no proxy installed.
  const tagPROXY_DATA before = SetFrameworkProxy(RZ_PROXY_SOCKS5, "127.0.0.3", 1080);
  QLXProxyOpenReq proxyOpen;  // lacks the proxy's fields
  proxyOpen.mutable_qlxserverinfo()->CopyFrom(
      OpenRequest({servers_.Port(server_)}, "SZ-2-0", 0).qlxserverinfo());
  proxyOpen.set_type_flags(0);
  proxyOpen.set_trans_mde(0);
  for (const std::string& body : {garbage, proxyOpen.SerializePartialAsString()}) {
    const Reply reply = Trans(instance, MSG_SYS_PROXY_OPEN_REQ, body);
    EXPECT_EQ(reply.result, QLX_ERR_INVALID_PARAMS);
    EXPECT_EQ(reply.frame.id, 0);
  }
  const tagPROXY_DATA after = CurrentProxySetting();
  CRZNetFrameProcessor::SetProxy(nullptr);
  EXPECT_EQ(std::memcmp(&after, &before, sizeof before), 0);
  EXPECT_EQ(Trans(instance, MSG_SYS_OPEN_REQ, garbage).result, QLX_ERR_INVALID_PARAMS);
  EXPECT_EQ(Handshakes(servers_), 0);

  const uint32_t interval = EnvSettings::GetInstance().HeartbeatInterval();
  QLXSetEnvReq setEnv;
  setEnv.set_env(QLX_ENV_HEARTBEAT_INTERVAL);  // no value
  EXPECT_EQ(Trans(instance, MSG_SYS_SETENV, setEnv.SerializePartialAsString()).result,
            QLX_ERR_INVALID_PARAMS);
  EXPECT_EQ(EnvSettings::GetInstance().HeartbeatInterval(), interval);

  // An open instance subscribed to a code keeps it.
  BridgeHost host(instance);
  QLXOpenReq open = OpenRequest({servers_.Port(server_)}, "SZ-2-0", 0);
  open.set_sub_scriptions("000001.SZ");
  ASSERT_EQ(Trans(instance, MSG_SYS_OPEN_REQ, open).result, QLX_ERR_SUCCESS);
  ASSERT_TRUE(WaitUntil([&] { return host.CountOf(MSG_SYS_CODETABLE_RESULT) == 1; }, 5000));
  const int subscriptions = RequestsOf(servers_, kSubscriptionRequest);
  QLXSubScription onlyCodes;  // no style: a full reset were it served
  onlyCodes.set_strsubscriptions("000001.SZ");
  for (const std::string& body : {garbage, onlyCodes.SerializePartialAsString()}) {
    const Reply reply = Trans(instance, MSG_SYS_SUB, body);
    EXPECT_EQ(reply.result, QLX_ERR_INVALID_PARAMS);
    EXPECT_EQ(reply.frame.id, 0);
  }
  for (int32_t id : {MSG_SYS_CODE_REQ, MSG_SYS_OPTION_REQ}) {
    const Reply reply = Trans(instance, id, garbage);
    EXPECT_EQ(reply.result, QLX_ERR_INVALID_PARAMS) << id;
    EXPECT_EQ(reply.frame.id, 0) << id;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(RequestsOf(servers_, kSubscriptionRequest), subscriptions);
  // The code is still subscribed: removing it is sent.
  QLXSubScription remove;
  remove.set_strsubscriptions("000001.SZ");
  remove.set_nsubstyle(QLXSubScription::SUBSCRIPTION_DEL);
  EXPECT_EQ(Trans(instance, MSG_SYS_SUB, remove).result, QLX_ERR_SUCCESS);
  EXPECT_TRUE(WaitUntil(
      [&] { return RequestsOf(servers_, kSubscriptionRequest) == subscriptions + 1; }, 2000));
  EXPECT_EQ(Trans(instance, MSG_SYS_CLOSE, "").result, QLX_ERR_SUCCESS);
}

// TransMsg reads nothing beyond the length it is given (the frames are
// exact-size heap copies): a head that does not fit, or announces more body
// than there is, is refused; so is an id of no request.
TEST_F(MessageInterface, TransMsgReadsOnlyTheFrameItIsGiven) {
  // The library's log file starts with its instance manager (a handle check).
  int notAHandle = 0;
  EXPECT_EQ(QLX_Close(&notAHandle), QLX_ERR_INVALID_PARAMS);
  QLXInstance instance;
  QLXGetCodeTableReq request;
  request.set_market("SZ");
  const std::string whole = Framed(MSG_SYS_CODE_REQ, request);
  struct Case {
    const char* name;
    std::string bytes;
  };
  std::string negative;
  LittleEndian::Append32(negative, uint32_t(-1));
  LittleEndian::Append32(negative, uint32_t(MSG_SYS_CODE_REQ));
  const Case cases[] = {
      {"empty", ""},
      {"half a head", whole.substr(0, 4)},
      {"a head without its body", whole.substr(0, 8)},
      {"body cut short", whole.substr(0, whole.size() - 1)},
      {"negative body length", negative},
      {"reply id", Framed(MSG_SYS_OPEN_RES, request)},
      {"invalid id", Framed(MSG_INVALID, request)},
      {"data id", Framed(MSG_DATA_MARKET, request)},
  };
  for (const Case& c : cases) {
    const testbytes::ExactCopy exact(c.bytes);
    int result = 12345;
    const TakenFrame reply = FrameOf(instance.TransMsg(exact.get(), exact.size(), &result));
    EXPECT_EQ(result, QLX_ERR_INVALID_PARAMS) << c.name;
    EXPECT_EQ(reply.id, 0) << c.name;
  }
  int result = 0;
  EXPECT_EQ(instance.TransMsg(nullptr, 8, &result).pData, nullptr);
  EXPECT_EQ(result, QLX_ERR_INVALID_PARAMS);
  // The whole frame is served (and refused for want of an open instance).
  EXPECT_EQ(Trans(instance, MSG_SYS_CODE_REQ, request).result, QLX_ERR_INVALID_PARAMS);
  // "Unknown request received" (GBK) was logged for the ids of no request.
  EXPECT_NE(LibraryLog().find("\xCA\xD5\xB5\xBD\xCE\xB4\xD6\xAA\xC7\xEB\xC7\xF3"),
            std::string::npos);
}

// CloseQLX forgets the instance it closed; a second open while one is open
// is refused and connects nothing.
TEST_F(MessageInterface, CloseForgetsTheInstanceAndASecondOpenIsRefused) {
  QLXInstance instance;
  BridgeHost host(instance);
  Open(instance, host);
  const Reply second =
      Trans(instance, MSG_SYS_OPEN_REQ, OpenRequest({servers_.Port(server_)}, "SZ-2-0", 0));
  EXPECT_EQ(second.result, QLX_ERR_INVALID_PARAMS);
  EXPECT_EQ(second.frame.id, 0);
  EXPECT_EQ(Handshakes(servers_), 1);
  // Head only: body length 0, id -77.
  EXPECT_EQ(Trans(instance, MSG_SYS_CLOSE, "").result, QLX_ERR_SUCCESS);
  EXPECT_EQ(Trans(instance, MSG_SYS_CLOSE, "").result, QLX_ERR_INVALID_PARAMS);
  QLXSubScription sub;
  sub.set_strsubscriptions("000001.SZ");
  sub.set_nsubstyle(QLXSubScription::SUBSCRIPTION_ADD);
  EXPECT_EQ(Trans(instance, MSG_SYS_SUB, sub).result, QLX_ERR_INVALID_PARAMS);
  // Open again once closed.
  const Reply again =
      Trans(instance, MSG_SYS_OPEN_REQ, OpenRequest({servers_.Port(server_)}, "SZ-2-0", 0));
  EXPECT_EQ(again.result, QLX_ERR_SUCCESS);
  EXPECT_EQ(again.frame.id, MSG_SYS_OPEN_RES);
}

// The destructor closes the open instance and releases the frames still
// waiting (the leak checker would see any left).
TEST_F(MessageInterface, TheDestructorClosesAndDrains) {
  std::unique_ptr<QLXInstance> instance(new QLXInstance);
  ASSERT_EQ(
      Trans(*instance, MSG_SYS_OPEN_REQ, OpenRequest({servers_.Port(server_)}, "SZ-2-0", kAllKinds))
          .result,
      QLX_ERR_SUCCESS);
  ASSERT_TRUE(WaitUntil([&] { return instance->m_asynMsgQueue.size() > 100; }, 5000));
  instance.reset();
  EXPECT_TRUE(WaitUntil(
      [&] {
        for (const qlxserver::LogValue& v : servers_.Log())
          if (v.Str("ev") == "close" && v.Str("reason") == "client closed the connection")
            return true;
        return false;
      },
      5000));
}

// The replies of the queries: the code table and an option code as
// QLX_GetCodeTable and QLX_GetOptionCodeInfo answer them; SetEnv passes the
// low 32 bits of its value.
TEST_F(MessageInterface, QueriesReplyWithFrames) {
  QLXInstance instance;
  BridgeHost host(instance);
  Open(instance, host);
  QLXGetCodeTableReq tableRequest;
  tableRequest.set_market("SZ");
  const Reply table = Trans(instance, MSG_SYS_CODE_REQ, tableRequest);
  ASSERT_EQ(table.result, QLX_ERR_SUCCESS);
  ASSERT_EQ(table.frame.id, MSG_SYS_CODE_RES);
  const QLXGetCodeTableRes codes = table.frame.Parsed<QLXGetCodeTableRes>();
  ASSERT_EQ(codes.basiccode_size(), 20);
  EXPECT_EQ(codes.basiccode(0).szkoracode(), "000001.SZ");
  EXPECT_EQ(codes.basiccode(0).szmarket(), "SZ");
  EXPECT_EQ(codes.basiccode(0).szenname(), "");
  tableRequest.set_market("SH");
  const Reply none = Trans(instance, MSG_SYS_CODE_REQ, tableRequest);
  EXPECT_EQ(none.result, QLX_ERR_NO_CODE_TABLE);
  EXPECT_EQ(none.frame.id, 0);

  QLXGetOptionCodeInfoReq optionRequest;
  optionRequest.set_sz_koracode("000001.SZ");
  const Reply option = Trans(instance, MSG_SYS_OPTION_REQ, optionRequest);
  ASSERT_EQ(option.result, QLX_ERR_SUCCESS);
  ASSERT_EQ(option.frame.id, MSG_SYS_OPTION_RES);
  const QLXGetOptionCodeInfoRes info = option.frame.Parsed<QLXGetOptionCodeInfoRes>();
  EXPECT_EQ(info.basiccode().DebugString(), codes.basiccode(0).DebugString());
  EXPECT_EQ(info.excode().nexerciseprice(), 0);
  EXPECT_EQ(info.excode().ch_contractid(), "");

  QLXSetEnvReq setEnv;
  setEnv.set_env(QLX_ENV_HEARTBEAT_INTERVAL);
  setEnv.set_value((int64_t(1) << 32) + 5);
  EXPECT_EQ(Trans(instance, MSG_SYS_SETENV, setEnv).result, QLX_ERR_SUCCESS);
  EXPECT_EQ(EnvSettings::GetInstance().HeartbeatInterval(), 5u);
  EXPECT_EQ(QLX_SetEnv(QLX_ENV_HEARTBEAT_INTERVAL, 0), QLX_ERR_SUCCESS);
  setEnv.set_env(9);
  EXPECT_EQ(Trans(instance, MSG_SYS_SETENV, setEnv).result, QLX_ERR_INVALID_PARAMS);
  EXPECT_EQ(Trans(instance, MSG_SYS_CLOSE, "").result, QLX_ERR_SUCCESS);
}

}  // namespace
}  // namespace apitest
