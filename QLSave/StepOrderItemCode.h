// The item code of transactions and orders (each item coded as the changes
// from the item before it): its constants, and the general decoder of one
// item, which every item decoder of the library uses; the record decoder
// takes it for the item shapes its fast path leaves aside. Internal to the
// library.
#ifndef QLSAVE_STEPORDERITEMCODE_H_
#define QLSAVE_STEPORDERITEMCODE_H_

#include <cstdint>

#include "QLSave/QLXDataDefine.h"
#include "QLSave/RecordCursor.h"
#include "QLSave/StoredTime.h"

namespace StepOrderItemCode {

typedef unsigned char BYTE;

// An item time holds the seconds since midnight (kSecondsMask) and the
// item's number within its second above them.
constexpr int kSequenceShift = 17;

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

constexpr uint32_t kPriceUnits[4] = {1, 10, 100, 10000};
constexpr uint32_t kVolumeUnits[4] = {1, 10, 100, 1000};

inline const BYTE* AsBytes(const char* p) { return reinterpret_cast<const BYTE*>(p); }
inline uint32_t Seconds(int32_t time) { return uint32_t(time) & kSecondsMask; }
inline int32_t Add(int32_t v, uint32_t d) { return int32_t(uint32_t(v) + d); }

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
         (!(o & kStepMilliseconds) || r.Milliseconds(step.nMilliSecond));
}

QL_FIELD_READER bool ReadOptions(QLRecord::Reader& r, QL_Order_Packet& order) {
  unsigned o;
  return r.Byte(o) && ReadChar(r, o & kOrderKind, order.chOrderKind) &&
         ReadChar(r, o & kOrderFunction, order.chFunctionCode) &&
         (!(o & kOrderMilliseconds) || r.Milliseconds(order.nMilliSecond));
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

inline void CopyItem(const QL_Step_Packet& from, QL_Step_Packet& to) {
  CopyCommonFields(from, to);
  to.nTurnover = from.nTurnover;
  to.nAskOrder = from.nAskOrder;
  to.nBidOrder = from.nBidOrder;
  to.chTradeFlag = from.chTradeFlag;
}

inline void CopyItem(const QL_Order_Packet& from, QL_Order_Packet& to) {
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

}  // namespace StepOrderItemCode

#endif  // QLSAVE_STEPORDERITEMCODE_H_
