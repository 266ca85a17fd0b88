/*
 * Checks the handshake request, builds the reply, and reads one frame in two reads: the 12-byte
 * outer head, then the blob whose length it gives, checked before any allocation.
 */
#include "testpeers/FrameworkWire.h"

#include <algorithm>
#include <cstring>

#include "common/LittleEndian.h"

namespace testpeers {

bool IsHandshakeRequest(const uint8_t* request) {
  for (size_t i = 0; i < kHandshakeLen; ++i) {
    // Byte i must equal i below 100, and 0 from 100 to 255.
    if (request[i] != (i < kServerNameField ? i : 0)) return false;
  }
  return true;
}

Bytes HandshakeReply(const std::string& serverName, const std::string& clientName) {
  Bytes reply(kHandshakeLen, 0);
  // A name that fills its field gets no NUL. The client's field is 156 bytes.
  std::memcpy(reply.data(), serverName.data(), std::min(serverName.size(), kServerNameField));
  std::memcpy(reply.data() + kServerNameField, clientName.data(),
              std::min(clientName.size(), kHandshakeLen - kServerNameField));
  return reply;
}

FrameRead ReadFrame(int fd, ReceivedFrame* frame, Bytes* raw, std::string* error) {
  uint8_t head[kOuterHeadLen];
  if (!ReadExactly(fd, head, sizeof head)) return FrameRead::kClosed;
  const uint32_t cbBlob = LittleEndian::Read32(head + 8);
  if (cbBlob < kSwitchHeadLen || cbBlob > kLargestFrameBlob) {
    *error = "frame with blob length " + std::to_string(cbBlob);
    return FrameRead::kMalformed;
  }
  Bytes blob(cbBlob);
  if (!ReadExactly(fd, blob.data(), blob.size())) return FrameRead::kClosed;
  // raw grows only after both reads succeed.
  raw->insert(raw->end(), head, head + sizeof head);
  Append(*raw, blob);
  const uint8_t cbSrc = blob[8];
  const uint8_t cbDes = blob[9];
  const uint32_t switchBlob = LittleEndian::Read32(&blob[12]);
  // Each name length counts at least its NUL, and both must fit in the switch blob.
  if (switchBlob != cbBlob - kSwitchHeadLen || cbSrc == 0 || cbDes == 0 ||
      size_t(cbSrc) + cbDes > switchBlob) {
    *error = "malformed frame";
    return FrameRead::kMalformed;
  }
  const char* names = reinterpret_cast<const char*>(&blob[kSwitchHeadLen]);
  // strnlen bounds each name by its length byte even without a NUL.
  frame->src.assign(names, strnlen(names, cbSrc));
  frame->dst.assign(names + cbSrc, strnlen(names + cbSrc, cbDes));
  frame->packet.assign(blob.begin() + kSwitchHeadLen + cbSrc + cbDes, blob.end());
  // Ensures ReceivedFrame's accessors index inside the packet.
  if (frame->packet.size() < kPacketHeadLen) {
    *error = "packet of " + std::to_string(frame->packet.size()) + " bytes";
    return FrameRead::kMalformed;
  }
  return FrameRead::kFrame;
}

}  // namespace testpeers
