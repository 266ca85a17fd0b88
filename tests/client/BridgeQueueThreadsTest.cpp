// Producers past the bridge queue's bound on several threads, and a host
// that takes frames slower than they come and now and then catches up: every
// frame dropped is counted in exactly one WARNING of the log, by its kind,
// however the drops, the ends of the runs and the close meet.
#include "client/BridgeQueue.h"

#include <gtest/gtest.h>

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
  // The host: now and then, once the queue is full, it catches up while the
  // producers run, taking every waiting frame in one step (one at a time, it
  // would not outrun three producers under a sanitizer), so that the next
  // frame put ends the run of drops; then the report is closed, drops maybe
  // left unreported, and the rest taken.
  const auto takeAll = [&] {
    for (const ByteBuff& frame : queue.clear()) {
      taken.Add(IdOf(frame));
      delete[] frame.pData;
    }
  };
  while (producing.load() > 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    if (queue.size() > BridgeQueue::kMaxWaitingFrames) takeAll();
  }
  for (std::thread& t : producers) t.join();
  bridge.reset();
  takeAll();

  FrameCounts all;
  for (const FrameCounts& s : sent) all.Add(s);
  const FrameCounts dropped = all - taken;
  ASSERT_GT(dropped.frames, 0) << "the producers outran the host";
  const std::vector<clienttest::DropReport> reports = clienttest::DropReports(log);
  int ends = 0;
  FrameCounts ended;  // the frames of the runs that ended
  for (const clienttest::DropReport& r : reports) {
    if (!r.EndsARun()) continue;
    ++ends;
    ended.Add(r.wholeRun);
    EXPECT_EQ(r.severity, r.counts.frames > 0 ? google::GLOG_WARNING : google::GLOG_INFO)
        << r.text;
  }
  RecordProperty("runs_ended", ends);
  RecordProperty("reports", int(reports.size()));
  EXPECT_GT(ends, 0) << "the host caught up while the producers ran, yet no run of drops ended";
  // What the ended runs count is dropped, the frames of a run still on at the
  // close aside.
  const FrameCounts notEnded = dropped - ended;
  EXPECT_TRUE(notEnded.frames >= 0 && notEnded.transactions >= 0 && notEnded.orders >= 0 &&
              notEnded.quotes >= 0 && notEnded.other >= 0)
      << "the ended runs count " << ended.Text() << ", dropped " << dropped.Text();
  EXPECT_EQ(clienttest::AllWarned(log), dropped)
      << "warned of " << clienttest::AllWarned(log).Text() << ", dropped " << dropped.Text();
}

}  // namespace
