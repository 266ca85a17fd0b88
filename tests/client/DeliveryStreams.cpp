/*
 * Turns a test server's log and the client's delivered messages into per-security lists of text
 * lines for quotes, transactions, orders and order queues, and compares the two with gtest
 * failures. SentRecords picks one connection's record lines, ExpectedStream turns them into the
 * lines the client should deliver, and ReceivedStream formats delivered messages the same way.
 * ExpectSameLines and ExpectSameQueues then compare the two Streams code by code. Both sides share
 * QuoteHead and List, so equal text means equal fields. ExpectCodeInfos checks the code
 * information attached to delivered records against the codes the log announced.
 */
#include "tests/client/DeliveryStreams.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>

namespace apitest {

using qlxserver::LogValue;

namespace {

constexpr int kBookLevels = 10;
constexpr int kQueueVolumes = 50;
// A quote record whose type has a high nibble of 0 is an index: its line carries no limits or
// book, as with QuoteLine of QLX_INDEX_DATA.
constexpr int kIndexClass = 0x00;

// Market ids of the market codes the test server carries.
int MarketIdOf(const std::string& marketCode) {
  // Any other market code gives -1, which ExpectCodeInfos then compares with the delivered market
  // id.
  if (marketCode == "SZ") return 0;
  if (marketCode == "SH") return 1;
  if (marketCode == "HK") return 6;
  return -1;
}

// Text up to the first '-': "SZ-2-0" gives "SZ"; with no '-', find gives npos and the whole key
// comes back.
std::string MarketCodeOf(const std::string& key) {
  return key.substr(0, key.find('-'));
}

// Part n (0 the market code) of a market key "SZ-2-0" as a number.
int KeyNumber(const std::string& key, int n) {
  // Steps past n dashes: for "SZ-2-0", n = 1 stops after the first '-' and atoi reads "2-0" as 2,
  // n = 2 reads 0; a key with fewer dashes gives 0, as does n = 0 on the letters.
  size_t at = 0;
  for (int i = 0; i < n && at != std::string::npos; ++i) {
    at = key.find('-', at);
    if (at != std::string::npos) ++at;
  }
  return at == std::string::npos ? 0 : std::atoi(key.c_str() + at);
}

template <size_t N>
std::string Text(const char (&field)[N]) {
  // strnlen stops at N, so a field filled to its end without a terminator still yields all N
  // characters.
  return std::string(field, strnlen(field, N));
}

// HHMMSSmmm of seconds since midnight and milliseconds.
int64_t TimeMark(int64_t seconds, int64_t ms) {
  // E.g. 34200 seconds and 5 ms: 9 hours, 30 minutes and 0 seconds make 93000, times 1000 plus 5
  // gives 93000005.
  return (seconds / 3600 * 10000 + seconds / 60 % 60 * 100 + seconds % 60) * 1000 + ms;
}

int64_t SecondsOf(int64_t mark) {
  const int64_t s = mark / 1000;
  // Inverse of TimeMark without the milliseconds: 93000005 drops to 93000, which gives 9*3600 +
  // 30*60 = 34200.
  return s / 10000 * 3600 + s / 100 % 100 * 60 + s % 100;
}

// A list of values, padded with zeros to n entries.
template <typename T>
std::string List(const T* values, int n) {
  std::ostringstream out;
  // Reads exactly n values; they are joined by commas without spaces and widened to int64_t so
  // char-sized fields print as numbers.
  for (int i = 0; i < n; ++i) out << (i > 0 ? "," : "") << int64_t(values[i]);
  return out.str();
}

std::string List(std::vector<int64_t> values, int n) {
  // Resizing pads with zeros or cuts to n, so a log list shorter than a delivered record's fixed
  // arrays still lines up with them.
  values.resize(size_t(n), 0);
  return List(values.data(), n);
}

// A quote line: the values every quote record carries, then the book of a
// market record.
std::string QuoteHead(const std::string& code, int64_t day, int64_t tradingDay, int64_t time,
                      int64_t preClose, int64_t open, int64_t high, int64_t low, int64_t match,
                      int64_t volume, int64_t turnover) {
  std::ostringstream out;
  out << code << " day=" << day << " trading=" << tradingDay << " time=" << time
      << " pre=" << preClose << " open=" << open << " high=" << high << " low=" << low
      << " last=" << match << " vol=" << volume << " turnover=" << turnover;
  return out.str();
}

std::string QuoteOfLog(const SentRecord& r, int tableDate) {
  const LogValue& v = *r.line;
  // A log date of 0 falls back to the table date; the trading day is always the table date.
  const int64_t date = v.Int("date");
  std::string line = QuoteHead(r.koraCode, date != 0 ? date : tableDate, tableDate, v.Int("time"),
                               v.Int("pre_close"), v.Int("open"), v.Int("high"), v.Int("low"),
                               v.Int("match"), v.Int("volume"), v.Int("turnover"));
  // Index-class records stop after the head, like the delivered index line, which has no book.
  if ((v.Int("type") & 0xF0) == kIndexClass) return line;
  std::ostringstream out;
  out << " limits=" << v.Int("high_limit") << "," << v.Int("low_limit")
      << " trades=" << v.Int("trades") << " ask=" << List(v.Ints("ask_px"), kBookLevels)
      << " askvol=" << List(v.Ints("ask_vol"), kBookLevels)
      << " bid=" << List(v.Ints("bid_px"), kBookLevels)
      << " bidvol=" << List(v.Ints("bid_vol"), kBookLevels);
  return line + out.str();
}

// The nBSFlag a transaction is delivered with, from the side the server's
// log shows for it: "B" (the stream's 1) and "S" (its 2) as they are, no side
// (0) as a space.
std::string TradeFlag(const std::string& flag) {
  if (flag == "B") return "B";
  if (flag == "S") return "S";
  // Any other flag, the empty one included, becomes a space.
  return " ";
}

std::string OneChar(const std::string& text) {
  // An empty log value becomes one NUL character rather than nothing, so the expected line keeps a
  // character in that field.
  return text.empty() ? std::string(1, '\0') : text;
}

std::string QueueSideLine(char side, int64_t time, int64_t price, int64_t orders,
                          const std::vector<int64_t>& detail) {
  std::ostringstream out;
  // Items are the orders clamped to 0..50: orders 73 gives 50 items, -2 gives 0, and List pads or
  // cuts the detail to that count.
  const int64_t items = std::min<int64_t>(std::max<int64_t>(orders, 0), kQueueVolumes);
  out << side << " time=" << time << " price=" << price << " orders=" << orders
      << " items=" << items << " volumes=" << List(detail, int(items));
  return out.str();
}

// A queue side's time: the security's milliseconds go with it when it is the
// security's second.
int64_t QueueTime(int64_t sideSeconds, int64_t securityMark) {
  // E.g. side seconds 34200 and security mark 93000123: SecondsOf gives 34200, the same second, so
  // the result is 93000123; a side at 34199 gets 92959000.
  return TimeMark(sideSeconds, sideSeconds == SecondsOf(securityMark) ? securityMark % 1000 : 0);
}

}  // namespace

std::vector<SentRecord> SentRecords(const std::vector<LogValue>& log, int srv, int conn,
                                    size_t fromLine) {
  std::vector<SentRecord> sent;
  for (size_t i = fromLine; i < log.size(); ++i) {
    const LogValue& line = log[i];
    // Only record events of the given server and connection count, from fromLine on, so earlier
    // lines of the log can be skipped.
    if (line.Str("ev") != "record" || line.Int("srv") != srv || line.Int("conn") != conn) continue;
    SentRecord r;
    r.market = line.Str("market");
    r.part = line.Str("part");
    r.kind = line.Str("kind");
    // The client's code is the server's code, a dot and the market code, e.g. "000001.SZ" for
    // market "SZ-2-0"; records without a code get an empty one.
    r.koraCode = line.Has("code") ? line.Str("code") + "." + MarketCodeOf(r.market) : "";
    // Points into log, so the log must not be resized or destroyed while the records or Streams
    // built from them are used.
    r.line = &line;
    sent.push_back(r);
  }
  return sent;
}

int64_t Stream::Count(const LinesByCode& lines) const {
  int64_t n = 0;
  for (const auto& entry : lines) n += int64_t(entry.second.size());
  return n;
}

Stream ExpectedStream(const std::vector<SentRecord>& sent, int tableDate) {
  Stream s;
  std::map<std::string, std::string> state;     // the latest quote line of each security
  std::map<std::string, int64_t> securityTime;  // and its time
  for (size_t i = 0; i < sent.size(); ++i) {
    const SentRecord& r = sent[i];
    const LogValue& v = *r.line;
    // Code records fill the table ExpectCodeInfos checks; a later record of the same code
    // overwrites the earlier one.
    if (r.kind == "code" || r.kind == "new_code") {
      s.codes[r.koraCode] = CodeEntry{r.market, v.Str("code"), v.Str("name"), int(v.Int("type"))};
    } else if (r.kind == "snapshot") {
      state[r.koraCode] = QuoteOfLog(r, tableDate);
      securityTime[r.koraCode] = v.Int("time");
      s.quotes[r.koraCode].push_back(state[r.koraCode]);
    } else if (r.kind == "flags") {
      // A flags record repeats the security's latest quote line; before any snapshot of it,
      // operator[] yields an empty line.
      s.quotes[r.koraCode].push_back(state[r.koraCode]);
    } else if (r.kind == "transactions") {
      const int64_t first = v.Int("first");
      const std::vector<LogValue>& items = v["items"].Items();
      for (size_t k = 0; k < items.size(); ++k) {
        const LogValue& t = items[k];
        std::ostringstream out;
        // Indexes run on from the record's first; turnover is volume * price / 10000 in integer
        // division, e.g. 100 * 100000 / 10000 = 1000.
        out << "index=" << first + int64_t(k) << " day=" << tableDate << " time=" << t.Int("time")
            << " price=" << t.Int("price") << " vol=" << t.Int("volume")
            << " turnover=" << t.Int("volume") * t.Int("price") / 10000
            << " bs=" << TradeFlag(t.Str("flag")) << " ask=" << t.Int("ask_order")
            << " bid=" << t.Int("bid_order");
        s.transactions[r.koraCode].push_back(out.str());
      }
    } else if (r.kind == "orders") {
      for (const LogValue& o : v["items"].Items()) {
        std::ostringstream out;
        out << "day=" << tableDate << " time=" << o.Int("time") << " order=" << o.Int("order")
            << " price=" << o.Int("price") << " vol=" << o.Int("volume")
            << " kind=" << OneChar(o.Str("kind")) << " function=" << OneChar(o.Str("function"));
        s.orders[r.koraCode].push_back(out.str());
      }
    } else if (r.kind == "order_queue") {
      // A queue followed by its security's snapshot is delivered with it,
      // so it takes the time of that snapshot.
      int64_t mark = securityTime[r.koraCode];
      // Only the next record of the same market is looked at: if it is this security's snapshot
      // its time is used, otherwise the latest snapshot time seen, or 0 when there was none.
      for (size_t j = i + 1; j < sent.size(); ++j) {
        if (sent[j].market != r.market) continue;
        if (sent[j].kind == "snapshot" && sent[j].koraCode == r.koraCode)
          mark = sent[j].line->Int("time");
        break;
      }
      s.queues[r.koraCode].push_back(
          {QueueSideLine('A', QueueTime(v.Int("ask_time"), mark), v.Int("ask_price"),
                         v.Int("ask_orders"), v.Ints("ask_detail")),
           QueueSideLine('B', QueueTime(v.Int("bid_time"), mark), v.Int("bid_price"),
                         v.Int("bid_orders"), v.Ints("bid_detail"))});
    }
  }
  return s;
}

std::string QuoteLine(const QLX_MARKET_DATA& r) {
  std::ostringstream out;
  out << QuoteHead(Text(r.szKoraCode), r.nActionDay, r.nTradingDay, r.nTime, r.nPreClose, r.nOpen,
                   r.nHigh, r.nLow, r.nMatch, r.iVolume, r.iTurnover)
      << " limits=" << r.nHighLimited << "," << r.nLowLimited << " trades=" << r.nNumTrades
      << " ask=" << List(r.nAskPrice, kBookLevels) << " askvol=" << List(r.nAskVol, kBookLevels)
      << " bid=" << List(r.nBidPrice, kBookLevels) << " bidvol=" << List(r.nBidVol, kBookLevels);
  return out.str();
}

std::string QuoteLine(const QLX_INDEX_DATA& r) {
  return QuoteHead(Text(r.szKoraCode), r.nActionDay, r.nTradingDay, r.nTime, r.nPreCloseIndex,
                   r.nOpenIndex, r.nHighIndex, r.nLowIndex, r.nLastIndex, r.iTotalVolume,
                   r.iTurnover);
}

std::string TransactionLine(const QLX_TRANSACTION& r) {
  std::ostringstream out;
  out << "index=" << r.nIndex << " day=" << r.nActionDay << " time=" << r.nTime
      << " price=" << r.nPrice << " vol=" << r.nVolume << " turnover=" << r.nTurnover
      << " bs=" << char(r.nBSFlag) << " ask=" << r.nAskOrder << " bid=" << r.nBidOrder;
  return out.str();
}

std::string OrderLine(const QLX_ORDER& r) {
  std::ostringstream out;
  out << "day=" << r.nActionDay << " time=" << r.nTime << " order=" << r.nOrder
      << " price=" << r.nPrice << " vol=" << r.nVolume << " kind=" << r.chOrderKind
      << " function=" << r.chFunctionCode;
  return out.str();
}

std::string QueueLine(const QLX_ORDER_QUEUE& r) {
  std::vector<int64_t> volumes(r.nABVolume, r.nABVolume + 200);
  // Entries past nABItems must be 0: the line lists them when they are not.
  int listed = std::max(0, std::min(r.nABItems, 200));
  // E.g. nABItems 3 with slot 7 nonzero lists 8 values, so the line differs from the expected one,
  // which lists only the items.
  for (int i = listed; i < 200; ++i)
    if (volumes[size_t(i)] != 0) listed = i + 1;
  std::ostringstream out;
  out << char(r.nSide) << " time=" << r.nTime << " price=" << r.nPrice << " orders=" << r.nOrders
      << " items=" << r.nABItems << " volumes=" << List(volumes, listed);
  return out.str();
}

// Each record of a market, index, transaction or order message becomes one line under its code;
// other message ids add nothing in this loop.
Stream ReceivedStream(const std::vector<std::shared_ptr<const Received>>& data) {
  Stream s;
  for (const std::shared_ptr<const Received>& received : data) {
    const DeliveredMsg& m = received->msg;
    for (int i = 0; i < m.Count(); ++i) {
      switch (m.nMsgID) {
        case MSG_DATA_MARKET: {
          const QLX_MARKET_DATA r = m.At<QLX_MARKET_DATA>(i);
          s.quotes[Text(r.szKoraCode)].push_back(QuoteLine(r));
          break;
        }
        case MSG_DATA_INDEX: {
          const QLX_INDEX_DATA r = m.At<QLX_INDEX_DATA>(i);
          s.quotes[Text(r.szKoraCode)].push_back(QuoteLine(r));
          break;
        }
        case MSG_DATA_TRANSACTION: {
          const QLX_TRANSACTION r = m.At<QLX_TRANSACTION>(i);
          s.transactions[Text(r.szKoraCode)].push_back(TransactionLine(r));
          break;
        }
        case MSG_DATA_ORDER: {
          const QLX_ORDER r = m.At<QLX_ORDER>(i);
          s.orders[Text(r.szKoraCode)].push_back(OrderLine(r));
          break;
        }
        default:
          break;
      }
    }
    // An order-queue message's records stay together as one group filed under the first record's
    // code, since ExpectSameQueues compares whole messages.
    if (m.nMsgID == MSG_DATA_ORDERQUEUE && m.Count() > 0) {
      std::vector<std::string> lines;
      for (int i = 0; i < m.Count(); ++i) lines.push_back(QueueLine(m.At<QLX_ORDER_QUEUE>(i)));
      s.queues[Text(m.At<QLX_ORDER_QUEUE>(0).szKoraCode)].push_back(lines);
    }
  }
  return s;
}

// Codes missing from received compare against an empty list; a difference is reported once per
// code, at its first differing index, and then codes received but never sent are reported.
void ExpectSameLines(const LinesByCode& expected, const LinesByCode& received, const char* kind) {
  for (const auto& entry : expected) {
    const auto found = received.find(entry.first);
    const std::vector<std::string> none;
    const std::vector<std::string>& got = found != received.end() ? found->second : none;
    if (got == entry.second) continue;
    size_t i = 0;
    while (i < got.size() && i < entry.second.size() && got[i] == entry.second[i]) ++i;
    ADD_FAILURE() << entry.first << ": " << got.size() << " " << kind << " received, "
                  << entry.second.size() << " sent; first difference at " << i << ":\n  sent     "
                  << (i < entry.second.size() ? entry.second[i] : "(none)") << "\n  received "
                  << (i < got.size() ? got[i] : "(none)");
  }
  for (const auto& entry : received)
    if (expected.count(entry.first) == 0)
      ADD_FAILURE() << entry.first << ": " << entry.second.size() << " " << kind
                    << " received of a security the server sent none of";
}

void ExpectSameQueues(const Stream& expected, const Stream& received) {
  for (const auto& entry : expected.queues) {
    const auto found = received.queues.find(entry.first);
    // ASSERT returns from the function, so a missing code or a count mismatch ends the whole
    // comparison.
    ASSERT_NE(found, received.queues.end()) << entry.first << ": no order queue received";
    const auto& got = found->second;
    ASSERT_EQ(got.size(), entry.second.size()) << entry.first << ": order-queue messages";
    for (size_t i = 0; i < got.size(); ++i) {
      std::string sides;
      for (const std::string& line : got[i]) {
        // A line's first character picks the expected side, 'A' the first and anything else the
        // second; the sides must come as A, B, or A then B.
        const size_t side = line[0] == 'A' ? 0 : 1;
        sides += line[0];
        EXPECT_EQ(line, entry.second[i][side]) << entry.first << " queue message " << i;
      }
      EXPECT_TRUE(sides == "A" || sides == "B" || sides == "AB")
          << entry.first << " queue message " << i << " sides " << sides;
    }
  }
  EXPECT_EQ(received.queues.size(), expected.queues.size());
}

void ExpectCodeInfos(const std::vector<std::shared_ptr<const Received>>& data,
                     const std::map<std::string, CodeEntry>& codes) {
  std::map<std::string, bool> quoted;
  for (const std::shared_ptr<const Received>& received : data) {
    const DeliveredMsg& m = received->msg;
    const bool quote = m.nMsgID == MSG_DATA_MARKET || m.nMsgID == MSG_DATA_INDEX;
    for (size_t i = 0; i < received->infos.size(); ++i) {
      // Every record type with code information begins with the code.
      char koraCode[32];
      // Reads the first 32 bytes of record i, records being nItemSize apart; Text then stops at
      // the first NUL.
      std::memcpy(koraCode, m.body.data() + i * size_t(m.nItemSize), sizeof koraCode);
      const std::string code = Text(koraCode);
      const QLX_CODE_INFO* info = received->infos[i].get();
      if (quote) quoted[code] = true;
      // A record without code information fails if its code was already quoted, a quote record
      // itself included, since quoted is set before this check.
      if (info == nullptr) {
        EXPECT_FALSE(quoted[code])
            << code << ": record " << m.nMsgID << " without code information";
        continue;
      }
      const auto entry = codes.find(code);
      ASSERT_NE(entry, codes.end()) << code;
      const CodeEntry& e = entry->second;
      const std::string key = e.market;
      EXPECT_EQ(Text(info->chCode), e.code);
      EXPECT_EQ(Text(info->chName), e.name) << code;
      EXPECT_EQ(info->nType, e.type) << code;
      // Market id, data level and test flag come from the market key's parts, e.g. "SZ-2-0" gives
      // 0, 2 and 0.
      EXPECT_EQ(info->nMarketID, MarketIdOf(MarketCodeOf(key))) << code;
      EXPECT_EQ(info->nDataLevel, KeyNumber(key, 1)) << code;
      EXPECT_EQ(info->nTestFlag, KeyNumber(key, 2)) << code;
    }
  }
}

}  // namespace apitest
