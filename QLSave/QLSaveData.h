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
  // previous tick, against pTick[nIndex - 1] (zeros when nIndex is 0). Returns
  // 0, or -1 for a malformed block (pTick[nIndex] is then partly updated).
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
};

#endif  // QLSAVE_QLSAVEDATA_H_
