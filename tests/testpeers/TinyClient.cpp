/*
 * Builds and parses the framing by hand. Connect exchanges a 256-byte handshake on fd_, and Send
 * and Receive both use that socket, so Connect must come first. Send wraps one message in payload,
 * packet, switch and outer heads, each sized from the layer it encloses. Receive peels the same
 * layers back and reassembles segments across calls in segments_ and received_. ReceiveId loops on
 * Receive until the wanted id arrives.
 */
#include "tests/testpeers/TinyClient.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstring>

#include "common/LittleEndian.h"

namespace tinyclient {

namespace {
constexpr uint32_t kAppFlag = 1u << 16 | 3;
constexpr uint32_t kCompressMagic = 0x23981116;
}  // namespace

TinyClient::~TinyClient() {
  if (fd_ >= 0) close(fd_);
}

bool TinyClient::Fail(const std::string& why) {
  error_ = why;
  return false;
}

bool TinyClient::Connect(uint16_t port) {
  fd_ = testpeers::ConnectToLoopback(port);
  if (fd_ < 0) return Fail("connect");
  // The first 100 bytes count 0 to 99; the other 156 stay zero.
  uint8_t request[256] = {};
  for (int i = 0; i < 100; ++i) request[i] = uint8_t(i);
  handshakeReply_.resize(256);
  if (!testpeers::WriteAll(fd_, request, sizeof request)) return Fail("handshake send");
  // A 10 s receive limit makes ReadExactly fail instead of blocking on a silent server; Receive
  // later sets its own limit.
  timeval limit = {10, 0};
  setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  // Fail returns false, so the || records the reason and the result is still false.
  return testpeers::ReadExactly(fd_, handshakeReply_.data(), 256) || Fail("handshake reply");
}

bool TinyClient::Send(int32_t msgId, const google::protobuf::MessageLite& body, int16_t headValue) {
  const std::string serialised = body.SerializeAsString();
  // Payload head: its length 12, a zero byte, then headValue, the id and a length covering head
  // and body.
  Bytes payload = {12, 0};
  LittleEndian::Append16(payload, uint16_t(headValue));
  LittleEndian::Append32(payload, uint32_t(msgId));
  LittleEndian::Append32(payload, uint32_t(12 + serialised.size()));
  payload.insert(payload.end(), serialised.begin(), serialised.end());
  Bytes packet = {20, 0, 0, 0};  // head length, kind, subtype, flags
  LittleEndian::Append32(packet, kAppFlag);
  LittleEndian::Append32(packet, uint32_t(payload.size()));
  LittleEndian::Append32(packet, 0);  // message type
  LittleEndian::Append32(packet, seq_++);
  packet.insert(packet.end(), payload.begin(), payload.end());
  const char src[] = "Client1";  // names with their NULs: "Client1" and ""
  // src holds 8 bytes with its NUL, plus 1 for the empty name. A 10-byte body gives a 22-byte
  // payload, a 42-byte packet, a switchBlob of 51 and an outer blob length of 67.
  const uint32_t switchBlob = uint32_t(sizeof src + 1 + packet.size());
  Bytes frame;
  LittleEndian::Append32(frame, 1);  // outer head: word 1, 0, blob length
  LittleEndian::Append32(frame, 0);
  LittleEndian::Append32(frame, 16 + switchBlob);
  LittleEndian::Append32(frame, 0);  // switch head: 0, 0, name lengths, 0, blob length
  LittleEndian::Append32(frame, 0);
  // The two name lengths, in the bytes Receive reads as blob[8] and blob[9].
  frame.push_back(uint8_t(sizeof src));
  frame.push_back(1);
  LittleEndian::Append16(frame, 0);
  LittleEndian::Append32(frame, switchBlob);
  frame.insert(frame.end(), src, src + sizeof src);
  frame.push_back(0);
  frame.insert(frame.end(), packet.begin(), packet.end());
  return testpeers::WriteAll(fd_, frame);
}

bool TinyClient::Receive(Message* m, int timeoutMs) {
  timeval limit = {timeoutMs / 1000, (timeoutMs % 1000) * 1000};
  setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  lastFrames_.clear();
  *m = Message();
  for (;;) {
    uint8_t head[12];
    if (!testpeers::ReadExactly(fd_, head, sizeof head)) return Fail("no frame");
    const uint32_t blobLen = LittleEndian::Read32(head + 8);
    // A blob shorter than the 16-byte switch head, or longer than 64 MiB, is rejected before
    // anything is allocated.
    if (LittleEndian::Read32(head) != 1 || blobLen < 16 || blobLen > (64u << 20))
      return Fail("outer head");
    Bytes blob(blobLen);
    if (!testpeers::ReadExactly(fd_, blob.data(), blob.size())) return Fail("short frame");
    lastFrames_.insert(lastFrames_.end(), head, head + sizeof head);
    lastFrames_.insert(lastFrames_.end(), blob.begin(), blob.end());
    ++m->packets;
    const size_t names = size_t(blob[8]) + blob[9];
    // The names plus both 16- and 20-byte heads must fit, so the packet head read below stays
    // inside the blob.
    if (LittleEndian::Read32(&blob[12]) != blobLen - 16 || names + 16 + 20 > blobLen)
      return Fail("switch head");
    const uint8_t* packet = blob.data() + 16 + names;
    const size_t packetLen = blobLen - 16 - names;
    if (packet[0] != 20 || LittleEndian::Read32(packet + 8) != packetLen - 20)
      return Fail("packet head");
    Bytes payload(packet + 20, packet + packetLen);
    const uint8_t kind = packet[1];
    bool compressed = (packet[3] & 1) != 0;
    // A zero word marks a system packet. It is returned at once, with no segment, compression or
    // protocol-head handling.
    if (LittleEndian::Read32(packet + 4) == 0) {
      m->system = true;
      m->subType = packet[2];
      m->payload = payload;
      return true;
    }
    if (LittleEndian::Read32(packet + 4) != kAppFlag) return Fail("AppFlag");
    if (kind == 1) {  // a segment: its head, then a chunk of the payload
      if (payload.size() < 20 || payload[0] != 20) return Fail("segment head");
      const int32_t id = int32_t(LittleEndian::Read32(&payload[4]));
      const uint32_t offset = LittleEndian::Read32(&payload[8]);
      const uint32_t total = LittleEndian::Read32(&payload[12]);
      const uint32_t chunk = LittleEndian::Read32(&payload[16]);
      // The sum is taken in 64 bits so that a huge offset cannot wrap past the total check.
      if (chunk != payload.size() - 20 || offset + uint64_t(chunk) > total) return Fail("segment");
      Bytes& whole = segments_[id];
      whole.resize(total);
      std::memcpy(whole.data() + offset, &payload[20], chunk);
      // Until the whole total has arrived, the next frame is read; m->packets keeps counting
      // frames across the wait.
      if ((received_[id] += chunk) < total) continue;
      // For a finished segment, the compression flag comes from the segment head, not the packet
      // head.
      compressed = (payload[1] & 1) != 0;
      payload = whole;
      segments_.erase(id);
      received_.erase(id);
    } else if (kind != 0) {
      return Fail("packet kind");
    }
    // In copy form the stream holds the bytes as they are, so dropping the 20-byte head leaves the
    // payload.
    if (compressed) {  // the compression head and an LZRW3-A stream in copy form
      if (payload.size() < 20 || LittleEndian::Read32(&payload[0]) != 16 ||
          LittleEndian::Read32(&payload[4]) != kCompressMagic ||
          LittleEndian::Read32(&payload[12]) != payload.size() ||
          LittleEndian::Read32(&payload[16]) != 1 ||
          LittleEndian::Read32(&payload[8]) != payload.size() - 20) {
        return Fail("compressed payload");
      }
      payload.erase(payload.begin(), payload.begin() + 20);
    }
    m->payload = payload;
    m->badHead = payload.size() < 12 || payload[0] != 12 ||
                 LittleEndian::Read32(&payload[8]) != payload.size();
    // A bad head still counts as a message: payload is set, and the id fields stay zero.
    if (m->badHead) return true;
    m->headValue = int16_t(LittleEndian::Read16(&payload[2]));
    m->msgId = int32_t(LittleEndian::Read32(&payload[4]));
    m->totalLen = int32_t(LittleEndian::Read32(&payload[8]));
    m->body.assign(payload.begin() + 12, payload.end());
    return true;
  }
}

bool TinyClient::ReceiveId(int32_t msgId, Message* m, int timeoutMs) {
  while (Receive(m, timeoutMs)) {
    // System packets and bad heads are skipped as well; any Receive failure ends the loop with
    // false.
    if (!m->system && !m->badHead && m->msgId == msgId) return true;
  }
  return false;
}

}  // namespace tinyclient
