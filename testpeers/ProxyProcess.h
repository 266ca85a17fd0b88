// A real proxy server (Debian's microsocks, danted or tinyproxy) started for
// one test on a free loopback port, with a configuration generated in a
// temporary directory, and stopped (with every process it forked) when the
// object goes.
#ifndef TESTPEERS_PROXYPROCESS_H_
#define TESTPEERS_PROXYPROCESS_H_

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace testpeers {

class ProxyProcess {
 public:
  // SOCKS5; without a user name it asks for no authentication.
  static std::unique_ptr<ProxyProcess> Microsocks(const std::string& user,
                                                  const std::string& password);
  // SOCKS4 (danted serves SOCKS5 too), loopback clients and targets only.
  static std::unique_ptr<ProxyProcess> Dante();
  // HTTP CONNECT with Basic authorisation.
  static std::unique_ptr<ProxyProcess> Tinyproxy(const std::string& user,
                                                 const std::string& password);

  ~ProxyProcess();
  ProxyProcess(const ProxyProcess&) = delete;
  ProxyProcess& operator=(const ProxyProcess&) = delete;

  // False, with the reason in Error(), when the proxy did not come up.
  bool Running() const { return error_.empty(); }
  const std::string& Error() const { return error_; }
  uint16_t Port() const { return port_; }

 private:
  ProxyProcess() = default;
  // Writes the configuration (when given) into the directory, starts the
  // program in a process group of its own and waits until it accepts.
  void Start(const std::string& program, const std::vector<std::string>& args,
             const std::string& configName, const std::string& config);
  void Stop();
  std::string Log() const;

  std::string dir_;
  uint16_t port_ = 0;
  pid_t pid_ = -1;
  std::string error_;
};

}  // namespace testpeers

#endif  // TESTPEERS_PROXYPROCESS_H_
