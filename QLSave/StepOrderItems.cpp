// The items of one transaction or order record of the record stream.
//
// Which fields an item carries, and in how many bytes, follows the market (a
// new second or not, the trade flag, a price change, the size of a volume,
// which order numbers changed), so a decoder that branches on them is
// mispredicted several times an item. The fast path reads the fields from
// whole little-endian words and lets the header and option bits select
// values and lengths with conditional moves; small tables per field give
// the parts of a value. It takes the items of the common shapes: one-byte
// time steps, stop-bit integers of up to four bytes, and for transactions
// no kind or function code and order numbers and milliseconds within eight
// bytes. Any other item (the first of a security's first
// record, a rare shape, a malformed one) goes to the general item decoder
// (StepOrderItemCode.h), which also gives the refusals: one well-predicted
// branch per item.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "QLSave/StepOrderItemCode.h"
#include "QLSave/StepOrderItems.h"
#include "QLSave/StoredTime.h"
#include "common/LittleEndian.h"

namespace {

using namespace StepOrderItemCode;
using QLRecord::DecodeResult;
using QLRecord::Refusal;
using QLRecord::Took;

// Bytes from an item's start that the fast path may read. Its farthest
// read is an order's options word, at offset 19 at most: after the header,
// a time byte, the nine bytes counted for an order number without a stop
// byte in its word, four price and four volume bytes. (A transaction's
// farthest is its order numbers' word, at offset 12.)
constexpr int kWideWindow = 27;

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
  uint64_t Word(uint32_t at) const { return LittleEndian::Read64(p_ + at); }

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
    return LittleEndian::Read64(p_ + from) >> (8 * shift);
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

// A table of codes made at compile time: entry i is make(i).
template <typename Code, size_t N = 256, typename Make>
constexpr std::array<Code, N> CodeTableOf(Make make) {
  std::array<Code, N> table{};
  for (uint32_t i = 0; i < N; ++i) table[i] = make(i);
  return table;
}

// Further bytes of a field, by their count (0 to 3).
constexpr uint32_t kFurtherBytes[4] = {0, 0xFF, 0xFFFF, 0xFFFFFF};

// Time step, by header bit 7 and the time byte: the seconds added, and for
// the volume the short form's nibble and where the volume's magnitude bits
// go (its own four bits at lowShift, its further bytes at furtherShift).
// The fast path takes the one-byte forms; the two- and three-byte forms
// (steps of more than 64 s) are rare.
struct TimeCode {
  uint8_t add, nibble, lowShift, furtherShift, rare;
};
constexpr auto kTimeCodes = CodeTableOf<TimeCode, 512>([](uint32_t i) -> TimeCode {
  if (i < 256) return {0, 0, 0, 4, 0};  // no time step
  const uint32_t t = i - 256;
  switch (t >> 6) {
    case 0:  // 1 to 4 s, and the volume's low nibble
      return {uint8_t(((t >> 4) & 3) + 1), uint8_t(t & 0x0F), 4, 8, 0};
    case 2:
      return {uint8_t((t & 0x3F) + 1), 0, 0, 4, 0};
    default:
      return {0, 0, 0, 4, 1};
  }
});

// Price step: the further bytes, unit and sign in one multiplier.
struct PriceCode {
  uint32_t further;
  uint32_t multiplier;  // the unit, negated for a decrease (modulo 2^32)
};
constexpr auto kPriceCodes = CodeTableOf<PriceCode>([](uint32_t f) -> PriceCode {
  const uint32_t unit = kPriceUnits[f >> 6];
  return {kFurtherBytes[(f >> 4) & 3], (f & 0x08) ? 0 - unit : unit};
});

// Volume: the further bytes and the unit.
struct VolumeCode {
  uint32_t further, unit;
};
constexpr auto kVolumeCodes = CodeTableOf<VolumeCode>([](uint32_t v) -> VolumeCode {
  return {kFurtherBytes[(v >> 4) & 3], kVolumeUnits[v >> 6]};
});

// Milliseconds: tens of them in one byte (bit 7), or six bits and, in the
// 0x40 form, a further byte above them.
struct MillisecondCode {
  uint16_t value, further;
};
constexpr auto kMillisecondCodes =
    CodeTableOf<MillisecondCode>([](uint32_t b) -> MillisecondCode {
      if (b & 0x80) return {uint16_t((b & 0x7F) * 10), 0};
      return {uint16_t(b & 0x3F), uint16_t((b & 0x40) ? 0xFF : 0)};
    });

// Transaction options byte: how each order number is taken (read: 0 or all
// ones, the difference is added; keep: 0 when the number becomes 0), whether
// milliseconds follow, and rare: a kind or function code follows, which
// trades seldom change, and which the general decoder takes.
struct StepOptionCode {
  int8_t askRead, askKeep, bidRead, bidKeep;
  uint8_t milliseconds, rare;
};
constexpr auto kStepOptions = CodeTableOf<StepOptionCode>([](uint32_t o) -> StepOptionCode {
  const bool ask = o & kAskOrder, bid = o & kBidOrder;
  const bool askZero = ask && (o & kAskOrderZero), bidZero = bid && (o & kBidOrderZero);
  return {int8_t(ask && !askZero ? -1 : 0), int8_t(askZero ? 0 : -1),
          int8_t(bid && !bidZero ? -1 : 0), int8_t(bidZero ? 0 : -1),
          uint8_t((o & kStepMilliseconds) != 0),
          uint8_t((o & (kStepKind | kStepFunction)) != 0)};
});

// Order options byte: the packed characters it replaces, the shift that
// moves the one or two character bytes after it to their places, and
// whether milliseconds follow them.
struct OrderOptionCode {
  uint32_t charMask;
  uint8_t charShift, milliseconds;
};
constexpr auto kOrderOptions = CodeTableOf<OrderOptionCode>([](uint32_t o) -> OrderOptionCode {
  const bool kind = o & kOrderKind, function = o & kOrderFunction;
  return {(kind ? 0xFFu : 0) | (function ? 0xFF00u : 0), uint8_t(function && !kind ? 8 : 0),
          uint8_t((o & kOrderMilliseconds) != 0)};
});

// ------------------------------------------------------------ field readers

// Each reader takes the field's bytes as a word (its first byte lowest).

// Price and volume: a first byte and 0 to 3 further bytes, counted in its
// bits 4-5.
inline uint32_t FieldLen(uint64_t w) { return 1 + ((uint32_t(w) >> 4) & 3); }

// Milliseconds: one byte, or two in the 0x40 form.
inline uint32_t MillisecondsLen(uint64_t w) { return 1 + ((uint32_t(w) & 0xC0) == 0x40); }
inline uint32_t MillisecondsValue(uint64_t w) {
  const MillisecondCode& m = kMillisecondCodes[w & 0xFF];
  return m.value | (uint32_t(w >> 8) & m.further) << 6;
}

// Stop-bit integers: seven bits a byte, the first byte's group highest and
// its bit 6 the sign; a byte with bit 7 ends one. The fast path takes those
// of one to four bytes (the general decoder longer ones).
constexpr uint32_t kMaxStopBitLen = 4;
constexpr uint64_t kStopBits = 0x8080808080808080ull;

// The bytes from a word's start up to and including its first stop byte
// (pass the stop bits less earlier ones for a later one); 9, more than an
// integer the fast path takes, when the word has none.
inline uint32_t BytesToStop(uint64_t stops) {
  return ((uint32_t(__builtin_ctzll(stops | 1ull << 63)) + 1) >> 3) + (stops == 0);
}

// The value of the len-byte integer (len 1 to 4) at the word's start.
inline uint32_t StopBitValue(uint64_t w, uint32_t len) {
  const uint32_t x = uint32_t(w);
  const uint32_t groups =
      (x & 0x7F) << 21 | (x & 0x7F00) << 6 | (x >> 9 & 0x3F80) | (x >> 24 & 0x7F);
  // The sign is bit 27 of the four groups whatever the length: moved to bit
  // 31, then shifted down over the groups that are not the integer's. (Any
  // other len gives some value, for an item the fast path then refuses.)
  return uint32_t(int32_t(groups << 4) >> ((32 - 7 * len) & 31));
}

// ------------------------------------------------------------ items

// The parts every item has: the header, the time step and the item's time
// numbered within its second.
struct Head {
  uint64_t word;  // the item's first eight bytes
  uint32_t len;   // the item's length (header bits 0-4)
  uint32_t h;     // the header
  const TimeCode* step;
  uint32_t time;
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
  const TimeCode& t = kTimeCodes[(h & kHasTime) << 1 | (uint32_t(w >> 8) & 0xFF)];
  return {w, h & kLengthMask, h, &t, NumberedTime(prevTime, (prevTime & kSecondsMask) + t.add)};
}

// Price (when the header has it) and volume from pos, both within the
// word read there (at most four bytes each); returns the position after
// them.
template <typename Window>
[[gnu::always_inline]] inline uint32_t ReadPriceAndVolume(const Window& b, const Head& head,
                                                          uint32_t pos, uint32_t prevPrice,
                                                          uint32_t& price, uint32_t& volume) {
  const uint64_t pw = b.Word(pos);
  const PriceCode& p = kPriceCodes[pw & 0xFF];
  const uint32_t step = ((uint32_t(pw) & 7) | (uint32_t(pw >> 8) & p.further) << 3) * p.multiplier;
  const uint32_t hasPrice = (head.h & kHasPrice) != 0;
  price = Pick(hasPrice, prevPrice + step, prevPrice);
  const uint32_t priceLen = Pick(hasPrice, FieldLen(pw), 0);
  const uint64_t vw = pw >> (8 * priceLen);
  const VolumeCode& v = kVolumeCodes[vw & 0xFF];
  const TimeCode& t = *head.step;
  const uint32_t m = ((uint32_t(vw) & 0x0F) << t.lowShift | t.nibble) |
                     (uint32_t(vw >> 8) & v.further) << t.furtherShift;
  volume = m * v.unit;
  return pos + priceLen + FieldLen(vw);
}

// The options byte, first in the word read at pos, when bytes of the item
// remain there; else 0 (no option).
inline uint32_t OptionsByte(const Head& head, uint32_t pos, uint64_t word) {
  return Pick(pos < head.len, uint32_t(word) & 0xFF, 0);
}

// Decodes the transaction at the window's start against prev into out.
// Returns false, out undefined, for an item the fast path does not take.
template <typename Window>
[[gnu::always_inline]] inline bool FastItem(const Window& b, const StepFields& prev,
                                            StepFields& out) {
  const Head head = ReadHead(b, prev.time);
  uint32_t pos = 1 + (head.h >> 7);  // after the time step
  out.time = head.time;
  const uint32_t flag = uint32_t(head.word >> (8 * pos)) & 0xFF;
  const uint32_t hasFlag = (head.h & kHasFlagField) != 0;
  out.chars = Pick(hasFlag, (prev.chars & ~0xFFu) | flag, prev.chars);
  pos = ReadPriceAndVolume(b, head, pos + hasFlag, prev.price, out.price, out.volume);
  const uint32_t options = OptionsByte(head, pos, b.Word(pos));
  const StepOptionCode& o = kStepOptions[options];
  pos += pos < head.len;

  // The order numbers, and the milliseconds after them, within one word.
  // Their lengths come from its stop bits. A trade that reads both numbers,
  // as real trades do, takes a branch of its own without selects: the
  // market makes it predictable.
  const uint64_t nw = b.Word(pos);
  const uint64_t stops = nw & kStopBits;
  const uint32_t first = BytesToStop(stops);
  const uint32_t askRead = uint32_t(o.askRead) & 1, bidRead = uint32_t(o.bidRead) & 1;
  const uint32_t numbers = options & (kAskOrder | kBidOrder | kAskOrderZero | kBidOrderZero);
  uint32_t numbersLen, rare;
  if (__builtin_expect(numbers == (kAskOrder | kBidOrder), 1)) {
    const uint32_t bidLen = BytesToStop(stops & (stops - 1)) - first;
    out.ask = prev.ask + StopBitValue(nw, first);
    out.bid = prev.bid + StopBitValue(nw >> (8 * (first & 7)), bidLen);
    numbersLen = first + bidLen;
    rare = (first > kMaxStopBitLen) | (bidLen > kMaxStopBitLen);
  } else if ((options & (kAskOrder | kBidOrder)) == (kAskOrder | kBidOrder)) {  // one zeroed
    const uint32_t askLen = Pick(askRead, first, 0);
    const uint32_t bidLen = Pick(askRead, BytesToStop(stops & (stops - 1)), first) - askLen;
    out.ask = (prev.ask + (StopBitValue(nw, askLen) & uint32_t(o.askRead))) & uint32_t(o.askKeep);
    out.bid = (prev.bid + (StopBitValue(nw >> (8 * (askLen & 7)), bidLen) & uint32_t(o.bidRead))) &
              uint32_t(o.bidKeep);
    numbersLen = askLen + Pick(bidRead, bidLen, 0);
    rare = (askRead & (askLen > kMaxStopBitLen)) | (bidRead & (bidLen > kMaxStopBitLen));
  } else {  // at most one number read
    const uint32_t d = StopBitValue(nw, first);
    out.ask = (prev.ask + (d & uint32_t(o.askRead))) & uint32_t(o.askKeep);
    out.bid = (prev.bid + (d & uint32_t(o.bidRead))) & uint32_t(o.bidKeep);
    numbersLen = Pick(askRead | bidRead, first, 0);
    rare = (askRead | bidRead) & (first > kMaxStopBitLen);
  }
  const uint64_t mw = nw >> (8 * (numbersLen & 7));
  const uint32_t msLen = Pick(o.milliseconds, MillisecondsLen(mw), 0);
  out.ms = Pick(o.milliseconds, MillisecondsValue(mw), prev.ms);
  rare |= head.step->rare | o.rare | (numbersLen + msLen > 8);
  pos += numbersLen + msLen;
  return (pos <= head.len) & (rare == 0);
}

template <typename Window>
[[gnu::always_inline]] inline bool FastItem(const Window& b, const OrderFields& prev,
                                            OrderFields& out) {
  const Head head = ReadHead(b, prev.time);
  uint32_t pos = 1 + (head.h >> 7);  // after the time step
  out.time = head.time;
  // An order number present is a difference from the previous one; absent,
  // the order has none.
  const uint32_t hasNumber = (head.h & kHasFlagField) != 0;
  const uint64_t nw = b.Word(pos);
  const uint32_t numberLen = BytesToStop(nw & kStopBits);
  out.order = Pick(hasNumber, prev.order + StopBitValue(nw, numberLen), 0);
  pos += Pick(hasNumber, numberLen, 0);
  pos = ReadPriceAndVolume(b, head, pos, prev.price, out.price, out.volume);
  const uint64_t ow = b.Word(pos);
  const uint32_t options = OptionsByte(head, pos, ow);
  const OrderOptionCode& o = kOrderOptions[options];
  const uint32_t incoming = (uint32_t(ow >> 8) & 0xFFFF) << o.charShift;
  out.chars = (prev.chars & ~o.charMask) | (incoming & o.charMask);
  // The options byte, kind and function code (bits 7 and 6), then the
  // milliseconds within the same word.
  const uint32_t optionsLen = (pos < head.len) + (options >> 7) + ((options >> 6) & 1);
  const uint64_t mw = ow >> (8 * optionsLen);
  const uint32_t msLen = Pick(o.milliseconds, MillisecondsLen(mw), 0);
  out.ms = Pick(o.milliseconds, MillisecondsValue(mw), prev.ms);
  const uint32_t rare = head.step->rare | (hasNumber & (numberLen > kMaxStopBitLen));
  pos += optionsLen + msLen;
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
DecodeResult DecodeRecordItems(const char* pItems, int nSize, int nReadable, int nItems,
                               const Item* pLast, Item* pOut) {
  typedef decltype(FieldsOf(*pOut)) Fields;
  if (nItems <= 0) return QLRecord::kIncomplete;  // no items: no bytes used
  const BYTE* p = AsBytes(pItems);
  const int32_t turnover = TurnoverOf(pLast);
  int pos = 0;
  int i = 0;
  Fields prev;
  if (pLast != nullptr) {
    prev = FieldsOf(*pLast);
  } else {  // the leading block, length itself included, then an item from zero
    if (nSize < 1 || p[0] < 1) return Refusal::kBlockBelowHead;
    pos = p[0];
    if (pos >= nSize || int(p[pos] & kLengthMask) > nSize - pos) return Refusal::kPastEnd;
    if (!GeneralItem<Item>(p + pos, static_cast<const Fields*>(nullptr), turnover, prev))
      return Refusal::kPastEnd;
    Store(prev, turnover, pOut[0]);
    pos += p[pos] & kLengthMask;
    i = 1;
  }
  for (; i < nItems; ++i) {
    if (pos >= nSize) return Refusal::kPastEnd;
    const int len = p[pos] & kLengthMask;
    if (len > nSize - pos) return Refusal::kPastEnd;
    Fields item;
    if (__builtin_expect(!FastItemAt(p + pos, nReadable - pos, prev, item), 0) &&
        !GeneralItem<Item>(p + pos, &prev, turnover, item)) {
      return Refusal::kPastEnd;
    }
    Store(item, turnover, pOut[i]);
    prev = item;
    pos += len;
  }
  return Took(pos);
}

}  // namespace

namespace StepOrderItems {

DecodeResult DecodeStepRecord(const char* pItems, int nSize, int nItems,
                              const QL_Step_Packet* pLast, QL_Step_Packet* pOut) {
  return DecodeRecordItems(pItems, nSize, nSize, nItems, pLast, pOut);
}

DecodeResult DecodeOrderRecord(const char* pItems, int nSize, int nItems,
                               const QL_Order_Packet* pLast, QL_Order_Packet* pOut) {
  return DecodeRecordItems(pItems, nSize, nSize, nItems, pLast, pOut);
}

DecodeResult DecodeStepRecord(const char* pItems, int nSize, int nReadable, int nItems,
                              const QL_Step_Packet* pLast, QL_Step_Packet* pOut) {
  return DecodeRecordItems(pItems, nSize, nReadable, nItems, pLast, pOut);
}

DecodeResult DecodeOrderRecord(const char* pItems, int nSize, int nReadable, int nItems,
                               const QL_Order_Packet* pLast, QL_Order_Packet* pOut) {
  return DecodeRecordItems(pItems, nSize, nReadable, nItems, pLast, pOut);
}

}  // namespace StepOrderItems
