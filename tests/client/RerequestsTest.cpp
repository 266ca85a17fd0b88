// The pacing of a market's re-requests: at once, then 3, 6, 12 ... 60 s
// apart; back to no wait once a complete snapshot came and the market then
// stayed quiet for its wait; one re-request waiting per market.
#include "client/Rerequests.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

constexpr apr_time_t kSecond = 1000000;
constexpr char kKey[] = "SZ-2-0";

// Needs a retransmission at each moment given (seconds) and takes it as soon
// as it is due; the moments (seconds) at which the re-requests went out.
std::vector<double> SentAt(Rerequests& r, const std::vector<double>& needs) {
  std::vector<double> sent;
  for (double need : needs) {
    const apr_time_t now = apr_time_t(need * kSecond);
    r.Need(kKey, Rerequests::kCodeTable, "test", now);
    const apr_time_t due = r.NextDue();
    EXPECT_GE(due, now);
    EXPECT_EQ(r.TakeDue(due - 1).size(), 0u) << "taken before it was due";
    EXPECT_EQ(r.TakeDue(due).size(), 1u);
    sent.push_back(double(due) / kSecond);
  }
  return sent;
}

TEST(Rerequests, WaitThreeSecondsThenTwiceAsLongEachTimeUpToAMinute) {
  Rerequests r;
  // A server that answers every request with something unusable at once.
  const std::vector<double> sent = SentAt(r, {0, 0, 3, 9, 21, 45, 93, 153, 213});
  EXPECT_EQ(sent, (std::vector<double>{0, 3, 9, 21, 45, 93, 153, 213, 273}));
}

TEST(Rerequests, StartAgainFromNoWaitOnceASnapshotCameAndTheMarketStayedQuiet) {
  Rerequests r;
  EXPECT_EQ(SentAt(r, {100, 100, 103}), (std::vector<double>{100, 103, 109}));
  // A complete snapshot; then a need after the wait of 12 s has passed.
  r.SnapshotDelivered(kKey);
  EXPECT_EQ(SentAt(r, {130, 130}), (std::vector<double>{130, 133}));
}

TEST(Rerequests, KeepWaitingWhenTheStreamBreaksRightAfterEachSnapshot) {
  Rerequests r;
  EXPECT_EQ(SentAt(r, {0, 0}), (std::vector<double>{0, 3}));
  // A snapshot comes, and its stream is unusable a second later: the wait
  // (6 s) had not passed, so it goes on doubling.
  r.SnapshotDelivered(kKey);
  EXPECT_EQ(SentAt(r, {4}), (std::vector<double>{9}));
  r.SnapshotDelivered(kKey);
  EXPECT_EQ(SentAt(r, {10}), (std::vector<double>{21}));
}

TEST(Rerequests, OneWaitsPerMarketAndARetransmissionTakesADataRequestsPlace) {
  Rerequests r;
  r.Need(kKey, Rerequests::kCodeTable, "first", 0);
  ASSERT_EQ(r.TakeDue(0).size(), 1u);
  r.Need(kKey, Rerequests::kData, "refused", kSecond, 4 * kSecond);
  r.Need(kKey, Rerequests::kCodeTable, "decode errors", kSecond);
  r.Need(kKey, Rerequests::kData, "refused again", 2 * kSecond);
  r.Need("SH-1-0", Rerequests::kData, "refused", kSecond, 5 * kSecond);
  EXPECT_EQ(r.NextDue(), 4 * kSecond);  // the refusal's 3 s after it
  std::vector<Rerequests::Due> due = r.TakeDue(4 * kSecond);
  ASSERT_EQ(due.size(), 1u);
  EXPECT_EQ(due[0].key, kKey);
  EXPECT_EQ(due[0].kind, Rerequests::kCodeTable);
  EXPECT_EQ(due[0].reason, "decode errors");
  due = r.TakeDue(5 * kSecond);
  ASSERT_EQ(due.size(), 1u);
  EXPECT_EQ(due[0].key, "SH-1-0");
  EXPECT_EQ(due[0].kind, Rerequests::kData);
  EXPECT_EQ(r.NextDue(), 0);
}

}  // namespace
