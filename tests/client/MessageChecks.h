// Checks that a client-API message carries what a public record holds,
// field by field: numbers equal, texts equal to the record's text up to its
// first NUL, one-character fields a string of exactly that byte. The message
// formatter's tests hold messages against the hand-written records of
// ExpectedRecords.h; the differential test holds them against the records
// that the callback formatter delivered for the same input.
//
// Fields of the packed records are read with a unary plus, which copies them
// (gtest binds references, for which a packed field may be misaligned).
#ifndef TESTS_CLIENT_MESSAGECHECKS_H_
#define TESTS_CLIENT_MESSAGECHECKS_H_

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "client/QLXAPI.h"
#include "schemas/QLXAPIMsgs.pb.h"

namespace checks {

// Takes at most N bytes and stops at the first NUL. So a char[8] holding "ab", a NUL and leftover
// bytes gives "ab", while a field filled to all N bytes with no NUL gives all N. strnlen never
// reads past the array, so an unterminated field is still read within its bounds.
template <size_t N>
std::string Text(const char (&field)[N]) {
  return std::string(field, strnlen(field, N));
}
// The result always has length one, even for a NUL byte. So '\0' gives a one-byte string holding
// NUL, not an empty string, and a message whose one-character field was left empty does not match
// a record holding NUL.
inline std::string OneByte(char c) { return std::string(1, c); }

// The codes and dates every snapshot message begins with.
template <typename Message, typename Record>
void ExpectSnapshotHead(const Message& m, const Record& r) {
  EXPECT_EQ(m.szkoracode(), Text(r.szKoraCode));
  EXPECT_EQ(m.szcode(), Text(r.szCode));
  EXPECT_EQ(m.nactionday(), +r.nActionDay);
  EXPECT_EQ(m.ntradingday(), +r.nTradingDay);
  EXPECT_EQ(m.ntime(), +r.nTime);
}

// The trading status and day prices of market and futures messages.
template <typename Message, typename Record>
void ExpectPrices(const Message& m, const Record& r) {
  // Market and futures records share these member names, so one template serves both. Index
  // records lack a status and day prices, so ExpectIndexData leaves this out and checks its own
  // index fields instead.
  EXPECT_EQ(m.nstatus(), +r.nStatus);
  EXPECT_EQ(m.npreclose(), +r.nPreClose);
  EXPECT_EQ(m.nopen(), +r.nOpen);
  EXPECT_EQ(m.nhigh(), +r.nHigh);
  EXPECT_EQ(m.nlow(), +r.nLow);
  EXPECT_EQ(m.nmatch(), +r.nMatch);
  EXPECT_EQ(m.ivolume(), +r.iVolume);
  EXPECT_EQ(m.iturnover(), +r.iTurnover);
  EXPECT_EQ(m.nhighlimited(), +r.nHighLimited);
  EXPECT_EQ(m.nlowlimited(), +r.nLowLimited);
}

// The four sizes are asserted before the loop, so the loop never indexes past a repeated field. A
// failed ASSERT returns from this helper only, and the calling test goes on. The record's arrays
// are read only at indices below levels: 10 for market data, 5 for futures.
template <typename Message, typename Record>
void ExpectBook(const Message& m, const Record& r, int levels) {
  ASSERT_EQ(m.naskprice_size(), levels);
  ASSERT_EQ(m.naskvol_size(), levels);
  ASSERT_EQ(m.nbidprice_size(), levels);
  ASSERT_EQ(m.nbidvol_size(), levels);
  for (int i = 0; i < levels; ++i) {
    EXPECT_EQ(m.naskprice(i), +r.nAskPrice[i]) << i;
    EXPECT_EQ(m.naskvol(i), +r.nAskVol[i]) << i;
    EXPECT_EQ(m.nbidprice(i), +r.nBidPrice[i]) << i;
    EXPECT_EQ(m.nbidvol(i), +r.nBidVol[i]) << i;
  }
}

// The codes, date and time every item entry begins with.
template <typename Message, typename Record>
void ExpectItemHead(const Message& m, const Record& r) {
  EXPECT_EQ(m.szkoracode(), Text(r.szKoraCode));
  EXPECT_EQ(m.szcode(), Text(r.szCode));
  EXPECT_EQ(m.nactionday(), +r.nActionDay);
  // Item entries carry no trading day, so unlike ExpectSnapshotHead no trading day is compared
  // here.
  EXPECT_EQ(m.ntime(), +r.nTime);
}

// Option terms are expected exactly when withOptionTerms holds. Their presence is asserted, so on
// a mismatch the helper returns before reading ex_code_info. When no option terms are expected,
// the early return skips them.
inline void ExpectCodeInfo(const QLXAPIMsgs::QlxCodeInfo& m, const QLX_CODE_INFO& r,
                           bool withOptionTerms) {
  EXPECT_EQ(m.ntype(), +r.nType);
  EXPECT_EQ(m.chcode(), Text(r.chCode));
  EXPECT_EQ(m.chname(), Text(r.chName));
  ASSERT_EQ(m.has_ex_code_info(), withOptionTerms);
  if (!withOptionTerms) return;
  const QLXAPIMsgs::QlOptionCodeInfo& o = m.ex_code_info();
  EXPECT_EQ(o.ch_contractid(), Text(r.chContractID));
  EXPECT_EQ(o.sz_underlying_securityid(), Text(r.chUnderlyingSecurityID));
  // Each one-byte code is widened through signed char, so a byte above 0x7F compares as a negative
  // number. For example, a record byte 0xFF is expected as -1 in the message.
  EXPECT_EQ(o.ch_underlying_type(), int(static_cast<signed char>(r.chUnderlyingType)));
  EXPECT_EQ(o.ch_option_type(), int(static_cast<signed char>(r.chOptionType)));
  EXPECT_EQ(o.ch_callorput(), int(static_cast<signed char>(r.chCallOrPut)));
  EXPECT_EQ(o.ch_pricelimittype(), int(static_cast<signed char>(r.chPriceLimitType)));
  EXPECT_EQ(o.contractmultiplierunit(), +r.nContractMultiplierUnit);
  EXPECT_EQ(o.nexerciseprice(), +r.nExercisePrice);
  EXPECT_EQ(o.nstartdate(), +r.nStartDate);
  EXPECT_EQ(o.nenddate(), +r.nEndDate);
  EXPECT_EQ(o.nexercisedate(), +r.nExerciseDate);
  EXPECT_EQ(o.nexpiredate(), +r.nExpireDate);
}

inline void ExpectMarketData(const QLXAPIMsgs::MarketData& m, const QLX_MARKET_DATA& r) {
  ExpectSnapshotHead(m, r);
  ExpectPrices(m, r);
  ExpectBook(m, r, 10);
  EXPECT_EQ(m.nnumtrades(), +r.nNumTrades);
  EXPECT_EQ(m.ntotalbidvol(), +r.nTotalBidVol);
  EXPECT_EQ(m.ntotalaskvol(), +r.nTotalAskVol);
  EXPECT_EQ(m.nweightedavgbidprice(), +r.nWeightedAvgBidPrice);
  EXPECT_EQ(m.nweightedavgaskprice(), +r.nWeightedAvgAskPrice);
  EXPECT_EQ(m.niopv(), +r.nIOPV);
  EXPECT_EQ(m.nyieldtomaturity(), +r.nYieldToMaturity);
  EXPECT_EQ(m.chprefix(), Text(r.chPrefix));
  // Presence is checked as well as value. An unset field reads as its default, which could equal
  // the record's value and hide a field that was never written.
  EXPECT_TRUE(m.has_nsyl1() && m.has_nsyl2());
  EXPECT_EQ(m.nsyl1(), +r.nSyl1);
  EXPECT_EQ(m.nsyl2(), +r.nSyl2);
  EXPECT_EQ(m.nsd2(), +r.nSD2);
}

inline void ExpectFutureData(const QLXAPIMsgs::FutureData& m, const QLX_FUTURE_DATA& r) {
  ExpectSnapshotHead(m, r);
  ExpectPrices(m, r);
  ExpectBook(m, r, 5);
  EXPECT_EQ(m.ipreopeninterest(), +r.iPreOpenInterest);
  EXPECT_EQ(m.npresettleprice(), +r.nPreSettlePrice);
  EXPECT_EQ(m.iopeninterest(), +r.iOpenInterest);
  EXPECT_EQ(m.nclose(), +r.nClose);
  EXPECT_EQ(m.nsettleprice(), +r.nSettlePrice);
  EXPECT_EQ(m.npredelta(), +r.nPreDelta);
  EXPECT_EQ(m.ncurrdelta(), +r.nCurrDelta);
  // The auction and average-price fields are held to presence in the same way, for the same
  // reason.
  EXPECT_TRUE(m.has_nauctionprice() && m.has_nauctionqty() && m.has_navgprice());
  EXPECT_EQ(m.nauctionprice(), +r.nAuctionPrice);
  EXPECT_EQ(m.nauctionqty(), +r.nAuctionQty);
  EXPECT_EQ(m.navgprice(), +r.nAvgPrice);
}

// Index snapshots have no status, day prices or order book, so only the snapshot head is shared
// with the other snapshot checks.
inline void ExpectIndexData(const QLXAPIMsgs::IndexData& m, const QLX_INDEX_DATA& r) {
  ExpectSnapshotHead(m, r);
  EXPECT_EQ(m.nopenindex(), +r.nOpenIndex);
  EXPECT_EQ(m.nhighindex(), +r.nHighIndex);
  EXPECT_EQ(m.nlowindex(), +r.nLowIndex);
  EXPECT_EQ(m.nlastindex(), +r.nLastIndex);
  EXPECT_EQ(m.itotalvolume(), +r.iTotalVolume);
  EXPECT_EQ(m.iturnover(), +r.iTurnover);
  EXPECT_EQ(m.nprecloseindex(), +r.nPreCloseIndex);
}

inline void ExpectTransaction(const QLXAPIMsgs::Step_TransactionData& m,
                              const QLX_TRANSACTION& r) {
  ExpectItemHead(m, r);
  EXPECT_EQ(m.nindex(), +r.nIndex);
  EXPECT_EQ(m.nprice(), +r.nPrice);
  EXPECT_EQ(m.nvolume(), +r.nVolume);
  EXPECT_EQ(m.nturnover(), +r.nTurnover);
  // The buy/sell flag is compared as a number, whereas the order kind and function code below are
  // compared as one-byte strings.
  EXPECT_EQ(m.nbsflag(), +r.nBSFlag);
  EXPECT_EQ(m.chorderkind(), OneByte(r.chOrderKind));
  EXPECT_EQ(m.chfunctioncode(), OneByte(r.chFunctionCode));
  EXPECT_EQ(m.naskorder(), +r.nAskOrder);
  EXPECT_EQ(m.nbidorder(), +r.nBidOrder);
}

inline void ExpectOrder(const QLXAPIMsgs::Step_OrderData& m, const QLX_ORDER& r) {
  ExpectItemHead(m, r);
  EXPECT_EQ(m.norder(), +r.nOrder);
  EXPECT_EQ(m.nprice(), +r.nPrice);
  EXPECT_EQ(m.nvolume(), +r.nVolume);
  EXPECT_EQ(m.chorderkind(), OneByte(r.chOrderKind));
  EXPECT_EQ(m.chfunctioncode(), OneByte(r.chFunctionCode));
}

// The message lists only the first nABItems volumes.
inline void ExpectOrderQueue(const QLXAPIMsgs::Step_OrderQueueData& m, const QLX_ORDER_QUEUE& r) {
  ExpectItemHead(m, r);
  EXPECT_EQ(m.nside(), +r.nSide);
  EXPECT_EQ(m.nprice(), +r.nPrice);
  EXPECT_EQ(m.norders(), +r.nOrders);
  EXPECT_EQ(m.nabitems(), +r.nABItems);
  // The count is asserted before the loop. The loop is then bounded by the message's size, so it
  // reads the record's volumes only at indices below nABItems. A negative or mismatched count
  // stops the helper here.
  ASSERT_EQ(m.nabvolume_size(), +r.nABItems);
  for (int i = 0; i < m.nabvolume_size(); ++i) EXPECT_EQ(m.nabvolume(i), +r.nABVolume[i]) << i;
}

inline void ExpectBBQTransaction(const QLXAPIMsgs::Step_BBQTransactionData& m,
                                 const QLX_BBQTRANSACTION_DATA& r) {
  // BBQ entries carry neither szCode nor a trading day, so ExpectItemHead does not fit, and the
  // code, day and time are compared here directly.
  EXPECT_EQ(m.szkoracode(), Text(r.szKoraCode));
  EXPECT_EQ(m.nactionday(), +r.nActionDay);
  EXPECT_EQ(m.ntime(), +r.nTime);
  EXPECT_EQ(m.ndoneid(), +r.nDoneID);
  EXPECT_EQ(m.nprice(), +r.nPrice);
  EXPECT_EQ(m.chpricestatus(), OneByte(r.chPriceStatus));
  EXPECT_EQ(m.chstatus(), OneByte(r.chStatus));
  EXPECT_EQ(m.chdirection(), OneByte(r.chDirection));
  EXPECT_EQ(m.chsource(), OneByte(r.chSource));
  EXPECT_EQ(m.chspecialflag(), OneByte(r.chSpecialFlag));
}

// The bid and offer sides are checked field by field, each with its own price status, flags and
// state compared as one-byte strings.
inline void ExpectBBQBid(const QLXAPIMsgs::BBQBidData& m, const QLX_BBQBID_DATA& r) {
  EXPECT_EQ(m.szkoracode(), Text(r.szKoraCode));
  EXPECT_EQ(m.nactionday(), +r.nActionDay);
  EXPECT_EQ(m.ntime(), +r.nTime);
  EXPECT_EQ(m.chsource(), OneByte(r.chSource));
  EXPECT_EQ(m.nbidprice(), +r.nBidPrice);
  EXPECT_EQ(m.nbidvolume(), +r.nBidVolume);
  EXPECT_EQ(m.chbidpricestatus(), OneByte(r.chBidPriceStatus));
  EXPECT_EQ(m.chisbid(), OneByte(r.chIsBid));
  EXPECT_EQ(m.chbidspecialflag(), OneByte(r.chBidSpecialFlag));
  EXPECT_EQ(m.chbidstatus(), OneByte(r.chBidStatus));
  EXPECT_EQ(m.nofrprice(), +r.nOfrPrice);
  EXPECT_EQ(m.nofrvolume(), +r.nOfrVolume);
  EXPECT_EQ(m.chofrpricestatus(), OneByte(r.chOfrPriceStatus));
  EXPECT_EQ(m.chisofr(), OneByte(r.chIsOfr));
  EXPECT_EQ(m.chofrspecialflag(), OneByte(r.chOfrSpecialFlag));
  EXPECT_EQ(m.chofrstatus(), OneByte(r.chOfrStatus));
}

}  // namespace checks

#endif  // TESTS_CLIENT_MESSAGECHECKS_H_
