// A fake server of the framework's wire protocol for the tests, written from
// the protocol's tables alone (no code of the library): it accepts on
// 127.0.0.1, checks each client's 256-byte handshake request (bytes 0 to 99
// hold 0 to 99, the rest 0), answers with its own name and the name it gives
// the client, then reads and logs every frame. Tests make it send any bytes:
// frames and packets built by the helpers below, split or merged, malformed
// or oversized; and close a connection abruptly.
#ifndef TESTPEERS_FAKEFRAMEWORKPEER_H_
#define TESTPEERS_FAKEFRAMEWORKPEER_H_

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "testpeers/FrameworkWire.h"
#include "testpeers/PeerSocket.h"

namespace testpeers {

class FakeFrameworkPeer {
 public:
  struct Options {
    std::string serverName = "TestServer";
    std::string clientName = "Client01";
    bool answerHandshake = true;  // false: read the request, never answer
    int trickleMs = 0;            // > 0: the answer goes out a byte at a time, this far apart
    Bytes afterHandshake;         // written right after the answer
    bool closeAfterHandshake = false;
    bool readFrames = true;  // false: reads nothing after the handshake (a peer that stopped reading)
  };

  FakeFrameworkPeer();
  explicit FakeFrameworkPeer(const Options& options);
  // Closes every connection and the listener and joins every thread.
  ~FakeFrameworkPeer();
  FakeFrameworkPeer(const FakeFrameworkPeer&) = delete;
  FakeFrameworkPeer& operator=(const FakeFrameworkPeer&) = delete;

  uint16_t Port() const { return port_; }

  // Waits until n connections have sent their handshake request.
  bool WaitForConnections(size_t n, int timeoutMs);
  size_t ConnectionCount();
  bool HandshakeWasValid(size_t conn);
  // Every byte received on the connection, the handshake request included.
  Bytes RawReceived(size_t conn);
  std::vector<ReceivedFrame> Frames(size_t conn);
  bool WaitForFrames(size_t conn, size_t count, int timeoutMs);
  // Waits until the client has closed the connection (or it broke).
  bool WaitForClose(size_t conn, int timeoutMs);
  // False when the connection is closed or unknown.
  bool Send(size_t conn, const Bytes& bytes, bool oneByteAtATime = false);
  // Ends the connection: reset sends a RST, otherwise an orderly close.
  void Close(size_t conn, bool reset);

  // The bytes of a frame: outer head, switch head, both names with their
  // NULs, the packet.
  static Bytes Frame(const std::string& src, const std::string& dst, const Bytes& packet);
  // An application packet: the 20-byte head, then the payload.
  static Bytes Packet(uint8_t kind, uint8_t subType, uint8_t flags, uint32_t appFlag,
                      uint32_t msgType, uint32_t seq, const Bytes& payload);
  // A system packet (AppFlag 0) of the subtype.
  static Bytes SystemPacket(uint8_t subType, const Bytes& payload);
  // The payload of a segment: the 20-byte segment head, then the chunk.
  static Bytes SegmentPayload(uint8_t flags, int32_t bufferId, int32_t offset, int32_t total,
                              const Bytes& chunk);
  // A compressed payload in its stored form: the 16-byte compression head
  // and an LZRW3-A stream whose flag word marks the data as copied.
  static Bytes StoredCompressedPayload(const Bytes& data);
  // A file packet's payload: the 64-byte file head, the name, the chunk.
  static Bytes FilePayload(int64_t fileSize, int64_t storedSize, int64_t offset,
                           const std::string& name, const Bytes& chunk);

 private:
  struct Connection {
    std::mutex fdMutex;  // guards fd, which the reader closes when it ends
    int fd = -1;
    bool handshakeValid = false;
    bool closed = false;
    Bytes raw;
    std::vector<ReceivedFrame> frames;
    std::thread reader;
  };

  Connection* Find(size_t conn);
  void AcceptLoop();
  void ReadLoop(Connection* c);
  bool ReadFrame(Connection* c);
  bool AnswerHandshake(Connection* c);
  // Without reading: until the client closes its side or the peer stops.
  void WaitWithoutReading(Connection* c);
  void Received(Connection* c, const uint8_t* p, size_t n);
  template <typename Pred>
  bool WaitUntil(int timeoutMs, Pred pred);

  Options options_;
  uint16_t port_ = 0;
  int listener_ = -1;
  std::thread acceptor_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool stopping_ = false;
  std::vector<std::unique_ptr<Connection>> connections_;
};

}  // namespace testpeers

#endif  // TESTPEERS_FAKEFRAMEWORKPEER_H_
