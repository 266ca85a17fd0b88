// Threads of the library: started and joined, or detached and joined once
// they have ended; none is left behind, and none has its records freed while
// it runs (a thread cannot join itself).
#include "netframe/AprThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "tests/netframe/NetFrameTestSupport.h"

namespace {

using nftest::WaitUntil;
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
  // A joined thread may still be listed for a moment after its join.
  ASSERT_TRUE(testwait::WaitUntilSettled([] { return ThreadsOfThisProcess(); }, 50, 5000));
  const int before = ThreadsOfThisProcess();
  for (int i = 0; i < 100; ++i) {
    AprThread thread;
    ASSERT_EQ(thread.Start(&Count, &runs), APR_SUCCESS);
  }
  EXPECT_EQ(runs.load(), 101);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(StartDetachedThread(&Count, &runs), APR_SUCCESS);
  EXPECT_TRUE(WaitUntil([&] { return runs.load() == 201; }, 5000));
  {
    AprThread reaper;  // a start joins the finished detached threads
    ASSERT_EQ(reaper.Start(&Count, &runs), APR_SUCCESS);
  }
  EXPECT_TRUE(WaitUntil([&] { return ThreadsOfThisProcess() == before; }, 5000));
}

// A thread that tries to join itself.
struct SelfJoin {
  AprThread thread;
  apr_status_t status = APR_SUCCESS;
  bool startedAfter = false;
};

void JoinItself(void* arg) {
  SelfJoin* s = static_cast<SelfJoin*>(arg);
  s->status = s->thread.Join();
  s->startedAfter = s->thread.IsStarted();
}

// The join is refused on the thread itself and changes nothing: the thread
// stays started, and its owner joins it afterwards.
TEST(AprThread, RefusesToJoinItself) {
  SelfJoin s;
  ASSERT_EQ(s.thread.Start(&JoinItself, &s), APR_SUCCESS);
  EXPECT_EQ(s.thread.Join(), APR_SUCCESS);
  EXPECT_FALSE(s.thread.IsStarted());
  EXPECT_NE(s.status, APR_SUCCESS);
  EXPECT_TRUE(s.startedAfter);
}

// A thread whose owner destroys its AprThread.
struct SelfOwned {
  std::unique_ptr<AprThread> thread;
  std::atomic<int> ran{0};
};

void DestroyOwnThread(void* arg) {
  SelfOwned* s = static_cast<SelfOwned*>(arg);
  s->thread.reset();
  ++s->ran;
}

// Destroyed on the thread itself, the object leaves the thread to the
// library, which joins it once it has ended (the thread sanitizer reports a
// thread that is never joined); nothing is freed under it meanwhile.
TEST(AprThread, ADestroyedOwnerOnTheThreadLeavesItToBeJoined) {
  std::atomic<int> runs(0);
  {
    AprThread first;  // helper threads of a sanitizer join the baseline
    ASSERT_EQ(first.Start(&Count, &runs), APR_SUCCESS);
  }
  const int before = ThreadsOfThisProcess();
  SelfOwned s[10];
  for (SelfOwned& one : s) {
    one.thread.reset(new AprThread);
    ASSERT_EQ(one.thread->Start(&DestroyOwnThread, &one), APR_SUCCESS);
  }
  EXPECT_TRUE(WaitUntil([&] {
    for (const SelfOwned& one : s)
      if (one.ran.load() != 1) return false;
    return true;
  }, 5000));
  {
    AprThread reaper;  // a start joins the threads left to the library
    ASSERT_EQ(reaper.Start(&Count, &runs), APR_SUCCESS);
  }
  EXPECT_TRUE(WaitUntil([&] { return ThreadsOfThisProcess() == before; }, 5000));
}

}  // namespace
