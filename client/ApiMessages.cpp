#include "client/ApiMessages.h"

#include <algorithm>

namespace ApiMessages {
namespace {

using DataRecords::RecordCodes;
using DataRecords::TextOf;

// The entries a system record lists, by its count and capacity.
constexpr int kMaxListedMarkets = 256;

std::string OneCharacter(char c) { return std::string(1, c); }
int ListedMarkets(int32_t nMarkets) { return std::max(0, std::min(nMarkets, kMaxListedMarkets)); }

// The codes and dates every snapshot message begins with.
template <typename Message, typename Record>
void SetSnapshotHead(Message* out, const Record& record, const RecordCodes& codes) {
  out->set_szkoracode(codes.koraCode);
  out->set_szcode(codes.code);
  out->set_nactionday(record.nActionDay);
  out->set_ntradingday(record.nTradingDay);
  out->set_ntime(record.nTime);
}

// The trading status and day prices of market and futures messages.
template <typename Message, typename Record>
void SetPrices(Message* out, const Record& record) {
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
  out->set_szkoracode(codes.koraCode);
  out->set_szcode(codes.code);
  out->set_nactionday(record.nActionDay);
  out->set_ntime(record.nTime);
}

}  // namespace

void SetCodeInfo(QLXAPIMsgs::QlxCodeInfo* out, const QLX_CODE_INFO& info, bool withOptionTerms) {
  out->set_ntype(info.nType);
  out->set_chcode(TextOf(info.chCode));
  out->set_chname(TextOf(info.chName));
  if (withOptionTerms) SetOptionTerms(out->mutable_ex_code_info(), info);
}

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
  out->set_chprefix(TextOf(record.chPrefix));
  out->set_nsyl1(record.nSyl1);
  out->set_nsyl2(record.nSyl2);
  out->set_nsd2(record.nSD2);
}

void SetTransaction(QLXAPIMsgs::Step_TransactionData* out, const QLX_TRANSACTION& record,
                    const RecordCodes& codes) {
  SetItemHead(out, record, codes);
  out->set_nindex(record.nIndex);
  out->set_nprice(record.nPrice);
  out->set_nvolume(record.nVolume);
  out->set_nturnover(record.nTurnover);
  out->set_nbsflag(record.nBSFlag);
  out->set_chorderkind(OneCharacter(record.chOrderKind));
  out->set_chfunctioncode(OneCharacter(record.chFunctionCode));
  out->set_naskorder(record.nAskOrder);
  out->set_nbidorder(record.nBidOrder);
}

void SetOrder(QLXAPIMsgs::Step_OrderData* out, const QLX_ORDER& record, const RecordCodes& codes) {
  SetItemHead(out, record, codes);
  out->set_norder(record.nOrder);
  out->set_nprice(record.nPrice);
  out->set_nvolume(record.nVolume);
  out->set_chorderkind(OneCharacter(record.chOrderKind));
  out->set_chfunctioncode(OneCharacter(record.chFunctionCode));
}

void SetOrderQueue(QLXAPIMsgs::Step_OrderQueueData* out, const QLX_ORDER_QUEUE& record,
                   const RecordCodes& codes) {
  SetItemHead(out, record, codes);
  out->set_nside(record.nSide);
  out->set_nprice(record.nPrice);
  out->set_norders(record.nOrders);
  out->set_nabitems(record.nABItems);
  for (int i = 0; i < record.nABItems; ++i) out->add_nabvolume(record.nABVolume[i]);
}

void SetBBQTransaction(QLXAPIMsgs::Step_BBQTransactionData* out,
                       const QLX_BBQTRANSACTION_DATA& record, const std::string& koraCode) {
  out->set_szkoracode(koraCode);
  out->set_nactionday(record.nActionDay);
  out->set_ntime(record.nTime);
  out->set_ndoneid(record.nDoneID);
  out->set_nprice(record.nPrice);
  out->set_chpricestatus(OneCharacter(record.chPriceStatus));
  out->set_chstatus(OneCharacter(record.chStatus));
  out->set_chdirection(OneCharacter(record.chDirection));
  out->set_chsource(OneCharacter(record.chSource));
  out->set_chspecialflag(OneCharacter(record.chSpecialFlag));
}

void SetBBQBid(QLXAPIMsgs::BBQBidData* out, const QLX_BBQBID_DATA& record,
               const std::string& koraCode) {
  out->set_szkoracode(koraCode);
  out->set_nactionday(record.nActionDay);
  out->set_ntime(record.nTime);
  out->set_chsource(OneCharacter(record.chSource));
  out->set_nbidprice(record.nBidPrice);
  out->set_nbidvolume(record.nBidVolume);
  out->set_chbidpricestatus(OneCharacter(record.chBidPriceStatus));
  out->set_chisbid(OneCharacter(record.chIsBid));
  out->set_chbidspecialflag(OneCharacter(record.chBidSpecialFlag));
  out->set_chbidstatus(OneCharacter(record.chBidStatus));
  out->set_nofrprice(record.nOfrPrice);
  out->set_nofrvolume(record.nOfrVolume);
  out->set_chofrpricestatus(OneCharacter(record.chOfrPriceStatus));
  out->set_chisofr(OneCharacter(record.chIsOfr));
  out->set_chofrspecialflag(OneCharacter(record.chOfrSpecialFlag));
  out->set_chofrstatus(OneCharacter(record.chOfrStatus));
}

void SetConnectResult(QLXAPIMsgs::SYSConnectResult* out, int nResult,
                      const QLX_SERVER_INFO& server, uint32_t nConnectionID) {
  out->set_szip(TextOf(server.szIp));
  out->set_szport(TextOf(server.szPort));
  out->set_szuser(TextOf(server.szUser));
  out->set_szpwd(TextOf(server.szPwd));
  out->set_nconnresult(uint32_t(nResult));
  out->set_nconnectionid(int32_t(nConnectionID));
}

void SetLoginResult(QLXAPIMsgs::SYSLoginResult* out, const QLX_LOGIN_RESULT& result) {
  out->set_nloginresult(result.nLoginResult);
  out->set_szinfo(TextOf(result.szInfo));
  out->set_nmarkets(result.nMarkets);
  for (int i = 0; i < ListedMarkets(result.nMarkets); ++i) {
    out->add_szmarket(TextOf(result.szMarket[i]));
    out->add_ndyndate(result.nDynDate[i]);
  }
}

void SetCodeTableResult(QLXAPIMsgs::SYSCodeTableResult* out, const QLX_CODE_RESULT& result) {
  out->set_szinfo(TextOf(result.szInfo));
  out->set_nmarkets(result.nMarkets);
  for (int i = 0; i < ListedMarkets(result.nMarkets); ++i) {
    out->add_szmarket(TextOf(result.szMarket[i]));
    out->add_ncodecount(result.nCodeCount[i]);
    out->add_ncodedate(result.nCodeDate[i]);
  }
}

void SetMarketClose(QLXAPIMsgs::SYSMarketClose* out, const QLX_MARKET_CLOSE& close) {
  out->set_szmarket(TextOf(close.szMarket));
  out->set_ntime(close.nTime);
  out->set_chinfo(TextOf(close.chInfo));
}

void SetQuotationDateChange(QLXAPIMsgs::SYSQuotationDataChange* out,
                            const QLX_QUOTATIONDATE_CHANGE& change) {
  out->set_szmarket(TextOf(change.szMarket));
  out->set_nolddate(change.nOldDate);
  out->set_nnewdate(change.nNewDate);
}

void SetBasicCode(QLXAPIMsgs::BasicCode* out, const QLX_CODE& code) {
  out->set_ntype(code.nType);
  out->set_szkoracode(TextOf(code.szKoraCode));
  out->set_szmarket(TextOf(code.szMarket));
  out->set_szcode(TextOf(code.szCode));
  out->set_szenname(TextOf(code.szENName));
  out->set_szcnname(TextOf(code.szCNName));
}

}  // namespace ApiMessages
