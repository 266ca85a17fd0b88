/*
 * POSIX TCP helpers for the test peers on 127.0.0.1. They provide a listener whose port the system
 * may choose and a client connect. They also provide loops that read or write an exact byte count
 * across short transfers and signal interruptions, plus byte-vector appends and a lowercase hex
 * dump.
 */
#include "testpeers/PeerSocket.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>

namespace testpeers {

namespace {
sockaddr_in Loopback(uint16_t port) {
  sockaddr_in addr = {};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  return addr;
}
}  // namespace

int ListenOnLoopback(uint16_t* pPort) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const int reuse = 1;
  // Lets the port be bound again while an earlier socket on it is still closing; the result of
  // this call is not checked.
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
  sockaddr_in addr = Loopback(*pPort);
  socklen_t len = sizeof addr;
  // getsockname reads back the bound address, so a request for port 0 comes back as the port the
  // system actually chose.
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 16) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    close(fd);
    return -1;
  }
  *pPort = ntohs(addr.sin_port);
  return fd;
}

uint16_t FreeLoopbackPort() {
  uint16_t port = 0;
  const int fd = ListenOnLoopback(&port);
  if (fd >= 0) close(fd);
  return port;
}

int ConnectToLoopback(uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in addr = Loopback(port);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

bool ReadExactly(int fd, uint8_t* buf, size_t n) {
  while (n > 0) {
    const ssize_t got = recv(fd, buf, n, 0);
    if (got < 0 && errno == EINTR) continue;
    // recv returning 0 is the peer's end of stream, which counts as failure while bytes are still
    // owed.
    if (got <= 0) return false;
    buf += got;
    n -= size_t(got);
  }
  return true;
}

bool WriteAll(int fd, const uint8_t* buf, size_t n) {
  while (n > 0) {
    const ssize_t sent = send(fd, buf, n, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    buf += sent;
    n -= size_t(sent);
  }
  return true;
}

void Append(Bytes& b, const Bytes& more) { b.insert(b.end(), more.begin(), more.end()); }

void AppendText(Bytes& b, const std::string& text, bool withNul) {
  b.insert(b.end(), text.begin(), text.end());
  if (withNul) b.push_back(0);
}

std::string Hex(const Bytes& b) {
  std::string s;
  // Each byte prints as two hex digits plus the NUL, three characters in all, e.g. 10 as "0a".
  char two[4];
  for (uint8_t x : b) {
    std::snprintf(two, sizeof two, "%02x", x);
    s += two;
  }
  return s;
}

}  // namespace testpeers
