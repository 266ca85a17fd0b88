// The record-stream decoder: the record number, the control records (record
// 0), the extension records (record 1), whole buffers and scan-only mode.
// Security records are in QLXUnSaveSecurity.cpp.
#include "QLSave/QLXUnSave.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "QLSave/MemSave.h"
#include "QLSave/QLBaseFunctions.h"
#include "QLSave/SnapshotTimeCode.h"
#include "QLSave/StreamRecordKinds.h"
#include "QLSave/UnSaveCall.h"
#include "common/LittleEndian.h"

using QLRecord::DecodeResult;
using QLRecord::kIncomplete;
using QLRecord::Refusal;
using QLRecord::Took;
using namespace StreamRecord;

namespace {

constexpr int kFillerLength = 2;
// A call looks at a record only when at least this many bytes are there.
constexpr int kMinLookBytes = 5;

// Control records: record number, class byte, length byte L (counted from
// byte 0); class 0x10 adds a sub-kind byte.
constexpr int kControlHead = 4;
constexpr int kControlSubKindHead = 5;
// Name change: the security's record number in bytes 5-6, its name from 7.
constexpr int kNameChangeHead = 7;
constexpr size_t kNameBytes = 16;
constexpr int kMarketEventHead = 6;

// Extension records: record number, kind byte, then the kind's length.
constexpr int kFileHead = 6;
// The file packet handed out: QL_File_Packet's head, then the data.
constexpr int kFilePacketHead = int(sizeof(QL_File_Packet));
// UnSaveQLXData's results for a refusal.
constexpr int kScanOnlyResult = -1;
constexpr int kMalformedResult = -2;
// Whole-buffer decoding stops when this few bytes remain.
constexpr int kRestoreTail = 5;
// Filters of whole-buffer decoding: deliver nothing.
constexpr int kFilterAll = 0xFF00;

// Reads a little-endian length of 1, 2 or 3 bytes.
int ReadLength(const char* p, int width) {
  const int low = width == 1 ? static_cast<unsigned char>(p[0]) : LittleEndian::Read16(p);
  return width == 3 ? low | static_cast<unsigned char>(p[2]) << 16 : low;
}

// A length counted from its own first byte, in one byte.
int ByteLength(const char* pbuffer, int nLen) {
  if (!pbuffer || nLen < 1) return 0;
  const int n = static_cast<unsigned char>(pbuffer[0]);
  return n <= nLen ? n : 0;
}

// The market event of a control record to the record number it is
// delivered with.
int MarketEventRecord(unsigned event) {
  switch (event) {
    case 1:
    case 2:
      return -1;
    case 3:
      return -2;
    case 4:
      return -3;
    default:
      return 0;
  }
}

// A value of the TopIndustry body: a volume code, read as received.
int SkipVolume(char* p) {
  QLCODE::INT64 ignored;
  return QLCODE::decompressTickData_BSVolume(p, ignored);
}

}  // namespace

void ReleaseDataFeedItems(QLXDynData_DataFeed_Packet* pDFHead) {
  if (!pDFHead || !pDFHead->pData) return;
  if (pDFHead->nType == DFTYPE_FILE) {
    delete[] static_cast<char*>(pDFHead->pData);
  } else if (pDFHead->nDFType & DFFLAG_POOLED_ITEMS) {
    ItemArrayPool::Release(pDFHead->pData);
  } else if (pDFHead->nType == DFTYPE_TRANSACTION) {
    delete[] static_cast<QL_Step_Packet*>(pDFHead->pData);
  } else if (pDFHead->nType == DFTYPE_ORDER) {
    delete[] static_cast<QL_Order_Packet*>(pDFHead->pData);
  } else {  // an order-queue copy, alone or with its snapshot
    delete[] static_cast<QL_OrderQueue_Packet*>(pDFHead->pData);
  }
  pDFHead->pData = nullptr;
}

CQLXUnSave::CQLXUnSave()
    : m_bScanModeOnly(false), m_nAskBidDeeps(0), m_nAskBidFlags(0), m_Scratch(), m_Undo() {}

CQLXUnSave::~CQLXUnSave() = default;

int CQLXUnSave::UnSaveQLXData(char* pBuffer, int nLen, int nUnSaveFlags,
                              QLXDynData_DataFeed_Packet* pDFHead, int nDate, int nTime,
                              int* pnNextDate, int* pnNextTime) {
  const DecodeResult r =
      DecodeRecord(pBuffer, nLen, nUnSaveFlags, pDFHead, nDate, nTime, pnNextDate, pnNextTime);
  if (r.reason() == Refusal::kScanOnly) return kScanOnlyResult;
  return r.Or(kMalformedResult);
}

DecodeResult CQLXUnSave::DecodeRecord(char* pBuffer, int nLen, int nUnSaveFlags,
                                      QLXDynData_DataFeed_Packet* pDFHead, int nDate, int nTime,
                                      int* pnNextDate, int* pnNextTime) {
  if (m_bScanModeOnly && nUnSaveFlags == 0) return Refusal::kScanOnly;
  if (!pBuffer || nLen < kMinLookBytes) return kIncomplete;
  Call call;
  call.p = pBuffer;
  call.nLen = nLen;
  const int number = int(call.UInt16(0));
  call.record = number == kFillerRecord ? -1 : number;
  call.marketId = m_MarketSet.nMarketID;
  call.lengthsOnly = nUnSaveFlags != 0;
  call.feed = pDFHead;
  call.filter = pDFHead ? pDFHead->nDFType : 0;
  call.nDate = nDate;
  call.nTime = nTime;
  call.pnNextDate = pnNextDate;
  call.pnNextTime = pnNextTime;
  if (pDFHead) {
    pDFHead->nType = 0;
    pDFHead->nRecord = call.record;
    pDFHead->nSide = 0;
    pDFHead->pData = nullptr;
  }
  DecodeResult result = kIncomplete;
  switch (call.record) {
    case -1:
      return Took(kFillerLength);
    case kControlRecord:
      result = UnSaveControl(call);
      break;
    case kExtensionRecord:
      result = UnSaveExtension(call);
      break;
    default:
      result = UnSaveSecurity(call);
      break;
  }
  if (result.done() && !call.lengthsOnly)
    PrefetchRecord(pBuffer + result.length(), nLen - result.length());
  return result;
}

DecodeResult CQLXUnSave::UnSaveControl(const Call& call) {
  const int L = int(call.Byte(3));
  if (L > call.nLen) return kIncomplete;
  const unsigned recordClass = KindOf(call.Byte(2));
  if (L < (recordClass == kNoticeClass ? kControlSubKindHead : kControlHead))
    return Refusal::kRecordBelowHead;
  if (recordClass != kNoticeClass) return Took(L);

  switch (call.Byte(4)) {
    case kNameChange: {
      if (L < kNameChangeHead) return Refusal::kRecordBelowHead;
      const int N = int(call.UInt16(5));
      if (call.lengthsOnly) {
        if (N <= 1) return Refusal::kRecordNumber;
        call.Deliver(DFTYPE_NAMECHANGE, N, nullptr);
        return Took(L);
      }
      if (!m_pMDHead) return kIncomplete;
      if (N <= 1 || N > m_pMDHead->nItems + 2) return Refusal::kRecordNumber;
      // The slot after the last security has no code to rename yet.
      if (N == m_pMDHead->nItems + 2) return Took(L);
      QLMarketData_Packet* stored = GetMarketData(N);
      if (!stored) return Refusal::kNoRecord;
      m_Scratch = *stored;
      std::memset(m_Scratch.chName, 0, sizeof m_Scratch.chName);
      std::memcpy(m_Scratch.chName, call.p + kNameChangeHead,
                  std::min(size_t(L - kNameChangeHead), kNameBytes));
      ProcessMarketData(&m_Scratch, N, m_Scratch.nTime);
      call.Deliver(DFTYPE_NAMECHANGE, N, stored);
      return Took(L);
    }
    case kMarketEvent:
      if (L < kMarketEventHead) return Refusal::kRecordBelowHead;
      if (call.feed) {
        call.feed->nType = DFTYPE_MARKETEVENT;
        call.feed->nRecord = MarketEventRecord(call.Byte(5));
        call.feed->pMDData = nullptr;
      }
      return Took(L);
    case kSnapshotTime: {
      if (!call.lengthsOnly && !m_pMDHead) return kIncomplete;
      const int baseDate = call.lengthsOnly ? 0 : m_pMDHead->nLastDate;
      const int baseTime = call.lengthsOnly ? 0 : m_pMDHead->nLastTime;
      int date = 0, time = 0;
      const DecodeResult payload =
          QLRecord::DecodeSESnapshotTime(call.p + kControlSubKindHead, L - kControlSubKindHead,
                                         baseDate, date, baseTime, time);
      if (payload.refused()) return payload;
      if (call.feed) {
        call.feed->nType = DFTYPE_SNAPSHOTTIME;
        call.feed->nRecord = 0;
        call.feed->pMDData = nullptr;
      }
      if (call.lengthsOnly) return Took(L);
      // The head's date and time are the base of the next snapshot time,
      // so they advance whether or not anything is delivered.
      m_pMDHead->nLastDate = m_MDHead.nLastDate = date;
      m_pMDHead->nLastTime = m_MDHead.nLastTime = time;
      if (call.feed) {
        call.feed->nItems = date;
        call.feed->nItemSize = time;
      }
      return Took(L);
    }
    default:
      return Took(L);
  }
}

DecodeResult CQLXUnSave::UnSaveExtension(const Call& call) {
  const unsigned kind = call.Byte(2);
  if (kind == kNumberOnly) return Took(2);
  const char* lengthField = call.p + 3;
  if (kind <= kLastLengthFromStart) {
    // A length counted from byte 0, of 1, 2 or 3 bytes. Kinds 2 to 4 are
    // complete only once two more bytes than their length have arrived.
    int width = 1;
    bool waitsForMore = false;
    if (kind == kFileRecord || (kind >= 0x05 && kind <= 0x09)) {
      width = 3;
    } else if (kind == 0x04 || (kind >= 0x0A && kind <= 0x0C)) {
      width = 2;
    }
    if (kind >= 0x02 && kind <= 0x04) waitsForMore = true;
    if (call.nLen < 3 + width) return kIncomplete;
    const int length = ReadLength(lengthField, width);
    if (length < 3 + width) return Refusal::kRecordBelowHead;
    const int limit = call.nLen - 2;
    if (waitsForMore ? length >= limit : length > limit) return kIncomplete;
    return kind == kFileRecord ? UnSaveFile(call, length) : Took(length);
  }

  // The level-2 extensions: a length counted from byte 3, its own bytes
  // included.
  int length = 0;
  char* field = call.p + 3;
  const int avail = call.nLen - 3;
  switch (KindOf(kind)) {
    case kTopAB:
    case kTopAB2:
      if (call.Byte(3) == 0) return Refusal::kRecordBelowHead;
      length = _Delete_DecompressLevel2MarketData_TopAB(field, avail);
      break;
    case kTopCancel:
    case kTopCancel2:
      if (call.Byte(3) == 0) return Refusal::kRecordBelowHead;
      length = _Delete_DecompressLevel2MarketData_TopCancel(field, avail);
      break;
    case kTopTotalCancel:
    case kTopTotalCancel2:
      if (call.Byte(3) == 0) return Refusal::kRecordBelowHead;
      length = _Delete_DecompressLevel2MarketData_TopTotalCancel(field, avail);
      break;
    case kTopIndustry:
    case kTopIndustry2:
      if ((LittleEndian::Read16(field) & 0x3FFF) < 2) return Refusal::kRecordBelowHead;
      length = _Delete_DecompressLevel2MarketData_TopIndustry(field, avail);
      break;
    default:
      if (call.Byte(3) == 0) return Refusal::kRecordBelowHead;
      length = ByteLength(field, avail);
      break;
  }
  return length > 0 ? Took(length + 3) : kIncomplete;
}

DecodeResult CQLXUnSave::UnSaveFile(const Call& call, int length) {
  if (call.lengthsOnly || !call.feed) return Took(length);
  char name[sizeof(QLXSaveData_File::chFileName)];
  char type = 0, fileType[16];
  char* data = nullptr;
  int dataLen = 0, date = 0, time = 0;
  if (CMemSave::DecompressFile(call.p + kFileHead, length - kFileHead, type, fileType, name, &data,
                               dataLen, date, time) < 0) {
    return Refusal::kFileRecord;
  }
  // A file whose data does not match its announced size is consumed and
  // not delivered.
  if (!data) return Took(length);
  std::unique_ptr<char[]> packet(new char[kFilePacketHead + dataLen]());
  QL_File_Packet* file = reinterpret_cast<QL_File_Packet*>(packet.get());
  file->nDataLen = dataLen;
  file->nDate = date;
  file->nTime = time;
  std::memcpy(file->chFileName, name, sizeof name);
  std::memcpy(file->pData, data, dataLen);
  delete[] data;
  QLXDynData_DataFeed_Packet& feed = *call.feed;
  feed.nType = DFTYPE_FILE;
  feed.nRecord = kExtensionRecord;
  feed.nSide = 0;
  feed.nItems = 1;
  feed.pMDData = nullptr;
  feed.nItemSize = kFilePacketHead + dataLen;
  feed.pData = packet.release();
  return Took(length);
}

int CQLXUnSave::RestoreQLSave(char* pBuffer, int nLen, int nUnSaveFlags, int nDate, int nTime,
                              int& ProcessedLen) {
  if (m_bScanModeOnly && nUnSaveFlags == 0) return kScanOnlyResult;
  ProcessedLen = 0;
  if (!pBuffer || nLen <= kRestoreTail) return 0;
  QLXDynData_DataFeed_Packet feed = {};
  feed.nDFType = kFilterAll;
  int done = 0;
  while (nLen - done > kRestoreTail) {
    const DecodeResult r = DecodeRecord(pBuffer + done, nLen - done, nUnSaveFlags, &feed, nDate,
                                        nTime, nullptr, nullptr);
    if (!r.done()) break;
    done += r.length();
    ProcessedLen = done;
    ReleaseDataFeedItems(&feed);
  }
  return done;
}

QL_Code_Packet* CQLXUnSave::DecompressCodeTable(char* pSend, int nlen, int& nItems) {
  return CMemSave::DecompressCodeTable(m_MarketSet.nMarketID, pSend, nlen, nItems);
}

void CQLXUnSave::EnableScanModeOnly() {
  if (m_bScanModeOnly || !m_pMDHead) return;
  m_bScanModeOnly = true;
  m_nAskBidDeeps = m_pMDHead->nAskBidDeeps;
  m_nAskBidFlags = m_pMDHead->nAskBidFlags;
  FreeBeakPointMem();
  FreeMarketDataMem();
  FreeTick();
  FreeSave();
}

int _Delete_DecompressLevel2MarketData_TopAB(char* pbuffer, int nLen) {
  return ByteLength(pbuffer, nLen);
}

int _Delete_DecompressLevel2MarketData_TopCancel(char* pbuffer, int nLen) {
  return ByteLength(pbuffer, nLen);
}

int _Delete_DecompressLevel2MarketData_TopTotalCancel(char* pbuffer, int nLen) {
  return ByteLength(pbuffer, nLen);
}

int _Delete_DecompressLevel2MarketData_TopIndustry(char* pbuffer, int nLen) {
  // The 14-bit length takes two bytes.
  if (!pbuffer || nLen < 2) return 0;
  const int n = LittleEndian::Read16(pbuffer) & 0x3FFF;
  return n <= nLen ? n : 0;
}

int _Delete_DecompressLevel2MarketData_OverView(char* pbuffer, int nLen) {
  // Byte 3 lies within the record only when 4 bytes are available.
  if (!pbuffer || nLen < 2) return 0;
  const int n = static_cast<unsigned char>(pbuffer[3]);
  return n - 2 <= nLen ? n : 0;
}

int _Delete_DecompressLevel2MarketData_TopIndustry(char* pbuffer) {
  if (!pbuffer) return 0;
  constexpr int kMaxCodes = 5;
  const unsigned flags = static_cast<unsigned char>(pbuffer[0]);
  int pos = 1;
  if (flags & 0x80) {
    char industry[4];
    pos += QLCODE::decompressChnIndustryType(pbuffer[pos], industry);
  }
  if (flags & 0x40) pos += SkipVolume(pbuffer + pos);
  if (flags & 0x20) {
    const unsigned codes = static_cast<unsigned char>(pbuffer[pos]);
    const unsigned volumes = static_cast<unsigned char>(pbuffer[pos + 1]);
    pos += 2;
    for (int i = 0; i < std::min(int(flags & 0x0F), kMaxCodes); ++i) {
      char code[8];
      if (codes & (0x80u >> i)) pos += QLCODE::decompressStockCode(code, pbuffer + pos);
      if (volumes & (0x80u >> i)) pos += SkipVolume(pbuffer + pos);
    }
  }
  return pos;
}
