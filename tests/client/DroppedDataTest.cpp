// The one WARNING of what a connection dropped of the data it received and
// did not decode: each market with what it had of each kind, messages still
// queued, bytes of its record stream and of a snapshot, and never a count
// that reads as nothing beside what was dropped.
#include "client/DroppedData.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/client/LogLines.h"

namespace {

using clienttest::LogEntry;

constexpr char kWho[] = "connection 0 (server 127.0.0.1:9100)";
constexpr char kWhy[] = "the instance closed";

struct DropCase {
  const char* name;
  std::function<void(DroppedData&)> drop;
  const char* line;  // what the WARNING reads
};

const DropCase kCases[] = {
    {"OnlyTheRecordStreamTakenUp",
     [](DroppedData& d) { d.AddTakenUp("SZ-2-0", 141893, 0); },
     "connection 0 (server 127.0.0.1:9100): 141893 bytes received and not decoded dropped, of "
     "SZ-2-0 (141893 bytes of its record stream): the instance closed"},
    {"QueuedMessages",
     [](DroppedData& d) {
       d.Add("SZ-2-0", 4000);
       d.Add("SZ-2-0", 5123);
     },
     "connection 0 (server 127.0.0.1:9100): 9123 bytes received and not decoded dropped, of "
     "SZ-2-0 (2 queued messages of 9123 bytes): the instance closed"},
    {"OneQueuedMessage", [](DroppedData& d) { d.Add("SH-1-0", 512); },
     "connection 0 (server 127.0.0.1:9100): 512 bytes received and not decoded dropped, of "
     "SH-1-0 (1 queued message of 512 bytes): the instance closed"},
    {"EveryKindInTwoMarketsInKeyOrder",
     [](DroppedData& d) {
       d.AddTakenUp("SZ-2-0", 0, 65536);
       d.Add("SH-2-0", 100);
       d.AddTakenUp("SH-2-0", 30, 70);
       d.Add("SH-2-0", 200);
     },
     "connection 0 (server 127.0.0.1:9100): 65936 bytes received and not decoded dropped, of "
     "SH-2-0 (2 queued messages of 300 bytes, 30 bytes of its record stream, 70 bytes of a "
     "snapshot not complete), SZ-2-0 (65536 bytes of a snapshot not complete): the instance "
     "closed"},
    {"MergedFromAnother",
     [](DroppedData& d) {
       DroppedData held;
       held.Add("SZ-2-0", 10);
       held.AddTakenUp("SZ-2-0", 5, 0);
       d.Add("SZ-2-0", 20);
       d.Add(held);
     },
     "connection 0 (server 127.0.0.1:9100): 35 bytes received and not decoded dropped, of "
     "SZ-2-0 (2 queued messages of 30 bytes, 5 bytes of its record stream): the instance "
     "closed"},
};

class DroppedDataLine : public ::testing::TestWithParam<DropCase> {};

TEST_P(DroppedDataLine, ReadsAsWhatWasDropped) {
  clienttest::LogLines log;
  DroppedData dropped;
  GetParam().drop(dropped);
  EXPECT_FALSE(dropped.Empty());
  dropped.Log(kWho, kWhy);
  const std::vector<LogEntry> lines = log.Holding(kWho);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].severity, google::GLOG_WARNING);
  EXPECT_EQ(lines[0].text, GetParam().line);
  // Logged, it counts anew.
  EXPECT_TRUE(dropped.Empty());
  dropped.Log(kWho, kWhy);
  EXPECT_EQ(log.Holding(kWho).size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Drops, DroppedDataLine, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<DropCase>& info) {
                           return std::string(info.param.name);
                         });

// An agent that held nothing adds nothing: no line.
TEST(DroppedData, NothingTakenUpIsNoDrop) {
  clienttest::LogLines log;
  DroppedData dropped;
  dropped.AddTakenUp("SZ-2-0", 0, 0);
  EXPECT_TRUE(dropped.Empty());
  dropped.Log(kWho, kWhy);
  EXPECT_TRUE(log.Holding(kWho).empty());
}

}  // namespace
