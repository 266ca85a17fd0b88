// What the client's session tests share: in-process test servers, each with
// its own log in a fresh directory; the protocol handler's class registered
// with the framework for the test's duration; and the wait for a connection
// to hand over what a server's log says it sent.
#ifndef TESTS_CLIENT_SESSIONFIXTURE_H_
#define TESTS_CLIENT_SESSIONFIXTURE_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "client/QLXAPI.h"
#include "tests/client/RecordingConnectionOwner.h"
#include "tests/client/ServerRecords.h"
#include "tests/client/TestServerConfigs.h"
#include "testpeers/qlxserver/QlxTestServer.h"
#include "tests/common/WaitUntil.h"

namespace clienttest {

using testwait::WaitUntil;
using testwait::WaitUntilSettled;

// A new empty directory for one test's files.
std::string TestDirectory();

// The markets of a server's configuration, as an open lists them.
std::vector<_MarketInfo> MarketsOf(const qlxserver::ServerConfig& config);

// One instance of the test server, listening, with its log.
class TestServer {
 public:
  // instance: the server's index (instance i holds its data i x delayMs back).
  explicit TestServer(const qlxserver::ServerConfig& config, int instance = 0);
  ~TestServer() { Stop(); }
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  // Empty when listening; otherwise why not.
  const std::string& Error() const { return error_; }
  uint16_t Port() const { return server_.Port(); }
  int Instance() const { return instance_; }
  QLX_SERVER_INFO ServerInfo() const;
  // The log as it stands (a failure is reported to the test).
  ServerRecords Records() const;
  // How long the log is: it stops growing when the server's streams are
  // over.
  int64_t LogBytes() const;
  void Stop() { server_.Stop(); }

 private:
  const int instance_;
  const std::string logPath_;
  qlxserver::EventLog log_;
  std::string error_;
  qlxserver::QlxTestServer server_;
};

// Settings of an open from servers, in server order.
QLX_OPEN_SETTING_EXT SettingsOf(const std::vector<const TestServer*>& servers,
                                const char* markets, uint32_t kinds);
QLX_OPEN_SETTING_EXT SettingsOf(const TestServer& first, const TestServer& second,
                                const char* markets, uint32_t kinds);

// Records held back at the end of a stream until more bytes follow them.
constexpr size_t kHeldBackTail = 3;

// Waits until the deliveries of a market from connection index follow, in
// order, the sessions the server sent on its connections conns (in that
// order), the last whole but for the held-back tail, and stay so for a
// moment; or until the time is up. The last match.
MatchResult AwaitSessions(RecordingConnectionOwner& owner, const TestServer& server,
                          const std::vector<int>& conns, const std::string& market, int index = 0,
                          int timeoutMs = 20000);

// Registers the protocol handler's class for each test; at its end, waits
// for every thread the test started to end.
class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

 private:
  int threads_ = 0;
};

}  // namespace clienttest

#endif  // TESTS_CLIENT_SESSIONFIXTURE_H_
