// Match items: a stored series of a security's matches (time, price,
// volume, turnover, trade count, direction and flag, and for futures and
// options the open interest and settlement), each item coded against the one
// before it; and the match series block that holds them.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "QLSave/QLSaveData.h"
#include "QLSave/recording/RecordingFormats.h"

namespace QLRecord {
namespace {

constexpr int kItemHead = 3;  // header, time and price byte, counts byte
// Byte 0: direction in bits 6-7, the trade-flag byte, the length.
constexpr unsigned kSellDirection = 0x40;
constexpr unsigned kBuyDirection = 0x80;
constexpr unsigned kDirectionMask = 0xC0;
constexpr unsigned kHasTradeFlag = 0x20;
constexpr unsigned kLengthMask = 0x1F;
constexpr int kMaxItemLen = 31;
// Byte 1: time-change form in bits 6-7, price size class in bits 4-5.
constexpr unsigned kPriceFalls = 0x08;  // with a price change
constexpr unsigned kCountBit0 = 0x08;   // without one
enum TimeForm { kTimeInHeader = 0, kTimeOneByte = 1, kTimeTwoBytes = 2, kTimeThreeBytes = 3 };
constexpr uint32_t kAbsoluteTime = 0xFFFFFF;  // three time bytes 0xFF: time and date follow
enum PriceClass { kNoPriceChange = 0, kPriceInHeader = 1, kPriceOneByte = 2, kPriceFourBytes = 3 };
// Byte 2: price multiplier code in bits 6-7, price magnitude bits 0-1 in
// bits 4-5 (without a price change, trade-count bits 3-4 and 1-2).
constexpr unsigned kHasVolume = 0x08;
constexpr unsigned kHasTurnover = 0x04;
// Trade-count forms (bits 0-1) and their further bytes, without and with a
// price change.
const int kPackedCountBytes[4] = {0, 0, 1, 3};
const int kCountBytes[4] = {0, 1, 2, 4};
constexpr uint32_t kMaxPackedCount = (1u << 29) - 1;  // 5 + 24 bits
// Extension byte (futures and options).
constexpr unsigned kPositionChange = 0x80;
constexpr unsigned kSettlementChange = 0x40;

const int kPriceMultipliers[4] = {1, 10, 100, 10000};

char Direction(unsigned b0) {
  switch (b0 & kDirectionMask) {
    case kSellDirection: return 'S';
    case kBuyDirection: return 'B';
    default: return ' ';
  }
}

// Classes whose turnover travels whole; the others carry a correction to
// the turnover their trades add.
bool TurnoverTravelsWhole(int nType) {
  return TypeClass::Of(nType) == TypeClass::kIndex || TypeClass::IsDerivative(nType);
}

// Decodes the item at p (its length byte's bytes are readable) against prev
// (null: zeros) into out. Returns the length, or the refusal of an item
// shorter than its head or whose fields do not fit in it.
DecodeResult DecodeItem(const char* p, const QL_Match_Packet* prev, int nType,
                        QL_Match_Packet& out) {
  const unsigned b0 = static_cast<BYTE>(p[0]);
  const int len = int(b0 & kLengthMask);
  if (len < kItemHead) return Refusal::kRecordBelowHead;
  Reader r(p, 1, len);
  unsigned b1, b2, flag = 0;
  r.Byte(b1);
  r.Byte(b2);
  if (b0 & kHasTradeFlag) r.Byte(flag);
  QL_Match_Packet m;
  if (prev) {
    m = *prev;
  } else {
    std::memset(&m, 0, sizeof m);
  }
  m.chBSFlag = Direction(b0);
  m.chTradeFlag = char(flag);

  const unsigned lowTime = b1 & 7;
  uint32_t time = lowTime;
  switch (TimeForm(b1 >> 6)) {
    case kTimeInHeader:
      break;
    case kTimeOneByte:
      r.Bits(1, 3, time);
      break;
    case kTimeTwoBytes:
      r.Bits(2, 3, time);
      break;
    case kTimeThreeBytes: {
      uint32_t magnitude = 0;
      r.Bits(3, 0, magnitude);
      if (magnitude == kAbsoluteTime) {
        int t, d;
        r.Price(t);
        r.Price(d);
        m.nTime = t;
        m.nDate = Add32(d, kDateBase);
        time = 0;
      } else {
        time = lowTime != 0 ? 0u - magnitude : magnitude;
      }
      break;
    }
  }
  m.nTime = Add32(m.nTime, int32_t(time));

  const bool priced = ((b1 >> 4) & 3) != kNoPriceChange;
  if (priced) {
    uint32_t magnitude = (b2 >> 4) & 3;
    const PriceClass cls = PriceClass((b1 >> 4) & 3);
    if (cls == kPriceOneByte) r.Bits(1, 2, magnitude);
    if (cls == kPriceFourBytes) r.Bits(4, 2, magnitude);
    const int64_t change = (b1 & kPriceFalls) ? -int64_t(magnitude) : int64_t(magnitude);
    m.nPrice = Add32(m.nPrice, Mul32(change, kPriceMultipliers[b2 >> 6]));
  }
  int64_t volume = 0, correction = 0;
  if (b2 & kHasVolume) r.Volume(volume);
  if (b2 & kHasTurnover) r.Volume(correction);
  const int countForm = int(b2 & 3);
  if (countForm != 0) {
    uint32_t count;
    if (priced) {
      count = 0;
      r.Bits(kCountBytes[countForm], 0, count);
    } else {
      count = (b1 & kCountBit0 ? 1 : 0) | ((b2 >> 4) & 3) << 1 | ((b2 >> 6) & 3) << 3;
      r.Bits(kPackedCountBytes[countForm], 5, count);
    }
    m.nMatchItems = Add32(m.nMatchItems, count);
  }
  if (!r.AtEnd()) {
    unsigned ext;
    int64_t position = 0, settlement = 0;
    r.Byte(ext);
    if (ext & kPositionChange) r.Volume(position);
    if (ext & kSettlementChange) r.Volume(settlement);
    m.nPositions = Add32(m.nPositions, position);
    m.nSettlement = Add32(m.nSettlement, settlement);
  }
  if (!r.ok()) return Refusal::kPastEnd;

  const int64_t before = m.iVolume;
  m.iVolume = Add64(m.iVolume, volume);
  if (!TurnoverTravelsWhole(nType)) {
    m.iTurnover = RunningTurnover(m.iTurnover, Sub64(m.iVolume, before), m.nPrice);
  }
  m.iTurnover = Add64(m.iTurnover, correction);
  out = m;
  return Took(len);
}

// An index's match price rounded to two decimals of its value, as "%4.2f"
// prints it (a binary tie goes to the even digit: 0.125 prints as 0.12).
int32_t RoundedIndexPrice(int32_t nMatch) {
  char text[32];
  std::snprintf(text, sizeof text, "%4.2f", nMatch / 10000.0);
  const char* p = text;
  while (*p == ' ') ++p;
  const bool negative = *p == '-';
  if (negative) ++p;
  int64_t hundredths = 0;
  for (; *p; ++p) {
    if (*p >= '0' && *p <= '9') hundredths = hundredths * 10 + (*p - '0');
  }
  return int32_t((negative ? -hundredths : hundredths) * 100);
}

// The volume a volume code carries for v (very large values lose digits).
int64_t CarriedVolume(int64_t v) {
  char code[8];
  QLCODE::INT64 carried = 0;
  QLCODE::compressTickData_BSVolume(code, v);
  QLCODE::decompressTickData_BSVolume(code, carried);
  return carried;
}

class MatchItemEncoder {
 public:
  MatchItemEncoder(const QLMarketData_Packet& o, const QLMarketData_Packet& n,
                   const QL_Match_Packet& run)
      : o_(o), n_(n), run_(run), w_(area_, kItemHead) {}

  // Returns the item's length, 0 when nothing changed, -1 when it cannot
  // be carried.
  int Encode(char* out) {
    const int32_t price =
        TypeClass::Of(n_.nType) == TypeClass::kIndex ? RoundedIndexPrice(n_.nMatch) : n_.nMatch;
    const auto& futures = n_.ABData.Sec.Ext.Futures;
    const bool derivative = TypeClass::IsDerivative(n_.nType);
    if (n_.nDate == o_.nDate && n_.iVolume == run_.iVolume && n_.iTurnover == run_.iTurnover &&
        price == run_.nPrice && n_.nMatchItems == run_.nMatchItems &&
        (!derivative ||
         (futures.nPositions == run_.nPositions && futures.nSettlement == run_.nSettlement))) {
      return 0;
    }
    unsigned b0 = static_cast<BYTE>(n_.chMatchFlag) & kDirectionMask;
    if (n_.chTradeFlag != 0) {
      b0 |= kHasTradeFlag;
      w_.Byte(static_cast<BYTE>(n_.chTradeFlag));
    }
    unsigned b1 = Time(), b2 = 0;
    const int64_t priceChange = int64_t(price) - run_.nPrice;
    Price(priceChange, b1, b2);
    const int64_t volume = Sub64(n_.iVolume, run_.iVolume);
    WriteVolumeIf(w_, b2, kHasVolume, volume);
    // The correction to the turnover the decoder computes from the price.
    int64_t correction = Sub64(n_.iTurnover, run_.iTurnover);
    if (!TurnoverTravelsWhole(n_.nType)) {
      correction = Sub64(n_.iTurnover,
                         RunningTurnover(run_.iTurnover, CarriedVolume(volume), price));
    }
    WriteVolumeIf(w_, b2, kHasTurnover, correction);
    Count(priceChange != 0, b1, b2);
    if (derivative) Extension(futures.nPositions, futures.nSettlement);
    const int len = w_.pos();
    if (!w_.ok() || len > kMaxItemLen) return -1;
    area_[0] = static_cast<char>(b0 | unsigned(len));
    area_[1] = static_cast<char>(b1);
    area_[2] = static_cast<char>(b2);
    std::memcpy(out, area_, len);
    return len;
  }

  const char* area() const { return area_; }

 private:
  // Writes the time change; returns its bits of byte 1.
  unsigned Time() {
    if (n_.nDate != 0 && n_.nDate != o_.nDate) {
      for (int i = 0; i < 3; ++i) w_.Byte(0xFF);
      w_.Price(n_.nTime);
      w_.Price(int64_t(n_.nDate) - kDateBase);
      return kTimeThreeBytes << 6;
    }
    const int64_t change = int64_t(n_.nTime) - run_.nTime;
    if (change >= 0 && change < 8) return unsigned(change);
    if (change >= 0 && change < 2048) {
      w_.Byte(unsigned(change >> 3));
      return kTimeOneByte << 6 | unsigned(change & 7);
    }
    if (change >= 0 && change < 524288) {
      w_.Byte(unsigned(change >> 3) & 0xFF);
      w_.Byte(unsigned(change >> 11));
      return kTimeTwoBytes << 6 | unsigned(change & 7);
    }
    const uint64_t magnitude = uint64_t(std::llabs(change));
    if (magnitude >= kAbsoluteTime) w_.Fail();
    for (int i = 0; i < 3; ++i) w_.Byte(unsigned(magnitude >> (8 * i)) & 0xFF);
    return kTimeThreeBytes << 6 | (change < 0 ? 7u : 0u);
  }

  void Price(int64_t change, unsigned& b1, unsigned& b2) {
    if (change == 0) return;
    int code = 3;
    while (code > 0 && change % kPriceMultipliers[code] != 0) --code;
    const uint64_t m = uint64_t(std::llabs(change)) / kPriceMultipliers[code];
    b2 |= unsigned(code) << 6 | unsigned(m & 3) << 4;
    if (change < 0) b1 |= kPriceFalls;
    if (m < 4) {
      b1 |= kPriceInHeader << 4;
    } else if (m < 1024) {
      b1 |= kPriceOneByte << 4;
      w_.Byte(unsigned(m >> 2));
    } else {
      b1 |= kPriceFourBytes << 4;
      for (int i = 0; i < 4; ++i) w_.Byte(unsigned(m >> (2 + 8 * i)) & 0xFF);
    }
  }

  void Count(bool priced, unsigned& b1, unsigned& b2) {
    const int32_t change = Diff32(n_.nMatchItems, run_.nMatchItems);
    if (change == 0) return;
    const uint32_t u = uint32_t(change);
    int form;
    if (priced) {
      form = u < 256 ? 1 : u < 65536 ? 2 : 3;
      for (int i = 0; i < kCountBytes[form]; ++i) w_.Byte((u >> (8 * i)) & 0xFF);
    } else {
      // Five bits travel in the header bytes the price change leaves free.
      if (change < 0 || u > kMaxPackedCount) w_.Fail();
      form = u < 32 ? 1 : u < 8192 ? 2 : 3;
      b1 |= (u & 1) ? kCountBit0 : 0;
      b2 |= ((u >> 1) & 3) << 4 | ((u >> 3) & 3) << 6;
      for (int i = 0; i < kPackedCountBytes[form]; ++i) w_.Byte((u >> (5 + 8 * i)) & 0xFF);
    }
    b2 |= unsigned(form);
  }

  void Extension(int32_t positions, int32_t settlement) {
    const int32_t dp = Diff32(positions, run_.nPositions);
    const int32_t ds = Diff32(settlement, run_.nSettlement);
    if (dp == 0 && ds == 0) return;
    w_.Byte((dp != 0 ? kPositionChange : 0) | (ds != 0 ? kSettlementChange : 0));
    if (dp != 0) w_.Volume(dp);
    if (ds != 0) w_.Volume(ds);
  }

  const QLMarketData_Packet& o_;
  const QLMarketData_Packet& n_;
  const QL_Match_Packet& run_;
  char area_[64] = {};
  Writer w_;
};

}  // namespace

}  // namespace QLRecord

using namespace QLRecord;

int CQLSaveData::DecompressNsdDynMatchDataItems(char* pbuffer, int nIndex, QL_Match_Packet* pMatch,
                                                int nType) {
  if (!pbuffer || !pMatch || nIndex < 0) return -1;
  return DecodeItem(pbuffer, nIndex > 0 ? &pMatch[nIndex - 1] : nullptr, nType, pMatch[nIndex])
      .Or(-1);
}

QL_Match_Packet* CQLSaveData::DecompressNsdDynMatchData(char* pbuffer, int nType, int nSize,
                                                        int nItems) {
  if (nItems <= 0) return nullptr;
  QL_Match_Packet* matches = new QL_Match_Packet[nItems]();
  if (!pbuffer || nSize < 1) return matches;
  int pos = static_cast<BYTE>(pbuffer[0]);
  for (int i = 0; i < nItems && pos < nSize; ++i) {
    const int len = static_cast<BYTE>(pbuffer[pos]) & kLengthMask;
    if (len > nSize - pos || DecompressNsdDynMatchDataItems(pbuffer + pos, i, matches, nType) < 0) {
      break;
    }
    pos += len;
  }
  return matches;
}

int CQLSaveData::CompressNsdDynMatchData(QLMarketData_Packet* pOldData, QLMarketData_Packet* pdata,
                                         char* pbuffer) {
  if (!pOldData || !pdata || !pbuffer) return -1;
  QL_Match_Packet run = pOldData->Match;
  MatchItemEncoder encoder(*pOldData, *pdata, run);
  const int len = encoder.Encode(pbuffer);
  // The running state is what the decoder makes of the item.
  if (len > 0 && DecodeItem(encoder.area(), &run, pdata->nType, run).refused()) return -1;
  if (len >= 0) pOldData->Match = pdata->Match = run;
  return len;
}
