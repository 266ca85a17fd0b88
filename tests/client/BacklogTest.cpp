// What a connection had received and not yet delivered when it fails or is
// closed, through an open instance's own routing, with a user slower than
// the stream: a server that closes its connection has every item it sent
// delivered before the disconnect message, and nothing of that session
// after it (with one server, or with a second one lagging); a close drops
// what is left, and says so.
#include <gtest/gtest.h>

#include <chrono>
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
