#include "testpeers/TestServerProcess.h"

#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

namespace testpeers {

TestServerProcess::TestServerProcess(const std::string& program,
                                     const std::vector<std::string>& args, int instances,
                                     const std::vector<int>& cpus)
    : instances_(instances) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int cpu : cpus) CPU_SET(cpu, &set);
  int out[2];
  if (pipe(out) != 0) return;
  pid_ = fork();
  if (pid_ == 0) {
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    close(out[1]);
    if (!cpus.empty()) sched_setaffinity(0, sizeof set, &set);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  close(out[1]);
  std::FILE* lines = pid_ > 0 ? fdopen(out[0], "r") : nullptr;
  if (lines == nullptr) {
    close(out[0]);
    return;
  }
  unsigned port = 0;
  while (int(ports_.size()) < instances_ &&
         std::fscanf(lines, " listening on port %u", &port) == 1) {
    ports_.push_back(uint16_t(port));
  }
  std::fclose(lines);
}

TestServerProcess::~TestServerProcess() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  waitpid(pid_, nullptr, 0);
}

uint16_t TestServerProcess::Port(int i) const {
  return i >= 0 && i < int(ports_.size()) ? ports_[size_t(i)] : 0;
}

}  // namespace testpeers
