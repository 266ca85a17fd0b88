// The latency of every record from its first send, by whichever server sent
// it first, to the data callback, with redundant servers that stall in turn.
// Each test server runs as a process of its own (qlx_test_server), on the
// processors this process is not pinned to, logging what it sends, and
// streams the same market of 4,000 shares (one seed and configuration: the
// same records) at 100,000 records a second. Args: servers (1 or 2) and
// stalling (0 or 1): with stalling, each server holds its data kStallMs
// every kStallEveryMs, server i from i x kStallEveryMs / 2 into each period
// (server 0 at 0-200 ms, server 1 at 300-500 ms of every 600), then sends
// what it owes at once, as a resuming server does (--stall-every-ms).
//
// A record's latency: the time it reached the callback less the first send
// of it by either server (FirstSendLatencyOf, ServerLatency.h); the records
// of the first kStartUpUs are left out. p50_us, p99_us, max_us; the one
// server row without stalls is the reference of the same run. Beside them
// p99_last_send_us, from the last server's send (LastSendLatencyOf): a
// resuming server's fresh records wait in its socket behind what it owes,
// so while the client reads that backlog they can only come from the other
// server, as late as that server sends them.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench/ApiSessions.h"
#include "bench/CallbackArrivals.h"
#include "bench/ServerLatency.h"
#include "testpeers/TestServerProcess.h"

namespace {

constexpr char kMarket[] = "SZ-2-0:shares:4000";
constexpr char kMarketKey[] = "SZ-2-0";
constexpr int64_t kRate = 100000;     // records a second a server
constexpr int64_t kRecords = 360000;  // a server's: 3.6 s, six stall periods
constexpr int kStallEveryMs = 600;
constexpr int kStallMs = 200;
constexpr int64_t kStartUpUs = 250000;
constexpr size_t kArrivalsKept = size_t(4) << 20;

benchserver::CallbackArrivals g_arrivals;

void OnData(QLX_HANDLE, QLX_MSG* msg) { g_arrivals.Note(msg); }

// Server i's command line, logging to log.
std::vector<std::string> ServerArgs(int i, bool stalling, const std::string& log) {
  std::vector<std::string> args = {"--port",    "0",
                                   "--markets", kMarket,
                                   "--rate",    std::to_string(kRate),
                                   "--records", std::to_string(kRecords),
                                   "--log",     log};
  if (stalling) {
    args.insert(args.end(), {"--stall-every-ms", std::to_string(kStallEveryMs), "--stall-ms",
                             std::to_string(kStallMs), "--stall-at-ms",
                             std::to_string(i * kStallEveryMs / 2)});
  }
  return args;
}

void BM_FirstSendLatency(benchmark::State& state) {
  const int count = int(state.range(0));
  const bool stalling = state.range(1) != 0;
  benchapi::EnterWorkDir();
  for (auto _ : state) {
    g_arrivals.Reset(kArrivalsKept);
    std::vector<std::string> logs;
    {
      std::vector<std::unique_ptr<testpeers::TestServerProcess>> servers;
      std::vector<uint16_t> ports;
      for (int i = 0; i < count; ++i) {
        logs.push_back("server" + std::to_string(i) + ".log");
        servers.emplace_back(new testpeers::TestServerProcess(
            QLX_TEST_SERVER, ServerArgs(i, stalling, logs.back()), 1,
            benchapi::OtherProcessors()));
        if (!servers.back()->Running()) return state.SkipWithError(servers.back()->Error().c_str());
        ports.push_back(servers.back()->Port(0));
      }
      const QLX_HANDLE handle = benchapi::OpenCallbacks(ports, kMarketKey, OnData);
      if (handle == nullptr) return state.SkipWithError("open failed");
      benchapi::WaitForTheEnd([] { return g_arrivals.Records(); });
      QLX_Close(handle);
    }  // the servers are stopped: their logs are whole
    std::vector<benchserver::SendTimeMap> sent;
    for (const std::string& log : logs) {
      sent.push_back(benchserver::SendTimes(log));
      std::remove(log.c_str());
    }
    benchserver::ReportLatencies(
        g_arrivals, kStartUpUs,
        [&](const std::string& key, int64_t us) {
          return benchserver::FirstSendLatencyOf(sent, key, us);
        },
        state);
    std::vector<int64_t> fromLast =
        benchserver::Measure(g_arrivals, kStartUpUs,
                             [&](const std::string& key, int64_t us) {
                               return benchserver::LastSendLatencyOf(sent, key, us);
                             })
            .latencies;
    state.counters["p99_last_send_us"] = double(benchserver::Percentile(fromLast, 0.99));
  }
}
BENCHMARK(BM_FirstSendLatency)
    ->ArgNames({"servers", "stalling"})
    ->Args({1, 0})
    ->Args({2, 0})
    ->Args({2, 1})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
