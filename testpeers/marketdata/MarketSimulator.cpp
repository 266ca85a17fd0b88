/*
 * Generates one market's simulated trading day for stream tests. A seeded generator, used through
 * Pick, drives every choice, so the same setup, date and seed give the same choices. The
 * securities live in builder_. The simulator edits them in place through At(index).now and then
 * has builder_ encode snapshots, transactions, orders, queues or rarer records. The constructor
 * lists and opens the setup's securities, and CodeTable and AppendSnapshot produce the starting
 * data. Each Step then advances the clock by one millisecond and makes one change among the first
 * tradable_ securities.
 */
#include "testpeers/marketdata/MarketSimulator.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "QLSave/StoredTime.h"

namespace streamtest {

namespace {

constexpr int kOpenMs = 34200000;            // 09:30:00.000
constexpr int kCloseMs = 54000000;           // 15:00:00.000
constexpr int kStepsPerSnapshotTime = 1000;  // one exchange snapshot time a market second
constexpr int32_t kTick = 100;               // 0.01 in units of 1/10000
constexpr int32_t kLot = 100;
constexpr int kShareType = 0x10;
constexpr int kIndexType = 0x00;
constexpr int kOrderCountBookFlags = 128;  // book flags: levels carry order counts
constexpr int kMaxNewCodes = 5;            // new codes announced in the stream
constexpr int kMostSecurities = 65534;     // of a market's setup
constexpr int kPercentRare = 3;            // steps that make a rare record

// Market ids of the market codes the simulator knows; the id matters only to
// the code-table encoder.
constexpr int kUnknownMarketId = -1;
int MarketIdOf(const std::string& code) {
  if (code == "SZ") return 0;
  if (code == "SH") return 1;
  if (code == "HK") return 6;
  if (code == "BBQ") return 30;
  return kUnknownMarketId;
}

struct KeyParts {
  std::string code;
  int level = 0;
  int number = 0;
};

// Splits a key on its first two hyphens: "SH-2-7" gives code SH, level 2 and number 7, while "HK"
// gives code HK with level and number 0. atoi turns a non-numeric part into 0.
KeyParts SplitKey(const std::string& key) {
  KeyParts parts;
  const size_t first = key.find('-');
  parts.code = key.substr(0, first);
  if (first != std::string::npos) {
    parts.level = std::atoi(key.c_str() + first + 1);
    const size_t second = key.find('-', first + 1);
    if (second != std::string::npos) parts.number = std::atoi(key.c_str() + second + 1);
  }
  return parts;
}

// Removes a side's best level: the others move up, the last repeats one
// tick further out.
void RemoveTop(int32_t* price, int64_t* vol, int32_t* orders, int32_t step) {
  // Shifting up leaves index 9 unchanged, so the new last level repeats the old last volume and
  // order count; step is negative for bids and positive for asks.
  std::copy(price + 1, price + 10, price);
  std::copy(vol + 1, vol + 10, vol);
  std::copy(orders + 1, orders + 10, orders);
  price[9] = price[8] + step;
}

// Adds a best level at price: the others move down, the last drops out.
void AddTop(int32_t* price, int64_t* vol, int32_t* orders, int32_t at, int64_t volume) {
  // copy_backward is used because the ranges overlap and move toward the end; the new best level
  // starts with one order.
  std::copy_backward(price, price + 9, price + 10);
  std::copy_backward(vol, vol + 9, vol + 10);
  std::copy_backward(orders, orders + 9, orders + 10);
  price[0] = at;
  vol[0] = volume;
  orders[0] = 1;
}

}  // namespace

bool ParseMarketSetup(const std::string& text, MarketSetup* setup, std::string* error) {
  std::vector<std::string> parts;
  for (size_t from = 0;;) {
    const size_t colon = text.find(':', from);
    // Splits on every colon; with npos, substr takes the rest, so "SH:shares:500" gives three
    // parts.
    parts.push_back(text.substr(from, colon - from));
    if (colon == std::string::npos) break;
    from = colon + 1;
  }
  if (parts.size() < 2 || parts.size() > 3 || parts[0].empty()) {
    *error = "a market is KEY:KIND[:COUNT]: " + text;
    return false;
  }
  MarketSetup s;
  s.key = parts[0];
  if (parts[1] == "shares") {
    s.kind = MarketKind::kShares;
    s.securities = 3000;
  } else if (parts[1] == "index") {
    s.kind = MarketKind::kIndexes;
    s.securities = 20;
  } else if (parts[1] == "hk") {
    s.kind = MarketKind::kHongKong;
    s.securities = 200;
  } else {
    *error = "market kind must be shares, index or hk: " + text;
    return false;
  }
  if (parts.size() == 3) {
    char* end = nullptr;
    const long count = std::strtol(parts[2].c_str(), &end, 10);
    // An empty or partly numeric count fails, because end must reach the terminator and 0 is below
    // the lower bound.
    if (*end != '\0' || count < 1 || count > kMostSecurities) {
      *error = "security count must be 1 to " + std::to_string(kMostSecurities) + ": " + text;
      return false;
    }
    s.securities = int(count);
  }
  *setup = s;
  return true;
}

int BookDepthOf(const MarketSetup& setup) {
  // Ten levels for Hong Kong or for a level-2 key such as "SZ-2", five otherwise.
  return setup.kind == MarketKind::kHongKong || SplitKey(setup.key).level == 2 ? 10 : 5;
}

bool BookOrderCountsOf(const MarketSetup& setup) { return setup.kind == MarketKind::kHongKong; }

int TimeOfDayMark(int32_t time, int32_t milliSecond) {
  // Takes the seconds of the day kept by kSecondsMask and writes them as HHMMSS followed by
  // milliseconds; 34200 s and 5 ms give 93000005.
  const int s = time & kSecondsMask;
  return ((s / 3600) * 10000 + (s / 60 % 60) * 100 + s % 60) * 1000 + milliSecond;
}

MarketSimulator::MarketSimulator(const MarketSetup& setup, int date, uint32_t seed)
    : setup_(setup),
      marketCode_(SplitKey(setup.key).code),
      date_(date),
      rng_(seed),
      builder_(MarketIdOf(marketCode_), BookDepthOf(setup),
               BookOrderCountsOf(setup) ? kOrderCountBookFlags : 0),
      hasOrderQueues_(setup.kind == MarketKind::kShares && SplitKey(setup.key).level == 2),
      clockMs_(kOpenMs) {
  // Each listing also opens the security's starting values; tradable_ then covers all of them.
  for (int i = 0; i < setup_.securities; ++i) ListNewSecurity();
  tradable_ = Count();
}

std::vector<char> MarketSimulator::CodeTable() {
  const KeyParts key = SplitKey(setup_.key);
  // The table is the two fixed lead bytes followed by the builder's code-table block.
  std::vector<char> table = {char(0xFF), char(0xFF)};
  const std::vector<char> block =
      builder_.CodeTableBlock(date_, key.code.c_str(), key.level, key.number);
  table.insert(table.end(), block.begin(), block.end());
  return table;
}

int MarketSimulator::ListNewSecurity() {
  const std::string code = NextCode();
  const std::string name = marketCode_ + " " + code;
  const int index = builder_.AddSecurity(
      code.c_str(), name.c_str(), setup_.kind == MarketKind::kIndexes ? kIndexType : kShareType);
  Open(index);
  return index;
}

void MarketSimulator::AppendSnapshot(int kinds) {
  builder_.ResetReceiver();
  // tradable_ is refreshed here, so securities listed since the previous snapshot become eligible
  // for steps.
  tradable_ = Count();
  const bool queues = (kinds & kDataKindQueues) != 0;
  for (int i = 0; i < std::min(Count(), kNumberedSecurities); ++i) {
    builder_.Snapshot(i);
    builder_.ExchangeInfo(i);
    if (queues && hasOrderQueues_) builder_.OrderQueue(i);
    if (queues && setup_.kind == MarketKind::kHongKong) builder_.BrokerQueue(i);
  }
  builder_.SnapshotTime(date_, clockMs_ / 1000);
}

void MarketSimulator::Step(int kinds) {
  ++steps_;
  // Each step is one millisecond after the open, held at the close; step 1000 gives 34201000 and a
  // snapshot time for second 34201.
  clockMs_ = int(std::min<int64_t>(kOpenMs + steps_, kCloseMs));
  if (steps_ % kStepsPerSnapshotTime == 0) builder_.SnapshotTime(date_, clockMs_ / 1000);
  // With no tradable securities, a step only moves the clock.
  if (tradable_ == 0) return;
  // About 3 steps in 100 make a rare record instead of a regular change.
  if (Pick(1, 100) <= kPercentRare) {
    RareEvent(PickSecurity());
  } else if (setup_.kind == MarketKind::kIndexes) {
    IndexStep();
  } else {
    ShareStep(kinds);
  }
}

void MarketSimulator::Open(int index) {
  QLMarketData_Packet& p = builder_.At(index).now;
  if (setup_.kind == MarketKind::kIndexes) {
    // Index levels start between 1000 and 5000 in units of 1/10000, with previous close, open,
    // high, low and last all equal.
    const int32_t value = Pick(1000, 5000) * 10000;
    p.nDate = date_;
    p.nTime = kOpenMs / 1000;
    p.nPreClose = p.nOpen = p.nHigh = p.nLow = p.nMatch = value;
    p.iVolume = int64_t(Pick(1, 100)) * 1000000;
    p.iTurnover = p.iVolume * Pick(5, 50);
    p.iBuyVolume = p.iVolume / 2;
    p.iSaleVolume = p.iVolume - p.iBuyVolume;
    auto& x = p.ABData.Indexs;
    x.nStocks = Pick(50, 1000);
    // Stocks split into thirds with the remainder in the last bucket; 100 gives 33, 33 and 34.
    x.nZDP[0] = x.nStocks / 3;
    x.nZDP[1] = x.nStocks / 3;
    x.nZDP[2] = x.nStocks - x.nZDP[0] - x.nZDP[1];
    return;
  }
  // Shares start at a price from 2.00 to 99.99, that is 200 to 9999 ticks.
  OpenBook(p, date_, kOpenMs / 1000, Pick(200, 9999) * kTick);
  if (setup_.kind == MarketKind::kHongKong) {
    for (int l = 0; l < 10; ++l) {
      p.ABData.Sec.nAskOrders[l] = Pick(1, 30);
      p.ABData.Sec.nBidOrders[l] = Pick(1, 30);
    }
    MoveBrokers(p);
    MoveBrokers(p);
  }
}

// Inclusive range: lo plus the generator's value modulo the span, so Pick(1, 100) yields 1 through
// 100; hi must not be below lo.
int MarketSimulator::Pick(int lo, int hi) { return lo + int(rng_() % unsigned(hi - lo + 1)); }

// Seven steps in ten go to the busiest tenth of the securities.
int MarketSimulator::PickSecurity() {
  const int trading = std::min(tradable_, kNumberedSecurities);
  const int busy = std::max(1, trading / 10);
  // With 3000 tradable securities, the busiest 300 (indexes 0 to 299) get seven picks in ten;
  // fewer than 20 still leave one busy security.
  return Pick(0, 9) < 7 ? Pick(0, busy - 1) : Pick(0, trading - 1);
}

void MarketSimulator::Stamp(QLMarketData_Packet& p) const {
  p.nTime = clockMs_ / 1000;
  p.nMilliSecond = clockMs_ % 1000;
}

// Trades 35 %, order-book changes 20 %, queue changes 15 %, new orders 30 %
// (Hong Kong: trades, having no order-by-order data).
void MarketSimulator::ShareStep(int kinds) {
  const int i = PickSecurity();
  QLMarketData_Packet& p = builder_.At(i).now;
  const int r = Pick(0, 99);
  // r runs from 0 to 99: below 35 is a trade, 35 to 54 a book change, 55 to 69 a queue change, and
  // 70 up new orders. A queue step on a market with neither queue kind falls through to a book
  // change.
  const bool queueStep = r >= 55 && r < 70;
  if (r < 35 || (r >= 70 && setup_.kind == MarketKind::kHongKong)) {
    Trade(i, kinds);
  } else if (r >= 70) {
    NewOrders(i, kinds);
  } else if (queueStep && setup_.kind == MarketKind::kHongKong) {
    MoveBrokers(p);
    if (kinds & kDataKindQueues) builder_.BrokerQueue(i);
  } else if (queueStep && hasOrderQueues_) {
    // The best bid's queue changes with the volume at that level.
    Stamp(p);
    MoveQueue(rng_, p);
    MoveBook(p, 1);
    if (kinds & kDataKindQueues) builder_.OrderQueue(i);
    builder_.Snapshot(i);
  } else {
    Stamp(p);
    MoveBook(p, Pick(1, 3));
    builder_.Snapshot(i);
  }
}

void MarketSimulator::IndexStep() {
  const int i = PickSecurity();
  QLMarketData_Packet& p = builder_.At(i).now;
  Stamp(p);
  // The level moves up to 20 ticks either way but never drops below one tick.
  p.nMatch = std::max(kTick, p.nMatch + Pick(-20, 20) * kTick);
  p.nHigh = std::max(p.nHigh, p.nMatch);
  p.nLow = std::min(p.nLow, p.nMatch);
  const int64_t volume = int64_t(Pick(1, 1000)) * 10000;
  const int64_t bought = volume * Pick(0, 10) / 10;
  p.iVolume += volume;
  p.iTurnover += volume * Pick(5, 50);
  p.iBuyVolume += bought;
  p.iSaleVolume += volume - bought;
  // One stock moves between up, flat and down.
  auto& zdp = p.ABData.Indexs.nZDP;
  const int from = Pick(0, 2);
  // An empty bucket leaves the counts unchanged; otherwise one stock moves to one of the other two
  // buckets, e.g. from 2 to 0 or 1.
  if (zdp[from] > 0) {
    --zdp[from];
    ++zdp[(from + Pick(1, 2)) % 3];
  }
  builder_.Snapshot(i);
}

// A trade of one to three fills at the new last price, the transactions
// that report it and the book's answer.
void MarketSimulator::Trade(int index, int kinds) {
  QLMarketData_Packet& p = builder_.At(index).now;
  auto& b = p.ABData.Sec;
  Stamp(p);
  const int move = Pick(-2, 2);
  // The new last price stays within the security's price limits.
  p.nMatch = std::clamp(p.nMatch + move * kTick, p.nLowLimit, p.nHighLimit);
  // The side that made the trade: the one the price moved for; at an
  // unchanged price either at even odds, and one time in five neither.
  const int coin = move == 0 ? Pick(0, 4) : 0;
  const char side = move > 0   ? kTradeBuy
                    : move < 0 ? kTradeSell
                    : coin == 0 ? kTradeNoSide
                    : coin % 2  ? kTradeBuy
                                : kTradeSell;
  std::vector<QL_Step_Packet> fills;
  QL_Step_Packet s = p.Step;
  // Fills start from the previous step record, so order numbers keep rising across trades.
  for (int n = Pick(1, 3); n > 0; --n) {
    s.nTime = p.nTime;
    s.nMilliSecond = p.nMilliSecond;
    s.nPrice = p.nMatch;
    s.nVolume = Pick(1, 50) * kLot;
    s.chTradeFlag = side;
    s.nAskOrder += Pick(1, 5);
    s.nBidOrder += Pick(1, 5);
    fills.push_back(s);
    p.iVolume += s.nVolume;
    // Turnover divides by 10000 for the price unit; 500 shares at 123400 (12.34) add 6170.
    p.iTurnover += int64_t(s.nVolume) * s.nPrice / 10000;
    ++p.nMatchItems;
  }
  p.Step = s;
  // Only a trade off a whole second becomes LateTrades' source, so the record LateTrades makes one
  // millisecond earlier never goes below 0.
  if (s.nMilliSecond > 0) lastTradedPastSecond_ = index;
  p.nHigh = std::max(p.nHigh, p.nMatch);
  p.nLow = std::min(p.nLow, p.nMatch);
  // The book keeps the last price between its best bid and best ask.
  while (b.nAskPrice[0] <= p.nMatch) RemoveTop(b.nAskPrice, b.iAskVol, b.nAskOrders, kTick);
  while (b.nBidPrice[0] >= p.nMatch) RemoveTop(b.nBidPrice, b.iBidVol, b.nBidOrders, -kTick);
  // Gaps over two ticks are filled one tick at a time from the best level; a last price of 10.00
  // with a best ask of 10.05 adds 10.04, 10.03 and 10.02.
  while (b.nAskPrice[0] - p.nMatch > 2 * kTick)
    AddTop(b.nAskPrice, b.iAskVol, b.nAskOrders, b.nAskPrice[0] - kTick, Pick(1, 900) * kLot);
  while (p.nMatch - b.nBidPrice[0] > 2 * kTick)
    AddTop(b.nBidPrice, b.iBidVol, b.nBidOrders, b.nBidPrice[0] + kTick, Pick(1, 900) * kLot);
  MoveBook(p, Pick(0, 2));
  builder_.Snapshot(index);
  if (kinds & kDataKindTransactions) builder_.Transactions(index, fills);
}

// New volumes (and order counts) at a few levels.
void MarketSimulator::LateTrades(int kinds) {
  // Sends two more transactions for the security that last traded off a whole second. The first
  // has the same time, and the second is one millisecond earlier. Each is one lot with higher
  // order numbers, and both count in volume, turnover and match items.
  if (lastTradedPastSecond_ < 0 || !(kinds & kDataKindTransactions)) return;
  QLMarketData_Packet& p = builder_.At(lastTradedPastSecond_).now;
  QL_Step_Packet same = p.Step;
  same.nVolume = kLot;
  same.nAskOrder += 1;
  same.nBidOrder += 1;
  QL_Step_Packet earlier = same;
  earlier.nMilliSecond = same.nMilliSecond - 1;
  earlier.nAskOrder += 1;
  earlier.nBidOrder += 1;
  builder_.Transactions(lastTradedPastSecond_, {same});
  builder_.Transactions(lastTradedPastSecond_, {earlier});
  // The security's last step becomes the earlier record, so later trades continue from its order
  // numbers.
  p.Step = earlier;
  for (const QL_Step_Packet* t : {&same, &earlier}) {
    p.iVolume += t->nVolume;
    p.iTurnover += int64_t(t->nVolume) * t->nPrice / 10000;
    ++p.nMatchItems;
  }
}

void MarketSimulator::MoveBook(QLMarketData_Packet& p, int levels) {
  auto& b = p.ABData.Sec;
  const int depth = builder_.Depth();
  for (; levels > 0; --levels) {
    const bool bid = Pick(0, 1) == 1;
    // Each change sets the volume of a random side at a random level within the book depth; Hong
    // Kong also redraws that level's order count.
    const int l = Pick(0, depth - 1);
    (bid ? b.iBidVol : b.iAskVol)[l] = Pick(1, 900) * kLot;
    if (setup_.kind == MarketKind::kHongKong) (bid ? b.nBidOrders : b.nAskOrders)[l] = Pick(1, 30);
  }
}

void MarketSimulator::NewOrders(int index, int kinds) {
  QLMarketData_Packet& p = builder_.At(index).now;
  std::vector<QL_Order_Packet> orders;
  QL_Order_Packet o = p.Order;
  for (int n = Pick(1, 4); n > 0; --n) {
    o.nTime = clockMs_ / 1000;
    o.nMilliSecond = clockMs_ % 1000;
    o.nPrice = std::max(kTick, p.nMatch + Pick(-10, 10) * kTick);
    o.nVolume = Pick(1, 100) * kLot;
    o.nOrder += Pick(1, 3);
    o.chOrderKind = Pick(0, 7) == 0 ? '1' : '2';
    o.chFunctionCode = Pick(0, 1) == 1 ? 'B' : 'S';
    orders.push_back(o);
    // Every Nth order across all calls gets order number 0, so with 3 the 3rd, 6th and 9th do; o
    // keeps its number, so numbering continues.
    if (setup_.unnumberedOrderEvery > 0 && ++ordersMade_ % setup_.unnumberedOrderEvery == 0)
      orders.back().nOrder = 0;
  }
  p.Order = o;
  if (kinds & kDataKindOrders) builder_.Orders(index, orders);
}

// One side of the broker queue changes: one to six brokers, numbered 100
// to 999, with a level marker after the first.
void MarketSimulator::MoveBrokers(QLMarketData_Packet& p) {
  QL_BrokerQueue_Packet& q = p.OrderQueue.Broker;
  const bool bid = Pick(0, 1) == 1;
  int16_t* entries = bid ? q.sBidBroker : q.sAskBroker;
  // These are the first and third entries before the change; redrawing repeats until either
  // differs, so the side always shows a change there.
  const int16_t old[2] = {entries[0], entries[2]};
  int count = 0;
  do {
    std::fill(entries, entries + 40, int16_t(0));
    count = Pick(1, 6);
    for (int k = 0; k < count; ++k) entries[k] = int16_t(0x8000 | Pick(100, 999));
    if (count > 2) {
      // With more than two brokers, the marker is inserted at index 1, so four drawn become a
      // broker, 1 and three brokers, a count of 5.
      std::copy_backward(entries + 1, entries + count, entries + count + 1);
      entries[1] = 1;  // level marker
      ++count;
    }
  } while (entries[0] == old[0] && entries[2] == old[1]);
  (bid ? q.nBidBrokers : q.nAskBrokers) = count;
  (bid ? q.nBidTime : q.nAskTime) = clockMs_ / 1000;
}

void MarketSimulator::RareEvent(int index) {
  QLMarketData_Packet& p = builder_.At(index).now;
  // Nine outcomes: 0 to 7 as listed, and 8 only a snapshot time.
  switch (Pick(0, 8)) {
    case 0:
      std::snprintf(p.chFreeText, sizeof p.chFreeText, "notice %d", Pick(1, 999));
      builder_.Flags(index);
      break;
    case 1:
      builder_.MarketEvent(unsigned(Pick(1, 4)));
      break;
    case 2:
      builder_.NameChange(index, std::string(p.chCode) + " N" + std::to_string(Pick(1, 99)));
      break;
    case 3:
      builder_.File("notice.txt", date_, clockMs_ / 1000,
                    std::string(size_t(Pick(50, 400)), char('a' + Pick(0, 25))));
      break;
    case 4:
      builder_.SkippedRecords(index);
      break;
    case 5:
      p.Info.Shares.iTotalShares = int64_t(Pick(1, 100000)) * 10000;
      builder_.ExchangeInfo(index);
      break;
    case 6:
      builder_.PreClose(index, p.nPreClose);
      break;
    case 7:
      // A new code, unless a listed one still waits for the next snapshot
      // (the receiver numbers new codes after the codes it knows).
      if (setup_.kind == MarketKind::kShares && newCodes_ < kMaxNewCodes && tradable_ == Count()) {
        ++newCodes_;
        const std::string code = NextCode();
        const std::string name = marketCode_ + " " + code;
        if (Count() >= kNumberedSecurities) {
          // Beyond the numbers: listed in the next code table, never streamed.
          Open(builder_.AddSecurity(code.c_str(), name.c_str(), kShareType));
          break;
        }
        const int added = builder_.NewCode(code.c_str(), name.c_str(), kShareType);
        Open(added);
        builder_.Snapshot(added);
        tradable_ = Count();
      }
      break;
    default:
      builder_.SnapshotTime(date_, clockMs_ / 1000);
      break;
  }
}

std::string MarketSimulator::NextCode() {
  const int n = codesIssued_++;
  char code[16];
  if (setup_.kind == MarketKind::kHongKong) {
    // Codes count up from each market's base: Hong Kong from 00001, index codes from 399001 on SZ
    // and 000001 elsewhere, shares from 600000 on SH and 000001 elsewhere.
    std::snprintf(code, sizeof code, "%05d", 1 + n);
  } else if (setup_.kind == MarketKind::kIndexes) {
    std::snprintf(code, sizeof code, "%06d", (marketCode_ == "SZ" ? 399001 : 1) + n);
  } else {
    std::snprintf(code, sizeof code, "%06d", (marketCode_ == "SH" ? 600000 : 1) + n);
  }
  return code;
}

}  // namespace streamtest
