// A market store: the code table of one market at one data level, one
// QLMarketData_Packet per security addressed by its record number, and the
// store head in the slot of record 0. Packets live in blocks of 5000 that are
// created on demand and never move, so a packet's address stays valid for the
// store's life. The store takes no lock: its users serialise every call.
#ifndef QLSAVE_QLXSAVE_H_
#define QLSAVE_QLXSAVE_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "QLSave/BlockMgr.h"
#include "QLSave/MarketIds.h"
#include "QLSave/MemSave.h"
#include "QLSave/MemTick.h"
#include "QLSave/QLSCode.h"
#include "QLSave/QLXDataDefine.h"
#include "netframe/QLXAPIExport.h"

namespace QLRecord {
struct SnapshotUndo;
struct TouchedBook;
}

// The template of every store head: marker, head size, magic and status 1.
// Stores copy it and never write it, so stores may be built on any thread.
QLXAPI_EXPORT extern const QLMarketData_Head TS_FileHead;

// The store's 16-bit CRC of a byte string, in its signed 32-bit form.
QLXAPI_EXPORT int CalCRC(const char* pData, int nDataLen);

// Zeroes the packet and fills its identity from a code-table entry; a null
// packet is left alone.
QLXAPI_EXPORT void SetCodeInfoToMDDataBuffer(const QL_Code_Packet* pCode,
                                             QLMarketData_Packet* pMDData);

// Converts a compressed tick buffer of nSize bytes (its first byte is the
// length of its head) to the version-2 layout, which carries the previous
// close and volume in the head and the trading periods behind it. Returns a
// new[] buffer and sets nSize to its length, or null.
QLXAPI_EXPORT char* CreateSaveTickVer2(const char* pCompress, int& nSize, int nPreClose,
                                       int64_t nPreVolume, int nExchItems, int nTimeDif,
                                       const short* BeginTime, const short* EndTime);

class QLXAPI_EXPORT CQLXSave : public CQLSCode {
 public:
  // Processor types (SetProcessorType): the recording role keeps a save
  // buffer; the client role, the client core's, merges every record whole.
  static constexpr int kRecordingRole = 0;
  static constexpr int kClientRole = 2;

  CQLXSave();
  ~CQLXSave();

  // Gives the store its market, its role (2: client, no save buffer; 0:
  // recording, with a save buffer) and flags (any of kTickStoreFlags keeps a
  // tick store, see MemTick.h), and sets up the packet blocks. Returns 1.
  int SetProcessorType(const QLXMarketExchangeSet* pMarketSet, int nProcessorType,
                       int nProcessorFlags, int bMemMDFlag);
  int GetProcessorType();
  // Names the store's files under a directory (no file is created); 0, -2
  // when a directory was already set, -1 for a null directory.
  int SetQLDynDataDir(const char* pchDynDir);
  // Re-attaches a stored image: -3 without a file name, else LoadMarketData.
  int OpenQLDynData();
  // The image head's date, or -1 when block 0 holds no valid image.
  int LoadMarketData();
  // Builds the store from a code table whose entries carry their record
  // numbers. Returns 0, or -1 when the first block cannot be had.
  int CreateQLDynData(int nDate, const QL_Code_Packet* pCodeTable, int nCodeItems);
  // Adds a code and fills the packet of record nItems + 2 from it. Returns
  // the new count, or -1 when the code is present or the table is full.
  int AddCode(const QL_Code_Packet* pCode);

  // The packet of a record number (record 0's slot holds the head), creating
  // blocks on demand; null outside 0 to 3,989,999 or without memory.
  QLMarketData_Packet* GetMarketData(int nRecord);
  // The packet of a security code, or null.
  QLMarketData_Packet* GetMarketData(const char* pchCode);
  // The record number of a code, -1 when it is not in the table. A code
  // keeps its number while the store lives.
  int RecordOfCode(const char* pchCode);

  // The market's settings; depth and book flags may be set before creation.
  QLXMarketExchangeSet* GetMarketSet();
  // The head in record 0's slot, null before creation.
  QLMarketData_Head* GetMarketDataHead();

  // Head fields; each gives 0 when there is no head.
  int SetLastLoadTimes(int nLoadTimes);
  int GetLastLoadTimes();
  int SetMDDataStatus(int nStatus);
  int GetMDDataStatus();
  int SetDataVersion(int nVersion);  // returns the previous version
  int GetDataVersion();
  int64_t SetSaveFlags(int64_t iFlags);

  int GetMDMemInfo(int& nBlocks, int& nTotalItems, int& nBufferItems);
  int GetTKMemInfo(int& nBlocks, int& nTotalItems, int& nBufferItems);
  int GetSVMemInfo(int& nBlocks, int& nTotalSize, int& nBufferSize);
  void FreeTick();
  void FreeSave();
  // Releases the packet blocks and the head; only destruction may follow.
  void FreeMarketDataMem();

  // Save buffer of the recording role (type 0, or shared memory). Without
  // one these give: OpenQLSaveData and InitQLSaveData 0, the head null, the
  // sizes and reserved words 0, reads and writes -1, WriteSaveHead 0.
  // Offsets of ReadSaveData, WriteSaveData and FillInvalidData (byte 254)
  // count from the code block.
  int OpenQLSaveData();
  int InitQLSaveData(std::vector<AddFileInfo>& fileList);
  int SetQLSaveDataFile(const char* pchSVFile);
  int SetQLDBFDataFile(const char* pDBFFile);
  int HasSavedSaveData();
  int SaveSaveDataAndDBF2File();
  QLXSaveData_Head* GetQLXSaveDataHead();
  int GetDResvValue(int nIndex);
  int SetResvValue(int nIndex, int nValue);
  int GetSaveDataSize();
  int ReadSaveData(unsigned long nOffset, char* pBuf, int nLen);
  int WriteSaveData(unsigned long nOffset, const char* pBuf, int nLen);
  int FillInvalidData(unsigned long nOffset, int nLen);
  int WriteSaveHead(const char* pBuf, int nLen);

  // Tick series of a security, read back from the tick store and decoded
  // into a new[] array (the caller releases it), nItems its length; null with
  // a count of 0 without the code, a tick store or a series. Matches read
  // kind 2, broker queues the kind 6 they are written to. ReadDynSaveData
  // gives a series' raw bytes (a tick block widened to version 2; minutes
  // built from the ticks).
  QL_Tick_Packet* GetDynTickData(const char* pchCode, int& nItems);
  QL_Minute_Packet* GetDynMinuteData(const char* pchCode, int& nItems);
  QL_BrokerQueue_Packet* GetDynBrokerQueueData(const char* pchCode, int& nItems);
  QL_Match_Packet* GetDynMatchData(const char* pchCode, int& nItems);
  QL_Step_Packet* GetDynStepData(const char* pchCode, int& nItems);
  QL_OrderQueue_Packet* GetDynOrderQueueData(const char* pchCode, int& nItems);
  QL_Order_Packet* GetDynOrderData(const char* pchCode, int& nItems);
  char* ReadDynSaveData(const char* pchCode, int nTKType, int& nSize, int& nItems);

  // The store is never kept in a file: the image and break-point members do
  // nothing and report that nothing was saved or found.
  // SaveSaveDataAndDBF2File reports 0: nothing was saved.
  QL_Links_Packet* GetMDLinked(int nRecord);
  int SaveDynData2File();
  int LoadBreakPoint();
  void SaveCodeTable(const char* pchFileName);
  void FreeBeakPointMem();
  QLMarketData_BreakPoint_Head* GetMarketDataBrekpointHead();
  int DoSaveMarketDataBreakpoint(int nSnapShotPos, int bForce);
  QLMarketData_Packet* GetMarketDataBreakpoint(int& nDate, int& nMaxItems, int& nItems,
                                               int& nSnapShotPos);
  int SaveMarketDataBreakpoint(int nSnapShotPos, int nOrder, int bForce);
  int SaveMarketDataBreakpoint();
  int RestoreMarketDataBreakpoint();
  // Copies nItems packets into records 2 to nItems + 1 and makes them the
  // store's securities. Returns the count copied.
  int RestoreMarketDataBreakpoint(const QLMarketData_Packet* pMDDataBP, int nItems);

  // Merging decoded records (QLXSaveMerge.cpp). psData is a decoded packet:
  // the decoder's copy of the stored packet with one record applied; the
  // merge decides field by field what the stored packet takes from it and
  // ORs into the change bits: 0x01 some field changed, 0x02 a trade field
  // changed, 0x04 the best-price order queue changed, 0x08 a trade update
  // was seen. A client-role store (any type but 0) starts them at 0x13 and
  // so stores every merge; the recording role (type 0) starts at 0.

  // Merges psData into the packet of `record` (2 to the head's nItems + 1)
  // with the time stamp atime in the packet's time form; -1 stands for now,
  // in seconds since midnight UTC. Returns 1 when an index record was
  // merged, else 0 (also for a record number without a security, which
  // changes nothing). Of psData the merge reads chName, the fields from
  // nType to nEndTime and from nTranslateFlag to OrderQueue (both
  // included), Exdata, nPrePrice and nCurrentVol.
  int ProcessMarketData(const QLMarketData_Packet* psData, int record, int atime);
  // The index rule: pOldData is the stored packet, pfdata the working one.
  // Returns 1 when the index record was merged, 0 when it was skipped.
  int ProcessorNsdDynamicData_Index(const QLMarketData_Packet* pOldData,
                                    QLMarketData_Packet* pfdata,
                                    const QLMarketData_Packet* psData, int record,
                                    int& nChangeFlags);
  // The checks update the working packet pfdata from psData and return the
  // change bits' bit 0x01, except where noted.
  int Check_BasePrice(QLMarketData_Packet* pfdata, const QLMarketData_Packet* psData,
                      int& nChangeFlags);
  // A trade update: last price, direction, volumes, turnover, trade count.
  int Check_Match(QLMarketData_Packet* pfdata, const QLMarketData_Packet* psData,
                  int& nChangeFlags);
  // The order book: best prices only for class 0x80 (returns 0), Hong Kong
  // rules for market 6, mainland rules for the others.
  int Check_AskBid(int record, QLMarketData_Packet* pfdata, const QLMarketData_Packet* psData,
                   int& nChangeFlags);
  int Check_AskBid_CN(int record, QLMarketData_Packet* pfdata,
                      const QLMarketData_Packet* psData, int& nChangeFlags);
  int Check_AskBid_HK(int record, QLMarketData_Packet* pfdata,
                      const QLMarketData_Packet* psData, int& nChangeFlags);
  // Takes psData's whole order queue when any byte differs and sets 0x04;
  // returns the change bits AND 0x04. The decoder calls it with the stored
  // packet as pfdata for order-queue records.
  int Check_OrderQueue(int record, QLMarketData_Packet* pfdata,
                       const QLMarketData_Packet* psData, int& nChangeFlags);
  // The extra-data words by class; nCurrentVol is not used.
  int Check_Exdata(QLMarketData_Packet* pfdata, const QLMarketData_Packet* psData,
                   int nCurrentVol, int& nChangeFlags);
  // Trade, order and volatility indicators, status, dividend indicator,
  // prefix and free text. Returns 1.
  int Check_Flags(QLMarketData_Packet* pfdata, const QLMarketData_Packet* psData,
                  int& nChangeFlags);

  // Preparing transactions, orders and order queues for a recording store's
  // tick store and save buffer: each transaction (order) is coded against
  // the one before, the series' first against zeros, and the items coded
  // are appended to the tick store (with processor flag kRecordSteps or
  // kRecordOrders; else the packet counts them) and to the save buffer; the
  // packet keeps the last. Without either they do nothing. Return 1.
  int ProcessStepData(const char* pchCode, const QL_Step_Packet* pStep, int nSteps);
  int ProcessOrderData(const char* pchCode, const QL_Order_Packet* pOrder, int nOrders);
  int ProcessOrderQueueData(const char* pchCode, const QL_OrderQueue_Packet* pAB50, int nSide);

 protected:
  // Hands the packet file name and the block geometry to the block manager.
  void ConfigureBlocks();
  // Builds the tick store the processor flags ask for, or releases it.
  void ReplaceTickStore();
  // Series nTKType of a code's packet as the tick store holds it: its bytes
  // (null without the code, a tick store or a series) and its packet.
  struct TickSeries {
    std::unique_ptr<char[]> bytes;
    int size;
    QLMarketData_Packet* packet;
  };
  TickSeries ReadSeries(const char* pchCode, int nTKType, int& nItems);
  // The series decoded by decode(bytes, size, packet), or null with nItems 0.
  template <typename T, typename Decode>
  static T* DecodeSeries(const TickSeries& series, int& nItems, Decode decode);
  template <typename Item>
  int ProcessItems(const char* pchCode, const Item* pItems, int nItems);

  // What a merge hands to the tick store and, in the recording role, to the
  // save buffer (QLXSaveRecording.cpp); each does nothing without them.
  // A stored change: the tick store's series from pOldData to pdata.
  void RecordTick(const QLMarketData_Packet* pOldData, QLMarketData_Packet* pdata);
  // pdata's new name.
  void RecordNameChange(int record, QLMarketData_Packet* pdata);
  // psData's order queue, which differs from pfdata's: pfdata takes it and
  // its series counters.
  void RecordOrderQueue(int record, QLMarketData_Packet* pfdata, const QLMarketData_Packet* psData);
  // Before the working copy is stored: a changed Hong Kong broker queue of
  // `in` (taken into work; none when in is null), then the snapshot and flags
  // change from before.
  void RecordChange(int record, const QLMarketData_Packet& before, QLMarketData_Packet& work,
                    const QLMarketData_Packet* in);

  // What a decoded packet holds: a whole record, or only the parts of one
  // that a snapshot record decodes. A snapshot carries neither an order
  // queue nor a name, so the merge then reads neither and takes them as
  // equal to the stored ones.
  enum class Decoded { kWholeRecord, kSnapshotParts };
  // ProcessMarketData into `stored`, the packet of `record` (2 to the head's
  // nItems + 1; the head exists). The book entries of psData that may differ
  // from the stored ones are those `touched` marks: the merge of the book
  // looks at no other.
  QLXAPI_INTERNAL int MergeMarketData(const QLMarketData_Packet* psData,
                                      QLMarketData_Packet* stored, int record, int atime,
                                      Decoded decoded, const QLRecord::TouchedBook& touched);
  // Check_AskBid with the entries to look at.
  QLXAPI_INTERNAL int MergeBook(QLMarketData_Packet* pfdata, const QLMarketData_Packet* psData,
                                const QLRecord::TouchedBook& touched, int& nChangeFlags);

  // Whether a snapshot record may be decoded into its stored packet in place
  // and merged there: in the client role without a tick store, where every
  // merge is stored whole and nothing records the packet as it was.
  bool MergesInPlace() const { return m_nProcessorType == kClientRole && !m_pTick; }
  // Whether the merge takes a book's order counts (the Hong Kong rules).
  bool MergesOrderCounts() const { return m_MarketSet.nMarketID == MarketId::kHongKong; }
  // The merge of a snapshot record that was decoded into `stored` in place,
  // the old values of the fields it wrote being in `undo` (SnapshotUndo.h):
  // `stored` ends as MergeMarketData would leave it from a decoded copy
  // (Decoded::kSnapshotParts, the record's own time), head times included.
  // REQUIRES: MergesInPlace() and the head exists.
  QLXAPI_INTERNAL void MergeSnapshotInPlace(QLMarketData_Packet& stored,
                                            const QLRecord::SnapshotUndo& undo);

  QLXMarketExchangeSet m_MarketSet;
  int m_nProcessorType;
  int m_nProcessorFlags;
  int m_nDynDate;
  QLMarketData_Head* m_pMDHead;  // in record 0's slot; null before creation
  char m_chMDFile[260];
  char m_chTKFile[260];
  char m_chDynDir[260];
  char m_chSVFile[260];
  char m_chDBFFile[260];
  QLMarketData_Head m_MDHead;  // member copy of the head
  std::unique_ptr<CMemSave> m_pSave;
  std::unique_ptr<CMemTick> m_pTick;
  bool m_bInSharedMem;
  int m_nTickBlockSize;
  int m_nMDBlockSize;  // packets a block
  int64_t m_iSaveFlags;
  std::unique_ptr<CBlockMgr> m_pMdBlockMgr;
};

#endif  // QLSAVE_QLXSAVE_H_
