// Tick blocks: a head with the day's reference values, then one record per
// tick: tick delta records (version 2 as written, 3 behind a coded head)
// or, in versions 0 and 1, older tick records; a head length of 0 marks a
// Qnvx47 block.
#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <new>

#include "QLSave/AskBidBlocks.h"
#include "QLSave/MarketIds.h"
#include "QLSave/QLSaveData.h"
#include "QLSave/StoredTime.h"
#include "QLSave/recording/RecordingFormats.h"
#include "QLSave/recording/TickBlock.h"
#include "common/LittleEndian.h"

namespace QLRecord {
namespace {

// Head lengths and versions.
constexpr int kPlainHead = 12;
constexpr int kBondHead = 16;
constexpr int kDerivativeHead = 20;
constexpr int kDeltaHead = 24;  // futures of the index-futures market: the delta too
constexpr int kHeadWithoutVolume = 8;
constexpr int kQnvx47Head = 0;
constexpr int kWrittenVersion = 2;
constexpr int kCodedHeadVersion = 3;
constexpr int kMaxOlderVersion = 1;  // versions 0 and 1: older tick records
// Offsets of the head's integers.
constexpr int kPreCloseAt = 4;
constexpr int kPreVolumeAt = 8;
constexpr int kSettlementAt = 12;  // a bond's value for type class 0x30
constexpr int kPositionAt = 16;
constexpr int kDeltaAt = 20;
// Books of older records hold at most five levels.
constexpr int kMaxOlderDepth = 5;
// The period table of a head read with a date of 0 or more: 1 to 4 periods.
constexpr int kMaxTablePeriods = 4;
// A coded head: 1 to 8 periods; its flag byte announces these values.
constexpr int kMaxCodedPeriods = 8;
constexpr unsigned kCodedSettlement = 0x80;
constexpr unsigned kCodedPosition = 0x40;
constexpr unsigned kCodedDelta = 0x20;
constexpr unsigned kCodedExtra = 0x10;
constexpr int kCodedFlagsAt = 4;
constexpr int kCodedValuesAt = 6;
// Qnvx47 blocks: their records start here (a future's behind its settlement
// and position, an option's at once), with fixed periods.
constexpr int kQnvx47Records = 12;
constexpr int kQnvx47FuturesRecords = 20;
const short kQnvx47Begin[2] = {570, 780};
const short kQnvx47End[2] = {690, 900};
constexpr int kQnvx47VolumeAsTurnover = 9;  // types up to this carry volume in turnover
// A block's array grows by this many ticks beyond the count asked for.
constexpr int kGrowth = 1024;
constexpr int kSpareTicks = 16;
constexpr int kSecondsPerHour = 3600;
// The space CompressTickData sets aside per tick.
constexpr int kTickArea = sizeof(QL_Tick_Packet);
constexpr int kBlockSlack = 128;

// The reference values a block's head gives its ticks.
struct BlockValues {
  int date = 0;
  int start = 0;  // the first record
  int timeDif = 0;
  int32_t highLimit = 0;
  int32_t lowLimit = 0;
  // Futures and options: previous settlement, position and delta; bonds:
  // the value the first tick takes. Each only when the head holds it.
  bool hasSettlement = false, hasPosition = false, hasDelta = false, hasExtra = false;
  int32_t settlement = 0, position = 0, delta = 0, extra = 0;
};

int32_t IntAt(const char* p, int at) { return int32_t(LittleEndian::Read32(p + at)); }

// Versions 0 and 2: the values at fixed offsets, then (for a date of 0 or
// more) the period table behind the head.
bool ReadPlainHead(const char* p, int nSize, int head, int nType, int nDate, int64_t& iPreVolume,
                   BlockValues& v, int* pnExchItems, int* pnTimeDif, short* pnBegin,
                   short* pnEnd) {
  if (head != kHeadWithoutVolume && head >= kPlainHead) iPreVolume = IntAt(p, kPreVolumeAt);
  if (TypeClass::IsDerivative(nType) && head >= kDerivativeHead) {
    v.hasSettlement = v.hasPosition = true;
    v.settlement = IntAt(p, kSettlementAt);
    v.position = IntAt(p, kPositionAt);
    if (head >= kDeltaHead) {
      v.hasDelta = true;
      v.delta = IntAt(p, kDeltaAt);
    }
  } else if (TypeClass::Of(nType) == TypeClass::kBond && head >= kBondHead) {
    v.hasExtra = true;
    v.extra = IntAt(p, kSettlementAt);
  }
  if (nDate < 0) {  // no period table
    v.date = -nDate;
    v.start = head;
    return true;
  }
  Reader r(p, head, nSize);
  unsigned table;
  if (!r.Byte(table)) return false;
  const int count = int(table & 0x0F);
  if (count < 1 || count > kMaxTablePeriods) return false;
  short begin[kMaxTablePeriods], end[kMaxTablePeriods];
  for (int i = 0; i < count; ++i) {
    int32_t b, e;
    if (!ReadInt16(r, b) || !ReadInt16(r, e) || b < 0 || e <= 0) return false;
    begin[i] = short(b);
    end[i] = short(e);
  }
  for (int i = 0; i < count; ++i) {
    if (pnBegin) pnBegin[i] = begin[i];
    if (pnEnd) pnEnd[i] = end[i];
  }
  if (pnExchItems) *pnExchItems = count;
  v.timeDif = int(table >> 4);
  if (pnTimeDif) *pnTimeDif = v.timeDif;
  v.start = r.pos();
  return true;
}

// Version 3: codes from byte 6 on, within the head.
bool ReadCodedHead(const char* p, int head, int& nType, int& nPreClose, int64_t& iPreVolume,
                   BlockValues& v, int* pnTimeDif) {
  const unsigned flags = static_cast<BYTE>(p[kCodedFlagsAt]);
  Reader r(p, kCodedValuesAt, head);
  int64_t type, volume;
  int preClose;
  unsigned table;
  r.Volume(type);
  r.Price(preClose);
  r.Volume(volume);
  r.Price(v.highLimit);
  r.Price(v.lowLimit);
  if (!r.Byte(table)) return false;
  const int count = int(table & 0x0F);
  if (count < 1 || count > kMaxCodedPeriods) return false;
  for (int i = 0; i < 2 * count; ++i) {
    int minute;
    r.Price(minute);  // the periods are read and not kept
  }
  struct Flagged {
    unsigned bit;
    bool* has;
    int32_t* value;
  } flagged[4] = {{kCodedSettlement, &v.hasSettlement, &v.settlement},
                  {kCodedPosition, &v.hasPosition, &v.position},
                  {kCodedDelta, &v.hasDelta, &v.delta},
                  {kCodedExtra, &v.hasExtra, &v.extra}};
  for (const Flagged& f : flagged) {
    int64_t value;
    if (!(flags & f.bit) || !r.Volume(value)) continue;
    *f.has = true;
    *f.value = int32_t(value);
  }
  if (!r.ok()) return false;
  nType = int32_t(type);
  nPreClose = preClose;
  iPreVolume = volume;
  v.timeDif = int(table >> 4);
  if (pnTimeDif) *pnTimeDif = v.timeDif;
  v.start = head;
  return true;
}

QL_Tick_Packet* NewTicks(int64_t count) {
  if (count <= 0 || count > INT_MAX) return nullptr;
  return new (std::nothrow) QL_Tick_Packet[count]();
}

// A tick an older record may not give: beyond the day or below zero.
bool ImpossibleTick(const QL_Tick_Packet& t) {
  return (t.nTime & kSecondsMask) > kSecondsPerDay || t.nPrice < 0;
}

class TickBlockReader {
 public:
  TickBlockReader(const char* p, int nSize, int nType, int nPreClose, int depthByte, bool older)
      : p_(p), size_(nSize), type_(nType), preClose_(nPreClose), depthByte_(depthByte),
        older_(older) {}

  // The record at pos into ticks[index]: its length, or the refusal.
  DecodeResult Record(int pos, QL_Tick_Packet* ticks, int index) const {
    return older_ ? DecodeOlderTickRecord(p_ + pos, size_ - pos, index, ticks, type_, depthByte_)
                  : DecodeTickDeltaRecord(p_ + pos, size_ - pos, index, ticks, type_, preClose_,
                                          depthByte_);
  }
  bool older() const { return older_; }

 private:
  const char* p_;
  const int size_;
  const int type_;
  const int preClose_;
  const int depthByte_;
  const bool older_;
};

}  // namespace
}  // namespace QLRecord

using namespace QLRecord;

int compressQLTickHeadData(char* pbuffer, int nMarket, int nMMPFlags, int nType, int nPreClose,
                           int64_t iPreVolume, int, int, int nPreSettlement, int nPrePosition,
                           int nPreDelta, int, int, short*, short*) {
  if (!pbuffer) return -1;
  Writer w(pbuffer, 1);
  w.Byte(unsigned(nMMPFlags) & 0xFF);
  w.Byte(unsigned(nType) & 0xFF);
  w.Byte(kWrittenVersion);
  w.UInt32(uint32_t(nPreClose));
  w.UInt32(uint32_t(iPreVolume));
  int head = kPlainHead;
  if (TypeClass::IsDerivative(nType)) {
    w.UInt32(uint32_t(nPreSettlement));
    w.UInt32(uint32_t(nPrePosition));
    head = kDerivativeHead;
    if (nMarket == MarketId::kIndexFutures) {  // its heads carry the previous delta
      w.UInt32(uint32_t(nPreDelta));
      head = kDeltaHead;
    }
  } else if (TypeClass::Of(nType) == TypeClass::kBond) {
    w.UInt32(uint32_t(nPreSettlement));
    head = kBondHead;
  }
  pbuffer[0] = static_cast<char>(head);
  return head;
}

char* CQLSaveData::CompressTickData(int nType, int nMarket, int /*nTradingDate*/,
                                    QL_Tick_Packet* pTick, int& nTicks, int& nSize, int nPreClose,
                                    int64_t iPreVolume, int nMMPItems, int nExchItems,
                                    int nTimeDif, short* pnBegin, short* pnEnd) {
  nSize = 0;
  if (!pTick || nTicks <= 0 || nTicks > (INT_MAX - kBlockSlack) / kTickArea) {
    nTicks = 0;
    return nullptr;
  }
  char* out = new (std::nothrow) char[size_t(nTicks) * kTickArea + kBlockSlack]();
  if (!out) {
    nTicks = 0;
    return nullptr;
  }
  const QL_Tick_Packet& first = pTick[0];
  int pos = compressQLTickHeadData(out, nMarket, nMMPItems, nType, nPreClose, iPreVolume,
                                   first.nHighLimit, first.nLowLimit, first.ExtData.Futures.nPreSettlement,
                                   first.ExtData.Futures.nPrePosition, first.ExtData.Futures.nPreDelta,
                                   nExchItems, nTimeDif, pnBegin, pnEnd);
  // Each tick is written as a snapshot against the last one kept.
  std::unique_ptr<QLMarketData_Packet> old(new QLMarketData_Packet()), now(new QLMarketData_Packet());
  old->nType = nType;
  int kept = 0;
  for (int i = 0; i < nTicks; ++i) {
    const QL_Tick_Packet& t = pTick[i];
    QLMarketData_Packet& p = *now;
    p.nType = nType;
    p.nDate = t.nDate;
    p.nTime = t.nTime & kSecondsMask;
    p.chMatchFlag = char(((t.nTime & kInsideTrade) ? kBuyerInitiated : 0) |
                         ((t.nTime & kOutsideTrade) ? kSellerInitiated : 0));
    p.nMilliSecond = t.nMillisecond;
    p.nOpen = t.nOpen;
    p.nHigh = t.nHigh;
    p.nLow = t.nLow;
    p.nMatch = t.nPrice;
    p.nMatchItems = t.nMatchItems;
    p.chTradeFlag = t.chTradeFlag;
    p.iVolume = t.iVolume;
    p.iTurnover = t.iTurnover;
    p.iBuyVolume = t.iInside;  // an index block carries them as these
    p.iSaleVolume = t.iOutside;
    p.ABData = t.ABData;
    p.Exdata = t.ExtData;
    if (TypeClass::Of(nType) == TypeClass::kFund) p.Exdata.ETF.nIOPV = TickFundValue(t);
    p.nPreClose = nPreClose;
    p.iPreVolume = iPreVolume;
    // After the first kept tick, times are changes against the one before.
    old->nTickItems[0] = p.nTickItems[0] = kept;
    const int len = CompressNsdDynTickData(old.get(), now.get(), out + pos, nMMPItems);
    if (len <= 0) continue;  // dropped: the next tick is coded against the last kept
    pos += len;
    ++kept;
    *old = p;
  }
  nTicks = kept;
  nSize = pos;
  return out;
}

QL_Tick_Packet* CQLSaveData::DecompressTickData(char* pbuffer, int nDate, int nSize, int& nItems,
                                                int& nType, int& nPreClose, int64_t& iPreVolume,
                                                int& nMMPItems, int* pnExchItems, int* pnTimeDif,
                                                short* pnBegin, short* pnEnd) {
  if (pnTimeDif) *pnTimeDif = 0;
  if (!pbuffer || nItems <= 0 || nSize < kHeadWithoutVolume) return nullptr;
  const int head = static_cast<BYTE>(pbuffer[0]);
  const int depthByte = static_cast<BYTE>(pbuffer[1]);
  const int version = static_cast<BYTE>(pbuffer[3]);
  nMMPItems = depthByte & 0x0F;
  nType = int8_t(pbuffer[2]);
  // The books hold ten levels; older records five.
  if (nMMPItems > kBookLevels || (version <= kMaxOlderVersion && nMMPItems > kMaxOlderDepth)) {
    return nullptr;
  }
  nPreClose = IntAt(pbuffer, kPreCloseAt);

  if (head == kQnvx47Head) {
    if (nSize < kQnvx47Records) return nullptr;
    iPreVolume = IntAt(pbuffer, kPreVolumeAt);
    QL_Tick_Packet* ticks = NewTicks(int64_t(nItems) + kSpareTicks);
    if (!ticks) {
      nItems = 0;
      return nullptr;
    }
    const int start = TypeClass::Of(nType) == TypeClass::kFutures ? kQnvx47FuturesRecords : kQnvx47Records;
    const int size = nSize > start ? nSize - start : 0;
    nItems = DecodeQnvx47Ticks(reinterpret_cast<unsigned char*>(pbuffer) + start, size, ticks,
                               nType, nItems);
    if ((nType & 0xFF) <= kQnvx47VolumeAsTurnover) {
      for (int i = 0; i < nItems; ++i) {
        ticks[i].iVolume = ticks[i].iTurnover;
        ticks[i].iTurnover = int64_t(uint64_t(ticks[i].iVolume) * 10);
      }
    }
    for (int i = 0; i < 2; ++i) {
      if (pnBegin) pnBegin[i] = kQnvx47Begin[i];
      if (pnEnd) pnEnd[i] = kQnvx47End[i];
    }
    if (pnExchItems) *pnExchItems = 2;
    return ticks;
  }

  if (head < kHeadWithoutVolume || head > nSize) return nullptr;
  BlockValues values;
  if (version == 0 || version == kWrittenVersion) {
    if (!ReadPlainHead(pbuffer, nSize, head, nType, nDate, iPreVolume, values, pnExchItems,
                       pnTimeDif, pnBegin, pnEnd)) {
      return nullptr;
    }
  } else if (version == kCodedHeadVersion) {
    if (!ReadCodedHead(pbuffer, head, nType, nPreClose, iPreVolume, values, pnTimeDif)) {
      return nullptr;
    }
  } else {
    values.start = head;
  }

  int capacity = int(std::min<int64_t>(int64_t(nItems) + kSpareTicks, INT_MAX));
  QL_Tick_Packet* ticks = NewTicks(capacity);
  if (!ticks) {
    nItems = 0;
    return nullptr;
  }
  ticks[0].nDate = values.date;
  const TickBlockReader records(pbuffer, nSize, nType, nPreClose, depthByte,
                                version <= kMaxOlderVersion);
  int pos = values.start, count = 0;
  bool refused = false;
  // The ticks the count asks for.
  while (count < nItems && pos < nSize) {
    const DecodeResult record = records.Record(pos, ticks, count);
    if (!record.done() || (records.older() && ImpossibleTick(ticks[count]))) {
      refused = true;
      break;
    }
    if (!records.older()) {
      ticks[count].nHighLimit = values.highLimit;
      ticks[count].nLowLimit = values.lowLimit;
    }
    pos += record.length();
    ++count;
  }
  if (TypeClass::IsDerivative(nType)) {
    for (int i = 0; i < count; ++i) {
      auto& x = ticks[i].ExtData.Futures;
      if (values.hasSettlement) x.nPreSettlement = values.settlement;
      if (values.hasPosition) x.nPrePosition = values.position;
      if (values.hasDelta) x.nPreDelta = values.delta;
    }
  } else if (TypeClass::Of(nType) == TypeClass::kBond && values.hasExtra && count > 0) {
    ticks[0].ExtData.Bond.nAccruedInterestAmount = values.extra;
  }
  // Then the ticks the block holds beyond the count.
  while (!refused && pos < nSize) {
    if (count == capacity) {
      QL_Tick_Packet* grown = capacity <= INT_MAX - kGrowth ? NewTicks(int64_t(capacity) + kGrowth)
                                                            : nullptr;
      if (!grown) break;
      std::memcpy(grown, ticks, size_t(count) * sizeof *ticks);
      delete[] ticks;
      ticks = grown;
      capacity += kGrowth;
    }
    const DecodeResult record = records.Record(pos, ticks, count);
    if (!record.done() || ImpossibleTick(ticks[count])) break;
    pos += record.length();
    ++count;
  }
  nItems = count;

  if (TypeClass::Of(nType) == TypeClass::kIndex) {
    for (int i = 0; i < count; ++i) {
      auto& ix = ticks[i].ABData.Indexs;
      ix.nIndex = Add32(Mul32(ix.nIndex, 100), ticks[i].nPrice);
    }
  }
  if (head == kHeadWithoutVolume && count > 0) nPreClose = ticks[0].nPrice;
  for (int i = 0; i < count && values.timeDif != 0; ++i) {
    ticks[i].nTime = Add32(ticks[i].nTime, int64_t(values.timeDif) * kSecondsPerHour);
  }
  if (count > 0 && ticks[0].nDate == 0) {
    for (int i = 0; i < count; ++i) ticks[i].nDate = values.date;
  }
  return ticks;
}
