// A request awaiting its answer against the late end of an answer it gave up:
// the data thread asks again (Asked) while the receive thread takes that end
// (LastSegmentCame). Whichever comes first, the new request stays awaited;
// the end can only settle the request it belongs to. Each round starts the
// two calls at once, the data thread's shifted by a few more spins each
// round so that the calls meet at every offset.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "client/AwaitedAnswer.h"

namespace {

constexpr apr_interval_time_t kLimit = apr_time_from_sec(10);
constexpr apr_time_t kGivenUpAt = apr_time_from_sec(100);
constexpr apr_time_t kAskedAgainAt = apr_time_from_sec(120);
constexpr apr_time_t kReading = 0;  // reading all along
constexpr int kRounds = 300000;
constexpr int kOffsets = 64;  // spins of delay the data thread cycles through

void Spin(int n) {
  for (volatile int i = 0; i < n; i = i + 1) {
  }
}

TEST(AwaitedAnswerThreads, TheLateEndOfAGivenUpAnswerNeverSettlesTheNextRequest) {
  AwaitedAnswer answer;
  std::atomic<int> started{-1};   // the round the receive thread may run
  std::atomic<int> finished{-1};  // the last round it ran
  std::thread receiveThread([&] {
    for (int round = 0; round < kRounds; ++round) {
      while (started.load(std::memory_order_acquire) < round) {
      }
      answer.LastSegmentCame();  // the end of the answer given up
      finished.store(round, std::memory_order_release);
    }
  });
  int lost = 0;
  for (int round = 0; round < kRounds; ++round) {
    // A request whose answer began and was given up.
    answer.Asked(kGivenUpAt);
    answer.SegmentCame(kGivenUpAt + 1, true);
    started.store(round, std::memory_order_release);
    Spin(round % kOffsets);
    answer.Asked(kAskedAgainAt);  // asked again as the old end arrives
    while (finished.load(std::memory_order_acquire) < round) {
    }
    lost += !answer.TakeOverdue(kAskedAgainAt + kLimit + 1, kLimit, kReading);
  }
  receiveThread.join();
  EXPECT_EQ(lost, 0) << "rounds in which the new request was no longer awaited, of " << kRounds;
}

}  // namespace
