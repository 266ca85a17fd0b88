// An open instance with two servers that send the same market, through the
// instance's own routing to a recording formatter, while servers die: the
// one ahead or the one lagging killed mid-stream, or each killed and
// restarted in turn (a restarted server starts its day over). Every
// transaction and order reaches the formatter once and in order per
// security, from whichever server had it first: what the last server
// standing sent, whole, and nothing more.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/client/InstanceFixture.h"
#include "testpeers/marketdata/MarketSimulator.h"

namespace clienttest {
namespace {

using qlxserver::LogValue;
using qlxserver::ServerConfig;

constexpr int kFirstConnection = 1;
constexpr const char* kMarket = kInstanceMarket;

// One transaction or order: its security, number (a transaction's index, an
// order's number), time HHMMSSmmm, price and volume.
struct ItemRow {
  std::string code;
  int64_t number, time, price, volume;

  bool operator==(const ItemRow& o) const {
    return code == o.code && number == o.number && time == o.time && price == o.price &&
           volume == o.volume;
  }
  std::string Text() const {
    return code + " #" + std::to_string(number) + " at " + std::to_string(time);
  }
};

typedef std::map<std::string, std::vector<ItemRow>> ItemsByCode;

// The items a server's session sent of one kind ("transactions" or
// "orders"), by security; the items of the records the client may still
// hold back at the end go to *pTail as well.
void SentItems(const Session& session, const std::string& kind, ItemsByCode* pAll,
               ItemsByCode* pRequired) {
  for (size_t r = 0; r < session.size(); ++r) {
    const LogValue& record = *session[r].record;
    if (record.Str("kind") != kind) continue;
    const std::vector<LogValue>& items = record["items"].Items();
    for (size_t i = 0; i < items.size(); ++i) {
      const LogValue& item = items[i];
      const int64_t number =
          kind == "orders" ? item.Int("order") : record.Int("first") + int64_t(i);
      const ItemRow row{record.Str("code"), number, item.Int("time"), item.Int("price"),
                        item.Int("volume")};
      (*pAll)[row.code].push_back(row);
      if (r + kHeldBackTail < session.size()) (*pRequired)[row.code].push_back(row);
    }
  }
}

template <typename Item>
ItemRow RowOf(const Delivery& d, const Item& item, int64_t number) {
  return ItemRow{d.record.chCode, number, streamtest::TimeOfDayMark(item.nTime, item.nMilliSecond),
                 item.nPrice, item.nVolume};
}

ItemsByCode DeliveredItems(const std::vector<Formatted>& all, Formatted::Stream stream) {
  ItemsByCode out;
  for (const Formatted& f : all) {
    if (f.stream != stream) continue;
    const Delivery& d = f.delivery;
    for (size_t i = 0; i < d.steps.size(); ++i)
      out[d.record.chCode].push_back(RowOf(d, d.steps[i], int64_t(d.begin) + int64_t(i)));
    for (const QL_Order_Packet& o : d.orders)
      out[d.record.chCode].push_back(RowOf(d, o, o.nOrder));
  }
  return out;
}

// Each security's deliveries are what was sent, in order, each once: all
// the required items and at most the held-back ones after them. Empty when
// they are; otherwise the first difference.
std::string CompareItems(const ItemsByCode& all, const ItemsByCode& required,
                         const ItemsByCode& delivered) {
  for (const auto& entry : delivered) {
    const auto sent = all.find(entry.first);
    const std::vector<ItemRow> none;
    const std::vector<ItemRow>& expected = sent != all.end() ? sent->second : none;
    const std::vector<ItemRow>& got = entry.second;
    for (size_t i = 0; i < got.size(); ++i) {
      if (i >= expected.size()) return "delivered beyond what was sent: " + got[i].Text();
      if (!(got[i] == expected[i]))
        return "delivery " + std::to_string(i) + " " + got[i].Text() + " where " +
               expected[i].Text() + " was next";
    }
  }
  for (const auto& entry : required) {
    const auto got = delivered.find(entry.first);
    const size_t n = got != delivered.end() ? got->second.size() : 0;
    if (n < entry.second.size())
      return "not delivered: " + entry.second[n].Text() + " and " +
             std::to_string(entry.second.size() - n - 1) + " more";
  }
  return "";
}

// Checks every transaction and order the formatter got against the session
// of the market that the server srv sent on its connection conn.
void ExpectSentOnce(const std::vector<Formatted>& all, const TestServer& server, int conn) {
  const ServerRecords log = server.Records();
  const std::vector<Session> sessions = log.Sessions(server.Instance(), conn, kMarket);
  ASSERT_EQ(sessions.size(), 1u);
  for (const auto& kind : {std::make_pair("transactions", Formatted::kTransactions),
                           std::make_pair("orders", Formatted::kOrders)}) {
    SCOPED_TRACE(kind.first);
    ItemsByCode sent, required;
    SentItems(sessions[0], kind.first, &sent, &required);
    ASSERT_FALSE(required.empty());
    EXPECT_EQ(CompareItems(sent, required, DeliveredItems(all, kind.second)), "");
  }
}

class Failover : public InstanceTest {
 protected:
  void Open(const TestServer& first, const TestServer& second) {
    InstanceTest::Open({&first, &second});
  }

  // Waits until the surviving server's stream is over (its log stops
  // growing), then until nothing more reaches the formatter. Its copies of
  // what the other server delivered first are passed over, so the formatter
  // can be quiet for a while before the stream is.
  void AwaitStreamOver(const TestServer& survivor) {
    EXPECT_TRUE(WaitUntilSettled([&] { return survivor.LogBytes(); }, 1500, 60000));
    AwaitSettled(30);
  }
};

// The current connection's server killed mid-stream, while the other
// server lags a second behind it, or leads it by a second. (The server whose
// login is answered late is not current; instance 1 lags.)
class CurrentServerKilled : public Failover, public ::testing::WithParamInterface<bool> {};

TEST_P(CurrentServerKilled, DeliversEveryItemOnceInOrderFromTheServerThatHasItFirst) {
  const bool currentLags = GetParam();
  const int current = currentLags ? 1 : 0;
  ServerConfig config = ServerConfigOf("SZ-2-0:shares:40", 12000);
  config.rate = 3000;
  config.delayMs = 1000;
  ServerConfig lateLogin = config;
  lateLogin.loginDelayMs = 300;
  std::unique_ptr<TestServer> servers[2];
  for (int i : {0, 1}) {
    servers[i].reset(new TestServer(i == current ? config : lateLogin, i));
    ASSERT_EQ(servers[i]->Error(), "");
  }
  Open(*servers[0], *servers[1]);
  ASSERT_TRUE(AwaitTransactions(300));
  ASSERT_EQ(instance_.CurrentConnection(), current);
  servers[current]->Stop();
  AwaitStreamOver(*servers[1 - current]);
  ExpectSentOnce(formatted_.Records(), *servers[1 - current], kFirstConnection);
}

INSTANTIATE_TEST_SUITE_P(Lag, CurrentServerKilled, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? std::string("CurrentLags")
                                             : std::string("CurrentLeads");
                         });

// Two servers in step; the first is killed and restarted on its port (its
// day starts over, some seconds behind), then the second is killed: the
// restarted server's items reach the formatter once they pass what the
// second had delivered.
TEST_F(Failover, ServersKilledAndRestartedInTurnRepeatNothing) {
  ServerConfig config = ServerConfigOf("SZ-2-0:shares:40", 30000);
  config.rate = 3000;
  std::unique_ptr<TestServer> first(new TestServer(config, 0));
  TestServer second(config, 1);
  ASSERT_EQ(first->Error(), "");
  ASSERT_EQ(second.Error(), "");
  Open(*first, second);
  ASSERT_TRUE(AwaitTransactions(300));
  const uint16_t port = first->Port();
  first->Stop();
  config.port = port;
  first.reset(new TestServer(config, 0));
  ASSERT_EQ(first->Error(), "");
  // The instance reconnects within seconds; the restarted stream begins.
  WaitUntil([&] { return !first->Records().Sessions(0, kFirstConnection, kMarket).empty(); },
            20000, 100);
  ASSERT_FALSE(first->Records().Sessions(0, kFirstConnection, kMarket).empty());
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  second.Stop();
  AwaitStreamOver(*first);
  ExpectSentOnce(formatted_.Records(), *first, kFirstConnection);
}

}  // namespace
}  // namespace clienttest
