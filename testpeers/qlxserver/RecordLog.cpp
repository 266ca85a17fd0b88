/*
 * Renders records that the market simulator appends to code tables, snapshots and streams as
 * JsonLine entries. DescribeRecord names the kind and adds the security code when the record has a
 * security. It then dispatches on the kind, either to a helper or to the record's own fields, and
 * appends the length last. depth and orderCounts come from the caller and decide how many depth
 * levels a snapshot shows and whether it shows per-level order counts.
 */
#include "testpeers/qlxserver/RecordLog.h"

#include <algorithm>
#include <cstring>

#include "testpeers/marketdata/MarketSimulator.h"

namespace qlxserver {

using streamtest::AppendedRecord;
using streamtest::RecordKind;

namespace {

// nType's high nibble selects the class and 0 marks an index; e.g. type 0x01 is an index and 0x10
// is not.
constexpr int kIndexClass = 0x00;

// A zero byte means the flag is unset and logs as an empty string rather than a NUL character.
std::string Char(char c) { return c == 0 ? std::string() : std::string(1, c); }
// strnlen bounds the read at the field's size, so a field filled to its end without a terminator
// still yields at most max characters.
std::string Text(const char* p, size_t max) { return std::string(p, strnlen(p, max)); }

// A transaction's trade flag as the log shows it: the side, "B" or "S", or
// nothing; a flag of another value as its byte.
std::string Side(char chTradeFlag) {
  switch (chTradeFlag) {
    case streamtest::kTradeBuy:
      return "B";
    case streamtest::kTradeSell:
      return "S";
    default:
      // Going through Char keeps a 0 flag as "".
      return Char(chTradeFlag);
  }
}

void Snapshot(JsonLine& j, const QLMarketData_Packet& p, int depth, bool orderCounts) {
  j.Int("type", p.nType)
      .Int("date", p.nDate)
      .Int("time", streamtest::TimeOfDayMark(p.nTime, p.nMilliSecond))
      .Int("pre_close", p.nPreClose)
      .Int("open", p.nOpen)
      .Int("high", p.nHigh)
      .Int("low", p.nLow)
      .Int("match", p.nMatch)
      .Int("volume", p.iVolume)
      .Int("turnover", p.iTurnover);
  // Index records log only the three zdp counts after the common fields, with no limits or depth.
  if ((p.nType & 0xF0) == kIndexClass) {
    j.Ints("zdp", p.ABData.Indexs.nZDP, 3);
    return;
  }
  const auto& b = p.ABData.Sec;
  // Only the first depth levels of each side are logged; e.g. depth 5 logs five prices and five
  // volumes per side.
  const size_t n = size_t(depth);
  j.Int("high_limit", p.nHighLimit)
      .Int("low_limit", p.nLowLimit)
      .Int("trades", p.nMatchItems)
      .Ints("bid_px", b.nBidPrice, n)
      .Ints("bid_vol", b.iBidVol, n)
      .Ints("ask_px", b.nAskPrice, n)
      .Ints("ask_vol", b.iAskVol, n);
  // Per-level order counts appear only when the caller asks; the header ties them to Hong Kong.
  if (orderCounts) j.Ints("bid_orders", b.nBidOrders, n).Ints("ask_orders", b.nAskOrders, n);
}

void Queue(JsonLine& j, const QL_OrderQueue_Packet& q) {
  // Counts outside 0..50 are clamped for the detail lists, so a count of 80 lists 50 entries and
  // -1 lists none, while ask_orders and bid_orders still log the raw count.
  const size_t asks = size_t(std::clamp(q.nAskOrders, 0, 50));
  const size_t bids = size_t(std::clamp(q.nBidOrders, 0, 50));
  j.Int("ask_time", q.nAskTime)
      .Int("ask_price", q.nAskPrice)
      .Int("ask_orders", q.nAskOrders)
      .Ints("ask_detail", q.nAskDetail, asks)
      .Int("bid_time", q.nBidTime)
      .Int("bid_price", q.nBidPrice)
      .Int("bid_orders", q.nBidOrders)
      .Ints("bid_detail", q.nBidDetail, bids);
}

// A side's entries up to the last that is not 0, as the 16-bit values they
// are (brokers with bit 15 set, level markers without it).
std::vector<uint16_t> Entries(const int16_t* entries) {
  // Each side is scanned as 40 entries; trailing zeros are trimmed but inner zeros are kept, e.g.
  // {0x8001, 3, 0, 7, then zeros} gives four entries.
  size_t n = 40;
  while (n > 0 && entries[n - 1] == 0) --n;
  // Converting to uint16_t logs a broker entry with bit 15 set as a positive number, e.g. int16
  // -32767 as 32769.
  return std::vector<uint16_t>(entries, entries + n);
}

void Brokers(JsonLine& j, const QL_BrokerQueue_Packet& q) {
  const std::vector<uint16_t> asks = Entries(q.sAskBroker);
  const std::vector<uint16_t> bids = Entries(q.sBidBroker);
  j.Int("ask_count", q.nAskBrokers)
      .Ints("ask_brokers", asks.data(), asks.size())
      .Int("bid_count", q.nBidBrokers)
      .Ints("bid_brokers", bids.data(), bids.size());
}

// One object per step, count of them; a count of 0 or less gives an empty list.
std::vector<JsonLine> Transactions(const QL_Step_Packet* steps, int count) {
  std::vector<JsonLine> items;
  for (int i = 0; i < count; ++i) {
    const QL_Step_Packet& s = steps[i];
    items.push_back(JsonLine()
                        .Int("time", streamtest::TimeOfDayMark(s.nTime, s.nMilliSecond))
                        .Int("price", s.nPrice)
                        .Int("volume", s.nVolume)
                        .Int("ask_order", s.nAskOrder)
                        .Int("bid_order", s.nBidOrder)
                        .Str("flag", Side(s.chTradeFlag)));
  }
  return items;
}

std::vector<JsonLine> Orders(const QL_Order_Packet* orders, int count) {
  std::vector<JsonLine> items;
  for (int i = 0; i < count; ++i) {
    const QL_Order_Packet& o = orders[i];
    items.push_back(JsonLine()
                        .Int("time", streamtest::TimeOfDayMark(o.nTime, o.nMilliSecond))
                        .Int("price", o.nPrice)
                        .Int("volume", o.nVolume)
                        .Int("order", o.nOrder)
                        .Str("kind", Char(o.chOrderKind))
                        .Str("function", Char(o.chFunctionCode)));
  }
  return items;
}

}  // namespace

// Any value outside the listed kinds falls through to "unknown".
const char* RecordKindName(RecordKind kind) {
  switch (kind) {
    case RecordKind::kCode: return "code";
    case RecordKind::kSnapshot: return "snapshot";
    case RecordKind::kOrderQueue: return "order_queue";
    case RecordKind::kBrokerQueue: return "broker_queue";
    case RecordKind::kTransactions: return "transactions";
    case RecordKind::kOrders: return "orders";
    case RecordKind::kFlags: return "flags";
    case RecordKind::kExchangeInfo: return "exchange_info";
    case RecordKind::kPreClose: return "pre_close";
    case RecordKind::kNewCode: return "new_code";
    case RecordKind::kNameChange: return "name_change";
    case RecordKind::kMarketEvent: return "market_event";
    case RecordKind::kSnapshotTime: return "snapshot_time";
    case RecordKind::kFile: return "file";
    case RecordKind::kSkipped: return "skipped";
    case RecordKind::kFillers: return "fillers";
    case RecordKind::kMalformed: return "malformed";
  }
  return "unknown";
}

JsonLine DescribeRecord(const AppendedRecord& r, int depth, bool orderCounts) {
  JsonLine j;
  j.Str("kind", RecordKindName(r.kind)).Int("rec", r.record);
  // Only the cases that read a security's fields dereference p; the others use the record's own
  // first, count, value, date, time and text.
  const QLMarketData_Packet* p = r.security;
  if (p != nullptr) j.Str("code", Text(p->chCode, sizeof p->chCode));
  switch (r.kind) {
    case RecordKind::kCode:
    case RecordKind::kNewCode:
    case RecordKind::kNameChange:
      j.Str("name", Text(p->chName, sizeof p->chName)).Int("type", p->nType);
      break;
    case RecordKind::kSnapshot:
      Snapshot(j, *p, depth, orderCounts);
      break;
    case RecordKind::kOrderQueue:
      Queue(j, p->OrderQueue.Order);
      break;
    case RecordKind::kBrokerQueue:
      Brokers(j, p->OrderQueue.Broker);
      break;
    case RecordKind::kTransactions:
      // first is the number of transactions the client already had, so items continue from there.
      j.Int("first", r.first).Objects("items", Transactions(r.steps, r.count));
      break;
    case RecordKind::kOrders:
      j.Int("first", r.first).Objects("items", Orders(r.orders, r.count));
      break;
    case RecordKind::kFlags:
      j.Str("trade_flag", Char(p->chTradeFlag))
          .Str("status", Char(p->chStatusFlag))
          .Str("free_text", Text(p->chFreeText, sizeof p->chFreeText));
      break;
    case RecordKind::kExchangeInfo:
      j.Int("total_shares", p->Info.Shares.iTotalShares);
      break;
    case RecordKind::kPreClose:
    case RecordKind::kMarketEvent:
      j.Int("value", r.value);
      break;
    case RecordKind::kSnapshotTime:
      // Snapshot-time and file records carry no milliseconds, so 0 is passed for them.
      j.Int("date", r.date).Int("time", streamtest::TimeOfDayMark(r.time, 0));
      break;
    case RecordKind::kFile:
      j.Str("name", r.text)
          .Int("date", r.date)
          .Int("time", streamtest::TimeOfDayMark(r.time, 0))
          .Int("size", r.value);
      break;
    case RecordKind::kSkipped:
    case RecordKind::kFillers:
      j.Int("count", r.count);
      break;
    case RecordKind::kMalformed:
      break;
  }
  // len goes last, after whatever fields the kind added.
  return j.Int("len", int64_t(r.length));
}

}  // namespace qlxserver
