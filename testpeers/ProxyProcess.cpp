/*
 * Runs a real proxy program as a child for one test. Each factory picks a free loopback port,
 * builds the arguments and optional configuration text, and calls Start. Start creates a temporary
 * directory, spawns the program in its own process group with output logged there, and polls until
 * the port accepts a connection. Any failure stores its reason in error_ and returns early, but
 * the object is still handed back. Stop, run by the destructor, signals the whole group and
 * removes the directory.
 */
#include "testpeers/ProxyProcess.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "testpeers/PeerSocket.h"

namespace testpeers {

namespace {

constexpr auto kStartLimit = std::chrono::seconds(10);
// Time allowed in Stop for the child to be reaped, waited once after SIGTERM and again after
// SIGKILL.
constexpr auto kStopLimit = std::chrono::seconds(3);

bool Exists(const std::string& program) { return access(program.c_str(), X_OK) == 0; }

// Waits up to the limit for the child to end; true when it has.
bool Reaped(pid_t pid, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const pid_t r = waitpid(pid, nullptr, WNOHANG);
    // ECHILD means there is no such child left to wait for, which counts as ended.
    if (r == pid || (r < 0 && errno == ECHILD)) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace

std::unique_ptr<ProxyProcess> ProxyProcess::Microsocks(const std::string& user,
                                                       const std::string& password) {
  std::unique_ptr<ProxyProcess> p(new ProxyProcess);
  // The port is chosen here and written into the arguments or configuration; Start polls this same
  // port_.
  p->port_ = FreeLoopbackPort();
  std::vector<std::string> args = {"-i", "127.0.0.1", "-p", std::to_string(p->port_)};
  // Credentials are passed only with a non-empty user; the password goes along even when empty.
  if (!user.empty()) args.insert(args.end(), {"-u", user, "-P", password});
  p->Start("/usr/bin/microsocks", args, "", "");
  return p;
}

std::unique_ptr<ProxyProcess> ProxyProcess::Dante() {
  std::unique_ptr<ProxyProcess> p(new ProxyProcess);
  p->port_ = FreeLoopbackPort();
  std::ostringstream config;
  config << "logoutput: stderr\n"
         << "internal: 127.0.0.1 port = " << p->port_ << "\n"
         << "external: 127.0.0.1\n"
         << "socksmethod: none\n"
         << "clientmethod: none\n"
         << "user.privileged: root\n"
         << "user.unprivileged: nobody\n"
         << "client pass {\n  from: 127.0.0.0/8 to: 0.0.0.0/0\n}\n"
         << "socks pass {\n  from: 127.0.0.0/8 to: 127.0.0.0/8\n  command: connect\n"
         << "  protocol: tcp\n}\n";
  // The @CONFIG@ and @DIR@ placeholders are replaced in Start once the temporary directory exists,
  // so the pid file lands inside it.
  p->Start("/usr/sbin/danted", {"-f", "@CONFIG@", "-p", "@DIR@/danted.pid"},
           "danted.conf", config.str());
  return p;
}

std::unique_ptr<ProxyProcess> ProxyProcess::Tinyproxy(const std::string& user,
                                                      const std::string& password) {
  std::unique_ptr<ProxyProcess> p(new ProxyProcess);
  p->port_ = FreeLoopbackPort();
  std::ostringstream config;
  config << "Port " << p->port_ << "\n"
         << "Listen 127.0.0.1\n"
         << "Timeout 30\n"
         << "MaxClients 16\n"
         << "Allow 127.0.0.1\n"
         << "LogLevel Info\n"
         << "BasicAuth " << user << " " << password << "\n";
  p->Start("/usr/bin/tinyproxy", {"-d", "-c", "@CONFIG@"}, "tinyproxy.conf", config.str());
  return p;
}

ProxyProcess::~ProxyProcess() { Stop(); }

void ProxyProcess::Start(const std::string& program, const std::vector<std::string>& args,
                         const std::string& configName, const std::string& config) {
  if (!Exists(program)) {
    error_ = program + " is not installed (scripts/setup-deps.sh installs it)";
    return;
  }
  char dirTemplate[] = "/tmp/qlx-proxy-XXXXXX";
  if (mkdtemp(dirTemplate) == nullptr) {
    error_ = "no temporary directory";
    return;
  }
  dir_ = dirTemplate;
  const std::string configPath = dir_ + "/" + configName;
  // The stream is a temporary, so the file is flushed and closed before the program starts; write
  // errors are not checked.
  if (!configName.empty()) std::ofstream(configPath) << config;

  std::vector<std::string> argv = {program};
  for (std::string a : args) {
    for (const auto& [key, value] : {std::pair<std::string, std::string>{"@CONFIG@", configPath},
                                     {"@DIR@", dir_}})
      if (a.find(key) != std::string::npos) a.replace(a.find(key), key.size(), value);
    argv.push_back(a);
  }
  std::vector<char*> cargv;
  // These pointers point into argv's strings, which must stay alive and unchanged until
  // posix_spawn returns.
  for (std::string& a : argv) cargv.push_back(&a[0]);
  cargv.push_back(nullptr);
  const std::string logPath = dir_ + "/output.log";

  // In a process group of its own, so that Stop reaches what it forks.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  // Group 0 makes the child's own pid its group id, so kill(-pid_) in Stop reaches every process
  // in that group.
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, logPath.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // Standard error becomes a copy of the log descriptor opened just before, so both streams go to
  // output.log.
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  const int spawned = posix_spawn(&pid_, cargv[0], &actions, &attr, cargv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (spawned != 0) {
    pid_ = -1;
    error_ = "cannot start " + program;
    return;
  }
  const auto deadline = std::chrono::steady_clock::now() + kStartLimit;
  while (std::chrono::steady_clock::now() < deadline) {
    const int fd = ConnectToLoopback(port_);
    if (fd >= 0) {
      close(fd);
      return;
    }
    // A child that already exited is reaped by this call, so pid_ is cleared and Stop will not
    // signal its group; its log becomes part of the reason.
    if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
      pid_ = -1;
      error_ = program + " ended at start: " + Log();
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Timed out: pid_ stays set, so the destructor's Stop still ends the running program.
  error_ = program + " did not accept connections: " + Log();
}

void ProxyProcess::Stop() {
  if (pid_ > 0) {
    // A negative pid sends the signal to the whole process group; SIGKILL follows when SIGTERM has
    // not ended the child within kStopLimit.
    kill(-pid_, SIGTERM);
    if (!Reaped(pid_, kStopLimit)) {
      kill(-pid_, SIGKILL);
      Reaped(pid_, kStopLimit);
    }
    kill(-pid_, SIGKILL);  // anything of its group that outlived it
    pid_ = -1;
  }
  if (!dir_.empty()) {
    std::error_code ignored;
    // The error_code overload reports failure instead of throwing, and that failure is ignored.
    std::filesystem::remove_all(dir_, ignored);
    dir_.clear();
  }
}

std::string ProxyProcess::Log() const {
  std::ifstream in(dir_ + "/output.log");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace testpeers
