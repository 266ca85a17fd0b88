// Broker-queue codecs: an item of up to two side groups, its encoder and the
// decoder of a stored series.
//
// A side's 40 entries list broker numbers (bit 15 set), level markers (1, 2,
// 3, ... without bit 15), empty slots (0x8000) and a 0 that ends the list. A
// group sends the side's count, a time step, the marker positions (bit 7: an
// empty slot follows) and the broker numbers as differences.
#include <cstring>

#include "QLSave/MemSave.h"
#include "QLSave/QLBaseFunctions.h"
#include "QLSave/QLSaveData.h"
#include "QLSave/RecordCursor.h"
#include "QLSave/StreamRecords.h"

namespace {

typedef unsigned char BYTE;

constexpr int kSideEntries = 40;
constexpr int kMaxMarkers = 40;
constexpr int kWorkingEntries = 42;  // the broker numbers fill at most these
constexpr int kMaxSideCount = 63;    // larger counts clear the side
constexpr unsigned kBidSide = 0x80;
constexpr unsigned kCountMask = 0x7F;
constexpr unsigned kPositionMask = 0x7F;
constexpr unsigned kSlotFollows = 0x80;
// Markers at position 16 or beyond switch the decoder to placing empty slots
// only.
constexpr unsigned kFarPosition = 0x70;
constexpr uint16_t kBrokerBit = 0x8000;
constexpr uint16_t kEmptySlot = 0x8000;
constexpr uint16_t kNumberBits = 0xC000;  // an entry with either is a broker or a slot
constexpr uint16_t kNumberMask = 0x3FFF;
constexpr int32_t kMaxDataMagnitude = 536870911;  // largest data code

struct Side {
  int32_t& time;
  int32_t& count;
  int16_t* entries;
};

Side SideFor(QL_BrokerQueue_Packet& q, bool bid) {
  if (bid) return {q.nBidTime, q.nBidBrokers, q.sBidBroker};
  return {q.nAskTime, q.nAskBrokers, q.sAskBroker};
}

// ---------------------------------------------------------------- decoding


// Moves entries at to 38 up one place (entry 39 is dropped) and puts v at
// at; an index outside the side's entries inserts nothing.
void InsertAt(uint16_t* list, int at, uint16_t v) {
  if (at < 0 || at >= kSideEntries) return;
  std::memmove(list + at + 1, list + at, (kSideEntries - 1 - at) * sizeof *list);
  list[at] = v;
}

// Places a 0 for the empty slot of each flagged marker, counting positions
// in the list of broker numbers.
void PlaceEmptySlots(const BYTE* markers, int k, uint16_t* list) {
  int u = markers[0] & kPositionMask;
  for (int j = 0; j < k; ++j) {
    const int next = j + 1 < k ? markers[j + 1] & kPositionMask : 0;
    u += next - 1 - (markers[j] & kPositionMask);
    if (markers[j] & kSlotFollows) InsertAt(list, u++, 0);
  }
}

// Inserts the level markers 1, 2, ... at their positions; a flagged marker
// gets its empty slot after it, and the marker that stood for that slot is
// passed over.
void PlaceLevels(const BYTE* markers, int k, uint16_t* list) {
  uint16_t level = 0;
  for (int i = 0; i < k; ++i) {
    const int p = markers[i] & kPositionMask;
    if (p > kSideEntries - 2) continue;
    InsertAt(list, p, ++level);
    if (markers[i] & kSlotFollows) {
      list[p + 1] = kEmptySlot;
      ++i;
    }
  }
}

enum class Group { kDone, kEndsItem, kMalformed };

// Decodes the side group at the reader's position into q.
Group DecodeGroup(QLRecord::Reader& r, bool withTimes, int nTime, QL_BrokerQueue_Packet& q) {
  unsigned s, k;
  if (!r.Byte(s)) return Group::kMalformed;
  const Side side = SideFor(q, s & kBidSide);
  const int n = int(s & kCountMask);
  int32_t time = nTime;
  if (withTimes) {
    int32_t step;
    if (!r.Price(step)) return Group::kMalformed;
    time = int32_t(uint32_t(side.time) + uint32_t(step));
  }
  if (n == 0 || n > kMaxSideCount) {
    side.count = n;
    side.time = time;
    std::memset(side.entries, 0, kSideEntries * sizeof *side.entries);
    return Group::kDone;
  }
  if (!r.Byte(k)) return Group::kMalformed;
  if (int(k) > n) {  // the side keeps what was read of it
    side.count = n;
    side.time = time;
    return Group::kEndsItem;
  }
  // A group that does not fit the marker or working list is refused whole.
  if (int(k) > kMaxMarkers || n - int(k) > kWorkingEntries) return Group::kEndsItem;
  BYTE markers[kMaxMarkers];
  bool far = false;
  for (unsigned i = 0; i < k; ++i) {
    unsigned m;
    if (!r.Byte(m)) return Group::kMalformed;
    markers[i] = BYTE(m);
    far = far || (m & kFarPosition);
  }
  uint16_t list[kWorkingEntries] = {};
  uint32_t number = 0;
  for (int i = 0; i < n - int(k); ++i) {
    int32_t step;
    if (!r.Price(step)) return Group::kMalformed;
    number += uint32_t(step);
    list[i] = uint16_t(number) | kBrokerBit;
  }
  if (k >= 2) PlaceEmptySlots(markers, int(k), list);
  if (!far && k >= 1) PlaceLevels(markers, int(k), list);
  side.count = n;
  side.time = time;
  for (int i = 0; i < kSideEntries; ++i) side.entries[i] = int16_t(list[i]);
  return Group::kDone;
}

// Decodes the item at p, whose length byte L is readable with the L bytes it
// announces. Returns L, or kPastEnd (*pBrokerData unchanged) for a value
// beyond L.
QLRecord::DecodeResult DecodeItem(const BYTE* p, bool withTimes, int nTime,
                                  QL_BrokerQueue_Packet* pBrokerData) {
  const int len = p[0];
  if (len <= 1) return QLRecord::Took(len);
  QL_BrokerQueue_Packet q = *pBrokerData;
  QLRecord::Reader r(reinterpret_cast<const char*>(p), 1, len);  // after the length byte
  for (int group = 0; group < 2 && !r.AtEnd(); ++group) {
    const Group result = DecodeGroup(r, withTimes, nTime, q);
    if (result == Group::kMalformed) return QLRecord::Refusal::kPastEnd;
    if (result == Group::kEndsItem) break;
  }
  *pBrokerData = q;
  return QLRecord::Took(len);
}

// ---------------------------------------------------------------- encoding

struct ConstSide {
  int32_t time;
  int32_t count;
  const int16_t* entries;
};

ConstSide ConstSideFor(const QL_BrokerQueue_Packet& q, bool bid) {
  if (bid) return {q.nBidTime, q.nBidBrokers, q.sBidBroker};
  return {q.nAskTime, q.nAskBrokers, q.sAskBroker};
}

inline uint16_t Entry(const ConstSide& side, int i) { return uint16_t(side.entries[i]); }

int WriteData(BYTE* out, int32_t v) { return QLCODE::compressTickData_Data(reinterpret_cast<char*>(out), v); }

// Writes one side group (at most 126 bytes). Returns its length, or -1 for
// a count above the side's entries or a time step beyond the data code.
// An empty slot after a level marker travels as a marker of its own, which
// the decoder passes over, so that markers and numbers add up to the count.
int EncodeGroup(bool bid, const ConstSide& prev, const ConstSide& cur, BYTE* out) {
  if (cur.count > kSideEntries) return -1;
  const int32_t step = int32_t(uint32_t(cur.time) - uint32_t(prev.time));
  if (step > kMaxDataMagnitude || step < -kMaxDataMagnitude) return -1;
  const int n = cur.count > 0 ? cur.count : 0;
  int pos = 0;
  out[pos++] = BYTE(unsigned(n) | (bid ? kBidSide : 0));
  pos += WriteData(out + pos, step);
  if (n == 0) return pos;

  BYTE markers[kSideEntries];
  uint16_t numbers[kSideEntries];
  int k = 0, brokers = 0;
  bool slotNext = false;
  for (int i = 0; i < n; ++i) {
    const uint16_t e = Entry(cur, i);
    if (slotNext) {
      markers[k++] = BYTE(i);
      slotNext = false;
    } else if ((e & kNumberBits) == 0) {
      slotNext = i + 1 < n && (Entry(cur, i + 1) & kNumberMask) == 0;
      markers[k++] = BYTE(unsigned(i) | (slotNext ? kSlotFollows : 0));
    } else {
      numbers[brokers++] = e & kNumberMask;
    }
  }
  out[pos++] = BYTE(k);
  std::memcpy(out + pos, markers, k);
  pos += k;
  int previous = 0;
  for (int i = 0; i < brokers; ++i) {
    pos += WriteData(out + pos, numbers[i] - previous);
    previous = numbers[i];
  }
  return pos;
}

}  // namespace

QLRecord::DecodeResult QLRecord::DecodeBrokerItem(const char* p,
                                                  QL_BrokerQueue_Packet* pBrokerData) {
  return DecodeItem(reinterpret_cast<const BYTE*>(p), true, 0, pBrokerData);
}

int CQLSaveData::DecompressNsdDynBrokerDataItem(char* pbuffer, int, QL_BrokerQueue_Packet* pBrokerData) {
  return QLRecord::DecodeBrokerItem(pbuffer, pBrokerData).Or(-1);
}

int CMemSave::DecompressNsdDynBrokerData(char* pbuffer, int nTime, QL_BrokerQueue_Packet* pBrokerData) {
  return DecodeItem(reinterpret_cast<const BYTE*>(pbuffer), false, nTime, pBrokerData).Or(-1);
}

// Two groups of at most 126 bytes and the length byte always fit in 255.
int CQLSaveData::CompressNsdDynBrokerData(QLMarketData_Packet* pOldData, QLMarketData_Packet* pdata,
                                          char* pbuffer) {
  BYTE* out = reinterpret_cast<BYTE*>(pbuffer);
  int pos = 1;
  for (bool bid : {false, true}) {
    const ConstSide prev = ConstSideFor(pOldData->OrderQueue.Broker, bid);
    const ConstSide cur = ConstSideFor(pdata->OrderQueue.Broker, bid);
    if (cur.count == prev.count &&
        std::memcmp(cur.entries, prev.entries, kSideEntries * sizeof *cur.entries) == 0) {
      continue;
    }
    const int n = EncodeGroup(bid, prev, cur, out + pos);
    if (n < 0) return -1;
    pos += n;
  }
  if (pos <= 1) return 0;
  out[0] = BYTE(pos);
  return pos;
}

QL_BrokerQueue_Packet* CQLSaveData::DecompressNsdDynBrokerData(char* pbuffer, int, int nSize,
                                                              int nItems) {
  if (nItems <= 0) return nullptr;
  QL_BrokerQueue_Packet* queues = new QL_BrokerQueue_Packet[nItems]();
  if (pbuffer == nullptr) return queues;
  const BYTE* p = reinterpret_cast<const BYTE*>(pbuffer);
  int pos = 0;
  for (int i = 0; i < nItems && pos < nSize; ++i) {
    const int len = p[pos];
    if (len == 0 || len > nSize - pos) break;
    QL_BrokerQueue_Packet q = i > 0 ? queues[i - 1] : QL_BrokerQueue_Packet{};
    if (DecodeItem(p + pos, true, 0, &q).refused()) break;
    queues[i] = q;
    pos += len;
  }
  return queues;
}
