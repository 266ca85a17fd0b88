// A connection against a server that sends more frames a second than a
// reader pausing after each frame could take: eight markets, each a message
// every 10 ms, 800 frames a second. The connection keeps up: the trades it
// delivers in the stream's last second are as current as the server sent
// them (a trade's age: its delivery less the send of the message that
// carried it), and no backlog builds up in the server's socket.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "QLSave/QLXUnSave.h"
#include "QLSave/StoredTime.h"
#include "client/ConnectionInstance.h"
#include "tests/client/RecordingConnectionOwner.h"
#include "tests/client/SessionFixture.h"

namespace clienttest {
namespace {

constexpr int kMarkets = 8;  // each a message every 10 ms
constexpr int kShares = 100;
constexpr int kRecordsPerSecond = 300;  // a market's: 3 records a message
// How long the stream runs once every market delivers, and the part of it
// at its end whose trades are looked at.
constexpr int kStreamMs = 5000;
constexpr int64_t kLastUs = 1000000;
// A current trade reaches the user within a few milliseconds of its send;
// the bounds leave room for a loaded machine and a sanitizer. A reader
// that falls behind by a third of what the server sends is seconds behind
// by the last second.
constexpr int64_t kMedianAgeBoundUs = 100000;
constexpr int64_t kOldestAgeBoundUs = 1000000;
// What the server's socket may hold for the client at any send of the last
// second: a fraction of a second of the stream, far less than what a reader
// that falls behind leaves there by then (hundreds of kilobytes).
constexpr int64_t kQueueBoundBytes = 64 << 10;

int64_t SteadyMicros() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::string MarketKey(int i) { return "SZ-2-" + std::to_string(i); }

// A market time (ms of the day) and a steady-clock time (µs).
struct TimeAt {
  int clockMs;
  int64_t us;
};

// What the server sent: each market's messages by the market time they
// reached, and its socket's backlog after each.
class ServerSends {
 public:
  void Sent(const std::string& market, int clockMs, int64_t us) {
    const std::lock_guard<std::mutex> hold(mutex_);
    sent_[market].push_back({clockMs, us});
  }
  void Queued(int64_t bytes, int64_t us) {
    const std::lock_guard<std::mutex> hold(mutex_);
    queued_.push_back({bytes, us});
  }

  // The send of the first message of a market whose records reached
  // clockMs; -1 for none.
  int64_t SentAt(const std::string& market, int clockMs) {
    const std::lock_guard<std::mutex> hold(mutex_);
    const std::vector<TimeAt>& sent = sent_[market];
    const auto it = std::lower_bound(sent.begin(), sent.end(), clockMs,
                                     [](const TimeAt& s, int c) { return s.clockMs < c; });
    return it == sent.end() ? -1 : it->us;
  }
  // The most the socket held at a send from fromUs on, and the sends.
  std::pair<int64_t, size_t> MostQueuedFrom(int64_t fromUs) {
    const std::lock_guard<std::mutex> hold(mutex_);
    int64_t most = 0;
    size_t sends = 0;
    for (const std::pair<int64_t, int64_t>& q : queued_) {
      if (q.second < fromUs) continue;
      most = std::max(most, q.first);
      ++sends;
    }
    return {most, sends};
  }

 private:
  std::mutex mutex_;
  std::map<std::string, std::vector<TimeAt>> sent_;
  std::vector<std::pair<int64_t, int64_t>> queued_;  // bytes, when
};

class ServerPaceTest : public SessionTest {};

TEST_F(ServerPaceTest, AConnectionKeepsUpWithEightMarketsAMessageEvery10Ms) {
  std::string markets;
  for (int i = 0; i < kMarkets; ++i)
    markets += (i > 0 ? "," : "") + MarketKey(i) + ":shares:" + std::to_string(kShares);
  qlxserver::ServerConfig config = ServerConfigOf(markets, 0);
  config.rate = kRecordsPerSecond;
  ServerSends sends;
  config.onStreamSent = [&sends](const std::string& market, int clockMs, int64_t us) {
    sends.Sent(market, clockMs, us);
  };
  config.onSendQueue = [&sends](int64_t bytes, int64_t us) { sends.Queued(bytes, us); };
  qlxserver::QlxTestServer server(config, 0, nullptr);
  std::string error;
  ASSERT_TRUE(server.Start(&error)) << error;
  RecordingConnectionOwner owner;
  owner.markets = MarketsOf(config);
  owner.dataTypes = streamtest::kAllDataKinds;
  // When each delivery was made: the data thread alone delivers.
  std::vector<int64_t> deliveredUs;
  owner.onDelivery = [&deliveredUs] { deliveredUs.push_back(SteadyMicros()); };
  const auto tradesFromEveryMarket = [&] {
    std::set<std::string> trading;
    for (const Delivery& d : owner.Deliveries())
      if (d.type == DFTYPE_TRANSACTION) trading.insert(d.market);
    return trading.size() == size_t(kMarkets);
  };
  QLX_SERVER_INFO info = {};
  std::snprintf(info.szIp, sizeof info.szIp, "127.0.0.1");
  std::snprintf(info.szPort, sizeof info.szPort, "%u", unsigned(server.Port()));
  int64_t endUs = 0;
  {
    ConnectionInstance connection(&owner, info, 0, 0);
    ASSERT_EQ(connection.DoOpen(), 1);
    ASSERT_TRUE(WaitUntil(tradesFromEveryMarket, 60000, 200)) << "not every market streams";
    std::this_thread::sleep_for(std::chrono::milliseconds(kStreamMs));
    endUs = SteadyMicros();
  }  // the data thread has ended
  server.Stop();

  const std::vector<Delivery> deliveries = owner.Deliveries();
  ASSERT_EQ(deliveries.size(), deliveredUs.size());
  const int64_t fromUs = endUs - kLastUs;
  std::vector<int64_t> ages;
  for (size_t i = 0; i < deliveries.size(); ++i) {
    const Delivery& d = deliveries[i];
    const int64_t at = deliveredUs[i];
    if (d.type != DFTYPE_TRANSACTION || d.steps.empty() || at < fromUs || at > endUs) continue;
    const QL_Step_Packet& last = d.steps.back();
    const int64_t sentUs =
        sends.SentAt(d.market, (last.nTime & kSecondsMask) * 1000 + last.nMilliSecond);
    // A delivery may come before the server noted its send.
    ages.push_back(sentUs < 0 ? 0 : std::max<int64_t>(0, at - sentUs));
  }
  ASSERT_GT(ages.size(), 100u) << "too few trades in the last second to tell";
  std::sort(ages.begin(), ages.end());
  const int64_t median = ages[ages.size() / 2];
  const int64_t oldest = ages.back();
  const std::pair<int64_t, size_t> queued = sends.MostQueuedFrom(fromUs);
  std::ostringstream seen;
  seen << ages.size() << " trades in the last second, ages: median " << median / 1000.0
       << " ms, 90 % " << ages[ages.size() * 9 / 10] / 1000.0 << " ms, oldest "
       << oldest / 1000.0 << " ms; the server sent " << queued.second
       << " messages then, its socket holding up to " << queued.first << " bytes";
  EXPECT_LE(median, kMedianAgeBoundUs) << seen.str();
  EXPECT_LE(oldest, kOldestAgeBoundUs) << seen.str();
  EXPECT_LE(queued.first, kQueueBoundBytes) << seen.str();
}

}  // namespace
}  // namespace clienttest
