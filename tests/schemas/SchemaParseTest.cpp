// Parsing hand-written message bodies: optional fields absent, required fields
// missing, unknown enum values, GBK bytes in `bytes` fields, and the values
// that unset fields read as.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "schemas/QLXAPIMsgs.pb.h"
#include "schemas/QLXMsgs.pb.h"
#include "tests/common/TestBytes.h"

namespace {

using testbytes::Bytes;

// Passes the body's size narrowed to int; the result is false both for malformed bytes and for a
// body that lacks a required field, which the tests below rely on.
bool Parse(google::protobuf::MessageLite& message, const Bytes& body) {
  return message.ParseFromArray(body.data(), int(body.size()));
}

// The body sets fields 2, 3, 4, 6, 7 and 8 and leaves out code_offset and code_table_seg. Varints
// are read seven bits per byte, low group first. For example, 0x80 0x01 gives 0 + (1 << 7) = 128,
// and B1 AF D3 09 gives 0x31 + (0x2F << 7) + (0x53 << 14) + (0x09 << 21) = 20240305.
TEST(ServerSchemaParse, CodeTableSegmentNeedsOnlyItsRequiredFields) {
  const Bytes withoutOptionals = {
      0x12, 0x06, 'S', 'Z', '-', '2', '-', '0',  // 2 market_key
      0x18, 0x01,                                // 3 data_version 1
      0x20, 0x80, 0x01,                          // 4 code_table_size 128
      0x30, 0x00,                                // 6 code_data_pos 0
      0x38, 0xB1, 0xAF, 0xD3, 0x09,              // 7 code_date 20240305
      0x40, 0x00,                                // 8 error_code 0
  };
  QLXMsgs::CodeTableResV3 segment;
  ASSERT_TRUE(Parse(segment, withoutOptionals));
  EXPECT_FALSE(segment.has_code_offset());
  EXPECT_FALSE(segment.has_code_table_seg());
  EXPECT_EQ(segment.code_table_size(), 128);
  EXPECT_EQ(segment.code_date(), 20240305);

  // Dropping the last two bytes removes field 8, error_code, so the parse reports failure even
  // though every byte before it was well formed.
  const Bytes withoutErrorCode(withoutOptionals.begin(), withoutOptionals.end() - 2);
  QLXMsgs::CodeTableResV3 incomplete;
  EXPECT_FALSE(Parse(incomplete, withoutErrorCode));
  EXPECT_EQ(incomplete.market_key(), "SZ-2-0");  // fields parsed so far are kept
}

TEST(ServerSchemaParse, LoginAnswerKeepsGbkInfoByteForByte) {
  QLXMsgs::LoginAnswerResV3 empty;
  // Tag 0x12 is field 2 with a length prefix, here a length of 0. Tag 0x18 is field 3 as a varint.
  ASSERT_TRUE(Parse(empty, {0x12, 0x00, 0x18, 0x01}));  // info "", result 1
  EXPECT_EQ(empty.info(), "");
  EXPECT_EQ(empty.marketdate_size(), 0);

  const Bytes full = {
      0x12, 0x04, 0xB3, 0xC9, 0xB9, 0xA6,          // 2 info, GBK
      0x18, 0x01,                                  // 3 result 1
      0x32, 0x0D,                                  // 6 marketDate, 13 bytes
      0x0A, 0x06, 'S', 'Z', '-', '2', '-', '0',    //   1 market_key
      0x10, 0xB1, 0xAF, 0xD3, 0x09,                //   2 nDynDate 20240305
      0x3A, 0x06, 'S', 'Z', '-', '2', '-', '0',    // 7 opened_markets
  };
  QLXMsgs::LoginAnswerResV3 answer;
  ASSERT_TRUE(Parse(answer, full));
  // The info bytes come back unchanged; no text conversion is applied to them.
  EXPECT_EQ(answer.info(), "\xB3\xC9\xB9\xA6");
  ASSERT_EQ(answer.marketdate_size(), 1);
  EXPECT_EQ(answer.marketdate(0).market_key(), "SZ-2-0");
  EXPECT_EQ(answer.marketdate(0).ndyndate(), 20240305);
  ASSERT_EQ(answer.opened_markets_size(), 1);
  EXPECT_FALSE(answer.has_version());
}

TEST(ServerSchemaParse, RequiredFieldsAndEnumValuesAreEnforced) {
  QLXMsgs::SubscriptionReq unknownOperator;
  // The value 7 is not stored in the field, so operatortype stays unset. Because the field is not
  // set, the parse fails, and the getter returns Set.
  EXPECT_FALSE(Parse(unknownOperator, {0x10, 0x07}));  // OperatorType 7 is not stored
  EXPECT_FALSE(unknownOperator.has_operatortype());
  EXPECT_EQ(unknownOperator.operatortype(), QLXMsgs::SubscriptionReq::Set);

  QLXMsgs::DynDataV3 withoutSegment;  // data_seg missing
  // Fields 2 to 6 are each present with the value 0, but no data_seg is given, so the parse fails.
  EXPECT_FALSE(Parse(withoutSegment, {0x12, 0x00, 0x18, 0x00, 0x20, 0x00, 0x28, 0x00, 0x30, 0x00}));

  QLXMsgs::HeartbeatReq truncated;  // a varint cut short is malformed
  // The byte 0x80 has its continuation bit set, but the body ends right after it.
  EXPECT_FALSE(Parse(truncated, {0x08, 0x01, 0x10, 0x80}));
}

// Each case gives the expected parse result and the value nsubstyle reads afterwards. When the
// style is absent or out of range (5), the parse fails and the getter returns SUBSCRIPTION_FULL.
// The in-range values 0 and 2 parse as SET and DEL.
TEST(ClientApiParse, UnsetEnumsReadTheirFirstListedValue) {
  struct {
    Bytes body;
    bool parses;
    QLXAPIMsgs::QLXSubScription_SUBSCRIPTION_STYLE style;
  } cases[] = {
      {{0x0A, 0x03, 'a', '.', 'b'}, false, QLXAPIMsgs::QLXSubScription::SUBSCRIPTION_FULL},
      {{0x0A, 0x00, 0x10, 0x05}, false, QLXAPIMsgs::QLXSubScription::SUBSCRIPTION_FULL},
      {{0x0A, 0x00, 0x10, 0x00}, true, QLXAPIMsgs::QLXSubScription::SUBSCRIPTION_SET},
      {{0x0A, 0x00, 0x10, 0x02}, true, QLXAPIMsgs::QLXSubScription::SUBSCRIPTION_DEL},
  };
  for (const auto& c : cases) {
    QLXAPIMsgs::QLXSubScription request;
    EXPECT_EQ(Parse(request, c.body), c.parses);
    EXPECT_EQ(request.nsubstyle(), c.style);
  }

  QLXAPIMsgs::QLXProxyOpenReq proxyOpen;
  // Only fields 4 and 5 are present, so nproxytype is missing, the parse fails, and the getter
  // returns QLX_PROXY_SOCK4.
  EXPECT_FALSE(Parse(proxyOpen, {0x20, 0x00, 0x28, 0x00}));
  EXPECT_EQ(proxyOpen.nproxytype(), QLXAPIMsgs::QLXProxyOpenReq::QLX_PROXY_SOCK4);
}

TEST(ClientApiParse, AbsentTextsReadEmptyAndValuesKeepTheirWidth) {
  QLXAPIMsgs::QLXOpenReq open;
  // Tag 0x20 is field 4 and tag 0x28 is field 5, both varints.
  ASSERT_TRUE(Parse(open, {0x20, 0x0E, 0x28, 0x00}));  // type_flags 14, trans_mde 0
  EXPECT_FALSE(open.has_sub_markets());
  EXPECT_EQ(open.sub_markets(), "");
  EXPECT_EQ(open.sub_scriptions(), "");
  EXPECT_EQ(open.type_flags(), 14);

  QLXAPIMsgs::QLXSetEnvReq setEnv;
  // The varint after tag 0x10 holds the seven-bit groups 5, 0, 0, 0 and then 0x10, which is
  // shifted left by 28. That gives 5 + 16 × 2^28, a value wider than 32 bits.
  ASSERT_TRUE(Parse(setEnv, {0x08, 0x02, 0x10, 0x85, 0x80, 0x80, 0x80, 0x10}));
  EXPECT_EQ(setEnv.value(), 4294967301LL);  // 2^32 + 5
}

TEST(ClientApiParse, EmptyMessagesAndGbkNames) {
  // A default instance of each of these messages serializes to no bytes at all.
  EXPECT_EQ(QLXAPIMsgs::SYSDisConnectNetWork().ByteSizeLong(), 0u);
  EXPECT_EQ(QLXAPIMsgs::SYSHeartBeat().ByteSizeLong(), 0u);
  EXPECT_EQ(QLXAPIMsgs::QLXClose().ByteSizeLong(), 0u);
  EXPECT_EQ(QLXAPIMsgs::QLXGetOptionCodeInfoRes().ByteSizeLong(), 0u);

  QLXAPIMsgs::BasicCode code;
  code.set_ntype(0x10);
  code.set_szkoracode("600000.SH");
  code.set_szmarket("SH");
  code.set_szcode("600000");
  code.set_szenname("");
  code.set_szcnname("\xC6\xD6\xB7\xA2\xD2\xF8\xD0\xD0");  // GBK name
  std::string bytes;
  ASSERT_TRUE(code.SerializeToString(&bytes));
  QLXAPIMsgs::BasicCode parsed;
  // The round trip through SerializeToString and ParseFromString must give back exactly the same
  // bytes in szcnname.
  ASSERT_TRUE(parsed.ParseFromString(bytes));
  EXPECT_EQ(parsed.szcnname(), code.szcnname());
}

}  // namespace
