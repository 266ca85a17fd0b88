// An open instance with two servers that send the same markets, in step or
// the second holding its incremental data back: through the instance's own
// routing to a recording formatter, every snapshot update reaches the
// formatter once (the other server's copies suppressed, two book changes in
// one second with the same volume both delivered), transactions and orders
// each once, from whichever connection has them first, and order queues from
// the current connection only, each once, from the first. A server whose
// snapshot never completes gets no quote of its stream past the other's.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "QLSave/QLXUnSave.h"
#include "testpeers/qlxserver/ProtocolHead.h"
#include "client/OpenInstance.h"
#include "tests/client/RecordingFormat.h"
#include "tests/client/SessionFixture.h"

namespace clienttest {
namespace {

using qlxserver::LogValue;
using qlxserver::ServerConfig;

constexpr int kFirstConnection = 1;
constexpr int kSettledMs = 1500;  // longer than any lag

std::string MarketCode(const std::string& key) { return key.substr(0, key.find('-')); }
std::string CodeOf(const Delivery& d) { return d.record.chCode; }

// The formatter's deliveries of a stream and market code.
std::vector<Delivery> Stream(const std::vector<Formatted>& all, Formatted::Stream stream,
                             const std::string& marketCode) {
  std::vector<Delivery> out;
  for (const Formatted& f : all)
    if (f.stream == stream && f.delivery.market == marketCode) out.push_back(f.delivery);
  return out;
}

// Snapshot updates of one security, in order: each once. A flags record
// changes nothing the duplicate test compares, so whether it is delivered
// depends on which connection's copy is ahead: it may be passed over; so
// may the records held back at the end of the stream. Empty when they
// match; otherwise what went wrong.
std::string CheckUpdates(const std::vector<const ExpectedDelivery*>& expected,
                         const std::vector<Delivery>& got,
                         const std::set<const ExpectedDelivery*>& heldBack) {
  const auto flags = [&](size_t j) { return expected[j]->record->Str("kind") == "flags"; };
  size_t j = 0;
  for (size_t i = 0; i < got.size(); ++i) {
    while (j + 1 < expected.size() && flags(j) && Mismatch(*expected[j + 1], got[i]).empty()) ++j;
    if (j == expected.size()) return "delivery " + std::to_string(i) + " beyond the updates";
    const std::string mismatch = Mismatch(*expected[j], got[i]);
    if (!mismatch.empty()) return "delivery " + std::to_string(i) + ":" + mismatch;
    ++j;
  }
  for (; j < expected.size(); ++j)
    if (!flags(j) && heldBack.count(expected[j]) == 0) return "an update was not delivered";
  return "";
}

// Records of one stream: the expected ones in order, each once, from the
// first (transactions and orders from whichever connection has them first;
// order queues from the current connection, which is current before it
// hands anything over, the open not moving the place), up to the records
// held back at the end of the stream.
std::string CheckRun(const std::vector<const ExpectedDelivery*>& expected,
                     const std::vector<Delivery>& got) {
  if (got.size() > expected.size()) return "more than the expected records";
  for (size_t i = 0; i < got.size(); ++i) {
    const std::string mismatch = Mismatch(*expected[i], got[i]);
    if (!mismatch.empty()) return "delivery " + std::to_string(i) + ":" + mismatch;
  }
  if (got.size() + kHeldBackTail < expected.size()) return "the run ends early";
  return "";
}

// Opens the instance on the two servers, its formatter recording into
// formatted, and lets it run until the formatter has had nothing new for a
// while; false when the open did not succeed.
bool OpenAndSettle(OpenInstance& instance, FormatRecord& formatted, const TestServer& first,
                   const TestServer& second, const char* markets, uint32_t kinds) {
  instance.SetFormatIns(new RecordingFormat(formatted));
  QLX_OPEN_SETTING_EXT settings = SettingsOf(first, second, markets, kinds);
  if (instance.StartOpen(&settings) != OpenInstance::kOpenDone) return false;
  WaitUntilSettled([&] { return int64_t(formatted.Records().size()); }, kSettledMs, 30000);
  return true;
}

// The second server's lag, in milliseconds.
class DualConnectionTest : public SessionTest, public ::testing::WithParamInterface<int> {};

TEST_P(DualConnectionTest, DeliversEachUpdateOnceAndSuppressesTheOtherServersCopies) {
  ServerConfig config = ServerConfigOf("SZ-2-0:shares:100,SH-1-0:index:10", 2000);
  config.delayMs = GetParam();
  TestServer first(config, 0), second(config, 1);
  ASSERT_EQ(first.Error(), "");
  ASSERT_EQ(second.Error(), "");

  FormatRecord formatted;
  OpenInstance instance;
  // Until both servers have sent their streams and nothing more arrives.
  ASSERT_TRUE(OpenAndSettle(instance, formatted, first, second, "SZ-2-0;SH-1-0",
                            DATA_TYPE_TRANSACTION | DATA_TYPE_ORDER | DATA_TYPE_ORDERQUEUE));
  ConStatInfo secondStat = {};
  EXPECT_EQ(instance.QLX_GetConStatInfo(1, &secondStat), 0);
  instance.Destroy();

  const ServerRecords firstLog = first.Records();
  const ServerRecords secondLog = second.Records();
  const std::vector<Formatted> all = formatted.Records();
  int sameSecondSameVolume = 0;
  for (const streamtest::MarketSetup& m : config.markets) {
    SCOPED_TRACE(m.key);
    const std::vector<Session> sessions = firstLog.Sessions(0, kFirstConnection, m.key);
    ASSERT_EQ(sessions.size(), 1u);
    // The second server sent the same records: its copies reached the
    // client and were decoded, each then delivered or suppressed.
    const std::vector<Session> copies = secondLog.Sessions(1, kFirstConnection, m.key);
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(copies[0].size(), sessions[0].size());

    std::set<const ExpectedDelivery*> heldBack;
    for (size_t i = sessions[0].size() - kHeldBackTail; i < sessions[0].size(); ++i)
      heldBack.insert(&sessions[0][i]);
    std::map<std::string, std::vector<const ExpectedDelivery*>> updates;
    std::vector<const ExpectedDelivery*> queues, transactions, orders;
    for (const ExpectedDelivery& e : sessions[0]) {
      if (e.type == DFTYPE_MARKETDATA) updates[e.record->Str("code")].push_back(&e);
      if (e.type == DFTYPE_ORDERQUEUE || e.queue != nullptr) queues.push_back(&e);
      if (e.type == DFTYPE_TRANSACTION) transactions.push_back(&e);
      if (e.type == DFTYPE_ORDER) orders.push_back(&e);
    }
    std::map<std::string, std::vector<Delivery>> delivered;
    for (const Delivery& d : Stream(all, Formatted::kSnapshots, MarketCode(m.key)))
      delivered[CodeOf(d)].push_back(d);
    for (const auto& u : updates) {
      EXPECT_EQ(CheckUpdates(u.second, delivered[u.first], heldBack), "") << u.first;
      for (size_t i = 1; i < u.second.size(); ++i) {
        const qlxserver::LogValue& a = *u.second[i - 1]->record;
        const qlxserver::LogValue& b = *u.second[i]->record;
        if (a.Int("volume") == b.Int("volume") && a.Int("time") / 1000 == b.Int("time") / 1000 &&
            a.Int("time") != b.Int("time"))
          ++sameSecondSameVolume;
      }
    }
    if (m.key == "SZ-2-0") {
      EXPECT_EQ(CheckRun(queues, Stream(all, Formatted::kOrderQueues, "SZ")), "");
      EXPECT_EQ(CheckRun(transactions, Stream(all, Formatted::kTransactions, "SZ")), "");
      EXPECT_EQ(CheckRun(orders, Stream(all, Formatted::kOrders, "SZ")), "");
    }
  }
  EXPECT_GT(sameSecondSameVolume, 0) << "the data never tested the millisecond rule";
  EXPECT_GT(int64_t(secondStat.nRecvBytes), 0);  // a copy: the record is packed
}

INSTANTIATE_TEST_SUITE_P(Lags, DualConnectionTest, ::testing::Values(0, 300),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return "LagMs" + std::to_string(info.param);
                         });

class LostSnapshotTest : public SessionTest {};

// Two servers in step, the second losing its first snapshot's last segment:
// the stream it sends after that snapshot belongs to no snapshot its
// connection holds. Decoded against the empty store its code table made,
// its records would carry a current time with prices and book at 0 and
// pass the duplicate check as newer copies; every quote the formatter gets
// is one the servers sent.
TEST_F(LostSnapshotTest, NoQuoteOfAStreamWithoutItsSnapshotPassesTheOtherServers) {
  ServerConfig config = ServerConfigOf("SZ-2-0:shares:100", 3000);
  config.rate = 1000;
  ServerConfig losing = config;
  losing.scenario = qlxserver::Scenario::kLostSnapshotSegment;
  TestServer first(config, 0), second(losing, 1);
  ASSERT_EQ(first.Error(), "");
  ASSERT_EQ(second.Error(), "");

  FormatRecord formatted;
  OpenInstance instance;
  ASSERT_TRUE(OpenAndSettle(instance, formatted, first, second, "SZ-2-0",
                            DATA_TYPE_TRANSACTION | DATA_TYPE_ORDER));
  instance.Destroy();

  const ServerRecords firstLog = first.Records();
  const ServerRecords secondLog = second.Records();
  // The second server lost its snapshot's last segment, then streamed.
  bool lost = false;
  int64_t streamed = 0;
  for (const LogValue& e : secondLog.Entries())
    lost = lost || (e.Str("ev") == "scenario" && e.Str("action") == "lost_snapshot_segment");
  for (const LogValue* m :
       secondLog.Messages(1, kFirstConnection, "out", qlxserver::ID_QLXAPI_DYNDATA))
    if (m->Has("body") && (*m)["body"].Int("data_type") != 0) ++streamed;
  EXPECT_TRUE(lost);
  EXPECT_GT(streamed, 0);

  std::multimap<std::string, const LogValue*> sent;  // snapshot records, by code
  for (const ServerRecords* log : {&firstLog, &secondLog})
    for (const LogValue& e : log->Entries())
      if (e.Str("ev") == "record" && e.Str("kind") == "snapshot") sent.emplace(e.Str("code"), &e);
  const std::vector<Delivery> quotes =
      Stream(formatted.Records(), Formatted::kSnapshots, "SZ");
  EXPECT_FALSE(quotes.empty());
  size_t unsent = 0;
  std::string firstUnsent;
  for (const Delivery& d : quotes) {
    ExpectedDelivery expected;
    expected.type = DFTYPE_MARKETDATA;
    const auto same = sent.equal_range(CodeOf(d));
    bool found = false;
    for (auto it = same.first; it != same.second && !found; ++it) {
      expected.record = it->second;
      found = Mismatch(expected, d).empty();
    }
    if (!found && unsent++ == 0) firstUnsent = CodeOf(d) + " at " + std::to_string(d.record.nTime);
  }
  EXPECT_EQ(unsent, 0u) << "of " << quotes.size() << " quotes; the first: " << firstUnsent;
}

}  // namespace
}  // namespace clienttest
