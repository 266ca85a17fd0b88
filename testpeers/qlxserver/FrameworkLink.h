// The framework side of one accepted connection of the test server, built
// on the test peers' own wire code (testpeers/, no code of the library): the
// 256-byte name handshake, reading frames, and writing application packets
// to the market-data client's processor (AppFlag 0x10003): plain, in the
// compressed form (the 16-byte compression head and an LZRW3-A stream in
// its copy form) and, above 65,535 payload bytes, as kind-1 segments of
// 65,536 bytes at most; and system packets (AppFlag 0). Writes can be cut
// into pieces of a fixed or seeded random size, down to single bytes, and
// the last frame of a packet can be cut in half for a disconnect.
//
// Threads: one thread reads (Read), one other writes (everything else);
// Shutdown may come from any thread and ends both. The socket is closed by
// the destructor, once neither thread uses it.
#ifndef TESTPEERS_QLXSERVER_FRAMEWORKLINK_H_
#define TESTPEERS_QLXSERVER_FRAMEWORKLINK_H_

#include <cstdint>
#include <random>
#include <string>

#include "testpeers/FrameworkWire.h"

namespace qlxserver {

using testpeers::Bytes;

// AppFlag of the market-data client's processor: application 1, class 3.
constexpr uint32_t kClientAppFlag = 1u << 16 | 3;
constexpr uint32_t kSystemAppFlag = 0;
constexpr uint8_t kKindComplete = 0;
constexpr uint8_t kKindSegment = 1;
constexpr uint8_t kFlagCompressed = 1;
constexpr uint8_t kFlagEnciphered = 2;
// System packet subtypes.
constexpr uint8_t kSysUnregister = 0;
constexpr uint8_t kSysOnlineCheck = 2;
constexpr uint8_t kSysOnlineAnswer = 3;

struct LinkOptions {
  std::string serverName;
  std::string clientName;  // the name the handshake gives the client
  bool compress = false;   // application packets of more than 32 bytes
  size_t writeCut = 0;     // largest write; 0: whole frames
  bool writeCutRandom = false;
  uint32_t seed = 0;  // of the random write sizes
};

class FrameworkLink {
 public:
  // What an application send did, for the log.
  struct Sent {
    bool ok = false;
    uint32_t seq = 0;
    int packets = 0;  // 1, or the number of kind-1 segments
    bool compressed = false;
  };

  FrameworkLink(int fd, const LinkOptions& options);
  ~FrameworkLink();
  FrameworkLink(const FrameworkLink&) = delete;
  FrameworkLink& operator=(const FrameworkLink&) = delete;

  // Reads the client's 256-byte request (valid: it holds the expected
  // bytes) and answers with the two names. False when the socket failed.
  bool Handshake(bool* valid);
  testpeers::FrameRead Read(testpeers::ReceivedFrame* frame, std::string* error);

  // Sends one application payload; with cutLastFrame only the first half of
  // its last frame is written.
  Sent SendApplication(const Bytes& payload, bool cutLastFrame = false);
  bool SendSystem(uint8_t subType, const Bytes& payload);
  // Shuts the socket down in both directions: reads end, writes fail.
  void Shutdown();
  // The bytes written and not yet acknowledged by the client's end: what
  // waits in the socket for a client that reads too slowly (SIOCOUTQ); -1
  // when the system does not tell.
  int64_t QueuedBytes() const;

 private:
  Bytes Frame(const Bytes& packet) const;
  uint32_t NextSeq();
  // Writes the first count bytes, in pieces as the options say.
  bool Write(const Bytes& bytes, size_t count);

  const int fd_;
  const LinkOptions options_;
  std::mt19937 rng_;
  uint32_t nextSeq_;
  int32_t nextBufferId_ = 1;
};

}  // namespace qlxserver

#endif  // TESTPEERS_QLXSERVER_FRAMEWORKLINK_H_
