/*
 * Starts the server program with fork and execv, sending its standard output to a pipe and
 * optionally pinning it to given CPUs. The constructor then reads port lines from the pipe until
 * one per instance has arrived. If ReadPorts gives up first, the child is killed with SIGKILL and
 * reaped.
 */
#include "testpeers/TestServerProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace testpeers {

TestServerProcess::TestServerProcess(const std::string& program,
                                     const std::vector<std::string>& args, int instances,
                                     const std::vector<int>& cpus,
                                     std::chrono::milliseconds startLimit)
    : instances_(instances) {
  std::vector<char*> argv;
  // execv takes non-const char pointers but does not modify the strings, which outlive the call.
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int cpu : cpus) CPU_SET(cpu, &set);
  // Close-on-exec: no other program started meanwhile keeps an end of the
  // pipe (the server's standard output is a copy without the flag).
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) {
    error_ = "no pipe";
    return;
  }
  pid_ = fork();
  if (pid_ == 0) {
    dup2(out[1], STDOUT_FILENO);
    // Affinity is set in the child before exec, so the new program starts already limited to those
    // CPUs.
    if (!cpus.empty()) sched_setaffinity(0, sizeof set, &set);
    execv(program.c_str(), argv.data());
    // Reached only when execv fails; the pipe then closes without port lines, and ReadPorts
    // reports the early end.
    _exit(127);
  }
  // The parent closes its write end so that read sees end of file once the child's copies are
  // gone.
  close(out[1]);
  if (pid_ < 0) {
    error_ = "cannot start " + program;
  } else {
    error_ = ReadPorts(out[0], startLimit);
    if (!error_.empty()) error_ = program + ": " + error_;
  }
  close(out[0]);
  if (!error_.empty()) Kill();
}

std::string TestServerProcess::ReadPorts(int fd, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::string text;
  while (int(ports_.size()) < instances_) {
    const size_t end = text.find('\n');
    if (end != std::string::npos) {
      unsigned port = 0;
      // Lines without the expected prefix are dropped; "listening on port 5001" adds 5001.
      if (std::sscanf(text.c_str(), "listening on port %u", &port) == 1)
        ports_.push_back(uint16_t(port));
      text.erase(0, end + 1);
      continue;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd p = {fd, POLLIN, 0};
    // The poll wait shrinks to the time left; once past the deadline, the loop reports a timeout
    // without polling.
    const int ready = left.count() > 0 ? poll(&p, 1, int(left.count())) : 0;
    if (ready == 0)
      return "printed " + std::to_string(ports_.size()) + " of " + std::to_string(instances_) +
             " port lines within " + std::to_string(limit.count()) + " ms";
    char buffer[256];
    const ssize_t n = ready > 0 ? read(fd, buffer, sizeof buffer) : -1;
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return "ended its output before printing every port line";
    text.append(buffer, size_t(n));
  }
  return std::string();
}

void TestServerProcess::Kill() {
  if (pid_ <= 0) return;
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

TestServerProcess::~TestServerProcess() {
  if (pid_ <= 0) return;
  // SIGTERM lets the server end on its own, and waitpid blocks until it does.
  kill(pid_, SIGTERM);
  waitpid(pid_, nullptr, 0);
}

uint16_t TestServerProcess::Port(int i) const {
  return i >= 0 && i < int(ports_.size()) ? ports_[size_t(i)] : 0;
}

}  // namespace testpeers
