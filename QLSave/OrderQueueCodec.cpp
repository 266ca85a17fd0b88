// Order-queue deltas: one side of a best-price order queue (time, price,
// order count and up to 50 order volumes) as a change against the queue the
// receiver holds; the queue item of a stored series (both sides); and the
// queue block (a series of items).
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

#include "QLSave/ChangeBits.h"
#include "QLSave/OrderQueueSides.h"
#include "QLSave/QLSaveData.h"
#include "QLSave/RecordCursor.h"
#include "QLSave/StoredTime.h"

namespace QLRecord {
namespace {

// Flag bits of byte 0 of a side record. The low three bits of that byte carry the length's bits
// 8-10, so 0x08 is the lowest bit a flag can use.
constexpr unsigned kPriceChange = 0x80;
constexpr unsigned kOrdersChange = 0x40;
constexpr unsigned kTimeBackwards = 0x08;
// A bit of byte 2, above its 6-bit item count. It shares its value with kOrdersChange but lives in
// a different byte.
constexpr unsigned kMoff = 0x40;

// Item modes (byte 3, bits 6-7).
constexpr unsigned kFullList = 0x00;
constexpr unsigned kAdvance = 0x40;
constexpr unsigned kChangedItems = 0x80;
constexpr unsigned kClear = 0xC0;

// Time-change classes (byte 4, bits 6-7) and the largest magnitude each
// encoder form carries.
constexpr unsigned kTime6 = 0x00;
constexpr unsigned kTime14 = 0x80;
constexpr unsigned kTime22 = 0x40;  // 0xC0: 24 bits, byte 4 taken whole
constexpr int64_t kMaxTime6 = 31;
// Six bits in byte 4 plus one byte could hold 14 bits, but the encoder moves to the three-byte
// form above 8191.
constexpr int64_t kMaxTime14 = 8191;
// 22 bits are 6 in byte 4 plus two whole bytes. Larger changes make EncodeQueueSide return -1, so
// the encoder never writes the 24-bit form that ReadTime accepts.
constexpr int64_t kMaxTime22 = 0x3FFFFF;

// Item records: which side records follow the flag byte.
constexpr unsigned kBidRecord = 0x80;
constexpr unsigned kAskRecord = 0x40;

// The longest payload: a full list of 50 volume codes.
constexpr int kMaxPayload = kQueueItems * 5 + 8;

// Reads the time change's magnitude; the reader stands after byte 4.
bool ReadTime(Reader& r, unsigned b4, int64_t& magnitude) {
  unsigned b5 = 0, b6 = 0;
  switch (b4 & 0xC0) {
    case kTime6:
      magnitude = b4 & 0x3F;
      return true;
    // Example: magnitude 100 is written as byte 4 = 0x80 | 36 and b5 = 1, and 36 | 1 << 6 gives
    // 100 back.
    case kTime14:
      if (!r.Byte(b5)) return false;
      magnitude = (b4 & 0x3F) | b5 << 6;
      return true;
    case kTime22:
      if (!r.Byte(b5) || !r.Byte(b6)) return false;
      magnitude = (b4 & 0x3F) | b5 << 6 | b6 << 14;
      return true;
    default:  // 24 bits
      if (!r.Byte(b5) || !r.Byte(b6)) return false;
      magnitude = b4 | b5 << 8 | b6 << 16;
      return true;
  }
}

// Leading non-zero items of a queue.
int LeadingItems(const int32_t* items) {
  // Stops at the first zero, so items after a gap are not counted.
  int j = 0;
  while (j < kQueueItems && items[j] != 0) ++j;
  return j;
}

// The receiver's view of the order count when a record carries none.
int32_t DefaultOrders(int items, int32_t oldOrders) { return items <= 49 ? items : oldOrders; }

}  // namespace

DecodeResult ReadQueueSide(const char* record, QueueSideRecord& s) {
  // The length comes from bytes 0-1 alone. Every later read goes through a Reader bounded by it,
  // so the caller must already know that many bytes are readable.
  s.length = QueueSideLength(record);
  if (s.length < kQueueSideHead) return Refusal::kRecordBelowHead;
  const BYTE* b = reinterpret_cast<const BYTE*>(record);
  s.flags = b[0];
  s.items = b[2] & 0x3F;
  s.moff = b[2] & kMoff;
  s.mode = b[3] & 0xC0;
  s.mcount = b[3] & 0x3F;
  // Six bits allow up to 63 items; more than 50 would run past values and the queue arrays.
  if (s.items > kQueueItems || (s.mode == kAdvance && s.mcount > kQueueItems))
    return Refusal::kQueueItems;

  Reader r(record, kQueueSideHead, s.length);
  int64_t magnitude = 0;
  if (!ReadTime(r, b[4], magnitude)) return Refusal::kPastEnd;
  // kTimeBackwards turns the magnitude into a negative change.
  s.time = (s.flags & kTimeBackwards) ? -magnitude : magnitude;
  s.price = s.orders = s.head = 0;
  // These reads are not tested one by one; the record is accepted or refused only by r.ok() at the
  // end.
  if (s.flags & kPriceChange) r.Volume(s.price);
  if (s.flags & kOrdersChange) r.Volume(s.orders);

  int64_t v = 0;
  s.bitmap = nullptr;
  switch (s.mode) {
    case kFullList:
      // Stops at the first failed read, which the r.ok() test below then refuses.
      for (int i = 0; i < s.items && r.Volume(v); ++i) s.values[i] = int32_t(v);
      break;
    case kChangedItems:
      // Here values is indexed by item position, not payload order. Entries whose bit is clear
      // stay unset, so ApplyQueueSide must consult the same bitmap.
      s.bitmap = r.Span(ChangeBitBytes(s.items));
      for (int i = 0; s.bitmap && i < s.items; ++i) {
        if (TestChangeBit(s.bitmap, i) && r.Volume(v)) s.values[i] = int32_t(v);
      }
      break;
    case kAdvance:
      if (s.moff) r.Volume(s.head);
      // Only the items - mcount new items at the tail are sent. The first mcount positions come
      // from the old queue and the head.
      for (int k = 0; k < s.items - s.mcount && r.Volume(v); ++k) s.values[k] = int32_t(v);
      break;
    case kClear:  // no items
      break;
  }
  // On success the declared length is reported, whatever the Reader consumed.
  return r.ok() ? Took(s.length) : DecodeResult(Refusal::kPastEnd);
}

void ApplyQueueSide(const QueueSideRecord& s, const QueueSideRef& old, const QueueSideRef& cur) {
  *cur.time = Add32(*cur.time, s.time);
  // Without the price flag cur keeps its price. Without the count flag, a side of up to 49 items
  // has as many orders as items (12 items give 12), while a full 50-item side keeps cur's count.
  if (s.flags & kPriceChange) *cur.price = Add32(*old.price, s.price);
  *cur.orders = (s.flags & kOrdersChange) ? Add32(*old.orders, s.orders)
                                          : DefaultOrders(s.items, *cur.orders);
  int32_t* item = cur.items;
  int clearFrom = 0;
  switch (s.mode) {
    case kFullList:
      // Each item is old plus its difference; positions from s.items on are zeroed at the end.
      for (int i = 0; i < s.items; ++i) item[i] = Add32(old.items[i], s.values[i]);
      clearFrom = s.items;
      break;
    case kChangedItems:
      for (int i = 0; i < s.items; ++i) {
        if (TestChangeBit(s.bitmap, i)) item[i] = Add32(old.items[i], s.values[i]);
      }
      clearFrom = s.items;
      break;
    case kAdvance: {
      // The queue moved on: its first orders were filled (and the head was
      // perhaps partly filled), the rest move to the front, new orders join.
      const int j = LeadingItems(old.items);
      // kept counts the old items that survive behind the head. Example: old 5,7,9,4 (j = 4)
      // becoming 7,9,4,8 arrives as mcount 3 and moff 0. kept is 3, the memmove copies old items
      // 1-3 to positions 0-2, and the loop puts the one sent value, 8, at position 3.
      const int kept = s.mcount - int(s.moff);
      if (s.moff) item[0] = int32_t(s.head);
      // With no surviving items the whole side is emptied, the head just written included.
      if (kept <= 0) {
        std::fill(item, item + kQueueItems, 0);
        return;
      }
      // With j - kept equal to the i the encoder matched, the move is skipped only when i equals
      // moff. The kept items then already stand at position moff in old, so with old being cur
      // nothing moves; memmove allows old and cur to overlap.
      if (int(s.moff) < j - kept) {
        std::memmove(item + int(s.moff), old.items + (j - kept), kept * sizeof *item);
      }
      for (int k = s.mcount; k < s.items; ++k) item[k] = s.values[k - s.mcount];
      // Positions below mcount were filled by the head and the move, those from mcount up to items
      // by the payload.
      clearFrom = std::max(s.items, s.mcount);
      break;
    }
    case kClear:
      break;
  }
  // Every mode zeroes the tail past the side's items; kClear zeroes all 50.
  std::fill(item + clearFrom, item + kQueueItems, 0);
}

DecodeResult DecodeQueueItem(const char* p, int nAvail, QL_OrderQueue_Packet* items, int nIndex,
                             bool fresh) {
  if (nAvail < 1) return Refusal::kPastEnd;
  const unsigned flags = static_cast<BYTE>(p[0]);
  QueueSideRecord sides[2];  // bid, then ask
  const bool present[2] = {(flags & kBidRecord) != 0, (flags & kAskRecord) != 0};
  int pos = 1;
  for (int i = 0; i < 2; ++i) {
    if (!present[i]) continue;
    // Two bytes must be readable to get the length, then the whole declared record must fit in
    // what is left.
    if (nAvail - pos < 2 || QueueSideLength(p + pos) > nAvail - pos) return Refusal::kPastEnd;
    const DecodeResult side = ReadQueueSide(p + pos, sides[i]);
    if (side.refused()) return side;
    pos += side.length();
  }
  // items[nIndex] is touched only after both side records have been read and checked.
  QL_OrderQueue_Packet& cur = items[nIndex];
  if (fresh) {
    std::memset(&cur, 0, sizeof cur);
  } else {
    // A non-fresh item starts from the previous one, so items must be decoded in order and nIndex
    // must then be at least 1.
    cur = items[nIndex - 1];
  }
  // Each present side is applied in place, old and cur being the same side; an absent side keeps
  // the previous item's values.
  if (present[0]) ApplyQueueSide(sides[0], BidSideOf(cur), BidSideOf(cur));
  if (present[1]) ApplyQueueSide(sides[1], AskSideOf(cur), AskSideOf(cur));
  return Took(pos);
}

namespace {

// ---- Encoder ----

struct ConstQueueSide {
  int32_t time;
  int32_t price;
  int32_t orders;
  const int32_t* items;
};

ConstQueueSide SideOf(const QL_OrderQueue_Packet& q, char chSide) {
  return chSide == 'A' ? ConstQueueSide{q.nAskTime, q.nAskPrice, q.nAskOrders, q.nAskDetail}
                       : ConstQueueSide{q.nBidTime, q.nBidPrice, q.nBidOrders, q.nBidDetail};
}

struct Payload {
  char bytes[kMaxPayload];
  int len = 0;
};

// Sends every one of the first items positions as a difference from the old value, zeros included.
void FullList(const ConstQueueSide& o, const ConstQueueSide& n, int items, Payload& out) {
  Writer w(out.bytes, 0);
  for (int i = 0; i < items; ++i) w.Volume(Diff32(n.items[i], o.items[i]));
  out.len = w.pos();
}

void ChangedItems(const ConstQueueSide& o, const ConstQueueSide& n, int items, Payload& out) {
  Writer w(out.bytes, 0);
  BYTE* bits = reinterpret_cast<BYTE*>(out.bytes);
  // Reserves zeroed bitmap bytes at the front of the payload. SetChangeBit then marks them through
  // bits, which points at the same buffer.
  for (int i = 0; i < ChangeBitBytes(items); ++i) w.Byte(0);
  for (int i = 0; i < items; ++i) {
    if (n.items[i] == o.items[i]) continue;
    SetChangeBit(bits, i);
    w.Volume(Diff32(n.items[i], o.items[i]));
  }
  out.len = w.pos();
}

// The advance payload: the old queue's first i orders left, the rest still
// stand at the front of the new one (with moff, behind a changed head).
// Returns mcount | moff << 8, or -1 when the queue did not advance so.
int Advance(const ConstQueueSide& o, const ConstQueueSide& n, int items, Payload& out) {
  const int j = LeadingItems(o.items);
  if (j < 2) return -1;
  for (int i = 0; i < j; ++i) {
    // moff is tried only from i = 1, so a changed head always stands in place of a dropped old
    // order.
    for (int moff = 0; moff <= (i >= 1 ? 1 : 0); ++moff) {
      if (!std::equal(o.items + i, o.items + j, n.items + moff)) continue;
      if (moff && n.items[0] == 0) continue;  // a queue has no empty head
      // Example: old 5,7,9 and new 3,7,9 match at i = 1 with moff 1, giving mcount 3 - 1 + 1 = 3.
      // Only the head 3 is sent, then any items from position 3 on.
      const int mcount = j - i + moff;
      Writer w(out.bytes, 0);
      if (moff) w.Volume(n.items[0]);
      for (int k = mcount; k < items; ++k) w.Volume(n.items[k]);
      out.len = w.pos();
      // The first match, the smallest i with moff 0 before 1, is taken; it keeps the most old
      // items.
      return mcount | moff << 8;
    }
  }
  return -1;
}

int EncodeQueueSide(char chSide, const QL_OrderQueue_Packet& oldQueue,
                    const QL_OrderQueue_Packet& newQueue, char* out) {
  const ConstQueueSide o = SideOf(oldQueue, chSide);
  const ConstQueueSide n = SideOf(newQueue, chSide);
  // For an unchanged side nothing is written, and 0 tells the caller to leave this side out.
  if (o.time == n.time && o.price == n.price && o.orders == n.orders &&
      std::equal(n.items, n.items + kQueueItems, o.items)) {
    return 0;
  }
  const int items = LeadingItems(n.items);
  const int64_t timeChange = int64_t(n.time) - o.time;
  const int64_t magnitude = std::llabs(timeChange);
  if (magnitude > kMaxTime22) return -1;  // no time class carries it

  unsigned flags = timeChange < 0 ? kTimeBackwards : 0;
  // Bytes 0-3 are left free and written last, once the length is known.
  Writer w(out, 4);
  if (magnitude <= kMaxTime6) {
    w.Byte(kTime6 | unsigned(magnitude));
  } else if (magnitude <= kMaxTime14) {
    // The low six bits go into byte 4 beside the class, the rest into the following bytes, in the
    // order ReadTime reassembles.
    w.Byte(kTime14 | (magnitude & 0x3F));
    w.Byte(unsigned(magnitude >> 6));
  } else {
    w.Byte(kTime22 | (magnitude & 0x3F));
    w.Byte(unsigned(magnitude >> 6));
    w.Byte(unsigned(magnitude >> 14));
  }
  if (n.price != o.price) {
    flags |= kPriceChange;
    w.Volume(Diff32(n.price, o.price));
  }
  // The count is sent whenever the receiver would not arrive at it alone.
  if (n.orders != DefaultOrders(items, o.orders)) {
    flags |= kOrdersChange;
    // The change is taken from the old count, which is what the decoder adds it to.
    w.Volume(Diff32(n.orders, o.orders));
  }

  // All three payloads are built, and the shortest is kept.
  Payload full, changed, advance;
  FullList(o, n, items, full);
  ChangedItems(o, n, items, changed);
  const int advanced = Advance(o, n, items, advance);
  const Payload* payload;
  unsigned mode;
  int b2 = items;
  // Advance wins only when strictly shorter than both others. A tie between full and changed goes
  // to the changed-items form.
  if (advanced >= 0 && advance.len < full.len && advance.len < changed.len) {
    payload = &advance;
    // mcount fits the low six bits of byte 3 because it is at most j, so 50 at most.
    mode = kAdvance | (advanced & 0x3F);
    if (advanced >> 8) b2 |= kMoff;
  } else if (full.len < changed.len) {
    payload = &full;
    mode = kFullList;
  } else {
    payload = &changed;
    mode = kChangedItems;
  }
  w.Bytes(payload->bytes, payload->len);

  const int len = w.pos();
  // Byte 0 holds the flags above bits 0-2, which carry the length's bits 8-10; byte 1 holds its
  // low byte.
  out[0] = static_cast<char>(flags | (len >> 8));
  out[1] = static_cast<char>(len);
  out[2] = static_cast<char>(b2);
  out[3] = static_cast<char>(mode);
  return len;
}

// Stands in for a missing old queue, so that record is coded against an empty one.
const QL_OrderQueue kZeroQueue = {};

}  // namespace
}  // namespace QLRecord

using namespace QLRecord;

int CQLSaveData::DecompressNsdDynTickData_AB50(int* plTime, int* plDetailSave, int* plDetail,
                                               char* pbuffer) {
  // The old side is read from plDetailSave and the result written to plDetail, while the time
  // change is added in place to *plTime. Returns the record length or -1.
  if (!plTime || !plDetailSave || !plDetail || !pbuffer) return -1;
  QueueSideRecord side;
  const DecodeResult read = ReadQueueSide(pbuffer, side);
  if (read.refused()) return -1;
  // Each pointer stands on a side's price, followed by its count and items.
  ApplyQueueSide(side, {plTime, plDetailSave, plDetailSave + 1, plDetailSave + 2},
                 {plTime, plDetail, plDetail + 1, plDetail + 2});
  return read.length();
}

int CQLSaveData::DecompressNsdDynTickData_AB50(char chSide, QL_OrderQueue_Packet* pOldAB50,
                                               QL_OrderQueue_Packet* pAB50, char* pbuffer) {
  if (!pOldAB50 || !pAB50 || !pbuffer) return -1;
  QueueSideRecord side;
  const DecodeResult read = ReadQueueSide(pbuffer, side);
  if (read.refused()) return -1;
  // chSide 'A' picks the ask side, any other value the bid side.
  if (chSide == 'A') {
    ApplyQueueSide(side, AskSideOf(*pOldAB50), AskSideOf(*pAB50));
  } else {
    ApplyQueueSide(side, BidSideOf(*pOldAB50), BidSideOf(*pAB50));
  }
  return read.length();
}

int CQLSaveData::DecompressNsdDynOrderQueueDataItem(char* pbuffer, int nIndex,
                                                    QL_OrderQueue_Packet* pAB50) {
  // Index 0 starts from zeros. Any later index starts from items[nIndex - 1], which must already
  // hold the previously decoded item.
  if (!pbuffer || !pAB50 || nIndex < 0) return -1;
  // The item's side records carry their own lengths; the framing is trusted.
  return DecodeQueueItem(pbuffer, INT_MAX, pAB50, nIndex, nIndex == 0).Or(-1);
}

QL_OrderQueue_Packet* CQLSaveData::DecompressOrderQueueData(char* pBuffer, int nSize,
                                                            int nOrderQueues, int nTimeDif) {
  if (nOrderQueues <= 0) return nullptr;
  // Value-initialized, so every item not decoded stays zero; the caller owns the array and
  // releases it with delete[].
  QL_OrderQueue_Packet* queues = new (std::nothrow) QL_OrderQueue_Packet[nOrderQueues]();
  if (!queues || !pBuffer || nSize < 1) return queues;
  // The first byte gives the offset of the first item record.
  int pos = static_cast<BYTE>(pBuffer[0]);
  int decoded = 0;
  while (decoded < nOrderQueues && pos < nSize) {
    // Item 0 starts from zeros, every later one from its predecessor.
    const DecodeResult item =
        DecodeQueueItem(pBuffer + pos, nSize - pos, queues, decoded, decoded == 0);
    if (item.refused()) break;  // the rest stays zeroed
    pos += item.length();
    ++decoded;
  }
  if (nTimeDif != 0) {
    // Each time gets nTimeDif * 60 added within kSecondsMask. Bits outside the mask keep their
    // value, and a carry out of the mask is dropped; unsigned arithmetic keeps a negative nTimeDif
    // well defined.
    const uint32_t shift = uint32_t(nTimeDif) * 60u;
    for (int i = 0; i < decoded; ++i) {
      for (int32_t* t : {&queues[i].nAskTime, &queues[i].nBidTime}) {
        const uint32_t v = uint32_t(*t);
        *t = int32_t((v & ~kSecondsMask) | ((v + shift) & kSecondsMask));
      }
    }
  }
  return queues;
}

int CQLSaveData::CompressNsdDynTickData_AB50(char chSide, QL_OrderQueue* pOldAB50,
                                             QL_OrderQueue* pAB50, char* pbuffer) {
  if (!pAB50 || !pbuffer) return -1;
  // A missing old queue is coded against kZeroQueue. The result is -1 when the time change is too
  // large and 0 when the side is unchanged.
  return EncodeQueueSide(chSide, (pOldAB50 ? *pOldAB50 : kZeroQueue).Order, pAB50->Order, pbuffer);
}

int CQLSaveData::CompressNsdDynTickData_AB50(QL_OrderQueue* pOldAB50, QL_OrderQueue* pAB50,
                                             char* pbuffer) {
  if (!pAB50 || !pbuffer) return -1;
  const QL_OrderQueue_Packet& o = (pOldAB50 ? *pOldAB50 : kZeroQueue).Order;
  unsigned flags = 0;
  // Byte 0 is the flag byte, and side records follow from byte 1, bid first, in the order
  // DecodeQueueItem reads them.
  int pos = 1;
  const struct {
    char side;
    unsigned flag;
  } sides[] = {{'B', kBidRecord}, {'A', kAskRecord}};
  for (const auto& s : sides) {
    const int len = EncodeQueueSide(s.side, o, pAB50->Order, pbuffer + pos);
    // A side that cannot be coded aborts the whole item.
    if (len < 0) return len;
    if (len == 0) continue;
    flags |= s.flag;
    pos += len;
  }
  // If neither side changed, 0 is returned and no flag byte is written.
  if (flags == 0) return 0;
  pbuffer[0] = static_cast<char>(flags);
  return pos;
}
