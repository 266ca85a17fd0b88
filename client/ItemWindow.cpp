#include "client/ItemWindow.h"

#include <algorithm>

#include "QLSave/StoredTime.h"

namespace {

// How far past its last match a connection's next copy is looked for first.
constexpr uint64_t kLookAhead = 4;
constexpr size_t kFirstRoom = 8;

uint32_t TimeMs(int32_t time, int32_t milliSecond) {
  return (uint32_t(time) & kSecondsMask) * 1000u + uint32_t(milliSecond);
}

}  // namespace

ItemIdentity ItemIdentity::Of(const QL_Step_Packet& trade) {
  return ItemIdentity{TimeMs(trade.nTime, trade.nMilliSecond),
                      trade.nPrice,
                      trade.nVolume,
                      trade.nAskOrder,
                      trade.nBidOrder,
                      kTransaction,
                      trade.chTradeFlag,
                      trade.chOrderKind,
                      trade.chFunctionCode};
}

ItemIdentity ItemIdentity::Of(const QL_Order_Packet& order) {
  return ItemIdentity{TimeMs(order.nTime, order.nMilliSecond),
                      order.nPrice,
                      order.nVolume,
                      order.nOrder,
                      0,
                      kOrder,
                      0,
                      order.chOrderKind,
                      order.chFunctionCode};
}

bool ItemIdentity::operator==(const ItemIdentity& o) const {
  return nTimeMs == o.nTimeMs && nPrice == o.nPrice && nVolume == o.nVolume &&
         nFirst == o.nFirst && nSecond == o.nSecond && chKind == o.chKind &&
         chTradeFlag == o.chTradeFlag && chOrderKind == o.chOrderKind &&
         chFunctionCode == o.chFunctionCode;
}

bool ItemWindow::Admit(const ItemIdentity& item, int c, uint32_t nowMs, uint32_t windowMs) {
  while (m_nHead != m_nTail && nowMs - m_nOldestAddedMs > windowMs) ForgetOldest();
  if (Match(item, c)) return false;
  if (int64_t(item.nTimeMs) <= m_nFloorMs && c != m_nLeader) return false;
  Add(item, c, nowMs);
  return true;
}

bool ItemWindow::Hit(uint64_t place, const ItemIdentity& item, uint8_t bit) {
  Entry& e = At(place);
  if ((e.connections & bit) != 0 || !(e.item == item)) return false;
  e.connections |= bit;
  return true;
}

void ItemWindow::MatchedAt(int c, uint64_t place) {
  m_nextMatch[c] = place + 1;
  // The connection's next copy of this security's items is most likely the
  // next entry: have it at hand by then.
  if (place + 1 < m_nTail) __builtin_prefetch(&At(place + 1));
}

bool ItemWindow::Match(const ItemIdentity& item, int c) {
  // Newer than all of the day, and no other day's remembered.
  if (int64_t(item.nTimeMs) > m_nLatestMs && m_nEarlierDays == 0) return false;
  const uint8_t bit = uint8_t(1u << c);
  const uint64_t from = std::max(m_nextMatch[c], m_nHead);
  for (uint64_t place = from; place < m_nTail && place < from + kLookAhead; ++place) {
    if (Hit(place, item, bit)) {
      MatchedAt(c, place);
      return true;
    }
  }
  for (uint64_t place = m_nTail; place-- > m_nHead;) {
    if (Hit(place, item, bit)) {
      MatchedAt(c, place);
      return true;
    }
    // The entries in time order before this one are older still, and no
    // late one lies there.
    const Entry& e = At(place);
    if (!e.late && e.item.nTimeMs < item.nTimeMs && (m_nLate == 0 || place < m_nLateFrom))
      return false;
  }
  return false;
}

void ItemWindow::Add(const ItemIdentity& item, int c, uint32_t nowMs) {
  if (size() == kMaxEntries) ForgetOldest();
  if (size() == m_ring.size()) {
    // Twice the room, the entries moved to the same places.
    std::vector<Entry> ring(m_ring.empty() ? kFirstRoom : m_ring.size() * 2);
    for (uint64_t place = m_nHead; place != m_nTail; ++place)
      ring[size_t(place) & (ring.size() - 1)] = At(place);
    m_ring.swap(ring);
  }
  const bool late = int64_t(item.nTimeMs) < m_nLatestMs;
  if (late && m_nLate++ == 0) m_nLateFrom = m_nTail;
  if (m_nHead == m_nTail) m_nOldestAddedMs = nowMs;
  At(m_nTail++) = Entry{item, nowMs, uint8_t(1u << c), late};
  // Its next copy of an item another connection delivered is the next one.
  m_nextMatch[c] = m_nTail;
  if (size() < m_ring.size()) __builtin_prefetch(&At(m_nTail), 1);  // the next to write
  if (int64_t(item.nTimeMs) > m_nLatestMs) {
    m_nLatestMs = item.nTimeMs;
    m_nLeader = c;
  }
}

void ItemWindow::ForgetOldest() {
  const Entry& e = At(m_nHead++);
  if (e.late) --m_nLate;
  if (m_nEarlierDays > 0)
    --m_nEarlierDays;  // its time is of another day
  else
    m_nFloorMs = std::max<int64_t>(m_nFloorMs, e.item.nTimeMs);
  if (m_nHead != m_nTail) m_nOldestAddedMs = At(m_nHead).nAddedMs;
}

void ItemWindow::Unmatch(int c) {
  const uint8_t bit = uint8_t(1u << c);
  for (uint64_t place = m_nHead; place != m_nTail; ++place) At(place).connections &= uint8_t(~bit);
  m_nextMatch[c] = m_nHead;
  if (m_nLeader == c) m_nLeader = -1;
}

void ItemWindow::NewDay() {
  // Entries of another day are out of this day's time order.
  for (uint64_t place = m_nHead; place != m_nTail; ++place) {
    Entry& e = At(place);
    if (!e.late) ++m_nLate;
    e.late = true;
  }
  m_nLateFrom = m_nHead;
  m_nEarlierDays = size();
  m_nLatestMs = -1;
  m_nFloorMs = -1;
  m_nLeader = -1;
}
