// Record codecs without state: the static members of a class with no data,
// callable from any thread on caller-owned buffers.
#ifndef QLSAVE_QLSAVEDATA_H_
#define QLSAVE_QLSAVEDATA_H_

#include <cstdint>

#include "QLSave/QLXDataDefine.h"
#include "netframe/QLXAPIExport.h"

class QLXAPI_EXPORT CQLSaveData {
 public:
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
