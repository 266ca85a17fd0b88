// A data callback slower than the server, through the exported functions:
// the process's memory levels off at the connection's bound of undecoded
// bytes and a fixed overhead instead of growing with the backlog, and every
// security's transactions still arrive in order.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <thread>

#include "client/QLXAPI.h"
#include "client/ReceiveBound.h"
#include "tests/client/ApiTestSupport.h"

namespace apitest {
namespace {

constexpr int64_t kMiB = 1 << 20;

// The resident memory of this process, in bytes.
int64_t ResidentBytes() {
  long pages = 0, resident = 0;
  std::FILE* statm = std::fopen("/proc/self/statm", "r");
  if (statm == nullptr || std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = 0;
  if (statm != nullptr) std::fclose(statm);
  return int64_t(resident) * sysconf(_SC_PAGESIZE);
}

// A user that takes 10 ms over each data message and keeps nothing but the
// last transaction index of each security.
struct SlowUser {
  static std::atomic<bool> outOfOrder;
  static std::atomic<int64_t> transactions;
  static std::map<std::string, int32_t> lastIndex;  // the data thread's only

  static void OnData(QLX_HANDLE, QLX_MSG* msg) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (msg->nMsgID != MSG_DATA_TRANSACTION) return;
    const QLX_TRANSACTION* t = static_cast<const QLX_TRANSACTION*>(msg->pData);
    for (size_t i = 0; i < size_t(msg->nDataLen) / sizeof *t; ++i) {
      auto last = lastIndex.emplace(t[i].szCode, -1).first;
      if (t[i].nIndex <= last->second) outOfOrder = true;
      last->second = t[i].nIndex;
      ++transactions;
    }
  }
  static void OnSys(QLX_HANDLE, QLX_MSG*) {}
};
std::atomic<bool> SlowUser::outOfOrder{false};
std::atomic<int64_t> SlowUser::transactions{0};
std::map<std::string, int32_t> SlowUser::lastIndex;

TEST(ApiSlowUser, MemoryLevelsOffAtTheBoundOfUndecodedBytes) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers keep freed memory for a while: resident memory says nothing";
#endif
  TestServers servers;
  qlxserver::ServerConfig config = ServerConfigOf("SZ-2-0:shares:500", 0);
  config.batchRecords = 4000;
  const int server = servers.Start(config);
  const int64_t before = ResidentBytes();
  QLX_OPEN_SETTING_EXT settings =
      SettingsExtOf({servers.Port(server)}, "SZ-2-0", DATA_TYPE_TRANSACTION | DATA_TYPE_ORDER,
                    &SlowUser::OnData, &SlowUser::OnSys);
  int result = 0;
  QLX_HANDLE handle = QLX_OpenExt(&settings, &result);
  ASSERT_NE(handle, nullptr) << result;

  // The bound fills within some seconds (the receive thread says so in the
  // log); from then on memory stays put.
  EXPECT_TRUE(WaitUntil([] { return LibraryLog().find("reading paused") != std::string::npos; },
                        60000, 500))
      << "the connection never stopped reading";
  const int64_t levelled = ResidentBytes();
  int64_t most = levelled;
  for (int i = 0; i < 12; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    most = std::max(most, ResidentBytes());
  }
  EXPECT_EQ(QLX_Close(handle), 0);
  EXPECT_LT(most - levelled, 16 * kMiB) << "memory kept growing";
  EXPECT_LT(most - before, ReceiveBound::kDefaultLimit + 64 * kMiB);
  EXPECT_GT(SlowUser::transactions.load(), 0);
  EXPECT_FALSE(SlowUser::outOfOrder);
}

}  // namespace
}  // namespace apitest
