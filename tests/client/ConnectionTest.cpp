// A connection against the market-data test server over loopback, its owner
// a recording one: what it hands over is compared, record by record, with
// what the server's log says it sent; the requests it makes with what the
// server's log says it received; its reactions to the server's scenarios
// (refusals, code updates, decode errors, a code table sent again, a
// snapshot that never completes, disconnects, silence, unregistering,
// malformed messages); what a failed open attempt says of itself; a market
// of more codes than record numbers can number; and a user slower than the
// server.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "client/ConnectionInstance.h"
#include "client/EnvSettings.h"
#include "tests/client/EnvSetting.h"
#include "tests/client/LogLines.h"
#include "tests/client/SessionFixture.h"
#include "testpeers/PeerSocket.h"
#include "testpeers/qlxserver/ProtocolHead.h"

namespace clienttest {
namespace {

using qlxserver::DisconnectPoint;
using qlxserver::ID_QLXAPI_CODETABLE;
using qlxserver::ID_QLXAPI_CODETABLEREQ;
using qlxserver::ID_QLXAPI_DYNDATA;
using qlxserver::ID_QLXAPI_DYNDATAREQ;
using qlxserver::ID_QLXAPI_DYNDATARSP;
using qlxserver::ID_QLXAPI_HEARTBEATREQ;
using qlxserver::ID_QLXAPI_LOGIN;
using qlxserver::ID_QLXAPI_SUBSCRIPTION;
using qlxserver::LogValue;
using qlxserver::Scenario;
using qlxserver::ServerConfig;

constexpr int kFirstConnection = 1;  // the server numbers its connections from 1

// An owner asking for the server's markets and every extra data kind.
std::unique_ptr<RecordingConnectionOwner> OwnerFor(const ServerConfig& config) {
  std::unique_ptr<RecordingConnectionOwner> owner(new RecordingConnectionOwner);
  owner->markets = MarketsOf(config);
  owner->dataTypes = streamtest::kAllDataKinds;
  return owner;
}

// What the server sent and received on its first connection.
std::vector<const LogValue*> Sent(const ServerRecords& records, int32_t msgId) {
  return records.Messages(0, kFirstConnection, "out", msgId);
}
std::vector<const LogValue*> Received(const ServerRecords& records, int32_t msgId) {
  return records.Messages(0, kFirstConnection, "in", msgId);
}

// Every market's deliveries follow the sessions of the server's connections.
void ExpectEveryMarketDelivered(RecordingConnectionOwner& owner, const TestServer& server,
                                const ServerConfig& config, const std::vector<int>& conns,
                                int timeoutMs = 20000) {
  for (const streamtest::MarketSetup& m : config.markets) {
    const MatchResult match = AwaitSessions(owner, server, conns, m.key, 0, timeoutMs);
    EXPECT_TRUE(match.CompleteBut(kHeldBackTail)) << m.key << ": " << match.Describe();
  }
}

class ConnectionTest : public SessionTest {};

// A server of a configuration, and a connection to it whose owner asks for
// the server's markets and every extra data kind.
struct ServerConnection {
  explicit ServerConnection(const ServerConfig& config,
                            int64_t receiveBound = ReceiveBound::kDefaultLimit)
      : server(config),
        owner(OwnerFor(config)),
        connection(owner.get(), server.ServerInfo(), 0, 0, receiveBound) {}

  TestServer server;
  std::unique_ptr<RecordingConnectionOwner> owner;
  ConnectionInstance connection;
};

// Opens the connection and waits until the server's whole SZ-2-0 stream on
// it has been delivered, all but the held-back tail.
void OpenAndAwaitDelivery(ServerConnection& s, int timeoutMs) {
  ASSERT_EQ(s.server.Error(), "");
  ASSERT_EQ(s.connection.DoOpen(), 1);
  const MatchResult match =
      AwaitSessions(*s.owner, s.server, {kFirstConnection}, "SZ-2-0", 0, timeoutMs);
  EXPECT_TRUE(match.CompleteBut(kHeldBackTail)) << match.Describe();
}

// ---- A normal session, the stream cut at every kind of boundary ----

struct StreamCase {
  const char* name;
  const char* markets;  // in key order, as the code-table result lists them
  int64_t records;
  std::function<void(ServerConfig&)> configure;
  bool segmented = false;  // messages beyond one packet went in kind-1 segments
  int timeoutMs = 20000;   // for the whole stream to be handed over
  // Too slow to check under ThreadSanitizer, whose run of the other cases
  // covers the same threads.
  bool heavy = false;
};

class StreamTest : public ConnectionTest, public ::testing::WithParamInterface<StreamCase> {};

TEST_P(StreamTest, HandsOverExactlyWhatTheServerSent) {
  const StreamCase& c = GetParam();
#if defined(__SANITIZE_THREAD__)
  if (c.heavy) GTEST_SKIP() << "too slow under ThreadSanitizer";
#endif
  ServerConfig config = ServerConfigOf(c.markets, c.records);
  c.configure(config);
  ServerConnection s(config);
  ASSERT_EQ(s.server.Error(), "");
  ASSERT_EQ(s.connection.DoOpen(), 1);
  ExpectEveryMarketDelivered(*s.owner, s.server, config, {kFirstConnection}, c.timeoutMs);
  std::string tables = "code tables";
  for (const streamtest::MarketSetup& m : config.markets)
    tables += " " + m.key.substr(0, m.key.find('-')) + ":" + std::to_string(m.securities);
  EXPECT_TRUE(s.owner->WaitFor(tables));
  const ServerRecords records = s.server.Records();
  const std::vector<const LogValue*> data = Sent(records, ID_QLXAPI_DYNDATA);
  const auto segmented = [](const LogValue* m) { return m->Int("kind") == 1; };
  EXPECT_EQ(std::any_of(data.begin(), data.end(), segmented), c.segmented);
}

INSTANTIATE_TEST_SUITE_P(
    Cuts, StreamTest,
    ::testing::Values(
        StreamCase{"WholeMessages", "HK-2-0:hk:60,SH-1-0:index:20,SZ-2-0:shares:200", 1500,
                   [](ServerConfig&) {}},
        // Messages of 1 to 7 bytes, each a frame written in pieces: a short
        // stream.
        StreamCase{"MessagesOf1To7BytesWritesOf1To16", "SZ-2-0:shares:100", 200,
                   [](ServerConfig& c) {
                     c.dynCut = 7;
                     c.writeCut = 16;
                     c.writeCutRandom = true;
                   }},
        StreamCase{"CompressedSnapshotSegmentsBeyondOnePacket", "HK-2-0:hk:60,SZ-2-0:shares:1500",
                   1500,
                   [](ServerConfig& c) {
                     c.snapshotSegment = 200000;
                     c.codeSegment = 1000;
                     c.compress = true;
                     c.dynCut = 300;
                   },
                   true},
        // Its snapshot is some megabytes: collected whole, however large.
        StreamCase{"MarketOf40000Shares", "SZ-2-0:shares:40000", 2000, [](ServerConfig&) {},
                   true, 60000, true}),
    [](const ::testing::TestParamInfo<StreamCase>& info) { return std::string(info.param.name); });

// ---- Requests ----

// The client's protocol messages on a connection, as the server logged them.
std::vector<const LogValue*> Requests(const ServerRecords& records, int conn) {
  std::vector<const LogValue*> out;
  for (const LogValue& e : records.Entries()) {
    if (e.Int("conn") == conn && e.Str("ev") == "packet" && e.Str("dir") == "in" &&
        e.Has("msg_id"))
      out.push_back(&e);
  }
  return out;
}

TEST_F(ConnectionTest, SendsTheProtocolsRequests) {
  const ServerConfig config = ServerConfigOf("SH-1-0:index:20,SZ-2-0:shares:100", 200);
  ServerConnection s(config);
  ASSERT_EQ(s.server.Error(), "");
  s.owner->codes = {"000001.SZ"};
  ASSERT_EQ(s.connection.DoOpen(), 1);
  ExpectEveryMarketDelivered(*s.owner, s.server, config, {kFirstConnection});

  const ServerRecords records = s.server.Records();
  const std::vector<const LogValue*> in = Requests(records, kFirstConnection);
  ASSERT_EQ(in.size(), 8u);
  const LogValue& login = *in[0];
  EXPECT_EQ(login.Int("msg_id"), ID_QLXAPI_LOGIN);
  EXPECT_EQ(login.Int("head_value"), 0);
  EXPECT_EQ(login["body"].Str("userName"), "alice");
  EXPECT_EQ(login["body"].Str("password"), "secret");
  EXPECT_EQ(login["body"].Int("transMode"), 0);
  EXPECT_EQ(login["body"].Int("version"), 12289);
  EXPECT_EQ(login["body"].Int("transProtocolVer"), 3);
  // The data kinds always go first, then the codes, both with head value
  // 100 and as a Set (0).
  for (int i : {1, 2}) {
    EXPECT_EQ(in[i]->Int("msg_id"), ID_QLXAPI_SUBSCRIPTION) << i;
    EXPECT_EQ(in[i]->Int("head_value"), 100) << i;
    EXPECT_EQ((*in[i])["body"].Int("OperatorType"), 0) << i;
  }
  EXPECT_EQ((*in[1])["body"].Int("subscriptionDataType"), streamtest::kAllDataKinds);
  const std::vector<LogValue>& codes = (*in[2])["body"]["codeSub"].Items();
  ASSERT_EQ(codes.size(), 1u);
  EXPECT_EQ(codes[0].Str("market"), "SZ");
  EXPECT_EQ(codes[0].Str("chCode"), "000001");
  EXPECT_EQ(in[3]->Int("msg_id"), ID_QLXAPI_HEARTBEATREQ);
  EXPECT_EQ((*in[3])["body"].Int("nFlags"), EnvSettings::kDefaultHeartbeatMode);
  EXPECT_EQ((*in[3])["body"].Int("nBeatTime"), int(EnvSettings::kDefaultHeartbeatInterval));
  // Code tables in the order of the open's markets; each market's data once
  // its table is complete, from position 0 with the table's version.
  const char* keys[] = {"SH-1-0", "SZ-2-0"};
  for (int i : {4, 5}) {
    EXPECT_EQ(in[i]->Int("msg_id"), ID_QLXAPI_CODETABLEREQ) << i;
    EXPECT_EQ((*in[i])["body"].Str("market_key"), keys[i - 4]) << i;
    EXPECT_EQ((*in[i])["body"].Int("data_version"), 0) << i;
  }
  std::vector<std::string> requested;
  for (int i : {6, 7}) {
    EXPECT_EQ(in[i]->Int("msg_id"), ID_QLXAPI_DYNDATAREQ) << i;
    EXPECT_EQ(in[i]->Int("head_value"), 0) << i;
    EXPECT_EQ((*in[i])["body"].Int("data_version"), 1) << i;
    EXPECT_EQ((*in[i])["body"].Int("current_data_pos"), 0) << i;
    requested.push_back((*in[i])["body"].Str("market_key"));
  }
  std::sort(requested.begin(), requested.end());
  EXPECT_EQ(requested, (std::vector<std::string>{"SH-1-0", "SZ-2-0"}));
}

// Waits until pred holds of the server's log.
bool AwaitLog(const TestServer& server, const std::function<bool(const ServerRecords&)>& pred,
              int timeoutMs = 10000) {
  return WaitUntil([&] { return pred(server.Records()); }, timeoutMs, 50);
}

TEST_F(ConnectionTest, RepeatsARefusedDataRequestAfterThreeSecondsWhileTheSessionGoesOn) {
  const EnvSetting interval(QLX_ENV_HEARTBEAT_INTERVAL, 1, 0);  // a heartbeat a second
  ServerConfig config = ServerConfigOf("SZ-2-0:shares:100", 300);
  config.scenario = Scenario::kRefuseData;
  ServerConnection s(config);
  ASSERT_EQ(s.server.Error(), "");
  ASSERT_EQ(s.connection.DoOpen(), 1);

  const MatchResult match = AwaitSessions(*s.owner, s.server, {kFirstConnection}, "SZ-2-0");
  EXPECT_TRUE(match.CompleteBut(kHeldBackTail)) << match.Describe();
  const ServerRecords records = s.server.Records();
  const std::vector<const LogValue*> refusals = Sent(records, ID_QLXAPI_DYNDATARSP);
  const std::vector<const LogValue*> requests = Received(records, ID_QLXAPI_DYNDATAREQ);
  ASSERT_EQ(refusals.size(), 1u);
  ASSERT_EQ(requests.size(), 2u);
  // The client counts its 3 s from when it read the refusal, which the
  // server had begun to send by then (send_t); the server stamps the request
  // again once it has read it. Only the server's clock, and no time the
  // test itself takes, is compared.
  const int64_t again = requests[1]->Int("t");
  EXPECT_GE(again - refusals[0]->Int("send_t"), 3000000)
      << "the request was repeated sooner than 3 s after the refusal";
  EXPECT_EQ(requests[1]->Str("hex"), requests[0]->Str("hex")) << "the same request again";
  // The receive thread went on while the request waited: the heartbeats of
  // those 3 s (one a second) arrived before the request went again.
  EXPECT_GE(s.owner->HeartbeatsBetween(refusals[0]->Int("t"), again), 2);
}

// A refused data request goes again with the market's data version and save
// position as they stand when it goes: the position the stream reached, and
// a version that changed while it waited.
TEST_F(ConnectionTest, ARepeatedDataRequestCarriesThePositionsOfWhenItGoes) {
  const ServerConfig config = ServerConfigOf("SZ-2-0:shares:50", 300);
  ServerConnection s(config);
  ASSERT_EQ(s.server.Error(), "");
  ASSERT_EQ(s.connection.DoOpen(), 1);
  ExpectEveryMarketDelivered(*s.owner, s.server, config, {kFirstConnection});
  int64_t lastPos = 0;
  const ServerRecords streamed = s.server.Records();
  for (const LogValue* m : Sent(streamed, ID_QLXAPI_DYNDATA))
    if (m->Has("body") && (*m)["body"].Int("data_type") != 0)
      lastPos = (*m)["body"].Int("data_pos");
  ASSERT_GT(lastPos, 0);
  // As a refusal does, and then a new version before the request goes.
  s.connection.RequestDynDataLater("SZ-2-0", 1000000);
  s.connection.SetDataVersion("SZ-2-0", 42);
  ASSERT_TRUE(AwaitLog(s.server, [](const ServerRecords& r) {
    return Received(r, ID_QLXAPI_DYNDATAREQ).size() == 2;
  }));
  const ServerRecords records = s.server.Records();
  const LogValue& again = (*Received(records, ID_QLXAPI_DYNDATAREQ)[1])["body"];
  EXPECT_EQ(again.Int("data_version"), 42);
  EXPECT_EQ(again.Int("current_data_pos"), lastPos);
}

// ---- A store made anew ----

struct StoreAnewCase {
  const char* name;
  Scenario scenario;
  int dataVersion;       // of the second data request
  size_t tableRequests;  // code-table requests in all
};

// The entries of the last code table the server sent for a market.
int LastCodeTableSize(const ServerRecords& records, int conn, const std::string& market) {
  int size = 0;
  std::string lastPart;
  for (const LogValue& e : records.Entries()) {
    if (e.Int("conn") != conn || e.Str("ev") != "record" || e.Str("market") != market) continue;
    const std::string& part = e.Str("part");
    if (part == "code_table") size = lastPart == part ? size + 1 : 1;
    lastPart = part;
  }
  return size;
}

// A retransmission clears the market and asks for its code table; a code
// table, asked for or not, makes the market's store anew: the data request
// that follows asks for a full snapshot (position 0), not for the stream
// from where it was, which would be changes to an empty store.
TEST_F(ConnectionTest, AStoreMadeAnewStartsAgainFromAFullSnapshot) {
  const StoreAnewCase cases[] = {
      {"code update", Scenario::kCodeUpdate, 2, 2},
      {"11 bad records in a row", Scenario::kDecodeErrors, 1, 2},
      {"the code table again, unasked", Scenario::kCodeTableAgain, 1, 1},
  };
  for (const StoreAnewCase& c : cases) {
    SCOPED_TRACE(c.name);
    ServerConfig config = ServerConfigOf("SZ-2-0:shares:100", 3000);
    config.rate = 2000;
    config.scenario = c.scenario;
    config.afterMs = 800;
    ServerConnection s(config);
    ASSERT_EQ(s.server.Error(), "");
    ASSERT_EQ(s.connection.DoOpen(), 1);

    const MatchResult match = AwaitSessions(*s.owner, s.server, {kFirstConnection}, "SZ-2-0");
    EXPECT_TRUE(match.LastCompleteBut(kHeldBackTail)) << match.Describe();
    EXPECT_EQ(match.sessions.size(), 2u) << match.Describe();
    const ServerRecords records = s.server.Records();
    EXPECT_EQ(Received(records, ID_QLXAPI_CODETABLEREQ).size(), c.tableRequests);
    EXPECT_TRUE(s.owner->WaitFor("code tables SZ:" + std::to_string(LastCodeTableSize(
                                                       records, kFirstConnection, "SZ-2-0"))));
    const std::vector<const LogValue*> requests = Received(records, ID_QLXAPI_DYNDATAREQ);
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ((*requests[1])["body"].Int("current_data_pos"), 0) << "a full snapshot";
    EXPECT_EQ((*requests[1])["body"].Int("data_version"), c.dataVersion);
    EXPECT_FALSE(s.owner->WaitFor("disconnect", 0));
  }
}

// ---- Re-requests: paced, and never given up ----

// A server whose code tables can never be decoded is asked again at once,
// then 3 s later, then 6 s after that: four requests in the first 12 s, not
// one after another as fast as the answers come.
TEST_F(ConnectionTest, AsksForAnUndecodableCodeTableAgainAtAWideningPace) {
  ServerConfig config = ServerConfigOf("SZ-2-0:shares:50", 100);
  config.scenario = Scenario::kUndecodableCodeTable;
  ServerConnection s(config);
  ASSERT_EQ(s.server.Error(), "");
  ASSERT_EQ(s.connection.DoOpen(), 1);
  std::this_thread::sleep_for(std::chrono::seconds(12));
  const ServerRecords records = s.server.Records();
  const std::vector<const LogValue*> requests = Received(records, ID_QLXAPI_CODETABLEREQ);
  ASSERT_GE(requests.size(), 3u) << "the market was given up";
  EXPECT_LE(requests.size(), 4u) << "asked again too soon";
  // The server's clock stamps a request as it reads it: a little jitter.
  const int64_t first = requests[1]->Int("t");
  EXPECT_GE(requests[2]->Int("t") - first, 2900000);
  if (requests.size() > 3) {
    EXPECT_GE(requests[3]->Int("t") - requests[2]->Int("t"), 5900000);
  }
  EXPECT_EQ(s.owner->DeliveryCount(), 0u);
}

// A code table that never completes (its last segment lost) is asked for
// again once 10 s have passed without a segment, and the market delivers.
TEST_F(ConnectionTest, AsksAgainForACodeTableThatNeverCompletes) {
  ServerConfig config = ServerConfigOf("SZ-2-0:shares:50", 300);
  config.scenario = Scenario::kLostCodeSegment;
  ServerConnection s(config);
  ASSERT_NO_FATAL_FAILURE(OpenAndAwaitDelivery(s, 40000));
  const ServerRecords records = s.server.Records();
  const std::vector<const LogValue*> requests = Received(records, ID_QLXAPI_CODETABLEREQ);
  ASSERT_EQ(requests.size(), 2u);
  const std::vector<const LogValue*> tables = Sent(records, ID_QLXAPI_CODETABLE);
  ASSERT_FALSE(tables.empty());
  EXPECT_GE(requests[1]->Int("t") - tables.front()->Int("t"), 9900000);
}

// ---- Snapshots that do not come ----

// The market's snapshot segments the server sent on its first connection.
std::vector<const LogValue*> SnapshotSegments(const ServerRecords& records) {
  std::vector<const LogValue*> out;
  for (const LogValue* m : Sent(records, ID_QLXAPI_DYNDATA))
    if (m->Has("body") && (*m)["body"].Int("data_type") == 0) out.push_back(m);
  return out;
}

// The first snapshot's last segment is lost: the stream that follows it
// belongs to no snapshot the client holds, so none of it is delivered (not
// one quote decoded against the empty store the code table made), and the
// data request that no complete snapshot answered is asked again, for a
// full snapshot, 10 s after its latest segment. The market then delivers.
TEST_F(ConnectionTest, AsksAgainForASnapshotThatNeverCompletesAndDeliversNothingBefore) {
  ServerConfig config = ServerConfigOf("SZ-2-0:shares:100", 6000);
  config.rate = 500;
  config.scenario = Scenario::kLostSnapshotSegment;
  LogLines log;
  ServerConnection s(config);
  ASSERT_NO_FATAL_FAILURE(OpenAndAwaitDelivery(s, 40000));

  const ServerRecords records = s.server.Records();
  EXPECT_EQ(Received(records, ID_QLXAPI_CODETABLEREQ).size(), 1u);
  const std::vector<const LogValue*> requests = Received(records, ID_QLXAPI_DYNDATAREQ);
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ((*requests[1])["body"].Int("current_data_pos"), 0) << "a full snapshot";
  // The server stamps what it sends once written: a little jitter.
  int64_t lastSegment = 0;
  for (const LogValue* m : SnapshotSegments(records))
    if (m->Int("t") < requests[1]->Int("t")) lastSegment = m->Int("t");
  EXPECT_GE(requests[1]->Int("t") - lastSegment, 9900000);
  EXPECT_EQ(log.Count("market SZ-2-0: no snapshot since its store was made; its incremental data"
                      " is dropped until a snapshot is complete"),
            1);
}

// The first snapshot's end comes only after the request that gave that
// snapshot up, just before the next snapshot, whose own end is lost: the
// late end answers no request, so the second is asked again as well, and
// the market delivers from the third snapshot.
TEST_F(ConnectionTest, TheLateEndOfASnapshotGivenUpAnswersNoLaterRequest) {
  // 500 records a second for 30 s: the stream runs through the two waits
  // of 10 s and on after the third snapshot.
  ServerConfig config = ServerConfigOf("SZ-2-0:shares:100", 15000);
  config.rate = 500;
  config.scenario = Scenario::kLateSnapshotSegment;
  ServerConnection s(config);
  ASSERT_NO_FATAL_FAILURE(OpenAndAwaitDelivery(s, 60000));
  const ServerRecords records = s.server.Records();
  EXPECT_EQ(Received(records, ID_QLXAPI_CODETABLEREQ).size(), 1u);
  EXPECT_EQ(Received(records, ID_QLXAPI_DYNDATAREQ).size(), 3u);
}

// ---- A market of more codes than record numbers ----

// A table of more codes than 16-bit record numbers can number (65,534 shares
// and the filler 0xFFFF): the store holds the first 65,533, the one left
// out is named once in a WARNING, and the rest of the market streams: no
// decode error, no re-request, transactions delivered.
TEST_F(ConnectionTest, AMarketOfMoreCodesThanRecordNumbersStreamsTheOthers) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "too slow under ThreadSanitizer";
#endif
  const ServerConfig config = ServerConfigOf("SZ-2-0:shares:65534", 2000);
  LogLines log;
  ServerConnection s(config);
  ASSERT_NO_FATAL_FAILURE(OpenAndAwaitDelivery(s, 60000));
  EXPECT_TRUE(s.owner->WaitFor("code tables SZ:65533"));
  const std::vector<Delivery> deliveries = s.owner->Deliveries();
  EXPECT_TRUE(std::any_of(deliveries.begin(), deliveries.end(),
                          [](const Delivery& d) { return d.type == DFTYPE_TRANSACTION; }));
  const ServerRecords records = s.server.Records();
  EXPECT_EQ(Received(records, ID_QLXAPI_CODETABLEREQ).size(), 1u);
  EXPECT_EQ(Received(records, ID_QLXAPI_DYNDATAREQ).size(), 1u);
  EXPECT_EQ(log.Count("market SZ-2-0: 1 of its codes left out: record numbers are 16-bit, a"
                      " market holds at most 65533 codes"),
            1);
}

// ---- The ends of a connection ----

struct DisconnectCase {
  const char* name;
  DisconnectPoint point;
};

TEST_F(ConnectionTest, StopsCleanlyAtADisconnectAndResynchronisesOnReopening) {
  const DisconnectCase cases[] = {
      {"during the login", DisconnectPoint::kLogin},
      {"in the middle of the code table", DisconnectPoint::kCodeTable},
      {"in the middle of the snapshot", DisconnectPoint::kSnapshot},
      {"a second into the stream", DisconnectPoint::kAfterTime},
  };
  for (const DisconnectCase& c : cases) {
    SCOPED_TRACE(c.name);
    ServerConfig cutting = ServerConfigOf("SZ-2-0:shares:100", 0);
    cutting.rate = 2000;
    cutting.scenario = Scenario::kDisconnect;
    cutting.disconnectAt = c.point;
    cutting.afterMs = 1000;
    std::unique_ptr<TestServer> server(new TestServer(cutting));
    ASSERT_EQ(server->Error(), "");
    std::unique_ptr<RecordingConnectionOwner> owner = OwnerFor(cutting);
    ConnectionInstance connection(owner.get(), server->ServerInfo(), 0, 0);
    connection.DoOpen();
    ASSERT_TRUE(owner->WaitFor("disconnect"));
    EXPECT_FALSE(connection.isConnected());
    EXPECT_FALSE(connection.needReConnect()) << "sooner than 4 s after the stop";
    // What came before the cut was handed over as it was sent.
    const MatchResult cut = MatchSessions(server->Records().Sessions(0, kFirstConnection, "SZ-2-0"),
                                          DeliveriesOf(owner->Deliveries(), "SZ-2-0", 0));
    EXPECT_EQ(cut.error, "");
    const uint16_t port = server->Port();
    server.reset();

    // The manager thread would reopen after 4 s; a server that keeps going
    // now listens on the same port.
    ServerConfig normal = ServerConfigOf("SZ-2-0:shares:100", 500);
    normal.port = port;
    TestServer again(normal);
    ASSERT_EQ(again.Error(), "");
    owner->ForgetDeliveries();
    ASSERT_EQ(connection.DoOpen(), 1);
    const MatchResult match = AwaitSessions(*owner, again, {kFirstConnection}, "SZ-2-0");
    EXPECT_TRUE(match.CompleteBut(kHeldBackTail)) << match.Describe();
  }
}

// The WARNING of each failed attempt, the line that names the server: one
// a line, and nothing else names it.
std::vector<std::string> AttemptFailures(LogLines& log, const std::string& server) {
  std::vector<std::string> lines;
  for (const LogEntry& l : log.Holding("server " + server + " ")) {
    EXPECT_EQ(l.severity, google::GLOG_WARNING) << l.text;
    lines.push_back(l.text);
  }
  return lines;
}

// Every failed open attempt, the first and the manager thread's later ones,
// names its server and why it failed: a port nothing listens on, a server
// that refuses the login, one that answers it too late.
TEST_F(ConnectionTest, EachFailedAttemptNamesItsServerAndWhy) {
  LogLines log;
  {
    RecordingConnectionOwner owner;
    QLX_SERVER_INFO dead = {};
    const std::string port = std::to_string(testpeers::FreeLoopbackPort());
    std::snprintf(dead.szIp, sizeof dead.szIp, "127.0.0.1");
    std::snprintf(dead.szPort, sizeof dead.szPort, "%s", port.c_str());
    ConnectionInstance connection(&owner, dead, 2, 0);
    EXPECT_EQ(connection.DoOpen(), 0);
    EXPECT_EQ(connection.DoOpen(), 0);
    const std::string line = "server 127.0.0.1:" + port + " (connection 2), open attempt ";
    const std::string why =
        " failed: could not connect: Connection refused (direct, time limit 1000 ms)";
    EXPECT_EQ(AttemptFailures(log, "127.0.0.1:" + port),
              (std::vector<std::string>{line + "1" + why, line + "2" + why}));
  }
  const EnvSetting limit(QLX_ENV_OPEN_TIME_LIMIT, 1, 0);
  struct LoginCase {
    Scenario scenario;
    int loginDelayMs;
    const char* why;
  };
  for (const LoginCase& c :
       {LoginCase{Scenario::kLoginRefused, 0,
                  "the login was refused or opened no market (the login result tells)"},
        LoginCase{Scenario::kNormal, 3000, "no login within 1 s"}}) {
    ServerConfig config = ServerConfigOf("SZ-2-0:shares:10", 10);
    config.scenario = c.scenario;
    config.loginDelayMs = c.loginDelayMs;
    ServerConnection s(config);
    ASSERT_EQ(s.server.Error(), "");
    EXPECT_EQ(s.connection.DoOpen(), 0);
    const std::string server = "127.0.0.1:" + std::to_string(s.server.Port());
    EXPECT_EQ(AttemptFailures(log, server),
              (std::vector<std::string>{"server " + server +
                                        " (connection 0), open attempt 1 failed: " + c.why}));
  }
}

TEST_F(ConnectionTest, ExpiresASilentServerAndClosesWithoutADisconnectMessage) {
  // Interval 2 s, one heartbeat missed: expired 7 s after the last packet; a
  // limit of one interval more, or without the 5 s, is 2 s away.
  const EnvSetting interval(QLX_ENV_HEARTBEAT_INTERVAL, 2, 0);
  const EnvSetting missed(QLX_ENV_HEARTBEAT_MISSED, 1, 0);
  ServerConfig config = ServerConfigOf("SZ-2-0:shares:50", 100);
  config.scenario = Scenario::kSilent;
  config.afterMs = 500;
  ServerConnection s(config);
  ASSERT_EQ(s.server.Error(), "");
  ASSERT_EQ(s.connection.DoOpen(), 1);
  EXPECT_FALSE(s.connection.IsHeartBeatExpired());
  // When the last look that found the connection alive began, and when the
  // first that found it expired ended: a slow look only moves the one
  // earlier and the other later.
  int64_t aliveAt = 0;
  int64_t expiredAt = 0;
  WaitUntil(
      [&] {
        const int64_t before = int64_t(apr_time_now());
        const bool expired = s.connection.IsHeartBeatExpired();
        if (expired)
          expiredAt = int64_t(apr_time_now());
        else
          aliveAt = before;
        return expired;
      },
      20000, 20);
  ASSERT_NE(expiredAt, 0) << "not expired";
  int64_t lastSent = 0;
  const ServerRecords records = s.server.Records();
  for (const LogValue& e : records.Entries())
    if (e.Str("ev") == "packet" && e.Str("dir") == "out") lastSent = e.Int("t");
  // The 7 s count from the client's receipt of the last packet. The server
  // stamps a packet in its log once it has written it, described it and
  // taken the log's lock, so the receipt can come before that stamp, or
  // after it when the receive thread is slow to read: by milliseconds, tens
  // under a sanitizer on a loaded machine. Half a second, and a second, hold.
  constexpr int64_t kLogStampLag = 500000;
  constexpr int64_t kReadLag = 1000000;
  EXPECT_GT(expiredAt - lastSent, 7000000 - kLogStampLag);
  EXPECT_LT(aliveAt - lastSent, 7000000 + kReadLag);

  s.connection.CloseConnection();
  EXPECT_FALSE(s.connection.isConnected());
  EXPECT_FALSE(s.connection.IsHeartBeatExpired());
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(s.owner->WaitFor("disconnect", 0));
}

// The user is told of the disconnect once nothing more comes: a slow user
// is in the middle of a record when the packet arrives.
TEST_F(ConnectionTest, TakesAnUnregisterPacketAsAFailedConnection) {
  ServerConfig config = ServerConfigOf("SZ-2-0:shares:50", 0);
  config.rate = 1000;
  config.scenario = Scenario::kUnregister;
  config.afterMs = 800;
  ServerConnection s(config);
  ASSERT_EQ(s.server.Error(), "");
  s.owner->deliveryPauseUs = 2000;
  ASSERT_EQ(s.connection.DoOpen(), 1);
  ASSERT_TRUE(s.owner->WaitFor("disconnect"));
  EXPECT_FALSE(s.connection.isConnected());
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_GT(s.owner->DeliveriesAtDisconnect(), 0u);
  EXPECT_EQ(s.owner->DeliveryCount(), s.owner->DeliveriesAtDisconnect())
      << "records after the disconnect message";
}

// ---- A slow user ----

// The largest data message the server sent.
int64_t LargestDataMessage(const ServerRecords& records) {
  int64_t largest = 0;
  for (const LogValue* m : Sent(records, ID_QLXAPI_DYNDATA))
    largest = std::max<int64_t>(largest, m->Int("payload_len"));
  return largest;
}

// A user slower than a server that sends as fast as it can: the connection
// holds at most its bound of undecoded bytes (and the one item let past it),
// and what it delivers is still the server's stream, in order. Closing it
// while its receive thread waits for room takes no longer than the item in
// hand: the wait ends at once.
TEST_F(ConnectionTest, HoldsAtMostItsBoundOfUndecodedBytesForASlowUser) {
  constexpr int64_t kBound = 1 << 20;
  ServerConfig config = ServerConfigOf("SZ-2-0:shares:200", 0);
  config.batchRecords = 1000;
  TestServer server(config);
  ASSERT_EQ(server.Error(), "");
  std::unique_ptr<RecordingConnectionOwner> owner = OwnerFor(config);
  // 5 ms a record: slower than any server, and working the held bytes down
  // to half the bound would take a minute and more.
  owner->deliveryPauseUs = 5000;
  ConnectionInstance connection(owner.get(), server.ServerInfo(), 0, 0, kBound);
  ASSERT_EQ(connection.DoOpen(), 1);
  int64_t most = 0;
  WaitUntil([&] { return (most = std::max(most, connection.UndecodedBytes())) > kBound / 2; },
            10000, 5);
  for (int i = 0; i < 100; ++i) {  // and a while at the bound
    most = std::max(most, connection.UndecodedBytes());
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_GT(most, kBound / 2) << "the user kept up: the bound was not tested";
  EXPECT_LE(most, kBound + LargestDataMessage(server.Records()));

  std::future<void> closed =
      std::async(std::launch::async, [&] { connection.CloseConnection(); });
  ASSERT_EQ(closed.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  const MatchResult match = MatchSessions(server.Records().Sessions(0, kFirstConnection, "SZ-2-0"),
                                          DeliveriesOf(owner->Deliveries(), "SZ-2-0", 0));
  EXPECT_EQ(match.error, "");
}

// Heartbeats asked every intervalS seconds, one missed allowed: a
// connection expires once nothing has come for intervalS + 5 s.
struct ShortExpiry {
  explicit ShortExpiry(uint32_t intervalS)
      : interval(QLX_ENV_HEARTBEAT_INTERVAL, intervalS, 0),
        missed(QLX_ENV_HEARTBEAT_MISSED, 1, 0),
        us((int64_t(intervalS) + 5) * 1000000) {}

  const EnvSetting interval;
  const EnvSetting missed;
  const int64_t us;
};

// A connection's heartbeat check, looked at every 20 ms (its manager looks
// every second).
struct ExpiryWatch {
  // Whether it has expired by now; the first time it had in expiredAt.
  bool Look() {
    if (expiredAt == 0 && connection.IsHeartBeatExpired()) expiredAt = apr_time_now();
    return expiredAt != 0;
  }
  // Looks until it has expired or the time is up.
  void LookUntilExpired(int timeoutMs) {
    WaitUntil([&] { return Look(); }, timeoutMs, 20);
  }
  void LookFor(int ms) {
    WaitUntil(
        [&] {
          Look();
          return false;
        },
        ms, 20);
  }

  ConnectionInstance& connection;
  int64_t expiredAt = 0;  // 0: never found expired
};

// What the receive bound logs at the end of each pause of reading: its
// length and when it ended.
struct Pause {
  int64_t ms;
  int64_t endedAt;
};
std::vector<Pause> PausesOf(LogLines& log) {
  constexpr char kEnded[] = "connection 0: reading resumed after ";
  std::vector<Pause> pauses;
  for (const LogEntry& e : log.Holding(kEnded))
    pauses.push_back(Pause{std::atoll(e.text.c_str() + e.text.find(kEnded) + sizeof kEnded - 1),
                           e.at});
  return pauses;
}

// A user that takes 10 ms over each record works a 64 KiB bound of the
// stream down to half in some 10 s: longer than a short expiry.
constexpr int64_t kSmallBound = 64 << 10;
constexpr int kSlowUserUs = 10000;

// A user slower than a server that sends as fast as it reads: the
// connection pauses reading at its bound again and again, each time for
// longer than the heartbeat expiry. The pauses are the connection's own
// doing, not the server's silence: the heartbeat check never finds the
// connection expired, and the user gets the server's stream late, each
// record once and in the server's order, transactions all along.
TEST_F(ConnectionTest, ASlowUserGetsTheWholeStreamLateWithoutAnExpiry) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "30 s paced by the user's sleeps: the optimised pass runs it";
#endif
  const ShortExpiry expiry(1);
  LogLines log;
  ServerConnection s(ServerConfigOf("SZ-2-0:shares:200", 0), kSmallBound);
  ASSERT_EQ(s.server.Error(), "");
  s.owner->deliveryPauseUs = kSlowUserUs;
  ASSERT_EQ(s.connection.DoOpen(), 1);

  ExpiryWatch watch{s.connection};
  const auto transactions = [&] {
    size_t n = 0;
    for (const Delivery& d : s.owner->Deliveries()) n += d.type == DFTYPE_TRANSACTION;
    return n;
  };
  size_t before = 0;
  for (int window = 0; window < 6; ++window) {
    watch.LookFor(5000);
    const size_t now = transactions();
    EXPECT_GT(now, before) << "no transaction in the 5 s window " << window;
    before = now;
  }
  EXPECT_EQ(watch.expiredAt, 0);
  int64_t longest = 0;
  for (const Pause& p : PausesOf(log)) longest = std::max(longest, p.ms);
  EXPECT_GT(longest * 1000, expiry.us) << "the user kept up: no pause outlasted the expiry";

  s.connection.CloseConnection();
  const ServerRecords records = s.server.Records();
  const std::vector<Session> sessions = records.Sessions(0, kFirstConnection, "SZ-2-0");
  EXPECT_EQ(sessions.size(), 1u);
  EXPECT_EQ(MatchSessions(sessions, DeliveriesOf(s.owner->Deliveries(), "SZ-2-0", 0)).error, "");
}

// A server that falls silent while the connection has paused reading: the
// silence counts from when reading resumed. Its last message waits in the
// socket through a pause longer than the expiry, and nothing follows it:
// the connection expires 6 s after it queued that message, neither during
// the pause nor as soon as it reads again.
TEST_F(ConnectionTest, ASilenceDuringAPauseCountsFromWhenReadingResumed) {
  // The first heartbeat would go 2 s after the login: the server falls
  // silent before, and the message the pause holds back is the last it
  // sends.
  const ShortExpiry expiry(2);
  LogLines log;
  // After a 5 KB snapshot, three stream messages of some 22 KB: the third
  // finds the bound full and waits until the user is through the 1,000
  // records of the first.
  ServerConfig config = ServerConfigOf("SZ-2-0:shares:50", 3000);
  config.batchRecords = 1000;
  config.scenario = Scenario::kSilent;
  config.afterMs = 1500;
  ServerConnection s(config, kSmallBound);
  ASSERT_EQ(s.server.Error(), "");
  s.owner->deliveryPauseUs = kSlowUserUs;
  ASSERT_EQ(s.connection.DoOpen(), 1);

  ExpiryWatch watch{s.connection};
  watch.LookUntilExpired(40000);
  const std::vector<Pause> pauses = PausesOf(log);
  s.connection.CloseConnection();
  ASSERT_NE(watch.expiredAt, 0) << "never expired";
  ASSERT_EQ(pauses.size(), 1u) << "expired before reading resumed";
  const LogValue* last = nullptr;
  const ServerRecords records = s.server.Records();
  for (const LogValue& e : records.Entries())
    if (e.Str("ev") == "packet" && e.Str("dir") == "out") last = &e;
  ASSERT_NE(last, nullptr);
  ASSERT_EQ(last->Int("msg_id"), ID_QLXAPI_DYNDATA) << "a heartbeat went after the stream";
  EXPECT_GT(pauses[0].endedAt - last->Int("t"), expiry.us)
      << "the pause did not hold the last message in the socket for longer than the expiry";
  // The log line and the watch's look each come a little after what they
  // tell of; half a second holds on a loaded machine.
  constexpr int64_t kLag = 500000;
  EXPECT_GT(watch.expiredAt - pauses[0].endedAt, expiry.us - kLag);
  EXPECT_LT(watch.expiredAt - pauses[0].endedAt, expiry.us + kLag + 2000000);
}

// A market's answer awaited while the connection has paused reading for a
// slow user (another market's stream fills the bound) has not failed: it
// may wait in the socket. It is asked again only 10 s after reading last
// resumed, never during a pause; and then it is asked again (here the
// snapshot's end is lost): once the user keeps up and the streams have
// ended, reading stays free and the request goes 10 s after the last pause.
TEST_F(ConnectionTest, AnAnswerAwaitedWhileReadingIsPausedIsNotAskedAgainMeanwhile) {
  // Some 2,000 records fill the bound: a stream of 5,000 pauses reading.
  ServerConfig config = ServerConfigOf("SZ-2-0:shares:200,SH-2-0:shares:5", 5000);
  config.rate = 0;
  config.batchRecords = 100;  // the data thread looks at its answers between them
  config.scenario = Scenario::kLostSnapshotSegment;
  config.snapshotFaultMarkets = {"SH-2-0"};
  LogLines log;
  ServerConnection s(config, kSmallBound);
  ASSERT_EQ(s.server.Error(), "");
  // Half the bound, some 1,000 records, takes the user some 20 s.
  s.owner->deliveryPauseUs = 2 * kSlowUserUs;
  ASSERT_EQ(s.connection.DoOpen(), 1);
  // A pause longer than the answer's limit, once it has ended.
  Pause longPause{0, 0};
  ASSERT_TRUE(WaitUntil(
      [&] {
        for (const Pause& p : PausesOf(log))
          if (p.ms > 12000) longPause = p;
        return longPause.ms > 0;
      },
      90000, 100))
      << "reading did not pause long enough";
  s.owner->deliveryPauseUs = 0;  // the user keeps up from now on

  constexpr char kAskedAgain[] = "re-request of market SH-2-0";
  ASSERT_TRUE(WaitUntil([&] { return log.Contains(kAskedAgain); }, 60000, 100))
      << "never asked again once reading was free";
  const LogEntry askedAgain = log.Holding(kAskedAgain)[0];
  s.connection.CloseConnection();
  // The pause that ended last before it; none was on when it went.
  const std::vector<Pause> pauses = PausesOf(log);
  int64_t lastResumed = 0;
  for (const Pause& p : pauses) {
    EXPECT_FALSE(askedAgain.at > p.endedAt - p.ms * 1000 && askedAgain.at < p.endedAt)
        << "asked again " << (askedAgain.at - (p.endedAt - p.ms * 1000)) / 1000
        << " ms into a pause of " << p.ms << " ms: " << askedAgain.text;
    if (p.endedAt < askedAgain.at) lastResumed = std::max(lastResumed, p.endedAt);
  }
  ASSERT_GE(lastResumed, longPause.endedAt);
  // The log lines come a little after what they tell of, and the data thread
  // looks at its answers every second: margins that hold on a loaded machine.
  const int64_t waited = askedAgain.at - lastResumed;
  EXPECT_GT(waited, int64_t(ConnectionInstance::kAnswerLimit) - 500000) << askedAgain.text;
  EXPECT_LT(waited, int64_t(ConnectionInstance::kAnswerLimit) + 5000000) << askedAgain.text;
}

// The close on expiry while the user is stuck in a data callback in the
// middle of a long item: it returns without waiting for the user, the
// connection is not reopened while its data thread runs, and that thread
// delivers everything the connection had received before it ends.
TEST_F(ConnectionTest, AnExpiryCloseDeliversWhatWasReceivedWithoutWaitingForIt) {
  ServerConfig config = ServerConfigOf("SZ-2-0:shares:50", 3000);
  config.rate = 0;
  config.batchRecords = 1000;
  ServerConnection s(config);
  ASSERT_EQ(s.server.Error(), "");
  // A record of the stream (the snapshot has 50), within an item of 1,000.
  constexpr size_t kHeld = 200;
  std::atomic<bool> holding{false};
  std::atomic<bool> released{false};
  s.owner->onDelivery = [&] {
    if (s.owner->DeliveryCount() == kHeld && !holding.exchange(true))
      WaitUntil([&] { return released.load(); }, 120000);
  };
  ASSERT_EQ(s.connection.DoOpen(), 1);
  const apr_time_t opened = apr_time_now();
  ASSERT_TRUE(WaitUntil([&] { return holding.load(); }, 10000));
  // The whole stream received, and waiting behind the user.
  ASSERT_TRUE(WaitUntilSettled([&] { return s.connection.UndecodedBytes(); }, 500, 20000));

  std::future<void> closed =
      std::async(std::launch::async, [&] { s.connection.CloseConnection(); });
  const bool returned = closed.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  if (returned) {
    // Well past the reconnect delay since the open.
    std::this_thread::sleep_for(std::chrono::microseconds(
        opened + ConnectionInstance::kReconnectDelay + 1000000 - apr_time_now()));
    EXPECT_FALSE(s.connection.isConnected());
    EXPECT_FALSE(s.connection.needReConnect()) << "to be reopened while its data thread runs";
  }
  released = true;
  closed.wait();
  EXPECT_TRUE(returned) << "the close waited for the user";
  EXPECT_TRUE(WaitUntil([&] { return s.connection.needReConnect(); }, 30000));
  const MatchResult match =
      MatchSessions(s.server.Records().Sessions(0, kFirstConnection, "SZ-2-0"),
                    DeliveriesOf(s.owner->Deliveries(), "SZ-2-0", 0));
  EXPECT_TRUE(match.CompleteBut(kHeldBackTail)) << match.Describe();
  // Its session ended after its records, and only then did it give up its
  // place as the current connection.
  const std::vector<std::string> lines = s.owner->Lines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(std::vector<std::string>(lines.end() - 2, lines.end()),
            (std::vector<std::string>{"ended 0", "reselect 0"}));
}

TEST_F(ConnectionTest, IgnoresMalformedMessagesWithoutADisconnect) {
  const EnvSetting noHeartbeats(QLX_ENV_HEARTBEAT_MODE, 0, EnvSettings::kDefaultHeartbeatMode);
  for (Scenario scenario : {Scenario::kBadHeads, Scenario::kBadCodeSegments}) {
    SCOPED_TRACE(int(scenario));
    ServerConfig config = ServerConfigOf("SZ-2-0:shares:100", 500);
    config.scenario = scenario;
    ServerConnection s(config);
    ASSERT_EQ(s.server.Error(), "");
    ASSERT_EQ(s.connection.DoOpen(), 1);
    const MatchResult match = AwaitSessions(*s.owner, s.server, {kFirstConnection}, "SZ-2-0");
    EXPECT_TRUE(match.CompleteBut(kHeldBackTail)) << match.Describe();
    EXPECT_TRUE(s.connection.isConnected());
    EXPECT_FALSE(s.owner->WaitFor("disconnect", 0));
    EXPECT_EQ(s.owner->heartbeats, 0) << "a malformed heartbeat was taken for one";
    EXPECT_EQ(Received(s.server.Records(), ID_QLXAPI_CODETABLEREQ).size(), 1u);
  }
}

}  // namespace
}  // namespace clienttest
