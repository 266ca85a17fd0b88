// The test server's executable (qlx_test_server) run in a process of its
// own, so that a test or benchmark counts only its own threads, descriptors
// and CPU time. The process is stopped (SIGTERM, then reaped) when the
// object goes.
#ifndef TESTPEERS_TESTSERVERPROCESS_H_
#define TESTPEERS_TESTSERVERPROCESS_H_

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace testpeers {

class TestServerProcess {
 public:
  // Runs program with args and reads the "listening on port N" line of each
  // of its instances. cpus: when not empty, the only processors the server
  // may run on.
  TestServerProcess(const std::string& program, const std::vector<std::string>& args,
                    int instances = 1, const std::vector<int>& cpus = {});
  ~TestServerProcess();
  TestServerProcess(const TestServerProcess&) = delete;
  TestServerProcess& operator=(const TestServerProcess&) = delete;

  // False when the process did not start or an instance's port was not read.
  bool Running() const { return pid_ > 0 && int(ports_.size()) == instances_; }
  // The port of instance i; 0 when it was not read.
  uint16_t Port(int i) const;

 private:
  const int instances_;
  pid_t pid_ = -1;
  std::vector<uint16_t> ports_;
};

}  // namespace testpeers

#endif  // TESTPEERS_TESTSERVERPROCESS_H_
