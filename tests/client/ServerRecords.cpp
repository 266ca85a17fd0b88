/*
 * Rebuilds, from a server's log, what each snapshot session of one connection and market should
 * deliver to the client, and checks a client's recorded deliveries against it. Sessions splits the
 * connection's records for the market into sessions, one at each start of a snapshot part, and
 * reads the outgoing data messages to see how far each session's snapshot and stream went out.
 * DeliveriesOfSession turns the records sent whole into expected deliveries. Mismatch compares one
 * expected delivery field by field with a received one and returns empty text on a match.
 * MatchSessions walks the deliveries in order against the sessions, backtracking when a delivery
 * could also have begun a later session, and MatchResult reports how complete each session was.
 */
#include "tests/client/ServerRecords.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <sstream>

#include "QLSave/QLXUnSave.h"
#include "testpeers/marketdata/MarketSimulator.h"
#include "testpeers/qlxserver/ProtocolHead.h"

namespace clienttest {

using qlxserver::LogValue;

namespace {

constexpr int kSnapshotData = 0;   // data_type of a snapshot segment
// data_pos of the segment that ends a snapshot; a data_pos of 0 marks its first segment.
constexpr int kLastSnapshotSegment = -2;
constexpr int kIndexClass = 0x00;
constexpr int kRecordMask = 0xFFFF;  // nRecord: the record number below the market id

// Where a record went, and whether it reached the client whole.
struct LoggedRecord {
  const LogValue* entry;
  bool inSnapshot;
};

// One snapshot session: the records logged from one start of a snapshot part until the next, and
// how far the messages sent for it reached.
struct SessionLog {
  std::vector<LoggedRecord> records;
  bool snapshotBegun = false;  // its first segment went out
  bool snapshotSent = false;   // and then its last
  // Held as the largest data_pos of the stream messages, so a message logged out of order cannot
  // lower it.
  int64_t streamSent = 0;  // bytes of the stream in the messages sent
};

// A snapshot record counts only once the session's last snapshot segment went out. A stream record
// also needs its whole byte range covered: pos 100 and len 40 need streamSent of at least 140.
bool SentWhole(const SessionLog& s, const LoggedRecord& r) {
  if (r.inSnapshot) return s.snapshotSent;
  return s.snapshotSent && r.entry->Int("pos") + r.entry->Int("len") <= s.streamSent;
}

// The delivery type of a record kind; 0 for kinds that deliver nothing.
int DeliveryTypeOf(const std::string& kind) {
  static const std::map<std::string, int> types = {
      {"snapshot", DFTYPE_MARKETDATA},     {"flags", DFTYPE_MARKETDATA},
      {"order_queue", DFTYPE_ORDERQUEUE},  {"transactions", DFTYPE_TRANSACTION},
      {"orders", DFTYPE_ORDER},            {"new_code", DFTYPE_NEWCODE},
      {"name_change", DFTYPE_NAMECHANGE},  {"market_event", DFTYPE_MARKETEVENT},
      {"snapshot_time", DFTYPE_SNAPSHOTTIME}, {"file", DFTYPE_FILE},
  };
  const auto found = types.find(kind);
  return found != types.end() ? found->second : 0;
}

// The deliveries of a session's records sent whole, in order.
Session DeliveriesOfSession(const SessionLog& s) {
  Session out;
  std::map<std::string, const LogValue*> brokers;  // by code
  const std::vector<LoggedRecord>& rs = s.records;
  for (size_t i = 0; i < rs.size(); ++i) {
    // Stops at the first record not sent whole, so a session expects only a prefix of its records.
    if (!SentWhole(s, rs[i])) break;
    const LogValue& r = *rs[i].entry;
    const std::string& kind = r.Str("kind");
    // Broker queues deliver nothing themselves (type 0), but the latest one for each code is kept
    // for the snapshots that follow.
    if (kind == "broker_queue") brokers[r.Str("code")] = &r;
    ExpectedDelivery e;
    e.type = DeliveryTypeOf(kind);
    if (e.type == 0) continue;
    e.record = &r;
    // A queue is delivered with the snapshot of its security right after it.
    if (kind == "order_queue" && i + 1 < rs.size() && SentWhole(s, rs[i + 1]) &&
        rs[i + 1].entry->Str("kind") == "snapshot" && rs[i + 1].entry->Int("rec") == r.Int("rec")) {
      e.type = DFTYPE_MARKETDATA;
      e.queue = &r;
      // Consumes the snapshot here so that it is not expected a second time on its own.
      e.record = rs[++i].entry;
    }
    // Every market-data delivery, merged with a queue or not, carries the last broker queue logged
    // before it for its code, if there is one.
    if (e.type == DFTYPE_MARKETDATA) {
      const auto b = brokers.find(e.record->Str("code"));
      if (b != brokers.end()) e.brokers = b->second;
    }
    out.push_back(e);
  }
  return out;
}

// Reads a fixed-size char field that may lack a terminator, stopping at max.
std::string Text(const char* p, size_t max) { return std::string(p, strnlen(p, max)); }
// A zero char stands for an absent flag and compares as empty text.
std::string Char(char c) { return c == 0 ? std::string() : std::string(1, c); }

// Collects the differences between logged values and delivered ones.
class Differences {
 public:
  // Holds a reference, so the logged value must outlive this object.
  explicit Differences(const LogValue& logged) : logged_(logged) {}

  void Int(const char* key, int64_t value) {
    if (logged_.Int(key) != value)
      Note(key, std::to_string(logged_.Int(key)), std::to_string(value));
  }
  void Str(const char* key, const std::string& value) {
    if (logged_.Str(key) != value) Note(key, logged_.Str(key), value);
  }
  // Widens the first n delivered values to int64 before comparing them with the logged list, so
  // both the length and the values must agree.
  template <typename T>
  void Ints(const char* key, const T* values, size_t n) {
    std::vector<int64_t> delivered(values, values + n);
    if (logged_.Ints(key) != delivered) Note(key, "[...]", "other values");
  }
  void Ints(const char* key, const std::vector<int64_t>& values) {
    if (logged_.Ints(key) != values) Note(key, "[...]", "other values");
  }
  void Note(const std::string& what, const std::string& logged, const std::string& delivered) {
    text_ += " " + what + ": logged " + logged + ", delivered " + delivered + ";";
  }
  const std::string& Text() const { return text_; }

 private:
  const LogValue& logged_;
  std::string text_;
};

void CompareSnapshot(const LogValue& r, const QLMarketData_Packet& p, Differences& d) {
  d.Int("type", p.nType);
  d.Int("date", p.nDate);
  d.Int("time", streamtest::TimeOfDayMark(p.nTime, p.nMilliSecond));
  d.Int("pre_close", p.nPreClose);
  d.Int("open", p.nOpen);
  d.Int("high", p.nHigh);
  d.Int("low", p.nLow);
  d.Int("match", p.nMatch);
  d.Int("volume", p.iVolume);
  d.Int("turnover", p.iTurnover);
  // Index snapshots carry the three zdp counts instead of limits and price levels, so nothing else
  // is compared for them.
  if ((p.nType & 0xF0) == kIndexClass) {
    d.Ints("zdp", p.ABData.Indexs.nZDP, 3);
    return;
  }
  const auto& b = p.ABData.Sec;
  // The depth compared is the number of bid levels the log lists, so delivered levels deeper than
  // that are not checked.
  const size_t depth = r["bid_px"].Items().size();
  d.Int("high_limit", p.nHighLimit);
  d.Int("low_limit", p.nLowLimit);
  d.Int("trades", p.nMatchItems);
  d.Ints("bid_px", b.nBidPrice, depth);
  d.Ints("bid_vol", b.iBidVol, depth);
  d.Ints("ask_px", b.nAskPrice, depth);
  d.Ints("ask_vol", b.iAskVol, depth);
  // Order counts per level are compared only when the log has them.
  if (r.Has("bid_orders")) {
    d.Ints("bid_orders", b.nBidOrders, depth);
    d.Ints("ask_orders", b.nAskOrders, depth);
  }
}

void CompareQueue(const QL_OrderQueue_Packet& q, Differences& d) {
  d.Int("ask_time", q.nAskTime);
  d.Int("ask_price", q.nAskPrice);
  d.Int("ask_orders", q.nAskOrders);
  // The detail compared is as long as the order count, held to 0..50: a count of 60 compares 50
  // entries, and a negative count compares none.
  d.Ints("ask_detail", q.nAskDetail, size_t(std::clamp(q.nAskOrders, 0, 50)));
  d.Int("bid_time", q.nBidTime);
  d.Int("bid_price", q.nBidPrice);
  d.Int("bid_orders", q.nBidOrders);
  d.Ints("bid_detail", q.nBidDetail, size_t(std::clamp(q.nBidOrders, 0, 50)));
}

// A side's entries as the log lists them: up to the last that is not 0, as
// 16-bit values.
std::vector<int64_t> BrokerEntries(const int16_t* entries) {
  // Each side has 40 entries; trailing zeros are dropped and every kept entry is read unsigned, so
  // {5, -1, 0, ...} becomes {5, 65535}.
  size_t n = 40;
  while (n > 0 && entries[n - 1] == 0) --n;
  std::vector<int64_t> out;
  for (size_t i = 0; i < n; ++i) out.push_back(uint16_t(entries[i]));
  return out;
}

void CompareBrokers(const QL_BrokerQueue_Packet& q, Differences& d) {
  d.Int("ask_count", q.nAskBrokers);
  d.Ints("ask_brokers", BrokerEntries(q.sAskBroker));
  d.Int("bid_count", q.nBidBrokers);
  d.Ints("bid_brokers", BrokerEntries(q.sBidBroker));
}

void CompareItem(const QL_Step_Packet& s, Differences& d) {
  d.Int("time", streamtest::TimeOfDayMark(s.nTime, s.nMilliSecond));
  d.Int("price", s.nPrice);
  d.Int("volume", s.nVolume);
  d.Int("ask_order", s.nAskOrder);
  d.Int("bid_order", s.nBidOrder);
  d.Str("flag", LoggedTradeSide(s.chTradeFlag));
}

void CompareItem(const QL_Order_Packet& o, Differences& d) {
  d.Int("time", streamtest::TimeOfDayMark(o.nTime, o.nMilliSecond));
  d.Int("price", o.nPrice);
  d.Int("volume", o.nVolume);
  d.Int("order", o.nOrder);
  d.Str("kind", Char(o.chOrderKind));
  d.Str("function", Char(o.chFunctionCode));
}

// Transactions or orders: the items the security had before, then each item.
template <typename Item>
void CompareItems(const LogValue& r, int begin, const std::vector<Item>& got, Differences& d) {
  d.Int("first", begin);
  const std::vector<LogValue>& items = r["items"].Items();
  // When the counts differ, the items are not compared one by one.
  if (items.size() != got.size()) {
    d.Note("items", std::to_string(items.size()), std::to_string(got.size()));
    return;
  }
  for (size_t i = 0; i < items.size(); ++i) {
    Differences item(items[i]);
    CompareItem(got[i], item);
    // Each item's differences are nested under its index in this record's text.
    if (!item.Text().empty()) d.Note("item " + std::to_string(i), "", item.Text());
  }
}

std::string Describe(const ExpectedDelivery& e) {
  return e.record->Str("kind") + (e.queue != nullptr ? "+queue" : "") + " of " +
         e.record->Str("code") + " at " + std::to_string(e.record->Int("pos"));
}

std::string Describe(const Delivery& d) {
  return "type " + std::to_string(d.type) + " of " + Text(d.record.chCode, sizeof d.record.chCode);
}

}  // namespace

// True when there is no error, every session but the last got exactly its expected deliveries, and
// the last is short by at most tail: expected 10 and delivered 8 pass with a tail of 2 but not
// with a tail of 1.
bool MatchResult::CompleteBut(size_t tail) const {
  for (size_t i = 0; i + 1 < sessions.size(); ++i)
    if (sessions[i].delivered != sessions[i].expected) return false;
  return LastCompleteBut(tail);
}

bool MatchResult::LastCompleteBut(size_t tail) const {
  // Also fails when there are no sessions at all.
  return error.empty() && !sessions.empty() &&
         sessions.back().delivered + tail >= sessions.back().expected;
}

std::string MatchResult::Describe() const {
  std::ostringstream out;
  for (const SessionMatch& s : sessions) out << s.delivered << "/" << s.expected << " ";
  if (!error.empty()) out << "error: " << error;
  return out.str();
}

bool ServerRecords::Load(const std::string& path, std::string* error) {
  return qlxserver::ReadServerLog(path, &entries_, error);
}

std::vector<Session> ServerRecords::Sessions(int srv, int conn, const std::string& market) const {
  std::vector<SessionLog> logs;
  std::string lastPart;
  for (const LogValue& e : entries_) {
    if (e.Int("srv") != srv || e.Int("conn") != conn) continue;
    const std::string& ev = e.Str("ev");
    if (ev == "record" && e.Str("market") == market) {
      const std::string& part = e.Str("part");
      const bool snapshot = part == "snapshot";
      // A new session begins when a snapshot part follows any other part, so consecutive snapshot
      // records stay in one session. Records logged before the first snapshot belong to no
      // session, and code_table records never do.
      if (snapshot && lastPart != part) logs.emplace_back();
      lastPart = part;
      if (part != "code_table" && !logs.empty()) logs.back().records.push_back({&e, snapshot});
    } else if (ev == "packet" && e.Str("dir") == "out" && e.Int("msg_id") == qlxserver::ID_QLXAPI_DYNDATA &&
               e["body"].Str("market_key") == market && !e["cut"].AsBool() && !e.Has("error") &&
               !logs.empty()) {
      // Only outgoing data messages for this market that were sent uncut and without error count
      // toward what went out, and only once a session exists.
      const LogValue& body = e["body"];
      // Stream messages raise the stream mark; snapshot segments at positions 0 and -2 mark the
      // snapshot's start and end.
      if (body.Int("data_type") != kSnapshotData)
        logs.back().streamSent = std::max(logs.back().streamSent, body.Int("data_pos"));
      else if (body.Int("data_pos") == 0)
        logs.back().snapshotBegun = true;
      else if (body.Int("data_pos") == kLastSnapshotSegment)
        // An end sent before the session's first segment is an earlier
        // snapshot's, late.
        logs.back().snapshotSent = logs.back().snapshotBegun;
    }
  }
  std::vector<Session> sessions;
  for (const SessionLog& log : logs) {
    Session s = DeliveriesOfSession(log);
    // A session whose first record never went out whole expects nothing and is dropped, so
    // MatchSessions receives only non-empty sessions.
    if (!s.empty()) sessions.push_back(std::move(s));
  }
  return sessions;
}

std::vector<const LogValue*> ServerRecords::Messages(int srv, int conn, const std::string& dir,
                                                     int msgId) const {
  std::vector<const LogValue*> out;
  for (const LogValue& e : entries_) {
    // A conn of 0 matches packets of every connection on the server.
    if (e.Int("srv") == srv && (conn == 0 || e.Int("conn") == conn) && e.Str("ev") == "packet" &&
        e.Str("dir") == dir && e.Has("msg_id") && e.Int("msg_id") == msgId)
      out.push_back(&e);
  }
  return out;
}

std::string LoggedTradeSide(char chTradeFlag) {
  switch (chTradeFlag) {
    case 1:
      return "B";
    case 2:
      return "S";
    case 0:
      return "";
    default:
      // An unknown flag shows its number after a question mark, so it never equals a logged side.
      return "?" + std::to_string(int(chTradeFlag));
  }
}

// Empty text means the delivery is the expected one. Otherwise the first failing check on type,
// code or record number is described, or else all the field differences.
std::string Mismatch(const ExpectedDelivery& expected, const Delivery& got) {
  const LogValue& r = *expected.record;
  if (got.type != expected.type) return "delivered as type " + std::to_string(got.type);
  const std::string kind = r.Str("kind");
  const bool ofSecurity = r.Has("code");
  if (ofSecurity && Text(got.record.chCode, sizeof got.record.chCode) != r.Str("code"))
    return "delivered for " + Text(got.record.chCode, sizeof got.record.chCode);
  // Record numbers are compared in their low 16 bits only; new codes are not checked by number.
  if (ofSecurity && kind != "new_code" && (got.recordNumber & kRecordMask) != r.Int("rec"))
    return "record number " + std::to_string(got.recordNumber & kRecordMask);
  Differences d(r);
  if (kind == "snapshot") CompareSnapshot(r, got.record, d);
  if (kind == "flags") {
    d.Str("trade_flag", Char(got.record.chTradeFlag));
    d.Str("free_text", Text(got.record.chFreeText, sizeof got.record.chFreeText));
  }
  if (kind == "order_queue") CompareQueue(got.record.OrderQueue.Order, d);
  if (kind == "transactions") CompareItems(r, got.begin, got.steps, d);
  if (kind == "orders") CompareItems(r, got.begin, got.orders, d);
  if (kind == "name_change" || kind == "new_code")
    d.Str("name", Text(got.record.chName, sizeof got.record.chName));
  if (kind == "snapshot_time") {
    // A snapshot-time delivery carries its date in items and its time in itemSize.
    d.Int("date", got.items);
    d.Int("time", streamtest::TimeOfDayMark(got.itemSize, 0));
  }
  std::string text = d.Text();
  if (expected.queue != nullptr) {
    Differences q(*expected.queue);
    CompareQueue(got.record.OrderQueue.Order, q);
    // A delivery with side 0 is noted as lacking the queue that the log attached.
    if (got.side == 0) q.Note("side", "a queue", "none");
    if (!q.Text().empty()) text += " queue:" + q.Text();
  }
  if (expected.brokers != nullptr) {
    Differences b(*expected.brokers);
    CompareBrokers(got.record.OrderQueue.Broker, b);
    if (!b.Text().empty()) text += " brokers:" + b.Text();
  }
  return text;
}

MatchResult MatchSessions(const std::vector<Session>& sessions,
                          const std::vector<Delivery>& deliveries) {
  MatchResult result;
  // Each session starts with its expected count and nothing delivered.
  for (const Session& s : sessions) result.sessions.push_back({s.size(), 0});
  // The first session after `from` that delivery d begins; sessions.size()
  // when none does.
  const auto begun = [&](size_t from, const Delivery& d) {
    size_t later = from;
    while (later < sessions.size() && !Mismatch(sessions[later][0], d).empty()) ++later;
    return later;
  };
  // A delivery that is the next of its session may also begin a later one
  // (a snapshot of a security, unchanged since): the match goes on in the
  // session, and comes back to begin the later one there when it gets stuck.
  struct Choice {
    size_t delivery;
    size_t session;
    std::vector<SessionMatch> state;
  };
  std::vector<Choice> choices;
  std::string firstError;
  size_t current = 0;
  for (size_t i = 0; i < deliveries.size();) {
    const Delivery& d = deliveries[i];
    const size_t later = begun(current + 1, d);
    if (current < sessions.size()) {
      size_t& next = result.sessions[current].delivered;
      // A delivery that is the next expected one of the current session is taken there first. If a
      // later session could also begin with it, the counts before taking it are saved as a choice.
      if (next < sessions[current].size() && Mismatch(sessions[current][next], d).empty()) {
        if (later < sessions.size()) choices.push_back({i, later, result.sessions});
        ++next;
        ++i;
        continue;
      }
    }
    // Otherwise, a delivery that begins a later session moves the match there. The sessions
    // skipped keep their counts, so CompleteBut treats them as incomplete.
    if (later < sessions.size()) {
      current = later;
      result.sessions[current].delivered = 1;
      ++i;
      continue;
    }
    // The error kept is the first failure met, even if a later retry fails elsewhere.
    if (firstError.empty()) {
      std::ostringstream error;
      error << "delivery " << i << " (" << Describe(d) << ")";
      const size_t next = current < sessions.size() ? result.sessions[current].delivered : 0;
      if (current < sessions.size() && next < sessions[current].size()) {
        error << " is not the next of session " << current << ", "
              << Describe(sessions[current][next]) << ":" << Mismatch(sessions[current][next], d);
      } else {
        error << " is beyond every session";
      }
      firstError = error.str();
    }
    // With no choice left, the match stops here and keeps the counts reached so far.
    if (choices.empty()) {
      result.error = firstError;
      break;
    }
    // Takes the most recent choice: it restores the counts saved then, lets that delivery begin
    // the later session instead, and resumes with the next delivery. Each choice is tried only
    // once.
    const Choice choice = choices.back();
    choices.pop_back();
    result.sessions = choice.state;
    current = choice.session;
    result.sessions[current].delivered = 1;
    i = choice.delivery + 1;
  }
  return result;
}

std::vector<Delivery> DeliveriesOf(const std::vector<Delivery>& all, const std::string& market,
                                   int index) {
  std::vector<Delivery> out;
  // Keeps the deliveries of one market and index, in their original order.
  for (const Delivery& d : all)
    if (d.market == market && d.index == index) out.push_back(d);
  return out;
}

}  // namespace clienttest
