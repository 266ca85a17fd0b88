// What a delivered record costs the client: the CPU time of the whole client
// process (its receive and data threads) and the heap allocations per data
// message delivered, into a data callback that only counts
// (BM_DeliveryCost_Callback) and as frames of the message-based interface
// taken by one host thread (BM_DeliveryCost_Messages, the host thread's own
// CPU time left out and shown apart). The test server runs as a process of
// its own (qlx_test_server), on the processors this process is not pinned
// to, and streams a market of 4,000 shares (quotes with ten-level books,
// order queues, transactions and orders) as fast as it is read; arg: 1 or 2
// servers (duplicate suppression on with two). BM_DeliveryMemory_... is the
// callback's run over a long paced stream: kMemoryRunSeconds of a market of
// 1,000 shares at 150,000 records a second from each server.
//
// A delivered record is one data message: one callback, or one frame. The
// figures cover the steady stream: from the kStartAfter-th message (after
// the snapshot and the queue behind it) to the last reading, readings being
// taken every kReadEvery messages by the thread that sees them. Allocations
// are those of operator new (CountingAllocator.h) in the whole process.
// The process's memory (ProcessMemory.h) is read once the streams are over,
// before the close: what the client holds at their end, and its peak.
// One run each (the stream is finite); the figures are counters.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/ApiSessions.h"
#include "bench/ProcessMemory.h"
#include "tests/common/CountingAllocator.h"
#include "common/LittleEndian.h"
#include "testpeers/TestServerProcess.h"

namespace {

constexpr char kMarket[] = "SZ-2-0:shares:4000";
constexpr char kMarketKey[] = "SZ-2-0";
constexpr int64_t kRecords = 1000000;  // incremental records a connection
constexpr char kBatch[] = "2000";      // records a message at rate 0
constexpr int64_t kStartAfter = 50000;
constexpr int64_t kReadEvery = 4096;

// The memory run (shorten kMemoryRunSeconds for a quick look).
constexpr char kMemoryMarket[] = "SZ-2-0:shares:1000";
constexpr int64_t kMemoryRate = 150000;  // records a second a connection
constexpr int kMemoryRunSeconds = 60;

int64_t NanosOf(clockid_t clock) {
  timespec t;
  clock_gettime(clock, &t);
  return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// The server's instances, each streaming the market to one connection as
// fast as it is read (rate 0) or at rate records a second.
testpeers::TestServerProcess StartServers(int count, const char* market, int64_t rate,
                                          int64_t records) {
  return testpeers::TestServerProcess(
      QLX_TEST_SERVER,
      {"--port", "0", "--instances", std::to_string(count), "--markets", market, "--rate",
       std::to_string(rate), "--batch", kBatch, "--records", std::to_string(records)},
      count, benchapi::OtherProcessors());
}

std::vector<uint16_t> PortsOf(const testpeers::TestServerProcess& server, int count) {
  std::vector<uint16_t> ports;
  for (int i = 0; i < count; ++i) ports.push_back(server.Port(i));
  return ports;
}

// The process's state at a count of delivered messages.
struct Reading {
  int64_t messages = 0;
  int64_t items = 0;      // records in the messages (trades, orders, ...)
  int64_t wallNs = 0;
  int64_t cpuNs = 0;      // the whole process
  int64_t hostCpuNs = 0;  // the thread that took the readings, when it is the host's
  int64_t allocations = 0;
};

// Counts what is delivered and takes the readings; Count(items) is called by
// the thread that sees each message (the data threads one at a time, or the
// host thread, which does not count items).
class Meter {
 public:
  explicit Meter(bool hostThread) : hostThread_(hostThread) {}

  void Count(int items) {
    const int64_t messages = messages_.fetch_add(1) + 1;
    const int64_t allItems = items_.fetch_add(items) + items;
    if (messages < kStartAfter || messages % kReadEvery != 0) return;
    Reading r;
    r.messages = messages;
    r.items = allItems;
    r.wallNs = NanosOf(CLOCK_MONOTONIC);
    r.cpuNs = NanosOf(CLOCK_PROCESS_CPUTIME_ID);
    r.hostCpuNs = hostThread_ ? NanosOf(CLOCK_THREAD_CPUTIME_ID) : 0;
    r.allocations = testalloc::Allocations();
    const std::lock_guard<std::mutex> hold(mutex_);
    if (first_.messages == 0) first_ = r;
    last_ = r;
  }

  int64_t Messages() const { return messages_.load(); }

  // The figures between the first and the last reading; false without two.
  bool Report(benchmark::State& state) {
    const std::lock_guard<std::mutex> hold(mutex_);
    const double messages = double(last_.messages - first_.messages);
    if (messages <= 0) return false;
    const double seconds = double(last_.wallNs - first_.wallNs) / 1e9;
    const int64_t hostNs = last_.hostCpuNs - first_.hostCpuNs;
    state.SetIterationTime(seconds);
    state.counters["messages"] = messages;
    if (last_.items > 0)
      state.counters["items_per_message"] = double(last_.items - first_.items) / messages;
    state.counters["messages_per_s"] = messages / seconds;
    state.counters["cpu_ns_per_record"] = double(last_.cpuNs - first_.cpuNs - hostNs) / messages;
    state.counters["allocs_per_record"] = double(last_.allocations - first_.allocations) / messages;
    if (hostThread_) state.counters["host_cpu_ns_per_record"] = double(hostNs) / messages;
    return true;
  }

 private:
  const bool hostThread_;
  std::atomic<int64_t> messages_{0};
  std::atomic<int64_t> items_{0};
  std::mutex mutex_;
  Reading first_;
  Reading last_;
};

Meter* g_meter = nullptr;

bool IsDataMessage(int32_t id) { return id >= MSG_DATA_INDEX && id <= MSG_DATA_BBQBID; }

void OnData(QLX_HANDLE, QLX_MSG* msg) { g_meter->Count(msg->pAppHead->nItemCount); }

// Streams the servers' market to the counting callback until the streams
// end, runFor at least; the delivery and memory figures.
void MeasureCallbacks(benchmark::State& state, const char* market, int64_t rate, int64_t records,
                      std::chrono::seconds runFor) {
  const int count = int(state.range(0));
  benchapi::EnterWorkDir();
  for (auto _ : state) {
    const benchmem::ProcessMemory before = benchmem::StartMemoryRun();
    Meter meter(false);
    g_meter = &meter;
    const testpeers::TestServerProcess server = StartServers(count, market, rate, records);
    if (!server.Running()) return state.SkipWithError(server.Error().c_str());
    const QLX_HANDLE handle = benchapi::OpenCallbacks(PortsOf(server, count), kMarketKey, OnData);
    if (handle == nullptr) return state.SkipWithError("open failed");
    std::this_thread::sleep_for(runFor);
    benchapi::WaitForTheEnd([&] { return meter.Messages(); });
    benchmem::ReportMemory(state, before);
    QLX_Close(handle);
    if (!meter.Report(state)) state.SkipWithError("too few records");
  }
}

void BM_DeliveryCost_Callback(benchmark::State& state) {
  MeasureCallbacks(state, kMarket, 0, kRecords, std::chrono::seconds(0));
}
BENCHMARK(BM_DeliveryCost_Callback)
    ->Arg(1)
    ->Arg(2)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_DeliveryCost_Messages(benchmark::State& state) {
  const int count = int(state.range(0));
  benchapi::EnterWorkDir();
  for (auto _ : state) {
    const benchmem::ProcessMemory before = benchmem::StartMemoryRun();
    Meter meter(true);
    const testpeers::TestServerProcess server = StartServers(count, kMarket, 0, kRecords);
    if (!server.Running()) return state.SkipWithError(server.Error().c_str());
    QLXInstance instance;
    std::atomic<bool> stop(false);
    std::thread host([&] {
      ByteBuff frame;
      while (!stop) {
        if (!instance.m_asynMsgQueue.takeFor(20000, &frame)) continue;
        const int32_t id = int32_t(LittleEndian::Read32(frame.pData + 4));
        delete[] frame.pData;
        if (IsDataMessage(id)) meter.Count(0);
      }
    });
    const bool opened = benchapi::OpenMessages(instance, PortsOf(server, count), kMarketKey);
    if (opened) benchapi::WaitForTheEnd([&] { return meter.Messages(); });
    benchmem::ReportMemory(state, before);
    int closed = 0;
    instance.CloseQLX(nullptr, 0, &closed);
    stop = true;
    host.join();
    if (!opened) return state.SkipWithError("open failed");
    if (!meter.Report(state)) state.SkipWithError("too few records");
  }
}
BENCHMARK(BM_DeliveryCost_Messages)
    ->Arg(1)
    ->Arg(2)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// arg: servers. The client's memory at the end of a long paced stream.
void BM_DeliveryMemory_1000SharesAt150k(benchmark::State& state) {
  MeasureCallbacks(state, kMemoryMarket, kMemoryRate, kMemoryRate * kMemoryRunSeconds,
                   std::chrono::seconds(kMemoryRunSeconds - 1));
}
BENCHMARK(BM_DeliveryMemory_1000SharesAt150k)
    ->Arg(1)
    ->Arg(2)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
