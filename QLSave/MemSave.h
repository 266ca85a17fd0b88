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
};

#endif  // QLSAVE_MEMSAVE_H_
