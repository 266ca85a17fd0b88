/*
 * Converts the decoder's stored security records and decoded items into the public QLXAPI records.
 * Each Fill function zeroes its record first, through FillSnapshotHead, FillItemHead or its own
 * memset, then copies codes, dates and times, then the type's own fields. Snapshot records share
 * FillPrices and FillBook. Item and BBQ times go through TimeOfDay or QLXAPIUtil's millisecond
 * translation. No function keeps state between calls.
 */
#include "client/DataRecords.h"

#include <glog/logging.h>

#include <algorithm>
#include <climits>

#include "QLSave/StoredTime.h"
#include "QLSave/TypeClasses.h"
#include "client/ClientTexts.h"
#include "client/QLXAPIUtil.h"
#include "client/TextFields.h"

namespace DataRecords {
namespace {

// Prices are integers in 1/10000 units, so dividing volume × price by this gives the turnover.
constexpr int32_t kPriceUnits = 10000;
// The decoder's trade-flag values that BSFlagOf maps to 'B' and 'S'.
constexpr char kBuyTradeFlag = 1;
constexpr char kSellTradeFlag = 2;

// Sign-extends a stored character, whatever the signedness of char.
int32_t SignExtended(char c) { return int32_t(static_cast<signed char>(c)); }
// Keeps only the lowest byte: 0x1234 gives 0x34; the BBQ records read their one-character fields
// from wider integer fields this way.
char LowByteOf(int64_t value) { return char(value & 0xFF); }

// Codes and dates that every snapshot record begins with.
template <typename Record>
void FillSnapshotHead(Record& out, const SnapshotInputs& in, std::size_t codeChars) {
  // Zeroing first leaves every field that no Fill step sets at 0; Record must be a plain struct
  // for memset.
  std::memset(&out, 0, sizeof out);
  CopyTextField(out.szKoraCode, in.codes.koraCode, codeChars);
  CopyTextField(out.szCode, in.codes.code, codeChars);
  out.nTradingDay = in.tableDate;
  // A stamp with date 0 falls back to the code-table date, so the action day then equals the
  // trading day.
  out.nActionDay = in.stamp.nDate != 0 ? in.stamp.nDate : in.tableDate;
  out.nTime = in.stamp.nTime;
  out.pCodeInfo = in.codeInfo;
}

// The trading status and day prices of market and futures records.
template <typename Record>
void FillPrices(Record& out, const QLMarketData_Packet& r) {
  // A flag byte above 127 becomes a negative status.
  out.nStatus = SignExtended(r.chStatusFlag);
  // Prices are stored signed and delivered unsigned, so a negative stored price appears as a large
  // unsigned value.
  out.nPreClose = uint32_t(r.nPreClose);
  out.nOpen = uint32_t(r.nOpen);
  out.nHigh = uint32_t(r.nHigh);
  out.nLow = uint32_t(r.nLow);
  out.nMatch = uint32_t(r.nMatch);
  out.iVolume = r.iVolume;
  out.iTurnover = r.iTurnover;
  out.nHighLimited = uint32_t(r.nHighLimit);
  out.nLowLimited = uint32_t(r.nLowLimit);
}

// The first `levels` levels of the book; volumes keep their low 32 bits.
template <typename Record>
void FillBook(Record& out, const QL_AskBid::QL_AB_Sec& book, int levels) {
  // levels must fit both the stored book's arrays and the record's; the callers pass
  // kMarketBookLevels (10) or kFutureBookLevels (5).
  for (int i = 0; i < levels; ++i) {
    out.nAskPrice[i] = uint32_t(book.nAskPrice[i]);
    // Example: a stored volume of 2^32 + 5 is delivered as 5.
    out.nAskVol[i] = uint32_t(book.iAskVol[i]);
    out.nBidPrice[i] = uint32_t(book.nBidPrice[i]);
    out.nBidVol[i] = uint32_t(book.iBidVol[i]);
  }
}

// Codes and code information that every item record begins with.
template <typename Record>
void FillItemHead(Record& out, const ItemInputs& in) {
  // Item records take their action day from the code table, never from the item, and leave nTime
  // to the caller.
  std::memset(&out, 0, sizeof out);
  CopyTextField(out.szKoraCode, in.codes.koraCode, kCodeChars);
  CopyTextField(out.szCode, in.codes.code, kCodeChars);
  out.nActionDay = in.tableDate;
  out.pCodeInfo = in.codeInfo;
}

// The side of a queue as one record: its time (as stored, with the
// security's milliseconds when it is the security's own time), price, order
// count and up to kMaxQueueVolumes volumes.
void FillQueueSide(QLX_ORDER_QUEUE& out, char side, int32_t time, int32_t price, int32_t orders,
                   const int32_t* detail, const QLMarketData_Packet& security,
                   const ItemInputs& in) {
  FillItemHead(out, in);
  // The security's milliseconds apply only when the queue time equals security.nTime; any other
  // queue time gets 0 milliseconds.
  out.nTime = QLXAPIUtil::TranslateNsdTimeMinisecond(
      time, time == security.nTime ? security.nMilliSecond : 0);
  out.nSide = side;
  out.nPrice = price;
  out.nOrders = orders;
  // Clamps the volume count to 0..kMaxQueueVolumes: 73 orders list 50 volumes and -2 orders list
  // none, so the memcpy below copies at most 50 ints.
  out.nABItems = std::max(0, std::min(orders, kMaxQueueVolumes));
  std::memcpy(out.nABVolume, detail, sizeof(int32_t) * size_t(out.nABItems));
}

}  // namespace

// The plain code is the stored record's text; QLXAPIUtil derives the kora code from that code and
// the market.
RecordCodes CodesOf(const QLMarketData_Packet& security, const std::string& market) {
  RecordCodes codes;
  codes.code = TextOf(security.chCode);
  codes.koraCode = QLXAPIUtil::GetKoraCode(codes.code, market);
  return codes;
}

int32_t TransactionTurnover(int32_t nVolume, int32_t nPrice) {
  // Widening to 64 bits keeps the product from overflowing: volume 300 at price 123456 gives
  // 37036800 / 10000 = 3703.
  const int64_t turnover = int64_t(nVolume) * nPrice / kPriceUnits;  // truncates toward zero
  // Only a result outside the int32 range is clamped: volume INT32_MAX at price 100000 gives about
  // 21.5 billion, delivered as INT32_MAX.
  return int32_t(std::max<int64_t>(INT32_MIN, std::min<int64_t>(INT32_MAX, turnover)));
}

int32_t BSFlagOf(char chTradeFlag) {
  if (chTradeFlag == kBuyTradeFlag) return 'B';
  if (chTradeFlag == kSellTradeFlag) return 'S';
  return ' ';
}

int32_t TimeOfDay(int32_t storedTime, int32_t nMilliSecond) {
  // Bits above the stored seconds field are discarded before translation.
  return QLXAPIUtil::TranslateNsdTimeMinisecond(storedTime & kSecondsMask, nMilliSecond);
}

int ItemCountOf(const QLXDynData_DataFeed_Packet& packet) {
  // A null item array gives 0 whatever nItems says, and a negative nItems gives 0, so loops over
  // the items never run.
  return packet.pData != nullptr ? std::max(0, packet.nItems) : 0;
}

int32_t TradeIndexOf(const QLXDynData_DataFeed_Packet& packet, int i) {
  // Unsigned addition avoids signed overflow: nBegin INT32_MAX with i = 1 gives INT32_MIN on
  // two's-complement targets.
  return int32_t(uint32_t(packet.nBegin) + uint32_t(i));  // wraps instead of overflowing
}

void FillIndexData(QLX_INDEX_DATA& out, const SnapshotInputs& in) {
  const QLMarketData_Packet& r = in.security;
  // Index records keep codes up to kIndexCodeChars (31) characters and fill no book.
  FillSnapshotHead(out, in, kIndexCodeChars);
  out.nOpenIndex = r.nOpen;
  out.nHighIndex = r.nHigh;
  out.nLowIndex = r.nLow;
  out.nLastIndex = r.nMatch;
  out.iTotalVolume = r.iVolume;
  out.iTurnover = r.iTurnover;
  out.nPreCloseIndex = r.nPreClose;
}

void FillFutureData(QLX_FUTURE_DATA& out, const SnapshotInputs& in) {
  const QLMarketData_Packet& r = in.security;
  FillSnapshotHead(out, in, kCodeChars);
  FillPrices(out, r);
  FillBook(out, r.ABData.Sec, kFutureBookLevels);
  const QL_Exdata::QL_Exdata_Futures& day = r.Exdata.Futures;
  const QL_AB_Ext::QL_AB_Futures& now = r.ABData.Sec.Ext.Futures;
  out.iPreOpenInterest = day.nPrePosition;
  out.nPreSettlePrice = uint32_t(day.nPreSettlement);
  out.iOpenInterest = now.nPositions;
  // nClose carries the latest match price, the same value as nMatch.
  out.nClose = uint32_t(r.nMatch);
  out.nSettlePrice = uint32_t(now.nSettlement);
  out.nPreDelta = day.nPreDelta;
  out.nCurrDelta = now.nCurDelta;
  out.nAuctionPrice = r.nAuctionPrice;
  out.nAuctionQty = r.nAuctionQty;
  out.nAvgPrice = day.nAvgPrice;
}

void FillMarketData(QLX_MARKET_DATA& out, const SnapshotInputs& in) {
  const QLMarketData_Packet& r = in.security;
  const QL_AskBid::QL_AB_Sec& book = r.ABData.Sec;
  FillSnapshotHead(out, in, kCodeChars);
  FillPrices(out, r);
  FillBook(out, book, kMarketBookLevels);
  out.nNumTrades = uint32_t(r.nMatchItems);
  out.nTotalBidVol = book.iBidTotalVol;
  out.nTotalAskVol = book.iAskTotalVol;
  out.nWeightedAvgBidPrice = uint32_t(book.nBidAvPrice);
  out.nWeightedAvgAskPrice = uint32_t(book.nAskAvPrice);
  const unsigned typeClass = TypeClass::Of(r.nType);
  // IOPV and yield to maturity come from the class-specific extra data only for funds and bonds;
  // other classes get 0.
  out.nIOPV = typeClass == TypeClass::kFund ? r.Exdata.ETF.nIOPV : 0;
  out.nYieldToMaturity = typeClass == TypeClass::kBond ? r.Exdata.Bond.nYieldToMaturity : 0;
  std::memcpy(out.chPrefix, r.chPrefix, sizeof out.chPrefix);
  // The first two extra-data words, whatever the class.
  out.nSyl1 = r.Exdata.Shares.nPERation1;
  out.nSyl2 = r.Exdata.Shares.nPERation2;
}

void FillTransaction(QLX_TRANSACTION& out, const QL_Step_Packet& item, int32_t nIndex,
                     const ItemInputs& in) {
  FillItemHead(out, in);
  // The time comes from the item's own stored time and milliseconds, not from the security's.
  out.nTime = TimeOfDay(item.nTime, item.nMilliSecond);
  out.nIndex = nIndex;
  out.nPrice = item.nPrice;
  out.nVolume = item.nVolume;
  // The turnover is recomputed from the item's volume and price (see TransactionTurnover).
  out.nTurnover = TransactionTurnover(item.nVolume, item.nPrice);
  out.nBSFlag = BSFlagOf(item.chTradeFlag);
  out.chOrderKind = item.chOrderKind;
  out.chFunctionCode = item.chFunctionCode;
  out.nAskOrder = item.nAskOrder;
  out.nBidOrder = item.nBidOrder;
}

void FillOrder(QLX_ORDER& out, const QL_Order_Packet& item, const ItemInputs& in) {
  FillItemHead(out, in);
  out.nTime = TimeOfDay(item.nTime, item.nMilliSecond);
  out.nOrder = item.nOrder;
  out.nPrice = item.nPrice;
  out.nVolume = item.nVolume;
  out.chOrderKind = item.chOrderKind;
  out.chFunctionCode = item.chFunctionCode;
}

int FillOrderQueues(QLX_ORDER_QUEUE* out, const QLXDynData_DataFeed_Packet& packet,
                    const ItemInputs& in) {
  const QLMarketData_Packet& security = *packet.pMDData;
  // With an item array, only its first item is read as the queue.
  const QL_OrderQueue_Packet& q = packet.pData != nullptr
                                      ? *ItemsOf<QL_OrderQueue_Packet>(packet)
                                      : security.OrderQueue.Order;
  int count = 0;
  // nSide 3 fills the ask side into out[0] and the bid side into out[1], so out needs
  // kMaxOrderQueueSides records; nSide 0 fills nothing and returns 0.
  if (packet.nSide & kAskSideBit) {
    // A negative bid count is not logged; FillQueueSide clamps it to no volumes.
    if (q.nAskOrders < 0) LOG(WARNING) << gbk::kNegativeAskOrders << q.nAskOrders;
    FillQueueSide(out[count++], 'A', q.nAskTime, q.nAskPrice, q.nAskOrders, q.nAskDetail,
                  security, in);
  }
  if (packet.nSide & kBidSideBit) {
    FillQueueSide(out[count++], 'B', q.nBidTime, q.nBidPrice, q.nBidOrders, q.nBidDetail,
                  security, in);
  }
  return count;
}

void FillBBQTransaction(QLX_BBQTRANSACTION_DATA& out, const QL_Step_Packet& item,
                        const std::string& koraCode, int32_t date) {
  // The BBQ transaction's fields come from the item's fields under other names, e.g. the done id
  // from nAskOrder and the price status from nVolume's low byte.
  std::memset(&out, 0, sizeof out);
  CopyTextField(out.szKoraCode, koraCode, kCodeChars);
  // The action day is the caller's date as given, while FillBBQBid prefers the security's own
  // date.
  out.nActionDay = date;
  out.nTime = TimeOfDay(item.nTime, item.nMilliSecond);
  out.nDoneID = item.nAskOrder;
  out.nPrice = item.nPrice;
  out.chPriceStatus = LowByteOf(item.nVolume);
  out.chStatus = item.chOrderKind;
  out.chDirection = item.chTradeFlag;
  out.chSource = item.chFunctionCode;
  out.chSpecialFlag = LowByteOf(item.nBidOrder);
}

void FillBBQBid(QLX_BBQBID_DATA& out, const QLMarketData_Packet& security,
                const std::string& koraCode, int32_t date) {
  const QL_AskBid::QL_AB_Sec& book = security.ABData.Sec;
  std::memset(&out, 0, sizeof out);
  CopyTextField(out.szKoraCode, koraCode, kCodeChars);
  out.nActionDay = security.nDate != 0 ? security.nDate : date;
  out.nTime = TimeOfDay(security.nTime, security.nMilliSecond);
  out.chSource = LowByteOf(security.nMatch);
  // The quote's prices and volumes come from volume levels 0 and 1, and its four status bytes from
  // the low bytes of price levels 0 to 3.
  out.nBidPrice = int32_t(book.iBidVol[0]);
  out.nBidVolume = book.iBidVol[1];
  out.chBidPriceStatus = LowByteOf(book.nBidPrice[0]);
  out.chIsBid = LowByteOf(book.nBidPrice[1]);
  out.chBidSpecialFlag = LowByteOf(book.nBidPrice[2]);
  out.chBidStatus = LowByteOf(book.nBidPrice[3]);
  // The offer side mirrors the bid side on the ask arrays.
  out.nOfrPrice = int32_t(book.iAskVol[0]);
  out.nOfrVolume = book.iAskVol[1];
  out.chOfrPriceStatus = LowByteOf(book.nAskPrice[0]);
  out.chIsOfr = LowByteOf(book.nAskPrice[1]);
  out.chOfrSpecialFlag = LowByteOf(book.nAskPrice[2]);
  out.chOfrStatus = LowByteOf(book.nAskPrice[3]);
}

}  // namespace DataRecords
