// A market's windows of delivered items: each security's items apart, the
// items forgotten oldest first across the market by age and by the memory
// bound, what is forgotten given back, each day's items told apart as days
// hold and come back, and the day held, a day slot given to another day and
// a stream anew reaching every security.
#include "client/MarketItemWindow.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>

#include "tests/client/TradeItems.h"

namespace {

using clienttest::kOpenMs;
using clienttest::Trade;

constexpr int A = 0, B = 1;

TEST(MarketItemWindow, KeepsEachSecuritysItemsApart) {
  MarketItemWindow window;
  const ItemIdentity x = Trade(kOpenMs);
  ASSERT_TRUE(window.Admit(0, x, A, 0));
  EXPECT_TRUE(window.Admit(1, x, B, 0)) << "the same trade of another security";
  EXPECT_TRUE(window.Admit(2, x, A, 0));
  EXPECT_FALSE(window.Admit(0, x, B, 0)) << "B's copy of the first";
  EXPECT_FALSE(window.Admit(1, x, A, 0));
  EXPECT_EQ(window.Items(), 3u);
}

// Items are forgotten 5 s (the README's window) after they went out,
// whichever security they are of, and a security's memory goes with them: a
// copy of one forgotten is then old (unless from the leader), a later one
// new.
TEST(MarketItemWindow, ForgetsWhatWentOutLongerAgoThanItsWindow) {
  constexpr uint32_t kWindowMs = 5000;
  MarketItemWindow window;
  for (uint32_t s = 0; s < 50; ++s) ASSERT_TRUE(window.Admit(s, Trade(kOpenMs + s), A, 1000));
  ASSERT_TRUE(window.Admit(0, Trade(kOpenMs + 100), A, 1000 + kWindowMs));
  const size_t busy = window.ItemBytes();
  window.Expire(1000 + kWindowMs);
  EXPECT_EQ(window.Items(), 51u) << "not yet";
  window.Expire(1001 + kWindowMs);
  EXPECT_EQ(window.Items(), 1u);
  EXPECT_LT(window.ItemBytes(), busy / 10) << "the quiet securities' memory went too";
  EXPECT_FALSE(window.Admit(7, Trade(kOpenMs + 7, 1), B, 1002 + kWindowMs));
  EXPECT_TRUE(window.Admit(7, Trade(kOpenMs + 8, 1), B, 1002 + kWindowMs));
  window.Expire(3000 + 2 * kWindowMs);
  EXPECT_EQ(window.Items(), 0u);
  EXPECT_EQ(window.ItemBytes(), 0u);
}

// A market faster than the bound holds: the items take at most 8 MiB, as
// the README promises, the oldest are forgotten first whatever their
// security (so each security's floor is its newest item among them), and
// the window is shorter for it.
TEST(MarketItemWindow, TakesAtMostItsBoundForgettingTheOldestFirst) {
  constexpr size_t kPromisedBytes = size_t(8) << 20;
  constexpr uint32_t kSecurities = 1000;
  MarketItemWindow window;
  // Item k: security k % kSecurities, at 09:30 + 2k ms, all at one moment;
  // far more than the bound holds.
  constexpr uint32_t kItems = 1500000;
  size_t most = 0;
  uint32_t k = 0;
  for (; k < kItems; ++k) {
    ASSERT_TRUE(window.Admit(k % kSecurities, Trade(kOpenMs + 2 * k), A, 0)) << k;
    most = std::max(most, window.ItemBytes());
  }
  ASSERT_LT(window.Items(), kItems) << "nothing forgotten";
  EXPECT_LE(most, kPromisedBytes);
  EXPECT_GT(window.Items(), kPromisedBytes / 4 / (sizeof(ItemIdentity) + 12));
  // Items 0 .. first - 1 are forgotten.
  const uint32_t first = k - uint32_t(window.Items());
  const uint32_t lastGone = first - 1;
  EXPECT_FALSE(window.Admit(lastGone % kSecurities, Trade(kOpenMs + 2 * lastGone, 1), B, 0))
      << "at its security's floor";
  EXPECT_TRUE(window.Admit(first % kSecurities, Trade(kOpenMs + 2 * first - 1, 1), B, 0))
      << "the first remembered item's security: above its floor";
  const uint32_t newest = k - 1;
  EXPECT_FALSE(window.Admit(newest % kSecurities, Trade(kOpenMs + 2 * newest), B, 0))
      << "remembered: matched";
}

// How many items the bound holds, by market size, as the README gives them:
// each security with items takes a ring of 8 at least, so the more have
// some, the fewer items fit.
TEST(MarketItemWindow, HoldsTheItemsTheReadmeGivesByMarketSize) {
  struct Market {
    uint32_t securities;
    size_t fewest;  // items held at least, once full
  };
  for (const Market& m : {Market{4000, 85000}, Market{20000, 85000}, Market{65000, 48000}}) {
    SCOPED_TRACE(std::to_string(m.securities) + " securities");
    std::mt19937 rng(m.securities);
    MarketItemWindow window;
    size_t fewest = SIZE_MAX;
    constexpr uint32_t kItems = 600000;
    for (uint32_t k = 0; k < kItems; ++k) {
      ASSERT_TRUE(window.Admit(rng() % m.securities, Trade(kOpenMs + k), A, 0));
      if (k >= kItems / 2) fewest = std::min(fewest, window.Items());
    }
    EXPECT_GE(fewest, m.fewest);
    EXPECT_LE(window.ItemBytes(), MarketItemWindow::kMaxBytes);
  }
}

// Each day keeps its own floor, latest time and leader: a day that holds
// again goes on where it stopped, when its leader's stream started anew and
// sends the day from its start (as a restarted server does). An item goes
// out under one day only while it is remembered.
TEST(MarketItemWindow, ADayThatHoldsAgainGoesOnWhereItStopped) {
  constexpr int kLater = 0, kEarlier = 1;
  constexpr uint32_t kPastWindow = MarketItemWindow::kWindowMs + 1;
  MarketItemWindow window;
  window.HoldDay(kLater);
  for (uint32_t i = 0; i < 10; ++i)
    ASSERT_TRUE(window.Admit(0, Trade(kOpenMs + 10 * i), A, i < 6 ? 0 : 1000));
  window.Expire(kPastWindow);  // the later day's floor: kOpenMs + 50
  window.HoldDay(kEarlier);
  EXPECT_FALSE(window.Admit(0, Trade(kOpenMs + 90), B, kPastWindow))
      << "went out under the later day";
  EXPECT_TRUE(window.Admit(0, Trade(kOpenMs + 95), B, kPastWindow));
  EXPECT_TRUE(window.Admit(0, Trade(kOpenMs + 20, 2), B, kPastWindow))
      << "the later day's floor is not the earlier day's";

  window.Unmatch(A);
  window.HoldDay(kLater);
  for (uint32_t i = 0; i < 10; ++i)
    EXPECT_FALSE(window.Admit(0, Trade(kOpenMs + 10 * i), A, kPastWindow))
        << i << ": at or below its day's floor, or remembered";
  EXPECT_FALSE(window.Admit(0, Trade(kOpenMs + 95), A, kPastWindow))
      << "went out under the earlier day";
  EXPECT_TRUE(window.Admit(0, Trade(kOpenMs + 100), A, kPastWindow)) << "on from where it stopped";
}

// A day's forgotten items set its own floor only, whichever day holds when
// they are forgotten: the day before's afternoon does not make the morning
// old, and the day before keeps its floor.
TEST(MarketItemWindow, EachDaysForgottenItemsSetItsOwnFloor) {
  constexpr int kLater = 0, kEarlier = 1;
  constexpr uint32_t kAfternoon = 50400000;  // 14:00:00.000
  constexpr uint32_t kPastWindow = MarketItemWindow::kWindowMs + 1;
  MarketItemWindow window;
  window.HoldDay(kEarlier);
  ASSERT_TRUE(window.Admit(0, Trade(kAfternoon), A, 0));
  ASSERT_TRUE(window.Admit(0, Trade(kAfternoon + 10), A, 0));
  window.HoldDay(kLater);
  ASSERT_TRUE(window.Admit(0, Trade(kOpenMs), A, 1000));
  window.Expire(kPastWindow);  // the earlier day's floor: kAfternoon + 10
  EXPECT_TRUE(window.Admit(0, Trade(kOpenMs + 1), B, kPastWindow)) << "the later day has no floor";
  window.Expire(kPastWindow + 1000);  // the later day's floor: kOpenMs
  window.HoldDay(kEarlier);
  EXPECT_FALSE(window.Admit(0, Trade(kAfternoon + 5, 2), B, kPastWindow + 1000))
      << "below its own floor";
  EXPECT_TRUE(window.Admit(0, Trade(kAfternoon + 11), B, kPastWindow + 1000));
  window.HoldDay(kLater);
  EXPECT_FALSE(window.Admit(0, Trade(kOpenMs, 2), A, kPastWindow + 1000))
      << "at the later day's floor";
}

// The day held, a stream anew and a day slot given to another day reach
// each security at its next use, however many changes it missed.
TEST(MarketItemWindow, DaysAndStreamsAnewReachEverySecurity) {
  constexpr int kFirstDay = 0, kSecondDay = 1;
  constexpr uint32_t kTen = kOpenMs + 1800000;  // 10:00:00.000
  constexpr uint32_t kPastWindow = MarketItemWindow::kWindowMs + 1;
  MarketItemWindow window;
  for (uint32_t s = 0; s < 3; ++s) ASSERT_TRUE(window.Admit(s, Trade(kTen), A, 0));
  window.Unmatch(A);
  for (uint32_t s = 0; s < 3; ++s)
    EXPECT_FALSE(window.Admit(s, Trade(kTen), A, 0)) << "rebuilt, A matches what it delivered";
  window.Expire(kPastWindow);  // each security's floor of the first day: 10:00
  window.HoldDay(kSecondDay);
  EXPECT_TRUE(window.Admit(0, Trade(kOpenMs), B, kPastWindow))
      << "the first day's floor is not the second's";
  window.HoldDay(kFirstDay);
  EXPECT_FALSE(window.Admit(0, Trade(kTen - 1), B, kPastWindow)) << "below the first day's floor";

  window.ForgetDay(kFirstDay);  // given to another day
  window.Unmatch(A);             // the securities miss more than the latest change
  EXPECT_TRUE(window.Admit(2, Trade(kTen - 1), B, kPastWindow)) << "the floor went with the day";
  EXPECT_TRUE(window.Admit(1, Trade(kTen - 2), B, kPastWindow)) << "B leads the day at hand";
  window.Unmatch(B);
  window.Unmatch(A);
  // The floors: of security 1's day at hand kTen - 2, of security 0's
  // second day (not at hand) 09:30; B led both.
  window.Expire(2 * kPastWindow);
  EXPECT_FALSE(window.Admit(1, Trade(kTen - 3), B, 2 * kPastWindow))
      << "B started anew: it no longer leads the day at hand";
  window.HoldDay(kSecondDay);
  EXPECT_FALSE(window.Admit(0, Trade(kOpenMs - 1), B, 2 * kPastWindow))
      << "nor the day not at hand";
}

}  // namespace
