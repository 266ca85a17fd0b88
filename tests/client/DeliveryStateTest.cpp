// An instance's delivery state of a market, as connections' runs begin and
// connections end: which copies of transactions and orders go out when
// connections send the same items at their own pace (in step, lagging,
// rebuilt, on another day), which day holds, how transactions are numbered
// by day, which snapshots beat the other connections' copies, and how record
// numbers of each store map to the market's securities.
#include "client/DeliveryState.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/client/TradeItems.h"

namespace {

using clienttest::kOpenMs;
using clienttest::Trade;

constexpr int32_t kDay = 20261211;
constexpr int A = 0, B = 1, C = 2;
constexpr uint32_t kSecurity = 0;


// A market of several connections, each on its stream and day, and a clock.
class Feeds {
 public:
  // Connection c's copy of an item of the security, in a run of c's
  // current stream and day: delivered?
  bool Send(int c, const ItemIdentity& item) {
    Begin(c);
    return market_.Takes(c) && market_.Items().Admit(kSecurity, item, c, nowMs_);
  }
  // The items delivered of connection c's copies, as their times.
  std::vector<uint32_t> SendAll(int c, const std::vector<ItemIdentity>& items) {
    std::vector<uint32_t> out;
    for (const ItemIdentity& item : items)
      if (Send(c, item)) out.push_back(item.nTimeMs);
    return out;
  }
  MarketDelivery::DayCheck Begin(int c) { return market_.BeginRun(c, streams_[c], 1, days_[c]); }
  void Rebuild(int c) { streams_[c] += 10; }
  void SetDay(int c, int32_t day) { days_[c] = day; }
  void Pass(uint32_t ms) { nowMs_ += ms; }
  MarketDelivery& Market() { return market_; }

 private:
  MarketDelivery market_{true};
  uint64_t streams_[MarketDelivery::kConnections] = {1, 2, 3, 4};
  int32_t days_[MarketDelivery::kConnections] = {kDay, kDay, kDay, kDay};
  uint32_t nowMs_ = 5000;
};

std::vector<ItemIdentity> Trades(std::initializer_list<uint32_t> offsets) {
  std::vector<ItemIdentity> out;
  for (uint32_t offset : offsets) out.push_back(Trade(kOpenMs + offset));
  return out;
}

typedef std::vector<uint32_t> Times;

Times At(std::initializer_list<uint32_t> offsets) {
  Times out;
  for (uint32_t offset : offsets) out.push_back(kOpenMs + offset);
  return out;
}

TEST(DeliveryState, EachCopyGoesOutOnceWhicheverConnectionHasItFirst) {
  Feeds feeds;
  EXPECT_EQ(feeds.SendAll(A, Trades({1, 2})), At({1, 2}));
  EXPECT_EQ(feeds.SendAll(B, Trades({1, 2, 3})), At({3}));
  EXPECT_EQ(feeds.SendAll(A, Trades({3, 4})), At({4}));
  EXPECT_EQ(feeds.SendAll(B, Trades({4})), Times());
}

TEST(DeliveryState, EqualTradesAreCountedNotMerged) {
  Feeds feeds;
  const ItemIdentity x = Trade(kOpenMs);
  EXPECT_TRUE(feeds.Send(A, x));
  EXPECT_TRUE(feeds.Send(A, x)) << "a second trade equal in everything the server sends";
  EXPECT_FALSE(feeds.Send(B, x));
  EXPECT_FALSE(feeds.Send(B, x));
  EXPECT_TRUE(feeds.Send(B, x)) << "the lagging server had a third";
  EXPECT_FALSE(feeds.Send(A, x));
}

TEST(DeliveryState, ALaggingConnectionFillsTheGapOfTheLeadingOne) {
  Feeds feeds;
  EXPECT_EQ(feeds.SendAll(A, Trades({1, 2, 5, 6})), At({1, 2, 5, 6}));
  feeds.Pass(2000);
  EXPECT_EQ(feeds.SendAll(B, Trades({1, 2, 3, 4, 5, 6, 7})), At({3, 4, 7}));
  EXPECT_EQ(feeds.SendAll(A, Trades({3, 4, 7})), Times()) << "the gap went out once";
}

TEST(DeliveryState, ItemsOlderThanTheWindowGoOutFromTheLeadingConnectionOnly) {
  Feeds feeds;
  EXPECT_EQ(feeds.SendAll(A, Trades({1000, 2000})), At({1000, 2000}));
  feeds.Pass(MarketItemWindow::kWindowMs + 1);
  // A delivered the latest item: its late ones are its own.
  EXPECT_EQ(feeds.SendAll(A, Trades({3000, 500})), At({3000, 500}));
  // B's copies of items forgotten: taken as delivered; of items remembered
  // (3000, 500) matched; newer ones go out.
  EXPECT_EQ(feeds.SendAll(B, Trades({1000, 1500, 2000, 3000, 500, 4000})), At({4000}));
  EXPECT_EQ(feeds.SendAll(A, Trades({250})), Times()) << "B leads now";
}

TEST(DeliveryState, AConnectionRebuiltStartsItsMatchesAnewAndLeadsNothing) {
  Feeds feeds;
  EXPECT_EQ(feeds.SendAll(A, Trades({1, 2, 3})), At({1, 2, 3}));
  feeds.Rebuild(A);
  EXPECT_EQ(feeds.SendAll(A, Trades({2, 3, 4})), At({4})) << "its stream picked up again";

  feeds.Pass(MarketItemWindow::kWindowMs + 1);
  EXPECT_EQ(feeds.SendAll(A, Trades({5})), At({5}));
  feeds.Rebuild(A);
  EXPECT_EQ(feeds.SendAll(A, Trades({1, 2, 3, 4})), Times())
      << "a restarted day is silent until it passes what was delivered";
  EXPECT_EQ(feeds.SendAll(A, Trades({5, 6})), At({6}));
}

// The latest day of the connections that are up holds; an item goes out
// under one day only; when the last connection on the later day ends, the
// earlier day holds again.
TEST(DeliveryState, TheLatestDayOfTheConnectionsUpHolds) {
  Feeds feeds;
  feeds.SetDay(B, kDay - 1);
  EXPECT_EQ(feeds.SendAll(B, Trades({1, 2})), At({1, 2}));
  EXPECT_EQ(feeds.SendAll(A, Trades({1, 2, 3})), At({3})) << "already delivered under B's day";

  const MarketDelivery::DayCheck behind = feeds.Begin(B);
  EXPECT_FALSE(behind.takes);
  EXPECT_EQ(behind.change, MarketDelivery::DayCheck::kFellBehind);
  EXPECT_EQ(behind.nDay, kDay);
  EXPECT_EQ(feeds.Begin(B).change, MarketDelivery::DayCheck::kSame) << "reported once";
  EXPECT_EQ(feeds.SendAll(B, Trades({4, 5})), Times());
  EXPECT_EQ(feeds.SendAll(A, Trades({4})), At({4}));

  EXPECT_TRUE(feeds.Market().EndConnection(A)) << "the day that holds changed";
  EXPECT_EQ(feeds.Market().HeldDay(), kDay - 1);
  const MarketDelivery::DayCheck again = feeds.Begin(B);
  EXPECT_TRUE(again.takes);
  EXPECT_EQ(again.change, MarketDelivery::DayCheck::kCaughtUp);
  EXPECT_EQ(feeds.SendAll(B, Trades({4, 5, 6})), At({5, 6})) << "4 went out under the later day";

  // A later day comes back up, and with C on it too one ending is not enough.
  feeds.SetDay(C, kDay);
  EXPECT_EQ(feeds.SendAll(A, Trades({7})), At({7}));
  EXPECT_EQ(feeds.SendAll(C, Trades({8})), At({8}));
  EXPECT_FALSE(feeds.Send(B, Trade(kOpenMs + 9)));
  EXPECT_FALSE(feeds.Market().EndConnection(C)) << "A is on the later day still";
  EXPECT_EQ(feeds.Market().HeldDay(), kDay);
  EXPECT_FALSE(feeds.Market().EndConnection(B)) << "an earlier day's end changes nothing";
}

TEST(DeliveryState, ADaysItemsAreNotTakenForOlderThanTheDayBefore) {
  Feeds feeds;
  feeds.SetDay(A, kDay - 1);
  feeds.SetDay(B, kDay - 1);
  const uint32_t afternoon = 5 * 3600 * 1000;  // 14:30
  EXPECT_EQ(feeds.SendAll(A, Trades({afternoon})), At({afternoon}));
  feeds.SetDay(A, kDay);
  feeds.SetDay(B, kDay);
  EXPECT_EQ(feeds.SendAll(A, Trades({1})), At({1}));
  feeds.Pass(MarketItemWindow::kWindowMs + 1);
  // The day before's 14:30 is forgotten without making 09:30 old.
  EXPECT_EQ(feeds.SendAll(B, Trades({1, 2})), At({2}));
}

// The later day's server goes and comes back, its stream anew from the
// day's start: the earlier day holds in between, and the later day then
// goes on where it stopped, its transactions numbered on.
TEST(DeliveryState, ADayThatHoldsAgainGoesOnWhereItStopped) {
  Feeds feeds;
  feeds.SetDay(B, kDay - 1);
  EXPECT_EQ(feeds.SendAll(A, Trades({1, 2, 3, 4, 5})), At({1, 2, 3, 4, 5}));
  EXPECT_EQ(feeds.Market().TakeTransactions(kSecurity, 5), 0);
  EXPECT_EQ(feeds.SendAll(B, Trades({1, 2, 3, 4, 5})), Times()) << "behind";
  feeds.Pass(MarketItemWindow::kWindowMs + 1);
  feeds.Market().EndConnection(A);
  EXPECT_EQ(feeds.SendAll(B, Trades({6, 7})), At({6, 7})) << "the earlier day holds";
  EXPECT_EQ(feeds.Market().TakeTransactions(kSecurity, 2), 0);
  feeds.Rebuild(A);
  EXPECT_EQ(feeds.SendAll(A, Trades({1, 2, 3, 4, 5, 6, 7})), Times())
      << "went out under its day (1 to 5, forgotten) or under the earlier one (6, 7, remembered)";
  EXPECT_EQ(feeds.SendAll(A, Trades({8})), At({8}));
  EXPECT_EQ(feeds.Market().TakeTransactions(kSecurity, 1), 5) << "numbered on";
}

// A fifth day takes the slot of the earliest day kept: that day's items
// remembered still match copies (an item goes out under one day only) but
// set no floor of the new day, and the new day is numbered from 0.
TEST(DeliveryState, AFifthDayTakesTheEarliestDaysPlace) {
  constexpr uint32_t kAfternoon = 5 * 3600 * 1000;  // 14:30
  Feeds feeds;
  EXPECT_EQ(feeds.SendAll(A, Trades({kAfternoon, kAfternoon + 1})),
            At({kAfternoon, kAfternoon + 1}));
  feeds.Pass(MarketItemWindow::kWindowMs + 1);
  EXPECT_EQ(feeds.SendAll(A, Trades({kAfternoon + 2})), At({kAfternoon + 2}));
  EXPECT_EQ(feeds.Market().TakeTransactions(kSecurity, 3), 0);
  for (uint32_t d = 1; d < MarketDelivery::kDaysKept; ++d) {
    feeds.SetDay(A, kDay + int32_t(d));
    EXPECT_EQ(feeds.SendAll(A, Trades({kAfternoon + 100 * d})), At({kAfternoon + 100 * d}))
        << "day " << kDay + int32_t(d) << " holds";
  }
  const int32_t fifth = kDay + MarketDelivery::kDaysKept;
  feeds.SetDay(A, fifth);
  feeds.SetDay(B, fifth);
  EXPECT_EQ(feeds.SendAll(B, Trades({1, kAfternoon + 2})), At({1}))
      << "the earliest day's floor went; its remembered item went out under it";
  EXPECT_EQ(feeds.Market().TakeTransactions(kSecurity, 1), 0);
  feeds.Pass(MarketItemWindow::kWindowMs + 1);
  EXPECT_EQ(feeds.SendAll(B, Trades({10})), At({10}));  // the fifth day's floor: 1
  EXPECT_EQ(feeds.SendAll(A, Trades({5})), At({5}))
      << "the earliest day's item forgotten set no floor";
}

// nIndex counts a security's transactions under the day that holds: 0 for a
// day's first, on through rebuilds, and a day that holds again goes on with
// its own count.
TEST(DeliveryState, TransactionsAreNumberedByDayAndSecurity) {
  MarketDelivery market(false);
  market.BeginRun(A, 1, 1, kDay);
  EXPECT_EQ(market.TakeTransactions(0, 3), 0);
  EXPECT_EQ(market.TakeTransactions(0, 2), 3);
  EXPECT_EQ(market.TakeTransactions(1, 1), 0) << "another security";
  market.BeginRun(A, 2, 2, kDay);  // rebuilt
  EXPECT_EQ(market.TakeTransactions(0, 1), 5);
  market.EndConnection(A);
  market.BeginRun(A, 3, 3, kDay + 1);  // the next day
  EXPECT_EQ(market.TakeTransactions(0, 1), 0);
  EXPECT_EQ(market.TakeTransactions(1, 1), 0);
  market.EndConnection(A);
  market.BeginRun(A, 4, 4, kDay);  // the day before, back
  EXPECT_EQ(market.TakeTransactions(0, 1), 6);

  // The counts of the kDaysKept latest days are kept.
  for (int32_t d = 2; d <= MarketDelivery::kDaysKept; ++d) {
    market.EndConnection(A);
    market.BeginRun(A, 10 + uint64_t(d), 10, kDay + d);
    EXPECT_EQ(market.TakeTransactions(0, 1), 0);
  }
  market.EndConnection(A);
  market.BeginRun(A, 20, 20, kDay + 1);
  EXPECT_EQ(market.TakeTransactions(0, 1), 1) << "kept";
}

QLMarketData_Packet SecurityRecord(const char* code) {
  QLMarketData_Packet record;
  std::memset(&record, 0, sizeof record);
  std::strncpy(record.chCode, code, sizeof record.chCode - 1);
  return record;
}

// A record number names a security of one store: each store's numbers map
// to the market's securities by code.
TEST(DeliveryState, RecordNumbersOfEachStoreMapToTheMarketsSecurities) {
  MarketDelivery market(true);
  const QLMarketData_Packet first = SecurityRecord("000001");
  const QLMarketData_Packet second = SecurityRecord("000002");
  market.BeginRun(A, 1, 1, kDay);
  market.BeginRun(B, 2, 2, kDay);
  const uint32_t s1 = market.SecurityOf(A, 2, first);
  const uint32_t s2 = market.SecurityOf(A, 3, second);
  EXPECT_NE(s1, s2);
  EXPECT_EQ(market.SecurityOf(B, 7, second), s2) << "another store numbers it otherwise";
  EXPECT_EQ(market.SecurityOf(A, 2, second), s1) << "a number kept for its store";
  market.BeginRun(A, 1, 5, kDay);  // a new store
  EXPECT_EQ(market.SecurityOf(A, 2, second), s2);
}

SnapshotKey KeyOf(int64_t volume, int32_t time, int32_t bid = 100) {
  QLMarketData_Packet record = SecurityRecord("000001");
  record.nDate = kDay;
  record.iVolume = volume;
  record.nTime = time;
  record.ABData.Sec.nBidPrice[0] = bid;
  return SnapshotKey::Of(record);
}

// A snapshot beats every copy the other connections that are up hold: on
// the same day by the comparison, a later day's holds anything newer, an
// earlier day's nothing; the stamp is the latest beaten; what a connection
// held goes with its stream and its end.
TEST(DeliveryState, ASnapshotGoesOutWhenItBeatsWhatTheOthersHold) {
  MarketDelivery market(true);
  const uint32_t s = kSecurity;
  DayTimeInInt stamp;
  market.BeginRun(A, 1, 1, kDay);
  EXPECT_TRUE(market.TakeSnapshot(A, s, kMarketKind, KeyOf(100, 34200), stamp)) << "alone";
  market.BeginRun(B, 2, 2, kDay);
  EXPECT_FALSE(market.TakeSnapshot(B, s, kMarketKind, KeyOf(100, 34200), stamp)) << "the same";
  EXPECT_TRUE(market.TakeSnapshot(B, s, kMarketKind, KeyOf(100, 34201, 101), stamp));
  EXPECT_EQ(stamp.nTime, 93000000) << "the stamp of A's copy it beat";
  stamp = DayTimeInInt();
  EXPECT_FALSE(market.TakeSnapshot(A, s, kMarketKind, KeyOf(100, 34201, 101), stamp))
      << "B holds it now";

  market.BeginRun(C, 3, 3, kDay + 1);
  EXPECT_FALSE(market.TakeSnapshot(A, s, kMarketKind, KeyOf(200, 34300), stamp))
      << "C is on a later day";
  EXPECT_TRUE(market.TakeSnapshot(C, s, kMarketKind, KeyOf(1, 1), stamp)) << "an earlier day's";
  market.EndConnection(C);

  market.BeginRun(B, 4, 2, kDay);  // B's stream anew: it holds nothing
  EXPECT_TRUE(market.TakeSnapshot(A, s, kMarketKind, KeyOf(100, 34201, 101), stamp));
  market.EndConnection(A);
  EXPECT_TRUE(market.TakeSnapshot(B, s, kMarketKind, KeyOf(50, 34000), stamp))
      << "A ended: its copy is no longer compared";

  MarketDelivery alone(false);
  alone.BeginRun(A, 1, 1, kDay);
  EXPECT_TRUE(alone.TakeSnapshot(A, s, kMarketKind, KeyOf(100, 34200), stamp));
  EXPECT_TRUE(alone.TakeSnapshot(A, s, kMarketKind, KeyOf(100, 34200), stamp));
}

// A code table's date is taken as it comes, 0 too: connections on day 0 are
// up, deliver each item once and compare their snapshots; a later day
// holds over them.
TEST(DeliveryState, ADayNumberedZeroIsADayLikeAnother) {
  Feeds feeds;
  feeds.SetDay(A, 0);
  feeds.SetDay(B, 0);
  EXPECT_EQ(feeds.SendAll(A, Trades({1, 2})), At({1, 2}));
  EXPECT_EQ(feeds.SendAll(B, Trades({1, 2, 3})), At({3}));
  EXPECT_EQ(feeds.Market().TakeTransactions(kSecurity, 3), 0);
  DayTimeInInt stamp;
  EXPECT_TRUE(feeds.Market().TakeSnapshot(A, kSecurity, kMarketKind, KeyOf(100, 34200), stamp));
  EXPECT_FALSE(feeds.Market().TakeSnapshot(B, kSecurity, kMarketKind, KeyOf(100, 34200), stamp))
      << "the same as A holds";
  EXPECT_EQ(feeds.SendAll(C, Trades({4})), At({4}));
  EXPECT_EQ(feeds.Market().HeldDay(), kDay);
  EXPECT_EQ(feeds.SendAll(A, Trades({5})), Times()) << "behind";
}

}  // namespace
