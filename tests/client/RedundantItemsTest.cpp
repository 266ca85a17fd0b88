// Transactions and orders through an open instance's own routing, checked
// item by item against what the servers' logs say they sent: a server
// rebuilt mid-stream while the other is in step or behind, servers on
// different trading days (the later-dated one gone midway), and one server
// alone with late trades, a retransmission and a new day. Each item any
// connection received goes out once, and each security's transactions of a
// day are numbered 0, 1, 2 ... as they go out.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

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
  const auto earlierDays = [&] {
    const std::vector<Formatted> records = formatted_.RecordsFrom(atSwitch);
    return std::count_if(records.begin(), records.end(), [&](const Formatted& f) {
      return f.day == earlier.date &&
             (f.stream == Formatted::kTransactions || f.stream == Formatted::kOrders);
    });
  };
  EXPECT_TRUE(WaitUntil([&] { return earlierDays() >= 50; }, 20000, 50))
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
