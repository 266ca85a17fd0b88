/*
 * Open installs a recording formatter before starting the open, so each formatted record lands in
 * formatted_; the counting and waiting helpers poll that list, and TearDown destroys the instance
 * before the session fixture's own teardown.
 */
#include "tests/client/InstanceFixture.h"

namespace clienttest {

namespace {

// Quiet time, in milliseconds, handed to WaitUntilSettled along with the count of formatted
// records.
constexpr int kSettledMs = 1500;

#if defined(__SANITIZE_THREAD__)
constexpr int kRecordsPerSecond = 500;
#else
constexpr int kRecordsPerSecond = 2000;
#endif

}  // namespace

qlxserver::ServerConfig StreamingConfig() {
  qlxserver::ServerConfig config = ServerConfigOf("SZ-2-0:shares:100", 0);
  config.rate = kRecordsPerSecond;
  return config;
}

void InstanceTest::Open(const std::vector<const TestServer*>& servers, uint32_t kinds) {
  instance_.SetFormatIns(new RecordingFormat(formatted_));
  QLX_OPEN_SETTING_EXT settings = SettingsOf(servers, kInstanceMarket, kinds);
  ASSERT_EQ(instance_.StartOpen(&settings), OpenInstance::kOpenDone);
}

void InstanceTest::TearDown() {
  instance_.Destroy();
  SessionTest::TearDown();
}

size_t InstanceTest::TransactionRecords() {
  size_t n = 0;
  for (const Formatted& f : formatted_.Records()) n += f.stream == Formatted::kTransactions;
  return n;
}

// Recounts every 50 ms, giving up after 30 s.
bool InstanceTest::AwaitTransactions(size_t n) {
  return WaitUntil([&] { return TransactionRecords() >= n; }, 30000, 50);
}

void InstanceTest::AwaitSettled(int timeoutS) {
  if (!WaitUntilSettled([&] { return int64_t(formatted_.Records().size()); }, kSettledMs,
                        timeoutS * 1000))
    ADD_FAILURE() << "deliveries went on";
}

}  // namespace clienttest
