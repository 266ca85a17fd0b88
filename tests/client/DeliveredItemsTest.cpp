// Which copies of a security's transactions and orders an open instance
// delivers, when connections send the same items at their own pace: in
// step, lagging, rebuilt, on another day, or faster than the window holds.
#include "client/DeliveredItems.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The day every connection starts on; tests put a connection a day behind with kDay - 1.
constexpr int32_t kDay = 20261211;
constexpr int A = 0, B = 1;
constexpr uint32_t kOpenMs = 34200000;  // 09:30:00.000

// Splits milliseconds into whole seconds and the remainder, e.g. 34200001 gives nTime 34200 and
// nMilliSecond 1; volume and flag are fixed, so trades built here differ only in time and price.
ItemIdentity Trade(uint32_t timeMs, int32_t price = 100000) {
  QL_Step_Packet t{};
  t.nTime = int32_t(timeMs / 1000);
  t.nMilliSecond = int32_t(timeMs % 1000);
  t.nPrice = price;
  t.nVolume = 100;
  t.chTradeFlag = 'B';
  return ItemIdentity::Of(t);
}

// One security of a market, its connections' streams and days, and a clock.
class Feeds {
 public:
  // Connection c's copy of item, on its current stream and day: delivered?
  bool Send(int c, const ItemIdentity& item) {
    // The market's day check comes first: a connection whose stream and day it does not take
    // delivers nothing, and Begin and Admit are not reached; in this helper Begin always precedes
    // Admit.
    if (!market_.Take(c, streams_[c], days_[c]).takes) return false;
    security_.Begin(c);
    return security_.Admit(item, c, nowMs_);
  }
  // The items delivered of connection c's copies, as their times.
  std::vector<uint32_t> SendAll(int c, const std::vector<ItemIdentity>& items) {
    std::vector<uint32_t> out;
    for (const ItemIdentity& item : items)
      if (Send(c, item)) out.push_back(item.nTimeMs);
    return out;
  }
  // Raising the stream id by 10 keeps it apart from the starting ids 1 to 4, e.g. A goes from 1 to
  // 11, so the market sees a different stream on that connection.
  void Rebuild(int c) { streams_[c] += 10; }
  void SetDay(int c, int32_t day) { days_[c] = day; }
  // Exposes the day check itself so tests can read takes, change and nDay; each call is a real
  // check, and the day test expects a change to be reported by the first call only.
  DeliveredItems::DayCheck Take(int c) { return market_.Take(c, streams_[c], days_[c]); }
  void Pass(uint32_t ms) { nowMs_ += ms; }

 private:
  DeliveredItems::Market market_;
  // Built from market_'s address, so market_ must be declared before it, as it is, to exist when
  // this is constructed.
  DeliveredItems::Security security_{&market_};
  uint64_t streams_[DeliveredItems::kConnections] = {1, 2, 3, 4};
  int32_t days_[DeliveredItems::kConnections] = {kDay, kDay, kDay, kDay};
  // The clock starts at 5000 ms and moves only by Pass; the window tests add kWindowMs + 1 so
  // earlier admissions fall out of the window.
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

TEST(DeliveredItems, EachCopyGoesOutOnceWhicheverConnectionHasItFirst) {
  Feeds feeds;
  EXPECT_EQ(feeds.SendAll(A, Trades({1, 2})), At({1, 2}));
  EXPECT_EQ(feeds.SendAll(B, Trades({1, 2, 3})), At({3}));
  EXPECT_EQ(feeds.SendAll(A, Trades({3, 4})), At({4}));
  EXPECT_EQ(feeds.SendAll(B, Trades({4})), Times());
}

TEST(DeliveredItems, EqualTradesAreCountedNotMerged) {
  Feeds feeds;
  const ItemIdentity x = Trade(kOpenMs);
  EXPECT_TRUE(feeds.Send(A, x));
  EXPECT_TRUE(feeds.Send(A, x)) << "a second trade equal in everything the server sends";
  EXPECT_FALSE(feeds.Send(B, x));
  EXPECT_FALSE(feeds.Send(B, x));
  EXPECT_TRUE(feeds.Send(B, x)) << "the lagging server had a third";
  EXPECT_FALSE(feeds.Send(A, x));
}

TEST(DeliveredItems, ALaggingConnectionFillsTheGapOfTheLeadingOne) {
  Feeds feeds;
  EXPECT_EQ(feeds.SendAll(A, Trades({1, 2, 5, 6})), At({1, 2, 5, 6}));
  feeds.Pass(2000);
  // After A's 1, 2, 5 and 6, B's 3 and 4 fill the gap and its 7 is newer than anything delivered.
  EXPECT_EQ(feeds.SendAll(B, Trades({1, 2, 3, 4, 5, 6, 7})), At({3, 4, 7}));
  EXPECT_EQ(feeds.SendAll(A, Trades({3, 4, 7})), Times()) << "the gap went out once";
}

TEST(DeliveredItems, ItemsOlderThanTheWindowGoOutFromTheLeadingConnectionOnly) {
  Feeds feeds;
  EXPECT_EQ(feeds.SendAll(A, Trades({1000, 2000})), At({1000, 2000}));
  feeds.Pass(DeliveredItems::kWindowMs + 1);
  // A delivered the latest item: its late ones are its own.
  EXPECT_EQ(feeds.SendAll(A, Trades({3000, 500})), At({3000, 500}));
  // B's copies of items forgotten: taken as delivered; of items remembered
  // (3000, 500) matched; newer ones go out.
  EXPECT_EQ(feeds.SendAll(B, Trades({1000, 1500, 2000, 3000, 500, 4000})), At({4000}));
  // B delivered 4000, the latest item, so A's 250 is older than what was forgotten and is taken as
  // delivered.
  EXPECT_EQ(feeds.SendAll(A, Trades({250})), Times()) << "B leads now";
}

TEST(DeliveredItems, AConnectionRebuiltStartsItsMatchesAnewAndLeadsNothing) {
  Feeds feeds;
  EXPECT_EQ(feeds.SendAll(A, Trades({1, 2, 3})), At({1, 2, 3}));
  feeds.Rebuild(A);
  EXPECT_EQ(feeds.SendAll(A, Trades({2, 3, 4})), At({4})) << "its stream picked up again";

  feeds.Pass(DeliveredItems::kWindowMs + 1);
  EXPECT_EQ(feeds.SendAll(A, Trades({5})), At({5}));
  // This rebuild comes after the window has passed, so 1 to 4 are forgotten and cannot be matched;
  // they stay silent because none is past 5.
  feeds.Rebuild(A);
  EXPECT_EQ(feeds.SendAll(A, Trades({1, 2, 3, 4})), Times())
      << "a restarted day is silent until it passes what was delivered";
  EXPECT_EQ(feeds.SendAll(A, Trades({5, 6})), At({6}));
}

TEST(DeliveredItems, TheLatestDayHoldsAndAnItemGoesOutUnderOneDayOnly) {
  Feeds feeds;
  feeds.SetDay(B, kDay - 1);
  EXPECT_EQ(feeds.SendAll(B, Trades({1, 2})), At({1, 2}));
  EXPECT_EQ(feeds.SendAll(A, Trades({1, 2, 3})), At({3})) << "already delivered under B's day";

  // B is on kDay - 1 while A's kDay holds: the check refuses B and names the held day in nDay.
  const DeliveredItems::DayCheck behind = feeds.Take(B);
  EXPECT_FALSE(behind.takes);
  EXPECT_EQ(behind.change, DeliveredItems::DayCheck::kFellBehind);
  EXPECT_EQ(behind.nDay, kDay);
  EXPECT_EQ(feeds.Take(B).change, DeliveredItems::DayCheck::kSame) << "reported once";
  EXPECT_EQ(feeds.SendAll(B, Trades({4, 5})), Times());
  EXPECT_EQ(feeds.SendAll(A, Trades({4})), At({4}));

  feeds.SetDay(B, kDay);
  const DeliveredItems::DayCheck caughtUp = feeds.Take(B);
  EXPECT_TRUE(caughtUp.takes);
  EXPECT_EQ(caughtUp.change, DeliveredItems::DayCheck::kCaughtUp);
  EXPECT_EQ(feeds.SendAll(B, Trades({4, 5})), At({5}));
}

TEST(DeliveredItems, ADaysItemsAreNotTakenForOlderThanTheDayBefore) {
  Feeds feeds;
  feeds.SetDay(A, kDay - 1);
  feeds.SetDay(B, kDay - 1);
  const uint32_t afternoon = 5 * 3600 * 1000;  // 14:30
  EXPECT_EQ(feeds.SendAll(A, Trades({afternoon})), At({afternoon}));
  feeds.SetDay(A, kDay);
  feeds.SetDay(B, kDay);
  EXPECT_EQ(feeds.SendAll(A, Trades({1})), At({1}));
  feeds.Pass(DeliveredItems::kWindowMs + 1);
  // The day before's 14:30 is forgotten without making 09:30 old.
  EXPECT_EQ(feeds.SendAll(B, Trades({1, 2})), At({2}));
}

TEST(DeliveredItems, RemembersAtMostItsLimitOfItemsASecurity) {
  Feeds feeds;
  const uint32_t n = uint32_t(ItemWindow::kMaxEntries) + 10;
  // Four items share each millisecond (i / 4) and the price i tells them apart, so n distinct
  // items are admitted, 10 more than the limit.
  for (uint32_t i = 0; i < n; ++i) ASSERT_TRUE(feeds.Send(A, Trade(kOpenMs + i / 4, int32_t(i))));
  // The first ten were forgotten to make room: B's copy of one is old.
  EXPECT_FALSE(feeds.Send(B, Trade(kOpenMs, 0)));
  EXPECT_FALSE(feeds.Send(B, Trade(kOpenMs + (n - 1) / 4, int32_t(n - 1))));
  // A trade at kOpenMs + n is later than all n admitted, the latest of which is at kOpenMs + (n -
  // 1) / 4, so it goes out.
  EXPECT_TRUE(feeds.Send(B, Trade(kOpenMs + n, 1)));
}

TEST(DeliveredItems, KeepsSecuritiesOfMarketsApart) {
  DeliveredItems delivered;
  DeliveredItems::Security& first = delivered.SecurityOf("SZ-2-0", "000001");
  DeliveredItems::Security& second = delivered.SecurityOf("SZ-2-0", "000002");
  DeliveredItems::Security& other = delivered.SecurityOf("SH-2-0", "000001");
  EXPECT_EQ(&delivered.SecurityOf("SZ-2-0", "000001"), &first);
  EXPECT_EQ(first.market, second.market);
  EXPECT_NE(first.market, other.market);
  const ItemIdentity x = Trade(kOpenMs);
  // Each market must take connection A before its securities admit; second shares first's market,
  // so one check covers both.
  ASSERT_TRUE(first.market->Take(A, 1, kDay).takes);
  ASSERT_TRUE(other.market->Take(A, 1, kDay).takes);
  for (DeliveredItems::Security* security : {&first, &second, &other}) {
    security->Begin(A);
    EXPECT_TRUE(security->Admit(x, A, 0));
  }
  // All three admissions of the same trade succeed, so no security matched another's item; the
  // test also expects Admit to leave nTransactions at 0.
  EXPECT_EQ(first.nTransactions, 0);
}

}  // namespace
