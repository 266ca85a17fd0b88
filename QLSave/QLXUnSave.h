// The decoder of a market's record stream. CQLXUnSave is the market's store
// (CQLXSave) with the decoder added: it takes one record at a time from the
// front of the caller's buffer, decodes it into the store (a client store's
// snapshots in place, with an undo log of the fields they write; order
// queues, and other stores' snapshots, through a scratch copy that is merged
// only once the record has decoded whole) and describes what happened in a
// data-feed packet.
//
// Results of UnSaveQLXData: the bytes consumed (at least 1); 0 while the
// record is incomplete, before the store has its head, or when the replay
// filter holds the record back (the caller keeps the bytes and calls again
// with more); -1 when scan-only mode refuses a call that would store; -2 for
// a malformed record. DecodeRecord, the library's own form, says why a
// record was refused (DecodeResult.h). A record that yields 0 or less
// leaves the store byte for byte as it was. Some complete records still wait for a few more
// bytes (a server always sends more): a snapshot until at least 4 bytes
// follow its record number; broker, statistics, file and some extension
// records until 2 or 3 bytes follow them; and an order-queue record until the next record's number and type have
// arrived, since a snapshot of the same security that follows it is
// delivered together with it. So a stream cut into chunks of any size
// decodes exactly as when whole.
//
// Like the store, the decoder takes no lock and keeps no global state: one
// thread at a time drives one decoder, and decoders of different stores may
// run on different threads. The item arrays it delivers come from a pool of
// its own (ItemArrayPool.h): the receiver releases each with
// ReleaseDataFeedItems, on any thread, before or after the decoder is
// destroyed.
#ifndef QLSAVE_QLXUNSAVE_H_
#define QLSAVE_QLXUNSAVE_H_

#include <cstdint>

#include "QLSave/DecodeResult.h"
#include "QLSave/ItemArrayPool.h"
#include "QLSave/QLXDataDefine.h"
#include "QLSave/QLXSave.h"
#include "QLSave/SnapshotUndo.h"
#include "netframe/QLXAPIExport.h"

// Filter bits of QLXDynData_DataFeed_Packet::nDFType: kinds not to deliver.
constexpr int DFFILTER_NOSTEP = 0x100;
constexpr int DFFILTER_NOQUEUE = 0x200;
constexpr int DFFILTER_NOORDER = 0x1000;
// A bit of nDFType the library's own receiver sets: item arrays come from
// the decoder's pool and go back to it through ReleaseDataFeedItems, so a
// delivered record costs no heap allocation. Without it an array is made
// with array new and released with array delete, by whoever receives it.
constexpr int DFFLAG_POOLED_ITEMS = 0x10000;

// QLXDynData_DataFeed_Packet::nType: what a record delivered.
constexpr int DFTYPE_MARKETDATA = 1;
constexpr int DFTYPE_ORDERQUEUE = 2;
constexpr int DFTYPE_TRANSACTION = 3;
constexpr int DFTYPE_ORDER = 6;
constexpr int DFTYPE_NEWCODE = 9;
constexpr int DFTYPE_NAMECHANGE = 10;
constexpr int DFTYPE_MARKETEVENT = 11;
constexpr int DFTYPE_SNAPSHOTTIME = 12;
constexpr int DFTYPE_FILE = 13;

// One decoded record as handed to the client core. Every call sets nType 0,
// nRecord the raw record number (-1 for a filler), nSide 0 and pData null;
// the other fields are set only for the kinds that use them.
struct QLXDynData_DataFeed_Packet {
  int32_t nDFType;    // input: DFFILTER_ bits; left unchanged
  int32_t nRecord;    // deliveries: the market id in bits 16-31, the record below
  int32_t nType;      // DFTYPE_, 0 for nothing to deliver
  int32_t nSide;      // order-queue sides: 1 ask, 2 bid, 3 both
  int32_t nBegin;     // transactions and orders: how many the security had before
  int32_t nItems;     // items in pData; DFTYPE_SNAPSHOTTIME: the exchange date
  int32_t nItemSize;  // bytes an item; DFTYPE_SNAPSHOTTIME: the exchange time
  const QLMarketData_Packet* pMDData;  // the security's stored record, or null
  // An array for the receiver: QL_Step_Packet[nItems],
  // QL_Order_Packet[nItems] or QL_OrderQueue_Packet[1] (from the decoder's
  // pool with DFFLAG_POOLED_ITEMS, else made with new[]), or for a file a
  // char[nItemSize] made with new[] holding a QL_File_Packet. Release it
  // once with ReleaseDataFeedItems.
  void* pData;
};

// Releases the packet's item array (to its decoder's pool when nDFType has
// DFFLAG_POOLED_ITEMS, otherwise with array delete), on any thread, and
// clears pData.
void ReleaseDataFeedItems(QLXDynData_DataFeed_Packet* pDFHead);

// Length rules of the level-2 extension records: each returns the length,
// or 0 when it is not yet available. pbuffer is the length field (byte 3
// of the record) and nLen the bytes readable from there.
QLXAPI_EXPORT int _Delete_DecompressLevel2MarketData_TopAB(char* pbuffer, int nLen);
QLXAPI_EXPORT int _Delete_DecompressLevel2MarketData_TopCancel(char* pbuffer, int nLen);
QLXAPI_EXPORT int _Delete_DecompressLevel2MarketData_TopTotalCancel(char* pbuffer, int nLen);
QLXAPI_EXPORT int _Delete_DecompressLevel2MarketData_TopIndustry(char* pbuffer, int nLen);
// The overview record from its record number: byte 3 when byte 3 - 2 <= nLen
// (the bytes available less 2).
QLXAPI_EXPORT int _Delete_DecompressLevel2MarketData_OverView(char* pbuffer, int nLen);
// Walks a TopIndustry body at pbuffer, which the caller has received
// whole, and returns its length; the values are not kept.
QLXAPI_EXPORT int _Delete_DecompressLevel2MarketData_TopIndustry(char* pbuffer);

class QLXAPI_EXPORT CQLXUnSave : public CQLXSave {
 public:
  CQLXUnSave();
  ~CQLXUnSave();

  // Decodes the record at pBuffer, of which nLen bytes are available.
  // nUnSaveFlags non-zero finds lengths only, without the store. pDFHead
  // may be null. nDate and nTime drive the replay filter (-1 and -1 turn it
  // off); pnNextDate and pnNextTime, when not null, receive the date and the
  // seconds of each snapshot decoded with the store. Results above.
  int UnSaveQLXData(char* pBuffer, int nLen, int nUnSaveFlags, QLXDynData_DataFeed_Packet* pDFHead,
                    int nDate, int nTime, int* pnNextDate, int* pnNextTime);
  // The same, with the reason of a refusal.
  QLXAPI_INTERNAL QLRecord::DecodeResult DecodeRecord(char* pBuffer, int nLen, int nUnSaveFlags,
                                                      QLXDynData_DataFeed_Packet* pDFHead,
                                                      int nDate, int nTime, int* pnNextDate,
                                                      int* pnNextTime);
  // Decodes a whole buffer, record after record, delivering nothing, while
  // more than 5 bytes remain and records decode; ProcessedLen follows the
  // bytes consumed. Returns them, or -1 in scan-only mode for a storing call.
  int RestoreQLSave(char* pBuffer, int nLen, int nUnSaveFlags, int nDate, int nTime,
                    int& ProcessedLen);
  // The market's code-table block (at its head, past the 0xFF 0xFF marker):
  // a new[] array of nItems entries, or null.
  QL_Code_Packet* DecompressCodeTable(char* pSend, int nlen, int& nItems);
  // From now on only length-finding calls are served and the store's memory
  // is released. Does nothing without a store head, or a second time.
  void EnableScanModeOnly();

  CQLXUnSave(const CQLXUnSave&) = delete;
  CQLXUnSave& operator=(const CQLXUnSave&) = delete;

 private:
  struct Call;  // the record being decoded and where its result goes

  // Each returns the bytes of the record it decodes, 0 or the refusal.
  typedef QLRecord::DecodeResult Result;
  Result UnSaveControl(const Call& call);
  Result UnSaveExtension(const Call& call);
  Result UnSaveFile(const Call& call, int length);
  Result UnSaveSecurity(const Call& call);
  Result UnSaveSnapshot(const Call& call, QLMarketData_Packet* stored);
  Result UnSaveOrderQueue(const Call& call, QLMarketData_Packet* stored);
  Result UnSaveBrokerQueue(const Call& call, QLMarketData_Packet* stored);
  template <typename Item>
  QLXAPI_INTERNAL Result UnSaveItems(const Call& call, QLMarketData_Packet* stored);
  Result UnSaveStatusRecord(const Call& call, QLMarketData_Packet* stored);
  Result UnSaveNewCode(const Call& call);
  // Decodes a snapshot body of the security's record `stored`, applies the
  // replay filter and merges: in place when the store merges in place,
  // else into the scratch copy (taken here when `decoded` is
  // kSnapshotParts, else the whole record already there). Returns the body
  // length, 0 when incomplete or held back, or the refusal; only a returned
  // length leaves the record changed.
  Result DecodeAndMergeSnapshot(const Call& call, QLMarketData_Packet* stored, char* body,
                                int avail, Decoded decoded);

  // Asks the processor for the parts of its stored record that the record
  // at `record` (avail bytes) will touch, when its number and type are
  // there. Called with the record after the one just decoded, so that the
  // memory arrives while the caller delivers: with thousands of securities
  // a packet is seldom in the cache. A hint: it reads no packet and changes
  // nothing.
  void PrefetchRecord(const char* record, int avail) const;

  bool m_bScanModeOnly;
  int m_nAskBidDeeps;  // the head's, kept for scan-only mode
  int m_nAskBidFlags;
  // A security's record being decoded: a whole copy of the stored one, or
  // for a lone snapshot only the parts that snapshots decode and merge.
  QLMarketData_Packet m_Scratch;
  // The old values of what a snapshot decoded in place wrote.
  QLRecord::SnapshotUndo m_Undo;
  // The item arrays of deliveries.
  ItemArrayPool m_ItemArrays;
};

#endif  // QLSAVE_QLXUNSAVE_H_
