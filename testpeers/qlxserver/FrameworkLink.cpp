/*
 * FrameworkLink owns one connected socket. Handshake reads the fixed-length request and answers
 * with both names, and Read passes frames through to testpeers::ReadFrame. The send methods build
 * packets with FakeFrameworkPeer, wrap each packet in a frame carrying the two names, and pass it
 * to Write, which may split the bytes into pieces. The sequence numbers, buffer ids and random
 * generator are state of the writing side.
 */
#include "testpeers/qlxserver/FrameworkLink.h"

#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "testpeers/FakeFrameworkPeer.h"

namespace qlxserver {

using testpeers::FakeFrameworkPeer;

namespace {
// Sequence numbers of packets sent, as a framework processor numbers them.
constexpr uint32_t kFirstSeq = 0x20000000;
// NextSeq wraps from here back to kFirstSeq, so every sequence number stays in this range; for
// example, 0x2FFFFFFF is followed by 0x20000000.
constexpr uint32_t kLastSeq = 0x2FFFFFFF;
constexpr size_t kLargestPacketPayload = 65535;
constexpr size_t kLargestSegmentChunk = 65536;
// Payloads below 33 bytes go plain even when compression is on.
constexpr size_t kSmallestCompressed = 33;
}  // namespace

FrameworkLink::FrameworkLink(int fd, const LinkOptions& options)
    : fd_(fd), options_(options), rng_(options.seed), nextSeq_(kFirstSeq) {
  const int on = 1;
  setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);  // pieces go out as written
}

FrameworkLink::~FrameworkLink() { close(fd_); }

bool FrameworkLink::Handshake(bool* valid) {
  uint8_t request[testpeers::kHandshakeLen];
  if (!testpeers::ReadExactly(fd_, request, sizeof request)) return false;
  *valid = testpeers::IsHandshakeRequest(request);
  const Bytes reply = testpeers::HandshakeReply(options_.serverName, options_.clientName);
  return Write(reply, reply.size());
}

testpeers::FrameRead FrameworkLink::Read(testpeers::ReceivedFrame* frame, std::string* error) {
  Bytes raw;
  // The frame's raw bytes are dropped; only the parsed frame and error reach the caller.
  return testpeers::ReadFrame(fd_, frame, &raw, error);
}

Bytes FrameworkLink::Frame(const Bytes& packet) const {
  return FakeFrameworkPeer::Frame(options_.serverName, options_.clientName, packet);
}

uint32_t FrameworkLink::NextSeq() {
  const uint32_t seq = nextSeq_;
  nextSeq_ = seq == kLastSeq ? kFirstSeq : seq + 1;
  return seq;
}

FrameworkLink::Sent FrameworkLink::SendApplication(const Bytes& payload, bool cutLastFrame) {
  Sent sent;
  sent.seq = NextSeq();
  // The size check is made on the original payload, while the packets carry the compressed body.
  sent.compressed = options_.compress && payload.size() >= kSmallestCompressed;
  const Bytes body =
      sent.compressed ? FakeFrameworkPeer::StoredCompressedPayload(payload) : payload;
  const uint8_t flags = sent.compressed ? kFlagCompressed : 0;
  std::vector<Bytes> packets;
  if (body.size() <= kLargestPacketPayload) {
    packets.push_back(
        FakeFrameworkPeer::Packet(kKindComplete, 0, flags, kClientAppFlag, 0, sent.seq, body));
  } else {
    // Segments: the compression flag goes with the reassembled payload.
    const int32_t bufferId = nextBufferId_++;
    for (size_t offset = 0; offset < body.size(); offset += kLargestSegmentChunk) {
      const size_t n = std::min(kLargestSegmentChunk, body.size() - offset);
      const Bytes chunk(body.begin() + long(offset), body.begin() + long(offset + n));
      packets.push_back(FakeFrameworkPeer::Packet(
          kKindSegment, 0, 0, kClientAppFlag, 0, sent.seq,
          FakeFrameworkPeer::SegmentPayload(flags, bufferId, int32_t(offset), int32_t(body.size()),
                                            chunk)));
    }
  }
  sent.packets = int(packets.size());
  sent.ok = true;
  // Sending stops at the first failed write, leaving ok false. The packets field counts the
  // packets built, not the ones written.
  for (size_t i = 0; i < packets.size() && sent.ok; ++i) {
    const Bytes frame = Frame(packets[i]);
    const bool last = i + 1 == packets.size();
    // Only the last frame is cut, to floor(size/2); for example, a 101-byte frame sends 50 bytes.
    sent.ok = Write(frame, last && cutLastFrame ? frame.size() / 2 : frame.size());
  }
  return sent;
}

bool FrameworkLink::SendSystem(uint8_t subType, const Bytes& payload) {
  const Bytes frame = Frame(FakeFrameworkPeer::SystemPacket(subType, payload));
  return Write(frame, frame.size());
}

void FrameworkLink::Shutdown() { shutdown(fd_, SHUT_RDWR); }

int64_t FrameworkLink::QueuedBytes() const {
  int queued = 0;
  // The count of bytes still queued for sending; -1 when the ioctl fails.
  return ioctl(fd_, SIOCOUTQ, &queued) == 0 ? int64_t(queued) : -1;
}

bool FrameworkLink::Write(const Bytes& bytes, size_t count) {
  if (options_.writeCut == 0) return testpeers::WriteAll(fd_, bytes.data(), count);
  for (size_t done = 0; done < count;) {
    size_t n = options_.writeCut;
    // Each random piece is 1..writeCut bytes, and the min clips the final piece; with writeCut 1
    // every piece is one byte in either mode.
    if (options_.writeCutRandom) n = 1 + rng_() % options_.writeCut;
    n = std::min(n, count - done);
    if (!testpeers::WriteAll(fd_, bytes.data() + done, n)) return false;
    done += n;
  }
  return true;
}

}  // namespace qlxserver
