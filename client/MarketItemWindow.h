// The windows of delivered transactions and orders of one market (one
// ItemWindow a security, by the instance's index of the security), with what
// bounds them: an item is remembered for kWindowMs after it was delivered,
// and the market's remembered items take at most kMaxBytes; beyond, its
// oldest items are forgotten first, so in a faster market the window is
// shorter. The items are forgotten in the order they were delivered, across
// the market's securities (a queue of them in that order), and a security's
// memory goes as its items go, whether or not it has more.
//
// A change of the market's trading day, and a connection whose stream starts
// anew, reach each security at its next use (epochs), so that a change costs
// nothing per security.
//
// Memory: the items' rings (an entry a security and a place in the queue
// each, in rings that double as they fill and halve as they empty), at most
// kMaxBytes, and sizeof(Security) a security that had an item.
//
// Threads: not thread-safe; the open instance's delivery uses it.
#ifndef CLIENT_MARKETITEMWINDOW_H_
#define CLIENT_MARKETITEMWINDOW_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "client/ItemWindow.h"
#include "client/PlaceRing.h"

class MarketItemWindow {
 public:
  static constexpr int kConnections = ItemWindow::kConnections;
  // A backup server that lags by less than this fills the gaps of the one
  // that leads: what one delivered that long ago is still known.
  static constexpr uint32_t kWindowMs = 5000;
  // What the remembered items of a market take at most: 8 MiB, about 110,000
  // to 230,000 items as the rings fill.
  static constexpr size_t kMaxBytes = size_t(8) << 20;

  // Whether connection c's copy of item of the security goes out; nowMs on
  // a steady millisecond clock. Forgets what is due first.
  bool Admit(uint32_t security, const ItemIdentity& item, int c, uint32_t nowMs);
  // Forgets the items delivered more than kWindowMs before nowMs, and the
  // oldest while the items take more than kMaxBytes.
  void Expire(uint32_t nowMs);
  // Connection c's stream starts anew (ItemWindow::Unmatch), for every
  // security.
  void Unmatch(int c);
  // The market's trading day changed (ItemWindow::NewDay), for every
  // security.
  void NewDay();

  size_t Items() const { return m_queue.size(); }
  // The memory the remembered items take (bounded by kMaxBytes), and the
  // whole window's with the securities' own state.
  size_t ItemBytes() const { return m_nItemBytes; }
  size_t Bytes() const { return m_nItemBytes + m_securities.capacity() * sizeof(Security); }

 private:
  struct Security {
    ItemWindow window;
    uint32_t changes = 0;  // the market's changes it has had
    uint32_t dayEpoch = 0;
    uint32_t streamEpochs[kConnections] = {};
  };
  // One remembered item, in delivery order.
  struct Delivered {
    uint32_t security;
    uint32_t addedMs;
  };

  // The security, brought up to the market's changes.
  Security& SecurityAt(uint32_t security);
  void ForgetOldest();
  // Runs change on the queue or a security's window, keeping the count of
  // item bytes.
  template <typename Ring, typename Change>
  void Counted(const Ring& ring, const Change& change);

  std::vector<Security> m_securities;
  PlaceRing<Delivered, 64> m_queue;  // in delivery order
  size_t m_nItemBytes = 0;           // the queue's and the securities' rings
  uint32_t m_nChanges = 0;  // of the day and of the streams, all counted
  uint32_t m_nDayEpoch = 0;
  uint32_t m_streamEpochs[kConnections] = {};
};

#endif  // CLIENT_MARKETITEMWINDOW_H_
