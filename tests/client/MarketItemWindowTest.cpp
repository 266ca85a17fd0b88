// A market's windows of delivered items: each security's items apart, the
// items forgotten oldest first across the market by age and by the memory
// bound, what is forgotten given back, and a change of day or a stream anew
// reaching every security.
#include "client/MarketItemWindow.h"

#include <gtest/gtest.h>

#include <algorithm>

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

// A change of day and a stream anew reach each security at its next item.
TEST(MarketItemWindow, ADayChangeAndAStreamAnewReachEverySecurity) {
  MarketItemWindow window;
  for (uint32_t s = 0; s < 3; ++s) ASSERT_TRUE(window.Admit(s, Trade(kOpenMs + 5000), A, 0));
  window.Unmatch(A);
  for (uint32_t s = 0; s < 3; ++s)
    EXPECT_FALSE(window.Admit(s, Trade(kOpenMs + 5000), A, 0))
        << "rebuilt, A matches what it delivered before";
  window.NewDay();
  for (uint32_t s = 0; s < 3; ++s) {
    EXPECT_TRUE(window.Admit(s, Trade(kOpenMs + 1), B, 0)) << "a new day's early item";
    EXPECT_FALSE(window.Admit(s, Trade(kOpenMs + 5000), B, 0)) << "no item under two days";
  }
}

}  // namespace
