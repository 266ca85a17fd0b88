// The record codecs of the record stream in the form its decoder calls them:
// each returns the record's length, 0 while it is incomplete, or the
// refusal and its reason (DecodeResult.h); a refused record changes nothing.
// The exported forms in MemSave.h and QLSaveData.h wrap these and keep their
// own integer results. Internal to the library.
#ifndef QLSAVE_STREAMRECORDS_H_
#define QLSAVE_STREAMRECORDS_H_

#include "QLSave/DecodeResult.h"
#include "QLSave/QLXDataDefine.h"

namespace QLRecord {

// The order-queue record (CMemSave::DecompressDynData_AB50): its body at
// pSend, nLen bytes available; p may be null for lengths only.
DecodeResult DecodeQueueRecord(QLMarketData_Packet* p, const char* pSend, int nLen,
                               int nUnsaveFlags);
// The head of a transaction or order record (CMemSave::DecompressDynData_Step
// and _Order): the item count and the item bytes' size.
DecodeResult DecodeItemsHead(const char* pSend, int& nItems, int& nSize, int nLen);
// The flags, historical-statistics and exchange-information records
// (CMemSave::DecompressDynData_Flags, _HisStat, _SSEInfo), from the type
// byte; p may be null for lengths only.
DecodeResult DecodeFlagsRecord(QLMarketData_Packet* p, const char* pSend, int nLen);
DecodeResult DecodeHisStatRecord(QLMarketData_Packet* p, const char* pSend, int nLen);
DecodeResult DecodeExchangeInfoRecord(QLMarketData_Packet* p, const char* pSend, int nLen);
// The broker-queue item (CQLSaveData::DecompressNsdDynBrokerDataItem) that
// starts with its length byte, which the caller has checked to be there.
DecodeResult DecodeBrokerItem(const char* p, QL_BrokerQueue_Packet* pBrokerData);

}  // namespace QLRecord

#endif  // QLSAVE_STREAMRECORDS_H_
