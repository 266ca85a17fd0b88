/*
 * Runs a loopback server for tests. The constructor starts an accept thread, and each accepted
 * socket gets a heap-held Connection and its own reader thread. That reader takes the 256-byte
 * request, records it, may answer, then either reads frames until the stream ends or waits without
 * reading. Everything the tests query (the connection list, raw bytes, frames, the validity and
 * closed flags, stopping_) is kept under mutex_. Every change notifies changed_ so the Wait
 * methods wake, while each socket descriptor has its own fdMutex shared by the reader, Send and
 * Close. The static builders lay out frames and payloads in little-endian byte order.
 */
#include "testpeers/FakeFrameworkPeer.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

#include "common/LittleEndian.h"

namespace testpeers {

FakeFrameworkPeer::FakeFrameworkPeer() : FakeFrameworkPeer(Options()) {}

FakeFrameworkPeer::FakeFrameworkPeer(const Options& options) : options_(options) {
  // When the listener cannot be opened no acceptor starts, so the peer accepts nothing and the
  // destructor has no thread to join.
  listener_ = ListenOnLoopback(&port_);
  if (listener_ >= 0) acceptor_ = std::thread(&FakeFrameworkPeer::AcceptLoop, this);
}

// stopping_ is set before the listener is shut down, so the woken acceptor exits instead of
// registering one more connection. The acceptor is joined before connections_ is walked, so the
// vector no longer grows while it is read without mutex_.
FakeFrameworkPeer::~FakeFrameworkPeer() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  if (listener_ >= 0) shutdown(listener_, SHUT_RDWR);  // wakes the acceptor
  if (acceptor_.joinable()) acceptor_.join();
  for (auto& c : connections_) {
    {
      std::lock_guard<std::mutex> lock(c->fdMutex);
      // Shutting down the socket wakes a reader blocked in a read or poll; fd is already -1 when
      // the reader has ended on its own.
      if (c->fd >= 0) shutdown(c->fd, SHUT_RDWR);
    }
    c->reader.join();
  }
  if (listener_ >= 0) close(listener_);
}

void FakeFrameworkPeer::AcceptLoop() {
  for (;;) {
    // Blocks until a client connects or the listener's shutdown makes the call fail.
    const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    std::lock_guard<std::mutex> lock(mutex_);
    // A connection accepted after stopping_ is closed at once and never registered.
    if (fd < 0 || stopping_) {
      if (fd >= 0) close(fd);
      return;
    }
    // Connections are held by unique_ptr, so the pointer given to the reader stays valid as the
    // vector grows.
    connections_.emplace_back(new Connection);
    Connection* c = connections_.back().get();
    c->fd = fd;
    c->reader = std::thread(&FakeFrameworkPeer::ReadLoop, this, c);
  }
}

void FakeFrameworkPeer::Received(Connection* c, const uint8_t* p, size_t n) {
  std::lock_guard<std::mutex> lock(mutex_);
  c->raw.insert(c->raw.end(), p, p + n);
}

void FakeFrameworkPeer::ReadLoop(Connection* c) {
  uint8_t request[kHandshakeLen];
  // A client that sends fewer than 256 bytes before closing leaves nothing recorded and goes
  // straight to closing.
  bool ok = ReadExactly(c->fd, request, sizeof request);
  if (ok) {
    Received(c, request, sizeof request);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      c->handshakeValid = IsHandshakeRequest(request);
    }
    changed_.notify_all();
    // A false result (a failed write or closeAfterHandshake) skips all reading and closes the
    // connection.
    if (options_.answerHandshake) ok = AnswerHandshake(c);
    if (!options_.readFrames) {
      if (ok) WaitWithoutReading(c);
    } else {
      // Ends on the stream's end, a read error or a malformed frame.
      while (ok && ReadFrame(c)) {
      }
    }
  }
  {
    // fd becomes -1 under fdMutex, so a later Send or Close sees a closed connection instead of a
    // descriptor number the system may have reused.
    std::lock_guard<std::mutex> lock(c->fdMutex);
    close(c->fd);
    c->fd = -1;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // closed is set only after the socket is closed, so a true WaitForClose means this side has
    // closed too.
    c->closed = true;
  }
  changed_.notify_all();
}

bool FakeFrameworkPeer::AnswerHandshake(Connection* c) {
  const Bytes reply = HandshakeReply(options_.serverName, options_.clientName);
  // fdMutex is held for the whole reply, trickle sleeps included, so a concurrent Send cannot slip
  // bytes into it. With trickleMs 10, the 256-byte reply takes about 2.56 seconds.
  std::lock_guard<std::mutex> lock(c->fdMutex);
  bool ok = true;
  if (options_.trickleMs > 0) {
    for (size_t i = 0; ok && i < reply.size(); ++i) {
      ok = WriteAll(c->fd, &reply[i], 1);
      std::this_thread::sleep_for(std::chrono::milliseconds(options_.trickleMs));
    }
  } else {
    ok = WriteAll(c->fd, reply);
  }
  if (ok && !options_.afterHandshake.empty()) ok = WriteAll(c->fd, options_.afterHandshake);
  return ok && !options_.closeAfterHandshake;
}

void FakeFrameworkPeer::WaitWithoutReading(Connection* c) {
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stopping_) return;
    }
    // Only hang-up events are watched and nothing is read, so client data piles up in the socket
    // buffers. The 50 ms timeout bounds how long a stop takes to be noticed.
    pollfd p = {c->fd, POLLRDHUP, 0};
    if (poll(&p, 1, 50) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0)
      return;
  }
}

bool FakeFrameworkPeer::ReadFrame(Connection* c) {
  ReceivedFrame frame;
  Bytes raw;
  std::string error;
  const FrameRead read = testpeers::ReadFrame(c->fd, &frame, &raw, &error);
  // raw is empty when the blob never arrived whole, so only complete frames add to the record. An
  // end of stream is not logged.
  Received(c, raw.data(), raw.size());
  if (read == FrameRead::kMalformed) std::printf("peer: %s\n", error.c_str());
  if (read != FrameRead::kFrame) return false;
  std::printf("peer: frame %s -> %s kind %u subtype %u flags %u appflag 0x%x len %u seq 0x%x\n",
              frame.src.c_str(), frame.dst.c_str(), frame.Kind(), frame.SubType(), frame.Flags(),
              frame.AppFlag(), frame.PayloadLen(), frame.Seq());
  {
    std::lock_guard<std::mutex> lock(mutex_);
    c->frames.push_back(std::move(frame));
  }
  changed_.notify_all();
  return true;
}

template <typename Pred>
bool FakeFrameworkPeer::WaitUntil(int timeoutMs, Pred pred) {
  std::unique_lock<std::mutex> lock(mutex_);
  // The predicate is checked first under mutex_, so the result is true at once when the condition
  // already holds. Otherwise it is the predicate's value at the timeout.
  return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), pred);
}

bool FakeFrameworkPeer::WaitForConnections(size_t n, int timeoutMs) {
  return WaitUntil(timeoutMs, [&] {
    // Only the first n connections in accept order are checked. A connection counts once its full
    // request arrived or it closed.
    if (connections_.size() < n) return false;
    for (size_t i = 0; i < n; ++i)
      if (connections_[i]->raw.size() < kHandshakeLen && !connections_[i]->closed) return false;
    return true;
  });
}

size_t FakeFrameworkPeer::ConnectionCount() {
  std::lock_guard<std::mutex> lock(mutex_);
  return connections_.size();
}

bool FakeFrameworkPeer::HandshakeWasValid(size_t conn) {
  std::lock_guard<std::mutex> lock(mutex_);
  return conn < connections_.size() && connections_[conn]->handshakeValid;
}

Bytes FakeFrameworkPeer::RawReceived(size_t conn) {
  std::lock_guard<std::mutex> lock(mutex_);
  return conn < connections_.size() ? connections_[conn]->raw : Bytes();
}

std::vector<ReceivedFrame> FakeFrameworkPeer::Frames(size_t conn) {
  std::lock_guard<std::mutex> lock(mutex_);
  return conn < connections_.size() ? connections_[conn]->frames : std::vector<ReceivedFrame>();
}

bool FakeFrameworkPeer::WaitForFrames(size_t conn, size_t count, int timeoutMs) {
  return WaitUntil(timeoutMs, [&] {
    return conn < connections_.size() && connections_[conn]->frames.size() >= count;
  });
}

bool FakeFrameworkPeer::WaitForClose(size_t conn, int timeoutMs) {
  return WaitUntil(timeoutMs,
                   [&] { return conn < connections_.size() && connections_[conn]->closed; });
}

FakeFrameworkPeer::Connection* FakeFrameworkPeer::Find(size_t conn) {
  std::lock_guard<std::mutex> lock(mutex_);
  // connections_ is only appended to, so the returned pointer stays valid for the peer's lifetime
  // without the lock.
  return conn < connections_.size() ? connections_[conn].get() : nullptr;
}

bool FakeFrameworkPeer::Send(size_t conn, const Bytes& bytes, bool oneByteAtATime) {
  Connection* c = Find(conn);
  if (c == nullptr) return false;
  std::lock_guard<std::mutex> lock(c->fdMutex);
  if (c->fd < 0) return false;
  // Each byte in one-byte mode is a separate write, and a failure stops at once.
  if (!oneByteAtATime) return WriteAll(c->fd, bytes);
  for (uint8_t b : bytes)
    if (!WriteAll(c->fd, &b, 1)) return false;
  return true;
}

void FakeFrameworkPeer::Close(size_t conn, bool reset) {
  Connection* c = Find(conn);
  if (c == nullptr) return;
  std::lock_guard<std::mutex> lock(c->fdMutex);
  if (c->fd < 0) return;
  if (reset) {
    // The reader wakes up and closes the socket, which with a zero linger
    // sends a RST.
    linger noLinger = {1, 0};
    setsockopt(c->fd, SOL_SOCKET, SO_LINGER, &noLinger, sizeof noLinger);
    shutdown(c->fd, SHUT_RD);
  } else {
    // Both paths leave the descriptor open; the reader's close finishes the job.
    shutdown(c->fd, SHUT_RDWR);
  }
}

Bytes FakeFrameworkPeer::Frame(const std::string& src, const std::string& dst,
                               const Bytes& packet) {
  // For src "ab", dst "c" and a 20-byte packet, switchBlob is 3+2+20 = 25. The outer head then
  // carries 41, and the whole frame is 53 bytes.
  const uint32_t switchBlob = uint32_t(src.size() + 1 + dst.size() + 1 + packet.size());
  Bytes b;
  // The outer head is 2+2+4+4 = 12 bytes, and the switch head is 2+2+4+1+1+2+4 = 16 bytes.
  LittleEndian::Append16(b, 1);  // outer head: mark 1, reserved, blob length
  LittleEndian::Append16(b, 0);
  LittleEndian::Append32(b, 0);
  LittleEndian::Append32(b, uint32_t(kSwitchHeadLen) + switchBlob);
  LittleEndian::Append16(b, 0);  // switch head: mark 0, reserved, name lengths, blob length
  LittleEndian::Append16(b, 0);
  LittleEndian::Append32(b, 0);
  b.push_back(uint8_t(src.size() + 1));
  b.push_back(uint8_t(dst.size() + 1));
  LittleEndian::Append16(b, 0);
  LittleEndian::Append32(b, switchBlob);
  AppendText(b, src, true);
  AppendText(b, dst, true);
  Append(b, packet);
  return b;
}

Bytes FakeFrameworkPeer::Packet(uint8_t kind, uint8_t subType, uint8_t flags, uint32_t appFlag,
                                uint32_t msgType, uint32_t seq, const Bytes& payload) {
  // The first byte holds the head length, and 4 single bytes plus four 32-bit fields make the 20
  // bytes.
  Bytes b = {uint8_t(kPacketHeadLen), kind, subType, flags};
  LittleEndian::Append32(b, appFlag);
  LittleEndian::Append32(b, uint32_t(payload.size()));
  LittleEndian::Append32(b, msgType);
  LittleEndian::Append32(b, seq);
  Append(b, payload);
  return b;
}

Bytes FakeFrameworkPeer::SystemPacket(uint8_t subType, const Bytes& payload) {
  return Packet(0, subType, 0, 0, 0, 0, payload);
}

Bytes FakeFrameworkPeer::SegmentPayload(uint8_t flags, int32_t bufferId, int32_t offset,
                                        int32_t total, const Bytes& chunk) {
  // The leading 20 is the segment head's length, 4 bytes plus four 32-bit fields. A negative int32
  // is stored as two's complement, so -1 becomes 0xFFFFFFFF.
  Bytes b = {20, flags, 0, 0};
  LittleEndian::Append32(b, uint32_t(bufferId));
  LittleEndian::Append32(b, uint32_t(offset));
  LittleEndian::Append32(b, uint32_t(total));
  LittleEndian::Append32(b, uint32_t(chunk.size()));
  Append(b, chunk);
  return b;
}

Bytes FakeFrameworkPeer::StoredCompressedPayload(const Bytes& data) {
  Bytes b;
  LittleEndian::Append32(b, 16);                              // head size
  LittleEndian::Append32(b, 0x23981116);                      // magic
  LittleEndian::Append32(b, uint32_t(data.size()));           // data length
  // For 300 data bytes, the block is 16 + 4 + 300 = 320.
  LittleEndian::Append32(b, uint32_t(16 + 4 + data.size()));  // whole block
  LittleEndian::Append32(b, 1);                               // LZRW3-A flag word: copied
  Append(b, data);
  return b;
}

Bytes FakeFrameworkPeer::FilePayload(int64_t fileSize, int64_t storedSize, int64_t offset,
                                     const std::string& name, const Bytes& chunk) {
  Bytes b;
  // The head is 2+2+4 bytes plus six 64-bit fields plus 4+4, which totals 64. The name length
  // counts its NUL.
  LittleEndian::Append16(b, 64);
  LittleEndian::Append16(b, 0);  // mode: from memory
  LittleEndian::Append32(b, 0);
  LittleEndian::Append64(b, 20240102);  // date
  LittleEndian::Append64(b, 93000);     // time
  LittleEndian::Append64(b, uint64_t(fileSize));
  LittleEndian::Append64(b, uint64_t(storedSize));
  LittleEndian::Append64(b, uint64_t(offset));
  LittleEndian::Append64(b, chunk.size());
  LittleEndian::Append32(b, uint32_t(name.size() + 1));
  LittleEndian::Append32(b, 0);
  AppendText(b, name, true);
  Append(b, chunk);
  return b;
}

}  // namespace testpeers
