// CRC-32 and time-based GUIDs from several threads at once: the first CRC
// call of the process comes from all of them together, and no two threads
// ever get the same GUID.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "QLSave/recording/UuidCreate.h"

namespace {

constexpr int kThreads = 8;

// Releases every thread at once.
class StartLine {
 public:
  explicit StartLine(int threads) : waiting_(threads) {}
  void Wait() {
    --waiting_;
    while (waiting_.load() > 0) std::this_thread::yield();
  }

 private:
  std::atomic<int> waiting_;
};

TEST(Crc32Threads, FirstUseFromManyThreads) {
  StartLine start(kThreads);
  std::vector<uint32_t> first(kThreads), check(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      uint8_t digits[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
      start.Wait();
      first[t] = crc32(digits, 9);
      uint8_t zero = 0x00;
      check[t] = crc32(&zero, 1);
    });
  for (auto& t : threads) t.join();
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(first[t], 0xCBF43926u) << t;
    EXPECT_EQ(check[t], 0xD202EF8Du) << t;
  }
}

TEST(GuidThreads, TimeGuidsNeverRepeatAcrossThreads) {
  constexpr int kPerThread = 100;
  StartLine start(kThreads);
  std::vector<std::vector<GUID>> made(kThreads, std::vector<GUID>(kPerThread));
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      start.Wait();
      for (GUID& guid : made[t]) uuid_generate_time(&guid);
    });
  for (auto& t : threads) t.join();
  std::set<std::string> seen;
  for (const auto& guids : made)
    for (const GUID& guid : guids) seen.insert(std::string(reinterpret_cast<const char*>(&guid), sizeof guid));
  EXPECT_EQ(seen.size(), size_t(kThreads * kPerThread));
}

}  // namespace
