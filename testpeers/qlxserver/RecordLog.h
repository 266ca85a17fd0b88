// The test server's log entry of one record it sends, in the terms a client
// delivers: the record's kind, number and security code, and its values
// (snapshots: date, time as HHMMSSmmm, prices, volume, turnover, trade
// count and the book levels of the market's depth; queues, transactions and
// orders: their items). The members are listed in QlxTestServer.h.
#ifndef TESTPEERS_QLXSERVER_RECORDLOG_H_
#define TESTPEERS_QLXSERVER_RECORDLOG_H_

#include "testpeers/marketdata/RecordStreamBuilder.h"
#include "testpeers/qlxserver/EventLog.h"

namespace qlxserver {

// The name a log entry gives a record kind ("snapshot", "transactions"...).
const char* RecordKindName(streamtest::RecordKind kind);

// depth: book levels a side; orderCounts: the levels carry order counts.
JsonLine DescribeRecord(const streamtest::AppendedRecord& r, int depth, bool orderCounts);

}  // namespace qlxserver

#endif  // TESTPEERS_QLXSERVER_RECORDLOG_H_
