// The transactions or orders of one security that an open instance
// delivered lately, in the order it delivered them, each with the
// connections whose copy of it has been matched to it and the trading day
// it went out under: what it takes to tell whether a connection's copy is
// one the application already has.
//
// An item is what the servers send of it (ItemIdentity): two copies of one
// trade from two servers are equal, and two trades equal in everything can
// both occur, so a connection's copy is matched to a delivered copy that this
// connection has not matched yet, one to one, whatever day either went out
// under (a server whose code table is of a stale date sends the later day's
// items: they go out under one day only); a copy with none to match is new.
// The market forgets items, oldest first (MarketItemWindow.h).
//
// Days are slots 0 to kDays - 1, which the market gives its days. What the
// window knows of a day's items (Day: the latest time delivered, the latest
// time forgotten, its floor, and the connection that delivered its latest
// item, its leader) is kept by day: the day at hand's here, the others' by
// the market, which hands them over as the day that holds changes
// (TakeDay). A copy older, by its time, than its day's floor is taken as
// delivered, unless it comes from the day's leader: that one's late items
// are its own. So a day that holds again goes on where it stopped.
//
// Copies are looked for where their connection's last match was (servers
// send a security's items in one order), then back from the newest: while
// every item remembered is of the copy's day, the items delivered in time
// order end the search at the first one older than the copy; those
// delivered late (older than one of their day delivered before them) are
// always looked at, and so is everything while other days' items are
// remembered. Nothing is allocated per item (PlaceRing.h), and an empty
// window holds no memory.
//
// Threads: not thread-safe; the open instance's delivery uses it.
#ifndef CLIENT_ITEMWINDOW_H_
#define CLIENT_ITEMWINDOW_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "QLSave/QLXDataDefine.h"
#include "client/PlaceRing.h"

// One transaction or order of a security as every server sends it.
struct ItemIdentity {
  uint32_t nTimeMs;  // milliseconds of the day
  int32_t nPrice;
  int32_t nVolume;
  int32_t nFirst;     // a transaction's ask order; an order's number
  int32_t nSecond;    // a transaction's bid order; 0 for an order
  char chKind;        // kTransaction or kOrder
  char chTradeFlag;   // a transaction's buy/sell flag; 0 for an order
  char chOrderKind;
  char chFunctionCode;

  static constexpr char kTransaction = 'T';
  static constexpr char kOrder = 'O';

  static ItemIdentity Of(const QL_Step_Packet& trade);
  static ItemIdentity Of(const QL_Order_Packet& order);

  bool operator==(const ItemIdentity& o) const;
};

class ItemWindow {
 public:
  static constexpr int kConnections = 4;
  // The days whose items are told apart, each by its slot 0 to kDays - 1.
  static constexpr int kDays = 4;
  // The day of an item remembered of a day no longer told apart.
  static constexpr int kNoDay = 0xFF;

  // What the window knows of one day's items.
  struct Day {
    int64_t latestMs = -1;  // the latest time delivered
    int64_t floorMs = -1;   // the latest time forgotten
    int leader = -1;        // the connection that delivered the latest
  };

  // Whether connection c's copy of item is to be delivered under the day at
  // hand; it is then remembered as delivered under that day, as the newest
  // item.
  bool Admit(const ItemIdentity& item, int c);
  // The slot of the day at hand: 0 until another is taken.
  int DayAtHand() const { return m_nDay; }
  // Makes day, with what is known of it, the day at hand; what is known of
  // the day that was is returned.
  Day TakeDay(int day, const Day& known);
  // Asks for the oldest item remembered (the next to be forgotten).
  void PrefetchOldest() const { m_ring.PrefetchHead(); }
  // The day of the oldest item remembered (there is one), or kNoDay.
  int OldestDay() const { return m_ring.At(m_ring.Head()).day; }
  // Forgets the oldest item remembered (there is one): its time becomes the
  // floor of the day at hand's copies. REQUIRES: it went out under the day at
  // hand, or is of kNoDay (whose items set no floor).
  void ForgetOldest();
  // Connection c's stream starts anew: none of its copies is matched any
  // more, and it leads no day (those not at hand: the caller's).
  void Unmatch(int c);
  // Slot day is given to another day: the items remembered of the day it
  // had stay, of kNoDay (they still match copies, and set no floor), and
  // what was known of it goes when it is at hand (else: the caller's).
  void ForgetDay(int day);
  size_t size() const { return m_ring.size(); }
  // The memory its remembered items take.
  size_t Bytes() const { return m_ring.Bytes(); }

 private:
  struct Entry {
    ItemIdentity item;
    uint8_t connections;  // a bit per connection whose copy matched it
    bool late;            // older than an item of its day delivered before it
    uint8_t day;          // the slot of the day it went out under, or kNoDay
  };

  Entry& At(uint64_t place) { return m_ring.At(place); }
  // Whether every item remembered went out under the day at hand.
  bool AllOfDayAtHand() const {
    return m_nLastDay == m_nDay && m_ring.Head() >= m_nLastDayFrom;
  }
  bool Hit(uint64_t place, const ItemIdentity& item, uint8_t bit);
  void MatchedAt(int c, uint64_t place);
  // A delivered copy that connection c has not matched, which it then
  // matches; false when there is none.
  bool Match(const ItemIdentity& item, int c);
  void Add(const ItemIdentity& item, int c);

  PlaceRing<Entry, 8> m_ring;
  // Per connection, the place after its last match or delivery: where its
  // next copy usually is.
  uint64_t m_nextMatch[kConnections] = {};
  // What is known of the day at hand (Day, laid out flat beside its slot).
  int64_t m_nLatestMs = -1;
  int64_t m_nFloorMs = -1;
  int8_t m_nLeader = -1;
  uint8_t m_nDay = 0;
  uint8_t m_nLastDay = kNoDay;  // the day of every item from m_nLastDayFrom on
  size_t m_nLate = 0;           // late entries
  uint64_t m_nLateFrom = 0;     // no late entry lies before this place
  uint64_t m_nLastDayFrom = 0;
};

#endif  // CLIENT_ITEMWINDOW_H_
