#include "client/MessageFrames.h"

#include <google/protobuf/message_lite.h>

#include <climits>
#include <cstring>

#include "common/LittleEndian.h"

namespace MessageFrames {
namespace {

// The body length, or -1 when the body must not be sent: a required field is
// unset, or head plus body would overflow a 32-bit length.
long SendableBodyLength(const google::protobuf::MessageLite& body, int headLen) {
  if (!body.IsInitialized()) return -1;
  const size_t len = body.ByteSizeLong();
  if (len > size_t(INT32_MAX - headLen)) return -1;
  return long(len);
}

}  // namespace

bool BuildServerPacket(int32_t nMsgID, int16_t nFlag, const google::protobuf::MessageLite& body,
                       std::string* packet) {
  const long bodyLen = SendableBodyLength(body, kServerHeadLen);
  if (bodyLen < 0) return false;
  QLXAPIPROTOCOL_HEAD head = {};
  head.nHeadLen = kServerHeadLen;
  head.nFlag = nFlag;
  head.nMsgID = nMsgID;
  head.nTotalLen = int32_t(kServerHeadLen + bodyLen);
  std::string bytes(size_t(head.nTotalLen), '\0');
  std::memcpy(&bytes[0], &head, sizeof head);
  if (!body.SerializeToArray(&bytes[kServerHeadLen], int(bodyLen))) return false;
  packet->swap(bytes);
  return true;
}

char* BuildApiFrame(int32_t nMsgID, const google::protobuf::MessageLite& body, int32_t* pFrameLen) {
  const long bodyLen = SendableBodyLength(body, kApiHeadLen);
  if (bodyLen < 0) return nullptr;
  const int32_t frameLen = int32_t(kApiHeadLen + bodyLen);
  char* frame = new char[size_t(frameLen)];  // written whole below
  LittleEndian::Write32(frame, uint32_t(bodyLen));
  LittleEndian::Write32(frame + 4, uint32_t(nMsgID));
  // Straight into the frame, with the sizes SendableBodyLength has just
  // computed and cached in the message.
  uint8_t* const start = reinterpret_cast<uint8_t*>(frame + kApiHeadLen);
  if (body.SerializeWithCachedSizesToArray(start) - start != bodyLen) {
    delete[] frame;
    return nullptr;
  }
  *pFrameLen = frameLen;
  return frame;
}

bool ReadApiFrameHead(const char* pFrame, int nFrameLen, ApiFrameHead* head) {
  if (nFrameLen < kApiHeadLen) return false;
  const int32_t bodyLen = int32_t(LittleEndian::Read32(pFrame));
  if (bodyLen < 0 || bodyLen > nFrameLen - kApiHeadLen) return false;
  head->nBodyLen = bodyLen;
  head->nMsgID = int32_t(LittleEndian::Read32(pFrame + 4));
  return true;
}

}  // namespace MessageFrames
