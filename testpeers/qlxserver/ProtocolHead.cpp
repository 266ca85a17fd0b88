#include "testpeers/qlxserver/ProtocolHead.h"

namespace qlxserver {

bool ReadProtocolHead(const uint8_t* message, size_t n, ProtocolHead* head, std::string* why) {
  if (n < kProtocolHeadLen) {
    *why = "shorter than a head";
    return false;
  }
  ProtocolHead h;
  h.headLen = message[0];
  h.second = message[1];
  h.value = int16_t(message[2] | message[3] << 8);
  h.msgId = int32_t(testpeers::GetLE32(message + 4));
  h.totalLen = int32_t(testpeers::GetLE32(message + 8));
  *head = h;
  if (h.headLen < kProtocolHeadLen) {
    *why = "head length below 12";
  } else if (h.totalLen < h.headLen) {
    *why = "total length below the head length";
  } else if (size_t(h.totalLen) > n) {
    *why = "total length beyond the packet";
  } else {
    return true;
  }
  return false;
}

Bytes ProtocolMessage(int32_t msgId, const Bytes& body, int16_t value) {
  Bytes m = {kProtocolHeadLen, 0};
  testpeers::PutLE16(m, uint16_t(value));
  testpeers::PutLE32(m, uint32_t(msgId));
  testpeers::PutLE32(m, uint32_t(kProtocolHeadLen + body.size()));
  testpeers::Append(m, body);
  return m;
}

Bytes ProtocolMessage(int32_t msgId, const google::protobuf::MessageLite& body, int16_t value) {
  Bytes serialised(body.ByteSizeLong());
  body.SerializeToArray(serialised.data(), int(serialised.size()));
  return ProtocolMessage(msgId, serialised, value);
}

}  // namespace qlxserver
