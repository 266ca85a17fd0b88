// The bridge queue past its bound: the oldest frame goes, and never
// silently. A WARNING reports the first drop at once and the next drops at
// most every 30 s, each report the frames dropped since the one before by
// the kind of the frame dropped (not of the one added); the run ends once the
// host has taken the queue down to half its bound, in a WARNING when frames
// were dropped since the last report and in an INFO when none were; what is
// left unreported is reported at the close. The clock is the test's own.
#include "client/BridgeQueue.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/client/BridgeDropReports.h"
#include "tests/client/LogLines.h"

namespace {

using clienttest::DropReport;
using clienttest::DropReports;
using clienttest::FrameCounts;
using clienttest::HeadFrame;

apr_time_t g_now = 0;
apr_time_t Now() { return g_now; }

constexpr apr_interval_time_t kSecond = apr_time_from_sec(1);

FrameCounts Counts(int64_t transactions, int64_t orders, int64_t quotes, int64_t other) {
  return FrameCounts{transactions + orders + quotes + other, transactions, orders, quotes, other};
}

class BridgeQueueTest : public ::testing::Test {
 protected:
  void SetUp() override { g_now = apr_time_from_sec(1000); }
  void TearDown() override {
    ByteBuff frame;
    while (queue_.takeFor(0, &frame)) delete[] frame.pData;
  }

  // Fills the queue to its most, 200,001 frames: the ids given first, the
  // oldest, then heartbeats.
  void Fill(BridgeQueue& bridge, const std::vector<int32_t>& oldest) {
    for (int32_t id : oldest) bridge.Insert(HeadFrame(id));
    while (queue_.size() < BridgeQueue::kMaxWaitingFrames + 1)
      bridge.Insert(HeadFrame(MSG_SYS_HEART_BEAT));
  }
  void Take(size_t n) {
    for (size_t i = 0; i < n; ++i) delete[] queue_.take().pData;
  }

  BlockingQueue<ByteBuff> queue_;
  clienttest::LogLines log_;
};

TEST_F(BridgeQueueTest, ReportsTheFirstDropAtOnceThenAtMostEvery30sThenTheRunsEnd) {
  BridgeQueue bridge(&queue_, Now);
  Fill(bridge, {MSG_DATA_MARKET, MSG_DATA_TRANSACTION, MSG_DATA_ORDER, MSG_DATA_ORDERQUEUE,
                MSG_DATA_INDEX});
  EXPECT_TRUE(DropReports(log_).empty()) << "nothing dropped at the bound";

  bridge.Insert(HeadFrame(MSG_DATA_TRANSACTION));  // the oldest, a quote, goes
  EXPECT_EQ(queue_.size(), BridgeQueue::kMaxWaitingFrames + 1);
  std::vector<DropReport> reports = DropReports(log_);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].severity, google::GLOG_WARNING);
  EXPECT_EQ(reports[0].counts, Counts(0, 0, 1, 0)) << reports[0].text;

  g_now += 10 * kSecond;
  bridge.Insert(HeadFrame(MSG_DATA_MARKET));  // a transaction goes
  bridge.Insert(HeadFrame(MSG_DATA_MARKET));  // an order
  g_now += 20 * kSecond - 1;
  bridge.Insert(HeadFrame(MSG_DATA_MARKET));  // an order queue
  EXPECT_EQ(DropReports(log_).size(), 1u) << "30 s have not passed";
  g_now += 1;
  bridge.Insert(HeadFrame(MSG_DATA_MARKET));  // an index value
  reports = DropReports(log_);
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[1].severity, google::GLOG_WARNING);
  EXPECT_EQ(reports[1].counts, Counts(1, 1, 1, 1)) << reports[1].text;

  g_now += kSecond;
  for (int i = 0; i < 5; ++i) bridge.Insert(HeadFrame(MSG_DATA_MARKET));  // five heartbeats
  EXPECT_EQ(DropReports(log_).size(), 2u);

  // The host takes the queue down: the run ends at an insertion that leaves
  // at most half the bound waiting.
  Take(BridgeQueue::kMaxWaitingFrames + 1 - BridgeQueue::kBackUnderFrames);
  bridge.Insert(HeadFrame(MSG_DATA_MARKET));
  EXPECT_EQ(DropReports(log_).size(), 2u) << "one frame above half the bound";
  Take(2);
  bridge.Insert(HeadFrame(MSG_DATA_MARKET));
  reports = DropReports(log_);
  ASSERT_EQ(reports.size(), 3u);
  EXPECT_EQ(reports[2].severity, google::GLOG_WARNING) << "five frames only this report counts";
  EXPECT_EQ(reports[2].counts, Counts(0, 0, 0, 5)) << reports[2].text;
  EXPECT_NE(reports[2].text.find("in the whole run: " + Counts(1, 1, 2, 6).Text()),
            std::string::npos)
      << reports[2].text;
  bridge.Insert(HeadFrame(MSG_DATA_MARKET));
  EXPECT_EQ(DropReports(log_).size(), 3u) << "the run ended once";
}

// A new run reports its first drop at once, however soon after the last
// warning; drops left unreported at the close are reported then.
TEST_F(BridgeQueueTest, ANewRunWarnsAtOnceAndTheCloseReportsWhatIsLeft) {
  {
    BridgeQueue bridge(&queue_, Now);
    Fill(bridge, {});
    bridge.Insert(HeadFrame(MSG_DATA_TRANSACTION));
    Take(BridgeQueue::kMaxWaitingFrames + 1 - BridgeQueue::kBackUnderFrames + 1);
    bridge.Insert(HeadFrame(MSG_DATA_TRANSACTION));  // the run ends
    Fill(bridge, {});
    bridge.Insert(HeadFrame(MSG_DATA_ORDER));  // a new run, at the same moment
    bridge.Insert(HeadFrame(MSG_DATA_ORDER));
    bridge.Insert(HeadFrame(MSG_DATA_ORDER));
    // A warning, the end of the run (nothing dropped since that warning),
    // and the new run's first drop.
    const std::vector<DropReport> reports = DropReports(log_);
    ASSERT_EQ(reports.size(), 3u);
    EXPECT_EQ(reports[1].severity, google::GLOG_INFO) << reports[1].text;
    EXPECT_EQ(reports[1].counts, Counts(0, 0, 0, 0)) << reports[1].text;
    EXPECT_EQ(reports[2].severity, google::GLOG_WARNING);
    EXPECT_EQ(reports[2].counts, Counts(0, 0, 0, 1)) << reports[2].text;
  }
  const std::vector<DropReport> reports = DropReports(log_);
  ASSERT_EQ(reports.size(), 4u);
  EXPECT_EQ(reports[3].severity, google::GLOG_WARNING);
  EXPECT_NE(reports[3].text.find("closed"), std::string::npos) << reports[3].text;
  EXPECT_EQ(reports[3].counts, Counts(0, 0, 0, 2)) << reports[3].text;
}

// A frame a host inserts itself (QLXInstance::InsertAsynMsg) reports its own
// drop at once.
TEST_F(BridgeQueueTest, AHostsOwnInsertionReportsItsDropAtOnce) {
  for (size_t i = 0; i < BridgeQueue::kMaxWaitingFrames + 1; ++i)
    BridgeQueue::InsertAsynMsg(queue_, HeadFrame(i == 0 ? MSG_DATA_ORDER : MSG_SYS_HEART_BEAT));
  EXPECT_TRUE(DropReports(log_).empty());
  BridgeQueue::InsertAsynMsg(queue_, HeadFrame(MSG_DATA_MARKET));
  BridgeQueue::InsertAsynMsg(queue_, HeadFrame(MSG_DATA_MARKET));
  const std::vector<DropReport> reports = DropReports(log_);
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0].severity, google::GLOG_WARNING);
  EXPECT_EQ(reports[0].counts, Counts(0, 1, 0, 0)) << reports[0].text;
  EXPECT_EQ(reports[1].counts, Counts(0, 0, 0, 1)) << reports[1].text;
}

}  // namespace
