// The items of one transaction or order record of the record stream.
//
// Which fields an item carries, and in how many bytes, follows the market (a
// new second or not, the trade flag, a price change, the size of a volume,
// the order numbers), so a decoder that branches on them is mispredicted
// several times an item. The fast path reads every field an item may carry
// from whole little-endian words, whatever the item holds, and lets the
// header and form bits select values and field lengths without a branch.
// It covers every item whose fields lie within the item and whose stop-bit
// integers have at most five bytes, after an item it can start from; any
// other item (the first of a security's first record, a malformed one) goes
// to the general item decoder (StepOrderItemCode.h), which also gives the
// refusals: one well-predicted branch per item.
#include <cstring>

#include "QLSave/StepOrderItemCode.h"
#include "QLSave/StepOrderItems.h"

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "items are read as little-endian words");

namespace {

using namespace StepOrderItemCode;

// Bytes from an item's start that the fast path may read: its farthest read
// is a word at offset 26 (header, three time bytes, trade flag, four price
// and four volume bytes, options, kind, function code, two five-byte order
// numbers).
constexpr int kWideWindow = 40;

// c ? a : b for c 0 or 1, as a conditional move: the presence bits of
// items follow the market, and a branch on them is mispredicted.
inline uint32_t Pick(uint32_t c, uint32_t a, uint32_t b) {
#if defined(__x86_64__)
  // Written out: the compiler turns a select it computes into a jump.
  asm("testl %1, %1\n\tcmovnzl %2, %0" : "+r"(b) : "r"(c), "rm"(a) : "cc");
  return b;
#else
  return b ^ ((a ^ b) & (0u - c));
#endif
}

// The bytes readable from an item's start, read as words: at least
// kWideWindow of them.
class WideWindow {
 public:
  explicit WideWindow(const BYTE* p) : p_(p) {}
  // Bytes at..at + 7, the first in the low bits.
  uint64_t Word(uint32_t at) const {
    uint64_t v;
    std::memcpy(&v, p_ + at, sizeof v);
    return v;
  }

 private:
  const BYTE* p_;
};

// Fewer readable bytes (8 to kWideWindow): a word that would end beyond them
// is read where it ends at the last one and shifted down. Every readable
// byte comes out right; those beyond are zero or other bytes of the window,
// and only fields reaching beyond the item can use them, which the fast path
// leaves to the general decoder.
class ClampedWindow {
 public:
  ClampedWindow(const BYTE* p, int readable) : p_(p), lastWord_(uint32_t(readable) - 8) {}
  uint64_t Word(uint32_t at) const {
    const uint32_t from = at < lastWord_ ? at : lastWord_;
    const uint32_t shift = at - from < 8 ? at - from : 7;
    uint64_t v;
    std::memcpy(&v, p_ + from, sizeof v);
    return v >> (8 * shift);
  }

 private:
  const BYTE* p_;
  uint32_t lastWord_;
};

// The fields of an item as the fast path carries them from one item to the
// next, in registers: the characters packed in one word, lowest first (trade
// flag, kind, function code; an order: kind, function code). The turnover
// is not carried: no item changes it, so every item of a record has the
// turnover of the item it starts from.
struct StepFields {
  uint32_t time, ms, price, volume, ask, bid, chars;
};
struct OrderFields {
  uint32_t time, ms, price, volume, order, chars;
};

inline StepFields FieldsOf(const QL_Step_Packet& s) {
  return {uint32_t(s.nTime),     uint32_t(s.nMilliSecond), uint32_t(s.nPrice),
          uint32_t(s.nVolume),   uint32_t(s.nAskOrder),    uint32_t(s.nBidOrder),
          uint32_t(BYTE(s.chTradeFlag)) | uint32_t(BYTE(s.chOrderKind)) << 8 |
              uint32_t(BYTE(s.chFunctionCode)) << 16};
}
inline OrderFields FieldsOf(const QL_Order_Packet& o) {
  return {uint32_t(o.nTime),   uint32_t(o.nMilliSecond), uint32_t(o.nPrice),
          uint32_t(o.nVolume), uint32_t(o.nOrder),
          uint32_t(BYTE(o.chOrderKind)) | uint32_t(BYTE(o.chFunctionCode)) << 8};
}

inline int32_t TurnoverOf(const QL_Step_Packet* s) { return s != nullptr ? s->nTurnover : 0; }
inline int32_t TurnoverOf(const QL_Order_Packet*) { return 0; }

// The characters and the padding after them are written as one word, so
// that an item handed out holds no byte of an earlier one.
inline void Store(const StepFields& f, int32_t turnover, QL_Step_Packet& out) {
  static_assert(sizeof(QL_Step_Packet) - offsetof(QL_Step_Packet, chTradeFlag) == 4,
                "three characters and a padding byte end the item");
  out.nTime = int32_t(f.time);
  out.nMilliSecond = int32_t(f.ms);
  out.nPrice = int32_t(f.price);
  out.nVolume = int32_t(f.volume);
  out.nTurnover = turnover;
  out.nAskOrder = int32_t(f.ask);
  out.nBidOrder = int32_t(f.bid);
  std::memcpy(reinterpret_cast<char*>(&out) + offsetof(QL_Step_Packet, chTradeFlag), &f.chars, 4);
}
inline void Store(const OrderFields& f, int32_t, QL_Order_Packet& out) {
  static_assert(sizeof(QL_Order_Packet) - offsetof(QL_Order_Packet, chOrderKind) == 4,
                "two characters and two padding bytes end the item");
  out.nTime = int32_t(f.time);
  out.nMilliSecond = int32_t(f.ms);
  out.nPrice = int32_t(f.price);
  out.nVolume = int32_t(f.volume);
  out.nOrder = int32_t(f.order);
  std::memcpy(reinterpret_cast<char*>(&out) + offsetof(QL_Order_Packet, chOrderKind), &f.chars, 4);
}

// ------------------------------------------------------------ field tables

// A field's first byte (for the time step also header bit 7) indexes a
// table that gives the mask of its further bytes and the parts of its
// value, so that a field costs a load and a few operations whatever its
// form. Field lengths are computed from the bytes instead: they make the
// chain of field positions that an item waits on, and a table load would
// lengthen it.

// Further bytes of a field, by their count (0 to 3).
constexpr uint32_t kFurtherBytes[4] = {0, 0xFF, 0xFFFF, 0xFFFFFF};

// Time step, by header bit 7 and the time byte: the seconds added (the
// further bytes' value, shifted by 6, comes on top), the mask of the
// further bytes, and for the volume the short form's nibble and
// where the volume's magnitude bits go (its own four bits at lowShift, its
// further bytes at furtherShift).
struct TimeCode {
  uint32_t further;
  uint8_t add, nibble, lowShift, furtherShift;
};
struct TimeCodes {
  TimeCode code[512];
  constexpr TimeCodes() : code() {
    for (uint32_t t = 0; t < 256; ++t) {
      code[t] = {0, 0, 0, 0, 4};  // no time step
      const uint8_t add = uint8_t((t & 0x3F) + 1);
      switch (t >> 6) {
        case 0:  // 1 to 4 s, the volume's low nibble
          code[256 + t] = {0, uint8_t(((t >> 4) & 3) + 1), uint8_t(t & 0x0F), 4, 8};
          break;
        case 1:
          code[256 + t] = {0xFF, add, 0, 0, 4};
          break;
        case 2:
          code[256 + t] = {0, add, 0, 0, 4};
          break;
        default:
          code[256 + t] = {0xFFFF, add, 0, 0, 4};
          break;
      }
    }
  }
};
constexpr TimeCodes kTimeCodes;

// Price step: the further bytes, unit and sign in one multiplier.
struct PriceCode {
  uint32_t further;
  uint32_t multiplier;  // the unit, negated for a decrease (modulo 2^32)
};
struct PriceCodes {
  PriceCode code[256];
  constexpr PriceCodes() : code() {
    for (uint32_t f = 0; f < 256; ++f) {
      const uint32_t unit = kPriceUnits[f >> 6];
      code[f] = {kFurtherBytes[(f >> 4) & 3], (f & 0x08) ? 0 - unit : unit};
    }
  }
};
constexpr PriceCodes kPriceCodes;

// Volume: the further bytes and the unit.
struct VolumeCode {
  uint32_t further, unit;
};
struct VolumeCodes {
  VolumeCode code[256];
  constexpr VolumeCodes() : code() {
    for (uint32_t v = 0; v < 256; ++v) {
      code[v] = {kFurtherBytes[(v >> 4) & 3], kVolumeUnits[v >> 6]};
    }
  }
};
constexpr VolumeCodes kVolumeCodes;

// Milliseconds: tens of them in one byte (bit 7), or six bits and, in the
// 0x40 form, a further byte above them.
struct MillisecondCode {
  uint16_t value;
  uint16_t further;
};
struct MillisecondCodes {
  MillisecondCode code[256];
  constexpr MillisecondCodes() : code() {
    for (uint32_t b = 0; b < 256; ++b) {
      if (b & 0x80) {
        code[b] = {uint16_t((b & 0x7F) * 10), 0};
      } else if (b & 0x40) {
        code[b] = {uint16_t(b & 0x3F), 0xFF};
      } else {
        code[b] = {uint16_t(b & 0x3F), 0};
      }
    }
  }
};
constexpr MillisecondCodes kMillisecondCodes;

// Options byte: the packed characters it replaces, where the function code
// is in the word that starts at the options byte, how each order number is
// taken (read: 0 or all ones, the difference is added;
// keep: 0 when the number becomes 0) and whether milliseconds follow.
struct OptionCode {
  uint32_t charMask;
  uint8_t functionShift, milliseconds;
  int8_t askRead, askKeep, bidRead, bidKeep;
};
// The characters' places in the packed word: kind and function code.
template <int kKindAt>
struct OptionCodes {
  OptionCode code[256];
  constexpr OptionCodes(unsigned kind, unsigned function, unsigned milliseconds, bool numbers)
      : code() {
    for (uint32_t o = 0; o < 256; ++o) {
      const bool k = o & kind, f = o & function;
      const bool ask = numbers && (o & kAskOrder), bid = numbers && (o & kBidOrder);
      const bool askZero = ask && (o & kAskOrderZero), bidZero = bid && (o & kBidOrderZero);
      code[o] = {(k ? 0xFFu << kKindAt : 0) | (f ? 0xFFu << (kKindAt + 8) : 0),
                 uint8_t(k ? 16 : 8),
                 uint8_t((o & milliseconds) != 0),
                 int8_t(ask && !askZero ? -1 : 0),
                 int8_t(askZero ? 0 : -1),
                 int8_t(bid && !bidZero ? -1 : 0),
                 int8_t(bidZero ? 0 : -1)};
    }
  }
};
constexpr OptionCodes<8> kStepOptions(kStepKind, kStepFunction, kStepMilliseconds, true);
constexpr OptionCodes<0> kOrderOptions(kOrderKind, kOrderFunction, kOrderMilliseconds, false);

// ------------------------------------------------------------ field readers

// Each reader takes the field's bytes as a word (its first byte lowest).

// Stop-bit integer of one to four bytes: seven bits a byte, the first
// byte's group highest and its bit 6 the sign; a byte with bit 7 ends it.
// rare is 1 when none of the four bytes ends it (the general decoder takes
// longer ones).
struct StopBit {
  uint32_t value, len, rare;
};
inline StopBit StopBitFromWord(uint64_t w) {
  const uint32_t x = uint32_t(w);
  const uint32_t stops = x & 0x80808080u;
  const uint32_t len = (uint32_t(__builtin_ctz(stops | 0x80000000u)) + 1) >> 3;
  const uint32_t groups = (x & 0x7F) << 21 | (x & 0x7F00) << 6 | (x >> 9 & 0x3F80) | (x >> 24 & 0x7F);
  // The sign is bit 27 of the four groups whatever the length: moved to bit
  // 31, then shifted down over the groups that are not the integer's.
  const int32_t value = int32_t(groups << 4) >> (32 - 7 * len);
  return {uint32_t(value), len, stops == 0};
}

// An order number: read adds the difference, keep 0 makes the number 0.
// Advances *pos past what it read, and marks *rare for an integer longer
// than the fast path takes.
template <typename Window>
[[gnu::always_inline]] inline uint32_t OrderNumberAt(const Window& b, int32_t read, int32_t keep,
                                                     uint32_t prev, uint32_t& pos,
                                                     uint32_t& rare) {
  const StopBit d = StopBitFromWord(b.Word(pos));
  pos += d.len & uint32_t(read);
  rare |= d.rare & uint32_t(read);
  return (prev + (d.value & uint32_t(read))) & uint32_t(keep);
}

// ------------------------------------------------------------ items

// The parts every item has: the header, the time step and the item's time
// numbered within its second.
struct Head {
  uint32_t len;      // the item's length (header bits 0-4)
  uint32_t h;        // the header
  uint32_t timeLen;  // the time step's bytes
  const TimeCode* time;
  uint32_t seconds;
};

// Items of one second are numbered from 2 on, above the seconds.
inline uint32_t NumberedTime(uint32_t prevTime, uint32_t time) {
  const uint32_t count = prevTime >> kSequenceShift;
  const uint32_t number = count + 1 + (count == 0);
  const uint32_t numbered = (time & kSecondsMask) | number << kSequenceShift;
  return Pick((time & kSecondsMask) == (prevTime & kSecondsMask), numbered, time);
}

template <typename Window>
[[gnu::always_inline]] inline Head ReadHead(const Window& b, uint32_t prevTime) {
  const uint64_t w = b.Word(0);
  const uint32_t h = uint32_t(w) & 0xFF;
  const TimeCode& t = kTimeCodes.code[(h & kHasTime) << 1 | (uint32_t(w >> 8) & 0xFF)];
  const uint32_t add = t.add + ((uint32_t(w >> 16) & t.further) << 6);
  // The length from the bytes, not the table: it starts the chain of field
  // positions. Forms 00 and 10 take one byte, 01 two, 11 three.
  const uint32_t form = uint32_t(w >> 14) & 3;
  const uint32_t timeLen = Pick(h >> 7, 1 + (form & 1) + (form == 3), 0);
  return {h & kLengthMask, h, timeLen, &t, NumberedTime(prevTime, (prevTime & kSecondsMask) + add)};
}

// Price and volume: a first byte and 0 to 3 further bytes, counted in its
// bits 4-5.
inline uint32_t FieldLen(uint64_t w) { return 1 + ((uint32_t(w) >> 4) & 3); }

// Price (when the header has it) and volume from pos; returns the position
// after them.
template <typename Window>
[[gnu::always_inline]] inline uint32_t ReadPriceAndVolume(const Window& b, const Head& head,
                                                          uint32_t pos, uint32_t prevPrice,
                                                          uint32_t& price, uint32_t& volume) {
  const uint64_t pw = b.Word(pos);
  const PriceCode& p = kPriceCodes.code[pw & 0xFF];
  const uint32_t step = ((uint32_t(pw) & 7) | (uint32_t(pw >> 8) & p.further) << 3) * p.multiplier;
  const uint32_t hasPrice = (head.h & kHasPrice) != 0;
  price = Pick(hasPrice, prevPrice + step, prevPrice);
  pos += Pick(hasPrice, FieldLen(pw), 0);
  const uint64_t vw = b.Word(pos);
  const uint32_t v = uint32_t(vw) & 0xFF;
  const VolumeCode& c = kVolumeCodes.code[v];
  const TimeCode& t = *head.time;
  const uint32_t m = ((v & 0x0F) << t.lowShift | t.nibble) |
                     (uint32_t(vw >> 8) & c.further) << t.furtherShift;
  volume = m * c.unit;
  return pos + FieldLen(vw);
}

// The options byte at pos when bytes of the item remain there, else 0 (no
// option); pos is moved past it, and word holds the bytes from it.
template <typename Window>
[[gnu::always_inline]] inline uint32_t ReadOptions(const Window& b, const Head& head,
                                                   uint32_t& pos, uint64_t& word) {
  const uint32_t hasOptions = pos < head.len;
  word = b.Word(pos);
  pos += hasOptions;
  return Pick(hasOptions, uint32_t(word) & 0xFF, 0);
}

// Bytes of the kind and function code after an options byte (its bits 7
// and 6 in both kinds).
inline uint32_t CharBytes(uint32_t options) { return (options >> 7) + ((options >> 6) & 1); }

// The kind and function code bytes that follow the options byte, where
// the packed characters take them.
template <int kKindAt>
inline uint32_t OptionChars(const OptionCode& o, uint64_t word) {
  return (uint32_t(word >> 8) & 0xFF) << kKindAt |
         (uint32_t(word >> o.functionShift) & 0xFF) << (kKindAt + 8);
}

template <typename Window>
[[gnu::always_inline]] inline uint32_t ReadMilliseconds(const Window& b, uint32_t present,
                                                        uint32_t prev, uint32_t& pos) {
  const uint64_t w = b.Word(pos);
  const MillisecondCode& m = kMillisecondCodes.code[w & 0xFF];
  pos += Pick(present, 1 + ((uint32_t(w) & 0xC0) == 0x40), 0);
  return Pick(present, m.value | (uint32_t(w >> 8) & m.further) << 6, prev);
}

// Decodes the transaction at the window's start against prev into out.
// Returns false, out undefined, for an item the fast path does not take.
template <typename Window>
[[gnu::always_inline]] inline bool FastItem(const Window& b, const StepFields& prev,
                                            StepFields& out) {
  const Head head = ReadHead(b, prev.time);
  uint32_t pos = 1 + head.timeLen;
  out.time = head.seconds;
  const uint32_t flag = uint32_t(b.Word(pos)) & 0xFF;
  const uint32_t hasFlag = (head.h & kHasFlagField) != 0;
  pos += hasFlag;
  pos = ReadPriceAndVolume(b, head, pos, prev.price, out.price, out.volume);
  uint64_t ow;
  const uint32_t options = ReadOptions(b, head, pos, ow);
  const OptionCode& o = kStepOptions.code[options];
  const uint32_t charMask = o.charMask | (0u - hasFlag) >> 24;
  out.chars = (prev.chars & ~charMask) | ((flag | OptionChars<8>(o, ow)) & charMask);
  pos += CharBytes(options);
  uint32_t rare = 0;
  out.ask = OrderNumberAt(b, o.askRead, o.askKeep, prev.ask, pos, rare);
  out.bid = OrderNumberAt(b, o.bidRead, o.bidKeep, prev.bid, pos, rare);
  out.ms = ReadMilliseconds(b, o.milliseconds, prev.ms, pos);
  return (pos <= head.len) & (rare == 0);
}

template <typename Window>
[[gnu::always_inline]] inline bool FastItem(const Window& b, const OrderFields& prev,
                                            OrderFields& out) {
  const Head head = ReadHead(b, prev.time);
  uint32_t pos = 1 + head.timeLen;
  out.time = head.seconds;
  // An order number present is a difference from the previous one; absent,
  // the order has none.
  const int32_t hasNumber = 0 - int32_t((head.h & kHasFlagField) != 0);
  uint32_t rare = 0;
  out.order = OrderNumberAt(b, hasNumber, hasNumber, prev.order, pos, rare);
  pos = ReadPriceAndVolume(b, head, pos, prev.price, out.price, out.volume);
  uint64_t ow;
  const uint32_t options = ReadOptions(b, head, pos, ow);
  const OptionCode& o = kOrderOptions.code[options];
  out.chars = (prev.chars & ~o.charMask) | (OptionChars<0>(o, ow) & o.charMask);
  pos += CharBytes(options);
  out.ms = ReadMilliseconds(b, o.milliseconds, prev.ms, pos);
  return (pos <= head.len) & (rare == 0);
}

// The item at p, of which `readable` bytes may be read, against prev.
template <typename Fields>
[[gnu::always_inline]] inline bool FastItemAt(const BYTE* p, int readable, const Fields& prev,
                                              Fields& out) {
  if (__builtin_expect(readable >= kWideWindow, 1)) return FastItem(WideWindow(p), prev, out);
  return readable >= 8 && FastItem(ClampedWindow(p, readable), prev, out);
}

// The general decoder's item, for one the fast path left aside; prev is
// null for an item coded from zero.
template <typename Item, typename Fields>
bool GeneralItem(const BYTE* p, const Fields* prev, int32_t turnover, Fields& out) {
  Item before, item;
  if (prev != nullptr) Store(*prev, turnover, before);
  if (DecodeItem(p, prev != nullptr ? &before : nullptr, false, item) < 0) return false;
  out = FieldsOf(item);
  return true;
}

// Record-stream items: see StepOrderItems.h.
template <typename Item>
int DecodeRecordItems(const char* pItems, int nSize, int nReadable, int nItems, const Item* pLast,
                      Item* pOut) {
  typedef decltype(FieldsOf(*pOut)) Fields;
  if (nItems <= 0) return 0;
  const BYTE* p = AsBytes(pItems);
  const int32_t turnover = TurnoverOf(pLast);
  int pos = 0;
  int i = 0;
  Fields prev;
  if (pLast != nullptr) {
    prev = FieldsOf(*pLast);
  } else {  // the leading block, length itself included, then an item from zero
    if (nSize < 1 || p[0] < 1) return -1;
    pos = p[0];
    if (pos >= nSize || int(p[pos] & kLengthMask) > nSize - pos) return -1;
    if (!GeneralItem<Item>(p + pos, static_cast<const Fields*>(nullptr), turnover, prev)) return -1;
    Store(prev, turnover, pOut[0]);
    pos += p[pos] & kLengthMask;
    i = 1;
  }
  for (; i < nItems; ++i) {
    if (pos >= nSize) return -1;
    const int len = p[pos] & kLengthMask;
    if (len > nSize - pos) return -1;
    Fields item;
    if (__builtin_expect(!FastItemAt(p + pos, nReadable - pos, prev, item), 0) &&
        !GeneralItem<Item>(p + pos, &prev, turnover, item)) {
      return -1;
    }
    Store(item, turnover, pOut[i]);
    prev = item;
    pos += len;
  }
  return pos;
}

}  // namespace

namespace StepOrderItems {

int DecodeStepRecord(const char* pItems, int nSize, int nItems, const QL_Step_Packet* pLast,
                     QL_Step_Packet* pOut) {
  return DecodeRecordItems(pItems, nSize, nSize, nItems, pLast, pOut);
}

int DecodeOrderRecord(const char* pItems, int nSize, int nItems, const QL_Order_Packet* pLast,
                      QL_Order_Packet* pOut) {
  return DecodeRecordItems(pItems, nSize, nSize, nItems, pLast, pOut);
}

int DecodeStepRecord(const char* pItems, int nSize, int nReadable, int nItems,
                     const QL_Step_Packet* pLast, QL_Step_Packet* pOut) {
  return DecodeRecordItems(pItems, nSize, nReadable, nItems, pLast, pOut);
}

int DecodeOrderRecord(const char* pItems, int nSize, int nReadable, int nItems,
                      const QL_Order_Packet* pLast, QL_Order_Packet* pOut) {
  return DecodeRecordItems(pItems, nSize, nReadable, nItems, pLast, pOut);
}

}  // namespace StepOrderItems
