// A packet the test server received, decoded as far as the server needs it
// (framework packet, server-protocol head, request body), and the log
// entries of received and sent packets (their members are listed in
// QlxTestServer.h).
#ifndef TESTPEERS_QLXSERVER_PACKETLOG_H_
#define TESTPEERS_QLXSERVER_PACKETLOG_H_

#include <google/protobuf/message.h>

#include <memory>
#include <string>

#include "testpeers/FrameworkWire.h"
#include "testpeers/qlxserver/EventLog.h"
#include "testpeers/qlxserver/FrameworkLink.h"
#include "testpeers/qlxserver/ProtocolHead.h"

namespace qlxserver {

struct Incoming {
  testpeers::ReceivedFrame frame;
  bool system = false;    // a system packet (AppFlag 0)
  bool protocol = false;  // a server-protocol message whose head was read
  ProtocolHead head;
  std::unique_ptr<google::protobuf::Message> body;  // the request, parsed
  std::string error;  // why the packet is not handled; empty when it is
};

// Checks the packet (AppFlag, kind, flags, lengths), reads the protocol head
// and parses a request's body. Anything the server does not handle gets an
// error: another AppFlag, compressed, enciphered or segmented packets (the
// client sends none), a malformed head, an unknown message id, a body that
// does not parse.
Incoming DecodeIncoming(testpeers::ReceivedFrame frame);

JsonLine DescribeIncoming(const Incoming& in);
// An application message sent, whose send began at sendUs (the log's
// clock); body is null for a message without one.
JsonLine DescribeOutgoing(const FrameworkLink::Sent& sent, int64_t sendUs, const Bytes& message,
                          const google::protobuf::Message* body, bool cut);
JsonLine DescribeSystemOut(uint8_t subType, const Bytes& payload);

// Every field set in a message, by name; a bytes field appears as text when
// it holds text (no byte below 0x20, at most 256 bytes), otherwise as its
// length, under its name followed by "_len".
JsonLine BodyFields(const google::protobuf::Message& body);

}  // namespace qlxserver

#endif  // TESTPEERS_QLXSERVER_PACKETLOG_H_
