// What the test server's log says a connection must hand over, and the check
// of what it handed over against that.
//
// The log holds every record the server appended for a connection and market
// (with the values a client decodes from it) and every message it sent. A
// data session is one snapshot and the stream after it, up to the next
// snapshot; only what went out whole counts: the snapshot once its last
// segment was sent, stream records that end within the bytes of the messages
// sent. Each record becomes the delivery the decoder makes of it (an order
// queue followed by its security's snapshot is delivered with it); records
// that deliver nothing (code entries, broker queues, exchange information,
// previous closes, skipped records, fillers) drop out, but a broker queue is
// checked on the security's next delivery.
#ifndef TESTS_CLIENT_SERVERRECORDS_H_
#define TESTS_CLIENT_SERVERRECORDS_H_

#include <string>
#include <vector>

#include "tests/client/RecordingConnectionOwner.h"
#include "testpeers/qlxserver/ServerLog.h"

namespace clienttest {

struct ExpectedDelivery {
  int type = 0;                                  // DFTYPE_
  const qlxserver::LogValue* record = nullptr;   // delivered (of a pair, the snapshot)
  const qlxserver::LogValue* queue = nullptr;    // the order queue delivered with it
  const qlxserver::LogValue* brokers = nullptr;  // the security's broker queue by then
};

typedef std::vector<ExpectedDelivery> Session;

// How far the deliveries went through each session.
struct SessionMatch {
  size_t expected = 0;
  size_t delivered = 0;
};

struct MatchResult {
  std::vector<SessionMatch> sessions;
  std::string error;  // empty: every delivery was the next one of a session

  // Every session delivered whole but for at most tail records at the end of
  // the last (records a decoder holds back until more bytes follow them).
  bool CompleteBut(size_t tail) const;
  // The same for the last session alone: those before it may have lost
  // their ends.
  bool LastCompleteBut(size_t tail) const;
  std::string Describe() const;
};

class ServerRecords {
 public:
  // Reads the log (its whole lines); false with the reason.
  bool Load(const std::string& path, std::string* error);
  const std::vector<qlxserver::LogValue>& Entries() const { return entries_; }

  // The data sessions of a market on connection conn of instance srv, in
  // order; sessions of which nothing went out whole are left out. They
  // point into the log's entries and live as long as it.
  std::vector<Session> Sessions(int srv, int conn, const std::string& market) const;
  // The protocol messages with msg_id that went dir ("in" or "out") on a
  // connection (conn 0: any).
  std::vector<const qlxserver::LogValue*> Messages(int srv, int conn, const std::string& dir,
                                                   int msgId) const;

 private:
  std::vector<qlxserver::LogValue> entries_;
};

// A decoded transaction's trade flag as the server's log writes it: "B" for
// the record stream's 1 (buy), "S" for its 2 (sell), "" for 0 (neither);
// another value as "?" and its number, which no log line holds.
std::string LoggedTradeSide(char chTradeFlag);

// Empty when the delivery holds what is expected; otherwise what differs.
std::string Mismatch(const ExpectedDelivery& expected, const Delivery& delivered);

// Follows the deliveries of one market through the sessions in order: each
// must be the next of the current session, or begin a later one (the rest of
// the sessions passed over was lost: a connection dropped or a market
// cleared). Where a delivery could do both, both ways are tried.
MatchResult MatchSessions(const std::vector<Session>& sessions,
                          const std::vector<Delivery>& deliveries);

// The deliveries of one market from connection index.
std::vector<Delivery> DeliveriesOf(const std::vector<Delivery>& all, const std::string& market,
                                   int index);

}  // namespace clienttest

#endif  // TESTS_CLIENT_SERVERRECORDS_H_
