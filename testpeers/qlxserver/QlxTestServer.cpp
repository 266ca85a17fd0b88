/*
 * Runs one test-server instance: a listening loopback socket, a thread that accepts connections,
 * and a ServerSession per connection. mutex_ and stopping_ coordinate Stop with the accepting
 * thread, so no session is added once Stop has begun.
 */
#include "testpeers/qlxserver/QlxTestServer.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace qlxserver {

QlxTestServer::QlxTestServer(const ServerConfig& config, int instance, EventLog* log)
    : config_(config), instance_(instance), log_(log) {}

QlxTestServer::~QlxTestServer() { Stop(); }

bool QlxTestServer::Start(std::string* error) {
  // With config port 0 the system chooses the port; otherwise instance i listens on the port plus
  // i, e.g. 9000 and instance 2 give 9002.
  port_ = config_.port == 0 ? 0 : uint16_t(config_.port + instance_);
  listener_ = testpeers::ListenOnLoopback(&port_);
  if (listener_ < 0) {
    *error = "cannot listen on 127.0.0.1:" + std::to_string(port_) + ": " + std::strerror(errno);
    return false;
  }
  if (log_ != nullptr)
    log_->Write(JsonLine().Str("ev", "listen").Int("srv", instance_).Int("port", port_));
  acceptor_ = std::thread(&QlxTestServer::AcceptLoop, this);
  return true;
}

void QlxTestServer::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Set under the lock before the listener is shut down, so an accept4 that returns after this
    // closes its socket instead of starting a session.
    stopping_ = true;
  }
  if (listener_ >= 0) shutdown(listener_, SHUT_RDWR);  // wakes the acceptor
  // Joined before the sessions are stopped, so sessions_ no longer changes while they are stopped
  // and cleared.
  if (acceptor_.joinable()) acceptor_.join();
  for (const std::unique_ptr<ServerSession>& s : sessions_) s->Stop();
  sessions_.clear();  // each joins its threads
  if (listener_ >= 0) close(listener_);
  // Makes a second Stop, such as the destructor's after an explicit one, skip the shutdown and
  // close.
  listener_ = -1;
}

void QlxTestServer::AcceptLoop() {
  for (;;) {
    const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    std::lock_guard<std::mutex> lock(mutex_);
    if (fd < 0 || stopping_) {
      if (fd >= 0) close(fd);
      return;
    }
    // Sessions whose connection has ended go first.
    sessions_.erase(
        std::remove_if(sessions_.begin(), sessions_.end(),
                       [](const std::unique_ptr<ServerSession>& s) { return s->Done(); }),
        sessions_.end());
    // accepted_ counts from 1 in each instance and numbers the connection in the log.
    sessions_.push_back(std::make_unique<ServerSession>(config_, instance_, ++accepted_, fd, log_));
    sessions_.back()->Start();
  }
}

}  // namespace qlxserver
