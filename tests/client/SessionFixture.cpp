#include "tests/client/SessionFixture.h"

#include <stdlib.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <system_error>
#include <cstdio>
#include <thread>

#include "client/RZNetFrameProcessor_QLXAPI.h"
#include "netframe/RZNetFrameProcessor.h"
#include "tests/client/ProcessCounts.h"

namespace clienttest {

namespace {

constexpr int kPollMs = 200;
// Polls without a change before the deliveries count as settled.
constexpr int kSettledPolls = 3;

std::string LogPathFor(int instance) {
  return TestDirectory() + "/server" + std::to_string(instance) + ".log";
}

// What the session programs need around all their tests.
class SessionEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // A sanitizer starts a thread of its own with the first thread: before
    // any test counts threads.
    std::thread([] {}).join();
    threads_ = ThreadCount();
    // Without TZ, glibc sets its time-zone state up anew at every mktime
    // (each glog line), under a lock ThreadSanitizer does not see, and the
    // library logs from several threads at once. With TZ it does so once.
    setenv("TZ", ":/etc/localtime", 0);
    tzset();
  }
  // The framework's receive threads end by themselves after their socket
  // is shut: the program waits for them before it exits and ends the
  // runtime under them.
  void TearDown() override { AwaitAtMost(ThreadCount, threads_); }

 private:
  int threads_ = 0;
};

const ::testing::Environment* const kSessionEnvironment =
    ::testing::AddGlobalTestEnvironment(new SessionEnvironment);

}  // namespace

std::string TestDirectory() {
  std::string pattern = ::testing::TempDir() + "qlxclientXXXXXX";
  if (mkdtemp(&pattern[0]) == nullptr) ADD_FAILURE() << "no temporary directory";
  return pattern;
}

std::vector<_MarketInfo> MarketsOf(const qlxserver::ServerConfig& config) {
  std::vector<_MarketInfo> markets;
  for (const streamtest::MarketSetup& setup : config.markets) {
    _MarketInfo m;
    m.marketKey = setup.key;
    markets.push_back(m);
  }
  return markets;
}

TestServer::TestServer(const qlxserver::ServerConfig& config, int instance)
    : instance_(instance), logPath_(LogPathFor(instance)), server_(config, instance, &log_) {
  if (log_.Open(logPath_, &error_)) server_.Start(&error_);
}

QLX_SERVER_INFO TestServer::ServerInfo() const {
  QLX_SERVER_INFO info = {};
  std::snprintf(info.szIp, sizeof info.szIp, "127.0.0.1");
  std::snprintf(info.szPort, sizeof info.szPort, "%u", unsigned(Port()));
  std::snprintf(info.szUser, sizeof info.szUser, "alice");
  std::snprintf(info.szPwd, sizeof info.szPwd, "secret");
  return info;
}

QLX_OPEN_SETTING_EXT SettingsOf(const std::vector<const TestServer*>& servers,
                                const char* markets, uint32_t kinds) {
  QLX_OPEN_SETTING_EXT settings = {};
  for (size_t i = 0; i < servers.size(); ++i) settings.qlxServerInfo[i] = servers[i]->ServerInfo();
  settings.nServerNum = uint32_t(servers.size());
  settings.szMarkets = markets;
  settings.nTypeFlags = kinds;
  return settings;
}

QLX_OPEN_SETTING_EXT SettingsOf(const TestServer& first, const TestServer& second,
                                const char* markets, uint32_t kinds) {
  return SettingsOf({&first, &second}, markets, kinds);
}

ServerRecords TestServer::Records() const {
  ServerRecords records;
  std::string error;
  if (!records.Load(logPath_, &error)) ADD_FAILURE() << error;
  return records;
}

int64_t TestServer::LogBytes() const {
  std::error_code error;
  const uintmax_t bytes = std::filesystem::file_size(logPath_, error);
  return error ? -1 : int64_t(bytes);
}

MatchResult AwaitSessions(RecordingConnectionOwner& owner, const TestServer& server,
                          const std::vector<int>& conns, const std::string& market, int index,
                          int timeoutMs) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  MatchResult match;
  size_t lastExpected = 0, lastDelivered = 0;
  for (int settled = 0;;) {
    const ServerRecords records = server.Records();
    std::vector<Session> sessions;
    size_t expected = 0;
    for (int conn : conns) {
      for (Session& s : records.Sessions(server.Instance(), conn, market)) {
        expected += s.size();
        sessions.push_back(std::move(s));
      }
    }
    const std::vector<Delivery> deliveries = DeliveriesOf(owner.Deliveries(), market, index);
    // The server logs a message once sent, so a delivery may run ahead of
    // the log for a moment: only a match that stays counts.
    match = MatchSessions(sessions, deliveries);
    const bool same = expected == lastExpected && deliveries.size() == lastDelivered;
    settled = match.LastCompleteBut(kHeldBackTail) && same ? settled + 1 : 0;
    if (settled >= kSettledPolls || std::chrono::steady_clock::now() > until) return match;
    lastExpected = expected;
    lastDelivered = deliveries.size();
    std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
  }
}

void SessionTest::SetUp() {
  threads_ = ThreadCount();
  CRZNetFrameProcessor::RegistClientNetFrameProcessor(
      APPTYPE, CLASSTYPE, "QLXAPI", &CRZNetFrameProcessor_QLXAPI::classCRZNetFrameProcessor_QLXAPI,
      "");
}

void SessionTest::TearDown() {
  UnRegistAllNetFrameProcessor();
  EXPECT_LE(AwaitAtMost(ThreadCount, threads_), threads_) << "threads left running";
}

}  // namespace clienttest
