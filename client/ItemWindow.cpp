/*
 * Carries out the window's item matching and bookkeeping. Admit first tries Match, then applies
 * the day's floor, and only then calls Add. Match looks a few places past the connection's last
 * match, then scans back from the newest, stopping early when the order of the day's items rules
 * out older matches. Add, ForgetOldest, Unmatch and ForgetDay maintain the per-day values, the
 * late count and the connection bits that Match relies on.
 */
#include "client/ItemWindow.h"

#include <algorithm>

#include "QLSave/StoredTime.h"

namespace {

// How far past its last match a connection's next copy is looked for first.
constexpr uint64_t kLookAhead = 4;

// The masked seconds times 1000 plus the milliseconds: 3600 seconds and 250 ms give 3600250.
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

// A copy at exactly the floor's time is dropped as well: with floor 36000000, a non-leader's copy
// at 36000000 or earlier is taken as already delivered.
bool ItemWindow::Admit(const ItemIdentity& item, int c) {
  if (Match(item, c)) return false;
  if (int64_t(item.nTimeMs) <= m_nFloorMs && c != m_nLeader) return false;
  Add(item, c);
  return true;
}

// The day that was is returned for the caller to keep; a leader of -1 to 3 fits the int8_t.
ItemWindow::Day ItemWindow::TakeDay(int day, const Day& known) {
  const Day was{m_nLatestMs, m_nFloorMs, m_nLeader};
  m_nLatestMs = known.latestMs;
  m_nFloorMs = known.floorMs;
  m_nLeader = int8_t(known.leader);
  m_nDay = uint8_t(day);
  return was;
}

bool ItemWindow::Hit(uint64_t place, const ItemIdentity& item, uint8_t bit) {
  Entry& e = At(place);
  // A connection matches each delivered entry at most once, so two equal trades from one server
  // need two entries.
  if ((e.connections & bit) != 0 || !(e.item == item)) return false;
  e.connections |= bit;
  return true;
}

void ItemWindow::MatchedAt(int c, uint64_t place) {
  m_nextMatch[c] = place + 1;
  // The connection's next copy of this security's items is most likely the
  // next entry: have it at hand by then.
  if (place + 1 < m_ring.Tail()) __builtin_prefetch(&At(place + 1));
}

bool ItemWindow::Match(const ItemIdentity& item, int c) {
  const bool allOfDay = AllOfDayAtHand();
  // Newer than all of its day, and no other day's remembered.
  if (int64_t(item.nTimeMs) > m_nLatestMs && allOfDay) return false;
  const uint8_t bit = uint8_t(1u << c);
  // Places before the head are forgotten: with next match 10 and head 14, the search starts at 14.
  const uint64_t from = std::max(m_nextMatch[c], m_ring.Head());
  // At most kLookAhead entries are tried here: from, from + 1, from + 2 and from + 3.
  for (uint64_t place = from; place < m_ring.Tail() && place < from + kLookAhead; ++place) {
    if (Hit(place, item, bit)) {
      MatchedAt(c, place);
      return true;
    }
  }
  // Walks the whole ring back from the newest, including the places just tried.
  for (uint64_t place = m_ring.Tail(); place-- > m_ring.Head();) {
    if (Hit(place, item, bit)) {
      MatchedAt(c, place);
      return true;
    }
    // The entries in time order before this one are older still, and no
    // late one lies there.
    const Entry& e = At(place);
    // Only while no late entry exists, or this place lies before the first late one, can older
    // entries be skipped.
    if (allOfDay && !e.late && e.item.nTimeMs < item.nTimeMs &&
        (m_nLate == 0 || place < m_nLateFrom))
      return false;
  }
  return false;
}

void ItemWindow::Add(const ItemIdentity& item, int c) {
  // Records where the day at hand's run of entries starts, which AllOfDayAtHand compares the head
  // with.
  if (m_nLastDay != m_nDay) {
    m_nLastDay = m_nDay;
    m_nLastDayFrom = m_ring.Tail();
  }
  // An item at the same time as the day's latest is not late.
  const bool late = int64_t(item.nTimeMs) < m_nLatestMs;
  // m_nLateFrom is set only when the count rises from zero, marking the first late entry still
  // remembered.
  if (late && m_nLate++ == 0) m_nLateFrom = m_ring.Tail();
  m_ring.Push(Entry{item, uint8_t(1u << c), late, m_nDay});
  // Its next copy of an item another connection delivered is the next one.
  m_nextMatch[c] = m_ring.Tail();
  m_ring.PrefetchTail();  // the next to write
  // Only a strictly newer time changes the leader; equal times keep it.
  if (int64_t(item.nTimeMs) > m_nLatestMs) {
    m_nLatestMs = item.nTimeMs;
    m_nLeader = int8_t(c);
  }
}

void ItemWindow::ForgetOldest() {
  const Entry& e = At(m_ring.Head());
  if (e.late) --m_nLate;
  // Only items of the day at hand raise its floor, and the max keeps the floor from moving back.
  if (e.day == m_nDay) m_nFloorMs = std::max<int64_t>(m_nFloorMs, e.item.nTimeMs);
  m_ring.Pop();
}

void ItemWindow::Unmatch(int c) {
  const uint8_t bit = uint8_t(1u << c);
  // Clearing c's bit everywhere lets every remembered entry match c's restarted stream again.
  for (uint64_t place = m_ring.Head(); place != m_ring.Tail(); ++place)
    At(place).connections &= uint8_t(~bit);
  m_nextMatch[c] = m_ring.Head();
  // Only the day at hand's leader is reset here.
  if (m_nLeader == c) m_nLeader = -1;
}

void ItemWindow::ForgetDay(int day) {
  for (uint64_t place = m_ring.Head(); place != m_ring.Tail(); ++place) {
    Entry& e = At(place);
    if (e.day == day) e.day = kNoDay;
  }
  if (m_nLastDay == day) m_nLastDay = kNoDay;
  // Resets the day at hand's latest, floor and leader to -1; what it held is discarded.
  if (m_nDay == day) TakeDay(day, Day());
}
