// What the end-to-end tests of the public interfaces share: a working
// directory of their own with ./log (where the library writes its log), the
// market-data test server run in-process with its JSON log, open settings
// aimed at it, and a callback application that copies every message it
// receives.
//
// Threads: the servers run their own threads; the callbacks run on the
// library's threads and the recorder guards what they record with its own
// lock, so a test may read and wait on it from its own thread.
#ifndef TESTS_CLIENT_APITESTSUPPORT_H_
#define TESTS_CLIENT_APITESTSUPPORT_H_

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "client/QLXAPI.h"
#include "netframe/NetFrameRegistry.h"
#include "tests/client/CallbackRecorder.h"
#include "tests/client/TestServerConfigs.h"
#include "testpeers/qlxserver/QlxTestServer.h"
#include "testpeers/qlxserver/ServerLog.h"
#include "tests/common/WaitUntil.h"

namespace apitest {

using clienttest::ServerConfigOf;

// The test program's working directory: a fresh temporary directory holding
// ./log, entered before the first test runs.
const std::string& WorkDir();

// What the library logged so far: its file ./log/QLXAPI3_YYYYMMDD-HHMMSS.PID
// of this process; empty when there is none.
std::string LibraryLog();
// The names of the files in a directory.
std::vector<std::string> FilesIn(const std::string& dir);
std::string ReadFile(const std::string& path);

// The shared waits (tests/common/WaitUntil.h), as the API tests call them.
using testwait::WaitUntil;
using testwait::WaitUntilSettled;

// Test server instances sharing one log file in the working directory.
// Instance i listens on a port of its own; a stopped instance can be started
// again on the same port, with a new configuration if need be.
class TestServers {
 public:
  explicit TestServers(const std::string& logName = "server.log");
  ~TestServers();
  TestServers(const TestServers&) = delete;
  TestServers& operator=(const TestServers&) = delete;

  // Starts instance i (the next one when i is -1) on a port the system
  // chooses; its index.
  int Start(const qlxserver::ServerConfig& config);
  // Stops instance i: the listener and every connection close.
  void Stop(int i);
  // Starts the stopped instance i again on its port.
  void Restart(int i, const qlxserver::ServerConfig& config);
  uint16_t Port(int i) const { return ports_[size_t(i)]; }
  // Every line of the log so far.
  std::vector<qlxserver::LogValue> Log() const;

 private:
  std::string path_;
  qlxserver::EventLog log_;
  std::vector<std::unique_ptr<qlxserver::QlxTestServer>> servers_;
  std::vector<uint16_t> ports_;
};

// A free loopback port on which nothing listens.
uint16_t DeadPort();

// Installs a process-wide proxy setting directly in the network framework;
// the setting installed.
tagPROXY_DATA SetFrameworkProxy(int kind, const char* address, int port);

// The user and password every test opens with; the password is distinctive
// so that a test can look for it in the log files.
constexpr char kUser[] = "api-user";
constexpr char kPassword[] = "Pw-7fQx-secret";

QLX_SERVER_INFO ServerInfo(uint16_t port, const char* user = kUser,
                           const char* password = kPassword);

// Settings of the servers on these ports (at most four), in that order, with
// these callbacks.
QLX_OPEN_SETTING_EXT SettingsExtOf(const std::vector<uint16_t>& ports, const char* markets,
                                   uint32_t typeFlags, QLX_MSG_CALLBACK data,
                                   QLX_MSG_CALLBACK sys);

// One message a callback received, in the order of every message of the
// application (system and data messages share one sequence). For record
// types that point to their security's QLX_CODE_INFO, a copy of each
// record's information (taken while the callback ran), or none when the
// pointer was null.
struct Received {
  int64_t seq;
  DeliveredMsg msg;
  std::vector<std::unique_ptr<QLX_CODE_INFO>> infos;

  // The body as one system record.
  template <typename T>
  T As() const {
    EXPECT_EQ(msg.body.size(), sizeof(T)) << "system message " << msg.nMsgID;
    T record;
    std::memset(&record, 0, sizeof record);
    std::memcpy(&record, msg.body.data(), std::min(msg.body.size(), sizeof record));
    return record;
  }
};

// The callback application: one at a time, made current by its constructor.
// Both callbacks copy what they receive; the data callback also notes when
// two data messages ever overlapped.
class CallbackApp {
 public:
  CallbackApp();
  ~CallbackApp();
  CallbackApp(const CallbackApp&) = delete;
  CallbackApp& operator=(const CallbackApp&) = delete;

  static void OnData(QLX_HANDLE handle, QLX_MSG* msg);
  static void OnSys(QLX_HANDLE handle, QLX_MSG* msg);

  // Settings of one server with both callbacks of this application.
  QLX_OPEN_SETTING Settings(uint16_t port, const char* markets, uint32_t typeFlags) const;
  QLX_OPEN_SETTING_EXT SettingsExt(const std::vector<uint16_t>& ports, const char* markets,
                                   uint32_t typeFlags) const;
  // QLX_Open with Settings: the handle (null, with a failure, when refused).
  QLX_HANDLE Open(uint16_t port, const char* markets, uint32_t typeFlags) const;

  std::vector<std::shared_ptr<const Received>> Sys();
  std::vector<std::shared_ptr<const Received>> Data();
  int CountSys(int32_t id);
  // Records of one message id delivered so far.
  int64_t Records(int32_t id);
  int64_t DataMessages();
  bool Overlapped() const { return overlapped_.load(); }
  // Forgets everything recorded so far.
  void Clear();

 private:
  void RecordData(QLX_HANDLE handle, const QLX_MSG* msg);
  void RecordSys(QLX_HANDLE handle, const QLX_MSG* msg);

  std::mutex mutex_;
  int64_t seq_ = 0;
  std::vector<std::shared_ptr<const Received>> sys_;
  std::vector<std::shared_ptr<const Received>> data_;
  std::atomic<int> inData_{0};
  std::atomic<bool> overlapped_{false};
};

}  // namespace apitest

#endif  // TESTS_CLIENT_APITESTSUPPORT_H_
