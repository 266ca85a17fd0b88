#include "client/MarketItemWindow.h"

MarketItemWindow::Security& MarketItemWindow::SecurityAt(uint32_t security) {
  if (security >= m_securities.size()) m_securities.resize(size_t(security) + 1);
  Security& s = m_securities[security];
  if (s.changes == m_nChanges) return s;
  s.changes = m_nChanges;
  if (s.dayEpoch != m_nDayEpoch) {
    s.dayEpoch = m_nDayEpoch;
    s.window.NewDay();
  }
  for (int c = 0; c < kConnections; ++c) {
    if (s.streamEpochs[c] == m_streamEpochs[c]) continue;
    s.streamEpochs[c] = m_streamEpochs[c];
    s.window.Unmatch(c);
  }
  return s;
}

template <typename Ring, typename Change>
void MarketItemWindow::Counted(const Ring& ring, const Change& change) {
  m_nItemBytes -= ring.Bytes();
  change();
  m_nItemBytes += ring.Bytes();
}

bool MarketItemWindow::Admit(uint32_t security, const ItemIdentity& item, int c,
                             uint32_t nowMs) {
  Expire(nowMs);
  ItemWindow& window = SecurityAt(security).window;
  bool admitted = false;
  Counted(window, [&] { admitted = window.Admit(item, c); });
  if (!admitted) return false;
  Counted(m_queue, [&] { m_queue.Push(Delivered{security, nowMs}); });
  Expire(nowMs);  // within the bound again, the newest kept
  return true;
}

void MarketItemWindow::Expire(uint32_t nowMs) {
  while (Items() > 0 &&
         (m_nItemBytes > kMaxBytes || nowMs - m_queue.At(m_queue.Head()).addedMs > kWindowMs))
    ForgetOldest();
}

void MarketItemWindow::ForgetOldest() {
  ItemWindow& window = SecurityAt(m_queue.At(m_queue.Head()).security).window;
  Counted(window, [&] { window.ForgetOldest(); });
  Counted(m_queue, [&] { m_queue.Pop(); });
}

void MarketItemWindow::Unmatch(int c) {
  ++m_streamEpochs[c];
  ++m_nChanges;
}

void MarketItemWindow::NewDay() {
  ++m_nDayEpoch;
  ++m_nChanges;
}
