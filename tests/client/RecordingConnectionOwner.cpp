/*
 * Records what the connection hands its owner under one mutex: notices as text lines, heartbeat
 * times, and each decoded record as a Delivery copied while the decoder hands it over. Record and
 * Deliver notify changed_ after each addition, so WaitFor and WaitForDeliveries recheck their
 * conditions then; heartbeats notify no one. Every accessor returns a copy taken under the lock,
 * so a test reads a consistent picture while the data thread goes on.
 */
#include "tests/client/RecordingConnectionOwner.h"

#include <cstring>
#include <thread>

namespace clienttest {

void RecordingConnectionOwner::Record(const std::string& line) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back(line);
  }
  // Notified after the lock is released, so a woken waiter can take the mutex at once and rescan
  // lines_.
  changed_.notify_all();
}

void RecordingConnectionOwner::NotifyeHeartBeat() {
  // Microseconds since the epoch from the system clock, the same scale as the test server's log
  // stamps that HeartbeatsBetween is given.
  const int64_t now = std::chrono::duration_cast<std::chrono::microseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    heartbeatTimes_.push_back(now);
  }
  // The atomic counter needs no lock, and changed_ is not notified, so no waiter wakes on a
  // heartbeat.
  ++heartbeats;
}

int RecordingConnectionOwner::HeartbeatsBetween(int64_t fromUs, int64_t toUs) {
  std::lock_guard<std::mutex> lock(mutex_);
  int n = 0;
  // Both bounds are strict: a heartbeat stamped exactly at fromUs or toUs is not counted; the
  // comparison adds 0 or 1.
  for (int64_t t : heartbeatTimes_) n += t > fromUs && t < toUs;
  return n;
}

void RecordingConnectionOwner::NotifyCodeTableResult(QLX_CODE_RESULT& result) {
  std::string line = "code tables";
  // One " market:count" pair per market, in order: two markets A with 3 codes and B with 5 give
  // "code tables A:3 B:5".
  for (int i = 0; i < result.nMarkets; ++i)
    line += std::string(" ") + result.szMarket[i] + ":" + std::to_string(result.nCodeCount[i]);
  Record(line);
}

Delivery DeliveryOf(const QLXDynData_DataFeed_Packet& packet, const std::string& market,
                    int index) {
  Delivery d;
  d.index = index;
  d.market = market;
  d.type = packet.nType;
  d.recordNumber = packet.nRecord;
  d.side = packet.nSide;
  d.begin = packet.nBegin;
  d.items = packet.nItems;
  d.itemSize = packet.nItemSize;
  // Without a stored record the copy is all zeros, which is how a test tells that there was none.
  if (packet.pMDData != nullptr)
    d.record = *packet.pMDData;
  else
    std::memset(&d.record, 0, sizeof d.record);
  // A queue in the record's items is the one delivered (the stored
  // record's may be of an earlier record).
  if ((packet.nType == DFTYPE_MARKETDATA || packet.nType == DFTYPE_ORDERQUEUE) &&
      packet.pData != nullptr)
    d.record.OrderQueue.Order = *static_cast<const QL_OrderQueue_Packet*>(packet.pData);
  // Copies nItems items from pData, so pData is taken to hold that many items.
  if (packet.nType == DFTYPE_TRANSACTION && packet.pData != nullptr) {
    const QL_Step_Packet* steps = static_cast<const QL_Step_Packet*>(packet.pData);
    d.steps.assign(steps, steps + packet.nItems);
  }
  if (packet.nType == DFTYPE_ORDER && packet.pData != nullptr) {
    const QL_Order_Packet* orders = static_cast<const QL_Order_Packet*>(packet.pData);
    d.orders.assign(orders, orders + packet.nItems);
  }
  return d;
}

void RecordingConnectionOwner::Deliver(const QLXDynData_DataFeed_Packet& packet,
                                       const std::string& market, int nIndex) {
  // Packets of type 0 or below are neither recorded nor notified, and they skip the pause.
  if (packet.nType <= 0) return;
  // The pause happens before the lock is taken, so a slow delivery does not hold up readers of the
  // record.
  if (deliveryPauseUs > 0) std::this_thread::sleep_for(std::chrono::microseconds(deliveryPauseUs));
  {
    std::lock_guard<std::mutex> lock(mutex_);
    deliveries_.push_back(DeliveryOf(packet, market, nIndex));
  }
  changed_.notify_all();
  // Runs outside the lock, so the callback may call Deliveries or DeliveryCount without
  // deadlocking.
  if (onDelivery) onDelivery();
}

void RecordingConnectionOwner::DeliverBatch(int nIndex, MarketRun& run, MutexLock& storeLock,
                                            Decoder& decoder) {
  decoder.Decode(&storeLock, [&](QLXDynData_DataFeed_Packet& packet) {
    Deliver(packet, run.market.marketKey, nIndex);
    return true;
  });
}

void RecordingConnectionOwner::NotifyDisconnect() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Keeps the count at the moment of the notice; later deliveries do not change it.
    deliveriesAtDisconnect_ = deliveries_.size();
  }
  Record("disconnect");
}

size_t RecordingConnectionOwner::DeliveriesAtDisconnect() {
  std::lock_guard<std::mutex> lock(mutex_);
  return deliveriesAtDisconnect_;
}

std::vector<std::string> RecordingConnectionOwner::Lines() {
  std::lock_guard<std::mutex> lock(mutex_);
  return lines_;
}

std::vector<Delivery> RecordingConnectionOwner::Deliveries() {
  std::lock_guard<std::mutex> lock(mutex_);
  return deliveries_;
}

size_t RecordingConnectionOwner::DeliveryCount() {
  std::lock_guard<std::mutex> lock(mutex_);
  return deliveries_.size();
}

void RecordingConnectionOwner::ForgetDeliveries() {
  std::lock_guard<std::mutex> lock(mutex_);
  deliveries_.clear();
}

bool RecordingConnectionOwner::WaitFor(const std::string& line, int timeoutMs) {
  std::unique_lock<std::mutex> lock(mutex_);
  // The predicate is checked at once and after each notify; false means the line had not appeared
  // when timeoutMs ran out.
  return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
    for (const std::string& l : lines_)
      if (l == line) return true;
    return false;
  });
}

bool RecordingConnectionOwner::WaitForDeliveries(
    const std::function<bool(const std::vector<Delivery>&)>& pred, int timeoutMs) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                           [&] { return pred(deliveries_); });
}

}  // namespace clienttest
