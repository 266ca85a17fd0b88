// Application packets through one session: a loopback peer writes a stream
// of frames as fast as the socket takes them (about kStreamBytes, at most
// kFramesAtMost frames), and a processor counts what OnReceiveData gets.
// Reported per second: packets (items) and payload bytes as delivered,
// plain and compressed, small and large. BM_SessionFramesPerSecond
// (qlx_delivery_bench) measures the frames a second over a longer run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>

#include "bench/MarketLikeData.h"
#include "netframe/RZDataChannelCtrl.h"
#include "netframe/RZNetFrameProcessor.h"
#include "testpeers/FakeFrameworkPeer.h"

namespace {

using testpeers::Bytes;
using testpeers::FakeFrameworkPeer;

std::atomic<long> g_packets(0);
std::atomic<long> g_bytes(0);

class CountingProcessor : public CRZNetFrameProcessor {
  DECLARE_DYNCREATE(CountingProcessor)

 public:
  int OnReceiveData(const char*, const char*, std::string&, char*, int nLen, unsigned, unsigned&,
                    bool&, char**, bool&, int&, int&) override {
    g_bytes += nLen;
    ++g_packets;
    return 0;
  }
};

IMPLEMENT_DYNCREATE(CountingProcessor, CRZNetFrameProcessor)

// args: payload bytes, compressed (0 or 1).
void BM_SessionReceive(benchmark::State& state) {
  const size_t size = size_t(state.range(0));
  const bool compressed = state.range(1) != 0;
  constexpr size_t kStreamBytes = size_t(64) << 20;
  constexpr size_t kFramesAtMost = 20000;
  const int frames = int(std::max<size_t>(1, std::min(kFramesAtMost, kStreamBytes / size)));

  CRZNetFrameProcessor::RegistClientNetFrameProcessor(1, 3, "Bench",
                                                      &CountingProcessor::classCountingProcessor, "");
  FakeFrameworkPeer peer;
  CRZNetFrameProcessor* p = CRZNetFrameProcessor::CreateClientNetFrameProcessor(
      peer.Port(), "127.0.0.1", "bench", 1, 3, &CountingProcessor::classCountingProcessor, true,
      1000);
  if (p == nullptr || !peer.WaitForConnections(1, 5000)) {
    state.SkipWithError("no connection");
    return;
  }
  const std::vector<unsigned char> data = bench::MarketLikeBuffer(size);
  Bytes payload(data.begin(), data.begin() + long(size));
  if (compressed) {
    long n = 0;
    std::unique_ptr<char[]> block(CRZDataChannelCtrl::CompressData(
        reinterpret_cast<const char*>(payload.data()), long(size), n));
    payload.assign(block.get(), block.get() + n);
  }
  Bytes stream;
  for (int i = 0; i < frames; ++i)
    testpeers::Append(stream, FakeFrameworkPeer::Frame(
                                  "Server", "Client01",
                                  FakeFrameworkPeer::Packet(0, 0, compressed ? 1 : 0, 0x00010003,
                                                            0, uint32_t(i), payload)));
  long packets = 0;
  long bytes = 0;
  for (auto _ : state) {
    g_packets = 0;
    g_bytes = 0;
    std::thread sender([&] { peer.Send(0, stream); });
    while (g_packets < frames) std::this_thread::sleep_for(std::chrono::microseconds(200));
    sender.join();
    packets += g_packets;
    bytes += g_bytes;
  }
  state.SetItemsProcessed(packets);
  state.SetBytesProcessed(bytes);
  state.counters["wire_bytes_per_packet"] = double(payload.size());
  CRZNetFrameProcessor::DisconnectIPServer(p, "");
  peer.WaitForClose(0, 5000);
  UnRegistAllNetFrameProcessor();
}

BENCHMARK(BM_SessionReceive)
    ->ArgNames({"payload", "compressed"})
    ->Args({64, 0})
    ->Args({64, 1})
    ->Args({1024, 0})
    ->Args({60000, 0})
    ->Args({60000, 1})
    ->Iterations(3)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
