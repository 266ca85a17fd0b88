// Tick delta record: one tick of a stored tick series as a delta against the
// tick before it. A header byte with the time change and the price divisor,
// the rest of the time, then the match block and the book block (an index
// block for indexes), each present as the header says.
#include <cstring>

#include "QLSave/PriceDivisor.h"
#include "QLSave/QLSaveData.h"
#include "QLSave/StoredTime.h"
#include "QLSave/recording/MatchBlock.h"
#include "QLSave/recording/RecordingFormats.h"

namespace QLRecord {
namespace {

// Header byte.
constexpr unsigned kHasMatchBlock = 0x80;
constexpr unsigned kHasSecondBlock = 0x40;
constexpr unsigned kDivisorShift = 4;  // bits 4-5: the divisor's code
constexpr unsigned kLongTime = 0x08;   // bit 3: the time takes further bytes
// Time forms of bits 0-3 that, followed by 0xFF 0xFF, carry absolute values.
constexpr unsigned kTimeForm = 0x0F;
constexpr unsigned kTimeAndDate = 0x08;
constexpr unsigned kTimeOnly = 0x0F;
constexpr unsigned kAbsoluteMarker = 0xFF;
// Byte 1 of the long time form: byte 2 follows.
constexpr unsigned kThreeByteTime = 0x80;
constexpr unsigned kSmallTimeChange = 8;     // 0 to 7 s fit the header
constexpr unsigned kTwoByteTimeChange = 1024;

// The longest record: a time header of 11 bytes, a match block of 31 and a
// book block of 255.
constexpr int kMaxTickRecord = 11 + 31 + 255;

bool AbsoluteTime(const char* p, int avail, unsigned header) {
  const unsigned form = header & kTimeForm;
  return (form == kTimeAndDate || form == kTimeOnly) && avail >= 3 &&
         static_cast<BYTE>(p[1]) == kAbsoluteMarker && static_cast<BYTE>(p[2]) == kAbsoluteMarker;
}

// Reads the time header after byte 0 into cur. Returns false when it runs
// past the record.
bool ReadTime(Reader& r, const char* p, int avail, unsigned header, QL_Tick_Packet& cur) {
  int32_t change = int32_t(header & 7);
  if (AbsoluteTime(p, avail, header)) {
    int time, date;
    r.Span(2);
    if (!r.Price(time)) return false;
    cur.nTime = time;
    if ((header & kTimeForm) == kTimeAndDate) {
      if (!r.Price(date)) return false;
      cur.nDate = Add32(date, kDateBase);
    }
    change = 0;
  } else if (header & kLongTime) {
    unsigned b1, b2 = 0;
    if (!r.Byte(b1)) return false;
    if ((b1 & kThreeByteTime) && !r.Byte(b2)) return false;
    change += int32_t(8 * (b1 & 0x7F) + 1024 * b2);
  }
  cur.nTime = (cur.nTime & kSecondsMask) + change;
  return true;
}

// The block at the reader's position, whose length byte (masked by `mask`)
// counts itself. Returns the block with its length, 0 with null when the
// record ends before it, or the refusal.
DecodeResult NextBlock(Reader& r, const char* p, unsigned mask, const char*& block) {
  block = nullptr;
  if (r.AtEnd()) return Refusal::kPastEnd;
  const int len = int(static_cast<BYTE>(p[r.pos()]) & mask);
  if (len < 1) return Refusal::kBlockBelowHead;
  block = reinterpret_cast<const char*>(r.Span(len));
  return block ? Took(len) : DecodeResult(Refusal::kPastEnd);
}

DecodeResult DecodeSecondBlock(Reader& r, const char* p, int nIndex, QL_Tick_Packet* pTick,
                               int nType, int nPreClose, int mindec, int nMMPItems) {
  const char* at;
  const DecodeResult located = NextBlock(r, p, 0xFF, at);
  if (located.refused()) return located;
  char* block = const_cast<char*>(at);
  bool decoded = true;
  switch (TypeClass::Of(nType)) {
    case TypeClass::kIndex:
      decoded = CQLSaveData::DecompressNsdDynTickData_Index(block, nIndex, pTick, mindec, nullptr,
                                                            nullptr) >= 0;
      break;
    case TypeClass::kBestPrice:
      break;  // a block there is skipped
    default:
      decoded = CQLSaveData::DecompressNsdDynTickData_ABData(block, nIndex, pTick, nType,
                                                             nPreClose, mindec, nMMPItems & 0x0F,
                                                             nMMPItems & 0x80) >= 0;
      break;
  }
  return decoded ? located : DecodeResult(Refusal::kPastEnd);
}

}  // namespace

DecodeResult DecodeTickDeltaRecord(const char* p, int avail, int nIndex, QL_Tick_Packet* pTick,
                                   int nType, int nPreClose, int nMMPItems) {
  if (!p || !pTick || nIndex < 0 || avail < 1) return Refusal::kPastEnd;
  QL_Tick_Packet& cur = pTick[nIndex];
  const QL_Tick_Packet saved = cur;
  if (nIndex != 0) cur = pTick[nIndex - 1];
  Reader r(p, 1, avail);
  const unsigned header = static_cast<BYTE>(p[0]);
  const int mindec = kDivisors[(header >> kDivisorShift) & 3];
  DecodeResult result = ReadTime(r, p, avail, header, cur) ? Took(r.pos())
                                                          : DecodeResult(Refusal::kPastEnd);
  if (!result.refused() && (header & kHasMatchBlock)) {
    const char* block;
    result = NextBlock(r, p, 0x1F, block);
    if (!result.refused()) result = DecodeMatchBlock(block, cur, nType, mindec);
  }
  if (!result.refused() && (header & kHasSecondBlock)) {
    result = DecodeSecondBlock(r, p, nIndex, pTick, nType, nPreClose, mindec, nMMPItems);
  }
  if (result.refused()) {
    cur = saved;
    return result;
  }
  return Took(r.pos());
}

}  // namespace QLRecord

using namespace QLRecord;

int CQLSaveData::DecompressNsdDynTickData(char* pBuffer, int nIndex, QL_Tick_Packet* pTick,
                                          int nType, int nPreClose, int nMMPItems) {
  return DecodeTickDeltaRecord(pBuffer, kMaxTickRecord, nIndex, pTick, nType, nPreClose, nMMPItems)
      .Or(-1);
}

int CQLSaveData::CompressNsdDynTickData(QLMarketData_Packet* pOldData, QLMarketData_Packet* pdata,
                                        char* pbuffer, int nMMPItems) {
  if (!pOldData || !pdata || !pbuffer) return -1;
  const QLMarketData_Packet& o = *pOldData;
  const QLMarketData_Packet& n = *pdata;
  char area[kMaxTickRecord] = {};
  Writer w(area, 1);
  unsigned header;
  const int64_t seconds = n.nTickItems[0] != 0
                              ? int64_t(n.nTime & kSecondsMask) - (o.nTime & kSecondsMask)
                              : int64_t(n.nTime & kSecondsMask);
  if (n.nDate != 0 && n.nDate != o.nDate) {
    header = kTimeAndDate;
    w.Byte(kAbsoluteMarker);
    w.Byte(kAbsoluteMarker);
    w.Price(n.nTime);
    w.Price(int64_t(n.nDate) - kDateBase);
  } else if (seconds < 0) {
    header = kTimeOnly;
    w.Byte(kAbsoluteMarker);
    w.Byte(kAbsoluteMarker);
    w.Price(n.nTime);
  } else if (seconds < kSmallTimeChange) {
    header = unsigned(seconds);
  } else {
    header = kLongTime | unsigned(seconds & 7);
    const unsigned byte1 = unsigned(seconds >> 3) & 0x7F;
    if (seconds < kTwoByteTimeChange) {
      w.Byte(byte1);
    } else {
      w.Byte(kThreeByteTime | byte1);
      w.Byte(unsigned(seconds >> 10));  // the seconds field has 17 bits
    }
  }

  const int depth = nMMPItems & 0x0F;
  const int orderFlag = nMMPItems & 0x80;
  int chflag;
  char bsflag;
  int mindec = GetDynPriceDec(pOldData, pdata, depth, orderFlag, chflag, bsflag);
  // The match block also goes out for what only it carries: a tick's time
  // marks and trade flag (a record without it clears them) and the best
  // prices of a security without a book.
  const bool bestPrices = TypeClass::Of(n.nType) == TypeClass::kBestPrice &&
                          (n.ABData.Sec.nBidPrice[0] != o.ABData.Sec.nBidPrice[0] ||
                           n.ABData.Sec.nAskPrice[0] != o.ABData.Sec.nAskPrice[0]);
  const bool match = chflag == 1 || n.nMilliSecond != o.nMilliSecond ||
                     n.chStatusFlag != o.chStatusFlag || n.chTradeFlag != o.chTradeFlag ||
                     (static_cast<BYTE>(n.chMatchFlag) & (kBuyerInitiated | kSellerInitiated)) ||
                     bestPrices;
  if (match) mindec = MatchBlockDivisor(o, n, mindec);
  header |= unsigned(DivisorCode(mindec)) << kDivisorShift;

  char block[256];
  if (match) {
    const int len = EncodeMatchBlock(o, n, mindec, block);
    if (len < 0) return -1;
    w.Bytes(block, len);
    header |= kHasMatchBlock;
  }
  int len = 0;
  switch (TypeClass::Of(n.nType)) {
    case TypeClass::kIndex:
      len = CompressNsdDynTickData_Index(pOldData, pdata, block);
      break;
    case TypeClass::kBestPrice:
      break;
    default:
      len = CompressNsdDynTickData_ABData(n.nType, n.nPreClose, n.nMatch, &pOldData->ABData,
                                          &pdata->ABData, mindec, depth, orderFlag, block);
      break;
  }
  if (len < 0) return -1;
  if (len > 0) {
    w.Bytes(block, len);
    header |= kHasSecondBlock;
  }
  if (!w.ok()) return -1;
  area[0] = static_cast<char>(header);
  if (w.pos() == 1 && o.nTickItems[0] == 0) return 0;
  std::memcpy(pbuffer, area, w.pos());
  return w.pos();
}
