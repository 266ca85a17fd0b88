// The public interfaces end to end against the in-process test server over
// loopback (ServerLatency.h), streaming a market of 4,000 shares: records per
// second delivered to a data callback that does nothing and the latency of
// each record from the server's send to the callback at 100,000 records a
// second, through one server and through two (duplicate suppression on);
// and frames per second through a QLXInstance's bridge queue from its data
// thread to one draining host. One run each (the stream is finite); the
// figures are counters.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "bench/ApiSessions.h"
#include "bench/CallbackArrivals.h"
#include "bench/ServerLatency.h"

namespace {

using benchserver::BenchConfig;
using benchserver::BenchServers;

constexpr char kMarket[] = "SZ-2-0:shares:4000";
constexpr char kMarketKey[] = "SZ-2-0";
constexpr int64_t kRecordsFast = 300000;   // incremental records a connection, as fast as read
constexpr int kBatch = 2000;               // records a message then
constexpr int64_t kLatencyRate = 100000;   // records a second
constexpr int64_t kRecordsPaced = 200000;  // 2 s of them
// Records received this soon after the first are start-up, not steady state.
constexpr int64_t kStartUpUs = 250000;
constexpr size_t kArrivalsKept = size_t(4) << 20;

benchserver::CallbackArrivals g_arrivals;

void OnData(QLX_HANDLE, QLX_MSG* msg) { g_arrivals.Note(msg); }

int64_t Now() { return qlxserver::EventLog::NowMicros(); }

// Opens an instance on the servers' ports with the counting callback, waits
// for the end of their streams and closes it; false when the open failed.
bool OpenAndReceiveAll(const BenchServers& servers, int count, benchmark::State& state) {
  std::vector<uint16_t> ports;
  for (int i = 0; i < count; ++i) ports.push_back(servers.Port(i));
  const QLX_HANDLE handle = benchapi::OpenCallbacks(ports, kMarketKey, OnData);
  if (handle == nullptr) {
    state.SkipWithError("open failed");
    return false;
  }
  benchapi::WaitForTheEnd([] { return g_arrivals.Records(); });
  QLX_Close(handle);
  return true;
}

// arg: servers. Records a second into a callback that counts them and does
// nothing else, the servers sending as fast as they are read.
void BM_Callback_RecordsPerSecond(benchmark::State& state) {
  const int count = int(state.range(0));
  for (auto _ : state) {
    g_arrivals.Reset(0);
    BenchServers servers(BenchConfig(kMarket, 0, kRecordsFast, kBatch), count, false);
    if (!OpenAndReceiveAll(servers, count, state)) return;
    state.SetIterationTime(g_arrivals.Seconds());
    state.counters["records"] = double(g_arrivals.Records());
    state.counters["records_per_s"] = double(g_arrivals.Records()) / g_arrivals.Seconds();
  }
}
BENCHMARK(BM_Callback_RecordsPerSecond)
    ->Arg(1)
    ->Arg(2)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// arg: servers. Each server sends 100,000 records a second; the latency of
// every quote, transaction and order from the send of the message that
// carried it to the callback, in the steady state (after the first 250 ms);
// records that arrived before their send began (before_send) are left out.
void BM_Callback_LatencyAt100kRecordsPerSecond(benchmark::State& state) {
  const int count = int(state.range(0));
  for (auto _ : state) {
    g_arrivals.Reset(kArrivalsKept);
    BenchServers servers(BenchConfig(kMarket, kLatencyRate, kRecordsPaced, kBatch), count, true);
    if (!OpenAndReceiveAll(servers, count, state)) return;
    const benchserver::SendTimeMap sent = benchserver::SendTimes(servers.LogPath());
    benchserver::ReportLatencies(
        g_arrivals, kStartUpUs,
        [&](const std::string& key, int64_t us) { return benchserver::LatencyOf(sent, key, us); },
        state);
  }
}
BENCHMARK(BM_Callback_LatencyAt100kRecordsPerSecond)
    ->Arg(1)
    ->Arg(2)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// Frames a second through a QLXInstance's bridge queue: the instance's data
// thread formats and queues them, one host thread takes and releases them.
void BM_Bridge_FramesPerSecond(benchmark::State& state) {
  for (auto _ : state) {
    BenchServers servers(BenchConfig(kMarket, 0, kRecordsFast, kBatch), 1, false);
    QLXInstance instance;
    std::atomic<bool> stop(false);
    std::atomic<int64_t> frames(0), firstUs(0), lastUs(0);
    std::thread host([&] {
      ByteBuff frame;
      while (!stop) {
        if (!instance.m_asynMsgQueue.takeFor(20000, &frame)) continue;
        delete[] frame.pData;
        const int64_t now = Now();
        int64_t none = 0;
        firstUs.compare_exchange_strong(none, now);
        lastUs = now;
        ++frames;
      }
    });
    if (!benchapi::OpenMessages(instance, {servers.Port(0)}, kMarketKey))
      state.SkipWithError("open failed");
    benchapi::WaitForTheEnd([&] { return frames.load(); });
    int closed = 0;
    instance.CloseQLX(nullptr, 0, &closed);
    stop = true;
    host.join();
    const double seconds = double(lastUs - firstUs) / 1e6;
    state.SetIterationTime(seconds);
    state.counters["frames"] = double(frames);
    state.counters["frames_per_s"] = double(frames) / seconds;
  }
}
BENCHMARK(BM_Bridge_FramesPerSecond)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
