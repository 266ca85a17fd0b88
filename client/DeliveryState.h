// What an open instance has delivered, and how each of its connections
// stands to each market: the one place of the instance's delivery state.
// The open instance owns it and reaches it only under its notify lock (the
// delivery lock): with one connection on that connection's data thread, with
// several on whichever data thread delivers the handed runs (RunDelivery.h).
//
// Per market (MarketDelivery):
// - Securities are the instance's, known by code: each connection's record
//   numbers map to them, found by code once per store (a record number names
//   one security for the life of a store; another store may number it
//   otherwise).
// - Trading days. A connection's day is the date of the code table its
//   latest records were decoded with (whatever date it is), from its first
//   record after its login until it ends. The day that holds is the latest
//   day of the connections that are up: a connection on an earlier day has
//   its transactions and orders dropped, and when the last connection on
//   the later day ends, the earlier day holds again.
// - Days kept: each day that held has a slot of kDaysKept, which keeps
//   its transaction counts and, in the item window, what is known of its
//   items; a fifth day takes the slot of the earliest (days that old do not
//   hold again). So a day that holds again goes on where it stopped.
// - nIndex: each security's transactions delivered under a day are counted
//   0, 1, 2 ... whatever connection, store or rebuild they come through; a
//   day that holds again goes on with its own count.
// - With several connections: each connection's last snapshot of each
//   security as a SnapshotKey (what it holds, for the snapshot rule), and
//   the window of delivered transactions and orders (MarketItemWindow.h),
//   which admits items under the slot of the day that holds. With one
//   connection neither is kept.
//
// Threads: not thread-safe; see above.
#ifndef CLIENT_DELIVERYSTATE_H_
#define CLIENT_DELIVERYSTATE_H_

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "QLSave/QLXDataDefine.h"
#include "client/DuplicateSuppression.h"
#include "client/MarketItemWindow.h"

class MarketDelivery {
 public:
  static constexpr int kConnections = MarketItemWindow::kConnections;
  // Days whose transaction counts and item windows are kept.
  static constexpr int kDaysKept = MarketItemWindow::kDays;

  // How a connection stands to the day that holds, as its run begins.
  struct DayCheck {
    enum Change { kSame, kFellBehind, kCaughtUp };
    bool takes;      // its transactions and orders may be delivered
    Change change;   // since its last run
    int32_t nDay;    // the day that holds
  };

  // several: the instance has several connections (snapshot keys and the
  // item window are kept).
  explicit MarketDelivery(bool several) : m_bSeveral(several) {}
  MarketDelivery(const MarketDelivery&) = delete;
  MarketDelivery& operator=(const MarketDelivery&) = delete;

  // A run of connection c's records begins: decoded with the code table of
  // serial stream (a new one starts the connection's stream anew), into the
  // store numbered store, of day.
  DayCheck BeginRun(int c, uint64_t stream, uint64_t store, int32_t day);
  // Connection c has ended (its last records delivered): it holds no day,
  // no snapshot and no match. True when that changed the day that holds.
  bool EndConnection(int c);
  // The day that holds; 0 while no connection is up.
  int32_t HeldDay() const { return m_nHeldDay; }
  // Whether connection c's transactions and orders are delivered: it is up
  // and its day holds (always so with one connection, once up).
  bool Takes(int c) const {
    return m_connections[c].up && m_connections[c].day == m_nHeldDay;
  }

  // The instance's index of the security that record number record names
  // in connection c's current store.
  uint32_t SecurityOf(int c, uint16_t record, const QLMarketData_Packet& security);

  // Whether connection c's snapshot of the security, of kind kind, beats
  // what every other connection that is up holds: a later day holds anything
  // newer, an earlier one nothing; on the same day the comparison of the
  // kind decides, and stamp moves to the latest copy it beat. c holds the
  // copy afterwards, delivered or not. With one connection: true.
  bool TakeSnapshot(int c, uint32_t security, DataClassKind kind, const SnapshotKey& key,
                    DayTimeInInt& stamp);

  // nIndex of the first of n transactions of the security delivered now,
  // under the day that holds; counts them. REQUIRES: a connection is up.
  int32_t TakeTransactions(uint32_t security, int n);

  // With several connections.
  MarketItemWindow& Items() { return m_items; }

 private:
  struct Connection {
    uint64_t stream = 0;
    uint64_t store = 0;
    std::vector<uint32_t> securityOfRecord;  // by record number; kNoSecurity: not yet found
    bool up = false;
    int32_t day = 0;      // while up
    bool behind = false;  // reported behind the day that holds
    // Its snapshot keys are those of this epoch (a stream anew or its end
    // begins another: it holds none then).
    uint32_t keyEpoch = 1;
  };
  // What each connection holds of a security, side by side.
  struct HeldKeys {
    SnapshotKey of[kConnections];
  };
  // A slot of a day that held.
  struct Day {
    bool kept = false;  // a day has it
    int32_t day = 0;
    std::vector<int32_t> transactions;  // counted, by security
  };

  // Sets the day that holds from the connections' days, and its slot; true
  // when the day changed.
  bool SettleHeldDay();
  // The slot of day, given it (and its state forgotten) when it has none.
  int SlotOf(int32_t day);
  // Connection c holds no snapshot any more.
  void ForgetKeys(Connection& connection);

  const bool m_bSeveral;
  std::unordered_map<std::string, uint32_t> m_securityOfCode;
  Connection m_connections[kConnections];
  std::vector<HeldKeys> m_keys;  // by security, with several connections
  int32_t m_nHeldDay = 0;
  int m_nHeldSlot = -1;  // the slot of the latest day that held; -1: none yet
  Day m_days[kDaysKept];
  MarketItemWindow m_items;
};

// The markets of an instance, by key.
class DeliveryState {
 public:
  explicit DeliveryState(bool several) : m_bSeveral(several) {}

  MarketDelivery& MarketOf(const std::string& key);
  // Connection c has ended: the keys of the markets whose day that holds
  // changed.
  std::vector<std::string> EndConnection(int c);
  // Forgets the delivered items due to go, in every market.
  void Expire(uint32_t nowMs);
  // What the item windows take, all markets.
  size_t ItemBytes() const;

 private:
  const bool m_bSeveral;
  std::unordered_map<std::string, std::unique_ptr<MarketDelivery>> m_markets;
};

#endif  // CLIENT_DELIVERYSTATE_H_
