/*
 * Runs the scripted proxy on one background thread. The constructor listens on a system-chosen
 * loopback port and starts Serve, which accepts connections one after another. Serve runs the
 * protocol exchange through Read and Answer and relays when the exchange accepts. mutex_ guards
 * the recorded bytes, the descriptors the destructor shuts down, and the stopping_ and exchanged_
 * flags. changed_ wakes WaitForExchange when a connection ends.
 */
#include "testpeers/StubProxy.h"

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

namespace testpeers {

StubProxy::StubProxy(const Script& script) : script_(script) {
  listener_ = ListenOnLoopback(&port_);
  // When listening failed, no thread runs and port_ stays 0.
  if (listener_ >= 0) server_ = std::thread(&StubProxy::Serve, this);
}

StubProxy::~StubProxy() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // stopping_ is set under the lock that Serve and Relay check it under, so no connection starts
    // after the shutdowns below and goes unnoticed.
    stopping_ = true;
    if (client_ >= 0) shutdown(client_, SHUT_RDWR);
    if (target_ >= 0) shutdown(target_, SHUT_RDWR);
  }
  // Shutting down the listener makes a blocked accept4 fail, so Serve returns and the join
  // completes before the descriptor is closed.
  shutdown(listener_, SHUT_RDWR);
  if (server_.joinable()) server_.join();
  if (listener_ >= 0) close(listener_);
}

Bytes StubProxy::Received() {
  std::lock_guard<std::mutex> lock(mutex_);
  return received_;
}

bool StubProxy::WaitForExchange(int timeoutMs) {
  std::unique_lock<std::mutex> lock(mutex_);
  // exchanged_ is never cleared, so after the first finished connection every wait returns true at
  // once.
  return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return exchanged_; });
}

void StubProxy::Serve() {
  for (;;) {
    const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stopping_) {
        close(fd);
        return;
      }
      client_ = fd;
      received_.clear();
    }
    if (Exchange(fd)) {
      Relay(fd);
    } else if (script_.silent) {
      uint8_t b;
      while (ReadExactly(fd, &b, 1)) {  // until the client gives up
      }
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      client_ = -1;
      exchanged_ = true;
    }
    changed_.notify_all();
    close(fd);
  }
}

bool StubProxy::Read(int fd, size_t n, Bytes* out) {
  Bytes bytes(n);
  if (!ReadExactly(fd, bytes.data(), n)) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  received_.insert(received_.end(), bytes.begin(), bytes.end());
  if (out != nullptr) *out = bytes;
  return true;
}

bool StubProxy::Answer(int fd, const Bytes& bytes) {
  if (script_.silent) return false;
  if (script_.trickleMs <= 0) return WriteAll(fd, bytes);
  for (uint8_t b : bytes) {
    if (!WriteAll(fd, &b, 1)) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(script_.trickleMs));
  }
  return true;
}

bool StubProxy::Exchange(int fd) {
  Bytes b;
  switch (script_.protocol) {
    case kSocks4: {  // version, command, port, address, user id up to its NUL
      // Eight fixed bytes come first, then the user id, read one byte at a time through its NUL
      // terminator.
      if (!Read(fd, 8)) return false;
      do {
        if (!Read(fd, 1, &b)) return false;
      } while (b[0] != 0);
      if (!Answer(fd, script_.reply)) return false;
      // Byte 1 of a SOCKS4 reply is the status, and 90 means the request was granted.
      return script_.reply.size() >= 2 && script_.reply[1] == 90;
    }
    case kSocks5: {
      // b[1] is the number of method bytes to read; when it is zero, none are read.
      if (!Read(fd, 2, &b) || !Read(fd, b[1])) return false;  // version, methods
      if (!Answer(fd, script_.methodReply)) return false;
      const uint8_t method = script_.methodReply.size() >= 2 ? script_.methodReply[1] : 0xFF;
      if (method == 2) {  // version 1, user, password, each with a length byte
        if (!Read(fd, 2, &b) || !Read(fd, b[1]) || !Read(fd, 1, &b) || !Read(fd, b[0]) ||
            !Answer(fd, script_.authReply))
          return false;
        if (script_.authReply.size() < 2 || script_.authReply[1] != 0) return false;
      } else if (method != 0) {
        return false;
      }
      if (!Read(fd, 4, &b)) return false;  // version, command, reserved, address type
      // Address type 1 is IPv4 (4 bytes) and 4 is IPv6 (16); type 3 is a length-prefixed name, so
      // an 11-byte name reads 11 bytes plus the two port bytes.
      size_t addressLen = b[3] == 1 ? 4 : b[3] == 4 ? 16 : 0;
      if (b[3] == 3) {
        if (!Read(fd, 1, &b)) return false;
        addressLen = b[0];
      }
      if (!Read(fd, addressLen + 2) || !Answer(fd, script_.reply)) return false;
      return script_.reply.size() >= 2 && script_.reply[1] == 0;
    }
    case kHttp: {
      const std::string end = "\r\n\r\n";
      std::string head;
      while (head.size() < end.size() || head.compare(head.size() - 4, 4, end) != 0) {
        if (!Read(fd, 1, &b)) return false;
        head.push_back(char(b[0]));
      }
      if (!Answer(fd, script_.reply)) return false;
      // Index 9 of "HTTP/1.1 200 ..." is the first status digit, so any 2xx reply accepts.
      return script_.reply.size() > 9 && script_.reply[9] == '2';
    }
  }
  return false;
}

void StubProxy::Relay(int client) {
  if (script_.relayPort == 0) return;
  const int target = ConnectToLoopback(script_.relayPort);
  if (target < 0) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // If the destructor has already run its shutdowns, the new target is not published and the
    // client is shut down here, so both pumps end at once.
    target_ = stopping_ ? -1 : target;
    if (stopping_) shutdown(client, SHUT_RDWR);
  }
  auto pump = [](int from, int to) {
    uint8_t buf[4096];
    for (;;) {
      const ssize_t n = recv(from, buf, sizeof buf, 0);
      if (n <= 0 || !WriteAll(to, buf, size_t(n))) break;
    }
    // Shutting down both sockets when one direction ends makes the other direction's recv return,
    // so back.join cannot hang.
    shutdown(to, SHUT_RDWR);
    shutdown(from, SHUT_RDWR);
  };
  std::thread back(pump, target, client);
  pump(client, target);
  back.join();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    target_ = -1;
  }
  close(target);
}

}  // namespace testpeers
