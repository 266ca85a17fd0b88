// The record-stream decoder: security records (record numbers 2 and up),
// dispatched on their type byte. A client store decodes a snapshot into the
// security's stored record in place, keeping the old value of each field it
// writes (SnapshotUndo.h), and merges it there once it decoded whole, or
// puts the old values back; other stores decode snapshots, and every store
// order queues, into the scratch copy of the security's record and merge it
// only once decoded whole. Flags, statistics, exchange-information and
// broker records are applied to the stored record by codecs that change all
// or nothing; transactions and orders are decoded into the array handed out.
#include <cstddef>
#include <cstring>

#include "QLSave/MarketIds.h"
#include "QLSave/MemSave.h"
#include "QLSave/QLSaveData.h"
#include "QLSave/QLXUnSave.h"
#include "QLSave/SnapshotRecord.h"
#include "QLSave/SnapshotUndo.h"
#include "QLSave/StepOrderItemCode.h"
#include "QLSave/StepOrderItems.h"
#include "QLSave/StoredTime.h"
#include "QLSave/StreamRecordKinds.h"
#include "QLSave/StreamRecords.h"
#include "QLSave/TypeClasses.h"
#include "QLSave/UnSaveCall.h"
#include "common/LittleEndian.h"

using QLRecord::DecodeResult;
using QLRecord::kIncomplete;
using QLRecord::Refusal;
using QLRecord::Took;
using namespace StreamRecord;

namespace {

// Record numbers a length-finding call accepts: 2 to this + 2.
constexpr int kMaxScanRecord = 65275;
// Order queues: the type's low bits are the sides present.
constexpr unsigned kQueueSides = 0x03;
// A queue record is paired with the snapshot after it only when more than
// this many bytes follow it.
constexpr int kPairingFollow = 8;
// Record number and type byte of the record after a queue record.
constexpr int kNextRecordHead = 3;
// A broker record is complete only once two more bytes than it have arrived.
constexpr int kBrokerWait = 2;
constexpr int kSkippedShortHead = 2;  // type and length byte
constexpr int kSkippedLongHead = 5;   // record number, type, 16-bit length
constexpr size_t kCacheLine = 64;

// The decoding of transactions and of orders, which differ only in these.
template <typename Item>
struct ItemKind;

template <>
struct ItemKind<QL_Step_Packet> {
  static constexpr int kTickKind = kTickSeriesSteps;
  static constexpr int kTickFlag = kRecordSteps;
  static constexpr int kFilter = DFFILTER_NOSTEP;
  static constexpr int kType = DFTYPE_TRANSACTION;
  static QL_Step_Packet& Last(QLMarketData_Packet& p) { return p.Step; }
  static DecodeResult Items(const char* p, int size, int readable, int count,
                            const QL_Step_Packet* last, QL_Step_Packet* out) {
    return StepOrderItems::DecodeStepRecord(p, size, readable, count, last, out);
  }
};

template <>
struct ItemKind<QL_Order_Packet> {
  static constexpr int kTickKind = kTickSeriesOrders;
  static constexpr int kTickFlag = kRecordOrders;
  static constexpr int kFilter = DFFILTER_NOORDER;
  static constexpr int kType = DFTYPE_ORDER;
  static QL_Order_Packet& Last(QLMarketData_Packet& p) { return p.Order; }
  static DecodeResult Items(const char* p, int size, int readable, int count,
                            const QL_Order_Packet* last, QL_Order_Packet* out) {
    return StepOrderItems::DecodeOrderRecord(p, size, readable, count, last, out);
  }
};

// Classes whose snapshots the replay filter may hold back.
bool ReplayedClass(int nType) {
  switch (TypeClass::Of(nType)) {
    case TypeClass::kShare:
    case TypeClass::kFund:
    case TypeClass::kUnmergedExtra:
    case TypeClass::kFutures:
    case TypeClass::kOptions:
      return true;
    default:
      return false;
  }
}

// The parts of a security's record that decoding a snapshot record and
// merging it read (CQLXSave::Decoded::kSnapshotParts): a lone snapshot's
// scratch copy takes these alone. The identity and name, the tick counters,
// the order queue, the static information, the minute bars and the latest
// items are neither decoded nor merged from it. No part is longer than 256
// bytes: the compiler copies those with vector moves, and a longer one with
// a string instruction that is slow to start.
struct Part {
  size_t begin, end;
};
typedef QLMarketData_Packet P;
constexpr Part kSnapshotParts[] = {
    {offsetof(P, nType), offsetof(P, nTickItems)},
    {offsetof(P, nTranslateFlag), offsetof(P, ABData)},
    {offsetof(P, ABData), offsetof(P, ABData.Sec.iBidVol)},
    {offsetof(P, ABData.Sec.iBidVol), offsetof(P, OrderQueue)},
    {offsetof(P, Exdata), offsetof(P, Info)},
    {offsetof(P, nPrePrice), offsetof(P, Minute)},
};

void CopySnapshotParts(const QLMarketData_Packet& from, QLMarketData_Packet& to) {
  // Unrolled, so that every copy has its size fixed and is inlined.
#pragma GCC unroll 8
  for (const Part& part : kSnapshotParts) {
    std::memcpy(reinterpret_cast<char*>(&to) + part.begin,
                reinterpret_cast<const char*>(&from) + part.begin, part.end - part.begin);
  }
}

// Offsets in a packet, one in each cache line of some parts whatever the
// packet's alignment: each part's first byte, every 64th after it, and its
// last byte.
struct LineOffsets {
  size_t at[32];
  int count;
};
template <size_t N>
constexpr LineOffsets LinesOf(const Part (&parts)[N]) {
  LineOffsets lines = {};
  for (const Part& part : parts) {
    for (size_t at = part.begin; at < part.end; at += kCacheLine) lines.at[lines.count++] = at;
    lines.at[lines.count++] = part.end - 1;
  }
  return lines;
}

// Asks for the cache lines of the parts: a run of prefetches at constant
// offsets.
template <const LineOffsets& lines>
void PrefetchLines(const char* packet) {
#pragma GCC unroll 32
  for (int i = 0; i < lines.count; ++i) __builtin_prefetch(packet + lines.at[i], 1);
}

// The parts each kind of record touches: a snapshot (with its queue record
// before it, or alone), transactions and orders.
constexpr Part kQueueParts[] = {{offsetof(P, OrderQueue), offsetof(P, Exdata)}};
constexpr Part kTickCounts = {offsetof(P, nTickItems), offsetof(P, nTickSize)};
constexpr Part kSnapshotTouches[] = {kSnapshotParts[0], kSnapshotParts[1], kSnapshotParts[2],
                                     kSnapshotParts[3], kSnapshotParts[4], kSnapshotParts[5],
                                     kTickCounts};
constexpr Part kOrdersTouch[] = {kTickCounts, {offsetof(P, Order), offsetof(P, Match)}};
constexpr Part kTransactionsTouch[] = {kTickCounts, {offsetof(P, Step), offsetof(P, Order)}};
constexpr LineOffsets kQueueLines = LinesOf(kQueueParts);
constexpr LineOffsets kSnapshotLines = LinesOf(kSnapshotTouches);
constexpr LineOffsets kOrdersLines = LinesOf(kOrdersTouch);
constexpr LineOffsets kTransactionsLines = LinesOf(kTransactionsTouch);

// The decoded items as the receiver gets them: the pool's array itself when
// the receiver returns it there (DFFLAG_POOLED_ITEMS), else a copy made
// with array new.
template <typename Item>
Item* HandedOut(int filter, PooledItems<Item>& decoded, int count) {
  if (filter & DFFLAG_POOLED_ITEMS) return decoded.release();
  Item* copy = new Item[size_t(count)];
  std::memcpy(copy, decoded.get(), sizeof(Item) * size_t(count));
  return copy;
}

// The replay filter on a decoded snapshot of a class it applies to: whether
// the record is held back, to be replayed later. The record's date and
// seconds go to *nextDate and *nextTime, when given, whether it is or not.
bool HeldBack(int nDate, int nTime, int* nextDate, int* nextTime,
              const QLMarketData_Packet& decoded) {
  const int seconds = decoded.nTime & kSecondsMask;
  if (nextDate) *nextDate = decoded.nDate;
  if (nextTime) *nextTime = seconds;
  if (nTime < 0 || !ReplayedClass(decoded.nType)) return false;
  const bool newerDay = decoded.nDate != 0 && (nDate > decoded.nDate || nDate == -1);
  return !newerDay && nTime < seconds;
}

// Records skipped by length: n (byte 3) counted from the type byte.
DecodeResult SkipShort(int n, int nLen) {
  if (n < kSkippedShortHead) return Refusal::kRecordBelowHead;
  return n + 2 <= nLen ? Took(n + 2) : kIncomplete;
}

// A body's result as its record's: the record number in front added.
DecodeResult WithRecordNumber(DecodeResult body) {
  return body.done() ? Took(body.length() + 2) : body;
}

}  // namespace

DecodeResult CQLXUnSave::UnSaveSecurity(const Call& call) {
  const int R = call.record;
  if (call.lengthsOnly) {
    if (R - 2 > kMaxScanRecord) return Refusal::kRecordNumber;
  } else {
    if (!m_pMDHead) return kIncomplete;
    if (R > m_pMDHead->nItems + 2) return Refusal::kRecordNumber;
  }
  const unsigned T = call.Byte(2);
  if (T == kNewCodeType) return UnSaveNewCode(call);

  // The slot after the last security gets a code only from a new-code
  // record: until then its records are consumed by length and delivered
  // nowhere, so that no record without a code reaches the user.
  QLMarketData_Packet* stored = nullptr;
  Call slotWithoutCode;
  const Call* use = &call;
  if (!call.lengthsOnly) {
    if (R <= m_pMDHead->nItems + 1) {
      // A security's block exists: its packet is found without a call.
      char* packet = m_pMdBlockMgr ? m_pMdBlockMgr->FindItem(R) : nullptr;
      stored = packet ? reinterpret_cast<QLMarketData_Packet*>(packet) : GetMarketData(R);
      if (!stored) return Refusal::kNoRecord;
    } else {
      slotWithoutCode = call;
      slotWithoutCode.lengthsOnly = true;
      slotWithoutCode.feed = nullptr;
      use = &slotWithoutCode;
    }
  }

  if (T < kSnapshotTypes) return UnSaveSnapshot(*use, stored);
  switch (KindOf(T)) {
    case kOrderQueueType:
      return UnSaveOrderQueue(*use, stored);
    case kBrokerQueueType:
      return UnSaveBrokerQueue(*use, stored);
    case kOrdersType:
      return UnSaveItems<QL_Order_Packet>(*use, stored);
    case kTransactionsType:
      return UnSaveItems<QL_Step_Packet>(*use, stored);
    case kHisStatType:
      return UnSaveStatusRecord(*use, stored);
    case kSkippedShortType:
      return SkipShort(int(call.Byte(3)), call.nLen);
    case kSkippedLongType: {
      const int len = int(call.UInt16(3));
      if (len < kSkippedLongHead) return Refusal::kRecordBelowHead;
      return len <= call.nLen ? Took(len) : kIncomplete;
    }
    default:  // kFlagsType to 0xFF, by the whole byte
      if (T <= kLastFlagsType || (T >= kExchangeInfoType && T <= kLastExchangeInfoType))
        return UnSaveStatusRecord(*use, stored);
      return SkipShort(int(call.Byte(3)), call.nLen);
  }
}

void CQLXUnSave::PrefetchRecord(const char* record, int avail) const {
  if (avail < kNextRecordHead || !m_pMDHead || !m_pMdBlockMgr) return;
  const unsigned R = LittleEndian::Read16(record);
  if (R < 2 || int(R) > m_pMDHead->nItems + 1) return;
  const char* packet = m_pMdBlockMgr->FindItem(R);
  if (!packet) return;
  const unsigned T = static_cast<unsigned char>(record[2]);
  switch (T < kSnapshotTypes ? 0 : KindOf(T)) {
    case kOrderQueueType:  // perhaps with a snapshot
      PrefetchLines<kQueueLines>(packet);
      [[fallthrough]];
    case 0:  // a snapshot
      PrefetchLines<kSnapshotLines>(packet);
      break;
    case kOrdersType:
      PrefetchLines<kOrdersLines>(packet);
      break;
    case kTransactionsType:
      PrefetchLines<kTransactionsLines>(packet);
      break;
    default:
      break;
  }
}

DecodeResult CQLXUnSave::UnSaveSnapshot(const Call& call, QLMarketData_Packet* stored) {
  char* body = call.p + 2;
  const int avail = call.nLen - 2;
  DecodeResult v = kIncomplete;
  if (stored) {
    v = DecodeAndMergeSnapshot(call, stored, body, avail, Decoded::kSnapshotParts);
  } else {
    v = QLRecord::DecodeSnapshotRecord(nullptr, body, avail, m_nAskBidDeeps, m_nAskBidFlags, 1,
                                       QLRecord::OnRefusal::kDropped);
  }
  if (!v.done()) return v;
  call.Deliver(DFTYPE_MARKETDATA, call.record, stored);
  return WithRecordNumber(v);
}

DecodeResult CQLXUnSave::DecodeAndMergeSnapshot(const Call& call, QLMarketData_Packet* stored,
                                                char* body, int avail, Decoded decoded) {
  const int depth = m_pMDHead->nAskBidDeeps, bookFlags = m_pMDHead->nAskBidFlags;
  if (MergesInPlace()) {
    const DecodeResult v = QLRecord::DecodeSnapshotInPlace(*stored, body, avail, depth, bookFlags,
                                                           MergesOrderCounts(), m_Undo);
    if (!v.done()) return v;
    if (HeldBack(call.nDate, call.nTime, call.pnNextDate, call.pnNextTime, *stored)) {
      m_Undo.Restore(*stored);
      return kIncomplete;
    }
    MergeSnapshotInPlace(*stored, m_Undo);
    return v;
  }
  // A queue record's snapshot finds the whole record in the scratch copy.
  if (decoded == Decoded::kSnapshotParts) CopySnapshotParts(*stored, m_Scratch);
  // The scratch copy's book is the stored one until the record changes it:
  // the merge looks only at the entries the decoder marks.
  QLRecord::TouchedBook touched;
  const DecodeResult v =
      QLRecord::DecodeSnapshotRecord(&m_Scratch, body, avail, depth, bookFlags, 0,
                                     QLRecord::OnRefusal::kDropped, &touched);
  if (!v.done()) return v;
  if (HeldBack(call.nDate, call.nTime, call.pnNextDate, call.pnNextTime, m_Scratch)) {
    return kIncomplete;
  }
  MergeMarketData(&m_Scratch, stored, call.record, m_Scratch.nTime, decoded, touched);
  return v;
}

DecodeResult CQLXUnSave::UnSaveOrderQueue(const Call& call, QLMarketData_Packet* stored) {
  char* body = call.p + 2;
  const int avail = call.nLen - 2;
  if (stored) m_Scratch = *stored;
  const DecodeResult queue =
      QLRecord::DecodeQueueRecord(stored ? &m_Scratch : nullptr, body, avail, stored ? 0 : 1);
  if (!queue.done()) return queue;
  const int v = queue.length();
  const int length = v + 2;
  QLXDynData_DataFeed_Packet* feed = call.feed;
  if (!stored) {
    call.Deliver(DFTYPE_ORDERQUEUE, call.record, nullptr);
    if (feed) {
      feed->nItems = 1;
      feed->nItemSize = int(sizeof(QL_OrderQueue_Packet));
    }
    return Took(length);
  }

  // The queue is delivered with the snapshot of the same security when one
  // follows it. Which of the two deliveries it gets must not depend on how
  // the stream was cut into chunks, so the record waits until the next
  // record's number and type byte are there, and until that snapshot is
  // complete (and more than 8 bytes follow the queue record).
  char* next = body + v;
  const int follow = avail - v;
  if (follow < 2) return kIncomplete;
  bool paired = false;
  int snapshotLength = 0;
  if (call.UInt16(length) == unsigned(call.record)) {
    if (follow < kNextRecordHead) return kIncomplete;
    if (static_cast<unsigned char>(next[2]) < kSnapshotTypes) {
      if (follow <= kPairingFollow) return kIncomplete;
      const DecodeResult w =
          DecodeAndMergeSnapshot(call, stored, next + 2, follow - 2, Decoded::kWholeRecord);
      // Incomplete, or held back by the replay filter.
      if (!w.done() && !w.refused()) return kIncomplete;
      // A malformed snapshot leaves the queue to go alone; the snapshot is
      // refused by the call that decodes it on its own.
      paired = w.done();
      snapshotLength = w.length() + 2;
    }
  }

  // The stored queue is what the next queue record of this security
  // decodes against: it takes the decoded queue whatever is delivered.
  int changes = 0;
  Check_OrderQueue(call.record, stored, &m_Scratch, changes);

  const int side = int(call.Byte(2) & kQueueSides);
  if (paired) {
    call.Deliver(DFTYPE_MARKETDATA, call.record, stored);
    if (feed) {
      feed->nItems = 0;
      feed->nSide = side;
    }
  } else {
    call.Deliver(DFTYPE_ORDERQUEUE, call.record, stored);
    if (feed) {
      feed->nItems = 1;
      feed->nItemSize = int(sizeof(QL_OrderQueue_Packet));
    }
  }
  if (feed && side != 0 && !(call.filter & DFFILTER_NOQUEUE)) {
    if (call.filter & DFFLAG_POOLED_ITEMS) {
      void* copy = m_ItemArrays.Take(sizeof(QL_OrderQueue_Packet));
      std::memcpy(copy, &stored->OrderQueue.Order, sizeof(QL_OrderQueue_Packet));
      feed->pData = copy;
    } else {
      feed->pData = new QL_OrderQueue_Packet[1]{stored->OrderQueue.Order};
    }
    feed->nSide = side;
  }
  return Took(paired ? length + snapshotLength : length);
}

DecodeResult CQLXUnSave::UnSaveBrokerQueue(const Call& call, QLMarketData_Packet* stored) {
  const int L = int(call.Byte(3));
  if (L < 1) return Refusal::kRecordBelowHead;
  if (L + 3 + kBrokerWait > call.nLen) return kIncomplete;
  if (stored) {
    const DecodeResult item = QLRecord::DecodeBrokerItem(call.p + 3, &stored->OrderQueue.Broker);
    if (item.refused()) return item;
  }
  return Took(L + 3);
}

template <typename Item>
DecodeResult CQLXUnSave::UnSaveItems(const Call& call, QLMarketData_Packet* stored) {
  typedef ItemKind<Item> Kind;
  char* head = call.p + 2;
  const int avail = call.nLen - 2;
  int count = 0, size = 0;
  const DecodeResult itemsHead = QLRecord::DecodeItemsHead(head, count, size, avail);
  if (!itemsHead.done()) return itemsHead;
  const int h = itemsHead.length();
  if (size > avail - h) return kIncomplete;
  const int length = 2 + h + size;
  if (count == 0) return Took(length);
  const bool deliver = call.feed && !(call.filter & Kind::kFilter);

  int before = 0;
  Item* items = nullptr;
  if (stored) {
    // The first record after each store build starts with a leading block
    // and is coded from zero; later ones against the last stored item.
    Item& last = Kind::Last(*stored);
    before = stored->nTickItems[Kind::kTickKind];
    // The decoder writes every byte of the items, which the receiver
    // copies whole. Every byte after the record's head may be read: items
    // are read in whole words.
    PooledItems<Item> decoded(static_cast<Item*>(m_ItemArrays.Take(sizeof(Item) * size_t(count))));
    const DecodeResult read = Kind::Items(head + h, size, avail - h, count,
                                          before > 0 ? &last : nullptr, decoded.get());
    if (read.refused()) return read;
    // Field by field: a whole-item copy would wait on the narrower stores
    // that just wrote the item.
    StepOrderItemCode::CopyItem(decoded.get()[count - 1], last);
    // A tick store that records the kind keeps the item bytes and counts
    // them; otherwise (or should it refuse them) the record counts them.
    const bool kept = m_pTick && (m_nProcessorFlags & Kind::kTickFlag) &&
                      m_pTick->SaveTick(Kind::kTickKind, stored, head + h, size, count);
    if (!kept) stored->nTickItems[Kind::kTickKind] = int32_t(uint32_t(before) + uint32_t(count));
    if (deliver) items = HandedOut(call.filter, decoded, count);
  }
  if (!deliver) return Took(length);
  call.Deliver(Kind::kType, call.record, stored);
  QLXDynData_DataFeed_Packet& feed = *call.feed;
  feed.pData = items;
  feed.nItemSize = int(sizeof(Item));
  feed.nItems = count;
  feed.nBegin = before;
  return Took(length);
}

DecodeResult CQLXUnSave::UnSaveStatusRecord(const Call& call, QLMarketData_Packet* stored) {
  const unsigned T = call.Byte(2);
  char* body = call.p + 2;
  const int avail = call.nLen - 2;
  // The codecs return the record's length byte less the record number.
  if (KindOf(T) == kHisStatType) {  // two bytes more than the record must be there
    if (int(call.Byte(3)) > avail) return kIncomplete;
    return WithRecordNumber(QLRecord::DecodeHisStatRecord(stored, body, avail));
  }
  if (T >= kExchangeInfoType) {
    if (call.feed) call.feed->nRecord = call.Tag(call.record);
    return WithRecordNumber(QLRecord::DecodeExchangeInfoRecord(stored, body, avail));
  }
  // Flags
  const DecodeResult flags = QLRecord::DecodeFlagsRecord(stored, body, avail);
  if (!flags.done()) return flags;
  if (stored && call.marketId == MarketId::kShenzhen) {
    switch (stored->chPrefix[0]) {
      case 'Y':
        stored->chStatusFlag = 'B';
        break;
      case 'H':
        stored->chStatusFlag = 'D';
        break;
      default:
        stored->chStatusFlag = 0;
        break;
    }
  }
  call.Deliver(DFTYPE_MARKETDATA, call.record, stored);
  return WithRecordNumber(flags);
}

DecodeResult CQLXUnSave::UnSaveNewCode(const Call& call) {
  constexpr int kEntryAt = 4;
  const int L = int(call.Byte(kEntryAt));
  if (L + kEntryAt > call.nLen) return kIncomplete;
  QL_Code_Packet code;
  std::memset(&code, 0, sizeof code);
  int type = 0, lotSize = 0, id = 0;
  char currency[4] = {0, 0, 0, 0};
  _GUID guid = {};
  if (CMemSave::DecompressCodeTable(0, type, lotSize, currency, guid, id, call.p + kEntryAt,
                                    &code) < 0) {
    return Refusal::kCodeEntry;
  }
  int r = 0;
  const QLMarketData_Packet* stored = nullptr;
  if (!call.lengthsOnly) {
    AddCode(&code);
    const QL_Code_Packet* entry = SearchCode(code.chCode);
    r = entry ? int(uint32_t(entry->nRecord) & 0xFFFF) : 0;
    if (r > 0) stored = GetMarketData(r);
  }
  if (call.feed) {
    QLXDynData_DataFeed_Packet& feed = *call.feed;
    feed.nType = DFTYPE_NEWCODE;
    feed.nRecord = call.lengthsOnly ? 0 : call.Tag(r);
    feed.pMDData = stored;
    feed.nSide = feed.nItems = feed.nItemSize = feed.nBegin = 0;
    feed.pData = nullptr;
  }
  return Took(L + kEntryAt);
}

