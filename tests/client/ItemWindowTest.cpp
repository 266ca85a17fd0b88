// The window of one security's delivered items: a copy is matched to a
// delivered copy one to one per connection, whatever order the copies come
// in and whatever day either went out under, checked against a count of
// copies through long random runs (equal items, late ones, streams started
// anew, days taken and slots given to other days); what tells two items
// apart; what forgetting items does to later copies and to memory; and what
// the window hands over of a day. (How days hold and come back over a
// market: MarketItemWindowTest.cpp.)
#include "client/ItemWindow.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <tuple>

#include "tests/client/TradeItems.h"

namespace {

using clienttest::kOpenMs;
using clienttest::Trade;
using clienttest::TradeAt;

constexpr int A = 0, B = 1;

TEST(ItemWindow, TellsItemsApartByEveryFieldTheServersSend) {
  const QL_Step_Packet t = TradeAt(34200000);
  QL_Order_Packet o{};
  o.nTime = t.nTime;
  o.nPrice = t.nPrice;
  o.nVolume = t.nVolume;
  o.nOrder = 7;
  o.chOrderKind = '1';
  o.chFunctionCode = 'B';

  struct Change {
    const char* name;
    void (*apply)(QL_Step_Packet&);
  };
  const Change trades[] = {
      {"seconds", [](QL_Step_Packet& s) { s.nTime += 1; }},
      {"milliseconds", [](QL_Step_Packet& s) { s.nMilliSecond += 1; }},
      {"price", [](QL_Step_Packet& s) { s.nPrice += 1; }},
      {"volume", [](QL_Step_Packet& s) { s.nVolume += 1; }},
      {"ask order", [](QL_Step_Packet& s) { s.nAskOrder += 1; }},
      {"bid order", [](QL_Step_Packet& s) { s.nBidOrder += 1; }},
      {"buy/sell flag", [](QL_Step_Packet& s) { s.chTradeFlag = 'S'; }},
      {"order kind", [](QL_Step_Packet& s) { s.chOrderKind = '1'; }},
      {"function code", [](QL_Step_Packet& s) { s.chFunctionCode = 'C'; }},
  };
  for (const Change& c : trades) {
    SCOPED_TRACE(c.name);
    ItemWindow window;
    ASSERT_TRUE(window.Admit(ItemIdentity::Of(t), A));
    QL_Step_Packet other = t;
    c.apply(other);
    EXPECT_TRUE(window.Admit(ItemIdentity::Of(other), B)) << "another trade";
  }

  ItemWindow window;
  ASSERT_TRUE(window.Admit(ItemIdentity::Of(t), A));
  ASSERT_TRUE(window.Admit(ItemIdentity::Of(o), A)) << "an order is no trade";
  QL_Step_Packet sameTrade = t;
  sameTrade.nTurnover = 99;    // derived, not sent
  sameTrade.nTime |= 2 << 17;  // the count of items in its second
  EXPECT_FALSE(window.Admit(ItemIdentity::Of(sameTrade), B));
  QL_Order_Packet otherOrder = o;
  otherOrder.nOrder = 8;
  EXPECT_TRUE(window.Admit(ItemIdentity::Of(otherOrder), B)) << "its number";
  otherOrder = o;
  otherOrder.chFunctionCode = 'S';
  EXPECT_TRUE(window.Admit(ItemIdentity::Of(otherOrder), B)) << "its side";
  EXPECT_FALSE(window.Admit(ItemIdentity::Of(o), B));
}

// With nothing forgotten, a copy goes out exactly when its connection has
// sent the item as often as it was delivered, under whichever day: a count
// per item and connection says which.
struct CopyCounts {
  typedef std::tuple<uint32_t, int32_t> Key;  // time, price
  std::map<Key, int> delivered;
  std::map<Key, int> matched[ItemWindow::kConnections];

  bool Admit(const Key& key, int c) {
    const bool out = matched[c][key] == delivered[key];
    if (out) ++delivered[key];
    ++matched[c][key];
    return out;
  }
};

TEST(ItemWindow, DeliversACopyExactlyWhenItsConnectionSentItMoreOftenThanItWentOut) {
  for (uint32_t seed = 1; seed <= 200; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    ItemWindow window;
    ItemWindow::Day days[ItemWindow::kDays];  // the days not at hand, as a market keeps them
    CopyCounts counts;
    // Few distinct items, mostly in time order, some late.
    uint32_t clock = 34200000;
    for (int step = 0; step < 4000; ++step) {
      const uint32_t action = rng() % 200;
      const int c = int(rng() % ItemWindow::kConnections);
      if (action == 0) {
        window.Unmatch(c);
        counts.matched[c].clear();
        continue;
      }
      if (action == 1) {  // another day holds
        const int day = int(rng() % ItemWindow::kDays);
        const int was = window.DayAtHand();
        if (day != was) days[was] = window.TakeDay(day, days[day]);
        continue;
      }
      if (action == 2) {  // a slot given to another day
        const int day = int(rng() % ItemWindow::kDays);
        window.ForgetDay(day);
        days[day] = ItemWindow::Day();
        continue;
      }
      if (rng() % 3 == 0) ++clock;
      const uint32_t time = rng() % 8 == 0 ? clock - rng() % 5 : clock;
      const int32_t price = int32_t(rng() % 3);
      ASSERT_EQ(window.Admit(Trade(time, price), c),
                counts.Admit(CopyCounts::Key(time, price), c))
          << "step " << step;
    }
  }
}

// Items forgotten, oldest first: a copy no later than the newest forgotten
// is taken as delivered unless it comes from the leading connection, one
// after it is new; the ring shrinks as the items go and holds no memory
// once none is left.
TEST(ItemWindow, ForgottenItemsSetTheFloorAndGiveTheirMemoryBack) {
  constexpr uint32_t kOpen = 34200000;
  constexpr int kItems = 256;
  ItemWindow window;
  for (int i = 0; i < kItems; ++i)
    ASSERT_TRUE(window.Admit(Trade(kOpen + 10 * uint32_t(i)), A));
  const size_t full = window.Bytes();
  EXPECT_GE(full, kItems * sizeof(ItemIdentity));

  for (int i = 0; i < 200; ++i) window.ForgetOldest();  // up to kOpen + 1990
  EXPECT_EQ(window.size(), size_t(kItems - 200));
  EXPECT_LE(window.Bytes(), full / 2) << "the ring shrank";
  const uint32_t floor = kOpen + 1990;
  EXPECT_FALSE(window.Admit(Trade(floor, 1), B)) << "at the floor: old";
  EXPECT_FALSE(window.Admit(Trade(floor - 5, 1), B));
  EXPECT_TRUE(window.Admit(Trade(floor + 1, 1), B)) << "above it: new";
  EXPECT_TRUE(window.Admit(Trade(floor - 5, 2), A))
      << "A leads: its late items are its own";
  ASSERT_TRUE(window.Admit(Trade(kOpen + 3000, 1), B));
  EXPECT_TRUE(window.Admit(Trade(floor - 5, 3), B)) << "B leads now";
  EXPECT_FALSE(window.Admit(Trade(floor - 6, 3), A));
  EXPECT_FALSE(window.Admit(Trade(kOpen + 2000), B)) << "remembered: matched";

  while (window.size() > 0) window.ForgetOldest();
  EXPECT_EQ(window.Bytes(), 0u);
}

// What is known of the day at hand goes with it when another day is taken,
// and comes back with it: its floor, latest time and leader.
TEST(ItemWindow, HandsOverWhatItKnowsOfADay) {
  constexpr int kFirst = 0, kSecond = 1;
  ItemWindow window;
  EXPECT_EQ(window.DayAtHand(), kFirst);
  for (uint32_t i = 0; i < 10; ++i) ASSERT_TRUE(window.Admit(Trade(kOpenMs + 10 * i), A));
  for (int i = 0; i < 6; ++i) window.ForgetOldest();
  const ItemWindow::Day first = window.TakeDay(kSecond, ItemWindow::Day());
  EXPECT_EQ(first.latestMs, kOpenMs + 90);
  EXPECT_EQ(first.floorMs, kOpenMs + 50);
  EXPECT_EQ(first.leader, A);
  EXPECT_EQ(window.DayAtHand(), kSecond);
  EXPECT_TRUE(window.Admit(Trade(kOpenMs + 20, 2), B)) << "the first day's floor is not its";
  EXPECT_FALSE(window.Admit(Trade(kOpenMs + 90), B)) << "went out under the first day";
  EXPECT_EQ(window.OldestDay(), kFirst);
  const ItemWindow::Day second = window.TakeDay(kFirst, first);
  EXPECT_EQ(second.latestMs, kOpenMs + 20);
  EXPECT_EQ(second.floorMs, -1);
  EXPECT_EQ(second.leader, B);
  EXPECT_FALSE(window.Admit(Trade(kOpenMs + 40, 2), B)) << "below the first day's floor";
  EXPECT_TRUE(window.Admit(Trade(kOpenMs + 40, 3), A)) << "its leader's";
}

// A day slot given to another day: what the window knew of the old day
// goes, but its items remembered stay, of no day told apart: they still
// match copies (an item goes out under one day only), are looked for
// whatever the new day's time order says, and set no floor when they are
// forgotten.
TEST(ItemWindow, ADaySlotGivenToAnotherDayStartsAnew) {
  constexpr uint32_t kAfternoon = 50400000;  // 14:00:00.000
  ItemWindow window;
  ASSERT_TRUE(window.Admit(Trade(kAfternoon), A));
  ASSERT_TRUE(window.Admit(Trade(kAfternoon + 10), A));
  window.ForgetOldest();  // the old day's floor: kAfternoon
  window.ForgetDay(window.DayAtHand());
  EXPECT_EQ(window.OldestDay(), ItemWindow::kNoDay);
  EXPECT_TRUE(window.Admit(Trade(kOpenMs + 100), B)) << "the new day has no floor";
  EXPECT_FALSE(window.Admit(Trade(kAfternoon + 10), B)) << "remembered: matched";
  window.ForgetOldest();
  EXPECT_TRUE(window.Admit(Trade(kOpenMs + 50), A)) << "B leads the new day, A's is late: new";
  EXPECT_FALSE(window.Admit(Trade(kOpenMs + 100), A));
}

}  // namespace
