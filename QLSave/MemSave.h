// The save buffer of a recording store and the codecs of its records. The
// codecs use no member data and are static, so that the record-stream decoder
// calls them without a buffer.
//
// The buffer (QLSave/recording/MemSaveBuffer.cpp) is one growable byte area
// in blocks of a block manager: the save head (QLXSaveData_Head), the file
// area, the market's code block from nCodeOffset (0xFF 0xFF, the code-table
// head, the entries), then records appended in the record-stream format, so
// that the area from nCodeOffset on replays the market's day. nDataSize
// counts the bytes from nCodeOffset to the end. Blocks never move; a block
// that cannot be had ends a write early. The buffer takes no lock: its market
// store's users serialise every call.
#ifndef QLSAVE_MEMSAVE_H_
#define QLSAVE_MEMSAVE_H_

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "QLSave/BlockMgr.h"
#include "QLSave/QLXDataDefine.h"
#include "netframe/QLXAPIExport.h"

class CQLXSave;

// A file offered to a save buffer: its name and the name it is saved under.
typedef std::pair<std::string, std::string> AddFileInfo;

// The id of a market code ("SZ" 0, "SH" 1, ... "DC" 13), comparing its first
// two characters only (so "SHF" is 1); -1 for another code or null.
QLXAPI_EXPORT int GetMarketID(char* pchCode);
// Writes the code of market id chMarketID (0 "SZ" to 13 "DCE") without a
// terminator; another id sets pchCode[0] to NUL.
QLXAPI_EXPORT void SetMarketFlag(char chMarketID, char* pchCode);
// Files are not kept: these write nothing (AddFile returns 0).
QLXAPI_EXPORT void SaveFileToTSDBInfoData(const char* pfilename, char* pData, int lFileSize,
                                          int lFileDate, int lFileTime, char* pchMarket,
                                          int nDynDate);
QLXAPI_EXPORT int AddFile(const char* pfilename, const char* pchSaveFileName, char* pData);

class QLXAPI_EXPORT CMemSave {
 public:
  // ---- The buffer ----
  // Results: the byte operations return the bytes done, fewer when a block
  // cannot be had, and -1 for a refused call (no save head, a negative
  // length, or an end beyond the 32-bit data size); a read gives 0 at or
  // past the end. The record writers return the bytes appended, 0 when their
  // encoder produced nothing, and -1 when the record cannot be encoded or
  // appended (nothing is then appended).

  // A buffer with a dynamic-data directory: blocks of 64 MiB of a file kept
  // in shared memory, which this library never creates, so the buffer stays
  // empty (no save head). Without one (and in the memory form): heap blocks
  // of 16 MiB, at most 385. One block is created at construction; when it
  // cannot be had the buffer has no save head.
  CMemSave(int nMarketID, char* pchMarket, int nDataLevel, int nTestFlag, const char* pchSaveFile,
           const char* pchDynDataDir);
  CMemSave(int nMarketID, char* pchMarket, int nDataLevel, int nTestFlag);
  ~CMemSave();

  int Read(unsigned long nPos, char* pData, int nLen);
  // Copies nLen bytes to nPos; the data size becomes the larger of the old
  // one and the write's end (less nCodeOffset).
  int Write(unsigned long nPos, const char* pData, int nLen);
  int MemSetData(unsigned long nPos, int value, int nLen);
  // Writes at the end of the data; refused (-1) before InitSaveData.
  int AppendData(const char* pData, int nLen);
  void GetMemInfo(int& nBlocks, int& nTotalSize, int& nBufferSize);
  // Takes depth, book flags, market id, level, third key number and market
  // code from the store's head. Returns 1, or 0 without a head.
  int LoadConfigs(CQLXSave* pSave);
  // Lays out the head, the (empty) file area and the code block of the
  // store's securities with their exchange-information records. Returns 1,
  // or 0 without a save head or a store head.
  int InitSaveData(CQLXSave* pSave, std::vector<AddFileInfo>& fileList);
  // Nothing is kept in files: these do nothing, the last two return 0.
  void SaveToFile();
  int HasSavedToFile();
  int SetMemSaveSize(int* pnMemSaveSize, int nMemSaveBlocks);
  // The low three bytes of nData, low byte first.
  static void Set3BytesData(char* pData, int nData);

  // ---- Record writers (QLSave/recording/MemSaveWriters.cpp) ----
  // priceBuffer is the security's packet as it is now, pSave what the
  // stream's receiver holds (null: nothing, a full image); the encoders
  // bring pSave up to what they wrote.

  // The code block at nCodeOffset for records 2 to pDynHead->nItems + 1 of
  // priceBuffer (indexed by record number), then their statistics,
  // exchange-information and, with pLinks (indexed the same), linked-code
  // records.
  int SaveCodeInfo(int nDate, QLMarketData_Packet* priceBuffer, QL_Links_Packet* pLinks,
                   QLMarketData_Head* pDynHead);
  // A new-code record of one security (priceBuffer is its packet).
  int SaveCodeInfo(int record, QLMarketData_Packet* priceBuffer);
  // The snapshot record and, unless bit 0 of iSaveFlags is set, the flags
  // record. A flag change reaches the stream once: in the snapshot's flags
  // group, or else in the flags record.
  int SaveDynData(int record, QLMarketData_Packet* priceBuffer, QLMarketData_Packet* pSave,
                  long iSaveFlags);
  int SaveDynData_Flags(int record, QLMarketData_Packet* priceBuffer, QLMarketData_Packet* pSave);
  int SaveDynData_AB50(int record, QLMarketData_Packet* priceBuffer, QLMarketData_Packet* pSave);
  // A broker-queue record (type 0x90) of the change from pSave.
  int SaveDynData_HKSDQ(int record, QLMarketData_Packet* priceBuffer, QLMarketData_Packet* pSave);
  // The name-change control record of priceBuffer's name (two names, one
  // record).
  int SaveDynData_NameChanged(int record, QLMarketData_Packet* priceBuffer);
  int Save_NameChanged(int record, QLMarketData_Packet* priceBuffer);
  // The exchange snapshot-time control record from the base date and time:
  // relative where it can carry the change, absolute otherwise. Returns the
  // record's length, 0 when nothing changed, -1 for a time neither holds.
  int SaveSESnapshotTime(int nBaseDate, int nDate, int nBaseTime, int nTime);
  // The control record that moves the minute to lastminute (0 to 65535).
  int SaveMoveMinuteData(int lastminute);
  // A transaction (order) record of nItems items in nSize bytes at pbuffer;
  // counts and sizes beyond 3 bytes are refused.
  int SaveStepData(int record, char* pbuffer, int nItems, int nSize);
  int SaveOrderData(int record, char* pbuffer, int nItems, int nSize);
  // An order-queue series record (type 0xE4) of pbuffer less its first two
  // bytes, nSize bytes in all.
  int SaveOrderQueueData(int record, char* pbuffer, int nItems, int nSize);
  // Exchange-information records of records 2 to nItems + 1 of priceBuffer
  // (indexed by record number), or of one security (priceBuffer its packet).
  int SaveSSEInfo(QLMarketData_Packet* priceBuffer, int nItems);
  int SaveSSEInfo(int record, QLMarketData_Packet* priceBuffer);
  // Statistics records, which are not produced: 0.
  int SaveHisInfo(QLMarketData_Packet* priceBuffer, int nItems);
  int SaveHisInfo(int record, QLMarketData_Packet* priceBuffer);
  // Linked-code records of records 2 to nItems + 1 of pLinks (indexed by
  // record number).
  int SaveLinkedCode(QL_Links_Packet* pLinks, int nItems);
  // A file extension record: 0 without data or name; -1 for a name longer
  // than 255 bytes or a record beyond 24 bits.
  int CompressFile(char chType, char* pchFileType, char* pchFile, char* pData, int nDataLen,
                   int nDate, int nTime);
  // A page-text extension record of the lines numbered 1 to 23 (84 bytes
  // apart at pchPageText, 80 of them text); its count is the entries
  // written. 0 for nLines <= 0.
  int Save_HKPageText(int nPageNumber, char* pchPageText, int* pnPageLine, int nLines);
  // A file record of a file as QLCODE::getinfo_ZPKFile describes it; that
  // reports none, so nothing is appended and the result is 0.
  int AddFile(const char* pchFilename, int nDynDate, int bVSSFlag);
  // The name-change control record: 0, 0, class 0x10, length, sub-kind 10,
  // the record number, the name (at most 16 bytes). Returns its length.
  static int CompressDynData_NameChanged(int record, QLMarketData_Packet* priceBuffer,
                                         char* pbuffer);

  // Code-table block: the 104-byte QLSaveDataCode_Head at pSend, then one
  // delta-coded entry per security. nlen is the block's length (without the
  // 0xFF 0xFF marker in front of it). Returns a new[] array of nItems entries
  // numbered 2, 3, ... in block order, or null for a block without entries or
  // a malformed one (nItems is then 0, or the head's count when that is 0 or
  // less). Of a block of more than kQLMaxCodeItems entries, the first
  // kQLMaxCodeItems: the others cannot be numbered (the head's nItems says
  // how many there are).
  static QL_Code_Packet* DecompressCodeTable(int nExchID, char* pSend, int nlen, int& nItems);
  // The same for the code block of a save buffer of nlen bytes at pSend.
  static QL_Code_Packet* DecompressCodeTable(char* pSend, int nlen, int& nItems);
  // Decodes entry i of a block into pCode[i]; entries after the first are
  // coded against pCode[i - 1]. The running values are carried from entry to
  // entry. pSend must hold the entry's length byte and as many bytes as it
  // announces. Returns that length, or -1 for a malformed entry (pCode[i] is
  // then undefined).
  static int DecompressCodeTable(int i, int& nType, int& lLotSize, char* chCurrencyCode,
                                 _GUID& guid, int& nID, char* pSend, QL_Code_Packet* pCode);
  // Encodes the security of priceBuffer as one entry: in the first-entry form
  // when i is 2, otherwise against the previous code pchCode (32 bytes, then
  // updated) and the running values (updated). Returns the entry's length.
  static int CompressCodeTable(int exch_id, int i, char* pchCode, int& nType, int& lLotSize,
                               char* chCurrencyCode, _GUID& guid, int& nID,
                               QLMarketData_Packet* priceBuffer, char* pSend);

  // File payload of nLen bytes: a QLXSaveData_File head and a pqz block.
  // When the block yields exactly nFileSize bytes, *ppData receives them
  // (new[], the caller releases them) with the name, length, date and time.
  // Returns the bytes consumed, or -1 for a payload that does not fit nLen or
  // announces no data.
  static int DecompressFile(char* p, int nLen, char& chType, char* pchFileType, char* pchFile,
                            char** ppData, int& nDateLen, int& nDate, int& nTime);

  // Linked-code record (type 0xE0) from its record number, nLen bytes
  // available. Returns the record's length, 0 when it is not complete, -1
  // when it is shorter than its own head.
  static int DecompressDynData_LinkedCode(QL_Links_Packet* pLinks, char* pbuffer, int nLen);
  // Writes the record for record number record; 0 when nLinks is 0 or less.
  static int CompressDynData_LinkedCode(int record, QL_Links_Packet* pLinks, char* pbuffer);

  // Transactions, orders and broker queues.
  //
  // Head of a transaction (type 0xB0-0xBF) or order (0xA0-0xAF) record at
  // its type byte pSend, nLen bytes available: nItems the item count, nSize
  // the bytes of items that follow the head. Returns the head's length, 0
  // when it is not complete, -1 when the count exceeds nSize / 2 (an item
  // takes at least two bytes). priceBuffer_UNUSE is not used.
  static int DecompressDynData_Step(QLMarketData_Packet* priceBuffer_UNUSE, char* pSend, int& nItems,
                                    int& nSize, int nLen);
  static int DecompressDynData_Order(QLMarketData_Packet* priceBuffer_UNUSE, char* pSend, int& nItems,
                                     int& nSize, int nLen);
  // As CQLSaveData::DecompressNsdDynStepDataItem (OrderDataItem), and an
  // item whose index a positive nFlagBlock divides starts from zero as well.
  static int DecompressNsdDynStepData(char* pbuffer, int nIndex, QL_Step_Packet* pStep, int nFlagBlock);
  static int DecompressNsdDynOrderData(char* pbuffer, int nIndex, QL_Order_Packet* pOrder, int nFlagBlock);
  // As CQLSaveData::DecompressNsdDynBrokerDataItem for items whose side
  // groups carry no time: every side read takes nTime.
  static int DecompressNsdDynBrokerData(char* pbuffer, int nTime, QL_BrokerQueue_Packet* pBrokerData);

  // ---- Snapshot, order-queue, flags, statistics and exchange records ----
  // Each decoder takes a record body (from its type byte on) of which nLen
  // bytes are available and changes a security's record in place. It returns
  // the bytes consumed, 0 while the record is incomplete, or a negative
  // result for a malformed record (impossible lengths or counts, a value
  // beyond the record's length); on 0 or less the record is unchanged.

  // Snapshot record (types 0x00 to 0x7F): time step, base block, book or
  // index block. nMMPItems and nMMPFlags are the market's book depth and
  // flags. With nUnsaveFlags set only the length is found (the record may be
  // null).
  static int DecompressLevel2SvrDynHQ(QLMarketData_Packet* priceBufferSave, char* pSend,
                                      int nLen, int nMMPItems, int nMMPFlags, int nUnsaveFlags);
  // A base block (match, day statistics, extra data, milliseconds, flags) at
  // its length byte, whose whole length the caller has checked to be there.
  // Returns that length, or -1 for a malformed block.
  static int DecompressDynData_Base(QLMarketData_Packet* priceBuffer, int mindec, char* pSend);
  // A book block (an index block for indexes) at its length byte, as
  // CQLSaveData::DecompressNsdDynTickData_ABData.
  static int DecompressDynData_AB(QLMarketData_Packet* priceBuffer, int mindec, char* pSend,
                                  int nMMPItems, int nMMPFlags);
  // Order-queue record (types 0x80 to 0x8F): ask and bid side records.
  static int DecompressDynData_AB50(QLMarketData_Packet* priceBuffer, char* pSend, int nLen,
                                    int nUnsaveFlags);
  // Flags record (0xF0 to 0xF3), historical-statistics record (0xC0 to 0xCF)
  // and exchange-information record (0xF8 to 0xFB); each returns its length
  // byte less 2. A null record only checks the record.
  static int DecompressDynData_Flags(QLMarketData_Packet* priceBuffer, char* pSend, int nlen);
  static int DecompressDynData_HisStat(QLMarketData_Packet* priceBuffer, char* pbuffer, int len);
  static int DecompressDynData_SSEInfo(QLMarketData_Packet* priceBuffer, char* pbuffer, int len);
  // Exchange snapshot time, against the base date and time. Returns the
  // payload's length; the payload is at most 7 bytes (see
  // QLRecord::DecodeSESnapshotTime for the bounded form).
  static int DecompressSESnapshotTime(char* pbuffer, int nBaseDate, int& nDate, int nBaseTime,
                                      int& nTime);
  // Item nIndex of a stored order-queue series: zeros when nIndex is 0 or a
  // multiple of a positive nFlagBlock, else a copy of item nIndex - 1, with
  // the item record applied. Returns its length, or -1 when it is malformed.
  static int DecompressNsdDynAB50Data(char* pbuffer, int nIndex, QL_OrderQueue_Packet* pAB50,
                                      int nFlagBlock);

  // Encoders: whole records from the receiver's record pSave (null: a zeroed
  // record, sent as a full image) to priceBuffer, record number first. Each
  // returns the record's length, 0 when there is nothing to send, -1 when a
  // value cannot be carried. The caller's area holds 1,024 bytes.
  int CompressLevel2SvrDynHQ(int record, QLMarketData_Packet* priceBuffer,
                             QLMarketData_Packet* pSave, char* pSend) const;
  // The base block; updates pSave's Exdata and the flag fields its flags
  // group carries. 0 when no numeric field changed.
  static int CompressDynData_Base(QLMarketData_Packet* priceBuffer, int mindec,
                                  QLMarketData_Packet* pSave, char* pSend);
  // The book block (index block for indexes).
  int CompressDynData_AB(QLMarketData_Packet* priceBuffer, int mindec, QLMarketData_Packet* pSave,
                         char* pSend) const;
  static int CompressDynData_AB50(int record, QLMarketData_Packet* priceBuffer,
                                  QLMarketData_Packet* pSave, char* pSend);
  // Updates pSave's flag fields.
  static int CompressDynData_Flags(int record, QLMarketData_Packet* priceBuffer,
                                   QLMarketData_Packet* pSave, char* pbuffer);
  // Writes nothing: statistics records are not produced.
  static int CompressDynData_HisStat(int record, int nTj, QLMarketData_Packet* priceBuffer,
                                     char* pbuffer);
  static int CompressDynData_SSEInfo(int record, QLMarketData_Packet* priceBuffer, char* pbuffer);

 protected:
  // A codec-only instance: no buffer. A copy takes the codec settings of
  // its source and no buffer.
  CMemSave();
  CMemSave(const CMemSave& other);
  CMemSave& operator=(const CMemSave&) = delete;

  // The market store fills in the save file's name.
  friend class CQLXSave;

  char m_chSaveFile[260] = {};
  char m_pchDynDataDir[260] = {};
  int m_nMarketID = 0;
  int m_nDataLevel = 0;
  int m_nTestFlag = 0;
  char m_chMarket[4] = {};
  // The market's book depth and book flags, which the snapshot encoders use.
  int m_nAskBidDeeps = 0;
  int m_nAskBidFlags = 0;
  std::unique_ptr<CBlockMgr> m_pBlockMgr;
  bool m_bSaved = false;
  QLXSaveData_Head* m_pSaveHead = nullptr;  // the first block's start

 private:
  // Appends a record built by an encoder: its result when positive, 0 when
  // it produced nothing, -1 when it could not encode or append.
  int AppendRecord(const char* record, int nLen);
  // Copies (data) or fills (fill) nLen bytes at nPos across blocks.
  int Store(unsigned long nPos, const char* data, int fill, int nLen);
  void Construct(int nMarketID, const char* pchMarket, int nDataLevel, int nTestFlag,
                 const char* pchSaveFile, const char* pchDynDataDir);
  uint32_t m_nBlockBytes = 0;
};

#endif  // QLSAVE_MEMSAVE_H_
