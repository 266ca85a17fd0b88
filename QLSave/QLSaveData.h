// Record codecs without state: the static members of a class with no data,
// callable from any thread on caller-owned buffers.
#ifndef QLSAVE_QLSAVEDATA_H_
#define QLSAVE_QLSAVEDATA_H_

#include <cstdint>

#include "QLSave/QLXDataDefine.h"
#include "netframe/QLXAPIExport.h"

class QLXAPI_EXPORT CQLSaveData {
 public:
  // Transactions, orders and broker queues.
  //
  // Item nIndex of pStep (pOrder), coded against item nIndex - 1; item 0
  // starts from zero. The item's length is the low five bits of its first
  // byte, and nothing beyond it is read: the caller makes that many bytes
  // readable. Returns the length, or -1 for an item whose fields do not fit
  // in it (the array is then unchanged).
  static int DecompressNsdDynStepDataItem(char* pbuffer, int nIndex, QL_Step_Packet* pStep);
  static int DecompressNsdDynOrderDataItem(char* pbuffer, int nIndex, QL_Order_Packet* pOrder);
  // Encodes pStep (pOrder) against the latest transaction (order) of pdata,
  // which is left unchanged. A transaction earlier than that one takes its
  // time and milliseconds, an earlier order its time. Returns the item's
  // length (at most 31), or -1 for a price step, volume or milliseconds value
  // that the item cannot carry (pStep is then unchanged).
  static int CompressNsdDynStepData(QLMarketData_Packet* pdata, QL_Step_Packet* pStep, char* pbuffer);
  static int CompressNsdDynOrderData(QLMarketData_Packet* pdata, QL_Order_Packet* pOrder, char* pbuffer);
  // A stored series of nSize bytes: its first byte is the length of a head
  // that is skipped, then items follow. Returns a new[] zeroed array of
  // nSteps (nOrders) items with those decoded, until the count, the end of
  // the bytes or an item that does not fit; each decoded item's seconds are
  // then moved by nTimeDif minutes within the day. Null for a count <= 0.
  static QL_Step_Packet* DecompressStepData(char* pBuffer, int nSize, int nSteps, int nTimeDif);
  static QL_Order_Packet* DecompressOrderData(char* pBuffer, int nSize, int nOrders, int nTimeDif);

  // Broker-queue item: its first byte is its length L, itself included, and
  // nothing beyond L bytes is read. Up to two side groups each add a time
  // difference to the side's time and replace the side's count and entries.
  // A group with more markers than brokers ends the item, the side keeping
  // its new count and time; a group whose markers (over 40) or broker numbers
  // (over 42) do not fit the lists ends it with the side unchanged. Returns
  // L, or -1 when a value lies beyond L (pBrokerData is then unchanged).
  // nTime is not used.
  static int DecompressNsdDynBrokerDataItem(char* pbuffer, int nTime, QL_BrokerQueue_Packet* pBrokerData);
  // Encodes the broker queues of pdata against those of pOldData (each in
  // its OrderQueue), a side only when its count or entries changed. Returns
  // the item's length, 0 when no side changed, -1 for a changed side with
  // more than 40 brokers or a time step beyond the data code.
  static int CompressNsdDynBrokerData(QLMarketData_Packet* pOldData, QLMarketData_Packet* pdata,
                                      char* pbuffer);
  // A stored series of nSize bytes of broker-queue items, without a head:
  // returns a new[] array of nItems queues, each item applied to a copy of
  // the queue before it (the first to a zeroed one), until the count, the end
  // of the bytes or an item that does not fit; the queues after the last
  // decoded one stay zeroed. Null for a count <= 0. nType is not used.
  static QL_BrokerQueue_Packet* DecompressNsdDynBrokerData(char* pbuffer, int nType, int nSize, int nItems);

  // ---- Book, index and order-queue deltas ----
  // Decoders are bounded by the length their block or record carries (the
  // caller checks that it has arrived) and refuse a malformed one with a
  // negative result. Encoders write into the caller's area and return the
  // bytes written, 0 when nothing changed, negative when a value cannot be
  // carried.

  // Applies a book block (an index block for type class 0x00) to the
  // security's record: the first block, before the book-ready mark is set,
  // replaces ABData; later ones are deltas against it. Returns the block's
  // length byte; -1 for a malformed block, which changes nothing.
  static int DecompressNsdDynTickData_ABData(QLMarketData_Packet* priceBuffer, int mindec,
                                             int nMMPItems, int nMMPOrderFlag, char* pbuffer);
  // Tick-series form: applies a book block to pTick[nIndex], a copy of the
  // previous tick, against pTick[nIndex - 1] (zeros when nIndex is 0),
  // value by value. Returns 0, also when a value ends beyond the block (the
  // values before it stand), or -1 when the block cannot hold its head or
  // its change bits (pTick[nIndex] may then hold its extension values).
  static int DecompressNsdDynTickData_ABData(char* pbuffer, int nIndex, QL_Tick_Packet* pTick,
                                             int nType, int nPreClose, int mindec, int nMMPItems,
                                             int nMMPOrderFlag);
  // Applies an index block to pTick[nIndex]; markups go to the given
  // five-entry arrays, or to the tick's own when they are null. Returns the
  // bytes read, or -1 for a malformed block. mindec is not used.
  static int DecompressNsdDynTickData_Index(char* pBuffer, int nIndex, QL_Tick_Packet* pTick,
                                            int mindec, int* pnFirstMarkup, int* pnLastMarkup);
  // The book block from pOldAB (null: zeros) to pAB, in the most compact mode
  // that reproduces the book; -1 when it would exceed 255 bytes or a value
  // does not fit its code.
  static int CompressNsdDynTickData_ABData(int nType, int nPreClose, int nMatch, QL_AskBid* pOldAB,
                                           QL_AskBid* pAB, int mindec, int nMMPItems,
                                           int nMMPOrderFlag, char* pbuffer);
  // The index block from pOldData (null: zeros) to pdata.
  static int CompressNsdDynTickData_Index(QLMarketData_Packet* pOldData, QLMarketData_Packet* pdata,
                                          char* pbuffer);

  // Applies one side record of an order queue. plTime is the side's time,
  // plDetailSave and plDetail the side's price, order count and 50 items in
  // the old and new queue (they may be the same). Returns the record's length,
  // or -1 for a malformed record, which changes nothing.
  static int DecompressNsdDynTickData_AB50(int* plTime, int* plDetailSave, int* plDetail,
                                           char* pbuffer);
  // The same for the ask side ('A') or the bid side (any other) of a queue.
  static int DecompressNsdDynTickData_AB50(char chSide, QL_OrderQueue_Packet* pOldAB50,
                                           QL_OrderQueue_Packet* pAB50, char* pbuffer);
  // Item nIndex of a stored queue series: a copy of item nIndex - 1 (zeros for
  // item 0) with the item record applied. Returns the bytes read, or -1 for a
  // malformed item, which changes nothing.
  static int DecompressNsdDynOrderQueueDataItem(char* pbuffer, int nIndex,
                                                QL_OrderQueue_Packet* pAB50);
  // A queue block of nSize bytes into a new[] array of nOrderQueues queues
  // (the caller releases it with delete[]); null when nOrderQueues <= 0.
  static QL_OrderQueue_Packet* DecompressOrderQueueData(char* pBuffer, int nSize, int nOrderQueues,
                                                        int nTimeDif);
  // The side record of the ask side ('A') or the bid side ('B').
  static int CompressNsdDynTickData_AB50(char chSide, QL_OrderQueue* pOldAB50, QL_OrderQueue* pAB50,
                                         char* pbuffer);
  // The queue item record: flag byte, bid side, ask side.
  static int CompressNsdDynTickData_AB50(QL_OrderQueue* pOldAB50, QL_OrderQueue* pAB50,
                                         char* pbuffer);

  // ---- Recording formats (QLSave/recording/) ----
  // Stored series of a recorder; the client never runs them. Item and block
  // decoders read only within the length their first byte gives; series
  // decoders only within nSize, and a malformed item ends a series with the
  // items before it. Encoders return the bytes written, 0 when nothing
  // changed, and -1, writing nothing and changing no state, when a value or
  // the item's length does not fit its field.

  // Match block (the first block of a tick delta record), applied to *pTick.
  // Returns its length (byte 0's low five bits), -1 when its fields do not
  // fit in it (*pTick unchanged). A tick keeps a fund's value (class 0x20)
  // in ExtData word 0; the encoder takes it from the packet's ETF nIOPV.
  static int DecompressNsdDynTickData_MatchData(char* pbuffer, QL_Tick_Packet* pTick, int nType,
                                                int mindec);
  static int CompressNsdDynTickData_MatchData(QLMarketData_Packet* pOldData,
                                              QLMarketData_Packet* pdata, int mindec,
                                              char* pbuffer);

  // Tick delta record: applies the record to pTick[nIndex], which starts as
  // a copy of pTick[nIndex - 1] (the caller zeroes pTick[0]); nMMPItems
  // holds the depth in bits 0-3 and the order-count flag in bit 7. Reads at
  // most the longest record (297 bytes), the caller making the whole record
  // readable. Returns its length, also when its book block was cut short (the
  // values before the cut stand), or -1 for a malformed record (pTick[nIndex]
  // unchanged).
  static int DecompressNsdDynTickData(char* pBuffer, int nIndex, QL_Tick_Packet* pTick, int nType,
                                      int nPreClose, int nMMPItems);
  // The record from pOldData to pdata; a time-only record counts 1 only when
  // pOldData's nTickItems[0] is not 0. pdata's nTickItems[0] not 0 makes the
  // time relative to pOldData's.
  static int CompressNsdDynTickData(QLMarketData_Packet* pOldData, QLMarketData_Packet* pdata,
                                    char* pbuffer, int nMMPItems);

  // Match items: item nIndex of pMatch against item nIndex - 1 (zeros for
  // item 0). Returns the item's length, -1 when malformed (unchanged).
  static int DecompressNsdDynMatchDataItems(char* pbuffer, int nIndex, QL_Match_Packet* pMatch,
                                            int nType);
  // A match series block of nSize bytes (byte 0: offset of the first item):
  // a new[] zeroed array of nItems matches with those decoded. Null for
  // nItems <= 0.
  static QL_Match_Packet* DecompressNsdDynMatchData(char* pbuffer, int nType, int nSize,
                                                    int nItems);
  // The item from the running state pOldData->Match to pdata's match, which
  // the decoder's result of the item then replaces in both packets' Match.
  // Indexes round the price to two decimals ("%4.2f").
  static int CompressNsdDynMatchData(QLMarketData_Packet* pOldData, QLMarketData_Packet* pdata,
                                     char* pbuffer);

  // Dynamic minute items. The first bar (nIndex 0) starts from nPreClose
  // and nStartTime, the day's first bar minute. Returns the length, -1 when
  // malformed (unchanged).
  static int DecompressNsdDynMinuteDataItem(char* pbuffer, int nIndex, QL_Minute_Packet* pMinute,
                                            int nType, int nPreClose, int nStartTime);
  // A dynamic minute block: a new[] zeroed array of nMinutes + 32 bars; the
  // head's values go to the outputs, its periods to the optional ones when
  // they are sound. Minutes count on from the midnight before the first
  // period's begin, so a night session's read back past 1439 from midnight
  // on (see recording/MinuteBars.h). An item that is malformed or gives an
  // impossible bar (a negative minute among them) ends the bars. Null for
  // nMinutes <= 0 or a block shorter than its head.
  static QL_Minute_Packet* DecompressNsdDynMinuteData(
      char* pbuffer, int nSize, int nMinutes, int nTradingDate, int nType, int& nPreClose,
      int64_t& iPreVolume, int& nPreSettlement, int& nPrePosition, int* pnExchItems = nullptr,
      int* pnTimeDif = nullptr, short* BeginTime = nullptr, short* EndTime = nullptr);
  // Bar pMinute against pMinutePre, the bar written before it (running
  // volumes); 0 for a bar one minute on with nothing else.
  static int CompressNsdDynMinuteDataItem(int nType, QL_Minute_Packet* pMinutePre,
                                          QL_Minute_Packet* pMinute, char* pbuffer);
  // Takes one snapshot change into pdata's Minute; when a snapshot inside a
  // period passes its minute, writes it against PreMinute (the day's first
  // behind the block head, while pOldData's nTickItems[1] is 0). Minute and
  // PreMinute count a night session's evening back from midnight (see
  // recording/TradingPeriods.h); the items are written in the block's
  // numbering, a day later. Returns the
  // bytes written, 0 while no bar was finished; -1 for 0 or more than 4
  // periods or a time difference outside 0 to 24.
  static int CompressNsdDynMinuteData(int nTradingDate, QLMarketData_Packet* pOldData,
                                      QLMarketData_Packet* pdata, int nExchItems, int nTimeDif,
                                      short* sBeginTime, short* sEndTime, char* pbuffer);

  // Stored minute items, within leftLen bytes: pMinute[nIndex] against
  // pMinute[nIndex - 1]; nMinute is the running minute, nDec the divisor,
  // nVer not 0 for a head with a divisor byte (opens against the previous
  // close). Returns the bytes read, -1 when malformed or the minute would
  // be negative (unchanged).
  static int DecompressMinuteDataItem(char* pCompress, int leftLen, int nType, int nTradingDay,
                                      QL_Minute_Packet* pMinute, int nIndex, int& nMinute,
                                      int nPreClose, int nDec, int nVer);
  // A stored minute block: a new[] zeroed array of nMinutes + 32 bars. Null
  // (nPreClose 0) for a period count outside 1 to 4 or a short block.
  static QL_Minute_Packet* DecompressMinuteData(char* pCompress, int nType, int nSize,
                                                int nMinutes, int nTradingDate, int& nPreClose,
                                                int64_t& iPreVolume, int& nPreSettlement,
                                                int& nPrePosition, int& nExchItems,
                                                int& nTimeDif, short* BeginTime, short* EndTime);
  // Bar i of pMinute; BeginTime is the running minute's start.
  static int CompressMinuteDataItem(char* buffer, int nType, int nTradingDay, int i,
                                    QL_Minute_Packet* pMinute, int BeginTime, int nPreClose,
                                    int nDec);
  // The stored block of nMinutes bars (the caller's bars are not changed):
  // a new[] buffer, nSize its length. A bar the block cannot carry ends it
  // and nMinutes becomes the bars written. Null for 0 or more than 4
  // periods.
  static char* CompressMinuteData(int nType, int nTradingDay, QL_Minute_Packet* pMinute,
                                  int& nMinutes, int& nSize, int nPreClose, int64_t iPreVolume,
                                  int nPreSettlement, int nPrePosition, int nExchItems,
                                  int nTimeDif, short* BeginTime, short* EndTime);

  // Older tick record (tick blocks of versions 0 and 1): applies the record
  // to pTick[nIndex] against pTick[nIndex - 1] (zeros for nIndex 0); bits
  // 0-3 of nMMPItems are the depth (at most 10 levels are taken), bit 7 the
  // order counts. Its book codes may end up to 4 bytes past the record, so
  // it reads at most 290 bytes (the longest record and those 4). A record
  // of type class 0x80 with a main part ends at L (its byte 0's length),
  // whatever bit 5 says. Returns the record's length, or 0: for a book code
  // that ends past those 4 bytes, with the values decoded before it applied
  // (pTick[nIndex] is the previous tick's copy with them); for a record
  // that runs past its 290 bytes, with the ticks unchanged, a repaired
  // previous book included.
  static int DecompressDynTickData(char* pbuffer, int nIndex, QL_Tick_Packet* pTick, int nType,
                                   int nMMPItems);
  // A tick block (a head, see recording/TickBlock.h, and one tick delta
  // record per tick): a new[] buffer, nSize its length, nTicks the records
  // written (a tick whose record is empty or cannot be carried is left out).
  // Ticks keep their time, marks, trade flag and, for indexes, inside and
  // outside volumes; a fund's value is its ExtData word 0. Not used:
  // nTradingDate, and the periods and time difference (the head has no room).
  static char* CompressTickData(int nType, int nMarket, int nTradingDate, QL_Tick_Packet* pTick,
                                int& nTicks, int& nSize, int nPreClose, int64_t iPreVolume,
                                int nMMPItems, int nExchItems, int nTimeDif, short* pnBegin,
                                short* pnEnd);
  // A tick block of nSize bytes: a new[] array of nItems + 16 ticks (grown
  // when the block holds more), nItems set to the ticks decoded; a record
  // that is malformed or runs past the block ends them. A negative nDate
  // (its negation is the date) says the head has no period table. Null for
  // a short or unsound head, a depth above 10 (5 for versions 0 and 1), or
  // without memory (nItems 0). Futures ticks take the previous settlement,
  // position and delta their head holds; a bond's first tick its value. A
  // Qnvx47 block (head length 0) has its records at byte 20 for type class
  // 0x70, else at byte 12.
  static QL_Tick_Packet* DecompressTickData(char* pbuffer, int nDate, int nSize, int& nItems,
                                            int& nType, int& nPreClose, int64_t& iPreVolume,
                                            int& nMMPItems, int* pnExchItems, int* pnTimeDif,
                                            short* pnBegin, short* pnEnd);
  // Qnvx47 ticks into pTick (room for nItems); reads at most what nItems
  // records can take. A record without a trade count keeps the running
  // count. Returns 0.
  static int DeCompressQnvx47Tick(unsigned char* pCompress, QL_Tick_Packet* pTick, int nType,
                                  int nItems);
  // Day bars: a new[] buffer of records (nStatus is not carried), nSize its
  // length; null (nSize 0) when a price lies beyond its code's range.
  static char* CompressDayViewData(QLBar_Day_Packet* pData, int nItems, int& nSize);
  // A new[] array of nItems + 2 zeroed bars with the records of the nSize
  // bytes decoded into the first ones, until a record runs past them; with
  // nSize 0 or less, nItems records as their length bytes say. Codes and
  // names keep the bytes they carry, as they stand.
  static QLBar_Day_Packet* DecompressDayViewData(char* pData, int nSize, int nItems);
};

#endif  // QLSAVE_QLSAVEDATA_H_
