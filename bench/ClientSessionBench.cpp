// The client end to end: the test server, in-process, streams a full share
// market (4,000 securities, ten-level books, order queues, transactions and
// orders) to one connection, whose owner only counts what it is handed.
// - BM_ClientThroughput/batch/compressed: the server sends as fast as the
//   client reads, batch records a message (one frame when it fits a
//   packet); records/s counts the records handed to the owner, from the
//   first hand-over to the last.
// - BM_ClientLatency: the server sends 100,000 records a second (a message
//   every 10 ms); p50, p99 and p999 are the microseconds from a message's
//   send to the hand-over of each order record in it (an order carries the
//   market time of the step that made it), after a warm-up.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "QLSave/StoredTime.h"
#include "client/ConnectionInstance.h"
#include "tests/client/QuietConnectionOwner.h"
#include "client/RZNetFrameProcessor_QLXAPI.h"
#include "netframe/RZNetFrameProcessor.h"
#include "testpeers/marketdata/MarketSimulator.h"
#include "testpeers/qlxserver/QlxTestServer.h"
#include "tests/client/TestServerConfigs.h"
#include "tests/common/WaitUntil.h"

namespace {

constexpr char kMarket[] = "SZ-2-0:shares:4000";
constexpr int kLatencyRate = 100000;
constexpr int64_t kLatencyRecords = 500000;
// The stream's first half second, while the client takes the snapshot and
// catches up, is left out of the latencies.
constexpr int64_t kWarmUpUs = 500000;

int64_t SteadyMicros() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// A market time (ms of the day) and a steady-clock time.
struct TimeAt {
  int clockMs;
  int64_t atUs;
};

// Counts what it is handed; when sampling, notes the market time and the
// hand-over time of every order record.
class CountingOwner : public QuietConnectionOwner {
 public:
  explicit CountingOwner(bool sampling)
      : QuietConnectionOwner({"SZ-2-0"}, {}, streamtest::kAllDataKinds), sampling_(sampling) {
    if (sampling_) samples_.reserve(size_t(kLatencyRecords));
  }

  void OnRecord(QLXDynData_DataFeed_Packet& packet) override {
    const int64_t now = SteadyMicros();
    if (count_.fetch_add(1) == 0) first_ = now;
    last_ = now;
    // An order carries the market time of the step that made it.
    if (sampling_ && packet.nType == DFTYPE_ORDER && packet.nItems > 0) {
      const QL_Order_Packet& o = static_cast<const QL_Order_Packet*>(packet.pData)[packet.nItems - 1];
      samples_.push_back({(o.nTime & kSecondsMask) * 1000 + o.nMilliSecond, now});
    }
  }

  // Read once the data thread has stopped.
  int64_t Count() const { return count_.load(); }
  double Seconds() const { return double(last_ - first_) / 1e6; }
  const std::vector<TimeAt>& Samples() const { return samples_; }

 private:
  const bool sampling_;
  std::atomic<int64_t> count_{0};
  int64_t first_ = 0;
  int64_t last_ = 0;
  std::vector<TimeAt> samples_;
};

// When each stream message went out, by the market time it reached.
class SendTimes {
 public:
  void Add(int clockMs, int64_t sentUs) {
    std::lock_guard<std::mutex> lock(mutex_);
    sent_.push_back({clockMs, sentUs});
  }
  // The send time of the first message whose records reached clockMs; -1
  // for none, or for a message sent within the warm-up after the first.
  int64_t SentAt(int clockMs, int64_t warmUpUs) const {
    const auto it = std::lower_bound(sent_.begin(), sent_.end(), clockMs,
                                     [](const TimeAt& s, int c) { return s.clockMs < c; });
    if (it == sent_.end() || it->atUs - sent_.front().atUs < warmUpUs) return -1;
    return it->atUs;
  }

 private:
  std::mutex mutex_;
  std::vector<TimeAt> sent_;
};

// Opens a connection to the server and waits until the owner's count stays
// put for a moment (the stream has ended); false when the open failed.
bool Run(const qlxserver::ServerConfig& config, CountingOwner* owner) {
  CRZNetFrameProcessor::RegistClientNetFrameProcessor(
      APPTYPE, CLASSTYPE, "QLXAPI", &CRZNetFrameProcessor_QLXAPI::classCRZNetFrameProcessor_QLXAPI,
      "");
  qlxserver::QlxTestServer server(config, 0, nullptr);
  std::string error;
  bool opened = false;
  if (server.Start(&error)) {
    QLX_SERVER_INFO info = {};
    std::snprintf(info.szIp, sizeof info.szIp, "127.0.0.1");
    std::snprintf(info.szPort, sizeof info.szPort, "%u", unsigned(server.Port()));
    ConnectionInstance connection(owner, info, 0, 0);
    opened = connection.DoOpen() == 1;
    if (opened) testwait::WaitUntilSettled([&] { return owner->Count(); }, 500, 60000);
  }
  server.Stop();
  UnRegistAllNetFrameProcessor();
  return opened;
}

// args: records a message, compressed (0 or 1).
void BM_ClientThroughput(benchmark::State& state) {
  qlxserver::ServerConfig config = clienttest::ServerConfigOf(kMarket, 2000000);
  config.batchRecords = int(state.range(0));
  config.compress = state.range(1) != 0;
  for (auto _ : state) {
    CountingOwner owner(false);
    if (!Run(config, &owner)) {
      state.SkipWithError("no connection");
      return;
    }
    state.SetIterationTime(owner.Seconds());
    state.counters["records"] = double(owner.Count());
    state.counters["records/s"] = double(owner.Count()) / owner.Seconds();
  }
}
BENCHMARK(BM_ClientThroughput)
    ->Args({500, 0})
    ->Args({1000, 0})
    ->Args({2800, 0})  // about 64 KB: the largest message that is one packet
    ->Args({2800, 1})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_ClientLatency(benchmark::State& state) {
  qlxserver::ServerConfig config = clienttest::ServerConfigOf(kMarket, kLatencyRecords);
  config.rate = kLatencyRate;
  SendTimes sent;
  config.onStreamSent = [&sent](const std::string&, int clockMs, int64_t sentUs) {
    sent.Add(clockMs, sentUs);
  };
  for (auto _ : state) {
    CountingOwner owner(true);
    if (!Run(config, &owner)) {
      state.SkipWithError("no connection");
      return;
    }
    std::vector<int64_t> latencies;
    for (const TimeAt& s : owner.Samples()) {
      const int64_t at = sent.SentAt(s.clockMs, kWarmUpUs);
      if (at >= 0) latencies.push_back(s.atUs - at);
    }
    if (latencies.empty()) {
      state.SkipWithError("no samples");
      return;
    }
    std::sort(latencies.begin(), latencies.end());
    const auto percentile = [&](double p) {
      return double(latencies[std::min(latencies.size() - 1, size_t(p * double(latencies.size())))]);
    };
    state.SetIterationTime(owner.Seconds());
    state.counters["samples"] = double(latencies.size());
    state.counters["p50_us"] = percentile(0.50);
    state.counters["p99_us"] = percentile(0.99);
    state.counters["p999_us"] = percentile(0.999);
    state.counters["max_us"] = double(latencies.back());
  }
}
BENCHMARK(BM_ClientLatency)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
