// Two hundred open and close cycles of a connection against the test server
// in a process of its own (so that only the client's threads and
// descriptors are counted here): every thread a cycle starts ends and every
// descriptor it opens is closed. Closes alternate between the destructor
// and CloseConnection followed by the destructor.
#include <gtest/gtest.h>

#include <cstdio>

#include "client/ConnectionInstance.h"
#include "tests/client/ProcessCounts.h"
#include "tests/client/SessionFixture.h"
#include "testpeers/TestServerProcess.h"

namespace clienttest {
namespace {

constexpr int kCycles = 200;

class OpenCloseCycleTest : public SessionTest {
 protected:
  // One open, then a close; false when the open failed.
  bool Cycle(int n) {
    ConnectionInstance connection(&owner_, info_, 0, 0);
    if (connection.DoOpen() != 1) return false;
    if (n % 2 == 1) connection.CloseConnection();
    return true;
  }

  RecordingConnectionOwner owner_;
  QLX_SERVER_INFO info_ = {};
};

TEST_F(OpenCloseCycleTest, LeavesNoThreadOrDescriptorBehind) {
  // The test server's executable, serving one small market.
  const testpeers::TestServerProcess server(QLX_TEST_SERVER, {"--markets", "SZ-2-0:shares:5",
                                                             "--records", "20", "--rate", "0",
                                                             "--port", "0"});
  ASSERT_TRUE(server.Running()) << server.Error();
  _MarketInfo market;
  market.marketKey = "SZ-2-0";
  owner_.markets = {market};
  std::snprintf(info_.szIp, sizeof info_.szIp, "127.0.0.1");
  std::snprintf(info_.szPort, sizeof info_.szPort, "%u", unsigned(server.Port(0)));

  const int before = ThreadCount();
  ASSERT_TRUE(Cycle(0));  // what the first open sets up for good
  const int threads = AwaitAtMost(ThreadCount, before);
  const int descriptors = DescriptorCount();
  for (int n = 1; n <= kCycles; ++n) ASSERT_TRUE(Cycle(n)) << "cycle " << n;
  EXPECT_LE(AwaitAtMost(ThreadCount, threads), threads);
  EXPECT_LE(AwaitAtMost(DescriptorCount, descriptors), descriptors);
}

}  // namespace
}  // namespace clienttest
