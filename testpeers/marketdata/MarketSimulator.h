// A synthetic market for the test server, tests and benchmarks: a share
// market (books of ten levels at level 2 and five at level 1, best-bid order
// queues at level 2, transactions, orders), an index market, or a Hong Kong
// market (books with order counts, broker queues, transactions), whose
// prices walk and trade. Everything is deterministic from the seed: two
// simulators of one setup, date and seed go through the same states and
// append the same bytes for the same calls.
//
// The simulator owns the stream builder that encodes its changes for one
// receiver (Builder()): the receiver's view of every security, the bytes
// not yet taken, and the observer that hears of each record. A step changes
// the market whatever the receiver subscribed to; only the records of the
// extra data kinds it asked for are appended. The market clock starts at
// 09:30:00.000 and advances one millisecond a step, up to 15:00:00.000.
//
// Not thread-safe: one thread drives one simulator.
#ifndef TESTPEERS_MARKETDATA_MARKETSIMULATOR_H_
#define TESTPEERS_MARKETDATA_MARKETSIMULATOR_H_

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "testpeers/marketdata/RecordStreamBuilder.h"

namespace streamtest {

// The extra data kinds of the server protocol's data-kind subscription.
constexpr int kDataKindTransactions = 1;
constexpr int kDataKindOrders = 2;
constexpr int kDataKindQueues = 4;  // order queues and broker queues
constexpr int kAllDataKinds = kDataKindTransactions | kDataKindOrders | kDataKindQueues;

enum class MarketKind { kShares, kIndexes, kHongKong };

// The securities whose records a stream can number: record numbers are 16
// bits, 0 and 1 are not securities' and 0xFFFF is the filler. A market of
// more lists the others in its code tables and sends nothing of them.
constexpr int kNumberedSecurities = 0xFFFF - 2;

struct MarketSetup {
  std::string key;  // market code, level and third number: SZ-2-0
  MarketKind kind = MarketKind::kShares;
  int securities = 0;
  // In-process only: one order in this many goes out without its exchange
  // number (0: none).
  int unnumberedOrderEvery = 0;
};

// Parses KEY:KIND[:COUNT] (KIND shares, index or hk; COUNT defaults to 3000,
// 20 and 200). False with a reason on a malformed text.
bool ParseMarketSetup(const std::string& text, MarketSetup* setup, std::string* error);

// The market's book: levels a side (ten at level 2 and in Hong Kong, five
// otherwise), and whether levels carry order counts (Hong Kong).
int BookDepthOf(const MarketSetup& setup);
bool BookOrderCountsOf(const MarketSetup& setup);

// "HHMMSSmmm" as a number, from seconds of the day (low 17 bits of a stored
// time) and milliseconds: what a client delivers as a record's time.
int TimeOfDayMark(int32_t time, int32_t milliSecond);

class MarketSimulator {
 public:
  MarketSimulator(const MarketSetup& setup, int date, uint32_t seed);

  const MarketSetup& Setup() const { return setup_; }
  // The market time of day in milliseconds: the time stamped on the records
  // of the last step.
  int ClockMs() const { return clockMs_; }
  int Count() const { return builder_.Count(); }
  const QLMarketData_Packet& State(int index) { return builder_.At(index).now; }
  StreamBuilder& Builder() { return builder_; }

  // The code table as a server sends it: the 0xFF 0xFF marker, then the
  // code-table block of every security listed so far.
  std::vector<char> CodeTable();
  // Appends a snapshot for a receiver that rebuilds its store from the code
  // table in front of it: a full image of every numbered security, its queues (when
  // kinds has kDataKindQueues) and the exchange snapshot time. The records
  // that follow are coded against this snapshot.
  void AppendSnapshot(int kinds);
  // One step of the market; appends its records.
  void Step(int kinds);
  // Appends two transaction records of the security that last traded at a
  // millisecond past its second: a trade in the millisecond of its last
  // trade, then one earlier in that second (an item earlier than the item
  // before it; the stream's item code cannot move a second back).
  void LateTrades(int kinds);
  // Lists a new security, as a code update announces it: it is in the next
  // code table and trades after the next snapshot. Returns its index.
  int ListNewSecurity();

 private:
  void Open(int index);
  int PickSecurity();
  void Stamp(QLMarketData_Packet& p) const;
  void ShareStep(int kinds);
  void IndexStep();
  void Trade(int index, int kinds);
  void MoveBook(QLMarketData_Packet& p, int levels);
  void NewOrders(int index, int kinds);
  void MoveBrokers(QLMarketData_Packet& p);
  void RareEvent(int index);
  std::string NextCode();
  int Pick(int lo, int hi);

  MarketSetup setup_;
  std::string marketCode_;
  int date_;
  std::mt19937 rng_;
  StreamBuilder builder_;
  bool hasOrderQueues_;  // level-2 share markets
  int64_t steps_ = 0;
  int clockMs_;       // market time of day
  int tradable_ = 0;  // securities the receiver knows: the first tradable_
                      // (of which those numbered trade)
  int lastTradedPastSecond_ = -1;  // of the securities, the last to trade at .001 to .999
  int codesIssued_ = 0;
  int newCodes_ = 0;  // new codes announced in the stream
  int64_t ordersMade_ = 0;
};

}  // namespace streamtest

#endif  // TESTPEERS_MARKETDATA_MARKETSIMULATOR_H_
