// The two schemas as the protobuf runtime registered them, checked field by
// field against the message tables: names, numbers, labels, types, enum value
// order, message order, and the size of each serialised file descriptor.
#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "schemas/QLXAPIMsgs.pb.h"
#include "schemas/QLXMsgs.pb.h"

namespace {

using google::protobuf::DescriptorPool;
using google::protobuf::FieldDescriptor;
using google::protobuf::FileDescriptor;

// One message: its full name and its fields in declaration order, each as
// "number label type name", separated by ";". A message or enum type is
// written as its full name.
struct MessageTable {
  // The full name as the generated pool knows it: the package, then any enclosing messages, then
  // the type's own name, e.g. "QLXMsgs.SubscriptionReq.CodeSubscription".
  const char* name;
  // For messages, one entry per field separated by ";". An empty string means a message with no
  // fields, since Split then yields nothing. kEnums reuses this type with "name=value" entries
  // separated by spaces.
  const char* fields;
};

// Top-level entries must follow the file's declaration order, because ExpectFile takes the
// expected message order from this table. ExpectFile picks out top-level entries as those with no
// dot after the package. Nested entries such as CodeSubscription and MarketDate are checked field
// by field, but only by name, wherever they sit.
const MessageTable kServerMessages[] = {
    {"QLXMsgs.SubscriptionReq",
     "2 required QLXMsgs.SubscriptionReq.eOperatorType OperatorType; 3 optional int32 "
     "subscriptionDataType; 4 repeated QLXMsgs.SubscriptionReq.CodeSubscription codeSub"},
    {"QLXMsgs.SubscriptionReq.CodeSubscription", "1 required string market; 2 required bytes chCode"},
    {"QLXMsgs.SubscriptionRes", "1 required int32 result; 2 repeated string needReqMarkets"},
    {"QLXMsgs.HeartbeatReq", "1 required int32 nFlags; 2 required int32 nBeatTime"},
    {"QLXMsgs.LoginReq",
     "2 required bytes userName; 3 required string password; 4 required int32 transMode; 5 "
     "required int32 transProtocolVer; 6 optional int32 version; 7 optional string ID; 8 optional "
     "string MD5"},
    {"QLXMsgs.LoginAnswerRes",
     "2 required bytes info; 3 required int32 nAnswer; 4 required int32 nMarkets; 5 optional int32 "
     "version; 6 repeated QLXMsgs.LoginAnswerRes.MarketDate marketDate"},
    {"QLXMsgs.LoginAnswerRes.MarketDate",
     "1 required int32 exchID; 2 required string chMarketFlag; 3 required int32 nDynDate; 4 "
     "required int32 nDataLevel"},
    {"QLXMsgs.LoginAnswerResV3",
     "2 required bytes info; 3 required int32 result; 5 optional int32 version; 6 repeated "
     "QLXMsgs.LoginAnswerResV3.MarketDate marketDate; 7 repeated string opened_markets"},
    {"QLXMsgs.LoginAnswerResV3.MarketDate", "1 required string market_key; 2 required int32 nDynDate"},
    {"QLXMsgs.LogoutReq", "2 required string userName; 3 required string password"},
    {"QLXMsgs.LogoutRes", "2 required string info; 3 required int32 nAnswer"},
    {"QLXMsgs.QuotationDataChangeNotification",
     "1 required int32 nMarketID; 2 required int32 nDataVersion; 3 required int32 "
     "nNewQuotationDate"},
    {"QLXMsgs.QuotationDataChangeNotificationV3",
     "1 required string market_key; 2 required int32 nDataVersion; 3 required int32 "
     "nNewQuotationDate"},
    {"QLXMsgs.CodeTableReq", "2 required int32 market_ID; 3 required int32 data_version"},
    {"QLXMsgs.CodeTableReqV3", "2 required string market_key; 3 required int32 data_version"},
    {"QLXMsgs.CodeTableRes",
     "2 required int32 market_ID; 3 required int32 data_version; 4 required int32 code_table_size; "
     "5 required int32 code_offset; 6 required int32 code_data_pos; 7 required int32 code_date; 8 "
     "required int32 error_code; 9 optional bytes code_table_seg"},
    {"QLXMsgs.CodeTableResV3",
     "2 required string market_key; 3 required int32 data_version; 4 required int32 "
     "code_table_size; 5 optional int32 code_offset; 6 required int32 code_data_pos; 7 required "
     "int32 code_date; 8 required int32 error_code; 9 optional bytes code_table_seg"},
    {"QLXMsgs.DynDataReq",
     "2 required int32 market_ID; 3 required int32 data_version; 4 required int32 current_data_pos"},
    {"QLXMsgs.DynDataReqV3",
     "2 required string market_key; 3 required int32 data_version; 4 required int32 "
     "current_data_pos"},
    {"QLXMsgs.DynDataRspV3", "1 required string market_key; 2 required int32 result"},
    {"QLXMsgs.DynData",
     "2 required int32 market_ID; 3 required int32 data_version; 4 required int32 data_type; 5 "
     "required int32 data_pos; 6 required int32 error_code; 7 optional int32 code_size; 8 required "
     "bytes data_seg"},
    {"QLXMsgs.DynDataV3",
     "2 required string market_key; 3 required int32 data_version; 4 required int32 data_type; 5 "
     "required int32 data_pos; 6 required int32 error_code; 7 optional int32 code_size; 8 required "
     "bytes data_seg"},
    {"QLXMsgs.MarketCloseNotification",
     "1 required int32 MarketID; 2 required int32 Time; 3 optional bytes Info"},
};

// The client API schema has no nested messages (the test below requires this), so every entry here
// is top-level, and their order must match the file's. Messages with an empty field string must
// have zero fields.
const MessageTable kApiMessages[] = {
    {"QLXAPIMsgs.SYSDisConnectNetWork", ""},
    {"QLXAPIMsgs.SYSConnectResult",
     "1 required string szIp; 2 required string szPort; 3 required string szUser; 4 required "
     "string szPwd; 5 required uint32 nConnResult; 6 required int32 nConnectionID"},
    {"QLXAPIMsgs.SYSLoginResult",
     "1 required uint32 nLoginResult; 2 required bytes szInfo; 3 required int32 nMarkets; 4 "
     "repeated string szMarket; 5 repeated int32 nDynDate"},
    {"QLXAPIMsgs.SYSCodeTableResult",
     "1 required bytes szInfo; 2 required int32 nMarkets; 3 repeated string szMarket; 4 repeated "
     "int32 nCodeCount; 5 repeated int32 nCodeDate"},
    {"QLXAPIMsgs.SYSQuotationDataChange",
     "1 required string szMarket; 2 required int32 nOldDate; 3 required int32 nNewDate"},
    {"QLXAPIMsgs.SYSHeartBeat", ""},
    {"QLXAPIMsgs.SYSMarketClose",
     "1 required string szMarket; 2 required int32 nTime; 3 required bytes chInfo"},
    {"QLXAPIMsgs.Step_BBQTransactionData",
     "1 required string szKoraCode; 2 required int32 nActionDay; 3 required int32 nTime; 4 "
     "required int32 nDoneID; 5 required int32 nPrice; 6 required string chPriceStatus; 7 "
     "required string chStatus; 8 required string chDirection; 9 required string chSource; 10 "
     "required string chSpecialFlag"},
    {"QLXAPIMsgs.BBQTransactionData",
     "1 repeated QLXAPIMsgs.Step_BBQTransactionData step_BBQTransactionData"},
    {"QLXAPIMsgs.BBQBidData",
     "1 required string szKoraCode; 2 required int32 nActionDay; 3 required int32 nTime; 4 "
     "required string chSource; 5 required int32 nBidPrice; 6 required int64 nBidVolume; 7 "
     "required string chBidPriceStatus; 8 required string chIsBid; 9 required string "
     "chBidSpecialFlag; 10 required string chBidStatus; 11 required int32 nOfrPrice; 12 required "
     "int64 nOfrVolume; 13 required string chOfrPriceStatus; 14 required string chIsOfr; 15 "
     "required string chOfrSpecialFlag; 16 required string chOfrStatus"},
    {"QLXAPIMsgs.QlOptionCodeInfo",
     "1 required string ch_contractID; 2 required string sz_underlying_securityID; 3 required "
     "int32 ch_underlying_type; 4 required int32 ch_option_type; 5 required int32 ch_callOrPut; 6 "
     "required int32 ch_priceLimitType; 7 required int32 contractMultiplierUnit; 8 required int32 "
     "nExercisePrice; 9 required int32 nStartDate; 10 required int32 nEndDate; 11 required int32 "
     "nExerciseDate; 12 required int32 nExpireDate"},
    {"QLXAPIMsgs.QlxCodeInfo",
     "1 required int32 nType; 2 required string chCode; 3 required bytes chName; 4 optional "
     "QLXAPIMsgs.QlOptionCodeInfo ex_code_info"},
    {"QLXAPIMsgs.MarketData",
     "1 required string szKoraCode; 2 required string szCode; 3 required int32 nActionDay; 4 "
     "required int32 nTradingDay; 5 required int32 nTime; 6 required int32 nStatus; 7 required "
     "uint32 nPreClose; 8 required uint32 nOpen; 9 required uint32 nHigh; 10 required uint32 nLow; "
     "11 required uint32 nMatch; 12 repeated uint32 nAskPrice; 13 repeated uint32 nAskVol; 14 "
     "repeated uint32 nBidPrice; 15 repeated uint32 nBidVol; 16 required uint32 nNumTrades; 17 "
     "required int64 iVolume; 18 required int64 iTurnover; 19 required int64 nTotalBidVol; 20 "
     "required int64 nTotalAskVol; 21 required uint32 nWeightedAvgBidPrice; 22 required uint32 "
     "nWeightedAvgAskPrice; 23 required int32 nIOPV; 24 required int32 nYieldToMaturity; 25 "
     "required uint32 nHighLimited; 26 required uint32 nLowLimited; 27 required string chPrefix; "
     "28 optional int32 nSyl1; 29 optional int32 nSyl2; 30 required int32 nSD2; 31 required "
     "QLXAPIMsgs.QlxCodeInfo code_info"},
    {"QLXAPIMsgs.IndexData",
     "1 required string szKoraCode; 2 required string szCode; 3 required int32 nActionDay; 4 "
     "required int32 nTradingDay; 5 required int32 nTime; 6 required int32 nOpenIndex; 7 required "
     "int32 nHighIndex; 8 required int32 nLowIndex; 9 required int32 nLastIndex; 10 required int64 "
     "iTotalVolume; 11 required int64 iTurnover; 12 required int32 nPreCloseIndex; 13 required "
     "QLXAPIMsgs.QlxCodeInfo code_info"},
    {"QLXAPIMsgs.FutureData",
     "1 required string szKoraCode; 2 required string szCode; 3 required int32 nActionDay; 4 "
     "required int32 nTradingDay; 5 required int32 nTime; 6 required int32 nStatus; 7 required "
     "int64 iPreOpenInterest; 8 required uint32 nPreClose; 9 required uint32 nPreSettlePrice; 10 "
     "required uint32 nOpen; 11 required uint32 nHigh; 12 required uint32 nLow; 13 required uint32 "
     "nMatch; 14 required int64 iVolume; 15 required int64 iTurnover; 16 required int64 "
     "iOpenInterest; 17 required uint32 nClose; 18 required uint32 nSettlePrice; 19 required "
     "uint32 nHighLimited; 20 required uint32 nLowLimited; 21 required int32 nPreDelta; 22 "
     "required int32 nCurrDelta; 23 repeated uint32 nAskPrice; 24 repeated uint32 nAskVol; 25 "
     "repeated uint32 nBidPrice; 26 repeated uint32 nBidVol; 27 optional int32 nAuctionPrice; 28 "
     "optional int32 nAuctionQty; 29 optional int32 nAvgPrice; 30 required QLXAPIMsgs.QlxCodeInfo "
     "code_info"},
    {"QLXAPIMsgs.Step_TransactionData",
     "1 required string szKoraCode; 2 required string szCode; 3 required int32 nActionDay; 4 "
     "required int32 nTime; 5 required int32 nIndex; 6 required int32 nPrice; 7 required int32 "
     "nVolume; 8 required int32 nTurnover; 9 required int32 nBSFlag; 10 required string "
     "chOrderKind; 11 required string chFunctionCode; 12 required int32 nAskOrder; 13 required "
     "int32 nBidOrder; 14 required QLXAPIMsgs.QlxCodeInfo code_info"},
    {"QLXAPIMsgs.TransactionData", "1 repeated QLXAPIMsgs.Step_TransactionData step_TransactionData"},
    {"QLXAPIMsgs.Step_OrderData",
     "1 required string szKoraCode; 2 required string szCode; 3 required int32 nActionDay; 4 "
     "required int32 nTime; 5 required int32 nOrder; 6 required int32 nPrice; 7 required int32 "
     "nVolume; 8 required string chOrderKind; 9 required string chFunctionCode; 10 required "
     "QLXAPIMsgs.QlxCodeInfo code_info"},
    {"QLXAPIMsgs.OrderData", "1 repeated QLXAPIMsgs.Step_OrderData step_OrderData"},
    {"QLXAPIMsgs.Step_OrderQueueData",
     "1 required string szKoraCode; 2 required string szCode; 3 required int32 nActionDay; 4 "
     "required int32 nTime; 5 required int32 nSide; 6 required int32 nPrice; 7 required int32 "
     "nOrders; 8 required int32 nABItems; 9 repeated int32 nABVolume; 10 required "
     "QLXAPIMsgs.QlxCodeInfo code_info"},
    {"QLXAPIMsgs.OrderQueueData", "1 repeated QLXAPIMsgs.Step_OrderQueueData step_OrderQueueData"},
    {"QLXAPIMsgs.QLXServerInfo",
     "1 required string server_ip; 2 required int32 server_port; 3 required string user; 4 "
     "required string password"},
    {"QLXAPIMsgs.QLXOpenReq",
     "1 repeated QLXAPIMsgs.QLXServerInfo qlxServerInfo; 2 optional string sub_markets; 3 optional "
     "string sub_scriptions; 4 required int32 type_flags; 5 required int32 trans_mde"},
    {"QLXAPIMsgs.QLXOpenRes", "1 required int32 result; 2 required bytes info"},
    {"QLXAPIMsgs.QLXGetCodeTableReq", "1 required string market"},
    {"QLXAPIMsgs.BasicCode",
     "1 required int32 nType; 2 required string szKoraCode; 3 required string szMarket; 4 "
     "required string szCode; 5 required string szENName; 6 required bytes szCNName"},
    {"QLXAPIMsgs.QLXGetCodeTableRes", "1 repeated QLXAPIMsgs.BasicCode basicCode"},
    {"QLXAPIMsgs.QLXGetOptionCodeInfoReq", "1 required string sz_KoraCode"},
    {"QLXAPIMsgs.QLXGetOptionCodeInfoRes",
     "1 optional QLXAPIMsgs.BasicCode basicCode; 2 optional QLXAPIMsgs.QlOptionCodeInfo exCode"},
    {"QLXAPIMsgs.QLXSubScription",
     "1 required string strSubScriptions; 2 required QLXAPIMsgs.QLXSubScription.SUBSCRIPTION_STYLE "
     "nSubStyle"},
    {"QLXAPIMsgs.QLXClose", ""},
    {"QLXAPIMsgs.QLXSetEnvReq", "1 required int32 env; 2 required int64 value"},
    {"QLXAPIMsgs.QLXProxyOpenReq",
     "1 repeated QLXAPIMsgs.QLXServerInfo qlxServerInfo; 2 optional string sub_markets; 3 optional "
     "string sub_scriptions; 4 required int32 type_flags; 5 required int32 trans_mde; 6 required "
     "QLXAPIMsgs.QLXProxyOpenReq.QLX_PROXY_TYPE nProxyType; 7 required string szProxyHostIp; 8 "
     "required string szProxyPort; 9 required string szProxyUser; 10 required string szProxyPwd"},
    {"QLXAPIMsgs.QLXProxyOpenRes", "1 required int32 result; 2 required bytes info"},
};

// Enums: full name and "name=value" in the order the schema lists them.
const MessageTable kEnums[] = {
    {"QLXMsgs.SubscriptionReq.eOperatorType", "Set=0 Add=1 Del=2 Reset=3"},
    {"QLXAPIMsgs.QLXOpenReq.DATA_TYPE_FLAG",
     "DATA_TYPE_TRANSACTION=2 DATA_TYPE_ORDER=4 DATA_TYPE_ORDERQUEUE=8 DATA_TYPE_NONE=0"},
    {"QLXAPIMsgs.QLXSubScription.SUBSCRIPTION_STYLE",
     "SUBSCRIPTION_FULL=3 SUBSCRIPTION_SET=0 SUBSCRIPTION_ADD=1 SUBSCRIPTION_DEL=2"},
    {"QLXAPIMsgs.QLXProxyOpenReq.DATA_TYPE_FLAG",
     "DATA_TYPE_TRANSACTION=2 DATA_TYPE_ORDER=4 DATA_TYPE_ORDERQUEUE=8 DATA_TYPE_NONE=0"},
    {"QLXAPIMsgs.QLXProxyOpenReq.QLX_PROXY_TYPE",
     "QLX_PROXY_SOCK4=0 QLX_PROXY_SOCK4A=1 QLX_PROXY_SOCK5=2 QLX_PROXY_HTTP11=3"},
    {"QLXAPIMsgs.QLX_ERR",
     "QLX_ERR_UNKOWN=-200 QLX_ERR_INITIALIZE_FAILURE=-100 QLX_ERR_NETWORK_ERROR=-99 "
     "QLX_ERR_INVALID_PARAMS=-98 QLX_ERR_VERIFY_FAILURE=-97 QLX_ERR_NO_AUTHORIZED_MARKET=-96 "
     "QLX_ERR_NO_CODE_TABLE=-95 QLX_ERR_SUCCESS=0"},
    {"QLXAPIMsgs.QLX_MSG_ID",
     "MSG_INVALID=-100 MSG_SYS_DISCONNECT_NETWORK=-99 MSG_SYS_CONNECT_RESULT=-98 "
     "MSG_SYS_LOGIN_RESULT=-97 MSG_SYS_CODETABLE_RESULT=-96 MSG_SYS_QUOTATIONDATE_CHANGE=-95 "
     "MSG_SYS_MARKET_CLOSE=-94 MSG_SYS_HEART_BEAT=-93 MSG_DATA_INDEX=-92 MSG_DATA_MARKET=-91 "
     "MSG_DATA_FUTURE=-90 MSG_DATA_TRANSACTION=-89 MSG_DATA_ORDERQUEUE=-88 MSG_DATA_ORDER=-87 "
     "MSG_DATA_BBQTRANSACTION=-86 MSG_DATA_BBQBID=-85 MSG_SYS_OPEN_REQ=-84 MSG_SYS_OPEN_RES=-83 "
     "MSG_SYS_CODE_REQ=-82 MSG_SYS_CODE_RES=-81 MSG_SYS_OPTION_REQ=-80 MSG_SYS_OPTION_RES=-79 "
     "MSG_SYS_SUB=-78 MSG_SYS_CLOSE=-77 MSG_SYS_SETENV=-76 MSG_SYS_PROXY_OPEN_REQ=-75 "
     "MSG_SYS_PROXY_OPEN_RES=-74"},
};

// getline cuts the text at each separator, and each part loses its leading spaces. A part that is
// empty or all spaces is dropped, so "1 a; 2 b" gives {"1 a", "2 b"} and "" gives an empty list.
// Trailing spaces are kept, so a table entry ending in a space would never match.
std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::stringstream in(text);
  for (std::string part; std::getline(in, part, separator);) {
    const size_t first = part.find_first_not_of(' ');
    if (first != std::string::npos) parts.push_back(part.substr(first));
  }
  return parts;
}

// Maps the three proto labels to the words the tables use. "?" is reached only if a label value
// falls outside those three enumerators.
const char* LabelName(FieldDescriptor::Label label) {
  switch (label) {
    case FieldDescriptor::LABEL_REQUIRED: return "required";
    case FieldDescriptor::LABEL_OPTIONAL: return "optional";
    case FieldDescriptor::LABEL_REPEATED: return "repeated";
  }
  return "?";
}

// The field as the tables write it: "number label type name".
std::string Describe(const FieldDescriptor& field) {
  // type_name() gives scalar names such as "int32", "bytes" or "string". For message and enum
  // fields it gives only the generic kind, so those are replaced with the referenced type's full
  // name, e.g. "QLXMsgs.SubscriptionReq.eOperatorType".
  std::string type = field.type_name();
  if (field.message_type() != nullptr) type = field.message_type()->full_name();
  if (field.enum_type() != nullptr) type = field.enum_type()->full_name();
  return std::to_string(field.number()) + " " + LabelName(field.label()) + " " + type + " " +
         field.name();
}

// For each table entry, looks up the message in the generated pool (every descriptor compiled into
// the binary) and compares its fields in declaration order. A fatal ASSERT returns from this
// helper, so a missing message or a wrong field count stops the check of the later entries in the
// same table.
void ExpectMessages(const MessageTable* tables, size_t count) {
  for (size_t m = 0; m < count; ++m) {
    // Attaches the message name to every failure reported inside this iteration.
    SCOPED_TRACE(tables[m].name);
    const auto* message = DescriptorPool::generated_pool()->FindMessageTypeByName(tables[m].name);
    ASSERT_NE(message, nullptr);
    const std::vector<std::string> expected = Split(tables[m].fields, ';');
    // The count is asserted before the loop, so expected[f] is always in range below.
    ASSERT_EQ(message->field_count(), int(expected.size()));
    for (int f = 0; f < message->field_count(); ++f) {
      const FieldDescriptor& field = *message->field(f);
      EXPECT_EQ(Describe(field), expected[size_t(f)]);
      // Beyond the table text, each field must carry no explicit default, must not be packed, and
      // must have no options at all. An options message with any option set, such as packed or
      // deprecated, serialises to a nonzero size.
      EXPECT_FALSE(field.has_default_value()) << field.name();
      EXPECT_FALSE(field.is_packed()) << field.name();
      EXPECT_EQ(field.options().ByteSizeLong(), 0u) << field.name();
    }
    // The message itself must carry no options either.
    EXPECT_EQ(message->options().ByteSizeLong(), 0u);
  }
}

// The top-level messages of a file in their order, and the size of the file's
// serialised descriptor (the registration's size).
void ExpectFile(const FileDescriptor* file, const MessageTable* tables, size_t count,
                size_t descriptorSize) {
  // Rebuilds the expected top-level order from the table and compares it with the file's own list
  // of messages, then checks the file's dependencies, extensions, options and serialised size.
  ASSERT_NE(file, nullptr);
  std::vector<std::string> topLevel;
  for (size_t m = 0; m < count; ++m) {
    const std::string name = tables[m].name;
    // The search for a dot starts just past "package.", so only names with a further dot are
    // nested. For "QLXMsgs.LoginAnswerRes.MarketDate" the search starts at index 8 and finds the
    // dot at 22, so it is skipped. "QLXMsgs.LoginReq" has no such dot and contributes "LoginReq".
    if (name.find('.', file->package().size() + 1) == std::string::npos) {
      topLevel.push_back(name.substr(file->package().size() + 1));
    }
  }
  // Asserting equal counts keeps topLevel[i] in range in the loop below.
  ASSERT_EQ(file->message_type_count(), int(topLevel.size()));
  for (int i = 0; i < file->message_type_count(); ++i) {
    EXPECT_EQ(file->message_type(i)->name(), topLevel[size_t(i)]) << i;
  }
  // The file must import no other proto files, declare no extensions and set no file options.
  EXPECT_EQ(file->dependency_count(), 0);
  EXPECT_EQ(file->extension_count(), 0);
  EXPECT_EQ(file->options().ByteSizeLong(), 0u);
  // CopyTo fills a FileDescriptorProto from the descriptor. Its ByteSizeLong, the length the proto
  // would serialise to, must equal the size the caller passes, so any change to names, fields,
  // numbers or order changes it.
  google::protobuf::FileDescriptorProto proto;
  file->CopyTo(&proto);
  EXPECT_EQ(proto.ByteSizeLong(), descriptorSize);
}

TEST(Schemas, ServerSchemaMatchesItsTables) {
  // The file is reached through LoginReq's generated descriptor, so the test fails to link unless
  // that generated code is compiled in.
  const FileDescriptor* file = QLXMsgs::LoginReq::descriptor()->file();
  EXPECT_EQ(file->name(), "QLXMsgs.proto");
  EXPECT_EQ(file->package(), "QLXMsgs");
  // Only proto2 has "required" labels, which the tables use throughout.
  EXPECT_EQ(file->syntax(), FileDescriptor::SYNTAX_PROTO2);
  // The field-level checks run first, then the file-level order and the descriptor size of 2371
  // bytes.
  ExpectMessages(kServerMessages, std::size(kServerMessages));
  ExpectFile(file, kServerMessages, std::size(kServerMessages), 2371);
  EXPECT_EQ(file->enum_type_count(), 0);
  // Counts types nested one level deep only, by summing over the top-level messages. The 3
  // messages are CodeSubscription and the two MarketDate types, and the 1 enum is eOperatorType. A
  // type nested deeper would not be counted here.
  int nestedMessages = 0, nestedEnums = 0;
  for (int i = 0; i < file->message_type_count(); ++i) {
    nestedMessages += file->message_type(i)->nested_type_count();
    nestedEnums += file->message_type(i)->enum_type_count();
  }
  EXPECT_EQ(nestedMessages, 3);
  EXPECT_EQ(nestedEnums, 1);
}

// Same checks for the client API file, reached through MarketData's descriptor, with a descriptor
// size of 6995 bytes.
TEST(Schemas, ClientApiSchemaMatchesItsTables) {
  const FileDescriptor* file = QLXAPIMsgs::MarketData::descriptor()->file();
  EXPECT_EQ(file->name(), "QLXAPIMsgs.proto");
  EXPECT_EQ(file->package(), "QLXAPIMsgs");
  EXPECT_EQ(file->syntax(), FileDescriptor::SYNTAX_PROTO2);
  ExpectMessages(kApiMessages, std::size(kApiMessages));
  ExpectFile(file, kApiMessages, std::size(kApiMessages), 6995);
  // No top-level message may nest a message. The 4 nested enums are the two DATA_TYPE_FLAG enums
  // (in QLXOpenReq and QLXProxyOpenReq), SUBSCRIPTION_STYLE and QLX_PROXY_TYPE.
  int nestedEnums = 0;
  for (int i = 0; i < file->message_type_count(); ++i) {
    EXPECT_EQ(file->message_type(i)->nested_type_count(), 0);
    nestedEnums += file->message_type(i)->enum_type_count();
  }
  EXPECT_EQ(nestedEnums, 4);
  // The two file-level enums must appear in this order, QLX_ERR before QLX_MSG_ID.
  ASSERT_EQ(file->enum_type_count(), 2);
  EXPECT_EQ(file->enum_type(0)->name(), "QLX_ERR");
  EXPECT_EQ(file->enum_type(1)->name(), "QLX_MSG_ID");
}

// Each enum's values are compared in the order the schema declares them, not by number.
// SUBSCRIPTION_FULL=3 comes first, and DATA_TYPE_NONE=0 comes last after 2, 4 and 8. Splitting on
// spaces works because no value name contains a space.
TEST(Schemas, EnumsListTheirValuesInOrder) {
  for (const MessageTable& table : kEnums) {
    SCOPED_TRACE(table.name);
    const auto* type = DescriptorPool::generated_pool()->FindEnumTypeByName(table.name);
    ASSERT_NE(type, nullptr);
    const std::vector<std::string> expected = Split(table.fields, ' ');
    // Asserting the value count first keeps expected[v] in range.
    ASSERT_EQ(type->value_count(), int(expected.size()));
    for (int v = 0; v < type->value_count(); ++v) {
      // std::to_string keeps the minus sign, so negative values compare as written, e.g.
      // "QLX_ERR_UNKOWN=-200".
      EXPECT_EQ(type->value(v)->name() + "=" + std::to_string(type->value(v)->number()),
                expected[size_t(v)]);
    }
  }
}

}  // namespace
