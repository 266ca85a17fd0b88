// The save buffer's record writers: each builds one record of the record
// stream in a zeroed work area with its encoder and appends it whole.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "QLSave/MemSave.h"
#include "QLSave/QLBaseFunctions.h"
#include "QLSave/QLSaveData.h"
#include "QLSave/RecordCursor.h"
#include "QLSave/SnapshotTimeCode.h"
#include "QLSave/StreamRecordKinds.h"
#include "QLSave/recording/UuidCreate.h"

using QLRecord::Writer;
using namespace StreamRecord;

namespace {

// Control records: class byte, then the length byte (from byte 0).
constexpr unsigned kMoveMinuteClass = 0x20;
constexpr int kControlHead = 5;  // record number, class, length, sub-kind
// The control head plus the two-byte record number of the security whose name changed; the length
// byte counts this head and the name.
constexpr int kNameChangeHead = 7;
// strnlen cuts names at 16 bytes, so a name record is at most 23 bytes, the size of its work area.
constexpr int kMaxChangedName = 16;
// Two-byte record number, class, length and a two-byte minute; this control record has no sub-kind
// byte.
constexpr int kMoveMinuteLen = 6;
// Extension records: sub-kind byte, then the record's length.
constexpr unsigned kExtensionPageText = 4;
constexpr unsigned kExtensionFile = 6;
// Two-byte kExtensionRecord marker and the sub-kind byte; the length follows them.
constexpr int kExtensionHead = 3;
constexpr int64_t kMax24 = 0xFFFFFF;
constexpr int64_t kMax16 = 0xFFFF;
// The type byte of an order-queue series record, skipped by the decoder.
constexpr unsigned kOrderQueueSeriesType = 0xE4;
constexpr int kSecurityHead = 3;  // record number and type byte
// Transaction and order heads: type bits 2-3 the count's bytes (0: one item),
// bits 0-1 the size's bytes less one.
constexpr int kCountShift = 2;
// Work areas: the longest record each encoder writes, and more.
constexpr int kSnapshotArea = 1024;
constexpr int kOrderQueueArea = 4160;  // two sides of up to 2,047 bytes
constexpr int kBrokerArea = 260;
constexpr int kSSEInfoArea = 512;
constexpr int kLinkedCodeArea = 4096 + 16;
constexpr int kCodeEntryArea = 256;
// SaveHisInfo calls the statistics encoder once for each kind from 0 to 3.
constexpr int kStatisticsKinds = 4;
// Page text: lines 84 bytes apart, 80 of them text; lines 1 to 23 are kept.
constexpr int kPageLineStride = 84;
constexpr int kPageLineText = 80;
constexpr int kFirstPageLine = 1;
constexpr int kLastPageLine = 23;
// Set in an entry's number byte; line numbers up to 23 leave this bit free.
constexpr unsigned kLineIndented = 0x80;
// Code head.
constexpr int kCodeMarker = 2;  // 0xFF 0xFF
constexpr int kPeriodsInCodeHead = 4;
constexpr int kVirtualAuctionSZ[2] = {555, 565};

// Bytes of a count or size: the fewest of 1 to 3 that hold it, 0 for more.
int BytesFor(int64_t v) {
  // 255 needs 1 byte, 256 and 65535 need 2, 65536 needs 3; a negative value or 16777216 gives 0,
  // which callers treat as a value they cannot carry.
  if (v < 0 || v > kMax24) return 0;
  return v < 256 ? 1 : v <= kMax16 ? 2 : 3;
}

// Least significant byte first; bits above the given byte count are dropped.
void WriteLE(Writer& w, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) w.Byte((v >> (8 * i)) & 0xFF);
}

// Spaces and NULs both count as blank, so space-padded and zero-padded lines trim alike.
bool Blank(char c) { return c == ' ' || c == '\0'; }

// Zeroes the code head, then narrows market-head values into int8 and int16 fields; only four
// trading periods fit here, while SaveCodeInfo copies eight into the save head. The guid's Data2
// and Data3 carry the data level and test flag.
void FillCodeHead(QLSaveDataCode_Head& code, int nDate, const QLMarketData_Head& head,
                  int dataLevel, int testFlag) {
  std::memset(&code, 0, sizeof code);
  code.nHeadSize = sizeof code;
  code.nDate = nDate;
  code.nCRC = head.nCRC;
  code.nAskBidDeeps = int8_t(head.nAskBidDeeps);
  code.nAskBidFlags = int8_t(head.nAskBidFlags);
  code.nFlags = int8_t(head.nFlags);
  code.ExchTime.times = int16_t(head.nExchItems);
  code.ExchTime.timedif = int16_t(head.nTimeDif);
  for (int i = 0; i < kPeriodsInCodeHead; ++i) {
    code.ExchTime.opentime[i] = head.nBeginTime[i];
    code.ExchTime.closetime[i] = head.nEndTime[i];
  }
  for (int i = 0; i < 8; ++i) code.nStaticsParam[i] = int16_t(head.nStaticsParam[i]);
  std::memcpy(code.rzauthor, "RZLevel2", 8);
  std::memcpy(code.chMarket, head.chMarket, sizeof code.chMarket);
  code.guidData.Data2 = uint16_t(dataLevel);
  code.guidData.Data3 = uint16_t(testFlag);
}

}  // namespace

// Returns 0 for an empty record and -1 for a negative length, which is how encoders report
// failure, so callers pass an encoder's result straight in.
int CMemSave::AppendRecord(const char* record, int nLen) {
  if (nLen == 0) return 0;
  if (nLen < 0 || !m_pSaveHead) return -1;
  // A record is appended whole or not at all: its last byte must have a block.
  const int64_t end = int64_t(m_pSaveHead->nCodeOffset) + m_pSaveHead->nDataSize + nLen;
  // nDataSize is 32-bit, so the end must fit in int32; checking the last byte's block first keeps
  // a record from being cut off by a missing block.
  if (end > INT32_MAX || !m_pBlockMgr->GetItem(uint64_t(end) - 1)) return -1;
  return AppendData(record, nLen) == nLen ? nLen : -1;
}

// Writes the code block at nCodeOffset: a 0xFF 0xFF marker, the code head, then one entry per
// security. CompressCodeTable carries the running values (previous, type, lotSize, currency, guid,
// id) from entry to entry, so each entry is coded against the one before and record order matters.
// The head is copied in last because nItems and nSize are known only after the loop.
int CMemSave::SaveCodeInfo(int nDate, QLMarketData_Packet* priceBuffer, QL_Links_Packet* pLinks,
                           QLMarketData_Head* pDynHead) {
  // A code offset of 0 or less means the head's code offset has not been set by InitSaveData.
  if (!m_pSaveHead || !priceBuffer || !pDynHead || m_pSaveHead->nCodeOffset <= 0) return -1;
  QLXSaveData_Head& save = *m_pSaveHead;
  save.nDate = nDate;
  save.nFlags = pDynHead->nFlags;
  save.nCodeCRC = pDynHead->nCRC;
  std::memcpy(save.chMarket, pDynHead->chMarket, sizeof save.chMarket);
  const std::string market(save.chMarket, strnlen(save.chMarket, sizeof save.chMarket));
  if (market == "SZ" || market == "SH") {
    save.nVirtualAuctionTime[0] = kVirtualAuctionSZ[0];
    save.nVirtualAuctionTime[1] = kVirtualAuctionSZ[1];
  }
  save.nTimeDif = pDynHead->nTimeDif;
  save.nExchTimes = pDynHead->nExchItems;
  for (int i = 0; i < 8; ++i) {
    save.nBeginTime[i] = pDynHead->nBeginTime[i];
    save.nEndTime[i] = pDynHead->nEndTime[i];
  }
  save.nSaveDataTimeDelta = save.nSaveDataTimeNext = save.nSaveDataTimes = 0;

  const int items = std::max(pDynHead->nItems, 0);
  // Each entry is given up to kCodeEntryArea bytes; priceBuffer must hold items entries from
  // kFirstSecurity on.
  std::vector<char> block(kCodeMarker + sizeof(QLSaveDataCode_Head) +
                          size_t(items) * kCodeEntryArea);
  block[0] = block[1] = char(0xFF);
  QLSaveDataCode_Head code;
  FillCodeHead(code, nDate, *pDynHead, m_nDataLevel, m_nTestFlag);
  UuidCreate(&save.guidData);
  size_t pos = kCodeMarker + sizeof code;
  char previous[32] = {};
  int type = 0, lotSize = 0, id = 0;
  char currency[4] = {};
  GUID guid = {};
  for (int record = kFirstSecurity; record < items + kFirstSecurity; ++record) {
    pos += CMemSave::CompressCodeTable(m_nMarketID, record, previous, type, lotSize, currency, guid,
                                       id, &priceBuffer[record], &block[pos]);
  }
  code.nItems = items;
  code.nSize = int32_t(pos);
  std::memcpy(&block[kCodeMarker], &code, sizeof code);
  if (Write(uint64_t(save.nCodeOffset), block.data(), int(pos)) != int(pos)) return -1;
  // Setting nDataSize to the block's length drops any earlier records: the record stream starts
  // again right after the code block.
  save.nCodeSize = save.nDataSize = int32_t(pos);
  save.nCodeItems = items;
  save.nMarketID = m_nMarketID;

  // History, SSE-info and linked-code records follow the code block in this order; their results
  // do not change the returned length.
  SaveHisInfo(priceBuffer, items);
  SaveSSEInfo(priceBuffer, items);
  if (pLinks) SaveLinkedCode(pLinks, items);
  return int(pos);
}

// Appends a new-code record: record number, kNewCodeType, a zero byte and one code entry. The
// entry is coded with fresh running values and as kFirstSecurity, so it reads alone without
// earlier entries. An entry length of 0 or less becomes -1, and nothing is appended.
int CMemSave::SaveCodeInfo(int record, QLMarketData_Packet* priceBuffer) {
  if (!priceBuffer) return -1;
  char area[kSecurityHead + 1 + kCodeEntryArea] = {};
  Writer w(area, 0);
  w.UInt16(unsigned(record));
  w.Byte(kNewCodeType);
  w.Byte(0);
  // The first-entry form with fresh running values.
  char previous[32] = {};
  int type = 0, lotSize = 0, id = 0;
  char currency[4] = {};
  GUID guid = {};
  const int len = CompressCodeTable(m_nMarketID, kFirstSecurity, previous, type, lotSize, currency,
                                    guid, id, priceBuffer, area + w.pos());
  return AppendRecord(area, len > 0 ? w.pos() + len : -1);
}

// The snapshot must be appended before the flags record is encoded, since the flags encoder
// compares against pSave as the snapshot left it; bit 0 of iSaveFlags skips the flags record.
// Returns the bytes of both, or -1 if either fails.
int CMemSave::SaveDynData(int record, QLMarketData_Packet* priceBuffer, QLMarketData_Packet* pSave,
                          long iSaveFlags) {
  char area[kSnapshotArea] = {};
  const int snapshot = AppendRecord(area, CompressLevel2SvrDynHQ(record, priceBuffer, pSave, area));
  if (snapshot < 0) return -1;
  // The snapshot's flags group brought pSave's flag fields up to date, so
  // the flags record carries only what the snapshot did not.
  const int flags = (iSaveFlags & 1) ? 0 : SaveDynData_Flags(record, priceBuffer, pSave);
  return flags < 0 ? -1 : snapshot + flags;
}

int CMemSave::SaveDynData_Flags(int record, QLMarketData_Packet* priceBuffer,
                                QLMarketData_Packet* pSave) {
  char area[kSnapshotArea] = {};
  return AppendRecord(area, CompressDynData_Flags(record, priceBuffer, pSave, area));
}

int CMemSave::SaveDynData_AB50(int record, QLMarketData_Packet* priceBuffer,
                               QLMarketData_Packet* pSave) {
  std::vector<char> area(kOrderQueueArea);
  return AppendRecord(area.data(), CompressDynData_AB50(record, priceBuffer, pSave, area.data()));
}

// Without pSave the broker queue is coded against a zeroed packet. An encoder result of 0 is
// passed on unchanged, so when nothing changed no record, not even its head, is appended.
int CMemSave::SaveDynData_HKSDQ(int record, QLMarketData_Packet* priceBuffer,
                                QLMarketData_Packet* pSave) {
  if (!priceBuffer) return -1;
  char area[kSecurityHead + kBrokerArea] = {};
  Writer w(area, 0);
  w.UInt16(unsigned(record));
  w.Byte(kBrokerQueueType);
  QLMarketData_Packet blank = {};
  const int len =
      CQLSaveData::CompressNsdDynBrokerData(pSave ? pSave : &blank, priceBuffer, area + w.pos());
  return AppendRecord(area, len > 0 ? w.pos() + len : len);
}

// A name ABC gives length byte 10 and 10 bytes in all; the name is written without a terminator.
int CMemSave::CompressDynData_NameChanged(int record, QLMarketData_Packet* priceBuffer,
                                          char* pbuffer) {
  if (!priceBuffer || !pbuffer) return -1;
  const int nameLen = int(strnlen(priceBuffer->chName, kMaxChangedName));
  Writer w(pbuffer, 0);
  w.UInt16(kControlRecord);
  w.Byte(kNoticeClass);
  w.Byte(unsigned(nameLen + kNameChangeHead));
  w.Byte(kNameChange);
  w.UInt16(unsigned(record));
  w.Bytes(priceBuffer->chName, nameLen);
  return w.pos();
}

int CMemSave::SaveDynData_NameChanged(int record, QLMarketData_Packet* priceBuffer) {
  char area[kNameChangeHead + kMaxChangedName] = {};
  return AppendRecord(area, CompressDynData_NameChanged(record, priceBuffer, area));
}

int CMemSave::Save_NameChanged(int record, QLMarketData_Packet* priceBuffer) {
  return SaveDynData_NameChanged(record, priceBuffer);
}

// The payload is encoded first, after room for the head, because the head's length byte needs its
// size; a payload of 0 or less is returned without appending.
int CMemSave::SaveSESnapshotTime(int nBaseDate, int nDate, int nBaseTime, int nTime) {
  char area[kControlHead + QLRecord::kMaxSnapshotTimeLen] = {};
  const int payload =
      QLRecord::EncodeSESnapshotTime(area + kControlHead, nBaseDate, nDate, nBaseTime, nTime);
  if (payload <= 0) return payload;
  Writer w(area, 0);
  w.UInt16(kControlRecord);
  w.Byte(kNoticeClass);
  w.Byte(unsigned(kControlHead + payload));
  w.Byte(kSnapshotTime);
  return AppendRecord(area, kControlHead + payload);
}

int CMemSave::SaveMoveMinuteData(int lastminute) {
  if (lastminute < 0 || lastminute > kMax16) return -1;
  char area[kMoveMinuteLen];
  Writer w(area, 0);
  w.UInt16(kControlRecord);
  w.Byte(kMoveMinuteClass);
  w.Byte(kMoveMinuteLen);
  w.UInt16(unsigned(lastminute));
  return AppendRecord(area, w.pos());
}

namespace {

// A transaction or order record: record number, type with the head's
// count and size forms, the count and size bytes, the items.
std::vector<char> ItemRecord(unsigned type, int record, const char* items, int nItems, int nSize) {
  // One item carries no count bytes (form 0). For 3 items in 300 bytes: 1 count byte, 2 size
  // bytes, type byte type | 1 << 2 | 1, and 3 + 1 + 2 + 300 = 306 bytes. An empty vector means no
  // items or a count or size that cannot be carried.
  const int countBytes = nItems < 2 ? 0 : BytesFor(nItems);
  const int sizeBytes = BytesFor(nSize);
  if (nItems < 1 || !items || sizeBytes == 0 || (nItems >= 2 && countBytes == 0)) return {};
  std::vector<char> out(kSecurityHead + countBytes + sizeBytes + nSize);
  Writer w(out.data(), 0);
  w.UInt16(unsigned(record));
  w.Byte(type | unsigned(countBytes) << kCountShift | unsigned(sizeBytes - 1));
  WriteLE(w, uint32_t(nItems), countBytes);
  WriteLE(w, uint32_t(nSize), sizeBytes);
  w.Bytes(items, nSize);
  return out;
}

}  // namespace

int CMemSave::SaveStepData(int record, char* pbuffer, int nItems, int nSize) {
  const std::vector<char> r = ItemRecord(kTransactionsType, record, pbuffer, nItems, nSize);
  return r.empty() ? -1 : AppendRecord(r.data(), int(r.size()));
}

int CMemSave::SaveOrderData(int record, char* pbuffer, int nItems, int nSize) {
  const std::vector<char> r = ItemRecord(kOrdersType, record, pbuffer, nItems, nSize);
  return r.empty() ? -1 : AppendRecord(r.data(), int(r.size()));
}

// The first two bytes of pbuffer are replaced by a two-byte record length, so the record is record
// number, type, length and the rest of pbuffer: nSize + 3 bytes, at most 65535.
int CMemSave::SaveOrderQueueData(int record, char* pbuffer, int /*nItems*/, int nSize) {
  const int len = nSize + kSecurityHead;
  if (!pbuffer || nSize < 2 || len > kMax16) return -1;
  std::vector<char> out(static_cast<size_t>(len));
  Writer w(out.data(), 0);
  w.UInt16(unsigned(record));
  w.Byte(kOrderQueueSeriesType);
  w.UInt16(unsigned(len));
  w.Bytes(pbuffer + 2, nSize - 2);
  return AppendRecord(out.data(), len);
}

// Stops at the first refused record; records appended before it stay in the stream.
int CMemSave::SaveSSEInfo(QLMarketData_Packet* priceBuffer, int nItems) {
  if (!priceBuffer) return -1;
  int total = 0;
  for (int record = kFirstSecurity; record < nItems + kFirstSecurity; ++record) {
    const int n = SaveSSEInfo(record, &priceBuffer[record]);
    if (n < 0) return -1;
    total += n;
  }
  return total;
}

int CMemSave::SaveSSEInfo(int record, QLMarketData_Packet* priceBuffer) {
  char area[kSSEInfoArea] = {};
  return AppendRecord(area, CompressDynData_SSEInfo(record, priceBuffer, area));
}

int CMemSave::SaveHisInfo(QLMarketData_Packet* priceBuffer, int nItems) {
  if (!priceBuffer) return -1;
  for (int record = kFirstSecurity; record < nItems + kFirstSecurity; ++record) {
    SaveHisInfo(record, &priceBuffer[record]);
  }
  return 0;
}

int CMemSave::SaveHisInfo(int record, QLMarketData_Packet* priceBuffer) {
  // The statistics encoder writes no record of any kind.
  for (int kind = 0; kind < kStatisticsKinds; ++kind) {
    char area[kSnapshotArea] = {};
    AppendRecord(area, CompressDynData_HisStat(record, kind, priceBuffer, area));
  }
  return 0;
}

// One work area serves every record because AppendRecord copies each record before the next is
// encoded over it; pLinks is indexed by record number like priceBuffer.
int CMemSave::SaveLinkedCode(QL_Links_Packet* pLinks, int nItems) {
  if (!pLinks) return -1;
  std::vector<char> area(kLinkedCodeArea);
  int total = 0;
  for (int record = kFirstSecurity; record < nItems + kFirstSecurity; ++record) {
    const int n = AppendRecord(area.data(),
                               CompressDynData_LinkedCode(record, &pLinks[record], area.data()));
    if (n < 0) return -1;
    total += n;
  }
  return total;
}

// Returns the record length, 0 without data or name, -1 when the name exceeds 255 bytes or the
// record 16777215. A 5-byte name with 100 data bytes gives 3 + 3 + 1 + 1 + 4 + 5 + 8 + 100 = 125
// bytes; the file type takes four bytes, zero-padded.
int CMemSave::CompressFile(char chType, char* pchFileType, char* pchFile, char* pData,
                           int nDataLen, int nDate, int nTime) {
  if (!pData || nDataLen <= 0 || !pchFile || pchFile[0] == '\0') return 0;
  const size_t nameLen = std::strlen(pchFile);
  // Record: head, 24-bit length, type, name length, file type, name, date,
  // time, data.
  const int64_t len = kExtensionHead + 3 + 1 + 1 + 4 + int64_t(nameLen) + 8 + nDataLen;
  if (nameLen > 255 || len > kMax24) return -1;
  std::vector<char> out(size_t(len), 0);
  Writer w(out.data(), 0);
  w.UInt16(kExtensionRecord);
  w.Byte(kExtensionFile);
  WriteLE(w, uint32_t(len), 3);
  w.Byte(static_cast<unsigned char>(chType));
  w.Byte(unsigned(nameLen));
  char fileType[4] = {};
  if (pchFileType) std::memcpy(fileType, pchFileType, strnlen(pchFileType, sizeof fileType));
  w.Bytes(fileType, sizeof fileType);
  w.Bytes(pchFile, int(nameLen));
  w.UInt32(uint32_t(nDate));
  w.UInt32(uint32_t(nTime));
  w.Bytes(pData, nDataLen);
  return AppendRecord(out.data(), int(len));
}

// Entries are written first, after 8 bytes kept for the head (marker, sub-kind, two-byte length,
// two-byte page number, entry count), because length and count are known only after the loop; each
// line is given 3 + 80 bytes.
int CMemSave::Save_HKPageText(int nPageNumber, char* pchPageText, int* pnPageLine, int nLines) {
  if (nLines <= 0) return 0;
  if (!pchPageText || !pnPageLine) return -1;
  // Each entry: number, column when indented, text length, text.
  std::vector<char> out(size_t(kExtensionHead + 2 + 2 + 1) +
                        size_t(nLines) * (3 + kPageLineText));
  Writer w(out.data(), kExtensionHead + 2 + 2 + 1);
  int entries = 0;
  for (int i = 0; i < nLines; ++i) {
    const int number = pnPageLine[i];
    if (number < kFirstPageLine || number > kLastPageLine) continue;
    const char* line = pchPageText + size_t(i) * kPageLineStride;
    int first = 0;
    while (first < kPageLineText && Blank(line[first])) ++first;
    int end = kPageLineText;
    while (end > first && Blank(line[end - 1])) --end;
    // A line with a blank first column is indented: its text starts at the first non-blank column,
    // which is written. For "  HELLO" padded with spaces the entry is number | 0x80, 2, 5, HELLO;
    // other lines keep column 0 and lose only trailing blanks.
    const bool indented = Blank(line[0]);
    const int start = indented ? first : 0;
    w.Byte(unsigned(number) | (indented ? kLineIndented : 0));
    if (indented) w.Byte(unsigned(first));  // 80 for a blank line
    w.Byte(unsigned(end - start));
    w.Bytes(line + start, end - start);
    ++entries;
  }
  // The entry count must fit its byte and the record its two-byte length.
  if (entries > 255 || w.pos() > kMax16) return -1;
  const int len = w.pos();
  Writer head(out.data(), 0);
  head.UInt16(kExtensionRecord);
  head.Byte(kExtensionPageText);
  head.UInt16(unsigned(len));
  head.UInt16(unsigned(nPageNumber) & 0xFFFF);
  head.Byte(unsigned(entries));
  return AppendRecord(out.data(), len);
}

int CMemSave::AddFile(const char* pchFilename, int /*nDynDate*/, int /*bVSSFlag*/) {
  int size = 0, date = 0, time = 0;
  // No file is described in this library, so there is nothing to append.
  QLCODE::getinfo_ZPKFile(pchFilename, size, date, time);
  return 0;
}
