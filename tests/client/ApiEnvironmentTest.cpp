// The callback interface in its surroundings: opens through real proxy
// servers, the log files it writes under ./log (without passwords), and
// QLX_EXIT as a host's last call, in a process of its own.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "client/QLXAPI.h"
#include "netframe/RZNetFrameProcessor.h"
#include "tests/client/ApiTestSupport.h"
#include "testpeers/ProxyProcess.h"

extern char** environ;

namespace apitest {
namespace {

using testpeers::ProxyProcess;

// Connections made through the proxy go direct again when the test ends.
struct DirectAgain {
  ~DirectAgain() { CRZNetFrameProcessor::SetProxy(nullptr); }
};

struct ProxyCase {
  const char* name;
  std::function<std::unique_ptr<ProxyProcess>()> start;
  QLX_PROXY_TYPE type;
  const char* user;
  const char* password;
};

void PrintTo(const ProxyCase& c, std::ostream* os) {
  *os << c.name;
}

class ApiProxyTest : public ::testing::TestWithParam<ProxyCase> {};

// QLX_OpenProxy reaches the test server through the proxy: the login, the
// code table and the data arrive as on a direct connection.
TEST_P(ApiProxyTest, OpensThroughTheProxy) {
  const ProxyCase& c = GetParam();
  DirectAgain direct;
  std::unique_ptr<ProxyProcess> proxy = c.start();
  ASSERT_TRUE(proxy->Running()) << proxy->Error();
  TestServers servers;
  const int server = servers.Start(ServerConfigOf("SZ-2-0:shares:10", 100));
  CallbackApp app;
  QLX_OPEN_SETTING setting = app.Settings(servers.Port(server), "SZ-2-0", DATA_TYPE_TRANSACTION);
  QLX_PROXY_SETTING settingOfProxy;
  std::memset(&settingOfProxy, 0, sizeof settingOfProxy);
  settingOfProxy.nProxyType = c.type;
  std::snprintf(settingOfProxy.szProxyHostIp, sizeof settingOfProxy.szProxyHostIp, "127.0.0.1");
  std::snprintf(settingOfProxy.szProxyPort, sizeof settingOfProxy.szProxyPort, "%u",
                unsigned(proxy->Port()));
  std::snprintf(settingOfProxy.szProxyUser, sizeof settingOfProxy.szProxyUser, "%s", c.user);
  std::snprintf(settingOfProxy.szProxyPwd, sizeof settingOfProxy.szProxyPwd, "%s", c.password);
  int err = -1;
  const QLX_HANDLE handle = QLX_OpenProxy(&setting, &settingOfProxy, &err);
  ASSERT_NE(handle, nullptr) << err;
  EXPECT_TRUE(WaitUntil([&] { return app.Records(MSG_DATA_TRANSACTION) > 0; }, 10000));
  EXPECT_EQ(QLX_Close(handle), QLX_ERR_SUCCESS);
  EXPECT_EQ(app.CountSys(MSG_SYS_CODETABLE_RESULT), 1);
  bool handshake = false;
  for (const qlxserver::LogValue& v : servers.Log())
    handshake = handshake || (v.Str("ev") == "handshake" && v["valid"].AsBool());
  EXPECT_TRUE(handshake);
}

INSTANTIATE_TEST_SUITE_P(
    RealProxies, ApiProxyTest,
    ::testing::Values(ProxyCase{"Socks5", [] { return ProxyProcess::Microsocks("", ""); },
                                QLX_PROXY_SOCK5, "", ""},
                      ProxyCase{"Socks5WithUserAndPassword",
                                [] { return ProxyProcess::Microsocks("alice", "secret"); },
                                QLX_PROXY_SOCK5, "alice", "secret"},
                      ProxyCase{"Socks4", [] { return ProxyProcess::Dante(); }, QLX_PROXY_SOCK4, "",
                                ""},
                      ProxyCase{"Http11WithUserAndPassword",
                                [] { return ProxyProcess::Tinyproxy("alice", "secret"); },
                                QLX_PROXY_HTTP11, "alice", "secret"}),
    [](const ::testing::TestParamInfo<ProxyCase>& info) { return info.param.name; });

// The log goes to ./log/QLXAPI3_YYYYMMDD-HHMMSS.PID: the version and the
// open's lines are there, the password of the open nowhere.
TEST(ApiEnvironment, TheLogIsWrittenUnderLogWithoutPasswords) {
  TestServers servers;
  const int server = servers.Start(ServerConfigOf("SZ-2-0:shares:10", 10));
  CallbackApp app;
  const QLX_HANDLE handle = app.Open(servers.Port(server), "SZ-2-0", DATA_TYPE_NONE);
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(QLX_Close(handle), QLX_ERR_SUCCESS);

  for (const std::string& name : FilesIn(WorkDir() + "/log"))
    EXPECT_EQ(ReadFile(WorkDir() + "/log/" + name).find(kPassword), std::string::npos)
        << name << " holds the password";
  const std::string log = LibraryLog();
  ASSERT_FALSE(log.empty()) << "no ./log/QLXAPI3_ file of this process";
  // "API version: QLXAPI3.1.2" in GBK.
  EXPECT_NE(log.find("API\xB0\xE6\xB1\xBE\xA3\xBAQLXAPI3.1.2"), std::string::npos);
  const std::string serverLine =
      "nServerNum0:127.0.0.1 " + std::to_string(servers.Port(server)) + " " + kUser + " ";
  EXPECT_NE(log.find(serverLine), std::string::npos);
}

// Runs the program with its arguments in the working directory, standard
// output and standard error to a file; its exit status, or -1 when it did
// not end in time (it is then killed).
int RunProgram(const std::vector<std::string>& args, const std::string& output, int timeoutMs) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  const bool ended = WaitUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; }, timeoutMs);
  if (!ended) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A host whose last call is QLX_EXIT: the instance it left open is closed,
// an open afterwards fails with -99, and the process ends cleanly (under the
// sanitizers: without an error or a leak).
TEST(ApiEnvironment, AfterExitOpensFailAndTheProcessEndsCleanly) {
  TestServers servers;
  const int server = servers.Start(ServerConfigOf("SZ-2-0:shares:10", 10));
  const std::string output = WorkDir() + "/exit_probe.out";
  EXPECT_EQ(RunProgram({QLX_EXIT_PROBE, std::to_string(servers.Port(server))}, output, 60000), 0);
  // (The network framework prints its own diagnostics between the lines.)
  const std::string printed = ReadFile(output);
  EXPECT_NE(printed.find("open before exit: handle 0\n"), std::string::npos) << printed;
  EXPECT_NE(printed.find("open after exit: null -99\n"), std::string::npos) << printed;
  // The instance was closed: the server saw its connection end.
  bool closedByClient = false;
  for (const qlxserver::LogValue& v : servers.Log())
    closedByClient = closedByClient ||
                     (v.Str("ev") == "close" && v.Str("reason") == "client closed the connection");
  EXPECT_TRUE(closedByClient);
}

// QLX_EXIT from a data callback would close the instance whose thread it
// runs on: it is refused there, and the instance works on until the host
// closes it, then exits as above.
TEST(ApiEnvironment, AnExitFromACallbackIsRefused) {
  TestServers servers;
  const int server = servers.Start(ServerConfigOf("SZ-2-0:shares:10", 10));
  const std::string output = WorkDir() + "/exit_probe_callback.out";
  EXPECT_EQ(RunProgram({QLX_EXIT_PROBE, std::to_string(servers.Port(server)), "from-callback"},
                       output, 60000),
            0);
  const std::string printed = ReadFile(output);
  EXPECT_NE(printed.find("exit from a callback: returned; close after it: 0\n"),
            std::string::npos)
      << printed;
  EXPECT_NE(printed.find("open after exit: null -99\n"), std::string::npos) << printed;
}

// Instances whose data callbacks close each other, all at once, in a ring
// of two (A closes B, B closes A) and of three (A, B, C, A): each close waits
// for the instance it closes, whose callback is closing the next. The close
// that would complete the ring is refused (-98, an ERROR naming both
// handles), the others go through, the refused instance closes afterwards
// from the host's thread, and QLX_EXIT and the process's end do not hang (a
// hung ring ends the probe at once with 3).
TEST(ApiEnvironment, InstancesClosingEachOtherFromTheirCallbacksDoNotHang) {
  TestServers servers;
  const int server = servers.Start(ServerConfigOf("SZ-2-0:shares:10", 10));
  for (const char* ring : {"2", "3"}) {
    SCOPED_TRACE(std::string("a ring of ") + ring);
    const std::string output = WorkDir() + "/exit_probe_ring" + ring + ".out";
    EXPECT_EQ(RunProgram({QLX_EXIT_PROBE, std::to_string(servers.Port(server)), "ring", ring},
                         output, 90000),
              0);
    const std::string printed = ReadFile(output);
    EXPECT_NE(printed.find("one close refused, every instance closed\n"), std::string::npos)
        << printed;
    EXPECT_NE(printed.find("open after exit: null -99\n"), std::string::npos) << printed;
    // The ERROR line names both handles of the refused close. (The lines of
    // standard error, in colour, leave an escape sequence behind.)
    std::string refusal;
    std::istringstream lines(printed);
    for (std::string line; std::getline(lines, line);) {
      char closer[32], closed[32];
      int result = 0;
      const size_t at = line.find("ring of ");
      if (at != std::string::npos &&
          std::sscanf(line.c_str() + at, "ring of %*d: the callback of %31s closed %31[^:]: %d",
                      closer, closed, &result) == 3 &&
          result == QLX_ERR_INVALID_PARAMS)
        refusal = std::string("QLX_Close of ") + closed + " refused: called from a callback of " +
                  closer + ", which is being closed from a callback of " + closed;
    }
    ASSERT_FALSE(refusal.empty()) << printed;
    EXPECT_NE(printed.find(refusal), std::string::npos) << printed;
  }
}

}  // namespace
}  // namespace apitest
