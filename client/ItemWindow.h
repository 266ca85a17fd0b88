// The transactions or orders of one security that an open instance
// delivered lately, in the order it delivered them, each with the
// connections whose copy of it has been matched to it: what it takes to tell
// whether a connection's copy is one the application already has.
//
// An item is what the servers send of it (ItemIdentity): two copies of one
// trade from two servers are equal, and two trades equal in everything can
// both occur, so a connection's copy is matched to a delivered copy that this
// connection has not matched yet, one to one; a copy with none to match is
// new. The market forgets items, oldest first (MarketItemWindow.h). A copy
// older, by its time, than the newest item forgotten is taken as delivered,
// unless it comes from the leading connection (the one that delivered the
// latest item): that one's late items are its own.
//
// Copies are looked for where their connection's last match was (servers
// send a security's items in one order), then back from the newest: the
// items delivered in time order end the search at the first one older than
// the copy; those delivered late (older than one delivered before them) are
// always looked at. Nothing is allocated per item (PlaceRing.h), and an
// empty window holds no memory.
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

  // Whether connection c's copy of item is to be delivered; it is then
  // remembered as delivered, as the newest item.
  bool Admit(const ItemIdentity& item, int c);
  // Forgets the oldest item remembered (there is one): its time becomes the
  // floor of the day's copies.
  void ForgetOldest();
  // Connection c's stream starts anew: none of its copies is matched any
  // more, and it leads nothing.
  void Unmatch(int c);
  // The items from here on are of another trading day, whose times start
  // over: what is remembered stays, so no item goes out under two days.
  void NewDay();
  size_t size() const { return m_ring.size(); }
  // The memory its remembered items take.
  size_t Bytes() const { return m_ring.Bytes(); }

 private:
  struct Entry {
    ItemIdentity item;
    uint8_t connections;  // a bit per connection whose copy matched it
    bool late;            // older than an item delivered before it
  };

  Entry& At(uint64_t place) { return m_ring.At(place); }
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
  int64_t m_nLatestMs = -1;  // the latest time delivered this day
  int64_t m_nFloorMs = -1;   // the latest time of this day forgotten
  int m_nLeader = -1;        // the connection that delivered the latest
  size_t m_nLate = 0;        // late entries
  uint64_t m_nLateFrom = 0;  // no late entry lies before this place
  size_t m_nEarlierDays = 0;  // the oldest entries, of earlier days
};

#endif  // CLIENT_ITEMWINDOW_H_
