#include "client/RunDelivery.h"

#include <glog/logging.h>

#include <algorithm>
#include <cstring>
#include <iterator>

namespace {

constexpr uint32_t kNoItems = UINT32_MAX;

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

int32_t HandedRun::Copy(const QLXDynData_DataFeed_Packet& packet) {
  const int32_t place = int32_t(copies.size());
  copies.push_back(*packet.pMDData);
  m_copyRecords.push_back(packet.nRecord);
  m_shared[size_t(uint32_t(packet.nRecord)) % kSharedCopies] = place + 1;
  return place;
}

void HandedRun::Add(QLXDynData_DataFeed_Packet& packet) {
  Record record{packet, -1, kNoItems};
  // The stored record goes on changing (and only this thread may read it):
  // a snapshot or an order queue is delivered from a copy as it left it,
  // another record from a copy of its security made in the run.
  if (packet.pMDData != nullptr) {
    if (packet.nType == DFTYPE_MARKETDATA || packet.nType == DFTYPE_ORDERQUEUE) {
      record.copy = Copy(packet);
    } else {
      const int32_t shared = m_shared[size_t(uint32_t(packet.nRecord)) % kSharedCopies] - 1;
      record.copy = shared >= 0 && m_copyRecords[size_t(shared)] == packet.nRecord
                        ? shared
                        : Copy(packet);
    }
  }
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
  if (record.copy >= 0) packet.pMDData = &copies[size_t(record.copy)];
  packet.pData = record.itemsAt != kNoItems ? &items[record.itemsAt] : nullptr;
  return packet;
}

void HandedRun::Clear() {
  ended = false;
  run = MarketRun();
  records.clear();
  copies.clear();
  items.clear();
  m_copyRecords.clear();
  std::fill(std::begin(m_shared), std::end(m_shared), 0);
}

RunDelivery::RunDelivery(Receiver& receiver)
    : m_receiver(receiver), m_work(m_lock), m_room(m_lock) {}

RunDelivery::~RunDelivery() { Close(); }

bool RunDelivery::Start() {
  return m_thread.Start(&RunDelivery::DeliveryThread, this) == APR_SUCCESS;
}

void RunDelivery::Close() {
  m_bClosing = true;
  {
    MutexLockGuard guard(m_lock);
    if (m_bClosed) return;
    m_bClosed = true;
    m_work.notifyAll();
    m_room.notifyAll();
  }
  m_thread.Join();
  MutexLockGuard guard(m_lock);
  for (int c = 0; c < kConnections; ++c) {
    size_t records = 0;
    for (uint64_t place = m_heads[c]; place != m_tails[c]; ++place)
      records += At(c, place).records.size();
    if (records > 0)
      LOG(WARNING) << "connection " << c << ": " << records
                   << " decoded records not delivered: the instance closed";
  }
}

void RunDelivery::DeliveryThread(void* pDelivery) {
  static_cast<RunDelivery*>(pDelivery)->RunThread();
}

int RunDelivery::NextWithRun() {
  for (int step = 1; step <= kConnections; ++step) {
    const int c = (m_nLastServed + step) % kConnections;
    if (m_heads[c] != m_tails[c]) return m_nLastServed = c;
  }
  return -1;
}

void RunDelivery::RunThread() {
  for (;;) {
    int c = -1;
    HandedRun* run = nullptr;
    {
      MutexLockGuard guard(m_lock);
      while (!m_bClosed && (c = NextWithRun()) < 0 && m_work.waitFor(kIdleEvery)) {
      }
      if (m_bClosed) return;
      if (c >= 0) run = &At(c, m_heads[c]);
    }
    if (run == nullptr) {
      m_receiver.Idle();
      continue;
    }
    m_receiver.DeliverRun(*run, c);
    MutexLockGuard guard(m_lock);
    ++m_heads[c];
    m_room.notifyAll();
  }
}

HandedRun* RunDelivery::Filling(int nIndex) {
  HandedRun* run;
  {
    MutexLockGuard guard(m_lock);
    while (!m_bClosed && m_tails[nIndex] - m_heads[nIndex] == uint64_t(kRuns)) m_room.wait();
    if (m_bClosed) return nullptr;
    run = &At(nIndex, m_tails[nIndex]);
  }
  run->Clear();
  return run;
}

void RunDelivery::Publish(int nIndex) {
  MutexLockGuard guard(m_lock);
  if (m_bClosed) return;
  ++m_tails[nIndex];
  m_work.notify();
}

bool RunDelivery::PublishEnd(int nIndex) {
  HandedRun* run = Filling(nIndex);
  if (run == nullptr) return false;
  run->ended = true;
  Publish(nIndex);
  return true;
}

bool RunDelivery::WaitDelivered(int nIndex) {
  MutexLockGuard guard(m_lock);
  while (!m_bClosed && m_heads[nIndex] != m_tails[nIndex]) m_room.wait();
  return !m_bClosed;
}
