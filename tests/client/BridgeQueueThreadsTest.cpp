// Producers past the bridge queue's bound on several threads, and a host
// that takes frames slower than they come: every frame dropped is counted in
// exactly one WARNING of the log, by its kind, however the drops, the run's
// end and the close meet.
#include "client/BridgeQueue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "tests/client/BridgeDropReports.h"
#include "tests/client/LogLines.h"

namespace {

using clienttest::FrameCounts;
using clienttest::HeadFrame;

constexpr int kProducers = 3;
constexpr int kFramesEach = 250000;
constexpr int kBurst = 2000;  // frames a producer puts before it pauses for 1 ms
const int32_t kIds[] = {MSG_DATA_TRANSACTION, MSG_DATA_ORDER,      MSG_DATA_MARKET,
                        MSG_DATA_ORDERQUEUE,  MSG_DATA_TRANSACTION, MSG_SYS_HEART_BEAT};

int32_t IdOf(const ByteBuff& frame) { return int32_t(LittleEndian::Read32(frame.pData + 4)); }

TEST(BridgeQueueThreads, EveryFrameDroppedIsReportedOnceByItsKind) {
  clienttest::LogLines log;
  BlockingQueue<ByteBuff> queue;
  std::unique_ptr<BridgeQueue> bridge(new BridgeQueue(&queue));
  FrameCounts sent[kProducers], taken;
  std::atomic<int> producing{kProducers};
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&, p] {
      for (int i = 0; i < kFramesEach; ++i) {
        const int32_t id = kIds[(i + p) % (sizeof kIds / sizeof kIds[0])];
        sent[p].Add(id);
        bridge->Insert(HeadFrame(id));
        if (i % kBurst == kBurst - 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      --producing;
    });
  }
  // The host: now and then, once the queue is full, it catches up below half
  // the bound (ending a run of drops), while the producers run; then the
  // report is closed, drops maybe left unreported, and the rest taken.
  const auto takeDownTo = [&](size_t left) {
    ByteBuff frame;
    while (queue.size() > left && queue.takeFor(0, &frame)) {
      taken.Add(IdOf(frame));
      delete[] frame.pData;
    }
  };
  while (producing.load() > 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    if (queue.size() > BridgeQueue::kMaxWaitingFrames)
      takeDownTo(BridgeQueue::kBackUnderFrames / 2);
  }
  for (std::thread& t : producers) t.join();
  bridge.reset();
  takeDownTo(0);

  FrameCounts all;
  for (const FrameCounts& s : sent) all.Add(s);
  const FrameCounts dropped = all - taken;
  ASSERT_GT(dropped.frames, 0) << "the producers outran the host";
  const std::vector<clienttest::DropReport> reports = clienttest::DropReports(log);
  const auto ends = std::count_if(reports.begin(), reports.end(), [](const auto& r) {
    return r.severity == google::GLOG_INFO;
  });
  RecordProperty("runs_ended", int(ends));
  RecordProperty("reports", int(reports.size()));
  EXPECT_EQ(clienttest::AllWarned(log), dropped)
      << "warned of " << clienttest::AllWarned(log).Text() << ", dropped " << dropped.Text();
}

}  // namespace
