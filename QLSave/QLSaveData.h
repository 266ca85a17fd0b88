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
};

#endif  // QLSAVE_QLSAVEDATA_H_
