// Threads of the library: started and joined, or detached and joined once
// they have ended; none is left behind.
#include "netframe/AprThread.h"

#include <dirent.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

int ThreadsOfThisProcess() {
  DIR* dir = opendir("/proc/self/task");
  int n = 0;
  while (dirent* entry = readdir(dir))
    if (entry->d_name[0] != '.') ++n;
  closedir(dir);
  return n;
}

template <typename Pred>
bool Eventually(Pred pred) {
  for (int i = 0; i < 1000 && !pred(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return pred();
}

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
