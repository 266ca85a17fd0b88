// A market on the data thread's side, without a network: the segments of a
// snapshot collected in arrival order and, at the last one, the store
// rebuilt from the code table at its head and its records handed to the
// owner; the 64 MiB cap and a wrong code-table length drop the snapshot, and
// what is left of a dropped or abandoned snapshot is not collected;
// incremental data dropped until a snapshot is held, with one line a run;
// decode errors counted up to a retransmission, each logged with its
// reason; a snapshot stopped midway by a close is no decode error; what it
// holds undecoded counted by kind; waiting items dropped by a completed code
// table.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "client/ClientTexts.h"
#include "client/CodeTables.h"
#include "client/ConnectionInstance.h"
#include "client/DroppedData.h"
#include "client/MarketManager.h"
#include "client/MarketAgent.h"
#include "client/RZNetFrameProcessor_QLXAPI.h"
#include "schemas/QLXMsgs.pb.h"
#include "tests/client/LogLines.h"
#include "tests/client/RecordingConnectionOwner.h"
#include "testpeers/marketdata/MarketSimulator.h"

namespace clienttest {
namespace {

constexpr char kKey[] = "SZ-2-0";
constexpr int kSecurities = 50;

NotifyDataBuffer Segment(int pos, const std::string& bytes, int codeSize = 0) {
  NotifyDataBuffer item(DATATYPE_SNAPSHOT, kKey);
  item.pos = pos;
  item.data = bytes;
  item.codeSize = codeSize;
  return item;
}

class MarketAgentTest : public ::testing::Test {
 protected:
  MarketAgentTest() : connection_(&owner_, QLX_SERVER_INFO(), 0, 0), agent_(kKey, &connection_) {
    connection_.OpenMarketStore(kKey);
    // A snapshot as a server sends it: the code table, then a full image of
    // every security.
    streamtest::MarketSetup setup;
    std::string error;
    streamtest::ParseMarketSetup(std::string(kKey) + ":shares:" + std::to_string(kSecurities), &setup,
                                &error);
    streamtest::MarketSimulator market(setup, 20261211, 7);
    const std::vector<char> table = market.CodeTable();
    market.AppendSnapshot(0);
    std::vector<char>& records = market.Builder().MutableBytes();
    codeSize_ = int(table.size());
    snapshot_.assign(table.begin(), table.end());
    snapshot_.append(records.begin(), records.end());
    // Then the stream that follows the snapshot.
    records.clear();
    for (int i = 0; i < 200; ++i) market.Step(0);
    stream_.assign(records.begin(), records.end());
  }

  size_t SnapshotDeliveries() {
    size_t n = 0;
    for (const Delivery& d : owner_.Deliveries()) n += d.type == DFTYPE_MARKETDATA ? 1 : 0;
    return n;
  }

  RecordingConnectionOwner owner_;
  ConnectionInstance connection_;
  MarketAgent agent_;
  std::string snapshot_;
  int codeSize_ = 0;
  std::string stream_;
};

TEST_F(MarketAgentTest, SegmentsInArrivalOrderRebuildTheStoreAtTheLast) {
  const size_t third = snapshot_.size() / 3;
  agent_.HandleSnapshotData(Segment(0, snapshot_.substr(0, third)));
  agent_.HandleSnapshotData(Segment(1, snapshot_.substr(third, third)));
  agent_.HandleSnapshotData(Segment(2, snapshot_.substr(2 * third)));
  EXPECT_EQ(owner_.DeliveryCount(), 0u);
  // The last segment's own bytes are not the snapshot's.
  agent_.HandleSnapshotData(Segment(kLastSnapshotSegment, "ignored", codeSize_));
  EXPECT_EQ(SnapshotDeliveries(), size_t(kSecurities));
  EXPECT_TRUE(agent_.m_pCodeTable->IsReady());
  EXPECT_EQ(agent_.m_pCodeTable->GetCount(), kSecurities);
  EXPECT_EQ(agent_.m_pending.GetSize(), 0);
  EXPECT_EQ(agent_.m_snapshot.capacity(), 0u) << "the snapshot's memory is kept";
}

TEST_F(MarketAgentTest, CollectsUpToTheCapAndDropsTheSnapshotBeyondIt) {
  const std::string filler(MarketAgent::kMaxSnapshotBytes / 2, 'x');
  agent_.HandleSnapshotData(Segment(0, filler));
  agent_.HandleSnapshotData(Segment(1, filler));
  EXPECT_EQ(agent_.m_snapshot.size(), size_t(MarketAgent::kMaxSnapshotBytes));  // the cap: kept
  agent_.HandleSnapshotData(Segment(2, "y"));
  EXPECT_EQ(agent_.m_snapshot.size(), 0u);
  EXPECT_EQ(agent_.m_snapshot.capacity(), 0u);
}

TEST_F(MarketAgentTest, WhatIsLeftOfADroppedSnapshotIsNotCollected) {
  const std::string filler(MarketAgent::kMaxSnapshotBytes - 10, 'x');
  const size_t half = snapshot_.size() / 2;
  agent_.HandleSnapshotData(Segment(0, filler));
  agent_.HandleSnapshotData(Segment(1, snapshot_.substr(0, half)));  // beyond the cap
  agent_.HandleSnapshotData(Segment(2, snapshot_.substr(half)));
  EXPECT_EQ(agent_.m_snapshot.size(), 0u);
  agent_.HandleSnapshotData(Segment(kLastSnapshotSegment, "", codeSize_));
  EXPECT_FALSE(agent_.m_pCodeTable->IsReady());
  EXPECT_EQ(owner_.DeliveryCount(), 0u);
  // The next snapshot is collected whole.
  agent_.HandleSnapshotData(Segment(0, snapshot_));
  agent_.HandleSnapshotData(Segment(kLastSnapshotSegment, "", codeSize_));
  EXPECT_EQ(SnapshotDeliveries(), size_t(kSecurities));
}

// A snapshot given up for a new data request: the rest of its segments is
// passed over until the next snapshot begins at position 0.
TEST_F(MarketAgentTest, WhatIsLeftOfAnAbandonedSnapshotIsNotCollected) {
  const size_t half = snapshot_.size() / 2;
  agent_.HandleSnapshotData(Segment(0, snapshot_.substr(0, half)));
  agent_.AbandonSnapshot();
  EXPECT_EQ(agent_.m_snapshot.capacity(), 0u);
  agent_.HandleSnapshotData(Segment(1, snapshot_.substr(half)));
  EXPECT_EQ(agent_.m_snapshot.size(), 0u);
  agent_.HandleSnapshotData(Segment(0, snapshot_));
  agent_.HandleSnapshotData(Segment(kLastSnapshotSegment, "", codeSize_));
  EXPECT_EQ(SnapshotDeliveries(), size_t(kSecurities));
  EXPECT_EQ(agent_.m_pending.GetSize(), 0);
}

// The stream's records are deltas against a snapshot: until one has rebuilt
// the market's store, its incremental data is dropped, not decoded (with
// what was pending). The run's first item is logged, and its end says what
// it dropped; then the stream decodes.
TEST_F(MarketAgentTest, IncrementalDataIsDroppedUntilASnapshotIsHeld) {
  LogLines log;
  const int length = int(stream_.size());
  agent_.HandleDynData(stream_.data(), length);
  agent_.HandleDynData(stream_.data(), length);
  EXPECT_EQ(owner_.DeliveryCount(), 0u);
  EXPECT_EQ(agent_.m_pending.GetSize(), 0);
  EXPECT_EQ(log.Count("market SZ-2-0: no snapshot since its store was made; its incremental data"
                      " is dropped until a snapshot is complete"),
            1);
  EXPECT_FALSE(connection_.HoldsSnapshot(agent_));

  agent_.HandleSnapshotData(Segment(0, snapshot_));
  agent_.HandleSnapshotData(Segment(kLastSnapshotSegment, "", codeSize_));
  EXPECT_TRUE(connection_.HoldsSnapshot(agent_));
  EXPECT_TRUE(log.Has("market SZ-2-0: 2 messages (" + std::to_string(2 * length) +
                      " bytes) of incremental data dropped without a snapshot"));
  EXPECT_EQ(SnapshotDeliveries(), size_t(kSecurities));
  const size_t snapshotOnly = owner_.DeliveryCount();
  agent_.HandleDynData(stream_.data(), length);
  EXPECT_GT(owner_.DeliveryCount(), snapshotOnly);
  EXPECT_EQ(agent_.m_nErrorCount, 0);
}

TEST_F(MarketAgentTest, ACodeTableLengthOutsideTheSnapshotDropsIt) {
  for (int codeSize : {0, -5, int(snapshot_.size()) + 1}) {
    SCOPED_TRACE(codeSize);
    agent_.HandleSnapshotData(Segment(0, snapshot_));
    agent_.HandleSnapshotData(Segment(kLastSnapshotSegment, "", codeSize));
    EXPECT_FALSE(agent_.m_pCodeTable->IsReady());
    EXPECT_EQ(agent_.m_snapshot.size(), 0u);
    EXPECT_EQ(owner_.DeliveryCount(), 0u);
  }
}

// A snapshot already on its way when a retransmission cleared its market
// (and gave it a new, undated code table) is rebuilt with the market's day:
// its records are dated, not of day 0.
TEST_F(MarketAgentTest, ASnapshotAfterAClearKeepsTheMarketsDate) {
  QLXMsgs::CodeTableResV3 answer;
  answer.set_market_key(kKey);
  answer.set_code_table_size(codeSize_);
  answer.set_code_data_pos(0);
  answer.set_code_date(20261211);
  answer.set_code_table_seg(snapshot_.substr(0, size_t(codeSize_)));
  std::shared_ptr<CTradeDataManager> manager = MarketManager::GetInstance().GetNewTradeDataManager();
  ASSERT_EQ(agent_.m_pCodeTable->SavaCodeTable(answer, *manager), CodeTable::kCompleted);
  agent_.clearData(true);  // what a retransmission does
  EXPECT_EQ(agent_.m_pCodeTable->GetDate(), 0);
  agent_.HandleSnapshotData(Segment(0, snapshot_));
  agent_.HandleSnapshotData(Segment(kLastSnapshotSegment, "", codeSize_));
  EXPECT_EQ(SnapshotDeliveries(), size_t(kSecurities));
  EXPECT_EQ(agent_.m_pCodeTable->GetDate(), 20261211);
}

// The decode that follows a snapshot's last segment: a record the store
// refuses is a snapshot decode error, logged with the bytes left; a close
// that stops the decoder midway (its stop request comes first) is not one,
// and is logged as a stop.
TEST_F(MarketAgentTest, ASnapshotStoppedByACloseIsNoDecodeError) {
  const std::string noRecord("\xFE\xFE\x00\x00\x00\x00", 6);  // a record number beyond the table
  {
    LogLines log;
    agent_.HandleSnapshotData(Segment(0, snapshot_ + noRecord));
    agent_.HandleSnapshotData(Segment(kLastSnapshotSegment, "", codeSize_));
    EXPECT_EQ(SnapshotDeliveries(), size_t(kSecurities));
    EXPECT_TRUE(log.Has(std::string(gbk::kSnapshotDecodeError) + "-2" + gbk::kPendingSize + "6"));
  }
  owner_.ForgetDeliveries();
  owner_.onDelivery = [this] { connection_.RequestExit(); };
  LogLines log;
  agent_.HandleSnapshotData(Segment(0, snapshot_));
  agent_.HandleSnapshotData(Segment(kLastSnapshotSegment, "", codeSize_));
  EXPECT_EQ(SnapshotDeliveries(), 1u) << "the decode went on after the stop";
  EXPECT_FALSE(log.Contains(gbk::kSnapshotDecodeError));
  EXPECT_TRUE(log.Contains("snapshot of SZ-2-0 stopped by a close"));
}

// What an agent holds and has not decoded, when it is dropped, is counted
// by kind: the rest of its record stream (here a refused record, which stays
// pending) and the segments of a snapshot not complete.
TEST_F(MarketAgentTest, WhatItHoldsIsCountedAsStreamAndSnapshotBytes) {
  agent_.HandleSnapshotData(Segment(0, snapshot_));
  agent_.HandleSnapshotData(Segment(kLastSnapshotSegment, "", codeSize_));
  const std::string noRecord("\xFE\xFE\x00\x00\x00\x00", 6);  // a record number beyond the table
  agent_.HandleDynData(noRecord.data(), int(noRecord.size()));
  agent_.HandleSnapshotData(Segment(0, std::string(10, '\x01')));  // a new snapshot begins
  LogLines log;
  DroppedData dropped;
  agent_.CountUndecoded(dropped);
  dropped.Log("connection 0", "the instance closed");
  EXPECT_TRUE(log.Has("connection 0: 16 bytes received and not decoded dropped, of SZ-2-0 (6 bytes "
                      "of its record stream, 10 bytes of a snapshot not complete): the instance "
                      "closed"));
}

// A retransmission is asked for at the eleventh decode error in a row, and
// the count starts again.
TEST_F(MarketAgentTest, AsksForARetransmissionAtTheEleventhDecodeError) {
  agent_.HandleSnapshotData(Segment(0, snapshot_));
  agent_.HandleSnapshotData(Segment(kLastSnapshotSegment, "", codeSize_));
  ASSERT_TRUE(agent_.m_pCodeTable->IsReady());
  const std::string noRecord("\xFE\xFE\x00\x00\x00\x00", 6);  // a record number beyond the table
  LogLines log;
  for (int error = 1; error <= MarketAgent::kMaxDecodeErrors; ++error) {
    agent_.HandleDynData(noRecord.data(), int(noRecord.size()));
    EXPECT_EQ(agent_.m_nErrorCount, error);
    // The line names the reason and the market.
    EXPECT_TRUE(log.Has(std::string(gbk::kDecodeError) +
                        "-2 (record number outside the store, SZ-2-0)" + gbk::kErrorCount +
                        std::to_string(error)));
  }
  agent_.HandleDynData(noRecord.data(), int(noRecord.size()));
  EXPECT_EQ(agent_.m_nErrorCount, 0) << "the eleventh asks, and the count restarts";
}

// Items of a market waiting in the queue when its code table completes are
// dropped: they belong to what the table replaced.
TEST_F(MarketAgentTest, ACompletedCodeTableDropsTheMarketsWaitingItems) {
  connection_.CreateMarketAgent(kKey);
  NotifyDataBufferPtr waiting =
      std::make_shared<NotifyDataBuffer>(Segment(0, snapshot_.substr(0, 100)));
  connection_.PushData(waiting);
  waiting.reset();
  EXPECT_EQ(connection_.UndecodedBytes(), 100);
  QLXMsgs::CodeTableResV3 answer;
  answer.set_market_key(kKey);
  answer.set_data_version(1);
  answer.set_code_table_size(codeSize_);
  answer.set_code_data_pos(0);
  answer.set_code_date(20261211);
  answer.set_code_table_seg(snapshot_.substr(0, size_t(codeSize_)));
  CRZNetFrameProcessor_QLXAPI unconnected;  // its data request goes nowhere
  connection_.SavaCodeTable(answer, unconnected);
  EXPECT_EQ(connection_.UndecodedBytes(), 0) << "the waiting item is still queued";
}

}  // namespace
}  // namespace clienttest
