// Transaction and order codecs: the head of their records, the items coded
// against the item before them, the item encoders and the decoders of stored
// series.
#include <cstring>

#include "QLSave/MemSave.h"
#include "QLSave/QLBaseFunctions.h"
#include "QLSave/QLSaveData.h"
#include "QLSave/RecordCursor.h"
#include "QLSave/StepOrderItems.h"

namespace {

typedef unsigned char BYTE;

// An item time holds the seconds since midnight in its low 17 bits and the
// item's number within its second above them.
constexpr uint32_t kSecondsMask = 0x1FFFF;
constexpr int kSequenceShift = 17;
constexpr int64_t kSecondsPerDay = 86400;

// Item header: the length in the low five bits, then what follows.
constexpr unsigned kLengthMask = 0x1F;
constexpr unsigned kHasTime = 0x80;
constexpr unsigned kHasFlagField = 0x40;  // trade flag, or order-number change
constexpr unsigned kHasPrice = 0x20;
// Every item holds its header and a volume byte.
constexpr int kMinItemLen = 2;

// Transaction options.
constexpr unsigned kStepKind = 0x80;
constexpr unsigned kStepFunction = 0x40;
constexpr unsigned kAskOrder = 0x20;
constexpr unsigned kBidOrder = 0x10;
constexpr unsigned kAskOrderZero = 0x08;
constexpr unsigned kBidOrderZero = 0x04;
constexpr unsigned kStepMilliseconds = 0x02;
// Order options.
constexpr unsigned kOrderKind = 0x80;
constexpr unsigned kOrderFunction = 0x40;
constexpr unsigned kOrderMilliseconds = 0x20;

const uint32_t kPriceUnits[4] = {1, 10, 100, 10000};
const uint32_t kVolumeUnits[4] = {1, 10, 100, 1000};
// Largest magnitudes the price step and the volume carry in four bytes.
constexpr uint32_t kMaxPriceMagnitude = 0x7FFFFFF;
constexpr uint32_t kMaxVolumeMagnitude = 0xFFFFFFF;

inline const BYTE* AsBytes(const char* p) { return reinterpret_cast<const BYTE*>(p); }
inline uint32_t Seconds(int32_t time) { return uint32_t(time) & kSecondsMask; }
inline int32_t Add(int32_t v, uint32_t d) { return int32_t(uint32_t(v) + d); }

// ---------------------------------------------------------------- decoding

// The field readers are always inlined: the item being decoded then stays
// in registers instead of going through memory at each call.
#define QL_FIELD_READER [[gnu::always_inline]] inline

// Time step: 1 to 4 s in the short form, whose low nibble belongs to the
// volume (*nibble; -1 for the other forms), else 6, 14 or 22 bits.
QL_FIELD_READER bool ReadTimeStep(QLRecord::Reader& r, int32_t& time, int& nibble) {
  unsigned t;
  if (!r.Byte(t)) return false;
  uint32_t delta = t & 0x3F;
  switch (t & 0xC0) {
    case 0x00:
      delta = (t >> 4) & 3;
      nibble = int(t & 0x0F);
      break;
    case 0x40:
      if (!r.Bits(1, 6, delta)) return false;
      break;
    case 0xC0:
      if (!r.Bits(2, 6, delta)) return false;
      break;
    default:
      break;
  }
  time = Add(time, delta + 1);
  return true;
}

// Items of one second are numbered from 2 on, above the seconds.
template <typename Item>
QL_FIELD_READER void NumberWithinSecond(const Item& prev, Item& item) {
  if (Seconds(item.nTime) != Seconds(prev.nTime)) return;
  const uint32_t count = uint32_t(prev.nTime) >> kSequenceShift;
  const uint32_t number = count == 0 ? 2 : count + 1;
  item.nTime = int32_t(Seconds(item.nTime) | (number << kSequenceShift));
}

// Price step: unit, sign and a 3- to 27-bit magnitude.
QL_FIELD_READER bool ReadPrice(QLRecord::Reader& r, int32_t& price) {
  unsigned f;
  if (!r.Byte(f)) return false;
  uint32_t m = f & 7;
  if (!r.Bits((f >> 4) & 3, 3, m)) return false;
  const uint32_t step = m * kPriceUnits[f >> 6];
  price = Add(price, (f & 0x08) ? 0 - step : step);
  return true;
}

// Volume: unit and magnitude; in the short time form the time byte holds the
// magnitude's low nibble.
QL_FIELD_READER bool ReadVolume(QLRecord::Reader& r, int nibble, int32_t& volume) {
  unsigned v;
  if (!r.Byte(v)) return false;
  uint32_t m = v & 0x0F;
  int shift = 4;
  if (nibble >= 0) {
    m = m << 4 | uint32_t(nibble);
    shift = 8;
  }
  if (!r.Bits((v >> 4) & 3, shift, m)) return false;
  volume = int32_t(m * kVolumeUnits[v >> 6]);
  return true;
}

// Tens of milliseconds in one byte, or six bits and a further byte.
QL_FIELD_READER bool ReadMilliseconds(QLRecord::Reader& r, int32_t& ms) {
  unsigned b;
  if (!r.Byte(b)) return false;
  uint32_t v = b & 0x3F;
  if (b & 0x80) {
    v = (b & 0x7F) * 10;
  } else if ((b & 0x40) && !r.Bits(1, 6, v)) {
    return false;
  }
  ms = int32_t(v);
  return true;
}

QL_FIELD_READER bool ReadChar(QLRecord::Reader& r, bool present, char& c) {
  unsigned b;
  if (!present) return true;
  if (!r.Byte(b)) return false;
  c = char(b);
  return true;
}

// Adds a stop-bit integer to v.
QL_FIELD_READER bool AddStopBit(QLRecord::Reader& r, int32_t& v) {
  int32_t d;
  if (!r.StopBit(d)) return false;
  v = Add(v, uint32_t(d));
  return true;
}

QL_FIELD_READER bool ReadOrderNumber(QLRecord::Reader& r, bool present, bool zero,
                                     int32_t& number) {
  if (!present) return true;
  if (zero) {
    number = 0;
    return true;
  }
  return AddStopBit(r, number);
}

QL_FIELD_READER bool ReadFlagField(QLRecord::Reader& r, bool present,
                                   QL_Step_Packet& step) {
  return ReadChar(r, present, step.chTradeFlag);
}

QL_FIELD_READER bool ReadFlagField(QLRecord::Reader& r, bool present,
                                   QL_Order_Packet& order) {
  if (present) return AddStopBit(r, order.nOrder);
  order.nOrder = 0;
  return true;
}

QL_FIELD_READER bool ReadOptions(QLRecord::Reader& r, QL_Step_Packet& step) {
  unsigned o;
  return r.Byte(o) && ReadChar(r, o & kStepKind, step.chOrderKind) &&
         ReadChar(r, o & kStepFunction, step.chFunctionCode) &&
         ReadOrderNumber(r, o & kAskOrder, o & kAskOrderZero, step.nAskOrder) &&
         ReadOrderNumber(r, o & kBidOrder, o & kBidOrderZero, step.nBidOrder) &&
         (!(o & kStepMilliseconds) || ReadMilliseconds(r, step.nMilliSecond));
}

QL_FIELD_READER bool ReadOptions(QLRecord::Reader& r, QL_Order_Packet& order) {
  unsigned o;
  return r.Byte(o) && ReadChar(r, o & kOrderKind, order.chOrderKind) &&
         ReadChar(r, o & kOrderFunction, order.chFunctionCode) &&
         (!(o & kOrderMilliseconds) || ReadMilliseconds(r, order.nMilliSecond));
}

#undef QL_FIELD_READER

// Items are copied field by field: the decoder builds an item in registers,
// and a copy of the whole struct through memory would wait on the narrower
// stores that wrote its fields.
template <typename Item>
void CopyCommonFields(const Item& from, Item& to) {
  to.nTime = from.nTime;
  to.nMilliSecond = from.nMilliSecond;
  to.nPrice = from.nPrice;
  to.nVolume = from.nVolume;
  to.chOrderKind = from.chOrderKind;
  to.chFunctionCode = from.chFunctionCode;
}

void CopyItem(const QL_Step_Packet& from, QL_Step_Packet& to) {
  CopyCommonFields(from, to);
  to.nTurnover = from.nTurnover;
  to.nAskOrder = from.nAskOrder;
  to.nBidOrder = from.nBidOrder;
  to.chTradeFlag = from.chTradeFlag;
}

void CopyItem(const QL_Order_Packet& from, QL_Order_Packet& to) {
  CopyCommonFields(from, to);
  to.nOrder = from.nOrder;
}

// Decodes the item at p, whose length (header bits 0-4) is readable, into
// out. prev is the item before it, null for the first of a series; fresh
// starts the item from zero instead of from prev. Returns the item's length,
// or -1 (out unchanged) when its fields do not fit in it.
template <typename Item>
int DecodeItem(const BYTE* p, const Item* prev, bool fresh, Item& out) {
  const unsigned h = p[0];
  const int len = int(h & kLengthMask);
  if (len < kMinItemLen) return -1;
  Item item = {};
  if (!fresh && prev != nullptr) {
    CopyItem(*prev, item);
    item.nTime = int32_t(Seconds(item.nTime));
  }
  QLRecord::Reader r(reinterpret_cast<const char*>(p), 1, len);  // after the header
  int nibble = -1;
  if ((h & kHasTime) && !ReadTimeStep(r, item.nTime, nibble)) return -1;
  if (prev != nullptr) NumberWithinSecond(*prev, item);
  if (!ReadFlagField(r, h & kHasFlagField, item)) return -1;
  if ((h & kHasPrice) && !ReadPrice(r, item.nPrice)) return -1;
  if (!ReadVolume(r, nibble, item.nVolume)) return -1;
  if (!r.AtEnd() && !ReadOptions(r, item)) return -1;
  CopyItem(item, out);
  return len;
}

// Item nIndex of an array, started afresh at 0 and at multiples of a
// positive nFlagBlock.
template <typename Item>
int DecodeArrayItem(const char* pbuffer, int nIndex, Item* pItems, int nFlagBlock) {
  if (nIndex < 0) return -1;
  const bool fresh = nIndex == 0 || (nFlagBlock > 0 && nIndex % nFlagBlock == 0);
  const Item* prev = nIndex > 0 ? &pItems[nIndex - 1] : nullptr;
  return DecodeItem(AsBytes(pbuffer), prev, fresh, pItems[nIndex]);
}

// Record-stream items: see StepOrderItems.h.
template <typename Item>
int DecodeRecordItems(const char* pItems, int nSize, int nItems, const Item* pLast, Item* pOut) {
  if (nItems <= 0) return 0;
  const BYTE* p = AsBytes(pItems);
  int pos = 0;
  if (pLast == nullptr) {  // the leading block, length itself included
    if (nSize < 1 || p[0] < 1) return -1;
    pos = p[0];
  }
  const Item* prev = pLast;
  for (int i = 0; i < nItems; ++i) {
    if (pos >= nSize) return -1;
    const int len = p[pos] & kLengthMask;
    if (len > nSize - pos || DecodeItem(p + pos, prev, false, pOut[i]) < 0) return -1;
    prev = &pOut[i];
    pos += len;
  }
  return pos;
}

// Moves a time's seconds within the day, keeping its number within the second.
void MoveWithinDay(int32_t& time, int64_t seconds) {
  int64_t s = (int64_t(Seconds(time)) + seconds) % kSecondsPerDay;
  if (s < 0) s += kSecondsPerDay;
  time = int32_t((uint32_t(time) & ~kSecondsMask) | uint32_t(s));
}

// A stored series: a head of the length its first byte gives, then items.
template <typename Item>
Item* DecodeSeries(const char* pBuffer, int nSize, int nCount, int nTimeDif) {
  if (nCount <= 0) return nullptr;
  Item* items = new Item[nCount]();
  if (pBuffer == nullptr || nSize <= 0) return items;
  const BYTE* p = AsBytes(pBuffer);
  int pos = p[0];
  int decoded = 0;
  while (decoded < nCount && pos < nSize) {
    const int len = p[pos] & kLengthMask;
    const Item* prev = decoded > 0 ? &items[decoded - 1] : nullptr;
    if (len > nSize - pos || DecodeItem(p + pos, prev, false, items[decoded]) < 0) break;
    pos += len;
    ++decoded;
  }
  if (nTimeDif != 0) {
    for (int i = 0; i < decoded; ++i) MoveWithinDay(items[i].nTime, int64_t(nTimeDif) * 60);
  }
  return items;
}

// Record head: type byte, 0 to 3 count bytes, 0 to 3 size bytes.
int DecodeHead(const char* pSend, int& nItems, int& nSize, int nLen) {
  if (nLen < 1) return 0;
  const BYTE* p = AsBytes(pSend);
  const int countBytes = (p[0] >> 2) & 3;
  const int sizeBytes = (p[0] & 3) == 3 ? 0 : (p[0] & 3) + 1;
  const int len = 1 + countBytes + sizeBytes;
  if (len > nLen) return 0;
  uint32_t count = countBytes == 0 ? 1 : 0;
  uint32_t size = 0;
  for (int i = 0; i < countBytes; ++i) count |= uint32_t(p[1 + i]) << (8 * i);
  for (int i = 0; i < sizeBytes; ++i) size |= uint32_t(p[1 + countBytes + i]) << (8 * i);
  nItems = int(count);
  nSize = int(size);
  return nItems > nSize / 2 ? -1 : len;
}

// ---------------------------------------------------------------- encoding

class ItemWriter {
 public:
  explicit ItemWriter(BYTE* out) : p_(out) {}
  void Byte(unsigned b) { p_[pos_++] = BYTE(b); }
  // v >> shift, v >> (shift + 8), ... in `count` bytes.
  void Bytes(int count, int shift, uint32_t v) {
    for (int i = 0; i < count; ++i) Byte(v >> (shift + 8 * i));
  }
  void StopBit(int32_t v) { pos_ += QLCODE::Encode_INT32(p_ + pos_, v); }
  // A byte to be filled in later, or dropped when nothing followed it.
  int Reserve() { return pos_++; }
  void Fill(int at, unsigned b) {
    if (b == 0) {
      pos_ = at;
    } else {
      p_[at] = BYTE(b);
    }
  }
  int Length() const { return pos_; }

 private:
  BYTE* p_;
  int pos_ = 1;  // after the header
};

// 1, 2 or 3 further bytes from 16, 4096 and 1048576 on.
inline int ExtraBytes(uint32_t m) { return m < 16 ? 0 : m < 4096 ? 1 : m < (1u << 20) ? 2 : 3; }

struct ScaledVolume {
  unsigned unit;  // index into kVolumeUnits
  uint32_t magnitude;
};

ScaledVolume ScaleVolume(int32_t volume) {
  const uint32_t v = uint32_t(volume);
  const unsigned unit = v % 1000 == 0 ? 3 : v % 100 == 0 ? 2 : v % 10 == 0 ? 1 : 0;
  return {unit, v / kVolumeUnits[unit]};
}

// In the short time form the magnitude's low nibble has gone with the time.
bool WriteVolume(ItemWriter& w, const ScaledVolume& v, bool shortTime) {
  const uint32_t m = shortTime ? v.magnitude >> 4 : v.magnitude;
  if (m > kMaxVolumeMagnitude) return false;
  const int extra = ExtraBytes(m);
  w.Byte(v.unit << 6 | extra << 4 | (m & 0x0F));
  w.Bytes(extra, 4, m);
  return true;
}

void WriteTimeStep(ItemWriter& w, int seconds, const ScaledVolume& v) {
  const uint32_t d = uint32_t(seconds - 1);
  if (seconds <= 4) {
    w.Byte(d << 4 | (v.magnitude & 0x0F));
  } else if (seconds <= 64) {
    w.Byte(0x80 | d);
  } else if (seconds <= 16384) {
    w.Byte(0x40 | (d & 0x3F));
    w.Bytes(1, 6, d);
  } else {
    w.Byte(0xC0 | (d & 0x3F));
    w.Bytes(2, 6, d);
  }
}

bool WritePrice(ItemWriter& w, int32_t from, int32_t to) {
  const int32_t d = int32_t(uint32_t(to) - uint32_t(from));
  uint32_t m = d < 0 ? 0 - uint32_t(d) : uint32_t(d);
  const unsigned unit = m % 10000 == 0 ? 3 : m % 100 == 0 ? 2 : m % 10 == 0 ? 1 : 0;
  m /= kPriceUnits[unit];
  if (m > kMaxPriceMagnitude) return false;
  const int extra = m <= 7 ? 0 : m < 2048 ? 1 : m <= 0x7FFFF ? 2 : 3;
  w.Byte(unit << 6 | extra << 4 | (d < 0 ? 0x08 : 0) | (m & 7));
  w.Bytes(extra, 3, m);
  return true;
}

bool WriteMilliseconds(ItemWriter& w, int32_t ms) {
  const uint32_t v = uint32_t(ms);
  if (v % 10 == 0 && v / 10 <= 0x7F) {
    w.Byte(0x80 | v / 10);
  } else if (v < 64) {
    w.Byte(v);
  } else if (v < 16384) {
    w.Byte(0x40 | (v & 0x3F));
    w.Bytes(1, 6, v);
  } else {
    return false;
  }
  return true;
}

unsigned WriteChar(ItemWriter& w, char from, char to, unsigned bit) {
  if (from == to) return 0;
  w.Byte(BYTE(to));
  return bit;
}

unsigned WriteOrderNumber(ItemWriter& w, int32_t from, int32_t to, unsigned bit, unsigned zero) {
  if (from == to) return 0;
  if (to == 0) return bit | zero;
  w.StopBit(int32_t(uint32_t(to) - uint32_t(from)));
  return bit;
}

// An item earlier than the one before it is sent at that one's time.
void TakeEarlierTime(const QL_Step_Packet& prev, QL_Step_Packet& step) {
  step.nTime = int32_t(Seconds(prev.nTime));
  step.nMilliSecond = prev.nMilliSecond;
}
void TakeEarlierTime(const QL_Order_Packet& prev, QL_Order_Packet& order) { order.nTime = prev.nTime; }

bool WriteFlagField(ItemWriter& w, const QL_Step_Packet& prev, const QL_Step_Packet& step) {
  if (step.chTradeFlag == prev.chTradeFlag) return false;
  w.Byte(BYTE(step.chTradeFlag));
  return true;
}

bool WriteFlagField(ItemWriter& w, const QL_Order_Packet& prev, const QL_Order_Packet& order) {
  if (order.nOrder == 0) return false;
  w.StopBit(int32_t(uint32_t(order.nOrder) - uint32_t(prev.nOrder)));
  return true;
}

bool WriteOptions(ItemWriter& w, const QL_Step_Packet& prev, const QL_Step_Packet& step) {
  const int at = w.Reserve();
  unsigned o = WriteChar(w, prev.chOrderKind, step.chOrderKind, kStepKind);
  o |= WriteChar(w, prev.chFunctionCode, step.chFunctionCode, kStepFunction);
  o |= WriteOrderNumber(w, prev.nAskOrder, step.nAskOrder, kAskOrder, kAskOrderZero);
  o |= WriteOrderNumber(w, prev.nBidOrder, step.nBidOrder, kBidOrder, kBidOrderZero);
  if (step.nMilliSecond != prev.nMilliSecond) {
    if (!WriteMilliseconds(w, step.nMilliSecond)) return false;
    o |= kStepMilliseconds;
  }
  w.Fill(at, o);
  return true;
}

bool WriteOptions(ItemWriter& w, const QL_Order_Packet& prev, const QL_Order_Packet& order) {
  const int at = w.Reserve();
  unsigned o = WriteChar(w, prev.chOrderKind, order.chOrderKind, kOrderKind);
  o |= WriteChar(w, prev.chFunctionCode, order.chFunctionCode, kOrderFunction);
  if (order.nMilliSecond != prev.nMilliSecond) {
    if (!WriteMilliseconds(w, order.nMilliSecond)) return false;
    o |= kOrderMilliseconds;
  }
  w.Fill(at, o);
  return true;
}

// Encodes *pItem against prev into out (at most 28 bytes). Returns the
// item's length, or -1 (*pItem unchanged) for a value it cannot carry.
template <typename Item>
int EncodeItem(const Item& prev, Item* pItem, char* out) {
  Item item = *pItem;
  int seconds = int(Seconds(item.nTime)) - int(Seconds(prev.nTime));
  if (seconds < 0) {
    TakeEarlierTime(prev, item);
    seconds = 0;
  }
  const ScaledVolume volume = ScaleVolume(item.nVolume);
  const bool shortTime = seconds >= 1 && seconds <= 4;
  ItemWriter w(reinterpret_cast<BYTE*>(out));
  unsigned h = 0;
  if (seconds > 0) {
    h |= kHasTime;
    WriteTimeStep(w, seconds, volume);
  }
  if (WriteFlagField(w, prev, item)) h |= kHasFlagField;
  if (item.nPrice != prev.nPrice) {
    h |= kHasPrice;
    if (!WritePrice(w, prev.nPrice, item.nPrice)) return -1;
  }
  if (!WriteVolume(w, volume, shortTime) || !WriteOptions(w, prev, item)) return -1;
  out[0] = char(BYTE(h | unsigned(w.Length())));
  *pItem = item;
  return w.Length();
}

}  // namespace

namespace StepOrderItems {

int DecodeStepRecord(const char* pItems, int nSize, int nItems, const QL_Step_Packet* pLast,
                     QL_Step_Packet* pOut) {
  return DecodeRecordItems(pItems, nSize, nItems, pLast, pOut);
}

int DecodeOrderRecord(const char* pItems, int nSize, int nItems, const QL_Order_Packet* pLast,
                      QL_Order_Packet* pOut) {
  return DecodeRecordItems(pItems, nSize, nItems, pLast, pOut);
}

}  // namespace StepOrderItems

int CMemSave::DecompressDynData_Step(QLMarketData_Packet*, char* pSend, int& nItems, int& nSize,
                                     int nLen) {
  return DecodeHead(pSend, nItems, nSize, nLen);
}

int CMemSave::DecompressDynData_Order(QLMarketData_Packet*, char* pSend, int& nItems, int& nSize,
                                      int nLen) {
  return DecodeHead(pSend, nItems, nSize, nLen);
}

int CMemSave::DecompressNsdDynStepData(char* pbuffer, int nIndex, QL_Step_Packet* pStep,
                                       int nFlagBlock) {
  return DecodeArrayItem(pbuffer, nIndex, pStep, nFlagBlock);
}

int CMemSave::DecompressNsdDynOrderData(char* pbuffer, int nIndex, QL_Order_Packet* pOrder,
                                        int nFlagBlock) {
  return DecodeArrayItem(pbuffer, nIndex, pOrder, nFlagBlock);
}

int CQLSaveData::DecompressNsdDynStepDataItem(char* pbuffer, int nIndex, QL_Step_Packet* pStep) {
  return DecodeArrayItem(pbuffer, nIndex, pStep, 0);
}

int CQLSaveData::DecompressNsdDynOrderDataItem(char* pbuffer, int nIndex, QL_Order_Packet* pOrder) {
  return DecodeArrayItem(pbuffer, nIndex, pOrder, 0);
}

int CQLSaveData::CompressNsdDynStepData(QLMarketData_Packet* pdata, QL_Step_Packet* pStep,
                                        char* pbuffer) {
  return EncodeItem(pdata->Step, pStep, pbuffer);
}

int CQLSaveData::CompressNsdDynOrderData(QLMarketData_Packet* pdata, QL_Order_Packet* pOrder,
                                         char* pbuffer) {
  return EncodeItem(pdata->Order, pOrder, pbuffer);
}

QL_Step_Packet* CQLSaveData::DecompressStepData(char* pBuffer, int nSize, int nSteps, int nTimeDif) {
  return DecodeSeries<QL_Step_Packet>(pBuffer, nSize, nSteps, nTimeDif);
}

QL_Order_Packet* CQLSaveData::DecompressOrderData(char* pBuffer, int nSize, int nOrders,
                                                  int nTimeDif) {
  return DecodeSeries<QL_Order_Packet>(pBuffer, nSize, nOrders, nTimeDif);
}
