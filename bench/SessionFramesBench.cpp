// Frames a second one session takes: a loopback peer in this process
// (FakeFrameworkPeer) writes frames of one application packet each, of
// payload bytes, as fast as the socket takes them; a processor counts what
// OnReceiveData gets. The figures cover kRunMs after a warm-up of
// kWarmUpMs: frames_per_s, and the receive thread's own CPU time a frame
// (receive_cpu_ns_per_frame). The peer's writing thread runs beside it, on
// the processors this process may use.
#include <benchmark/benchmark.h>

#include <pthread.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#include "bench/MarketLikeData.h"
#include "netframe/RZNetFrameProcessor.h"
#include "testpeers/FakeFrameworkPeer.h"

namespace {

using testpeers::Bytes;
using testpeers::FakeFrameworkPeer;

// An application flag of this benchmark's own, apart from the client core's.
constexpr int kAppHigh = 9;
constexpr int kAppLow = 1;
constexpr uint32_t kAppFlag = uint32_t(kAppHigh) << 16 | uint32_t(kAppLow);
constexpr int kRunMs = 2000;
constexpr int kWarmUpMs = 200;
constexpr int kFramesAWrite = 64;

int64_t NanosOf(clockid_t clock) {
  timespec t;
  clock_gettime(clock, &t);
  return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// Counts the frames on the receive thread and notes which thread that is;
// readings are taken on the benchmark's thread.
class FrameMeter {
 public:
  // A frame count, and the wall-clock and receive-thread CPU times at it.
  struct Reading {
    int64_t frames = 0;
    int64_t wallNs = 0;
    int64_t cpuNs = 0;
  };

  void Count() {
    if (frames_.fetch_add(1) == 0) {
      receiveThread_ = pthread_self();
      known_ = true;
    }
  }

  // False before the first frame.
  bool Read(Reading* r) const {
    clockid_t clock;
    if (!known_ || pthread_getcpuclockid(receiveThread_, &clock) != 0) return false;
    r->frames = frames_.load();
    r->wallNs = NanosOf(CLOCK_MONOTONIC);
    r->cpuNs = NanosOf(clock);
    return true;
  }

  void Reset() {
    frames_ = 0;
    known_ = false;
  }

 private:
  std::atomic<int64_t> frames_{0};
  pthread_t receiveThread_ = pthread_t();
  std::atomic<bool> known_{false};
};

FrameMeter g_meter;

class CountingProcessor : public CRZNetFrameProcessor {
  DECLARE_DYNCREATE(CountingProcessor)

 public:
  int OnReceiveData(const char*, const char*, std::string&, char*, int, unsigned, unsigned&,
                    bool&, char**, bool&, int&, int&) override {
    g_meter.Count();
    return 0;
  }
};

IMPLEMENT_DYNCREATE(CountingProcessor, CRZNetFrameProcessor)

// kFramesAWrite frames of a packet of size bytes.
Bytes FramesOf(size_t size) {
  const std::vector<unsigned char> data = bench::MarketLikeBuffer(size);
  const Bytes payload(data.begin(), data.begin() + long(size));
  Bytes frames;
  for (int i = 0; i < kFramesAWrite; ++i)
    testpeers::Append(frames, FakeFrameworkPeer::Frame(
                                  "Server", "Client01",
                                  FakeFrameworkPeer::Packet(0, 0, 0, kAppFlag, 0, uint32_t(i),
                                                            payload)));
  return frames;
}

// arg: payload bytes a frame.
void BM_SessionFramesPerSecond(benchmark::State& state) {
  static const bool registered = CRZNetFrameProcessor::RegistClientNetFrameProcessor(
      kAppHigh, kAppLow, "Bench", &CountingProcessor::classCountingProcessor, "");
  if (!registered) return state.SkipWithError("not registered");
  const Bytes frames = FramesOf(size_t(state.range(0)));
  for (auto _ : state) {
    FakeFrameworkPeer peer;
    g_meter.Reset();
    CRZNetFrameProcessor* p = CRZNetFrameProcessor::CreateClientNetFrameProcessor(
        peer.Port(), "127.0.0.1", "bench", kAppHigh, kAppLow,
        &CountingProcessor::classCountingProcessor, true, 1000);
    if (p == nullptr || !peer.WaitForConnections(1, 5000))
      return state.SkipWithError("no connection");
    std::atomic<bool> stop(false);
    // Each write returns once the session has read enough for it to fit,
    // so the writer stops soon after it is told to.
    std::thread writer([&] {
      while (!stop && peer.Send(0, frames)) {
      }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(kWarmUpMs));
    FrameMeter::Reading first, last;
    const bool started = g_meter.Read(&first);
    std::this_thread::sleep_for(std::chrono::milliseconds(kRunMs));
    const bool measured = started && g_meter.Read(&last) && last.frames > first.frames;
    stop = true;
    writer.join();
    CRZNetFrameProcessor::DisconnectIPServer(p, "");
    peer.WaitForClose(0, 5000);
    if (!measured) return state.SkipWithError("no frames");
    const double frames = double(last.frames - first.frames);
    const double seconds = double(last.wallNs - first.wallNs) / 1e9;
    state.SetIterationTime(seconds);
    state.counters["frames"] = frames;
    state.counters["frames_per_s"] = frames / seconds;
    state.counters["receive_cpu_ns_per_frame"] = double(last.cpuNs - first.cpuNs) / frames;
  }
}
BENCHMARK(BM_SessionFramesPerSecond)
    ->ArgNames({"payload"})
    ->Arg(256)
    ->Arg(16384)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
