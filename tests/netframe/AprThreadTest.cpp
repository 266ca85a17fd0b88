// Threads of the library: started and joined, or detached and joined once
// they have ended; none is left behind.
#include "netframe/AprThread.h"

#include <gtest/gtest.h>

#include <atomic>

#include "tests/netframe/NetFrameTestSupport.h"

namespace {

using nftest::Eventually;
using nftest::ThreadsOfThisProcess;

void Count(void* arg) { ++*static_cast<std::atomic<int>*>(arg); }

TEST(AprThread, RunsAndJoins) {
  std::atomic<int> runs(0);
  AprThread thread;
  EXPECT_FALSE(thread.IsStarted());
  thread.Join();  // nothing to join
  ASSERT_EQ(thread.Start(&Count, &runs), APR_SUCCESS);
  EXPECT_TRUE(thread.IsStarted());
  thread.Join();
  EXPECT_FALSE(thread.IsStarted());
  EXPECT_EQ(runs.load(), 1);
  ASSERT_EQ(thread.Start(&Count, &runs), APR_SUCCESS);  // startable again
  // The destructor joins.
}

TEST(AprThread, LeavesNoThreadBehind) {
  std::atomic<int> runs(0);
  {
    // A first thread, so that helper threads a sanitizer starts with it are
    // part of the baseline.
    AprThread first;
    ASSERT_EQ(first.Start(&Count, &runs), APR_SUCCESS);
  }
  const int before = ThreadsOfThisProcess();
  for (int i = 0; i < 100; ++i) {
    AprThread thread;
    ASSERT_EQ(thread.Start(&Count, &runs), APR_SUCCESS);
  }
  EXPECT_EQ(runs.load(), 101);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(StartDetachedThread(&Count, &runs), APR_SUCCESS);
  EXPECT_TRUE(Eventually([&] { return runs.load() == 201; }));
  {
    AprThread reaper;  // a start joins the finished detached threads
    ASSERT_EQ(reaper.Start(&Count, &runs), APR_SUCCESS);
  }
  EXPECT_TRUE(Eventually([&] { return ThreadsOfThisProcess() == before; }));
}

}  // namespace
