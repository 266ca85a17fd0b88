// A scripted proxy for the tests, written from the SOCKS4, SOCKS5 and HTTP
// CONNECT exchanges alone: it reads a client's request step by step, records
// every byte of it, answers with the bytes the test gives (a refusal, an
// unusual but valid reply, an over-long reply head) or never answers, and on
// request relays the connection to a loopback port afterwards. It serves one
// connection at a time.
#ifndef TESTPEERS_STUBPROXY_H_
#define TESTPEERS_STUBPROXY_H_

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "testpeers/PeerSocket.h"

namespace testpeers {

class StubProxy {
 public:
  enum Protocol { kSocks4, kSocks5, kHttp };

  struct Script {
    Protocol protocol = kSocks5;
    Bytes methodReply;   // SOCKS5: answer to the greeting
    Bytes authReply;     // SOCKS5: answer to the user name and password
    Bytes reply;         // SOCKS4 reply, SOCKS5 connect reply or HTTP reply head
    bool silent = false;  // read the first request, then never answer
    int trickleMs = 0;    // > 0: every answer goes out a byte at a time, this far apart
    uint16_t relayPort = 0;  // after an accepting reply, relay to this port
  };

  explicit StubProxy(const Script& script);
  // Closes the connections and joins every thread.
  ~StubProxy();
  StubProxy(const StubProxy&) = delete;
  StubProxy& operator=(const StubProxy&) = delete;

  uint16_t Port() const { return port_; }
  // The bytes the client sent before any relaying.
  Bytes Received();
  // Waits until a connection has ended its exchange with the stub (answered,
  // refused, or the client went away).
  bool WaitForExchange(int timeoutMs);

 private:
  void Serve();
  // The exchange; answers whether to relay afterwards.
  bool Exchange(int fd);
  // Writes an answer as the script says (whole, trickled, or not at all).
  bool Answer(int fd, const Bytes& bytes);
  bool Read(int fd, size_t n, Bytes* out = nullptr);
  void Relay(int client);

  Script script_;
  uint16_t port_ = 0;
  int listener_ = -1;
  std::thread server_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool stopping_ = false;
  bool exchanged_ = false;
  int client_ = -1;  // the connection being served
  int target_ = -1;  // its relayed connection
  Bytes received_;
};

}  // namespace testpeers

#endif  // TESTPEERS_STUBPROXY_H_
