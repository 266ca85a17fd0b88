/*
 * Turns a redundant-server run into comparable rows. Each transaction or order a server's log says
 * it sent, and each one the formatter received, becomes an ItemRow counted in an ItemCounts map.
 * Add fills a SentItems from one session, and SentIn and SentOn gather it per session or per
 * connection. Repeated and Undelivered set the delivered counts against each server's.
 * RepeatedUnderADay does the same per trading day, keeping the index each transaction went out
 * with, and TransactionNumbersRunOn checks that each delivery's numbering carries on where the
 * previous one ended.
 */
#include "tests/client/ItemRows.h"

#include <algorithm>

#include "tests/client/SessionFixture.h"
#include "testpeers/marketdata/MarketSimulator.h"

namespace clienttest {

using qlxserver::LogValue;

std::string ItemRow::Text() const {
  return code + " " + kind + " at " + std::to_string(time) + " price " + std::to_string(price) +
         " volume " + std::to_string(volume) + " numbers " + std::to_string(first) + "/" +
         std::to_string(second);
}

namespace {

// Any kind other than "orders" is read as a transaction, so callers filter kinds first, as Add
// does.
ItemRow RowOf(const std::string& code, const std::string& kind, const LogValue& item) {
  if (kind == "orders")
    return ItemRow{code, 'O', item.Int("time"), item.Int("price"), item.Int("volume"),
                   item.Int("order"), 0, item.Str("kind") + item.Str("function")};
  return ItemRow{code,           'T', item.Int("time"),     item.Int("price"), item.Int("volume"),
                 item.Int("ask_order"), item.Int("bid_order"), item.Str("flag")};
}

// A zero char adds nothing to the flag text rather than a NUL byte.
std::string Char(char c) { return c == 0 ? std::string() : std::string(1, c); }

template <typename Item>
int64_t TimeOf(const Item& item) {
  return streamtest::TimeOfDayMark(item.nTime, item.nMilliSecond);
}

void Add(SentItems& sent, const Session& session) {
  for (size_t r = 0; r < session.size(); ++r) {
    const LogValue& record = *session[r].record;
    const std::string& kind = record.Str("kind");
    if (kind != "transactions" && kind != "orders") continue;
    for (const LogValue& item : record["items"].Items()) {
      const ItemRow row = RowOf(record.Str("code"), kind, item);
      ++sent.all[row];
      // Only records at least kHeldBackTail from the session's end count as required: with 10
      // records and a tail of 2, records 0 to 7 go into required, while 8 and 9 go only into all.
      if (r + kHeldBackTail < session.size()) ++sent.required[row];
    }
  }
}

// The rows of a delivered record's items, in their order.
std::vector<ItemRow> RowsOf(const Formatted& f) {
  std::vector<ItemRow> rows;
  const Delivery& d = f.delivery;
  const std::string code = d.record.chCode;
  if (f.stream == Formatted::kTransactions)
    for (const QL_Step_Packet& s : d.steps)
      rows.push_back(ItemRow{code, 'T', TimeOf(s), s.nPrice, s.nVolume, s.nAskOrder, s.nBidOrder,
                             LoggedTradeSide(s.chTradeFlag)});
  if (f.stream == Formatted::kOrders)
    for (const QL_Order_Packet& o : d.orders)
      rows.push_back(ItemRow{code, 'O', TimeOf(o), o.nPrice, o.nVolume, o.nOrder, 0,
                             Char(o.chOrderKind) + Char(o.chFunctionCode)});
  return rows;
}

}  // namespace

SentItems SentIn(const Session& session) {
  SentItems sent;
  Add(sent, session);
  return sent;
}

SentItems SentOn(const ServerRecords& log, int srv, int conn, const std::string& market) {
  SentItems sent;
  for (const Session& session : log.Sessions(srv, conn, market)) Add(sent, session);
  return sent;
}

ItemCounts DeliveredRows(const std::vector<Formatted>& all) {
  ItemCounts out;
  for (const Formatted& f : all)
    for (const ItemRow& row : RowsOf(f)) ++out[row];
  return out;
}

// Each delivered row is allowed the largest count any single server sent, not the sum. If one
// server sent a row twice and another once, three deliveries fail and two pass. A row no server
// sent is allowed 0.
std::string Repeated(const std::vector<SentItems>& servers, const ItemCounts& delivered) {
  for (const auto& entry : delivered) {
    int most = 0;
    for (const SentItems& s : servers) {
      const auto it = s.all.find(entry.first);
      if (it != s.all.end()) most = std::max(most, it->second);
    }
    if (entry.second > most)
      return "delivered " + std::to_string(entry.second) + " times, sent at most " +
             std::to_string(most) + ": " + entry.first.Text();
  }
  return "";
}

std::string Undelivered(const std::vector<SentItems>& servers, const ItemCounts& delivered) {
  for (const SentItems& s : servers) {
    for (const auto& entry : s.required) {
      const auto it = delivered.find(entry.first);
      // Requirements are checked server by server, so the largest count any one server required
      // must be met.
      if (it == delivered.end() || it->second < entry.second)
        return "not delivered: " + entry.first.Text();
    }
  }
  return "";
}

std::string RepeatsUnderADay::Text() const {
  if (items == 0) return "";
  return std::to_string(items) + " deliveries (" + std::to_string(transactions) +
         " of transactions) of items already delivered under their day; the first: " + first;
}

RepeatsUnderADay RepeatedUnderADay(const std::vector<DaySessions>& days,
                                   const std::vector<Formatted>& all) {
  // By day, the most copies of an item one session sent.
  std::map<int32_t, ItemCounts> most;
  for (const DaySessions& d : days) {
    ItemCounts& ofDay = most[d.day];
    for (const Session& session : d.sessions)
      for (const auto& entry : SentIn(session).all)
        ofDay[entry.first] = std::max(ofDay[entry.first], entry.second);
  }
  // By day and item, the numbers (nIndex) it went out with; -1 for an order.
  std::map<std::pair<int32_t, ItemRow>, std::vector<int64_t>> numbers;
  for (const Formatted& f : all) {
    // Transaction rows are numbered on from the delivery's begin index, in order: a delivery
    // beginning at 40 with three trades gives 40, 41, 42. Order rows get -1.
    int64_t number = f.delivery.begin;
    for (const ItemRow& row : RowsOf(f))
      numbers[{f.day, row}].push_back(f.stream == Formatted::kTransactions ? number++ : -1);
  }
  RepeatsUnderADay repeats;
  for (const auto& entry : numbers) {
    const int32_t day = entry.first.first;
    const ItemRow& row = entry.first.second;
    const auto sent = most[day].find(row);
    // This counts deliveries beyond the most one session sent. Three deliveries of a row a session
    // sent at most once give 2, and a row absent from that day's sessions counts every delivery.
    const int64_t over =
        int64_t(entry.second.size()) - (sent == most[day].end() ? 0 : sent->second);
    if (over <= 0) continue;
    const bool transaction = row.kind == 'T';
    // The first transaction repeated, or else the first item.
    const bool first = transaction ? repeats.transactions == 0 : repeats.items == 0;
    repeats.items += over;
    if (transaction) repeats.transactions += over;
    if (!first) continue;
    repeats.first = row.Text() + " under day " + std::to_string(day) + ", delivered " +
                    std::to_string(entry.second.size()) + " times";
    if (transaction) {
      repeats.first += ", numbered";
      for (int64_t n : entry.second) repeats.first += " " + std::to_string(n);
    }
  }
  return repeats;
}

std::string TransactionNumbersRunOn(const std::vector<Formatted>& all) {
  std::map<std::pair<int32_t, std::string>, int64_t> next;
  for (const Formatted& f : all) {
    if (f.stream != Formatted::kTransactions) continue;
    const std::string code = f.delivery.record.chCode;
    // Through the map's default, expected starts at 0. Each security's first delivery of a day
    // must begin at 0 and each later one where the previous ended: 0 with 5 items, then 5, passes,
    // but a second 0 fails.
    int64_t& expected = next[{f.day, code}];
    if (f.delivery.begin != expected)
      return code + " on day " + std::to_string(f.day) + ": transactions numbered from " +
             std::to_string(f.delivery.begin) + " where " + std::to_string(expected) +
             " was next";
    expected += f.delivery.items;
  }
  return "";
}

}  // namespace clienttest
