// The windows of delivered transactions and orders of one market (one
// ItemWindow a security, by the instance's index of the security), with what
// bounds them: an item is remembered for kWindowMs after it was delivered,
// and the market's remembered items take at most kMaxBytes; beyond, its
// oldest items are forgotten first, so in a faster market the window is
// shorter. The items are forgotten in the order they were delivered, across
// the market's securities (a queue of them in that order), and a security's
// memory goes as its items go, whether or not it has more.
//
// The items admitted are of the day that holds (HoldDay: a slot of kDays,
// which the market gives its days). Each security's window has one day at
// hand; what it knows of its other days (ItemWindow::Day) is kept here, by
// day and security, and handed over when the security is next used under
// another day. A slot given to another day, and a connection whose stream
// starts anew, reach each security's window at its next use (the market's
// count of such changes, which each security follows), so that a change
// costs nothing per security.
//
// Memory: the items' rings (an entry a security and a place in the queue
// each, 36 bytes an item in rings that double as they fill, from 8 entries,
// and halve as they empty), at most kMaxBytes; sizeof(Security) a security
// that had an item; and sizeof(ItemWindow::Day) a security and day that
// held and was left. Since a security that has items takes a ring of 8 at
// least, the bound holds fewer items the more securities have some: about
// 85,000 to 125,000 when up to 20,000 securities have items, and, spread
// evenly, 68,000 over 40,000 securities and 50,000 over 65,000.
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
  static constexpr int kDays = ItemWindow::kDays;
  // What the remembered items of a market take at most: 8 MiB (how many
  // items that is, by market size: above).
  static constexpr size_t kMaxBytes = size_t(8) << 20;

  // Whether connection c's copy of item of the security goes out under the
  // day held; nowMs on a steady millisecond clock. Forgets what is due
  // first.
  bool Admit(uint32_t security, const ItemIdentity& item, int c, uint32_t nowMs);
  // Forgets the items delivered more than kWindowMs before nowMs, and the
  // oldest while the items take more than kMaxBytes.
  void Expire(uint32_t nowMs);
  // Connection c's stream starts anew (ItemWindow::Unmatch), for every
  // security.
  void Unmatch(int c);
  // The items admitted from now on are of the day of slot day (0 to
  // kDays - 1; slot 0 until told otherwise).
  void HoldDay(int day) { m_nDay = day; }
  // Slot day is given to another day (ItemWindow::ForgetDay), for every
  // security.
  void ForgetDay(int day);

  size_t Items() const { return m_queue.size(); }
  // The memory the remembered items take (bounded by kMaxBytes), and the
  // whole window's with the securities' own state and their days'.
  size_t ItemBytes() const { return m_nItemBytes; }
  size_t Bytes() const;

 private:
  struct Security {
    ItemWindow window;
    uint32_t changes = 0;  // the market's changes it has had
  };
  // One remembered item, in delivery order.
  struct Delivered {
    uint32_t security;
    uint32_t addedMs;
  };

  // The security, brought up to the market's changes.
  Security& SecurityAt(uint32_t security);
  // The security's window, brought up to the market's changes, with day at
  // hand.
  ItemWindow& WindowOn(uint32_t security, int day);
  // Hands what the window knows of the day at hand over to m_otherDays, and
  // makes day the day at hand (the seldom path, out of the way).
  void HandDay(ItemWindow& window, uint32_t security, int day);
  // Counts a change; its number.
  uint32_t NextChange() { return ++m_nChanges; }
  // Whether a change numbered at was made after those the security had.
  static bool After(uint32_t at, const Security& s) { return int32_t(at - s.changes) > 0; }
  void ForgetOldest();
  // Asks for what forgetting the items a few places after the oldest will
  // touch: their securities, and their oldest items, so that each is at hand
  // by its turn (the market forgets in delivery order, across securities).
  void PrefetchForgetting() const;
  // Runs change on the queue or a security's window, keeping the count of
  // item bytes.
  template <typename Ring, typename Change>
  void Counted(const Ring& ring, const Change& change);

  std::vector<Security> m_securities;
  PlaceRing<Delivered, 64> m_queue;  // in delivery order
  size_t m_nItemBytes = 0;           // the queue's and the securities' rings
  int m_nDay = 0;                    // the slot of the day held
  // By day and security, what the window knows of a day not at hand
  // (a default Day: nothing; the day at hand's is the window's own).
  std::vector<ItemWindow::Day> m_otherDays[kDays];
  // The changes, counted (a security is behind by less than 2^31 of them:
  // they come with days and connections, not with items), and the last of
  // each kind.
  uint32_t m_nChanges = 0;
  uint32_t m_dayForgotten[kDays] = {};
  uint32_t m_streamAnew[kConnections] = {};
};

#endif  // CLIENT_MARKETITEMWINDOW_H_
