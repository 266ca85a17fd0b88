// Transactions and orders as the servers send them, for tests of an open
// instance with redundant servers: what makes an item the same on every
// connection, counted per server from its log and from what the instance
// delivered, and the checks that each item went out once.
#ifndef TESTS_CLIENT_ITEMROWS_H_
#define TESTS_CLIENT_ITEMROWS_H_

#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "tests/client/RecordingFormat.h"
#include "tests/client/ServerRecords.h"

namespace clienttest {

// One transaction (kind 'T': first and second the ask and bid orders, flag
// the buy/sell flag) or order (kind 'O': first its number, flag its kind
// and function code).
struct ItemRow {
  std::string code;
  char kind;
  int64_t time, price, volume, first, second;
  std::string flag;

  bool operator<(const ItemRow& o) const {
    return std::tie(code, kind, time, price, volume, first, second, flag) <
           std::tie(o.code, o.kind, o.time, o.price, o.volume, o.first, o.second, o.flag);
  }
  std::string Text() const;
};

typedef std::map<ItemRow, int> ItemCounts;

// What a server sent of a market in a session, or on its connection conn
// over all its sessions: every item, and those the client must have (not in
// the last records of a session, which a decoder may hold back).
struct SentItems {
  ItemCounts all;
  ItemCounts required;
};
SentItems SentIn(const Session& session);
SentItems SentOn(const ServerRecords& log, int srv, int conn, const std::string& market);

// The transactions and orders the formatter got, counted.
ItemCounts DeliveredRows(const std::vector<Formatted>& all);

// Empty when every item delivered was sent by one of the servers, at most
// as often as the server that sent it most often; otherwise the first that
// was not.
std::string Repeated(const std::vector<SentItems>& servers, const ItemCounts& delivered);
// Empty when every required item of every server was delivered; otherwise
// the first that was not.
std::string Undelivered(const std::vector<SentItems>& servers, const ItemCounts& delivered);

// The sessions servers of one trading day sent of a market.
struct DaySessions {
  int32_t day;
  std::vector<Session> sessions;
};

// Items delivered under one day more often than one session of that day's
// servers sent them: a server that starts its day over sends it again,
// and none of that is new.
struct RepeatsUnderADay {
  int64_t items = 0;         // the deliveries too many, transactions and orders
  int64_t transactions = 0;  // of those, transactions
  std::string first;  // the first such item (a transaction, if any) with the numbers it had

  std::string Text() const;  // empty when there is none
};
RepeatsUnderADay RepeatedUnderADay(const std::vector<DaySessions>& days,
                                   const std::vector<Formatted>& all);

// Empty when each security's transactions of each day were numbered 0, 1,
// 2 ... in the order they were delivered; otherwise the first that was not.
std::string TransactionNumbersRunOn(const std::vector<Formatted>& all);

}  // namespace clienttest

#endif  // TESTS_CLIENT_ITEMROWS_H_
