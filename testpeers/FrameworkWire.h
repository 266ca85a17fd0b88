// The framework's wire protocol as the test peers speak it, written from the
// protocol's tables alone (no code of the library): the 256-byte name
// handshake, reading one frame (outer head, switch head, both names, the
// application packet) with its checks, and the fields of an application
// packet's 20-byte head.
#ifndef TESTPEERS_FRAMEWORKWIRE_H_
#define TESTPEERS_FRAMEWORKWIRE_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/LittleEndian.h"
#include "testpeers/PeerSocket.h"

namespace testpeers {

constexpr size_t kHandshakeLen = 256;
constexpr size_t kServerNameField = 100;  // the reply's first field; the client's name follows
constexpr size_t kOuterHeadLen = 12;
constexpr size_t kSwitchHeadLen = 16;
constexpr size_t kPacketHeadLen = 20;
constexpr uint32_t kLargestFrameBlob = 64u << 20;

// One frame received; the packet is the application packet (its 20-byte
// head and payload).
struct ReceivedFrame {
  std::string src;
  std::string dst;
  Bytes packet;

  uint8_t Kind() const { return packet[1]; }
  uint8_t SubType() const { return packet[2]; }
  uint8_t Flags() const { return packet[3]; }
  uint32_t AppFlag() const { return LittleEndian::Read32(&packet[4]); }
  uint32_t PayloadLen() const { return LittleEndian::Read32(&packet[8]); }
  uint32_t MsgType() const { return LittleEndian::Read32(&packet[12]); }
  uint32_t Seq() const { return LittleEndian::Read32(&packet[16]); }
  Bytes Payload() const { return Bytes(packet.begin() + kPacketHeadLen, packet.end()); }
};

// A client's handshake request holds the bytes 0 to 99 in its first field
// and zeros after it.
bool IsHandshakeRequest(const uint8_t* request);
// The server's reply: its own name in the first field, the name it gives
// the client in the second, each cut to its field.
Bytes HandshakeReply(const std::string& serverName, const std::string& clientName);

enum class FrameRead { kFrame, kClosed, kMalformed };

// Reads one frame from the socket. kClosed at the end of the stream or on a
// read error; kMalformed (error says why) for a blob shorter than the switch
// head or beyond kLargestFrameBlob, a switch head that does not describe
// the blob, and a packet shorter than its head. raw receives every byte
// read of a frame whose blob arrived whole.
FrameRead ReadFrame(int fd, ReceivedFrame* frame, Bytes* raw, std::string* error);

}  // namespace testpeers

#endif  // TESTPEERS_FRAMEWORKWIRE_H_
