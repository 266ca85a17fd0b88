/*
 * Copies each public record's fields into the matching QLXAPIMsgs message, one message field per
 * record field. Snapshot messages share a head of codes, both days and time. Market and futures
 * snapshots also share status, day prices and an order book of fixed depth. Item messages
 * (transactions, orders, order queues) share a shorter head with no trading day. Repeated fields
 * are filled with add_, which appends, so a reused message must be cleared first or its lists grow
 * past the record's entries.
 */
#include "client/ApiMessages.h"

#include <algorithm>

namespace ApiMessages {
namespace {

using DataRecords::RecordCodes;

// The entries a system record lists, by its count and capacity.
constexpr int kMaxListedMarkets = 256;

// Clamps a count to 0..kMaxListedMarkets before it bounds a loop. For example, -3 gives 0, 300
// gives 256 and 12 gives 12.
int ListedMarkets(int32_t nMarkets) { return std::max(0, std::min(nMarkets, kMaxListedMarkets)); }

// The codes and dates every snapshot message begins with.
template <typename Message, typename Record>
void SetSnapshotHead(Message* out, const Record& record, const RecordCodes& codes) {
  out->set_szkoracode(codes.koraCode);
  out->set_szcode(codes.code);
  // Snapshots carry both the action day and the trading day; SetItemHead carries only the action
  // day.
  out->set_nactionday(record.nActionDay);
  out->set_ntradingday(record.nTradingDay);
  out->set_ntime(record.nTime);
}

// The trading status and day prices of market and futures messages.
template <typename Message, typename Record>
void SetPrices(Message* out, const Record& record) {
  // Serves both QLX_FUTURE_DATA and QLX_MARKET_DATA, so it compiles only for a record that has
  // every one of these field names.
  out->set_nstatus(record.nStatus);
  out->set_npreclose(record.nPreClose);
  out->set_nopen(record.nOpen);
  out->set_nhigh(record.nHigh);
  out->set_nlow(record.nLow);
  out->set_nmatch(record.nMatch);
  out->set_ivolume(record.iVolume);
  out->set_iturnover(record.iTurnover);
  out->set_nhighlimited(record.nHighLimited);
  out->set_nlowlimited(record.nLowLimited);
}

// Appends one entry per level to each of the four book lists in the same pass, so index i of ask
// price, ask volume, bid price and bid volume all describe level i. levels is one of DataRecords'
// book-depth constants, and the record's arrays must hold at least that many entries.
template <typename Message, typename Record>
void SetBook(Message* out, const Record& record, int levels) {
  for (int i = 0; i < levels; ++i) {
    out->add_naskprice(record.nAskPrice[i]);
    out->add_naskvol(record.nAskVol[i]);
    out->add_nbidprice(record.nBidPrice[i]);
    out->add_nbidvol(record.nBidVol[i]);
  }
}

// The codes, date and time every item entry begins with.
template <typename Message, typename Record>
void SetItemHead(Message* out, const Record& record, const RecordCodes& codes) {
  // Unlike SetSnapshotHead, sets no trading day, since the item messages take only the action day
  // and time.
  out->set_szkoracode(codes.koraCode);
  out->set_szcode(codes.code);
  out->set_nactionday(record.nActionDay);
  out->set_ntime(record.nTime);
}

}  // namespace

// With withOptionTerms false, ex_code_info is not touched, so mutable_ex_code_info never creates
// it and a fresh message leaves it unset.
void SetCodeInfo(QLXAPIMsgs::QlxCodeInfo* out, const QLX_CODE_INFO& info, bool withOptionTerms) {
  out->set_ntype(info.nType);
  AssignText(out->mutable_chcode(), info.chCode);
  AssignText(out->mutable_chname(), info.chName);
  if (withOptionTerms) SetOptionTerms(out->mutable_ex_code_info(), info);
}

// Index snapshots take the shared head but neither SetPrices nor SetBook; the index record has its
// own open, high, low and last fields.
void SetIndexData(QLXAPIMsgs::IndexData* out, const QLX_INDEX_DATA& record,
                  const RecordCodes& codes) {
  SetSnapshotHead(out, record, codes);
  out->set_nopenindex(record.nOpenIndex);
  out->set_nhighindex(record.nHighIndex);
  out->set_nlowindex(record.nLowIndex);
  out->set_nlastindex(record.nLastIndex);
  out->set_itotalvolume(record.iTotalVolume);
  out->set_iturnover(record.iTurnover);
  out->set_nprecloseindex(record.nPreCloseIndex);
}

// The order is head, shared prices, a book kFutureBookLevels deep, then the fields only futures
// have (open interest, settlement, delta, auction).
void SetFutureData(QLXAPIMsgs::FutureData* out, const QLX_FUTURE_DATA& record,
                   const RecordCodes& codes) {
  SetSnapshotHead(out, record, codes);
  SetPrices(out, record);
  SetBook(out, record, DataRecords::kFutureBookLevels);
  out->set_ipreopeninterest(record.iPreOpenInterest);
  out->set_npresettleprice(record.nPreSettlePrice);
  out->set_iopeninterest(record.iOpenInterest);
  out->set_nclose(record.nClose);
  out->set_nsettleprice(record.nSettlePrice);
  out->set_npredelta(record.nPreDelta);
  out->set_ncurrdelta(record.nCurrDelta);
  out->set_nauctionprice(record.nAuctionPrice);
  out->set_nauctionqty(record.nAuctionQty);
  out->set_navgprice(record.nAvgPrice);
}

// Same shape as SetFutureData, with a book kMarketBookLevels deep and the fields only market
// snapshots have.
void SetMarketData(QLXAPIMsgs::MarketData* out, const QLX_MARKET_DATA& record,
                   const RecordCodes& codes) {
  SetSnapshotHead(out, record, codes);
  SetPrices(out, record);
  SetBook(out, record, DataRecords::kMarketBookLevels);
  out->set_nnumtrades(record.nNumTrades);
  out->set_ntotalbidvol(record.nTotalBidVol);
  out->set_ntotalaskvol(record.nTotalAskVol);
  out->set_nweightedavgbidprice(record.nWeightedAvgBidPrice);
  out->set_nweightedavgaskprice(record.nWeightedAvgAskPrice);
  out->set_niopv(record.nIOPV);
  out->set_nyieldtomaturity(record.nYieldToMaturity);
  // chPrefix is a fixed text field, cut at its first NUL by AssignText.
  AssignText(out->mutable_chprefix(), record.chPrefix);
  out->set_nsyl1(record.nSyl1);
  out->set_nsyl2(record.nSyl2);
  out->set_nsd2(record.nSD2);
}

// The one-character fields go through AssignCharacter, so a NUL kind or function code becomes a
// one-byte string, not an empty one.
void SetTransaction(QLXAPIMsgs::Step_TransactionData* out, const QLX_TRANSACTION& record,
                    const RecordCodes& codes) {
  SetItemHead(out, record, codes);
  out->set_nindex(record.nIndex);
  out->set_nprice(record.nPrice);
  out->set_nvolume(record.nVolume);
  out->set_nturnover(record.nTurnover);
  out->set_nbsflag(record.nBSFlag);
  AssignCharacter(out->mutable_chorderkind(), record.chOrderKind);
  AssignCharacter(out->mutable_chfunctioncode(), record.chFunctionCode);
  out->set_naskorder(record.nAskOrder);
  out->set_nbidorder(record.nBidOrder);
}

void SetOrder(QLXAPIMsgs::Step_OrderData* out, const QLX_ORDER& record, const RecordCodes& codes) {
  SetItemHead(out, record, codes);
  out->set_norder(record.nOrder);
  out->set_nprice(record.nPrice);
  out->set_nvolume(record.nVolume);
  AssignCharacter(out->mutable_chorderkind(), record.chOrderKind);
  AssignCharacter(out->mutable_chfunctioncode(), record.chFunctionCode);
}

void SetOrderQueue(QLXAPIMsgs::Step_OrderQueueData* out, const QLX_ORDER_QUEUE& record,
                   const RecordCodes& codes) {
  SetItemHead(out, record, codes);
  out->set_nside(record.nSide);
  out->set_nprice(record.nPrice);
  out->set_norders(record.nOrders);
  out->set_nabitems(record.nABItems);
  // set_nabitems keeps the count as given. The loop appends nothing when nABItems is zero or
  // negative.
  for (int i = 0; i < record.nABItems; ++i) out->add_nabvolume(record.nABVolume[i]);
}

// BBQ messages take a ready koraCode string instead of RecordCodes and carry no szCode or trading
// day.
void SetBBQTransaction(QLXAPIMsgs::Step_BBQTransactionData* out,
                       const QLX_BBQTRANSACTION_DATA& record, const std::string& koraCode) {
  out->set_szkoracode(koraCode);
  out->set_nactionday(record.nActionDay);
  out->set_ntime(record.nTime);
  out->set_ndoneid(record.nDoneID);
  out->set_nprice(record.nPrice);
  AssignCharacter(out->mutable_chpricestatus(), record.chPriceStatus);
  AssignCharacter(out->mutable_chstatus(), record.chStatus);
  AssignCharacter(out->mutable_chdirection(), record.chDirection);
  AssignCharacter(out->mutable_chsource(), record.chSource);
  AssignCharacter(out->mutable_chspecialflag(), record.chSpecialFlag);
}

void SetBBQBid(QLXAPIMsgs::BBQBidData* out, const QLX_BBQBID_DATA& record,
               const std::string& koraCode) {
  out->set_szkoracode(koraCode);
  out->set_nactionday(record.nActionDay);
  out->set_ntime(record.nTime);
  AssignCharacter(out->mutable_chsource(), record.chSource);
  out->set_nbidprice(record.nBidPrice);
  out->set_nbidvolume(record.nBidVolume);
  AssignCharacter(out->mutable_chbidpricestatus(), record.chBidPriceStatus);
  AssignCharacter(out->mutable_chisbid(), record.chIsBid);
  AssignCharacter(out->mutable_chbidspecialflag(), record.chBidSpecialFlag);
  AssignCharacter(out->mutable_chbidstatus(), record.chBidStatus);
  out->set_nofrprice(record.nOfrPrice);
  out->set_nofrvolume(record.nOfrVolume);
  AssignCharacter(out->mutable_chofrpricestatus(), record.chOfrPriceStatus);
  AssignCharacter(out->mutable_chisofr(), record.chIsOfr);
  AssignCharacter(out->mutable_chofrspecialflag(), record.chOfrSpecialFlag);
  AssignCharacter(out->mutable_chofrstatus(), record.chOfrStatus);
}

// The casts wrap rather than fail: nResult -1 is stored as 4294967295, and a connection id of
// 2147483648 is stored as -2147483648.
void SetConnectResult(QLXAPIMsgs::SYSConnectResult* out, int nResult,
                      const QLX_SERVER_INFO& server, uint32_t nConnectionID) {
  AssignText(out->mutable_szip(), server.szIp);
  AssignText(out->mutable_szport(), server.szPort);
  AssignText(out->mutable_szuser(), server.szUser);
  AssignText(out->mutable_szpwd(), server.szPwd);
  out->set_nconnresult(uint32_t(nResult));
  out->set_nconnectionid(int32_t(nConnectionID));
}

void SetLoginResult(QLXAPIMsgs::SYSLoginResult* out, const QLX_LOGIN_RESULT& result) {
  out->set_nloginresult(result.nLoginResult);
  AssignText(out->mutable_szinfo(), result.szInfo);
  out->set_nmarkets(result.nMarkets);
  // Appends szMarket[i] and nDynDate[i] in the same pass, so entry i of both lists belongs to the
  // same market. With nMarkets 300, the lists get 256 entries while nmarkets says 300.
  for (int i = 0; i < ListedMarkets(result.nMarkets); ++i) {
    AssignText(out->add_szmarket(), result.szMarket[i]);
    out->add_ndyndate(result.nDynDate[i]);
  }
}

void SetCodeTableResult(QLXAPIMsgs::SYSCodeTableResult* out, const QLX_CODE_RESULT& result) {
  AssignText(out->mutable_szinfo(), result.szInfo);
  out->set_nmarkets(result.nMarkets);
  // Three lists are kept in step here: market, code count and code date at index i all describe
  // the same market.
  for (int i = 0; i < ListedMarkets(result.nMarkets); ++i) {
    AssignText(out->add_szmarket(), result.szMarket[i]);
    out->add_ncodecount(result.nCodeCount[i]);
    out->add_ncodedate(result.nCodeDate[i]);
  }
}

void SetMarketClose(QLXAPIMsgs::SYSMarketClose* out, const QLX_MARKET_CLOSE& close) {
  AssignText(out->mutable_szmarket(), close.szMarket);
  out->set_ntime(close.nTime);
  AssignText(out->mutable_chinfo(), close.chInfo);
}

void SetQuotationDateChange(QLXAPIMsgs::SYSQuotationDataChange* out,
                            const QLX_QUOTATIONDATE_CHANGE& change) {
  AssignText(out->mutable_szmarket(), change.szMarket);
  out->set_nolddate(change.nOldDate);
  out->set_nnewdate(change.nNewDate);
}

// Each text is cut at its own first NUL, so a full-width field with no NUL is copied at its whole
// array length.
void SetBasicCode(QLXAPIMsgs::BasicCode* out, const QLX_CODE& code) {
  out->set_ntype(code.nType);
  AssignText(out->mutable_szkoracode(), code.szKoraCode);
  AssignText(out->mutable_szmarket(), code.szMarket);
  AssignText(out->mutable_szcode(), code.szCode);
  AssignText(out->mutable_szenname(), code.szENName);
  AssignText(out->mutable_szcnname(), code.szCNName);
}

}  // namespace ApiMessages
