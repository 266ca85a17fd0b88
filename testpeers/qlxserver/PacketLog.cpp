/*
 * Turns framework frames the test server receives into Incoming values, and renders received and
 * sent packets as JsonLine log entries. DecodeIncoming runs the packet checks in a fixed order and
 * stops at the first one that fails, recording why in error. DescribeIncoming then logs the
 * frame's fields plus whatever decoding reached, so the two run in that order on the same
 * Incoming. Outgoing application and system packets are logged from what the sender reports.
 * BodyFields walks any protobuf message by reflection, recursing into nested messages, and both
 * directions reach it through ProtocolFields.
 */
#include "testpeers/qlxserver/PacketLog.h"

#include <algorithm>
#include <vector>

#include "schemas/QLXMsgs.pb.h"

namespace qlxserver {

namespace {

// Longest bytes field logged as text; a longer one is logged only as its length, even if every
// byte is printable.
constexpr size_t kLongestLoggedBytes = 256;

// Bytes that read as text (ASCII or GBK: no control byte), short enough.
bool IsText(const std::string& bytes) {
  // The cast to uint8_t makes bytes 0x80 and above count as text, so GBK text passes even where
  // char is signed; an empty field counts as text.
  return bytes.size() <= kLongestLoggedBytes &&
         std::none_of(bytes.begin(), bytes.end(), [](char c) { return uint8_t(c) < 0x20; });
}

// A new message of the request that the id names, or null.
std::unique_ptr<google::protobuf::Message> NewRequest(int32_t msgId) {
  // Only the five ids the client sends as requests map to a type; response ids such as
  // ID_QLXAPI_LOGINANSWER return null, which DecodeIncoming reports as "not a request".
  switch (msgId) {
    case ID_QLXAPI_LOGIN: return std::make_unique<QLXMsgs::LoginReq>();
    case ID_QLXAPI_CODETABLEREQ: return std::make_unique<QLXMsgs::CodeTableReqV3>();
    case ID_QLXAPI_DYNDATAREQ: return std::make_unique<QLXMsgs::DynDataReqV3>();
    case ID_QLXAPI_HEARTBEATREQ: return std::make_unique<QLXMsgs::HeartbeatReq>();
    case ID_QLXAPI_SUBSCRIPTION: return std::make_unique<QLXMsgs::SubscriptionReq>();
    default: return nullptr;
  }
}

// Head fields shared by incoming and outgoing entries; msg and body are added only when a parsed
// body is passed.
void ProtocolFields(JsonLine& j, const ProtocolHead& h, const google::protobuf::Message* body) {
  j.Int("msg_id", h.msgId)
      .Int("head_value", h.value)
      .Int("head_len", h.headLen)
      .Int("total_len", h.totalLen)
      .Int("body_len", h.BodyLen());
  if (body != nullptr) j.Str("msg", body->GetTypeName()).Object("body", BodyFields(*body));
}

}  // namespace

Incoming DecodeIncoming(testpeers::ReceivedFrame frame) {
  Incoming in;
  in.frame = std::move(frame);
  const testpeers::ReceivedFrame& f = in.frame;
  const Bytes payload = f.Payload();
  // Checked first, since every later step reads the payload: the packet must hold exactly its head
  // plus the payload length it states.
  if (f.packet.size() != testpeers::kPacketHeadLen + f.PayloadLen()) {
    in.error = "payload length differs from the packet";
  } else if (f.AppFlag() == kSystemAppFlag) {
    in.system = true;
  } else if (f.AppFlag() != kClientAppFlag) {
    in.error = "unexpected AppFlag";
  } else if (f.Kind() != kKindComplete || (f.Flags() & (kFlagCompressed | kFlagEnciphered)) != 0) {
    in.error = "packet kind or flags not supported";
  } else if (!ReadProtocolHead(payload.data(), payload.size(), &in.head, &in.error)) {
    in.error = "protocol head refused: " + in.error;
  } else {
    // Set before the id and body are examined, so the head fields are logged even when the id or
    // the body is refused.
    in.protocol = true;
    in.body = NewRequest(in.head.msgId);
    if (in.body == nullptr) {
      in.error = "not a request";
    } else if (!in.body->ParseFromArray(payload.data() + in.head.headLen, in.head.BodyLen())) {
      in.error = "body does not parse";
      // Dropped so a partly parsed message is neither handled nor logged as a body.
      in.body.reset();
    }
  }
  return in;
}

JsonLine DescribeIncoming(const Incoming& in) {
  const testpeers::ReceivedFrame& f = in.frame;
  const Bytes payload = f.Payload();
  JsonLine j;
  j.Str("ev", "packet")
      .Str("dir", "in")
      .Str("src", f.src)
      .Str("dst", f.dst)
      .Int("kind", f.Kind())
      .Int("subtype", f.SubType())
      .Int("flags", f.Flags())
      .Int("app_flag", f.AppFlag())
      .Int("msg_type", f.MsgType())
      .Int("seq", f.Seq())
      .Int("packet_len", int64_t(f.packet.size()))
      .Int("payload_len", int64_t(payload.size()));
  if (in.system) j.Int("system", f.SubType());
  if (in.protocol) ProtocolFields(j, in.head, in.body.get());
  if (!in.error.empty()) j.Str("error", in.error);
  // The whole payload, head and body, goes out as hex however far decoding got.
  return j.Hex("hex", payload.data(), payload.size());
}

JsonLine DescribeOutgoing(const FrameworkLink::Sent& sent, int64_t sendUs, const Bytes& message,
                          const google::protobuf::Message* body, bool cut) {
  ProtocolHead head;
  std::string unused;
  ReadProtocolHead(message.data(), message.size(), &head, &unused);
  JsonLine j;
  j.Str("ev", "packet")
      .Str("dir", "out")
      .Int("send_t", sendUs)
      .Int("app_flag", kClientAppFlag)
      .Int("seq", sent.seq)
      .Int("kind", sent.packets > 1 ? kKindSegment : kKindComplete)
      .Int("packets", sent.packets)
      .Bool("compressed", sent.compressed)
      .Int("payload_len", int64_t(message.size()));
  ProtocolFields(j, head, body);
  // cut appears only when true, so its absence means the last frame went out whole.
  if (cut) j.Bool("cut", true);
  if (!sent.ok) j.Str("error", "write failed");
  return j.Hex("hex", message.data(), message.size());
}

JsonLine DescribeSystemOut(uint8_t subType, const Bytes& payload) {
  return JsonLine()
      .Str("ev", "packet")
      .Str("dir", "out")
      .Int("app_flag", kSystemAppFlag)
      .Int("system", subType)
      .Int("payload_len", int64_t(payload.size()))
      .Hex("hex", payload.data(), payload.size());
}

// ListFields reports only fields that are set, and repeated fields only when non-empty, so unset
// fields never appear in the entry.
JsonLine BodyFields(const google::protobuf::Message& body) {
  using google::protobuf::FieldDescriptor;
  const google::protobuf::Reflection* r = body.GetReflection();
  std::vector<const FieldDescriptor*> fields;
  r->ListFields(body, &fields);
  JsonLine j;
  for (const FieldDescriptor* f : fields) {
    const std::string& name = f->name();
    if (f->is_repeated()) {
      const int n = r->FieldSize(body, f);
      if (f->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE) {
        std::vector<JsonLine> items;
        // Each element of a repeated message field becomes its own JsonLine by recursion, so the
        // nesting follows the message's own.
        for (int i = 0; i < n; ++i) items.push_back(BodyFields(r->GetRepeatedMessage(body, f, i)));
        j.Objects(name, items);
      } else if (f->cpp_type() == FieldDescriptor::CPPTYPE_STRING) {
        std::vector<std::string> items;
        for (int i = 0; i < n; ++i) items.push_back(r->GetRepeatedString(body, f, i));
        j.Strs(name, items);
      } else {
        std::vector<int64_t> items;
        for (int i = 0; i < n; ++i) {
          // Repeated fields that are neither messages nor strings go out as integers, enums by
          // their numeric value.
          items.push_back(f->cpp_type() == FieldDescriptor::CPPTYPE_ENUM
                              ? r->GetRepeatedEnumValue(body, f, i)
                              : r->GetRepeatedInt32(body, f, i));
        }
        j.Ints(name, items.data(), items.size());
      }
      continue;
    }
    switch (f->cpp_type()) {
      case FieldDescriptor::CPPTYPE_INT32:
        j.Int(name, r->GetInt32(body, f));
        break;
      case FieldDescriptor::CPPTYPE_ENUM:
        j.Int(name, r->GetEnumValue(body, f));
        break;
      case FieldDescriptor::CPPTYPE_STRING: {
        const std::string value = r->GetString(body, f);
        // Only bytes fields are tested; a string field is logged as it stands. E.g. a 300-byte
        // bytes field logs as NAME_len 300.
        if (f->type() == FieldDescriptor::TYPE_BYTES && !IsText(value)) {
          j.Int(name + "_len", int64_t(value.size()));
        } else {
          j.Str(name, value);
        }
        break;
      }
      case FieldDescriptor::CPPTYPE_MESSAGE:
        j.Object(name, BodyFields(r->GetMessage(body, f)));
        break;
      default:
        j.Str(name, "(a type the schema does not use)");
        break;
    }
  }
  return j;
}

}  // namespace qlxserver
