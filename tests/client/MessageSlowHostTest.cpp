// A host of the message-based interface slower than the data, against the
// test server: past the bridge queue's bound it loses the oldest frames, and
// the library's log says so, counting every frame it lost by kind. What the
// host lost is what a host that keeps up received and it did not: both are
// open on the same server, whose stream is finite and the same on every
// connection, with no heartbeats.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "client/BridgeQueue.h"
#include "client/EnvSettings.h"
#include "client/QLXAPI.h"
#include "client/QLXAPIProtobuf.h"
#include "schemas/QLXAPIMsgs.pb.h"
#include "tests/client/ApiTestSupport.h"
#include "tests/client/BridgeDropReports.h"
#include "tests/client/LogLines.h"

namespace apitest {
namespace {

using clienttest::FrameCounts;

// Records a connection of the server sends: more frames than the bridge
// queue holds.
constexpr int64_t kRecords = 300000;
// The pace of a stream that lasts some 7 s, so that a host can fall behind
// and catch up while it comes: records a second.
constexpr int64_t kPacedRate = 40000;
constexpr int32_t kAllKinds = DATA_TYPE_TRANSACTION | DATA_TYPE_ORDER | DATA_TYPE_ORDERQUEUE;

// No heartbeats, which would come at other moments on the two connections.
struct NoHeartbeats {
  NoHeartbeats() { QLX_SetEnv(QLX_ENV_HEARTBEAT_MODE, 0); }
  ~NoHeartbeats() { QLX_SetEnv(QLX_ENV_HEARTBEAT_MODE, 1); }
};

// A host that counts the frames it takes by kind: each at once, or one every
// pause while slow.
class CountingHost {
 public:
  CountingHost(QLXInstance& instance, bool slow)
      : instance_(instance), slow_(slow), thread_([this] { Drain(); }) {}
  ~CountingHost() { Stop(); }
  CountingHost(const CountingHost&) = delete;
  CountingHost& operator=(const CountingHost&) = delete;

  void KeepUp() { slow_ = false; }
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  FrameCounts Taken() {
    std::lock_guard<std::mutex> lock(mutex_);
    return taken_;
  }

 private:
  void Drain() {
    while (!stop_) {
      ByteBuff frame;
      if (!instance_.m_asynMsgQueue.takeFor(20000, &frame)) continue;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        taken_.Add(int32_t(LittleEndian::Read32(frame.pData + 4)));
      }
      delete[] frame.pData;
      if (slow_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  QLXInstance& instance_;
  std::atomic<bool> slow_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  FrameCounts taken_;
  std::thread thread_;  // last: starts once the rest is built
};

int OpenOn(QLXInstance& instance, uint16_t port) {
  QLXAPIMsgs::QLXOpenReq request;
  QLXAPIMsgs::QLXServerInfo* server = request.add_qlxserverinfo();
  server->set_server_ip("127.0.0.1");
  server->set_server_port(port);
  server->set_user(kUser);
  server->set_password(kPassword);
  request.set_sub_markets("SZ-2-0");
  request.set_type_flags(kAllKinds);
  request.set_trans_mde(0);
  std::string body = request.SerializeAsString();
  int result = 12345;
  delete[] instance.open(&body[0], int(body.size()), &result).pData;
  return result;
}

int Close(QLXInstance& instance) {
  int result = 12345;
  instance.CloseQLX(nullptr, 0, &result);
  return result;
}

// Two hosts of one server: one that keeps up, the reference, and one that
// is slow (and may be made to keep up).
class MessageSlowHost : public ::testing::Test {
 protected:
  void Open(const qlxserver::ServerConfig& config) {
    const int server = servers_.Start(config);
    ASSERT_EQ(OpenOn(keepingUp_, servers_.Port(server)), QLX_ERR_SUCCESS);
    ASSERT_EQ(OpenOn(slow_, servers_.Port(server)), QLX_ERR_SUCCESS);
  }
  // The whole stream, as the reference took it.
  FrameCounts AwaitTheWholeStream() {
    EXPECT_TRUE(WaitUntilSettled([&] { return reference_.Taken().frames; }, 2000, 180000));
    return reference_.Taken();
  }
  // The slow host takes what is left; both close. What the slow host lost.
  FrameCounts CloseAndCountLost(const FrameCounts& all) {
    host_.KeepUp();
    EXPECT_TRUE(WaitUntilSettled([&] { return host_.Taken().frames; }, 1000, 60000));
    EXPECT_EQ(Close(slow_), QLX_ERR_SUCCESS);
    EXPECT_EQ(Close(keepingUp_), QLX_ERR_SUCCESS);
    host_.Stop();
    reference_.Stop();
    return all - host_.Taken();
  }

  NoHeartbeats noHeartbeats_;
  clienttest::LogLines log_;
  TestServers servers_;
  QLXInstance keepingUp_, slow_;
  CountingHost reference_{keepingUp_, false}, host_{slow_, true};
};

// A host slow to the end of the stream: its close reports what no report
// had.
TEST_F(MessageSlowHost, FindsEveryFrameItLostCountedInTheLog) {
  qlxserver::ServerConfig config = ServerConfigOf("SZ-2-0:shares:200", kRecords);
  config.batchRecords = 4000;  // fewer, larger messages: the stream comes fast
  ASSERT_NO_FATAL_FAILURE(Open(config));

  // The whole stream reached the host that keeps up, and the slow host's
  // queue filled past its bound on the way.
  const FrameCounts all = AwaitTheWholeStream();
  ASSERT_GT(all.frames, int64_t(BridgeQueue::kMaxWaitingFrames) * 11 / 10);
  const std::vector<clienttest::DropReport> reports = clienttest::DropReports(log_);
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports[0].severity, google::GLOG_WARNING) << reports[0].text;

  const FrameCounts lost = CloseAndCountLost(all);
  EXPECT_GT(lost.transactions, 0);
  EXPECT_GT(lost.orders, 0);
  EXPECT_GT(lost.quotes, 0);
  EXPECT_EQ(clienttest::AllWarned(log_), lost)
      << "warned of " << clienttest::AllWarned(log_).Text() << ", lost " << lost.Text();
}

// A host slow for a while and then fast while the stream goes on: it
// catches up, which ends the run of drops, and the report of that end counts
// the frames dropped since the run's first WARNING, as a WARNING too. A log
// kept at WARNING and above counts every frame the host lost.
TEST_F(MessageSlowHost, SlowThenFastFindsEveryFrameItLostInTheWarnings) {
  qlxserver::ServerConfig config = ServerConfigOf("SZ-2-0:shares:200", kRecords);
  config.rate = kPacedRate;
  ASSERT_NO_FATAL_FAILURE(Open(config));

  // Slow past the first drop, and a while longer.
  ASSERT_TRUE(WaitUntil([&] { return !clienttest::DropReports(log_).empty(); }, 120000));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  host_.KeepUp();
  const FrameCounts all = AwaitTheWholeStream();
  const FrameCounts lost = CloseAndCountLost(all);

  const std::vector<clienttest::DropReport> reports = clienttest::DropReports(log_);
  std::vector<clienttest::DropReport> ends;
  for (const clienttest::DropReport& r : reports)
    if (r.EndsARun()) ends.push_back(r);
  ASSERT_EQ(ends.size(), 1u) << "the host caught up while the stream came";
  EXPECT_GT(ends[0].counts.frames, 0) << ends[0].text;
  EXPECT_EQ(ends[0].severity, google::GLOG_WARNING) << ends[0].text;
  EXPECT_EQ(ends[0].wholeRun, lost) << ends[0].text;
  EXPECT_GT(lost.transactions, 0);
  EXPECT_EQ(clienttest::AllWarned(log_), lost)
      << "warned of " << clienttest::AllWarned(log_).Text() << ", lost " << lost.Text();
  RecordProperty("frames", int(all.frames));
  RecordProperty("lost", int(lost.frames));
  RecordProperty("reports", int(reports.size()));
}

}  // namespace
}  // namespace apitest
