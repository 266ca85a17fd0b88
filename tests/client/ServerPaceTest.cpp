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
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "QLSave/StoredTime.h"
#include "client/ConnectionInstance.h"
#include "client/MarketRun.h"
#include "tests/client/QuietConnectionOwner.h"
#include "tests/client/SessionFixture.h"

namespace clienttest {
namespace {

constexpr int kMarkets = 8;  // each a message every 10 ms
#if defined(__SANITIZE_THREAD__)
constexpr int kShares = 100;
constexpr int kRecordsPerSecond = 500;  // a market's; 5 records a message
#else
constexpr int kShares = 500;
constexpr int kRecordsPerSecond = 2000;  // 20 records a message
#endif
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
constexpr int64_t kQueueBoundBytes = 128 << 10;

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

// Notes the market time and the delivery time of each transaction record's
// last trade, by market.
class TradeArrivals : public QuietConnectionOwner {
 public:
  explicit TradeArrivals(const std::vector<std::string>& keys)
      : QuietConnectionOwner(keys, {}, streamtest::kAllDataKinds) {}

  int NotifyDataMsg(QLXDynData_DataFeed_Packet& packet, const MarketRun& run, int) override {
    if (packet.nType != DFTYPE_TRANSACTION || packet.nItems <= 0) return 1;
    const QL_Step_Packet& t = static_cast<const QL_Step_Packet*>(packet.pData)[packet.nItems - 1];
    const TimeAt arrival = {(t.nTime & kSecondsMask) * 1000 + t.nMilliSecond, SteadyMicros()};
    const std::lock_guard<std::mutex> hold(mutex_);
    arrivals_[run.market.marketKey].push_back(arrival);
    return 1;
  }

  std::map<std::string, std::vector<TimeAt>> Arrivals() {
    const std::lock_guard<std::mutex> hold(mutex_);
    return arrivals_;
  }
  size_t MarketsArrived() {
    const std::lock_guard<std::mutex> hold(mutex_);
    return arrivals_.size();
  }

 private:
  std::mutex mutex_;
  std::map<std::string, std::vector<TimeAt>> arrivals_;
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
  std::vector<std::string> keys;
  std::string markets;
  for (int i = 0; i < kMarkets; ++i) {
    keys.push_back(MarketKey(i));
    markets += (i > 0 ? "," : "") + keys.back() + ":shares:" + std::to_string(kShares);
  }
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
  TradeArrivals owner(keys);
  QLX_SERVER_INFO info = {};
  std::snprintf(info.szIp, sizeof info.szIp, "127.0.0.1");
  std::snprintf(info.szPort, sizeof info.szPort, "%u", unsigned(server.Port()));
  int64_t endUs = 0;
  {
    ConnectionInstance connection(&owner, info, 0, 0);
    ASSERT_EQ(connection.DoOpen(), 1);
    ASSERT_TRUE(WaitUntil([&] { return owner.MarketsArrived() == size_t(kMarkets); }, 60000))
        << "not every market streams";
    std::this_thread::sleep_for(std::chrono::milliseconds(kStreamMs));
    endUs = SteadyMicros();
  }
  server.Stop();

  const int64_t fromUs = endUs - kLastUs;
  std::vector<int64_t> ages;
  for (const auto& market : owner.Arrivals()) {
    for (const TimeAt& a : market.second) {
      if (a.us < fromUs || a.us > endUs) continue;
      const int64_t sentUs = sends.SentAt(market.first, a.clockMs);
      // A delivery may come before the server noted its send.
      ages.push_back(sentUs < 0 ? 0 : std::max<int64_t>(0, a.us - sentUs));
    }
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
