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
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench/ApiSessions.h"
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

// What the data callback saw: the records, and for the latency runs one
// entry per record with what identifies it and when it arrived.
struct Arrival {
  int32_t id;
  char code[32];
  int64_t values[5];
  int64_t us;
};
std::atomic<int64_t> g_records(0);
std::atomic<int64_t> g_firstUs(0), g_lastUs(0);
std::vector<Arrival> g_arrivals;
std::atomic<size_t> g_arrived(0);
bool g_keepArrivals = false;

int64_t Now() {
  return qlxserver::EventLog::NowMicros();
}

void NoteTimes() {
  const int64_t now = Now();
  int64_t none = 0;
  g_firstUs.compare_exchange_strong(none, now);
  g_lastUs = now;
}

void Keep(int32_t id, const char* code, std::initializer_list<int64_t> values, int64_t us) {
  const size_t at = g_arrived++;
  if (at >= g_arrivals.size()) return;
  Arrival& a = g_arrivals[at];
  a.id = id;
  std::memcpy(a.code, code, sizeof a.code);
  std::copy(values.begin(), values.end(), a.values);
  a.us = us;
}

void OnData(QLX_HANDLE, QLX_MSG* msg) {
  const int count = msg->pAppHead->nItemCount;
  g_records += count;
  NoteTimes();
  if (!g_keepArrivals) return;
  const int64_t us = Now();
  for (int i = 0; i < count; ++i) {
    switch (msg->nMsgID) {
      case MSG_DATA_MARKET: {
        const QLX_MARKET_DATA& r = static_cast<const QLX_MARKET_DATA*>(msg->pData)[i];
        Keep(msg->nMsgID, r.szKoraCode,
             {r.nTime, r.iVolume, r.nMatch, r.nBidPrice[0], r.nAskPrice[0]}, us);
        break;
      }
      case MSG_DATA_TRANSACTION: {
        const QLX_TRANSACTION& r = static_cast<const QLX_TRANSACTION*>(msg->pData)[i];
        Keep(msg->nMsgID, r.szKoraCode, {r.nIndex}, us);
        break;
      }
      case MSG_DATA_ORDER: {
        const QLX_ORDER& r = static_cast<const QLX_ORDER*>(msg->pData)[i];
        Keep(msg->nMsgID, r.szKoraCode, {r.nOrder}, us);
        break;
      }
      default:
        break;
    }
  }
}

// The key of a record that arrived, as SendTimes keys the records sent.
std::string KeyOf(const Arrival& a) {
  const std::string code(a.code, strnlen(a.code, sizeof a.code));
  switch (a.id) {
    case MSG_DATA_MARKET:
      return benchserver::QuoteKey(code, a.values[0], a.values[1], a.values[2], a.values[3],
                                   a.values[4]);
    case MSG_DATA_TRANSACTION:
      return benchserver::TransactionKey(code, a.values[0]);
    default:
      return benchserver::OrderKey(code, a.values[0]);
  }
}

void Reset(bool keepArrivals) {
  g_records = 0;
  g_firstUs = 0;
  g_lastUs = 0;
  g_arrived = 0;
  g_keepArrivals = keepArrivals;
  g_arrivals.assign(keepArrivals ? size_t(4) << 20 : 0, Arrival());
}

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
  benchapi::WaitForTheEnd([] { return g_records.load(); });
  QLX_Close(handle);
  return true;
}

// arg: servers. Records a second into a callback that counts them and does
// nothing else, the servers sending as fast as they are read.
void BM_Callback_RecordsPerSecond(benchmark::State& state) {
  const int count = int(state.range(0));
  for (auto _ : state) {
    Reset(false);
    BenchServers servers(BenchConfig(kMarket, 0, kRecordsFast, kBatch), count, false);
    if (!OpenAndReceiveAll(servers, count, state)) return;
    const double seconds = double(g_lastUs - g_firstUs) / 1e6;
    state.SetIterationTime(seconds);
    state.counters["records"] = double(g_records);
    state.counters["records_per_s"] = double(g_records) / seconds;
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
    Reset(true);
    BenchServers servers(BenchConfig(kMarket, kLatencyRate, kRecordsPaced, kBatch), count, true);
    if (!OpenAndReceiveAll(servers, count, state)) return;
    const benchserver::SendTimeMap sent = benchserver::SendTimes(servers.LogPath());
    std::vector<int64_t> latencies;
    int64_t unmatched = 0, beforeSend = 0, startup = 0;
    const size_t arrived = std::min(g_arrived.load(), g_arrivals.size());
    for (size_t i = 0; i < arrived; ++i) {
      const Arrival& a = g_arrivals[i];
      if (a.us - g_firstUs < kStartUpUs) {
        ++startup;
        continue;
      }
      const std::string key = KeyOf(a);
      const int64_t latency = benchserver::LatencyOf(sent, key, a.us);
      if (latency == benchserver::kNeverSent)
        ++unmatched;
      else if (latency == benchserver::kBeforeItsSend)
        ++beforeSend;
      else
        latencies.push_back(latency);
    }
    const double seconds = double(g_lastUs - g_firstUs) / 1e6;
    state.SetIterationTime(seconds);
    state.counters["records_per_s"] = double(g_records) / seconds;
    state.counters["measured"] = double(latencies.size());
    state.counters["unmatched"] = double(unmatched);
    state.counters["before_send"] = double(beforeSend);
    state.counters["startup"] = double(startup);
    state.counters["p50_us"] = double(benchserver::Percentile(latencies, 0.50));
    state.counters["p99_us"] = double(benchserver::Percentile(latencies, 0.99));
    state.counters["max_us"] = double(benchserver::Percentile(latencies, 1.0));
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
