// The test server's executable (qlx_test_server) run in a process of its
// own, so that a test or benchmark counts only its own threads, descriptors
// and CPU time. The process is stopped (SIGTERM, then reaped) when the
// object goes. The launch gives up, killing and reaping the process, when
// the server has not printed its port lines within a time limit.
#ifndef TESTPEERS_TESTSERVERPROCESS_H_
#define TESTPEERS_TESTSERVERPROCESS_H_

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace testpeers {

class TestServerProcess {
 public:
  static constexpr std::chrono::milliseconds kStartLimit{60000};

  // Runs program with args and reads the "listening on port N" line of each
  // of its instances, waiting at most startLimit for them. cpus: when not
  // empty, the only processors the server may run on.
  TestServerProcess(const std::string& program, const std::vector<std::string>& args,
                    int instances = 1, const std::vector<int>& cpus = {},
                    std::chrono::milliseconds startLimit = kStartLimit);
  ~TestServerProcess();
  TestServerProcess(const TestServerProcess&) = delete;
  TestServerProcess& operator=(const TestServerProcess&) = delete;

  // False, with the reason in Error(), when the process did not start or an
  // instance's port was not read (the process is then gone).
  bool Running() const { return error_.empty(); }
  const std::string& Error() const { return error_; }
  // The port of instance i; 0 when it was not read.
  uint16_t Port(int i) const;

 private:
  // Reads the port lines from the pipe until every instance's is read, the
  // pipe ends or the limit passes; the reason it stopped short, or empty.
  std::string ReadPorts(int fd, std::chrono::milliseconds limit);
  // Kills and reaps the process.
  void Kill();

  const int instances_;
  pid_t pid_ = -1;
  std::vector<uint16_t> ports_;
  std::string error_;
};

}  // namespace testpeers

#endif  // TESTPEERS_TESTSERVERPROCESS_H_
