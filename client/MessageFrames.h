// The two frames that carry protobuf messages: a server message behind the
// 12-byte QLXAPIPROTOCOL_HEAD, and a client-API frame [int32 body length]
// [int32 message id][body] for the message-based interface, written here and
// read back by ReadApiFrameHead. Both refuse a message whose required fields
// are not all set, so nothing incomplete ever leaves the library. All
// integers are little-endian.
#ifndef CLIENT_MESSAGEFRAMES_H_
#define CLIENT_MESSAGEFRAMES_H_

#include <cstdint>
#include <string>

namespace google {
namespace protobuf {
class MessageLite;
}  // namespace protobuf
}  // namespace google

#pragma pack(push, 1)
// Head of every server message, in both directions; the body follows it.
struct QLXAPIPROTOCOL_HEAD {
  uint8_t nHeadLen;   // 12: the body starts this many bytes after the head
  uint8_t nReserved;  // 0
  int16_t nFlag;      // 0, or kSubscriptionFlag in subscription requests
  int32_t nMsgID;     // server message id
  int32_t nTotalLen;  // head length + body length
};
#pragma pack(pop)
static_assert(sizeof(QLXAPIPROTOCOL_HEAD) == 12, "QLXAPIPROTOCOL_HEAD is 12 bytes");

namespace MessageFrames {

constexpr int kServerHeadLen = sizeof(QLXAPIPROTOCOL_HEAD);
constexpr int16_t kSubscriptionFlag = 100;
// The client-API frame's head: body length and message id.
constexpr int kApiHeadLen = 8;

struct ApiFrameHead {
  int32_t nBodyLen;
  int32_t nMsgID;
};

// Sets *packet to the head and the serialised body. Returns false, leaving
// *packet unchanged, when a required field of body is unset or the packet
// would not fit its 32-bit length.
bool BuildServerPacket(int32_t nMsgID, int16_t nFlag, const google::protobuf::MessageLite& body,
                       std::string* packet);

// Returns a new zero-filled array holding the frame, its whole length in
// *pFrameLen; the caller releases it with delete[]. Returns null, leaving
// *pFrameLen unchanged, when a required field of body is unset or the frame
// would not fit its 32-bit length.
char* BuildApiFrame(int32_t nMsgID, const google::protobuf::MessageLite& body, int32_t* pFrameLen);

// Reads the head of a client-API frame of nFrameLen bytes into *head; its body
// starts kApiHeadLen bytes in. Returns false, leaving *head unchanged, when
// the frame is shorter than its head or the body length is negative or runs
// past the frame's end (bytes after the body are allowed).
bool ReadApiFrameHead(const char* pFrame, int nFrameLen, ApiFrameHead* head);

}  // namespace MessageFrames

#endif  // CLIENT_MESSAGEFRAMES_H_
