#include "client/RunDelivery.h"

#include <glog/logging.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <iterator>

namespace {

// The parts of a stored record a delivery reads (IFormatMsg.h), as byte
// ranges: of a transaction or order record its security's identity (codes,
// names, GUID, id and type); of a snapshot that and its units and trading
// periods, its times, flags, prices, volumes and book, its extra data and
// option terms; of an order queue, the queue when it is not in the items.
struct RecordPart {
  size_t from;
  size_t to;
};
typedef QLMarketData_Packet P;
constexpr RecordPart kIdentityPart = {0, offsetof(P, nQuoteUnit)};
constexpr RecordPart kStateParts[] = {{0, offsetof(P, nTickItems)},
                                      {offsetof(P, nTranslateFlag), offsetof(P, OrderQueue)},
                                      {offsetof(P, Exdata), offsetof(P, Minute)}};
constexpr RecordPart kQueuePart = {offsetof(P, OrderQueue), offsetof(P, Exdata)};

void CopyPart(char* to, const char* from, const RecordPart& part) {
  std::memcpy(to + part.from, from + part.from, part.to - part.from);
}

// The bytes of a decoded record's item array, by its kind (as
// ReleaseDataFeedItems tells them apart).
size_t ItemBytesOf(const QLXDynData_DataFeed_Packet& packet) {
  const size_t items = size_t(std::max(0, packet.nItems));
  switch (packet.nType) {
    case DFTYPE_FILE:
      return size_t(std::max(0, packet.nItemSize));
    case DFTYPE_TRANSACTION:
      return items * sizeof(QL_Step_Packet);
    case DFTYPE_ORDER:
      return items * sizeof(QL_Order_Packet);
    default:  // an order-queue copy, alone or with its snapshot
      return sizeof(QL_OrderQueue_Packet);
  }
}

}  // namespace

uint32_t HandedRun::Slot() {
  if (m_nSlots == m_slots.size()) m_slots.emplace_back();
  return uint32_t(m_nSlots++);
}

uint32_t HandedRun::CopyState(const QLXDynData_DataFeed_Packet& packet) {
  const uint32_t place = Slot();
  char* to = reinterpret_cast<char*>(&m_slots[place]);
  const char* from = reinterpret_cast<const char*>(packet.pMDData);
  for (const RecordPart& part : kStateParts) CopyPart(to, from, part);
  // An order queue comes in the record's items; without them it is read
  // from the stored record.
  if (packet.pData == nullptr && (packet.nSide != 0 || packet.nType == DFTYPE_ORDERQUEUE))
    CopyPart(to, from, kQueuePart);
  Share(packet.nRecord, place);
  return place;
}

uint32_t HandedRun::CopyIdentity(const QLXDynData_DataFeed_Packet& packet) {
  const Shared& shared = m_shared[size_t(uint32_t(packet.nRecord)) % kSharedCopies];
  if (shared.nRecord == packet.nRecord && shared.place != kNone) return shared.place;
  const uint32_t place = Slot();
  CopyPart(reinterpret_cast<char*>(&m_slots[place]), reinterpret_cast<const char*>(packet.pMDData),
           kIdentityPart);
  Share(packet.nRecord, place);
  return place;
}

void HandedRun::Share(int32_t nRecord, uint32_t place) {
  m_shared[size_t(uint32_t(nRecord)) % kSharedCopies] = Shared{nRecord, place};
}

void HandedRun::Add(QLXDynData_DataFeed_Packet& packet) {
  Record record{packet, kNone, kNone};
  // The stored record goes on changing (and only this thread may read it):
  // a snapshot or an order queue is delivered from a copy as it left it,
  // another record from its security's identity, copied once a run.
  if (packet.pMDData != nullptr)
    record.copy = packet.nType == DFTYPE_MARKETDATA || packet.nType == DFTYPE_ORDERQUEUE
                      ? CopyState(packet)
                      : CopyIdentity(packet);
  if (packet.pData != nullptr) {
    const size_t bytes = ItemBytesOf(packet);
    record.itemsAt = uint32_t(items.size());
    items.resize(items.size() + (bytes + sizeof(uint64_t) - 1) / sizeof(uint64_t));
    std::memcpy(&items[record.itemsAt], packet.pData, bytes);
    ReleaseDataFeedItems(&packet);
  }
  record.packet.pData = nullptr;
  record.packet.nDFType = 0;  // its items are the run's: never released
  records.push_back(record);
}

QLXDynData_DataFeed_Packet& HandedRun::Packet(Record& record) {
  QLXDynData_DataFeed_Packet& packet = record.packet;
  if (record.copy != kNone) packet.pMDData = &m_slots[record.copy];
  packet.pData = record.itemsAt != kNone ? &items[record.itemsAt] : nullptr;
  return packet;
}

bool HandedRun::Full() const {
  return records.size() >= kMaxRecords || m_nSlots >= kMaxCopies || items.size() >= kMaxItemWords;
}

void HandedRun::Clear() {
  ended = false;
  endsBatch = false;
  run = MarketRun();
  records.clear();
  if (items.capacity() > 2 * kMaxItemWords)
    std::vector<uint64_t>().swap(items);
  else
    items.clear();
  m_nSlots = 0;
  std::fill(std::begin(m_shared), std::end(m_shared), Shared());
}

RunDelivery::RunDelivery(Receiver& receiver) : m_receiver(receiver), m_delivered(m_lock) {}

RunDelivery::~RunDelivery() {
  MutexLockGuard guard(m_lock);
  for (int c = 0; c < kConnections; ++c) {
    size_t records = m_nLeft[c];
    for (uint64_t place = m_heads[c]; place != m_tails[c]; ++place)
      records += At(c, place).records.size();
    if (records > 0)
      LOG(WARNING) << "connection " << c << ": " << records
                   << " decoded records not delivered: the instance closed";
  }
}

void RunDelivery::Close() {
  MutexLockGuard guard(m_lock);
  if (m_bClosed) return;
  m_bClosed = true;
  m_bClosing = true;
  m_delivered.notifyAll();
  while (m_bDelivering) m_delivered.wait();
}

int RunDelivery::NextWithRun(const uint64_t* until) {
  for (int step = 1; step <= kConnections; ++step) {
    const int c = (m_nLastServed + step) % kConnections;
    if (m_heads[c] < until[c]) return m_nLastServed = c;
  }
  return -1;
}

void RunDelivery::DeliverHead(int c) {
  HandedRun* run;
  {
    MutexLockGuard guard(m_lock);
    run = &At(c, m_heads[c]);
  }
  const size_t delivered = m_receiver.DeliverRun(*run, c);
  MutexLockGuard guard(m_lock);
  m_nLeft[c] += run->records.size() - std::min(delivered, run->records.size());
  ++m_heads[c];
  m_delivered.notifyAll();
}

// The runs of every connection in turn, so that a connection's fresh runs
// wait behind at most one run of each other: until the delivering
// connection's own ring is empty. Another connection's runs left then are
// its own thread's to deliver (see the header).
void RunDelivery::DeliverInTurn(int nIndex) {
  for (;;) {
    int c;
    {
      MutexLockGuard guard(m_lock);
      if (m_bClosed || m_heads[nIndex] == m_tails[nIndex]) return;
      c = NextWithRun(m_tails);
    }
    DeliverHead(c);
  }
}

void RunDelivery::DeliverWaiting() {
  uint64_t until[kConnections];
  {
    MutexLockGuard guard(m_lock);
    std::copy(std::begin(m_tails), std::end(m_tails), until);
  }
  for (;;) {
    int c;
    {
      MutexLockGuard guard(m_lock);
      if (m_bClosed || (c = NextWithRun(until)) < 0) return;
    }
    DeliverHead(c);
  }
}

bool RunDelivery::TakeDeliveryFor(int nIndex) {
  MutexLockGuard guard(m_lock);
  if (m_bDelivering || m_bClosed || m_heads[nIndex] != m_tails[nIndex]) return false;
  m_bDelivering = true;
  return true;
}

void RunDelivery::ReleaseDelivery(int nIndex, size_t left) {
  MutexLockGuard guard(m_lock);
  m_nLeft[nIndex] += left;
  m_bDelivering = false;
  m_delivered.notifyAll();
}

bool RunDelivery::DeliverIfFree(int nIndex) {
  {
    MutexLockGuard guard(m_lock);
    if (m_bDelivering || m_bClosed) return false;
    m_bDelivering = true;
  }
  DeliverInTurn(nIndex);
  ReleaseDelivery(nIndex, 0);
  return true;
}

bool RunDelivery::Reached(int nIndex, Until until) {
  return until == Until::kRoom ? m_tails[nIndex] - m_heads[nIndex] < uint64_t(kRuns)
                               : m_heads[nIndex] == m_tails[nIndex];
}

bool RunDelivery::Await(int nIndex, Until until) {
  for (;;) {
    {
      MutexLockGuard guard(m_lock);
      if (m_bClosed) return false;
      if (Reached(nIndex, until)) return true;
    }
    if (DeliverIfFree(nIndex)) continue;
    m_receiver.WaitingBehindDelivery(nIndex);
    MutexLockGuard guard(m_lock);
    // Only while another thread delivers: once it has stopped, this one
    // takes over (it may have stopped before this thread came here).
    while (m_bDelivering && !m_bClosed && !Reached(nIndex, until)) m_delivered.wait();
  }
}

HandedRun* RunDelivery::DeliverUntilRoom(int nIndex) {
  if (!Await(nIndex, Until::kRoom)) return nullptr;
  HandedRun* run;
  {
    MutexLockGuard guard(m_lock);
    run = &At(nIndex, m_tails[nIndex]);
  }
  run->Clear();
  return run;
}

void RunDelivery::PublishAndDeliver(int nIndex) {
  {
    MutexLockGuard guard(m_lock);
    if (m_bClosed) {
      m_nLeft[nIndex] += At(nIndex, m_tails[nIndex]).records.size();
      return;
    }
    ++m_tails[nIndex];
  }
  DeliverIfFree(nIndex);
}

bool RunDelivery::DeliverUntilDone(int nIndex) { return Await(nIndex, Until::kDelivered); }

// A run's worth at a time: delivered as it is decoded when the delivery is
// free (see the header), otherwise decoded and taken under one hold of the
// store lock, then published (this thread or another delivers it). Once
// closed, the records are decoded and dropped, counted.
void RunDelivery::DeliverBatch(int nIndex, MarketRun& run, MutexLock& storeLock,
                               Decoder& decoder) {
  bool more = true;
  bool begun = false;  // records of the batch went out or were handed over
  while (more) {
    if (TakeDeliveryFor(nIndex)) {
      DeliverWaiting();
      size_t left = 0;
      more = m_receiver.DeliverDecoded(nIndex, run, storeLock, decoder, HandedRun::kMaxRecords,
                                       &left);
      ReleaseDelivery(nIndex, left);
      begun = true;
      continue;
    }
    HandedRun* filling = DeliverUntilRoom(nIndex);
    size_t refused = 0;
    {
      MutexLockGuard guard(storeLock);
      if (filling != nullptr) filling->run = run;
      more = decoder.Decode(nullptr, [&](QLXDynData_DataFeed_Packet& packet) {
        if (packet.nType <= 0) return true;  // nothing to deliver
        if (filling == nullptr) {
          ++refused;
          return true;
        }
        filling->Add(packet);
        return !filling->Full();
      });
    }
    if (filling == nullptr) {
      MutexLockGuard guard(m_lock);
      m_nLeft[nIndex] += refused;
      return;
    }
    // A batch's last run goes out even empty when records of it went
    // before: it ends the batch's count. (A run cut short is never empty.)
    if (filling->records.empty() && !begun) return;
    filling->endsBatch = !more;
    PublishAndDeliver(nIndex);
    begun = true;
  }
}

void RunDelivery::DeliverSessionEnd(int nIndex, bool deliver) {
  HandedRun* run = DeliverUntilRoom(nIndex);
  if (run == nullptr) return;
  run->ended = true;
  PublishAndDeliver(nIndex);
  if (deliver) DeliverUntilDone(nIndex);
}
