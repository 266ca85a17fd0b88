// The window of one security's delivered items: a copy is matched to a
// delivered copy one to one per connection, whatever order the copies come
// in, checked against a count of copies through long random runs (equal
// items, late ones, streams started anew, new days); what tells two items
// apart; and what forgetting items does to later copies and to memory.
#include "client/ItemWindow.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <tuple>

#include "tests/client/TradeItems.h"

namespace {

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
// sent the item as often as it was delivered: a count per item and
// connection says which.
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
      if (action == 1) {
        window.NewDay();
        continue;
      }
      if (rng() % 3 == 0) ++clock;
      const uint32_t time = rng() % 8 == 0 ? clock - rng() % 5 : clock;
      const int32_t price = int32_t(rng() % 3);
      ASSERT_EQ(window.Admit(ItemIdentity::Of(TradeAt(time, price)), c),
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
    ASSERT_TRUE(window.Admit(ItemIdentity::Of(TradeAt(kOpen + 10 * uint32_t(i))), A));
  const size_t full = window.Bytes();
  EXPECT_GE(full, kItems * sizeof(ItemIdentity));

  for (int i = 0; i < 200; ++i) window.ForgetOldest();  // up to kOpen + 1990
  EXPECT_EQ(window.size(), size_t(kItems - 200));
  EXPECT_LE(window.Bytes(), full / 2) << "the ring shrank";
  const uint32_t floor = kOpen + 1990;
  EXPECT_FALSE(window.Admit(ItemIdentity::Of(TradeAt(floor, 1)), B)) << "at the floor: old";
  EXPECT_FALSE(window.Admit(ItemIdentity::Of(TradeAt(floor - 5, 1)), B));
  EXPECT_TRUE(window.Admit(ItemIdentity::Of(TradeAt(floor + 1, 1)), B)) << "above it: new";
  EXPECT_TRUE(window.Admit(ItemIdentity::Of(TradeAt(floor - 5, 2)), A))
      << "A leads: its late items are its own";
  ASSERT_TRUE(window.Admit(ItemIdentity::Of(TradeAt(kOpen + 3000, 1)), B));
  EXPECT_TRUE(window.Admit(ItemIdentity::Of(TradeAt(floor - 5, 3)), B)) << "B leads now";
  EXPECT_FALSE(window.Admit(ItemIdentity::Of(TradeAt(floor - 6, 3)), A));
  EXPECT_FALSE(window.Admit(ItemIdentity::Of(TradeAt(kOpen + 2000)), B)) << "remembered: matched";

  while (window.size() > 0) window.ForgetOldest();
  EXPECT_EQ(window.Bytes(), 0u);
}

}  // namespace
