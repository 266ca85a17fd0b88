/*
 * Reads and writes the 12-byte head of server-protocol messages and supplies malformed messages
 * for tests. ReadProtocolHead checks only the lengths, not the value or the id. The
 * ProtocolMessage overloads write a head whose total length matches the body they append.
 */
#include "testpeers/qlxserver/ProtocolHead.h"

#include "common/LittleEndian.h"

namespace qlxserver {

bool ReadProtocolHead(const uint8_t* message, size_t n, ProtocolHead* head, std::string* why) {
  if (n < kProtocolHeadLen) {
    *why = "shorter than a head";
    return false;
  }
  ProtocolHead h;
  h.headLen = message[0];
  // Bytes 2-3 and 4-11 are read little-endian; byte 1 is not checked.
  h.value = int16_t(LittleEndian::Read16(message + 2));
  h.msgId = int32_t(LittleEndian::Read32(message + 4));
  h.totalLen = int32_t(LittleEndian::Read32(message + 8));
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
  LittleEndian::Append16(m, uint16_t(value));
  LittleEndian::Append32(m, uint32_t(msgId));
  // Total length is 12 plus the body size; e.g. a 20-byte body gives 32.
  LittleEndian::Append32(m, uint32_t(kProtocolHeadLen + body.size()));
  testpeers::Append(m, body);
  return m;
}

Bytes ProtocolMessage(int32_t msgId, const google::protobuf::MessageLite& body, int16_t value) {
  // Buffer sized to the serialised size so SerializeToArray fills it exactly.
  Bytes serialised(body.ByteSizeLong());
  body.SerializeToArray(serialised.data(), int(serialised.size()));
  return ProtocolMessage(msgId, serialised, value);
}

std::vector<Bytes> MalformedHeadMessages() {
  constexpr int32_t kUnknownId = 1010;
  // head length, 0, value (2 bytes), id, total length
  auto head = [](uint8_t headLen, int16_t value, int32_t msgId, int32_t total) {
    Bytes m = {headLen, 0};
    LittleEndian::Append16(m, uint16_t(value));
    LittleEndian::Append32(m, uint32_t(msgId));
    LittleEndian::Append32(m, uint32_t(total));
    return m;
  };
  // The short message and the head-length and total-length cases also fail ReadProtocolHead; the
  // value, unknown-id and request-id cases pass its length rules and rely on the client's own
  // checks.
  return {
      Bytes{kProtocolHeadLen, 0, 0, 0, 0xF0, 0x03},    // 6 bytes: no whole head
      head(11, 0, ID_QLXAPI_HEARTBEAT, 12),            // head length below 12
      head(0, 0, ID_QLXAPI_HEARTBEAT, 12),             // head length 0
      head(12, 0, ID_QLXAPI_HEARTBEAT, 8),             // total below the head length
      head(12, 0, ID_QLXAPI_HEARTBEAT, 100),           // total beyond the packet
      head(12, -1, ID_QLXAPI_HEARTBEAT, 12),           // value below 0
      head(12, 20000, ID_QLXAPI_HEARTBEAT, 12),        // value above 19999
      head(12, 0, kUnknownId, 12),                     // an id the protocol lacks
      head(12, 0, ID_QLXAPI_CODETABLEREQ, 12),         // a request id
  };
}

}  // namespace qlxserver
