// The server protocol's message head as the test server reads and writes it,
// from the protocol's tables (no code of the library): 12 bytes,
// little-endian, {u8 head length 12, u8 0, i16 value, i32 message id, i32
// total length = head length + body length}, then one QLXMsgs message.
#ifndef TESTPEERS_QLXSERVER_PROTOCOLHEAD_H_
#define TESTPEERS_QLXSERVER_PROTOCOLHEAD_H_

#include <google/protobuf/message_lite.h>

#include <cstdint>
#include <string>
#include <vector>

#include "testpeers/PeerSocket.h"

namespace qlxserver {

using testpeers::Bytes;

// Server message ids.
constexpr int32_t ID_QLXAPI_LOGIN = 1001;
constexpr int32_t ID_QLXAPI_LOGINANSWER = 1002;
constexpr int32_t ID_QLXAPI_CODETABLEREQ = 1003;
constexpr int32_t ID_QLXAPI_CODETABLE = 1004;
constexpr int32_t ID_QLXAPI_DYNDATAREQ = 1005;
constexpr int32_t ID_QLXAPI_DYNDATA = 1006;
constexpr int32_t ID_QLXAPI_HEARTBEATREQ = 1007;
constexpr int32_t ID_QLXAPI_HEARTBEAT = 1008;
constexpr int32_t ID_QLXAPI_SUBSCRIPTION = 1009;
constexpr int32_t ID_QLXAPI_CODEUPDATE = 1011;
constexpr int32_t ID_QLXAPI_DYNDATARSP = 1012;
constexpr int32_t ID_QLXAPI_SUBSCRIPTIONRSP = 1013;

constexpr uint8_t kProtocolHeadLen = 12;
// The head value of a client's subscription requests; every other message
// carries 0.
constexpr int16_t kSubscriptionHeadValue = 100;

struct ProtocolHead {
  uint8_t headLen = 0;
  int16_t value = 0;
  int32_t msgId = 0;
  int32_t totalLen = 0;
  int32_t BodyLen() const { return totalLen - headLen; }
};

// Reads the head at the start of a message of n bytes. False (why says
// which rule failed) unless 12 <= head length <= total length <= n.
bool ReadProtocolHead(const uint8_t* message, size_t n, ProtocolHead* head, std::string* why);

// A whole message: the head (value, id, total length) and the body.
Bytes ProtocolMessage(int32_t msgId, const Bytes& body, int16_t value = 0);
// The same with the serialised message, whose required fields the caller
// has set.
Bytes ProtocolMessage(int32_t msgId, const google::protobuf::MessageLite& body, int16_t value = 0);

// Messages a client must drop, each a whole application payload: one
// shorter than a head, heads whose length, total length or value break the
// rules (all with id 1008, which a client would count as a heartbeat), then
// well-formed messages of an unknown id (1010) and of a request id (1003).
std::vector<Bytes> MalformedHeadMessages();

}  // namespace qlxserver

#endif  // TESTPEERS_QLXSERVER_PROTOCOLHEAD_H_
