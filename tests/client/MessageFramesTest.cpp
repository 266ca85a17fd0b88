// The requests that go on the wire to a server, head and body, against bytes
// written by hand from the message tables; the client-API frame, written and
// read back; and the refusal of any message with a required field unset.
#include "client/MessageFrames.h"

#include <gtest/gtest.h>

#include <string>

#include "schemas/QLXAPIMsgs.pb.h"
#include "schemas/QLXMsgs.pb.h"
#include "tests/common/TestBytes.h"

namespace {

using testbytes::Bytes;
using testbytes::ExactCopy;

Bytes BytesOf(const std::string& s) { return Bytes(s.begin(), s.end()); }
// Copies exactly n bytes from p, for frames that come back as a raw buffer and a length.
Bytes BytesOf(const char* p, int n) { return Bytes(p, p + n); }

// When the build is refused, this records a failure but still returns what packet holds, which is
// empty here because a refused build leaves it untouched.
Bytes ServerPacket(int32_t id, int16_t flag, const google::protobuf::MessageLite& body) {
  std::string packet;
  EXPECT_TRUE(MessageFrames::BuildServerPacket(id, flag, body, &packet));
  return BytesOf(packet);
}

TEST(ServerRequests, LoginMatchesHandWrittenBytes) {
  QLXMsgs::LoginReq login;
  login.set_username("\xD5\xC5\xC8\xFD");  // GBK user name
  login.set_password("pwd");
  login.set_transmode(0);
  login.set_transprotocolver(3);
  login.set_version(12289);
  // The head has four parts: head length 12 and flag 0 as two-byte little-endian values, then the
  // message id and the total length, four bytes each. The body is 6 + 5 + 2 + 2 + 3 = 18 bytes, so
  // the total is 30 (0x1E). Version 12289 is 0x3001: its low seven bits with the continuation bit
  // give 0x81, and 12289 >> 7 = 96 gives 0x60.
  const Bytes expected = {
      0x0C, 0x00, 0x00, 0x00,              // head length 12, 0, 0
      0xE9, 0x03, 0x00, 0x00,              // message id 1001
      0x1E, 0x00, 0x00, 0x00,              // total length 12 + 18
      0x12, 0x04, 0xD5, 0xC5, 0xC8, 0xFD,  // 2 userName (bytes)
      0x1A, 0x03, 'p', 'w', 'd',           // 3 password
      0x20, 0x00,                          // 4 transMode 0
      0x28, 0x03,                          // 5 transProtocolVer 3
      0x30, 0x81, 0x60,                    // 6 version 12289; no ID, no MD5
  };
  EXPECT_EQ(ServerPacket(1001, 0, login), expected);
}

TEST(ServerRequests, CodeTableDynamicDataAndHeartbeatMatchHandWrittenBytes) {
  QLXMsgs::CodeTableReqV3 codeTable;
  codeTable.set_market_key("SZ-2-0");
  codeTable.set_data_version(0);
  // The total is 0x16 = 22: a 12-byte head and a 10-byte body. data_version 0 still appears on the
  // wire because it was set.
  EXPECT_EQ(ServerPacket(1003, 0, codeTable),
            (Bytes{0x0C, 0x00, 0x00, 0x00, 0xEB, 0x03, 0x00, 0x00, 0x16, 0x00, 0x00, 0x00,
                   0x12, 0x06, 'S', 'Z', '-', '2', '-', '0',  // 2 market_key
                   0x18, 0x00}));                             // 3 data_version 0

  QLXMsgs::DynDataReqV3 dynData;
  dynData.set_market_key("SH-1-0");
  dynData.set_data_version(-1);
  dynData.set_current_data_pos(123456);
  // An int32 of -1 is sign-extended to 64 bits on the wire, hence ten bytes. 123456 splits into
  // seven-bit groups 0x40, 0x44 and 0x07, written as 0xC0 0xC4 0x07. The body is 8 + 11 + 4 = 23
  // bytes, so the total is 35 (0x23).
  EXPECT_EQ(ServerPacket(1005, 0, dynData),
            (Bytes{0x0C, 0x00, 0x00, 0x00, 0xED, 0x03, 0x00, 0x00, 0x23, 0x00, 0x00, 0x00,
                   0x12, 0x06, 'S', 'H', '-', '1', '-', '0',  // 2 market_key
                   0x18, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,        // 3 data_version -1: ten bytes
                   0xFF, 0xFF, 0xFF, 0xFF, 0x01,
                   0x20, 0xC0, 0xC4, 0x07}));  // 4 current_data_pos 123456

  QLXMsgs::HeartbeatReq heartbeat;
  heartbeat.set_nflags(1);
  heartbeat.set_nbeattime(10);
  EXPECT_EQ(ServerPacket(1007, 0, heartbeat),
            (Bytes{0x0C, 0x00, 0x00, 0x00, 0xEF, 0x03, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00,
                   0x08, 0x01,     // 1 nFlags 1
                   0x10, 0x0A}));  // 2 nBeatTime 10
}

TEST(ServerRequests, SubscriptionsCarryFlag100) {
  QLXMsgs::SubscriptionReq dataKinds;
  dataKinds.set_operatortype(QLXMsgs::SubscriptionReq::Set);
  dataKinds.set_subscriptiondatatype(14);
  // Head bytes three and four carry the subscription flag, 100 (0x64). The operator Set is encoded
  // as 0.
  EXPECT_EQ(ServerPacket(1009, MessageFrames::kSubscriptionFlag, dataKinds),
            (Bytes{0x0C, 0x00, 0x64, 0x00, 0xF1, 0x03, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00,
                   0x10, 0x00,     // 2 OperatorType Set
                   0x18, 0x0E}));  // 3 subscriptionDataType 14

  QLXMsgs::SubscriptionReq codes;
  codes.set_operatortype(QLXMsgs::SubscriptionReq::Add);
  QLXMsgs::SubscriptionReq::CodeSubscription* sub = codes.add_codesub();
  sub->set_market("SZ");
  sub->set_chcode("000001");
  // The nested entry is length-delimited; its 12 bytes are its own two fields, 4 + 8. The body is
  // 2 + 2 + 12 = 16 bytes, so the total is 28 (0x1C).
  EXPECT_EQ(ServerPacket(1009, MessageFrames::kSubscriptionFlag, codes),
            (Bytes{0x0C, 0x00, 0x64, 0x00, 0xF1, 0x03, 0x00, 0x00, 0x1C, 0x00, 0x00, 0x00,
                   0x10, 0x01,                                 // 2 OperatorType Add
                   0x22, 0x0C,                                 // 4 codeSub, 12 bytes
                   0x0A, 0x02, 'S', 'Z',                       //   1 market
                   0x12, 0x06, '0', '0', '0', '0', '0', '1'}));  //   2 chCode

  QLXMsgs::SubscriptionReq reset;
  reset.set_operatortype(QLXMsgs::SubscriptionReq::Reset);
  EXPECT_EQ(ServerPacket(1009, MessageFrames::kSubscriptionFlag, reset),
            (Bytes{0x0C, 0x00, 0x64, 0x00, 0xF1, 0x03, 0x00, 0x00, 0x0E, 0x00, 0x00, 0x00,
                   0x10, 0x03}));
}

// The API head is eight bytes: the body length, then the message id, each a little-endian
// four-byte int, so -99 is 0xFFFFFF9D. A message with no fields set has a zero-length body.
TEST(ApiFrames, HeadIsBodyLengthAndMessageId) {
  struct {
    int32_t id;
    const google::protobuf::MessageLite* message;
    Bytes frame;
  } cases[] = {
      {-99, &QLXAPIMsgs::SYSDisConnectNetWork::default_instance(),
       {0x00, 0x00, 0x00, 0x00, 0x9D, 0xFF, 0xFF, 0xFF}},
      {-93, &QLXAPIMsgs::SYSHeartBeat::default_instance(),
       {0x00, 0x00, 0x00, 0x00, 0xA3, 0xFF, 0xFF, 0xFF}},
      {-77, &QLXAPIMsgs::QLXClose::default_instance(),
       {0x00, 0x00, 0x00, 0x00, 0xB3, 0xFF, 0xFF, 0xFF}},
  };
  for (const auto& c : cases) {
    int32_t len = -1;
    // The caller owns the returned buffer and frees it with delete[]. len is set to the head plus
    // the body.
    char* frame = MessageFrames::BuildApiFrame(c.id, *c.message, &len);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(BytesOf(frame, len), c.frame) << c.id;
    delete[] frame;
  }

  QLXAPIMsgs::QLXSetEnvReq setEnv;
  setEnv.set_env(3);
  setEnv.set_value(1);
  int32_t len = -1;
  char* frame = MessageFrames::BuildApiFrame(-76, setEnv, &len);
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(BytesOf(frame, len), (Bytes{0x04, 0x00, 0x00, 0x00, 0xB4, 0xFF, 0xFF, 0xFF,  // 4, -76
                                        0x08, 0x03, 0x10, 0x01}));
  delete[] frame;
}

TEST(ApiFrames, HeadIsReadBackWhenTheBodyLiesInTheFrame) {
  // Body length 4, message id -76 (0xFFFFFFB4), then the body.
  const Bytes setEnv = {0x04, 0x00, 0x00, 0x00, 0xB4, 0xFF, 0xFF, 0xFF, 0x08, 0x03, 0x10, 0x01};
  constexpr int32_t kUntouched = 12345;
  struct {
    const char* name;
    Bytes frame;
    bool read;
    int32_t bodyLen;  // the head after the call
    int32_t id;
  } cases[] = {
      {"whole frame", setEnv, true, 4, -76},
      {"bytes after the body", [&] { Bytes b = setEnv; b.push_back(0xAA); return b; }(), true, 4,
       -76},
      {"empty body", {0x00, 0x00, 0x00, 0x00, 0x9D, 0xFF, 0xFF, 0xFF}, true, 0, -99},
      {"body cut short", Bytes(setEnv.begin(), setEnv.end() - 1), false, kUntouched, kUntouched},
      {"half a head", Bytes(setEnv.begin(), setEnv.begin() + 7), false, kUntouched, kUntouched},
      {"empty", {}, false, kUntouched, kUntouched},
      {"negative body length", {0xFF, 0xFF, 0xFF, 0xFF, 0xB4, 0xFF, 0xFF, 0xFF}, false,
       kUntouched, kUntouched},
  };
  // A head is read only when the whole body fits in the given size; bytes after the body are
  // accepted. Four cases are refused: a body one byte short, fewer than eight head bytes, no bytes
  // at all, and a body length of -1 even with a whole head present.
  for (const auto& c : cases) {
    const ExactCopy frame(c.frame);
    // Both fields start at a sentinel, so every refused case also shows that the head is left
    // untouched.
    MessageFrames::ApiFrameHead head = {kUntouched, kUntouched};
    EXPECT_EQ(MessageFrames::ReadApiFrameHead(frame.get(), frame.size(), &head), c.read) << c.name;
    EXPECT_EQ(head.nBodyLen, c.bodyLen) << c.name;
    EXPECT_EQ(head.nMsgID, c.id) << c.name;
  }
}

TEST(Frames, RefuseMessagesWithARequiredFieldUnset) {
  QLXMsgs::LoginReq login;  // transMode and transProtocolVer missing
  login.set_username("u");
  login.set_password("p");
  std::string packet = "untouched";
  // A refused build returns false and leaves the output string exactly as it was.
  EXPECT_FALSE(MessageFrames::BuildServerPacket(1001, 0, login, &packet));
  EXPECT_EQ(packet, "untouched");

  QLXMsgs::SubscriptionReq codes;  // a code entry without chCode
  codes.set_operatortype(QLXMsgs::SubscriptionReq::Add);
  codes.add_codesub()->set_market("SZ");
  // Required fields are checked inside repeated nested entries too; here the single entry lacks
  // chCode.
  EXPECT_FALSE(MessageFrames::BuildServerPacket(1009, 100, codes, &packet));

  // A data message whose nested code information lacks its name.
  QLXAPIMsgs::Step_TransactionData step;
  step.set_szkoracode("000001.SZ");
  step.set_szcode("000001");
  step.set_nactionday(20240305);
  step.set_ntime(93000500);
  step.set_nindex(1);
  step.set_nprice(100000);
  step.set_nvolume(100);
  step.set_nturnover(1000);
  step.set_nbsflag('B');
  step.set_naskorder(7);
  step.set_nbidorder(8);
  // A single NUL byte counts as a set field, even though its text up to the NUL is empty.
  step.set_chorderkind(std::string(1, '\0'));
  step.set_chfunctioncode("0");
  step.mutable_code_info()->set_ntype(0x10);
  step.mutable_code_info()->set_chcode("000001");
  QLXAPIMsgs::TransactionData data;
  *data.add_step_transactiondata() = step;

  int32_t len = -1;
  // The frame is refused because the nested code information, two levels down, lacks its name. No
  // buffer is returned, and len keeps its -1.
  EXPECT_EQ(MessageFrames::BuildApiFrame(-89, data, &len), nullptr);
  EXPECT_EQ(len, -1);

  data.mutable_step_transactiondata(0)->mutable_code_info()->set_chname("\xC6\xBD\xB0\xB2");
  char* frame = MessageFrames::BuildApiFrame(-89, data, &len);
  ASSERT_NE(frame, nullptr);
  // The length is the 8-byte head plus the serialised body, with nothing after it.
  EXPECT_EQ(len, int32_t(8 + data.ByteSizeLong()));
  delete[] frame;
}

}  // namespace
