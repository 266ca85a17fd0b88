// The client-API messages (QLXAPIMsgs) of the message-based interface, set
// from the public records that the callback interface delivers for the same
// event, so that both interfaces carry the same values. Texts of fixed fields
// end at their first NUL; one-character fields are strings of exactly one
// byte (a NUL byte included). The exchange-suffixed and exchange codes come
// whole from RecordCodes, not from the records' cut text fields. Every text
// is assigned in place, so a message that is cleared and filled again reuses
// its strings.
//
// The record messages' code_info is set apart (SetCodeInfo), since a message
// carries it by value where a record may hold a null pointer. Every function
// sets every required field of its message. Nothing here keeps state.
#ifndef CLIENT_APIMESSAGES_H_
#define CLIENT_APIMESSAGES_H_

#include <cstdint>
#include <string>

#include "client/DataRecords.h"
#include "client/QLXAPI.h"
#include "schemas/QLXAPIMsgs.pb.h"

namespace ApiMessages {

// Set a message's text field (through its mutable_ accessor) in place, so
// that a reused message keeps its string: to the text of a fixed field, or
// to one character.
template <std::size_t N>
void AssignText(std::string* out, const char (&field)[N]) {
  out->assign(field, DataRecords::TextLength(field));
}
inline void AssignCharacter(std::string* out, char c) { out->assign(1, c); }

// The option terms of a security, from a record that has them by these names
// (QLX_CODE_INFO, QLX_OPTION_CODE); one-byte values sign-extended.
template <typename Source>
void SetOptionTerms(QLXAPIMsgs::QlOptionCodeInfo* out, const Source& source) {
  auto signExtended = [](char c) { return int32_t(static_cast<signed char>(c)); };
  AssignText(out->mutable_ch_contractid(), source.chContractID);
  AssignText(out->mutable_sz_underlying_securityid(), source.chUnderlyingSecurityID);
  out->set_ch_underlying_type(signExtended(source.chUnderlyingType));
  out->set_ch_option_type(signExtended(source.chOptionType));
  out->set_ch_callorput(signExtended(source.chCallOrPut));
  out->set_ch_pricelimittype(signExtended(source.chPriceLimitType));
  out->set_contractmultiplierunit(source.nContractMultiplierUnit);
  out->set_nexerciseprice(source.nExercisePrice);
  out->set_nstartdate(source.nStartDate);
  out->set_nenddate(source.nEndDate);
  out->set_nexercisedate(source.nExerciseDate);
  out->set_nexpiredate(source.nExpireDate);
}

// One code-table entry, its texts up to their NULs.
void SetBasicCode(QLXAPIMsgs::BasicCode* out, const QLX_CODE& code);

// nType, code and name; with withOptionTerms also ex_code_info, the option
// part of the record (all zero for a security that is not an option).
void SetCodeInfo(QLXAPIMsgs::QlxCodeInfo* out, const QLX_CODE_INFO& info, bool withOptionTerms);

void SetIndexData(QLXAPIMsgs::IndexData* out, const QLX_INDEX_DATA& record,
                  const DataRecords::RecordCodes& codes);
void SetFutureData(QLXAPIMsgs::FutureData* out, const QLX_FUTURE_DATA& record,
                   const DataRecords::RecordCodes& codes);
void SetMarketData(QLXAPIMsgs::MarketData* out, const QLX_MARKET_DATA& record,
                   const DataRecords::RecordCodes& codes);
void SetTransaction(QLXAPIMsgs::Step_TransactionData* out, const QLX_TRANSACTION& record,
                    const DataRecords::RecordCodes& codes);
void SetOrder(QLXAPIMsgs::Step_OrderData* out, const QLX_ORDER& record,
              const DataRecords::RecordCodes& codes);
// The listed volumes only: the first nABItems.
void SetOrderQueue(QLXAPIMsgs::Step_OrderQueueData* out, const QLX_ORDER_QUEUE& record,
                   const DataRecords::RecordCodes& codes);
void SetBBQTransaction(QLXAPIMsgs::Step_BBQTransactionData* out,
                       const QLX_BBQTRANSACTION_DATA& record, const std::string& koraCode);
void SetBBQBid(QLXAPIMsgs::BBQBidData* out, const QLX_BBQBID_DATA& record,
               const std::string& koraCode);

// The server's texts as given at the open (the password in clear, as in the
// callback record), the result as given, and the connection id.
void SetConnectResult(QLXAPIMsgs::SYSConnectResult* out, int nResult,
                      const QLX_SERVER_INFO& server, uint32_t nConnectionID);
// The market lists hold min(nMarkets, 256) entries (none for a negative
// count); nMarkets is passed as it stands.
void SetLoginResult(QLXAPIMsgs::SYSLoginResult* out, const QLX_LOGIN_RESULT& result);
void SetCodeTableResult(QLXAPIMsgs::SYSCodeTableResult* out, const QLX_CODE_RESULT& result);
void SetMarketClose(QLXAPIMsgs::SYSMarketClose* out, const QLX_MARKET_CLOSE& close);
void SetQuotationDateChange(QLXAPIMsgs::SYSQuotationDataChange* out,
                            const QLX_QUOTATIONDATE_CHANGE& change);

}  // namespace ApiMessages

#endif  // CLIENT_APIMESSAGES_H_
