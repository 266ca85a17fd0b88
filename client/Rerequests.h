// The re-requests of a connection's markets, paced so that a server whose
// answers cannot be used is never flooded and a market is never given up.
//
// A market is asked again for one of two things: its code table, which
// clears it and starts it again from a full snapshot (a retransmission:
// a code table or snapshot that cannot be used, decode errors, the server's
// code update, a code table that does not complete), or its data, after the
// server refused a data request or no complete snapshot answered it in time.
// Per market, one rule covers both: the first re-request may go at once,
// each next one waits 3 s after the one before, then 6, 12 and so on up to
// 60 s. The waits start again from nothing once the market has delivered a
// complete snapshot and then stayed quiet for the whole of its current wait
// (a server that breaks every snapshot's stream at once keeps being paced).
// A market waits for at most one re-request; a retransmission takes the
// place of a waiting data request.
//
// Threads: the connection's data thread only.
#ifndef CLIENT_REREQUESTS_H_
#define CLIENT_REREQUESTS_H_

#include <apr_time.h>

#include <map>
#include <string>
#include <vector>

class RerequestPacer {
 public:
  static constexpr apr_interval_time_t kFirstWait = apr_time_from_sec(3);
  static constexpr apr_interval_time_t kLongestWait = apr_time_from_sec(60);

  // When a re-request needed at now may go.
  apr_time_t DueAt(apr_time_t now);
  void Sent(apr_time_t now);
  void SnapshotDelivered() { m_bDelivered = true; }

 private:
  static apr_interval_time_t WaitAfter(int sent);

  int m_nSent = 0;
  apr_time_t m_nLastAt = 0;
  bool m_bDelivered = false;  // a complete snapshot since the last re-request
};

class Rerequests {
 public:
  enum Kind { kData, kCodeTable };  // in the order one takes the other's place
  struct Due {
    std::string key;
    Kind kind;
    std::string reason;
  };

  // The market needs a re-request for the reason given; not before notBefore.
  void Need(const std::string& key, Kind kind, const std::string& reason, apr_time_t now,
            apr_time_t notBefore = 0);
  void SnapshotDelivered(const std::string& key) { m_markets[key].pacer.SnapshotDelivered(); }
  // The re-requests due at now, counted as sent.
  std::vector<Due> TakeDue(apr_time_t now);
  // When the next waiting re-request is due; 0 when none waits.
  apr_time_t NextDue() const;
  void Clear() { m_markets.clear(); }

 private:
  struct Market {
    RerequestPacer pacer;
    bool waiting = false;
    apr_time_t due = 0;
    Kind kind = kData;
    std::string reason;
  };
  std::map<std::string, Market> m_markets;
};

#endif  // CLIENT_REREQUESTS_H_
