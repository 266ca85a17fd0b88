// A request awaiting its answer against the late end of an answer it gave up:
// the data thread asks again (Asked) while the receive thread takes that end
// (LastSegmentCame). Whichever comes first, the new request stays awaited;
// the end can only settle the request it belongs to. Each round starts the
// two calls at once, the data thread's shifted by a few more spins each
// round so that the calls meet at every offset.
#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "client/AwaitedAnswer.h"

namespace {

constexpr apr_interval_time_t kLimit = apr_time_from_sec(10);
constexpr apr_time_t kGivenUpAt = apr_time_from_sec(100);
constexpr apr_time_t kAskedAgainAt = apr_time_from_sec(120);
constexpr apr_time_t kReading = 0;  // reading all along
constexpr int kOffsets = 64;        // spins of delay the data thread cycles through
constexpr int kRounds = kOffsets * 2000;

void Spin(int n) {
  for (volatile int i = 0; i < n; i = i + 1) {
  }
}

// The process may run on one core only (taskset, a cpuset of one core).
bool OnOneCore() {
  cpu_set_t cpus;
  return sched_getaffinity(0, sizeof cpus, &cpus) == 0 && CPU_COUNT(&cpus) == 1;
}

// The round one thread has reached, as the other waits for it. On cores of
// their own the two threads meet within a few hundred nanoseconds, so the
// waiter spins first, which keeps the offsets of the calls as the rounds set
// them; it then sleeps until woken, so that on one core the thread it waits
// for gets the core (a spinning waiter would hold it for a whole time slice
// each round).
class Round {
 public:
  explicit Round(int spins) : spins_(spins) {}

  void Reach(int round) {
    reached_.store(round);
    if (sleeping_.load()) {
      std::lock_guard<std::mutex> lock(mutex_);
      woken_.notify_one();
    }
  }
  void AwaitReached(int round) {
    for (int i = 0; i < spins_; ++i)
      if (reached_.load(std::memory_order_acquire) >= round) return;
    std::unique_lock<std::mutex> lock(mutex_);
    // Set before the last look, which Reach's store and look mirror: either
    // this look sees the round, or Reach sees the sleeper and wakes it.
    sleeping_.store(true);
    woken_.wait(lock, [&] { return reached_.load() >= round; });
    sleeping_.store(false);
  }

 private:
  const int spins_;
  std::atomic<int> reached_{-1};
  std::atomic<bool> sleeping_{false};
  std::mutex mutex_;
  std::condition_variable woken_;
};

TEST(AwaitedAnswerThreads, TheLateEndOfAGivenUpAnswerNeverSettlesTheNextRequest) {
  // On one core the other thread cannot run while the waiter spins.
  const int spins = OnOneCore() ? 0 : 1 << 14;
  AwaitedAnswer answer;
  Round started(spins);   // the round the receive thread may run
  Round finished(spins);  // the last round it ran
  std::thread receiveThread([&] {
    for (int round = 0; round < kRounds; ++round) {
      started.AwaitReached(round);
      answer.LastSegmentCame();  // the end of the answer given up
      finished.Reach(round);
    }
  });
  int lost = 0;
  for (int round = 0; round < kRounds; ++round) {
    // A request whose answer began and was given up.
    answer.Asked(kGivenUpAt);
    answer.SegmentCame(kGivenUpAt + 1, true);
    started.Reach(round);
    Spin(round % kOffsets);
    answer.Asked(kAskedAgainAt);  // asked again as the old end arrives
    finished.AwaitReached(round);
    lost += !answer.TakeOverdue(kAskedAgainAt + kLimit + 1, kLimit, kReading);
  }
  receiveThread.join();
  EXPECT_EQ(lost, 0) << "rounds in which the new request was no longer awaited, of " << kRounds;
}

}  // namespace
