// The market-data test server, driven over loopback sockets by a tiny
// client written without the library's network code: the handshake and the
// exact bytes of a login answer, the log of the exchange, a code table in
// segments decoded by the library's code-table decoder, a snapshot and an
// incremental stream (cut anywhere, compressed, in kind-1 segments) decoded
// by the library's record-stream decoder into the simulator's state, the
// scenarios, and the executable's first line.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "QLSave/MemSave.h"
#include "QLSave/StoredTime.h"
#include "QLSave/TradeDataManager.h"
#include "common/LittleEndian.h"
#include "schemas/QLXMsgs.pb.h"
#include "testpeers/marketdata/ClientSide.h"
#include "testpeers/marketdata/MarketSimulator.h"
#include "testpeers/qlxserver/QlxTestServer.h"
#include "testpeers/qlxserver/ServerLog.h"
#include "tests/common/TestBytes.h"
#include "tests/common/WaitUntil.h"
#include "tests/testpeers/TinyClient.h"

namespace {

using qlxserver::QlxTestServer;
using qlxserver::Scenario;
using qlxserver::ServerConfig;
using testbytes::Bytes;
using tinyclient::Message;
using tinyclient::TinyClient;

constexpr int kDate = 20261211;

// A server on a port of the system's choosing, stopped with the test.
struct Running {
  explicit Running(const ServerConfig& config, qlxserver::EventLog* log = nullptr)
      : server(config, 0, log) {
    std::string error;
    EXPECT_TRUE(server.Start(&error)) << error;
  }
  QlxTestServer server;
};

ServerConfig Config(const std::string& markets) {
  ServerConfig c;
  std::string error;
  const char* argv[] = {"qlx_test_server", "--markets", markets.c_str()};
  EXPECT_EQ(qlxserver::ParseServerOptions(3, const_cast<char**>(argv), &c, &error),
            qlxserver::ParseResult::kRun)
      << error;
  return c;
}

QLXMsgs::LoginReq Login() {
  QLXMsgs::LoginReq req;
  req.set_username("u");
  req.set_password("p");
  req.set_transmode(0);
  req.set_transprotocolver(3);
  req.set_version(12289);
  return req;
}

template <typename T>
T Parse(const Message& m) {
  T body;
  EXPECT_TRUE(body.ParseFromArray(m.body.data(), int(m.body.size())));
  return body;
}

void SendLogin(TinyClient& client, uint16_t port) {
  ASSERT_TRUE(client.Connect(port)) << client.Error();
  ASSERT_TRUE(client.Send(qlxserver::ID_QLXAPI_LOGIN, Login()));
}

// A login, then a subscription to the data kinds.
void LogIn(TinyClient& client, uint16_t port, int kinds) {
  SendLogin(client, port);
  Message m;
  ASSERT_TRUE(client.ReceiveId(qlxserver::ID_QLXAPI_LOGINANSWER, &m)) << client.Error();
  ASSERT_EQ(Parse<QLXMsgs::LoginAnswerResV3>(m).result(), 1);
  QLXMsgs::SubscriptionReq kindsReq;
  kindsReq.set_operatortype(QLXMsgs::SubscriptionReq::Set);
  kindsReq.set_subscriptiondatatype(kinds);
  ASSERT_TRUE(client.Send(qlxserver::ID_QLXAPI_SUBSCRIPTION, kindsReq, 100));
  ASSERT_TRUE(client.ReceiveId(qlxserver::ID_QLXAPI_SUBSCRIPTIONRSP, &m)) << client.Error();
}

bool Request(TinyClient& client, int32_t msgId, const std::string& key) {
  if (msgId == qlxserver::ID_QLXAPI_CODETABLEREQ) {
    QLXMsgs::CodeTableReqV3 req;
    req.set_market_key(key);
    req.set_data_version(0);
    return client.Send(msgId, req);
  }
  QLXMsgs::DynDataReqV3 req;
  req.set_market_key(key);
  req.set_data_version(1);
  req.set_current_data_pos(0);
  return client.Send(msgId, req);
}

// The code table of a market, reassembled from its segments.
std::vector<char> ReceiveCodeTable(TinyClient& client, const std::string& key, int* segments) {
  std::vector<char> table;
  *segments = 0;
  Message m;
  while (client.ReceiveId(qlxserver::ID_QLXAPI_CODETABLE, &m)) {
    const auto seg = Parse<QLXMsgs::CodeTableResV3>(m);
    EXPECT_EQ(seg.market_key(), key);
    EXPECT_EQ(seg.data_version(), 1);
    EXPECT_EQ(seg.code_date(), kDate);
    EXPECT_EQ(seg.error_code(), 0);
    EXPECT_EQ(size_t(seg.code_data_pos()), table.size()) << "segments arrive in order";
    table.insert(table.end(), seg.code_table_seg().begin(), seg.code_table_seg().end());
    ++*segments;
    if (table.size() >= size_t(seg.code_table_size())) break;
  }
  return table;
}

// ---- Handshake, login and the log ----

// A server log in a new temporary file, removed at the end.
struct TempLog {
  TempLog() {
    const int fd = mkstemp(&path[0]);
    EXPECT_GE(fd, 0);
    if (fd >= 0) close(fd);
    std::string error;
    EXPECT_TRUE(log.Open(path, &error)) << error;
  }
  ~TempLog() { unlink(path.c_str()); }
  std::string path = "/tmp/qlx_server_log_XXXXXX";
  qlxserver::EventLog log;
};

TEST(QlxTestServer, HandshakeLoginAnswerBytesAndTheLog) {
  TempLog temp;
  qlxserver::EventLog& log = temp.log;
  std::string error;
  ServerConfig config = Config("SZ-2-0:shares:5");
  config.serverName = "Srv";
  config.clientName = "C";
  Bytes loginRequest;
  {
    Running running(config, &log);
    TinyClient client;
    ASSERT_TRUE(client.Connect(running.server.Port())) << client.Error();
    // The reply: the server's name in bytes 0-99, the client's in 100-255.
    Bytes reply(256, 0);
    std::memcpy(reply.data(), "Srv", 3);
    std::memcpy(reply.data() + 100, "C1", 2);
    EXPECT_EQ(client.HandshakeReply(), reply);

    ASSERT_TRUE(client.Send(qlxserver::ID_QLXAPI_LOGIN, Login()));
    Message m;
    ASSERT_TRUE(client.Receive(&m)) << client.Error();
    const Bytes expected = {
        // Outer head: word 1, zeros, blob length 96 (16 + 4 + 3 + 73).
        0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x60, 0x00, 0x00, 0x00,
        // Switch head: zeros, name lengths 4 and 3, 0, blob length 80.
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04, 0x03, 0x00, 0x00, 0x50, 0x00, 0x00,
        0x00, 'S', 'r', 'v', 0x00, 'C', '1', 0x00,  // source and destination names
        // Packet head: length 20, kind 0, subtype 0, flags 0; AppFlag
        // 0x00010003; payload 53; message type 0; sequence 0x20000000.
        0x14, 0x00, 0x00, 0x00, 0x03, 0x00, 0x01, 0x00, 0x35, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
        0x00, 0x00, 0x00, 0x00, 0x20,
        // Protocol head: length 12, 0, value 0; id 1002; total 53.
        0x0C, 0x00, 0x00, 0x00, 0xEA, 0x03, 0x00, 0x00, 0x35, 0x00, 0x00, 0x00,
        // LoginAnswerResV3: field 2 info, 14 bytes "login accepted".
        0x12, 0x0E, 'l', 'o', 'g', 'i', 'n', ' ', 'a', 'c', 'c', 'e', 'p', 't', 'e', 'd',
        // Field 3 result 1.
        0x18, 0x01,
        // Field 6 marketDate, 13 bytes: field 1 market_key "SZ-2-0", field 2
        // nDynDate 20261211 (0x135295B as a varint: DB D2 D4 09).
        0x32, 0x0D, 0x0A, 0x06, 'S', 'Z', '-', '2', '-', '0', 0x10, 0xDB, 0xD2, 0xD4, 0x09,
        // Field 7 opened_markets "SZ-2-0".
        0x3A, 0x06, 'S', 'Z', '-', '2', '-', '0'};
    EXPECT_EQ(client.LastFrames(), expected);
    // What the log must show of the request: head {12, 0, 0, 1001, 12 +
    // body} and the body.
    const std::string body = Login().SerializeAsString();
    loginRequest = {0x0C, 0x00, 0x00, 0x00, 0xE9, 0x03, 0x00, 0x00, uint8_t(12 + body.size()),
                    0,    0,    0};
    loginRequest.insert(loginRequest.end(), body.begin(), body.end());
  }  // the server stops: every line is written

  std::vector<qlxserver::LogValue> entries;
  ASSERT_TRUE(qlxserver::ReadServerLog(temp.path, &entries, &error)) << error;
  int handshakes = 0, logins = 0, answers = 0;
  for (const qlxserver::LogValue& e : entries) {
    EXPECT_GT(e.Int("t"), 0);
    if (e.Str("ev") == "handshake") {
      ++handshakes;
      EXPECT_TRUE(e["valid"].AsBool());
      EXPECT_EQ(e.Str("client_name"), "C1");
    }
    if (e.Str("ev") != "packet") continue;
    if (e.Str("dir") == "in" && e.Int("msg_id") == qlxserver::ID_QLXAPI_LOGIN) {
      ++logins;
      EXPECT_EQ(e.HexBytes("hex"), loginRequest);
      EXPECT_EQ(e.Str("msg"), "QLXMsgs.LoginReq");
      EXPECT_EQ(e["body"].Int("version"), 12289);
      EXPECT_EQ(e.Int("app_flag"), 0x10003);
      EXPECT_EQ(e.Str("src"), "Client1");
    }
    if (e.Str("dir") == "out" && e.Int("msg_id") == qlxserver::ID_QLXAPI_LOGINANSWER) {
      ++answers;
      EXPECT_EQ(e["body"].Int("result"), 1);
      EXPECT_EQ(e["body"]["marketDate"].Items().at(0).Str("market_key"), "SZ-2-0");
      EXPECT_EQ(e.Int("seq"), 0x20000000);
      EXPECT_EQ(e.Int("total_len"), 53);
    }
  }
  EXPECT_EQ(handshakes, 1);
  EXPECT_EQ(logins, 1);
  EXPECT_EQ(answers, 1);
}

// A running server's log is read while it writes: a last line without its
// end is left out, and a whole line that does not parse is an error.
TEST(QlxTestServer, TheLogReaderTakesWholeLinesOnly) {
  TempLog temp;
  const struct {
    const char* text;
    size_t entries;  // or the error, when not empty
    const char* error;
  } cases[] = {
      {"{\"ev\":\"a\"}\n{\"ev\":\"b\"}\n", 2, ""},
      {"{\"ev\":\"a\"}\n{\"ev\":\"b\"}\n{\"ev\":\"c", 2, ""},
      {"{\"ev\":\"a\"}\n{\"ev\":\"b\n{\"ev\":\"c\"}\n", 0, "line 2: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    FILE* file = std::fopen(temp.path.c_str(), "w");
    ASSERT_NE(file, nullptr);
    std::fputs(c.text, file);
    std::fclose(file);
    std::vector<qlxserver::LogValue> entries;
    std::string error;
    const bool read = qlxserver::ReadServerLog(temp.path, &entries, &error);
    EXPECT_EQ(read, *c.error == '\0') << error;
    EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
    if (read) {
      EXPECT_EQ(entries.size(), c.entries);
    }
  }
}

// ---- Code table ----

TEST(QlxTestServer, CodeTableInSegmentsDecodesToTheMarketsSecurities) {
  ServerConfig config = Config("SZ-2-0:shares:40,SH-1-0:index:3");
  config.codeSegment = 300;
  config.authMarkets = {"SZ-2-0", "CF-1-0"};  // CF is authorised but not carried
  Running running(config);
  TinyClient client;
  LogIn(client, running.server.Port(), 0);

  ASSERT_TRUE(Request(client, qlxserver::ID_QLXAPI_CODETABLEREQ, "SZ-2-0"));
  int segments = 0;
  std::vector<char> table = ReceiveCodeTable(client, "SZ-2-0", &segments);
  ASSERT_GT(table.size(), 104u + 2);
  EXPECT_EQ(segments, int((table.size() + 299) / 300));
  EXPECT_EQ(uint8_t(table[0]), 0xFF);
  EXPECT_EQ(uint8_t(table[1]), 0xFF);
  EXPECT_EQ(table[2 + 24], 10);  // the head's book depth
  int count = 0;
  std::unique_ptr<QL_Code_Packet[]> codes(
      CMemSave::DecompressCodeTable(0, table.data() + 2, int(table.size()) - 2, count));
  ASSERT_EQ(count, 40);
  streamtest::MarketSimulator expected(config.markets[0], kDate, qlxserver::MarketSeed(1, 0));
  for (int i = 0; i < count; ++i) {
    const QLMarketData_Packet& s = expected.State(i);
    EXPECT_STREQ(codes[i].chCode, s.chCode);
    EXPECT_STREQ(codes[i].chName, s.chName);
    EXPECT_EQ(codes[i].nType, s.nType);
    EXPECT_EQ(codes[i].nRecord, i + 2);
  }
  EXPECT_STREQ(codes[0].chCode, "000001");

  // Markets not served: authorised but not carried, carried but not
  // authorised.
  for (const char* key : {"CF-1-0", "SH-1-0"}) {
    ASSERT_TRUE(Request(client, qlxserver::ID_QLXAPI_CODETABLEREQ, key));
    Message m;
    ASSERT_TRUE(client.ReceiveId(qlxserver::ID_QLXAPI_CODETABLE, &m)) << key;
    const auto refusal = Parse<QLXMsgs::CodeTableResV3>(m);
    EXPECT_EQ(refusal.error_code(), 1) << key;
    EXPECT_FALSE(refusal.has_code_table_seg()) << key;
  }
}

// ---- Snapshot and stream ----

// A client's store of one market: built from the code table at the head of
// a snapshot, then fed the snapshot's records and the incremental stream as
// the client core does (appended to pending bytes, decoded as far as they
// go).
class Receiver {
 public:
  Receiver() : manager_(streamtest::ClientManagerConfig()) {}

  void Snapshot(const std::string& key, const std::vector<char>& bytes, int codeSize) {
    dyn_ = manager_.OpenDynData(key);
    ASSERT_NE(dyn_, nullptr);
    store_ = dyn_->GetQLXSave();
    QLXMarketExchangeSet* set = const_cast<QLXMarketExchangeSet*>(store_->GetMarketSet());
    set->nAskBidDeeps = int8_t(bytes[26]);
    set->nAskBidFlags = int8_t(bytes[27]);
    std::vector<char> block(bytes.begin() + 2, bytes.begin() + codeSize);
    int count = 0;
    std::unique_ptr<QL_Code_Packet[]> codes(
        store_->DecompressCodeTable(block.data(), int(block.size()), count));
    ASSERT_GT(count, 0);
    ASSERT_TRUE(dyn_->Create(kDate, codes.get(), count));
    Receive(bytes.data() + codeSize, bytes.size() - size_t(codeSize));
  }

  void Receive(const char* p, size_t n) {
    pending_.insert(pending_.end(), p, p + n);
    if (streamtest::DecodePending(*store_, pending_) < 0) ++errors_;
  }

  // What more data would do: records that wait for the bytes after them
  // come out.
  void Flush() {
    const char fillers[6] = {char(0xFF), char(0xFF), char(0xFF),
                             char(0xFF), char(0xFF), char(0xFF)};
    Receive(fillers, sizeof fillers);
  }

  CQLXUnSave& store() { return *store_; }
  int errors() const { return errors_; }

 private:
  CTradeDataManager manager_;
  std::shared_ptr<CDynData> dyn_;
  std::shared_ptr<CQLXUnSave> store_;
  std::vector<char> pending_;
  int errors_ = 0;
};

// The snapshot's segments: positions 0, 1, ... then -2 with the code size.
std::vector<char> ReceiveSnapshot(TinyClient& client, const std::string& key, int* codeSize,
                                  int* segments) {
  std::vector<char> bytes;
  Message m;
  for (*segments = 0; client.ReceiveId(qlxserver::ID_QLXAPI_DYNDATA, &m); ++*segments) {
    const auto seg = Parse<QLXMsgs::DynDataV3>(m);
    EXPECT_EQ(seg.market_key(), key);
    EXPECT_EQ(seg.data_type(), 0);
    if (seg.data_pos() == -2) {
      EXPECT_TRUE(seg.data_seg().empty());
      *codeSize = seg.code_size();
      break;
    }
    EXPECT_EQ(seg.data_pos(), *segments);
    bytes.insert(bytes.end(), seg.data_seg().begin(), seg.data_seg().end());
  }
  return bytes;
}

// Asks for a market's data and builds the receiver's store from the snapshot.
void Follow(TinyClient& client, const std::string& key, Receiver* receiver) {
  ASSERT_TRUE(Request(client, qlxserver::ID_QLXAPI_DYNDATAREQ, key));
  int codeSize = 0, segments = 0;
  const std::vector<char> snapshot = ReceiveSnapshot(client, key, &codeSize, &segments);
  receiver->Snapshot(key, snapshot, codeSize);
}

void ExpectStoreHolds(CQLXUnSave& store, streamtest::MarketSimulator& sim) {
  const int depth = streamtest::BookDepthOf(sim.Setup());
  const bool orderCounts = streamtest::BookOrderCountsOf(sim.Setup());
  for (int i = 0; i < sim.Count(); ++i) {
    const QLMarketData_Packet& s = sim.State(i);
    const QLMarketData_Packet* d = store.GetMarketData(s.chCode);
    ASSERT_NE(d, nullptr) << s.chCode;
    EXPECT_STREQ(d->chName, s.chName) << s.chCode;
    EXPECT_EQ(d->nDate, s.nDate) << s.chCode;
    EXPECT_EQ(d->nTime, s.nTime) << s.chCode;
    EXPECT_EQ(d->nMilliSecond, s.nMilliSecond) << s.chCode;
    EXPECT_EQ(d->nMatch, s.nMatch) << s.chCode;
    EXPECT_EQ(d->nHigh, s.nHigh) << s.chCode;
    EXPECT_EQ(d->nLow, s.nLow) << s.chCode;
    EXPECT_EQ(d->iVolume, s.iVolume) << s.chCode;
    EXPECT_EQ(d->iTurnover, s.iTurnover) << s.chCode;
    EXPECT_EQ(d->nMatchItems, s.nMatchItems) << s.chCode;
    const auto& db = d->ABData.Sec;
    const auto& sb = s.ABData.Sec;
    EXPECT_EQ(std::memcmp(db.nBidPrice, sb.nBidPrice, 4 * size_t(depth)), 0) << s.chCode;
    EXPECT_EQ(std::memcmp(db.nAskPrice, sb.nAskPrice, 4 * size_t(depth)), 0) << s.chCode;
    EXPECT_EQ(std::memcmp(db.iBidVol, sb.iBidVol, 8 * size_t(depth)), 0) << s.chCode;
    EXPECT_EQ(std::memcmp(db.iAskVol, sb.iAskVol, 8 * size_t(depth)), 0) << s.chCode;
    if (orderCounts) {
      EXPECT_EQ(std::memcmp(db.nBidOrders, sb.nBidOrders, 4 * size_t(depth)), 0) << s.chCode;
      EXPECT_EQ(std::memcmp(db.nAskOrders, sb.nAskOrders, 4 * size_t(depth)), 0) << s.chCode;
    }
    EXPECT_EQ(std::memcmp(&d->OrderQueue, &s.OrderQueue, sizeof s.OrderQueue), 0) << s.chCode;
    if (d->nTickItems[3] > 0) {  // the last transaction and order the client holds
      EXPECT_EQ(d->Step.nTime & kSecondsMask, s.Step.nTime) << s.chCode;
      EXPECT_EQ(d->Step.nPrice, s.Step.nPrice) << s.chCode;
      EXPECT_EQ(d->Step.nVolume, s.Step.nVolume) << s.chCode;
    }
    if (d->nTickItems[5] > 0) {
      EXPECT_EQ(d->Order.nOrder, s.Order.nOrder) << s.chCode;
    }
  }
}

// The stream a server sends of the simulator's market, every data kind
// asked for, after the snapshot and up to the server's record count: the
// simulator of the server's seed makes the snapshot, then steps.
const std::vector<char>& StreamAfterSnapshot(streamtest::MarketSimulator& sim, int64_t records) {
  sim.AppendSnapshot(streamtest::kAllDataKinds);
  const int64_t snapshotRecords = sim.Builder().Records();
  sim.Builder().MutableBytes().clear();
  while (sim.Builder().Records() - snapshotRecords < records) sim.Step(streamtest::kAllDataKinds);
  return sim.Builder().Bytes();
}

TEST(QlxTestServer, SnapshotAndStreamDecodeToTheSimulatorsState) {
  ServerConfig config = Config("SZ-2-0:shares:1000,HK-2-0:hk:60");
  config.rate = 0;
  config.batchRecords = 50;
  config.maxRecords = 3000;
  config.dynCut = 97;              // messages end in the middle of records
  config.snapshotSegment = 70000;  // a first segment beyond one packet
  config.compress = true;
  config.writeCut = 64;
  config.writeCutRandom = true;  // writes of 1 to 64 bytes
  Running running(config);
  TinyClient client;
  LogIn(client, running.server.Port(), streamtest::kAllDataKinds);

  for (size_t market = 0; market < config.markets.size(); ++market) {
    const std::string key = config.markets[market].key;
    SCOPED_TRACE(key);
    ASSERT_TRUE(Request(client, qlxserver::ID_QLXAPI_CODETABLEREQ, key));
    int segments = 0;
    ReceiveCodeTable(client, key, &segments);
    ASSERT_TRUE(Request(client, qlxserver::ID_QLXAPI_DYNDATAREQ, key));
    int codeSize = 0;
    const std::vector<char> snapshot = ReceiveSnapshot(client, key, &codeSize, &segments);
    ASSERT_GT(codeSize, 0);
    EXPECT_EQ(segments, int((snapshot.size() + 69999) / 70000));
    if (market == 0) {
      EXPECT_GT(snapshot.size(), 70000u) << "its first message went in kind-1 segments";
    }

    streamtest::MarketSimulator sim(config.markets[market], kDate,
                                    qlxserver::MarketSeed(config.seed, market));
    const std::vector<char>& stream = StreamAfterSnapshot(sim, config.maxRecords);

    Receiver receiver;
    receiver.Snapshot(key, snapshot, codeSize);
    std::vector<char> received;
    Message m;
    int messages = 0;
    while (received.size() < stream.size() && client.ReceiveId(qlxserver::ID_QLXAPI_DYNDATA, &m)) {
      const auto seg = Parse<QLXMsgs::DynDataV3>(m);
      if (seg.market_key() != key) continue;
      EXPECT_NE(seg.data_type(), 0);
      EXPECT_LE(seg.data_seg().size(), 97u);
      received.insert(received.end(), seg.data_seg().begin(), seg.data_seg().end());
      EXPECT_EQ(size_t(seg.data_pos()), received.size());
      receiver.Receive(seg.data_seg().data(), seg.data_seg().size());
      ++messages;
    }
    EXPECT_TRUE(received == stream);
    EXPECT_GT(messages, int(stream.size() / 97));
    receiver.Flush();
    EXPECT_EQ(receiver.errors(), 0);
    ExpectStoreHolds(receiver.store(), sim);
  }
}

// The segments of the answers to n data requests, one after the other: an
// answer's snapshot segments up to the stream that follows them (stream
// messages before them are passed over).
typedef std::vector<QLXMsgs::DynDataV3> Segments;
std::vector<Segments> Snapshots(TinyClient& client, const std::string& key, int n) {
  std::vector<Segments> snapshots(static_cast<size_t>(n));
  for (Segments& segments : snapshots) {
    EXPECT_TRUE(Request(client, qlxserver::ID_QLXAPI_DYNDATAREQ, key));
    Message m;
    while (client.ReceiveId(qlxserver::ID_QLXAPI_DYNDATA, &m)) {
      const auto seg = Parse<QLXMsgs::DynDataV3>(m);
      if (seg.data_type() != 0 && segments.empty()) continue;
      if (seg.data_type() != 0) break;
      segments.push_back(seg);
    }
  }
  return snapshots;
}

// ---- Scenarios ----

// One scenario on a market of 20 shares at 2,000 records a second: the test
// sets what the scenario needs in config_, Start runs the server and logs
// the client in, subscribed to every kind, and the test plays the client's
// part.
class QlxTestServerScenario : public ::testing::Test {
 protected:
  QlxTestServerScenario() : config_(Config("SZ-2-0:shares:20")) { config_.rate = 2000; }

  void Start(qlxserver::Scenario scenario) {
    config_.scenario = scenario;
    running_.reset(new Running(config_));
    LogIn(client_, running_->server.Port(), streamtest::kAllDataKinds);
  }

  const std::string key_ = "SZ-2-0";
  ServerConfig config_;
  std::unique_ptr<Running> running_;
  TinyClient client_;
};

TEST_F(QlxTestServerScenario, RefusedDataRequestThenServed) {
  ASSERT_NO_FATAL_FAILURE(Start(Scenario::kRefuseData));
  ASSERT_TRUE(Request(client_, qlxserver::ID_QLXAPI_DYNDATAREQ, key_));
  Message m;
  ASSERT_TRUE(client_.ReceiveId(qlxserver::ID_QLXAPI_DYNDATARSP, &m));
  EXPECT_EQ(Parse<QLXMsgs::DynDataRspV3>(m).result(), 1);
  ASSERT_TRUE(Request(client_, qlxserver::ID_QLXAPI_DYNDATAREQ, key_));
  ASSERT_TRUE(client_.Receive(&m));
  EXPECT_EQ(m.msgId, qlxserver::ID_QLXAPI_DYNDATA);
  EXPECT_EQ(Parse<QLXMsgs::DynDataV3>(m).data_type(), 0);
}

TEST_F(QlxTestServerScenario, CodeUpdateAfterATime) {
  config_.afterMs = 200;
  ASSERT_NO_FATAL_FAILURE(Start(Scenario::kCodeUpdate));
  // The client's table until the notice: the snapshot's and the new codes
  // of the stream.
  Receiver receiver;
  Follow(client_, key_, &receiver);
  Message m;
  while (client_.Receive(&m) && m.msgId == qlxserver::ID_QLXAPI_DYNDATA) {
    const auto seg = Parse<QLXMsgs::DynDataV3>(m);
    receiver.Receive(seg.data_seg().data(), seg.data_seg().size());
  }
  ASSERT_EQ(m.msgId, qlxserver::ID_QLXAPI_CODEUPDATE);
  const auto notice = Parse<QLXMsgs::QuotationDataChangeNotificationV3>(m);
  EXPECT_EQ(notice.market_key(), key_);
  EXPECT_EQ(notice.ndataversion(), 2);
  int known = 0;
  receiver.store().GetCodeTable(known);

  ASSERT_TRUE(Request(client_, qlxserver::ID_QLXAPI_CODETABLEREQ, key_));
  ASSERT_TRUE(client_.ReceiveId(qlxserver::ID_QLXAPI_CODETABLE, &m));
  const auto seg = Parse<QLXMsgs::CodeTableResV3>(m);
  EXPECT_EQ(seg.data_version(), 2);
  int count = 0;
  std::string block = seg.code_table_seg().substr(2);
  std::unique_ptr<QL_Code_Packet[]> codes(
      CMemSave::DecompressCodeTable(0, block.data(), int(block.size()), count));
  EXPECT_EQ(count, known + 1) << "the security listed by the update";
}

TEST_F(QlxTestServerScenario, BadRecordsInARow) {
  config_.afterMs = 100;
  config_.badRecords = 3;
  ASSERT_NO_FATAL_FAILURE(Start(Scenario::kDecodeErrors));
  Receiver receiver;
  Follow(client_, key_, &receiver);
  Message m;
  while (receiver.errors() < 3 && client_.ReceiveId(qlxserver::ID_QLXAPI_DYNDATA, &m)) {
    const auto seg = Parse<QLXMsgs::DynDataV3>(m);
    receiver.Receive(seg.data_seg().data(), seg.data_seg().size());
  }
  EXPECT_EQ(receiver.errors(), 3) << "each message meets the first bad record";
}

TEST_F(QlxTestServerScenario, UnregisterPacket) {
  config_.afterMs = 100;
  ASSERT_NO_FATAL_FAILURE(Start(Scenario::kUnregister));
  Message m;
  do {
    ASSERT_TRUE(client_.Receive(&m)) << client_.Error();
  } while (!m.system);
  EXPECT_EQ(m.subType, 0);
  EXPECT_EQ(m.payload, (Bytes{0x03, 0x00, 0x01, 0x00}));  // AppFlag 0x10003
}

TEST_F(QlxTestServerScenario, MalformedCodeTableSegmentsFirst) {
  ASSERT_NO_FATAL_FAILURE(Start(Scenario::kBadCodeSegments));
  ASSERT_TRUE(Request(client_, qlxserver::ID_QLXAPI_CODETABLEREQ, key_));
  Message m;
  std::vector<std::pair<int, bool>> opening;  // position, has bytes
  int size = 0;
  for (int i = 0; i < 3 && client_.ReceiveId(qlxserver::ID_QLXAPI_CODETABLE, &m); ++i) {
    const auto seg = Parse<QLXMsgs::CodeTableResV3>(m);
    size = seg.code_table_size();
    opening.emplace_back(seg.code_data_pos(), seg.has_code_table_seg());
  }
  const std::vector<std::pair<int, bool>> expected = {{0, false}, {-1, true}, {size, true}};
  EXPECT_EQ(opening, expected) << "empty, before the table, at its end";
  int segments = 0;
  const std::vector<char> table = ReceiveCodeTable(client_, key_, &segments);
  EXPECT_EQ(uint8_t(table.at(0)), 0xFF) << "then the whole table";
}

TEST_F(QlxTestServerScenario, FirstSnapshotsLastSegmentLost) {
  ASSERT_NO_FATAL_FAILURE(Start(Scenario::kLostSnapshotSegment));
  const std::vector<Segments> snapshots = Snapshots(client_, key_, 2);
  ASSERT_FALSE(snapshots[0].empty());
  EXPECT_NE(snapshots[0].back().data_pos(), -2)
      << "the stream follows a snapshot without its last segment";
  ASSERT_FALSE(snapshots[1].empty());
  EXPECT_EQ(snapshots[1].back().data_pos(), -2);
}

// The first answer's last segment comes at the head of the second answer,
// whose own last segment never comes; the third answer is whole.
TEST_F(QlxTestServerScenario, FirstSnapshotsLastSegmentLateAndTheSecondsLost) {
  ASSERT_NO_FATAL_FAILURE(Start(Scenario::kLateSnapshotSegment));
  const std::vector<Segments> answers = Snapshots(client_, key_, 3);
  ASSERT_FALSE(answers[0].empty());
  EXPECT_NE(answers[0].back().data_pos(), -2);
  size_t firstBytes = 0;
  for (const QLXMsgs::DynDataV3& seg : answers[0]) firstBytes += seg.data_seg().size();
  ASSERT_GE(answers[1].size(), 2u);
  EXPECT_EQ(answers[1].front().data_pos(), -2) << "the first answer's end, late";
  EXPECT_GT(answers[1].front().code_size(), 0);
  EXPECT_LT(size_t(answers[1].front().code_size()), firstBytes);
  EXPECT_EQ(answers[1][1].data_pos(), 0) << "then the second answer";
  EXPECT_NE(answers[1].back().data_pos(), -2);
  ASSERT_FALSE(answers[2].empty());
  EXPECT_EQ(answers[2].front().data_pos(), 0);
  EXPECT_EQ(answers[2].back().data_pos(), -2);
}

TEST_F(QlxTestServerScenario, EverySnapshotsCodeSizeBeyondIt) {
  ASSERT_NO_FATAL_FAILURE(Start(Scenario::kBadSnapshotCodeSize));
  for (const Segments& segments : Snapshots(client_, key_, 2)) {
    ASSERT_FALSE(segments.empty());
    ASSERT_EQ(segments.back().data_pos(), -2);
    size_t bytes = 0;
    for (const QLXMsgs::DynDataV3& seg : segments) bytes += seg.data_seg().size();
    EXPECT_EQ(segments.back().code_size(), int(bytes) + 1);
  }
}

TEST_F(QlxTestServerScenario, CodeTableAgainUnasked) {
  config_.afterMs = 200;
  ASSERT_NO_FATAL_FAILURE(Start(Scenario::kCodeTableAgain));
  ASSERT_TRUE(Request(client_, qlxserver::ID_QLXAPI_DYNDATAREQ, key_));
  Message m;
  while (client_.Receive(&m) && m.msgId == qlxserver::ID_QLXAPI_DYNDATA) {
  }
  ASSERT_EQ(m.msgId, qlxserver::ID_QLXAPI_CODETABLE);
  EXPECT_EQ(Parse<QLXMsgs::CodeTableResV3>(m).market_key(), key_);
  EXPECT_FALSE(client_.Receive(&m, 300)) << "the stream stopped with it";
}

TEST_F(QlxTestServerScenario, SilentAfterATime) {
  config_.afterMs = 150;
  ASSERT_NO_FATAL_FAILURE(Start(Scenario::kSilent));
  ASSERT_TRUE(Request(client_, qlxserver::ID_QLXAPI_DYNDATAREQ, key_));
  Message m;
  int before = 0;
  while (client_.Receive(&m, 700)) ++before;
  EXPECT_GT(before, 1) << "the snapshot and some data came first";
  ASSERT_TRUE(Request(client_, qlxserver::ID_QLXAPI_CODETABLEREQ, key_));
  EXPECT_FALSE(client_.Receive(&m, 300)) << "no answer once silent";
}

// With --scenario-connections 1 the first connection falls silent and the
// next, a client's reconnect, streams on past the same time.
TEST_F(QlxTestServerScenario, SilentOnTheFirstConnectionOnly) {
  config_.afterMs = 150;
  config_.scenarioConnections = 1;
  ASSERT_NO_FATAL_FAILURE(Start(Scenario::kSilent));
  ASSERT_TRUE(Request(client_, qlxserver::ID_QLXAPI_DYNDATAREQ, key_));
  Message m;
  while (client_.Receive(&m, 700)) {
  }
  TinyClient second;
  ASSERT_NO_FATAL_FAILURE(LogIn(second, running_->server.Port(), streamtest::kAllDataKinds));
  ASSERT_TRUE(Request(second, qlxserver::ID_QLXAPI_DYNDATAREQ, key_));
  const auto start = std::chrono::steady_clock::now();
  int after = 0;
  while (second.Receive(&m, 700)) {
    if (std::chrono::steady_clock::now() - start > std::chrono::milliseconds(500)) ++after;
    if (after > 2) break;
  }
  EXPECT_GT(after, 2) << "the second connection streams past the first one's silence";
  EXPECT_FALSE(client_.Receive(&m, 100)) << "the first stays silent";
}

TEST_F(QlxTestServerScenario, DisconnectInTheMiddleOfTheCodeTable) {
  config_.disconnectAt = qlxserver::DisconnectPoint::kCodeTable;
  config_.codeSegment = 100;
  ASSERT_NO_FATAL_FAILURE(Start(Scenario::kDisconnect));
  ASSERT_TRUE(Request(client_, qlxserver::ID_QLXAPI_CODETABLEREQ, key_));
  Message m;
  int whole = 0, size = 0;
  while (client_.Receive(&m)) {
    ASSERT_EQ(m.msgId, qlxserver::ID_QLXAPI_CODETABLE);
    size = Parse<QLXMsgs::CodeTableResV3>(m).code_table_size();
    ++whole;
  }
  EXPECT_EQ(client_.Error(), "short frame");
  EXPECT_EQ(whole, (size + 99) / 100 - 1) << "every segment but the last";
}

TEST_F(QlxTestServerScenario, DisconnectInTheMiddleOfTheSnapshot) {
  config_.disconnectAt = qlxserver::DisconnectPoint::kSnapshot;
  ASSERT_NO_FATAL_FAILURE(Start(Scenario::kDisconnect));
  ASSERT_TRUE(Request(client_, qlxserver::ID_QLXAPI_DYNDATAREQ, key_));
  Message m;
  int dataSegments = 0;
  while (client_.Receive(&m)) dataSegments += m.msgId == qlxserver::ID_QLXAPI_DYNDATA;
  EXPECT_EQ(client_.Error(), "short frame") << "the -2 segment's frame is cut in half";
  EXPECT_GT(dataSegments, 0);
}

// Record numbers are 16 bits and 0xFFFF is the filler: of a market of more
// securities, the others are listed in its code tables (a new code too)
// and nothing of them is streamed.
TEST(QlxTestServer, SecuritiesBeyondRecordNumbersAreListedAndNeverStreamed) {
  streamtest::MarketSetup setup;
  std::string error;
  ASSERT_TRUE(streamtest::ParseMarketSetup("SZ-2-0:shares:65534", &setup, &error)) << error;
  streamtest::MarketSimulator sim(setup, kDate, 1);
  int snapshots = 0;
  int highest = 0;
  sim.Builder().SetObserver([&](const streamtest::AppendedRecord& r) {
    if (r.kind == streamtest::RecordKind::kCode || r.index < 0) return;
    highest = std::max(highest, r.record);
    snapshots += r.kind == streamtest::RecordKind::kSnapshot;
  });
  sim.AppendSnapshot(streamtest::kAllDataKinds);
  EXPECT_EQ(snapshots, streamtest::kNumberedSecurities);
  for (int i = 0; i < 20000; ++i) sim.Step(streamtest::kAllDataKinds);
  EXPECT_EQ(highest, 0xFFFE);
  ASSERT_EQ(sim.Count(), 65535) << "a new code is listed";
  const std::vector<char> table = sim.CodeTable();
  EXPECT_EQ(LittleEndian::Read32(table.data() + 2 + offsetof(QLSaveDataCode_Head, nItems)),
            65535u);
}

TEST(QlxTestServer, LoginScenarios) {
  struct Case {
    qlxserver::Scenario scenario;
    bool answered;  // a whole answer arrives
  };
  for (const Case& c : {Case{qlxserver::Scenario::kLoginRefused, true},
                        Case{qlxserver::Scenario::kDisconnect, false}}) {
    ServerConfig config = Config("SZ-2-0:shares:5");
    config.scenario = c.scenario;
    config.disconnectAt = qlxserver::DisconnectPoint::kLogin;
    Running running(config);
    TinyClient client;
    SendLogin(client, running.server.Port());
    Message m;
    ASSERT_EQ(client.Receive(&m), c.answered) << client.Error();
    if (!c.answered) {
      EXPECT_EQ(client.Error(), "short frame") << "half of the answer's frame, then the end";
      continue;
    }
    const auto answer = Parse<QLXMsgs::LoginAnswerResV3>(m);
    EXPECT_EQ(answer.result(), 0);
    EXPECT_EQ(answer.marketdate_size(), 0);
  }
}

// A server stopped while it holds a login back stops at once, not when the
// delay is over.
TEST(QlxTestServer, StopsWhileALoginAnswerIsHeldBack) {
  TempLog temp;
  ServerConfig config = Config("SZ-2-0:shares:5");
  config.loginDelayMs = 600000;
  Running running(config, &temp.log);
  TinyClient client;
  SendLogin(client, running.server.Port());
  // The session has the login once the log shows it received.
  ASSERT_TRUE(testwait::WaitUntil(
      [&] {
        std::ifstream in(temp.path);
        const std::string text((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
        return text.find("\"msg_id\":1001") != std::string::npos;
      },
      10000));
  std::future<void> stopped = std::async(std::launch::async, [&] { running.server.Stop(); });
  EXPECT_EQ(stopped.wait_for(std::chrono::seconds(60)), std::future_status::ready)
      << "the stop waited for the login delay";
  stopped.wait();
}

TEST(QlxTestServer, BadHeadsFollowTheLoginAnswer) {
  ServerConfig config = Config("SZ-2-0:shares:5");
  config.scenario = qlxserver::Scenario::kBadHeads;
  Running running(config);
  TinyClient client;
  SendLogin(client, running.server.Port());
  Message m;
  ASSERT_TRUE(client.Receive(&m));
  EXPECT_EQ(m.msgId, qlxserver::ID_QLXAPI_LOGINANSWER);
  std::vector<int> ids;  // 0 for a head that breaks the rules
  for (int i = 0; i < 9 && client.Receive(&m); ++i) ids.push_back(m.badHead ? 0 : m.msgId);
  // The six-byte payload and four bad heads; the two values outside 0 to
  // 19999 in well-formed heads; then the ids 1010 and 1003.
  EXPECT_EQ(ids, (std::vector<int>{0, 0, 0, 0, 0, 1008, 1008, 1010, 1003}));
  QLXMsgs::SubscriptionReq kinds;
  kinds.set_operatortype(QLXMsgs::SubscriptionReq::Reset);
  kinds.set_subscriptiondatatype(0);
  ASSERT_TRUE(client.Send(qlxserver::ID_QLXAPI_SUBSCRIPTION, kinds, 100));
  EXPECT_TRUE(client.ReceiveId(qlxserver::ID_QLXAPI_SUBSCRIPTIONRSP, &m)) << "the session goes on";
}

// Two instances in one process: the same stream, the second held back by
// the delay.
TEST(QlxTestServer, InstancesServeTheSameDataWithTheirDelay) {
  ServerConfig config = Config("SZ-2-0:shares:50");
  config.rate = 2000;
  config.delayMs = 300;
  QlxTestServer first(config, 0, nullptr);
  QlxTestServer second(config, 1, nullptr);
  std::string error;
  ASSERT_TRUE(first.Start(&error)) << error;
  ASSERT_TRUE(second.Start(&error)) << error;
  TinyClient clients[2];
  LogIn(clients[0], first.Port(), streamtest::kAllDataKinds);
  LogIn(clients[1], second.Port(), streamtest::kAllDataKinds);
  std::vector<char> streams[2];
  for (int i = 0; i < 2; ++i) {
    const auto asked = std::chrono::steady_clock::now();
    ASSERT_TRUE(Request(clients[i], qlxserver::ID_QLXAPI_DYNDATAREQ, "SZ-2-0"));
    Message m;
    while (streams[i].size() < 2000 && clients[i].ReceiveId(qlxserver::ID_QLXAPI_DYNDATA, &m)) {
      const auto seg = Parse<QLXMsgs::DynDataV3>(m);
      if (seg.data_type() == 0) continue;
      if (streams[i].empty() && i == 1) {
        EXPECT_GE(std::chrono::steady_clock::now() - asked, std::chrono::milliseconds(300));
      }
      streams[i].insert(streams[i].end(), seg.data_seg().begin(), seg.data_seg().end());
    }
  }
  const size_t common = std::min(streams[0].size(), streams[1].size());
  ASSERT_GE(common, 2000u);
  EXPECT_TRUE(
      std::equal(streams[0].begin(), streams[0].begin() + long(common), streams[1].begin()));
}

// ---- Stalls ----

// Stalls of 200 ms every 600 from 300 ms of the steady clock: where a time
// falls, at the edges of a stall and far along the clock.
TEST(QlxTestServer, TheStallATimeFallsIn) {
  ServerConfig config;
  config.stallEveryMs = 600;
  config.stallMs = 200;
  config.stallAtMs = 300;
  const int64_t far = int64_t(600000) * 1000000000;  // a whole number of periods
  const struct {
    int64_t us;
    int64_t end;  // 0: in no stall
  } cases[] = {
      {0, 0},
      {299999, 0},
      {300000, 500000},  // a stall's first microsecond ...
      {499999, 500000},  // ... and its last
      {500000, 0},
      {900000, 1100000},
      {far + 299999, 0},
      {far + 350000, far + 500000},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(qlxserver::StallEndUs(config, c.us), c.end) << c.us;
  }
  config.stallEveryMs = 0;
  EXPECT_EQ(qlxserver::StallEndUs(config, 300000), 0) << "no stalls";
}

// Two instances of one market at 2,000 records a second, the second stalling
// 300 ms every 600: it sends no incremental message in the last two thirds
// of a stall (the first third is left to a send begun before it), and what
// it owes goes out at once when the stall ends: within half a stall its
// market's clock is where the steady instance's was at the stall's end (less
// 100 ms of records, for the streams' starts). Both send the whole stream of
// their seed, byte for byte.
TEST(QlxTestServer, AStallingInstanceHoldsItsDataThenSendsWhatItOwes) {
  struct Sent {
    int64_t us;
    int clockMs;
  };
  constexpr int64_t kPeriodUs = 600000, kStallUs = 300000;
  std::mutex mutex;
  std::vector<Sent> sent[2];  // steady, stalling
  ServerConfig configs[2] = {Config("SZ-2-0:shares:50"), Config("SZ-2-0:shares:50")};
  for (int i = 0; i < 2; ++i) {
    configs[i].rate = 2000;
    configs[i].maxRecords = 6000;  // 3 s
    configs[i].onStreamSent = [&mutex, &sent, i](const std::string&, int clockMs, int64_t us) {
      const std::lock_guard<std::mutex> hold(mutex);
      sent[i].push_back({us, clockMs});
    };
  }
  configs[1].stallEveryMs = int(kPeriodUs / 1000);
  configs[1].stallMs = int(kStallUs / 1000);
  streamtest::MarketSimulator sim(configs[0].markets[0], kDate,
                                  qlxserver::MarketSeed(configs[0].seed, 0));
  const std::vector<char>& stream = StreamAfterSnapshot(sim, configs[0].maxRecords);

  QlxTestServer steady(configs[0], 0, nullptr), stalling(configs[1], 1, nullptr);
  std::string error;
  ASSERT_TRUE(steady.Start(&error)) << error;
  ASSERT_TRUE(stalling.Start(&error)) << error;
  TinyClient clients[2];
  LogIn(clients[0], steady.Port(), streamtest::kAllDataKinds);
  LogIn(clients[1], stalling.Port(), streamtest::kAllDataKinds);
  ASSERT_TRUE(Request(clients[0], qlxserver::ID_QLXAPI_DYNDATAREQ, "SZ-2-0"));
  ASSERT_TRUE(Request(clients[1], qlxserver::ID_QLXAPI_DYNDATAREQ, "SZ-2-0"));
  std::vector<char> received[2];
  auto read = [&](int i) {
    Message m;
    while (received[i].size() < stream.size() &&
           clients[i].ReceiveId(qlxserver::ID_QLXAPI_DYNDATA, &m)) {
      const auto seg = Parse<QLXMsgs::DynDataV3>(m);
      if (seg.data_type() != 0)
        received[i].insert(received[i].end(), seg.data_seg().begin(), seg.data_seg().end());
    }
  };
  std::thread reader(read, 1);
  read(0);
  reader.join();
  EXPECT_TRUE(received[0] == stream);
  EXPECT_TRUE(received[1] == stream);

  const std::lock_guard<std::mutex> hold(mutex);
  ASSERT_FALSE(sent[0].empty());
  ASSERT_FALSE(sent[1].empty());
  const Sent& first = sent[0].front();
  const Sent& last = sent[0].back();
  const double clockMsPerUs = double(last.clockMs - first.clockMs) / double(last.us - first.us);
  int stalls = 0;
  for (int64_t start = (first.us / kPeriodUs + 1) * kPeriodUs, end = start + kStallUs;
       end < last.us; start += kPeriodUs, end += kPeriodUs, ++stalls) {
    SCOPED_TRACE(stalls);
    const auto after = std::find_if(sent[1].begin(), sent[1].end(),
                                    [&](const Sent& s) { return s.us >= start + kStallUs / 3; });
    ASSERT_NE(after, sent[1].end());
    EXPECT_GE(after->us, end) << "sent in the stall";
    const int atTheEnd = std::find_if(sent[0].rbegin(), sent[0].rend(), [&](const Sent& s) {
                           return s.us <= end;
                         })->clockMs;
    const auto caughtUp = std::find_if(after, sent[1].end(), [&](const Sent& s) {
      return s.clockMs >= atTheEnd - clockMsPerUs * 100000;
    });
    ASSERT_NE(caughtUp, sent[1].end());
    EXPECT_LT(caughtUp->us, end + kStallUs / 2) << "what it owed went out at once";
  }
  EXPECT_GE(stalls, 3);
}

// ---- The socket's backlog ----

// After each incremental message the server tells how many bytes its socket
// still holds for the client. A client that reads nothing for a second
// leaves there what its own receive buffer cannot take; once it reads the
// stream as it comes, the socket holds at a send little more than the
// message just written.
TEST(QlxTestServer, TellsWhatItsSocketHoldsForAClientThatDoesNotRead) {
  constexpr int64_t kUnreadUs = 1000000;
  constexpr int64_t kUnreadAtLeast = 128 << 10;
  constexpr int64_t kReadingAtMost = 32 << 10;
  struct Queued {
    int64_t us;
    int64_t bytes;
  };
  std::mutex mutex;
  std::vector<Queued> queued;
  ServerConfig config = Config("SZ-2-0:shares:50");
  config.rate = 20000;
  config.maxRecords = 60000;  // 3 s
  config.onSendQueue = [&mutex, &queued](int64_t bytes, int64_t us) {
    const std::lock_guard<std::mutex> hold(mutex);
    queued.push_back({us, bytes});
  };
  const auto mostFrom = [&](int64_t fromUs) {
    const std::lock_guard<std::mutex> hold(mutex);
    int64_t most = -1;
    for (const Queued& q : queued) most = q.us >= fromUs ? std::max(most, q.bytes) : most;
    return most;
  };
  const auto now = [] {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  };
  Running running(config);
  TinyClient client;
  LogIn(client, running.server.Port(), streamtest::kAllDataKinds);
  ASSERT_TRUE(Request(client, qlxserver::ID_QLXAPI_DYNDATAREQ, "SZ-2-0"));
  std::this_thread::sleep_for(std::chrono::microseconds(kUnreadUs));
  EXPECT_GE(mostFrom(0), kUnreadAtLeast) << "the unread bytes are not in the server's socket";

  // The client reads until the stream is over; the last half second of it
  // found the socket all but empty.
  Message m;
  int64_t lastUs = 0;
  while (client.ReceiveId(qlxserver::ID_QLXAPI_DYNDATA, &m, 1000)) lastUs = now();
  ASSERT_GT(lastUs, 0);
  const int64_t reading = mostFrom(lastUs - 500000);
  EXPECT_GE(reading, 0) << "no send in the stream's last half second";
  EXPECT_LE(reading, kReadingAtMost);
}

// ---- The executable ----

TEST(QlxTestServer, ExecutableFirstLineNamesItsPort) {
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    close(out[1]);
    execl(QLX_TEST_SERVER, QLX_TEST_SERVER, "--markets", "SZ-2-0:shares:5", "--port", "0",
          static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  std::FILE* lines = fdopen(out[0], "r");
  char line[128] = {};
  ASSERT_NE(std::fgets(line, sizeof line, lines), nullptr);
  unsigned port = 0;
  char rest = 0;
  EXPECT_EQ(std::sscanf(line, "listening on port %u%c", &port, &rest), 2) << line;
  EXPECT_EQ(rest, '\n');
  TinyClient client;
  EXPECT_TRUE(client.Connect(uint16_t(port))) << client.Error();
  EXPECT_EQ(client.HandshakeReply()[100], 'C');
  kill(pid, SIGTERM);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  std::fclose(lines);
}

}  // namespace
