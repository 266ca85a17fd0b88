// Transactions and orders through an open instance's own routing, checked
// item by item against what the servers' logs say they sent: a server
// rebuilt mid-stream while the other is in step or behind, servers on
// different trading days (the later-dated one gone midway, or gone and
// back, restarted or after its heartbeat expired), and one server alone
// with late trades, a retransmission and a new day. Each item any
// connection received goes out once (under one day), and each security's
// transactions of a day are numbered 0, 1, 2 ... as they go out.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/client/EnvSetting.h"
#include "tests/client/InstanceFixture.h"
#include "tests/client/ItemRows.h"
#include "tests/client/LogLines.h"

namespace clienttest {
namespace {

using qlxserver::Scenario;
using qlxserver::ServerConfig;

constexpr int kFirstConnection = 1;

// Whether the server's log holds a scenario action.
bool Acted(const TestServer& server, const std::string& action) {
  const ServerRecords log = server.Records();
  for (const qlxserver::LogValue& entry : log.Entries())
    if (entry.Str("ev") == "scenario" && entry.Str("action") == action) return true;
  return false;
}

void Pause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// The data sessions of the market on every connection the server served.
std::vector<Session> AllSessions(const ServerRecords& log, int srv) {
  int connections = 0;
  for (const qlxserver::LogValue& entry : log.Entries())
    connections += entry.Str("ev") == "handshake" && entry.Int("srv") == srv;
  std::vector<Session> all;
  for (int conn = kFirstConnection; conn < kFirstConnection + connections; ++conn)
    for (Session& session : log.Sessions(srv, conn, kInstanceMarket))
      all.push_back(std::move(session));
  return all;
}

// How many of the session's transactions are stamped earlier than the one
// before them of their security.
int EarlierThanTheOneBefore(const Session& session) {
  std::map<std::string, int64_t> last;
  int n = 0;
  for (const ExpectedDelivery& d : session) {
    if (d.record->Str("kind") != "transactions") continue;
    for (const qlxserver::LogValue& item : (*d.record)["items"].Items()) {
      auto it = last.find(d.record->Str("code"));
      if (it != last.end() && item.Int("time") < it->second) ++n;
      last[d.record->Str("code")] = item.Int("time");
    }
  }
  return n;
}

class RedundantItems : public InstanceTest {
 protected:
  // Waits until every item the servers have sent so far, as given, and the
  // client must have has been delivered (a failure when not, within 30 s),
  // and returns them. A server's stop drops what the client has received of
  // it and not decoded yet, so what must go out is what was sent before it.
  std::vector<SentItems> AwaitDelivered(std::vector<SentItems> sent) {
    ItemCounts delivered;
    size_t counted = 0;
    const bool all = WaitUntil(
        [&] {
          const std::vector<Formatted> more = formatted_.RecordsFrom(counted);
          counted += more.size();
          for (const auto& row : DeliveredRows(more)) delivered[row.first] += row.second;
          return Undelivered(sent, delivered).empty();
        },
        30000, 200);
    EXPECT_TRUE(all) << Undelivered(sent, delivered);
    return sent;
  }

  // The records of transactions and orders delivered under day, from the
  // record numbered first on.
  size_t ItemRecordsUnder(int32_t day, size_t first) {
    const std::vector<Formatted> records = formatted_.RecordsFrom(first);
    return size_t(std::count_if(records.begin(), records.end(), [&](const Formatted& f) {
      return f.day == day &&
             (f.stream == Formatted::kTransactions || f.stream == Formatted::kOrders);
    }));
  }

  // The latest time of the items delivered under day, from the record
  // numbered first on; -1 when there is none.
  int64_t LatestUnder(int32_t day, size_t first) {
    std::vector<Formatted> ofDay;
    for (const Formatted& f : formatted_.RecordsFrom(first))
      if (f.day == day) ofDay.push_back(f);
    int64_t latest = -1;
    for (const auto& row : DeliveredRows(ofDay)) latest = std::max(latest, row.first.time);
    return latest;
  }

  // One server streaming, with a scenario 1.5 s in, opened alone.
  void OpenOneServer(Scenario scenario) {
    ServerConfig config = StreamingConfig();
    config.scenario = scenario;
    config.afterMs = 1500;
    server_.reset(new TestServer(config, 0));
    ASSERT_EQ(server_->Error(), "");
    Open({server_.get()});
  }

  std::unique_ptr<TestServer> server_;
};

// One server sends a run of bad records: the instance asks for its market
// again, and its stream picks up behind where it was. The other server is in
// step with it, just behind it (so that the rebuilt one still leads), or two
// seconds behind (so that it has what the rebuilt one skipped, late).
class AServerRebuilt : public RedundantItems, public ::testing::WithParamInterface<int> {};

TEST_P(AServerRebuilt, EveryItemEitherServerSentGoesOutOnce) {
  const int lagMs = GetParam();
  ServerConfig rebuilt = StreamingConfig();
  rebuilt.scenario = Scenario::kDecodeErrors;
  rebuilt.afterMs = 3000;
  ServerConfig other = StreamingConfig();
  other.delayMs = lagMs;
  TestServer first(rebuilt, 0);
  TestServer second(other, lagMs > 0 ? 1 : 0);
  ASSERT_EQ(first.Error(), "");
  ASSERT_EQ(second.Error(), "");
  Open({&first, &second});
  ASSERT_TRUE(WaitUntil(
      [&] { return first.Records().Sessions(0, kFirstConnection, kInstanceMarket).size() >= 2; },
      30000, 500))
      << "the first server's market was not asked for again";
  // The lagging server passes the gap, and both stream on a while.
  Pause(lagMs + 2000);
  const auto sentNow = [&] {
    return std::vector<SentItems>{
        SentOn(first.Records(), first.Instance(), kFirstConnection, kInstanceMarket),
        SentOn(second.Records(), second.Instance(), kFirstConnection, kInstanceMarket)};
  };
  const std::vector<SentItems> beforeStop = AwaitDelivered(sentNow());
  first.Stop();
  second.Stop();
  AwaitSettled(30);

  const std::vector<Formatted> records = formatted_.Records();
  const ItemCounts delivered = DeliveredRows(records);
  EXPECT_EQ(Repeated(sentNow(), delivered), "");
  EXPECT_EQ(Undelivered(beforeStop, delivered), "");
  EXPECT_EQ(TransactionNumbersRunOn(records), "");
}

INSTANTIATE_TEST_SUITE_P(Lag, AServerRebuilt, ::testing::Values(0, 300, 2000),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return info.param == 0     ? std::string("OtherInStep")
                                  : info.param == 300 ? std::string("OtherJustBehind")
                                                      : std::string("OtherTwoSecondsBehind");
                         });

// Two servers in step but for their trading day. The later day holds while
// its server is up: the earlier-dated server's transactions and orders are
// not delivered (logged), and once the later-dated server is gone they are
// again (logged), numbered on by their own day; no item goes out twice.
TEST_F(RedundantItems, TheLaterDayHoldsWhileItsServerIsUpAndNoItemGoesOutUnderTwoDays) {
  LogLines log;
  ServerConfig later = StreamingConfig();
  ServerConfig earlier = StreamingConfig();
  earlier.date = later.date - 1;
  TestServer first(later, 0);
  TestServer second(earlier, 0);
  ASSERT_EQ(first.Error(), "");
  ASSERT_EQ(second.Error(), "");
  Open({&first, &second});
  const QLX_SERVER_INFO behind = second.ServerInfo();
  const std::string server = std::string("server ") + behind.szIp + ":" + behind.szPort +
                             " is on day " + std::to_string(earlier.date) + " of market SZ-2-0";
  EXPECT_TRUE(WaitUntil(
      [&] {
        return log.Has(server + ", behind the day that holds, " + std::to_string(later.date) +
                       ": its transactions and orders are not delivered");
      },
      20000, 50));
  ASSERT_TRUE(AwaitTransactions(200));

  first.Stop();
  const std::string holds = "market SZ-2-0: day " + std::to_string(earlier.date) +
                            " holds now, the last server on a later day is gone";
  EXPECT_TRUE(WaitUntil([&] { return log.Has(holds); }, 20000, 50));
  const size_t atSwitch = formatted_.Records().size();
  EXPECT_TRUE(WaitUntil([&] { return ItemRecordsUnder(earlier.date, atSwitch) >= 50; }, 20000, 50))
      << "the earlier day's transactions and orders did not come back";
  EXPECT_TRUE(log.Has(server + " again: its transactions and orders are delivered"));
  second.Stop();
  AwaitSettled(30);

  const std::vector<Formatted> records = formatted_.Records();
  const std::vector<SentItems> sent = {
      SentOn(first.Records(), 0, kFirstConnection, kInstanceMarket),
      SentOn(second.Records(), 0, kFirstConnection, kInstanceMarket)};
  EXPECT_EQ(Repeated(sent, DeliveredRows(records)), "");
  EXPECT_EQ(TransactionNumbersRunOn(records), "");
}

// How the later-dated server of two goes away and comes back.
enum class Absence {
  kRestarted,  // stopped, and started again on its port
  kSilent,     // silent until its connection's heartbeat expires; the
               // client's reconnect is served
};

class ALaterDayBack : public RedundantItems, public ::testing::WithParamInterface<Absence> {};

// Two servers in step but for their trading day. The later-dated one goes
// away: the earlier day holds and its items go out. It comes back and its
// day holds again; its server starts the day over (a new session asks for
// the market from position 0), so what it delivered before comes again.
// The later day goes on where it stopped: no item goes out twice under
// one day, and each day's transactions are numbered 0, 1, 2 ... as they go
// out, so nIndex counts each item once; every item of the server's last
// session goes out under one day or the other.
TEST_P(ALaterDayBack, GoesOnWhereItStoppedAndNoItemGoesOutTwiceUnderADay) {
  const bool restarted = GetParam() == Absence::kRestarted;
  // Silent: a heartbeat a second, one missed, so that the connection
  // expires in 6 s; restarted: the defaults (0).
  const EnvSetting interval(QLX_ENV_HEARTBEAT_INTERVAL, restarted ? 0 : 1, 0);
  const EnvSetting missed(QLX_ENV_HEARTBEAT_MISSED, restarted ? 0 : 1, 0);
  LogLines log;
  ServerConfig later = StreamingConfig();
  if (!restarted) {
    later.scenario = Scenario::kSilent;
    later.afterMs = 3000;
    later.scenarioConnections = 1;
  }
  ServerConfig earlier = StreamingConfig();
  earlier.date = later.date - 1;
  std::vector<std::unique_ptr<TestServer>> laterServers;  // the first, and one started again
  laterServers.emplace_back(new TestServer(later, 0));
  TestServer second(earlier, 0);
  ASSERT_EQ(laterServers[0]->Error(), "");
  ASSERT_EQ(second.Error(), "");
  Open({laterServers[0].get(), &second});
  const QLX_SERVER_INFO info = second.ServerInfo();
  const std::string behind = std::string("server ") + info.szIp + ":" + info.szPort +
                             " is on day " + std::to_string(earlier.date) +
                             " of market SZ-2-0, behind the day that holds, " +
                             std::to_string(later.date) +
                             ": its transactions and orders are not delivered";
  ASSERT_TRUE(WaitUntil([&] { return log.Count(behind) >= 1; }, 20000, 50));

  const uint16_t port = laterServers[0]->Port();
  if (restarted) {
    Pause(3000);
    laterServers[0]->Stop();
  }
  const std::string holds = "market SZ-2-0: day " + std::to_string(earlier.date) +
                            " holds now, the last server on a later day is gone";
  ASSERT_TRUE(WaitUntil([&] { return log.Has(holds); }, 30000, 50));
  const int64_t stoppedAt = LatestUnder(later.date, 0);
  const size_t atSwitch = formatted_.Records().size();
  EXPECT_TRUE(WaitUntil([&] { return ItemRecordsUnder(earlier.date, atSwitch) >= 10; }, 10000, 20))
      << "the earlier day's items did not go out in between";
  if (restarted) {
    later.port = port;
    laterServers.emplace_back(new TestServer(later, 0));
    ASSERT_EQ(laterServers.back()->Error(), "");
  }
  ASSERT_TRUE(WaitUntil([&] { return log.Count(behind) >= 2; }, 30000, 50))
      << "the later day did not hold again";
  const size_t atReturn = formatted_.Records().size();
  ASSERT_TRUE(
      WaitUntil([&] { return LatestUnder(later.date, atReturn) > stoppedAt; }, 30000, 200))
      << "the later day did not go on past where it stopped";
  Pause(1000);
  {
    const ServerRecords backLog = laterServers.back()->Records();
    const std::vector<Session> back = AllSessions(backLog, 0);
    ASSERT_FALSE(back.empty());
    AwaitDelivered({SentIn(back.back())});
  }
  for (const std::unique_ptr<TestServer>& server : laterServers) server->Stop();
  second.Stop();
  AwaitSettled(30);

  const std::vector<Formatted> records = formatted_.Records();
  std::deque<ServerRecords> logs;  // the sessions point into them
  DaySessions laterDay{later.date, {}};
  for (const std::unique_ptr<TestServer>& server : laterServers) {
    logs.push_back(server->Records());
    for (Session& session : AllSessions(logs.back(), 0))
      laterDay.sessions.push_back(std::move(session));
  }
  logs.push_back(second.Records());
  const DaySessions earlierDay{earlier.date, AllSessions(logs.back(), 0)};
  EXPECT_EQ(RepeatedUnderADay({laterDay, earlierDay}, records).Text(), "");
  EXPECT_EQ(TransactionNumbersRunOn(records), "");
}

INSTANTIATE_TEST_SUITE_P(Absence, ALaterDayBack,
                         ::testing::Values(Absence::kRestarted, Absence::kSilent),
                         [](const ::testing::TestParamInfo<Absence>& info) {
                           return info.param == Absence::kRestarted
                                      ? std::string("ItsServerRestarted")
                                      : std::string("SilentUntilItsHeartbeatExpired");
                         });

// One server, stopped and started again on the next trading day on its
// port: each security's transactions of the new day are numbered from 0.
TEST_F(RedundantItems, OneServerNumbersEachDaysTransactionsFromZero) {
  ServerConfig config = StreamingConfig();
  std::unique_ptr<TestServer> server(new TestServer(config, 0));
  ASSERT_EQ(server->Error(), "");
  Open({server.get()});
  ASSERT_TRUE(AwaitTransactions(100));
  const uint16_t port = server->Port();
  server->Stop();
  config.port = port;
  config.date += 1;
  server.reset(new TestServer(config, 0));
  ASSERT_EQ(server->Error(), "");
  const auto nextDays = [&] {
    const std::vector<Formatted> records = formatted_.Records();
    return std::count_if(records.begin(), records.end(), [&](const Formatted& f) {
      return f.day == config.date && f.stream == Formatted::kTransactions;
    });
  };
  ASSERT_TRUE(WaitUntil([&] { return nextDays() >= 100; }, 30000, 100));
  server->Stop();
  AwaitSettled(30);

  const std::vector<Formatted> records = formatted_.Records();
  EXPECT_EQ(TransactionNumbersRunOn(records), "");
  std::map<std::string, int32_t> firstOfTheDay;
  for (const Formatted& f : records)
    if (f.stream == Formatted::kTransactions && f.day == config.date)
      firstOfTheDay.emplace(f.delivery.record.chCode, f.delivery.begin);
  ASSERT_FALSE(firstOfTheDay.empty());
  for (const auto& entry : firstOfTheDay) EXPECT_EQ(entry.second, 0) << entry.first;
}

// One server: every item it sends is delivered as it is decoded, trades
// stamped at and before the one before them included.
TEST_F(RedundantItems, OneServerDeliversLateTrades) {
  ASSERT_NO_FATAL_FAILURE(OpenOneServer(Scenario::kLateTrades));
  TestServer& server = *server_;
  ASSERT_TRUE(WaitUntil([&] { return Acted(server, "late_trades"); }, 20000, 50));
  Pause(1000);
  const std::vector<SentItems> beforeStop = AwaitDelivered(
      {SentOn(server.Records(), 0, kFirstConnection, kInstanceMarket)});
  server.Stop();
  AwaitSettled(30);

  const std::vector<Formatted> records = formatted_.Records();
  const ServerRecords log = server.Records();
  const std::vector<Session> sessions = log.Sessions(0, kFirstConnection, kInstanceMarket);
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(EarlierThanTheOneBefore(sessions[0]), 1);
  const ItemCounts delivered = DeliveredRows(records);
  EXPECT_EQ(Repeated({SentIn(sessions[0])}, delivered), "");
  EXPECT_EQ(Undelivered(beforeStop, delivered), "");
  EXPECT_EQ(TransactionNumbersRunOn(records), "");
}

// One server with a retransmission: its market's stream starts over, and the
// transactions are numbered on, not from 0 again.
TEST_F(RedundantItems, OneServerNumbersTransactionsOnThroughARetransmission) {
  ASSERT_NO_FATAL_FAILURE(OpenOneServer(Scenario::kDecodeErrors));
  TestServer& server = *server_;
  ASSERT_TRUE(WaitUntil(
      [&] { return server.Records().Sessions(0, kFirstConnection, kInstanceMarket).size() >= 2; },
      30000, 500));
  Pause(1500);
  const std::vector<SentItems> beforeStop = AwaitDelivered(
      {SentIn(server.Records().Sessions(0, kFirstConnection, kInstanceMarket).back())});
  server.Stop();
  AwaitSettled(30);

  const std::vector<Formatted> records = formatted_.Records();
  const ItemCounts delivered = DeliveredRows(records);
  EXPECT_EQ(Repeated({SentOn(server.Records(), 0, kFirstConnection, kInstanceMarket)}, delivered),
            "");
  EXPECT_EQ(Undelivered(beforeStop, delivered), "");
  EXPECT_EQ(TransactionNumbersRunOn(records), "");
}

}  // namespace
}  // namespace clienttest
