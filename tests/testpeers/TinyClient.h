// A minimal market-data client for the test server's own tests, written
// from the wire tables alone: none of the library's netframe/ or client/
// code, nor the test peers' frame code that the server uses, so that a
// framing mistake on the server cannot cancel itself out. It connects,
// exchanges the 256-byte handshake, sends server-protocol messages in
// frames, and receives application messages, reassembling kind-1 segments
// and undoing the compression head's copy form.
#ifndef TESTS_TESTPEERS_TINYCLIENT_H_
#define TESTS_TESTPEERS_TINYCLIENT_H_

#include <google/protobuf/message_lite.h>

#include <cstdint>
#include <map>
#include <string>

#include "testpeers/PeerSocket.h"
#include "tests/common/TestBytes.h"

namespace tinyclient {

using testbytes::Bytes;

struct Message {
  bool system = false;  // a system packet: subType and payload are set
  bool badHead = false;  // a payload whose protocol head breaks the rules
  uint8_t subType = 0;
  int32_t msgId = 0;
  int16_t headValue = 0;
  int32_t totalLen = 0;
  Bytes body;
  Bytes payload;    // the application payload: protocol head and body
  int packets = 0;  // frames it came in
};

class TinyClient {
 public:
  TinyClient() = default;
  ~TinyClient();
  TinyClient(const TinyClient&) = delete;
  TinyClient& operator=(const TinyClient&) = delete;

  // Connects to 127.0.0.1:port and exchanges the handshake.
  bool Connect(uint16_t port);
  const Bytes& HandshakeReply() const { return handshakeReply_; }
  // One message in one frame: head {12, 0, headValue, id, length}, body.
  bool Send(int32_t msgId, const google::protobuf::MessageLite& body, int16_t headValue = 0);
  // The next application message; false on a time-out, the end of the
  // connection or a frame that breaks the rules (error says which).
  bool Receive(Message* m, int timeoutMs = 10000);
  // Messages up to the first of the id (the others are dropped).
  bool ReceiveId(int32_t msgId, Message* m, int timeoutMs = 10000);
  // Every byte of the frames of the last message received.
  const Bytes& LastFrames() const { return lastFrames_; }
  const std::string& Error() const { return error_; }

 private:
  bool Fail(const std::string& why);

  int fd_ = -1;
  Bytes handshakeReply_;
  Bytes lastFrames_;
  std::string error_;
  uint32_t seq_ = 0x20000000;
  std::map<int32_t, Bytes> segments_;  // payloads in reassembly, by buffer id
  std::map<int32_t, size_t> received_;
};

}  // namespace tinyclient

#endif  // TESTS_TESTPEERS_TINYCLIENT_H_
