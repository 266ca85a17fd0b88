// Transaction and order codecs: the head of their records, the items coded
// against the item before them, the item encoders and the decoders of stored
// series.
#include <cstring>

#include "QLSave/MemSave.h"
#include "QLSave/QLBaseFunctions.h"
#include "QLSave/QLSaveData.h"
#include "QLSave/StepOrderItemCode.h"
#include "QLSave/StoredTime.h"
#include "QLSave/StreamRecords.h"

namespace {

using namespace StepOrderItemCode;

constexpr int64_t kSecondsPerDay = 86400;
// Largest magnitudes the price step and the volume carry in four bytes.
constexpr uint32_t kMaxPriceMagnitude = 0x7FFFFFF;
constexpr uint32_t kMaxVolumeMagnitude = 0xFFFFFFF;

// Item nIndex of an array, started afresh at 0 and at multiples of a
// positive nFlagBlock.
template <typename Item>
int DecodeArrayItem(const char* pbuffer, int nIndex, Item* pItems, int nFlagBlock) {
  // Items must be decoded in order, because item nIndex starts from pItems[nIndex - 1], which must
  // already hold its decoded value. With nFlagBlock 50, items 0, 50 and 100 start from zero, but
  // the item before is still passed so the new item gets its number within the second.
  if (nIndex < 0) return -1;
  const bool fresh = nIndex == 0 || (nFlagBlock > 0 && nIndex % nFlagBlock == 0);
  const Item* prev = nIndex > 0 ? &pItems[nIndex - 1] : nullptr;
  return DecodeItem(AsBytes(pbuffer), prev, fresh, pItems[nIndex]);
}

// Moves a time's seconds within the day, keeping its number within the second.
void MoveWithinDay(int32_t& time, int64_t seconds) {
  // Example: 300 s moved by -600 gives -300, which wraps to 86100.
  int64_t s = (int64_t(Seconds(time)) + seconds) % kSecondsPerDay;
  if (s < 0) s += kSecondsPerDay;
  time = int32_t((uint32_t(time) & ~kSecondsMask) | uint32_t(s));
}

// A stored series: a head of the length its first byte gives, then items.
template <typename Item>
Item* DecodeSeries(const char* pBuffer, int nSize, int nCount, int nTimeDif) {
  if (nCount <= 0) return nullptr;
  // The array starts zeroed and the caller owns it (delete[]); any item a short or bad buffer
  // leaves undecoded stays zero.
  Item* items = new Item[nCount]();
  if (pBuffer == nullptr || nSize <= 0) return items;
  const BYTE* p = AsBytes(pBuffer);
  int pos = p[0];
  int decoded = 0;
  // No item starts fresh; each is coded against the one before it. The loop ends at an item that
  // would run past nSize or fails to decode. An item of length 0 or 1 always fails, so pos always
  // moves forward.
  while (decoded < nCount && pos < nSize) {
    const int len = p[pos] & kLengthMask;
    const Item* prev = decoded > 0 ? &items[decoded - 1] : nullptr;
    if (len > nSize - pos || DecodeItem(p + pos, prev, false, items[decoded]) < 0) break;
    pos += len;
    ++decoded;
  }
  if (nTimeDif != 0) {
    // nTimeDif is in minutes, and only the decoded items are moved.
    for (int i = 0; i < decoded; ++i) MoveWithinDay(items[i].nTime, int64_t(nTimeDif) * 60);
  }
  return items;
}

}  // namespace

// Record head: type byte, 0 to 3 count bytes, 0 to 3 size bytes.
QLRecord::DecodeResult QLRecord::DecodeItemsHead(const char* pSend, int& nItems, int& nSize,
                                                 int nLen) {
  if (nLen < 1) return kIncomplete;
  const BYTE* p = AsBytes(pSend);
  // Bits 2-3 give 0 to 3 count bytes, and bits 0-1 give 1 to 3 size bytes, or none when both bits
  // are set. Both values are little-endian, and a head with no count bytes counts one item.
  const int countBytes = (p[0] >> 2) & 3;
  const int sizeBytes = (p[0] & 3) == 3 ? 0 : (p[0] & 3) + 1;
  const int len = 1 + countBytes + sizeBytes;
  // A buffer that is too short leaves nItems and nSize untouched.
  if (len > nLen) return kIncomplete;
  uint32_t count = countBytes == 0 ? 1 : 0;
  uint32_t size = 0;
  for (int i = 0; i < countBytes; ++i) count |= uint32_t(p[1 + i]) << (8 * i);
  for (int i = 0; i < sizeBytes; ++i) size |= uint32_t(p[1 + countBytes + i]) << (8 * i);
  nItems = int(count);
  nSize = int(size);
  // Every item takes at least two bytes, so a count above half the size cannot fit. Example: 0x05,
  // 0x03, 0x10, 0x00 gives 3 items in 16 bytes and a head length of 4.
  return nItems > nSize / 2 ? DecodeResult(Refusal::kItemCount) : Took(len);
}

namespace {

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
  // With no option bits, Fill drops the reserved byte. This works because each option writer
  // returns no bit only when it has written nothing.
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
  // The unit is the largest of 1000, 100, 10 and 1 that divides the volume: 25000 goes as unit 3
  // and magnitude 25.
  const unsigned unit = v % 1000 == 0 ? 3 : v % 100 == 0 ? 2 : v % 10 == 0 ? 1 : 0;
  return {unit, v / kVolumeUnits[unit]};
}

// In the short time form the magnitude's low nibble has gone with the time.
bool WriteVolume(ItemWriter& w, const ScaledVolume& v, bool shortTime) {
  // In the short time form this byte holds bits 4-7 and the extra bytes start at bit 8, matching
  // the shift of 8 that ReadVolume uses.
  const uint32_t m = shortTime ? v.magnitude >> 4 : v.magnitude;
  if (m > kMaxVolumeMagnitude) return false;
  const int extra = ExtraBytes(m);
  // A nibble plus up to three bytes carries 28 bits, which is the limit kMaxVolumeMagnitude sets.
  w.Byte(v.unit << 6 | extra << 4 | (m & 0x0F));
  w.Bytes(extra, 4, m);
  return true;
}

void WriteTimeStep(ItemWriter& w, int seconds, const ScaledVolume& v) {
  // The step goes out as seconds - 1, and the top two bits of the byte pick the form. Example: 100
  // s gives d = 99, written as 0x40 | 0x23 and then the byte 99 >> 6 = 1.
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
  // The units are 1, 10, 100 and 10000. Example: 10000 to 10500 gives d = 500, unit 2 and
  // magnitude 5, all in the single byte 0x85.
  const unsigned unit = m % 10000 == 0 ? 3 : m % 100 == 0 ? 2 : m % 10 == 0 ? 1 : 0;
  m /= kPriceUnits[unit];
  if (m > kMaxPriceMagnitude) return false;
  // The byte's three bits take 8, 16 or 24 more, for up to 11, 19 or 27 bits.
  const int extra = m <= 7 ? 0 : m < 2048 ? 1 : m <= 0x7FFFF ? 2 : 3;
  w.Byte(unit << 6 | extra << 4 | (d < 0 ? 0x08 : 0) | (m & 7));
  w.Bytes(extra, 3, m);
  return true;
}

bool WriteMilliseconds(ItemWriter& w, int32_t ms) {
  const uint32_t v = uint32_t(ms);
  // A multiple of 10 up to 1270 takes one byte (250 gives 0x99), a value below 64 one plain byte,
  // and a value below 16384 two bytes. A negative value is refused, because its unsigned form
  // passes 16383.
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
  // A new number of 0 costs no bytes: the zero bit alone tells the decoder to set it.
  if (to == 0) return bit | zero;
  w.StopBit(int32_t(uint32_t(to) - uint32_t(from)));
  return bit;
}

// An item earlier than the one before it is sent at that one's time.
void TakeEarlierTime(const QL_Step_Packet& prev, QL_Step_Packet& step) {
  // The number within the second is dropped here, because the decoder numbers the item again from
  // prev.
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
  // A nonzero order number is always sent as a change from the item before, even when unchanged,
  // because an absent field decodes as 0.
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
  // The work is done on a copy, so a failure leaves *pItem as it was, though out may already hold
  // some bytes.
  Item item = *pItem;
  // Only the seconds count here. An earlier item takes prev's time and writes no time step.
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
  // The volume is always written, even when it has not changed, so every item holds at least a
  // header and a volume byte.
  if (!WriteVolume(w, volume, shortTime) || !WriteOptions(w, prev, item)) return -1;
  // The header's low five bits hold the item's length, at most 28. On success *pItem receives the
  // item as sent, with an earlier time moved up to prev's.
  out[0] = char(BYTE(h | unsigned(w.Length())));
  *pItem = item;
  return w.Length();
}

}  // namespace

int CMemSave::DecompressDynData_Step(QLMarketData_Packet*, char* pSend, int& nItems, int& nSize,
                                     int nLen) {
  // The packet is not used, and a refusal comes back as -1.
  return QLRecord::DecodeItemsHead(pSend, nItems, nSize, nLen).Or(-1);
}

int CMemSave::DecompressDynData_Order(QLMarketData_Packet*, char* pSend, int& nItems, int& nSize,
                                      int nLen) {
  return QLRecord::DecodeItemsHead(pSend, nItems, nSize, nLen).Or(-1);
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
  // With no flag block, only item 0 starts from zero.
  return DecodeArrayItem(pbuffer, nIndex, pStep, 0);
}

int CQLSaveData::DecompressNsdDynOrderDataItem(char* pbuffer, int nIndex, QL_Order_Packet* pOrder) {
  return DecodeArrayItem(pbuffer, nIndex, pOrder, 0);
}

int CQLSaveData::CompressNsdDynStepData(QLMarketData_Packet* pdata, QL_Step_Packet* pStep,
                                        char* pbuffer) {
  // The item is coded against pdata->Step, which this call does not update.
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
