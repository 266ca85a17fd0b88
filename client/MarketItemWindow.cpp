/*
 * Keeps one window per security of the market's delivered items, bounded by age and bytes. Admit
 * first expires what is due, then brings the security's window up to date and, only if the window
 * admits the item, queues it in delivery order. ForgetOldest pops that queue and reaches into the
 * oldest item's security. Unmatch and ForgetDay only number a change and adjust the stored other
 * days; SecurityAt applies the change to each security's window lazily, on its next use. Counted
 * keeps m_nItemBytes in step with the rings as items are admitted and forgotten.
 */
#include "client/MarketItemWindow.h"

MarketItemWindow::Security& MarketItemWindow::SecurityAt(uint32_t security) {
  if (security >= m_securities.size()) m_securities.resize(size_t(security) + 1);
  Security& s = m_securities[security];
  // Up to date: no change since its last use, so the common path skips both loops.
  if (s.changes == m_nChanges) return s;
  // Only changes numbered after the security's count apply; After compares with wrap, so counts
  // that pass 2^32 still order correctly.
  for (int day = 0; day < kDays; ++day)
    if (After(m_dayForgotten[day], s)) s.window.ForgetDay(day);
  for (int c = 0; c < kConnections; ++c)
    if (After(m_streamAnew[c], s)) s.window.Unmatch(c);
  s.changes = m_nChanges;
  return s;
}

ItemWindow& MarketItemWindow::WindowOn(uint32_t security, int day) {
  ItemWindow& window = SecurityAt(security).window;
  if (window.DayAtHand() != day) HandDay(window, security, day);
  return window;
}

void MarketItemWindow::HandDay(ItemWindow& window, uint32_t security, int day) {
  const std::vector<ItemWindow::Day>& taken = m_otherDays[day];
  const ItemWindow::Day known = security < taken.size() ? taken[security] : ItemWindow::Day();
  std::vector<ItemWindow::Day>& left = m_otherDays[window.DayAtHand()];
  // taken and left are vectors of different slots (day differs from the day at hand), so resizing
  // left keeps the reference to taken valid.
  if (security >= left.size()) left.resize(size_t(security) + 1);
  left[security] = window.TakeDay(day, known);
}

template <typename Ring, typename Change>
void MarketItemWindow::Counted(const Ring& ring, const Change& change) {
  // The ring's bytes before and after the change: m_nItemBytes takes only the difference, such as
  // a ring's growth from 8 to 16 entries.
  m_nItemBytes -= ring.Bytes();
  change();
  m_nItemBytes += ring.Bytes();
}

bool MarketItemWindow::Admit(uint32_t security, const ItemIdentity& item, int c,
                             uint32_t nowMs) {
  // Expiring first lets the bound and the window's age apply before this item is judged.
  Expire(nowMs);
  ItemWindow& window = WindowOn(security, m_nDay);
  bool admitted = false;
  Counted(window, [&] { admitted = window.Admit(item, c); });
  if (!admitted) return false;
  Counted(m_queue, [&] { m_queue.Push(Delivered{security, nowMs}); });
  // Within the bound again, the newest kept.
  while (m_nItemBytes > kMaxBytes && Items() > 0) ForgetOldest();
  return true;
}

void MarketItemWindow::Expire(uint32_t nowMs) {
  while (Items() > 0 &&
         (m_nItemBytes > kMaxBytes || nowMs - m_queue.At(m_queue.Head()).addedMs > kWindowMs))
    ForgetOldest();
}

void MarketItemWindow::PrefetchForgetting() const {
  constexpr uint64_t kSecurityAhead = 16;  // first the security
  constexpr uint64_t kItemAhead = 8;       // then, with it at hand, its oldest item
  const uint64_t head = m_queue.Head();
  if (m_queue.size() > kSecurityAhead)
    __builtin_prefetch(&m_securities[m_queue.At(head + kSecurityAhead).security]);
  if (m_queue.size() > kItemAhead)
    m_securities[m_queue.At(head + kItemAhead).security].window.PrefetchOldest();
}

void MarketItemWindow::ForgetOldest() {
  PrefetchForgetting();
  const uint32_t security = m_queue.At(m_queue.Head()).security;
  ItemWindow& window = SecurityAt(security).window;
  // Its time becomes its day's floor: that day at hand.
  const int day = window.OldestDay();
  if (day != ItemWindow::kNoDay && day != window.DayAtHand()) HandDay(window, security, day);
  Counted(window, [&] { window.ForgetOldest(); });
  Counted(m_queue, [&] { m_queue.Pop(); });
}

void MarketItemWindow::Unmatch(int c) {
  m_streamAnew[c] = NextChange();
  // The days not at hand at once; the day at hand at each security's next
  // use.
  for (std::vector<ItemWindow::Day>& days : m_otherDays)
    for (ItemWindow::Day& d : days)
      if (d.leader == c) d.leader = -1;
}

void MarketItemWindow::ForgetDay(int day) {
  // The slot's stored days are freed at once, capacity too; each window's own day at hand is
  // forgotten at its security's next use.
  m_dayForgotten[day] = NextChange();
  std::vector<ItemWindow::Day>().swap(m_otherDays[day]);
}

size_t MarketItemWindow::Bytes() const {
  // Capacities, not sizes: the memory held, including vectors grown and not shrunk.
  size_t bytes = m_nItemBytes + m_securities.capacity() * sizeof(Security);
  for (const std::vector<ItemWindow::Day>& days : m_otherDays)
    bytes += days.capacity() * sizeof(ItemWindow::Day);
  return bytes;
}
