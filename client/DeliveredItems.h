// Which transactions and numbered orders an open instance has delivered, so
// that each one that any of its connections receives reaches the application
// once, whichever connection has it first.
//
// Redundant servers send the same items, each connection at its own pace: a
// backup may lag, a connection may be rebuilt (a retransmission, a new
// snapshot, a reconnect) and pick its stream up seconds behind, a restarted
// server may start its day over. An item is known by what the servers send
// of it, never by a connection's own counts; each security keeps a window of
// the items delivered lately (ItemWindow.h), remembered for kWindowMs after
// they were delivered: a copy no delivered copy is left for goes out, so a
// lagging connection fills the gaps of a leading one, and a copy older than
// the window goes out only from the leading connection.
// Per market:
// - A connection whose stream starts anew (its market decoded with a new
//   code table) has matched nothing and leads nothing.
// - The latest trading day of the market holds: the items of a connection
//   on an earlier day are not delivered (the caller logs when one falls
//   behind and when it catches up). A new day keeps what is remembered, so
//   one item is never delivered under two days.
// Each security counts its delivered transactions: the next one's nIndex.
// With one connection the instance delivers every decoded item and only the
// count is used.
//
// A market's changes reach its securities when they next have an item
// (epochs), so a change costs nothing per security.
//
// Threads: the open instance's data threads, under its delivery lock.
#ifndef CLIENT_DELIVEREDITEMS_H_
#define CLIENT_DELIVEREDITEMS_H_

#include <climits>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

#include "client/ItemWindow.h"

class DeliveredItems {
 public:
  static constexpr int kConnections = ItemWindow::kConnections;
  // How long a delivered item is remembered: several seconds of lag between
  // servers, or of a connection's rebuild, are covered.
  static constexpr uint32_t kWindowMs = 10000;

  // How a connection's record stands to its market's day.
  struct DayCheck {
    enum Change { kSame, kFellBehind, kCaughtUp };
    bool takes;     // its items may be delivered
    Change change;  // since the connection's last record
    int32_t nDay;   // the day that holds
  };

  struct Market {
    // A transaction or order record of connection c, decoded with the code
    // table whose serial is stream, on day: whether its items may go out.
    DayCheck Take(int c, uint64_t stream, int32_t day);

    int32_t nDay = INT32_MIN;  // the latest day of a record taken
    uint32_t nDayEpoch = 0;
    uint64_t streams[kConnections] = {};
    uint32_t streamEpochs[kConnections] = {};
    bool behind[kConnections] = {};
  };

  class Security {
   public:
    explicit Security(Market* pMarket) : market(pMarket) {}
    // A record of connection c whose market was taken: brings the market's
    // changes to the security.
    void Begin(int c);
    // Whether connection c's copy of item goes out; nowMs on a steady
    // millisecond clock.
    bool Admit(const ItemIdentity& item, int c, uint32_t nowMs) {
      return m_window.Admit(item, c, nowMs, kWindowMs);
    }

    Market* const market;
    int32_t nTransactions = 0;  // delivered so far: the next one's nIndex

   private:
    ItemWindow m_window;
    uint32_t m_nDayEpoch = 0;
    uint32_t m_streamEpochs[kConnections] = {};
  };

  // The security of a market, made when first asked for. It stays where it
  // is as long as this lives, so a caller may keep a pointer to it.
  Security& SecurityOf(const std::string& marketKey, const std::string& code);

 private:
  struct MarketEntry {
    Market market;
    std::unordered_map<std::string, Security> securities;
  };
  std::unordered_map<std::string, std::unique_ptr<MarketEntry>> m_markets;
};

#endif  // CLIENT_DELIVEREDITEMS_H_
