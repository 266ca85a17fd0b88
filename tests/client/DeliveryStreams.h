// What a callback application must receive from one connection of the test
// server, read from the server's log (QlxTestServer.h lists what each
// "record" line holds), and what it did receive, both in one canonical form:
// per security (its exchange-suffixed code) the quotes, transactions and
// orders as lines of "field=value" text, so that a test compares them whole
// and a mismatch shows every field of both sides.
//
// Which records a client delivers: every snapshot record and every flags
// record gives one quote (index or market record) of the security's state;
// transactions and orders give one record per item; an order-queue record
// gives one order-queue message with a record per side that changed. Code
// entries, broker queues, exchange information, previous closes, new codes,
// name changes, market events, files and skipped records give nothing.
#ifndef TESTS_CLIENT_DELIVERYSTREAMS_H_
#define TESTS_CLIENT_DELIVERYSTREAMS_H_

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/client/ApiTestSupport.h"
#include "testpeers/qlxserver/ServerLog.h"

namespace apitest {

// One record the server sent, as its log line describes it. The line
// belongs to the log it was read from.
struct SentRecord {
  std::string market;  // the market key
  std::string part;    // code_table, snapshot or stream
  std::string kind;
  std::string koraCode;  // code and market code, "000001.SZ"
  const qlxserver::LogValue* line;
};

// The records connection conn (counted from 1) of server instance srv sent,
// in order, from line fromLine of the log on (a restarted server counts its
// connections from 1 again).
std::vector<SentRecord> SentRecords(const std::vector<qlxserver::LogValue>& log, int srv, int conn,
                                    size_t fromLine = 0);

// A security of a code table: what its QLX_CODE_INFO and QLX_CODE carry.
struct CodeEntry {
  std::string market;  // key
  std::string code;
  std::string name;  // GBK
  int type;
};

// Lines by exchange-suffixed code.
typedef std::map<std::string, std::vector<std::string>> LinesByCode;

struct Stream {
  LinesByCode quotes;
  LinesByCode transactions;
  LinesByCode orders;
  // Sent: the lines of both sides of every order-queue record; received:
  // the lines of the records of every order-queue message. A line begins
  // with its side, "A" or "B".
  std::map<std::string, std::vector<std::vector<std::string>>> queues;
  std::map<std::string, CodeEntry> codes;  // by exchange-suffixed code

  int64_t Count(const LinesByCode& lines) const;
};

// What a client must deliver for the records sent, whose code tables are of
// tableDate.
Stream ExpectedStream(const std::vector<SentRecord>& sent, int tableDate);

// What the callback application received, in its order.
Stream ReceivedStream(const std::vector<std::shared_ptr<const Received>>& data);

// The canonical lines of the public records.
std::string QuoteLine(const QLX_MARKET_DATA& r);
std::string QuoteLine(const QLX_INDEX_DATA& r);
std::string TransactionLine(const QLX_TRANSACTION& r);
std::string OrderLine(const QLX_ORDER& r);
std::string QueueLine(const QLX_ORDER_QUEUE& r);

// Adds a failure for every security whose lines differ, naming the first
// line that differs; kind names the lines in the message.
void ExpectSameLines(const LinesByCode& expected, const LinesByCode& received, const char* kind);
// The same for the order queues: each message received holds one record for
// each side it lists, equal to that side of the record sent.
void ExpectSameQueues(const Stream& expected, const Stream& received);

// Every record received that points to its code information points to the
// information of its security (code, name, type and market key numbers);
// quotes always do, and so does every record after its security's first
// quote.
void ExpectCodeInfos(const std::vector<std::shared_ptr<const Received>>& data,
                     const std::map<std::string, CodeEntry>& codes);

}  // namespace apitest

#endif  // TESTS_CLIENT_DELIVERYSTREAMS_H_
