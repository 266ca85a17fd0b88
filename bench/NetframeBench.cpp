// The framework's hand-over and cipher costs: a BlockingQueue of shared items
// (as the data queue carries) within one thread and between a producer and a
// taker, and the data channel's DES decryption of a 64 KiB enciphered packet.
#include <benchmark/benchmark.h>

#include <memory>
#include <thread>
#include <vector>

#include "netframe/BlockingQueue.h"
#include "netframe/RZDataChannelCtrl.h"

namespace {

typedef std::shared_ptr<std::vector<char>> Buffer;

void BM_QueuePutTake(benchmark::State& state) {
  BlockingQueue<Buffer> q;
  Buffer item = std::make_shared<std::vector<char>>(64);
  for (auto _ : state) {
    q.put(item);
    benchmark::DoNotOptimize(q.take());
  }
  state.SetItemsProcessed(state.iterations());
}

// Items per second from one producer thread to the benchmark's taking thread.
void BM_QueueProducerToTaker(benchmark::State& state) {
  constexpr int kBatch = 10000;
  BlockingQueue<Buffer> q;
  Buffer item = std::make_shared<std::vector<char>>(64);
  for (auto _ : state) {
    std::thread producer([&] {
      for (int i = 0; i < kBatch; ++i) q.put(item);
    });
    for (int i = 0; i < kBatch; ++i) benchmark::DoNotOptimize(q.take());
    producer.join();
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}

void BM_SafeDesDecrypt(benchmark::State& state) {
  constexpr int kSize = 64 * 1024;
  const char key[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  std::vector<unsigned char> plain(kSize, 0x5A), cipher(kSize), work(kSize), out(kSize);
  CRZDataChannelCtrl::RZSafeDesEncrypt(key, plain.data(), kSize, cipher.data());
  for (auto _ : state) {
    work = cipher;  // decryption unscrambles its input in place
    CRZDataChannelCtrl::RZSafeDesDecrypt(key, work.data(), kSize, out.data());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kSize);
}

BENCHMARK(BM_QueuePutTake);
BENCHMARK(BM_QueueProducerToTaker)->UseRealTime();
BENCHMARK(BM_SafeDesDecrypt);

}  // namespace
