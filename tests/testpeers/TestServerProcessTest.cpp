// The launcher of the test server's executable, with stand-in programs (sh
// scripts) in place of the server: one that never prints its port line,
// which the launch gives up on within its limit, the program killed and
// reaped; and one that reads the launcher's descriptors while it runs, to
// see that its pipe does not leak into programs started meanwhile.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>

#include "testpeers/TestServerProcess.h"

namespace {

using testpeers::TestServerProcess;

constexpr char kShell[] = "/bin/sh";

// A fresh directory, removed with the object.
struct TempDir {
  TempDir() {
    char pattern[] = "/tmp/qlx-launcher-XXXXXX";
    path = mkdtemp(pattern) != nullptr ? pattern : "";
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  std::string path;
};

// The process id a script wrote into the file; 0 when there is none.
pid_t PidIn(const std::string& file) {
  pid_t pid = 0;
  std::ifstream(file) >> pid;
  return pid;
}

TEST(TestServerProcess, GivesUpOnAProgramThatPrintsNoPortLine) {
  TempDir dir;
  ASSERT_FALSE(dir.path.empty());
  const std::string pidFile = dir.path + "/pid";
  // Its standard output stays open: without a limit the launch would wait
  // for ever.
  const std::string script = "echo $$ > " + pidFile + "; exec sleep 600";
  std::future<std::unique_ptr<TestServerProcess>> launched = std::async(std::launch::async, [&] {
    return std::make_unique<TestServerProcess>(kShell, std::vector<std::string>{"-c", script}, 1,
                                               std::vector<int>{}, std::chrono::seconds(2));
  });
  const bool returned = launched.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  EXPECT_TRUE(returned) << "the launch did not give up";
  const pid_t pid = PidIn(pidFile);
  if (!returned && pid > 0) kill(pid, SIGKILL);  // ends the launch's wait
  const std::unique_ptr<TestServerProcess> server = launched.get();
  EXPECT_FALSE(server->Running());
  EXPECT_NE(server->Error().find("printed 0 of 1 port lines within 2000 ms"), std::string::npos)
      << server->Error();
  EXPECT_EQ(server->Port(0), 0);
  // Killed and reaped: not even a zombie is left.
  ASSERT_GT(pid, 0) << "the program did not start";
  EXPECT_EQ(kill(pid, 0), -1);
  EXPECT_EQ(errno, ESRCH);
}

// The program looks at the launcher's descriptors of its own pipe while the
// launcher waits for its line, and answers with the port: 1 when every one
// is close-on-exec, 2 when one is not, 3 when it found none.
TEST(TestServerProcess, ItsPipeIsCloseOnExec) {
  const std::string script =
      "pipe=$(readlink /proc/$$/fd/1); port=3; "
      "for fd in /proc/$PPID/fd/*; do "
      "  [ \"$(readlink $fd)\" = \"$pipe\" ] || continue; "
      "  flags=$(sed -n 's/^flags:[[:space:]]*//p' /proc/$PPID/fdinfo/${fd##*/}); "
      "  if [ $(( 0$flags & 02000000 )) -ne 0 ]; then [ $port = 2 ] || port=1; else port=2; fi; "
      "done; "
      "echo listening on port $port";
  const TestServerProcess server(kShell, {"-c", script});
  ASSERT_TRUE(server.Running()) << server.Error();
  EXPECT_EQ(server.Port(0), 1) << "2: a descriptor without close-on-exec, 3: none found";
}

}  // namespace
