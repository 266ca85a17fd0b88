// What a connection had received and not yet delivered when it fails or is
// closed, through an open instance's own routing, with a user slower than
// the stream: a server that closes its connection has every item it sent
// delivered before the disconnect message, and nothing of that session
// after it (with one server, or with a second one lagging); a close drops
// what is left, and says so.
#include <gtest/gtest.h>

#include <chrono>
#include <iterator>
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

// The user takes kPauseUs a record, 333 a second: slower than the stream,
// so that a backlog grows.
constexpr int kPauseUs = 3000;

class ConnectionBacklog : public InstanceTest, public ::testing::WithParamInterface<int> {};

TEST_P(ConnectionBacklog, EverythingReceivedGoesOutBeforeTheDisconnectMessage) {
  const int servers = GetParam();
  ServerConfig closing = StreamingConfig();
  closing.scenario = Scenario::kDisconnect;
  closing.afterMs = 2000;
  ServerConfig lagging = StreamingConfig();
  lagging.delayMs = 500;
  std::unique_ptr<TestServer> first(new TestServer(closing, 0));
  std::unique_ptr<TestServer> second(servers > 1 ? new TestServer(lagging, 1) : nullptr);
  ASSERT_EQ(first->Error(), "");
  std::vector<const TestServer*> open = {first.get()};
  if (second) {
    ASSERT_EQ(second->Error(), "");
    open.push_back(second.get());
  }
  formatted_.pauseUs = kPauseUs;
  Open(open);
  ASSERT_TRUE(
      WaitUntil([&] { return !formatted_.RecordsBefore("disconnect").empty(); }, 120000, 5))
      << "no disconnect message";
  // No reconnect: with one server nothing at all may follow the message.
  if (servers == 1) first->Stop();
  const size_t before = formatted_.RecordsBefore("disconnect")[0];
  const std::vector<Formatted> records = formatted_.Records();
  const ServerRecords log = first->Records();
  const std::vector<Session> sessions = log.Sessions(0, kFirstConnection, kInstanceMarket);
  ASSERT_EQ(sessions.size(), 1u);
  const SentItems sent = SentIn(sessions[0]);
  ASSERT_GT(sent.required.size(), 500u) << "a stream long enough to fall behind";
  const ItemCounts early =
      DeliveredRows(std::vector<Formatted>(records.begin(), records.begin() + before));
  EXPECT_EQ(Undelivered({sent}, early), "");
  if (servers == 1) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    EXPECT_EQ(formatted_.Records().size(), before) << "records after the disconnect message";
  }
}

INSTANTIATE_TEST_SUITE_P(Servers, ConnectionBacklog, ::testing::Values(1, 2),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return info.param == 1 ? std::string("One")
                                                  : std::string("TwoTheOtherLagging");
                         });

// The order queues of a session, each as its code and both sides' heads,
// counted: those of the session's deliveries but its held-back tail, or
// those of the records delivered.
typedef std::map<std::string, int> QueueCounts;

std::string QueueKey(const std::string& code, int64_t askTime, int64_t askPrice,
                     int64_t askOrders, int64_t bidTime, int64_t bidPrice, int64_t bidOrders) {
  return code + " ask " + std::to_string(askTime) + "/" + std::to_string(askPrice) + "/" +
         std::to_string(askOrders) + " bid " + std::to_string(bidTime) + "/" +
         std::to_string(bidPrice) + "/" + std::to_string(bidOrders);
}

QueueCounts QueuesSentIn(const Session& session) {
  QueueCounts counts;
  for (size_t i = 0; i + kHeldBackTail < session.size(); ++i) {
    const ExpectedDelivery& d = session[i];
    const qlxserver::LogValue* q = d.type == DFTYPE_ORDERQUEUE ? d.record : d.queue;
    if (q == nullptr) continue;
    ++counts[QueueKey(d.record->Str("code"), q->Int("ask_time"), q->Int("ask_price"),
                      q->Int("ask_orders"), q->Int("bid_time"), q->Int("bid_price"),
                      q->Int("bid_orders"))];
  }
  return counts;
}

QueueCounts QueuesDelivered(const std::vector<Formatted>& records) {
  QueueCounts counts;
  for (const Formatted& f : records) {
    if (f.stream != Formatted::kOrderQueues) continue;
    const QL_OrderQueue_Packet& q = f.delivery.record.OrderQueue.Order;
    ++counts[QueueKey(f.delivery.record.chCode, q.nAskTime, q.nAskPrice, q.nAskOrders,
                      q.nBidTime, q.nBidPrice, q.nBidOrders)];
  }
  return counts;
}

// The orders of a session sent without their number.
SentItems UnnumberedIn(const Session& session) {
  SentItems all = SentIn(session);
  for (ItemCounts* items : {&all.all, &all.required})
    for (auto it = items->begin(); it != items->end();)
      it = it->first.kind == 'O' && it->first.first == 0 ? std::next(it) : items->erase(it);
  return all;
}

// Two servers, the current one closing with a backlog held by a slow user:
// what only the current connection delivers (order queues, orders without
// a number) of what it received goes out before its disconnect message, as
// it is still the current connection then; the other server (another
// stream, logged in later) takes over after.
TEST_F(InstanceTest, TheCurrentConnectionsBacklogGoesOutWhileItIsCurrent) {
  ServerConfig closing = StreamingConfig();
  closing.scenario = Scenario::kDisconnect;
  closing.afterMs = 2000;
  closing.markets[0].unnumberedOrderEvery = 5;
  ServerConfig other = StreamingConfig();
  other.seed = closing.seed + 1;
  other.loginDelayMs = 1000;  // the first server is current from the start
  TestServer first(closing, 0);
  TestServer second(other, 0);
  ASSERT_EQ(first.Error(), "");
  ASSERT_EQ(second.Error(), "");
  formatted_.pauseUs = kPauseUs;
  Open({&first, &second}, DATA_TYPE_TRANSACTION | DATA_TYPE_ORDER | DATA_TYPE_ORDERQUEUE);
  ASSERT_TRUE(
      WaitUntil([&] { return !formatted_.RecordsBefore("disconnect").empty(); }, 120000, 5))
      << "no disconnect message";
  const size_t before = formatted_.RecordsBefore("disconnect")[0];
  const std::vector<Formatted> all = formatted_.Records();
  const std::vector<Formatted> early(all.begin(), all.begin() + before);
  const ServerRecords log = first.Records();
  const std::vector<Session> sessions = log.Sessions(0, kFirstConnection, kInstanceMarket);
  ASSERT_EQ(sessions.size(), 1u);

  const QueueCounts sent = QueuesSentIn(sessions[0]);
  const QueueCounts delivered = QueuesDelivered(early);
  ASSERT_GT(sent.size(), 30u) << "a stream long enough to fall behind";
  for (const auto& queue : sent) {
    auto it = delivered.find(queue.first);
    const int times = it == delivered.end() ? 0 : it->second;
    ASSERT_GE(times, queue.second) << "order queue not delivered before the disconnect: "
                                   << queue.first;
  }
  const SentItems unnumbered = UnnumberedIn(sessions[0]);
  ASSERT_GT(unnumbered.required.size(), 20u);
  EXPECT_EQ(Undelivered({unnumbered}, DeliveredRows(early)), "");
}

// A close does not wait for the backlog: it drops it, and one WARNING says
// which markets, how many messages and bytes.
TEST_F(InstanceTest, ACloseDropsWhatWasReceivedAndSaysSo) {
  LogLines log;
  TestServer server(StreamingConfig(), 0);
  ASSERT_EQ(server.Error(), "");
  formatted_.pauseUs = kPauseUs;
  Open({&server});
  ASSERT_TRUE(AwaitTransactions(50));
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // and more waits
  instance_.Destroy();
  const std::vector<LogEntry> dropped = log.Holding("received and not decoded dropped, of SZ-2-0");
  ASSERT_EQ(dropped.size(), 1u);
  EXPECT_EQ(dropped[0].severity, google::GLOG_WARNING);
  EXPECT_NE(dropped[0].text.find("connection 0 (server 127.0.0.1:" +
                                 std::to_string(server.Port()) + "): "),
            std::string::npos)
      << dropped[0].text;
  EXPECT_NE(dropped[0].text.find(": the instance closed"), std::string::npos) << dropped[0].text;
}

}  // namespace
}  // namespace clienttest
