// How each public data record of QLXAPI.h is filled from what the decoder
// hands over: the security's stored record, a decoded record's items, the
// market code, the date of the market's code table and a snapshot's stamp.
// One function per record type. The callback formatter fills its records with
// them in place; the message formatter fills one and copies it into a
// client-API message, so both interfaces deliver the same values.
//
// Every Fill function zeroes the whole record before filling it. Codes are
// cut to kCodeChars characters (kIndexCodeChars in index records). Nothing
// here keeps state or takes a lock; any thread may call it.
#ifndef CLIENT_DATARECORDS_H_
#define CLIENT_DATARECORDS_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "QLSave/QLXDataDefine.h"
#include "QLSave/QLXUnSave.h"
#include "client/DuplicateSuppression.h"
#include "client/QLXAPI.h"
#include "client/RecordCodes.h"

namespace DataRecords {

constexpr std::size_t kCodeChars = 30;
constexpr std::size_t kIndexCodeChars = 31;

// Price levels of each side of the book in market and in futures records.
constexpr int kMarketBookLevels = 10;
constexpr int kFutureBookLevels = 5;

// An order-queue record gives one record per side it selects.
constexpr int kMaxOrderQueueSides = 2;
// Order volumes listed per side, whatever the order count.
constexpr int kMaxQueueVolumes = 50;

// A data message carries at most this many bytes of records (the callback
// formatter's record buffer): a decoded record with more items is delivered
// in several messages, in order, by both formatters alike.
constexpr int kMessageBytes = 1 << 20;
template <typename Record>
constexpr int MaxRecordsPerMessage() {
  return kMessageBytes / int(sizeof(Record));
}

// Calls deliver(first, n) for consecutive runs of at most
// MaxRecordsPerMessage<Record>() of count records; once with n = 0 when count
// is 0, since every decoded record gives at least one message.
template <typename Record, typename Deliver>
void ForEachMessage(int count, const Deliver& deliver) {
  int first = 0;
  do {
    const int n = std::min(count - first, MaxRecordsPerMessage<Record>());
    deliver(first, n);
    first += n;
  } while (first < count);
}

// Bits of QLXDynData_DataFeed_Packet::nSide.
constexpr int kAskSideBit = 1;
constexpr int kBidSideBit = 2;

// volume x price / 10000 (prices are in units of 1/10000), computed exactly,
// truncated toward zero and saturated to 32 bits.
int32_t TransactionTurnover(int32_t nVolume, int32_t nPrice);
// 'B' for trade flag 1, 'S' for 2, ' ' for anything else.
int32_t BSFlagOf(char chTradeFlag);
// HHMMSSmmm of a stored time of day (seconds in its low 17 bits) and its
// milliseconds.
int32_t TimeOfDay(int32_t storedTime, int32_t nMilliSecond);

// The items of a decoded record: none without an item array.
int ItemCountOf(const QLXDynData_DataFeed_Packet& packet);
template <typename Item>
const Item* ItemsOf(const QLXDynData_DataFeed_Packet& packet) {
  return static_cast<const Item*>(packet.pData);
}

// What a snapshot record is filled from.
struct SnapshotInputs {
  const QLMarketData_Packet& security;
  const RecordCodes& codes;
  int32_t tableDate;   // the market's code-table date: the trading day
  DayTimeInInt stamp;  // date (0: the table's) and time of the data
  QLX_CODE_INFO* codeInfo;
};

// What the item records (transactions, orders, order queues) share.
struct ItemInputs {
  const RecordCodes& codes;
  int32_t tableDate;  // the action day of every item
  QLX_CODE_INFO* codeInfo;
};

void FillIndexData(QLX_INDEX_DATA& out, const SnapshotInputs& in);
void FillFutureData(QLX_FUTURE_DATA& out, const SnapshotInputs& in);
void FillMarketData(QLX_MARKET_DATA& out, const SnapshotInputs& in);

// The sequence number of a record's item i among the security's trades.
int32_t TradeIndexOf(const QLXDynData_DataFeed_Packet& packet, int i);
// nIndex: the trade's sequence number.
void FillTransaction(QLX_TRANSACTION& out, const QL_Step_Packet& item, int32_t nIndex,
                     const ItemInputs& in);
void FillOrder(QLX_ORDER& out, const QL_Order_Packet& item, const ItemInputs& in);
// Fills out[0], out[1] with the sides that the record's nSide selects, ask
// first, and returns how many (0 to kMaxOrderQueueSides). The queue is the
// record's item, or the security's stored queue when it has none. A negative
// order count lists no volumes; a negative ask count is logged (WARNING).
// REQUIRES: packet.pMDData is not null.
int FillOrderQueues(QLX_ORDER_QUEUE* out, const QLXDynData_DataFeed_Packet& packet,
                    const ItemInputs& in);

// The BBQ records: the decoder carries a BBQ transaction in a transaction
// item's fields and a BBQ quote in the stored record's book fields.
void FillBBQTransaction(QLX_BBQTRANSACTION_DATA& out, const QL_Step_Packet& item,
                        const std::string& koraCode, int32_t date);
void FillBBQBid(QLX_BBQBID_DATA& out, const QLMarketData_Packet& security,
                const std::string& koraCode, int32_t date);

}  // namespace DataRecords

#endif  // CLIENT_DATARECORDS_H_
