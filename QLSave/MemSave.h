// The save buffer of a recording store and the codecs of its records. The
// codecs use no member data and are static, so that the record-stream decoder
// calls them without a buffer; this part holds the code-table, file and
// linked-code codecs.
#ifndef QLSAVE_MEMSAVE_H_
#define QLSAVE_MEMSAVE_H_

#include <string>
#include <utility>

#include "QLSave/QLXDataDefine.h"
#include "netframe/QLXAPIExport.h"

// A file offered to a save buffer: its name and the name it is saved under.
typedef std::pair<std::string, std::string> AddFileInfo;

class QLXAPI_EXPORT CMemSave {
 public:
  // Code-table block: the 104-byte QLSaveDataCode_Head at pSend, then one
  // delta-coded entry per security. nlen is the block's length (without the
  // 0xFF 0xFF marker in front of it). Returns a new[] array of nItems entries
  // numbered 2, 3, ... in block order, or null for a block without entries or
  // a malformed one (nItems is then 0, or the head's count when that is 0 or
  // less).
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
  // The base block; updates pSave's Exdata. 0 when no numeric field changed.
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
  // The market's book depth and book flags, which the snapshot encoders use.
  int m_nAskBidDeeps = 0;
  int m_nAskBidFlags = 0;
};

#endif  // QLSAVE_MEMSAVE_H_
