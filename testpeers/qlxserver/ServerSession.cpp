/*
 * Runs one test-server connection on two threads. The reader thread decodes frames and queues them
 * under the mutex. The session thread waits on the condition variable until a request arrives, the
 * reader ends, a stop is asked for, or the next timed event is due. On each pass it handles the
 * queued requests, then ActOnTime fires the timed scenario, heartbeats and online checks, then
 * Stream moves due feed records into a delay queue and sends those whose time has come outside a
 * stall. Every send goes through Send, Transmit or SendSystem, which drop output once the session
 * is silent or closed and close it on a write failure or a deliberate cut.
 */
#include "testpeers/qlxserver/ServerSession.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <thread>

#include "common/LittleEndian.h"
#include "testpeers/qlxserver/RecordLog.h"

namespace qlxserver {

namespace {

constexpr int32_t kLoginRefused = 0;
constexpr int32_t kLoginAccepted = 1;
constexpr int32_t kSubscriptionAccepted = 0;
constexpr int32_t kCodeTableUnknownMarket = 1;  // error_code of a 1004
constexpr int32_t kDataNotReady = 1;            // results of a 1012
constexpr int32_t kDataUnknownMarket = 2;
// With rate 0 the next tick is set to now, so Stream asks the feeds for data on every pass instead
// of every 10 ms.
constexpr int64_t kStreamTickUs = 10000;  // incremental data goes out every 10 ms
// Caps the session thread's sleep, so the loop re-checks the time at least once a second even with
// nothing scheduled.
constexpr int64_t kLongestWaitUs = 1000000;
// While the delay queue holds this many messages, Stream takes nothing new from the feeds and
// NextWakeUs ignores them, so the queue drains before it grows.
constexpr size_t kMostDelayedMessages = 256;

int64_t SteadyMicros() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The part before the first '-', e.g. "SH-stock" gives "SH"; a key without '-' gives npos to
// substr and so comes back whole.
std::string MarketCodeOf(const std::string& key) { return key.substr(0, key.find('-')); }

// Whether the scenario is one that acts after --after, on connection number
// (from 1).
bool TimedScenario(const ServerConfig& c, int number) {
  // scenarioConnections 0 means every connection; with 2, connection 3 returns false, the
  // constructor marks the scenario as already acted, and it never fires there.
  if (c.scenarioConnections > 0 && number > c.scenarioConnections) return false;
  switch (c.scenario) {
    case Scenario::kSilent:
    case Scenario::kCodeUpdate:
    case Scenario::kDecodeErrors:
    case Scenario::kLateTrades:
    case Scenario::kUnregister:
    case Scenario::kCodeTableAgain:
      return true;
    case Scenario::kDisconnect:
      return c.disconnectAt == DisconnectPoint::kAfterTime;
    default:
      return false;
  }
}

// The logged action of a scenario that acts on the streaming markets.
const char* StreamActionOf(Scenario scenario) {
  switch (scenario) {
    case Scenario::kCodeUpdate:
      return "code_update";
    case Scenario::kDecodeErrors:
      return "bad_records";
    case Scenario::kLateTrades:
      return "late_trades";
    default:
      // Only kCodeTableAgain reaches this default from ScenarioAction.
      return "code_table_again";
  }
}

// Connection 3 with clientName "c" and seed 10 gets client name "c3" and seed 13, so each
// connection differs.
LinkOptions LinkOptionsOf(const ServerConfig& c, int number) {
  LinkOptions o;
  o.serverName = c.serverName;
  o.clientName = c.clientName + std::to_string(number);
  o.compress = c.compress;
  o.writeCut = c.writeCut;
  o.writeCutRandom = c.writeCutRandom;
  o.seed = c.seed + uint32_t(number);
  return o;
}

FeedSettings FeedSettingsOf(const ServerConfig& c) {
  FeedSettings s;
  s.date = c.date;
  s.codeSegment = c.codeSegment;
  s.snapshotSegment = c.snapshotSegment;
  s.dynCut = c.dynCut;
  s.rate = c.rate;
  s.batchRecords = c.batchRecords;
  s.maxRecords = c.maxRecords;
  return s;
}

}  // namespace

// Does not depend on the connection number, so market i starts from the same seed on every
// connection; the addition wraps in uint32_t.
uint32_t MarketSeed(uint32_t seed, size_t marketIndex) { return seed + uint32_t(marketIndex); }

// Stalls repeat every stallEveryMs, phased from stallAtMs and lasting stallMs. E.g. every 1000, at
// 200, for 100 ms: steadyUs 5,250,000 gives sinceStart 5,050,000 and intoPeriod 50,000, which is
// under 100,000, so the stall ends at 5,300,000.
int64_t StallEndUs(const ServerConfig& config, int64_t steadyUs) {
  if (config.stallEveryMs <= 0) return 0;
  const int64_t period = int64_t(config.stallEveryMs) * 1000;
  const int64_t sinceStart = steadyUs - int64_t(config.stallAtMs) * 1000;
  // sinceStart is negative before stallAtMs, and C++ % keeps the sign: -50,000 % 1,000,000 is
  // -50,000, then +period and % again give 950,000, always within [0, period).
  const int64_t intoPeriod = (sinceStart % period + period) % period;
  const int64_t stall = int64_t(config.stallMs) * 1000;
  return intoPeriod < stall ? steadyUs - intoPeriod + stall : 0;
}

// A non-timed scenario starts as already acted, so ActOnTime and NextWakeUs never wait for its
// afterMs.
ServerSession::ServerSession(const ServerConfig& config, int instance, int number, int fd,
                             EventLog* log)
    : config_(config),
      instance_(instance),
      number_(number),
      log_(log),
      link_(fd, LinkOptionsOf(config, number)),
      authorised_(config.authMarkets),
      scenarioActed_(!TimedScenario(config, number)) {
  // An empty authMarkets list authorises every configured market.
  if (authorised_.empty()) {
    for (const streamtest::MarketSetup& m : config_.markets) authorised_.push_back(m.key);
  }
}

ServerSession::~ServerSession() {
  // Stop wakes a waiting session thread and unblocks the reader before the join; Run joins the
  // reader itself before returning.
  Stop();
  if (runner_.joinable()) runner_.join();
}

void ServerSession::Start() { runner_ = std::thread(&ServerSession::Run, this); }

void ServerSession::Stop() {
  {
    // Set under the mutex so the predicates in Run's wait_until and OnLogin's wait_for cannot miss
    // it.
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  // Shutting the link down ends the reader's blocking Read and any write still waiting on the
  // client.
  link_.Shutdown();
}

void ServerSession::Run() {
  // The time base for the scenario's afterMs and the first online check.
  acceptedUs_ = SteadyMicros();
  nextOnlineCheckUs_ = acceptedUs_ + int64_t(config_.onlineCheckMs) * 1000;
  bool valid = false;
  // The reader starts only after a successful handshake; on failure closed_ is set, the loop never
  // runs, and Run goes straight to shutdown with no reader to join.
  const bool linked = link_.Handshake(&valid);
  if (Logging()) {
    LogEvent(JsonLine()
                 .Str("ev", "handshake")
                 .Bool("valid", valid)
                 .Str("server_name", config_.serverName)
                 .Str("client_name", config_.clientName + std::to_string(number_)));
  }
  if (linked) {
    reader_ = std::thread(&ServerSession::ReadLoop, this);
  } else {
    Close("handshake failed");
  }
  while (!closed_) {
    std::deque<Incoming> batch;
    bool readerDone = false;
    bool stopping = false;
    // Computed before taking the lock; wait_until returns at this time even when nothing is
    // queued. Its time_point uses the same steady-clock epoch as SteadyMicros.
    const int64_t wakeUs = NextWakeUs(SteadyMicros());
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait_until(lock,
                       std::chrono::steady_clock::time_point(std::chrono::microseconds(wakeUs)),
                       [this] { return !incoming_.empty() || readerDone_ || stopping_; });
      // The whole queue is taken under the lock and handled after it is released, so the reader
      // keeps queuing while a write blocks.
      batch.swap(incoming_);
      readerDone = readerDone_;
      stopping = stopping_;
    }
    for (const Incoming& in : batch) {
      // A request may have closed the session, e.g. by a cut; the rest of the batch is dropped.
      if (closed_) break;
      Handle(in);
    }
    // Requests already taken are handled before a stop or the reader's end closes the session.
    if (stopping) Close("server stopped");
    if (readerDone) Close("client closed the connection");
    if (closed_) break;
    // Read again because handling, such as a login delay, can take time.
    const int64_t nowUs = SteadyMicros();
    ActOnTime(nowUs);
    Stream(nowUs);
  }
  link_.Shutdown();
  if (reader_.joinable()) reader_.join();
  done_ = true;
}

void ServerSession::ReadLoop() {
  for (;;) {
    testpeers::ReceivedFrame frame;
    std::string error;
    const testpeers::FrameRead read = link_.Read(&frame, &error);
    if (read == testpeers::FrameRead::kMalformed && Logging()) {
      LogEvent(JsonLine().Str("ev", "error").Str("error", error));
    }
    // Both the end of the connection and a malformed frame end reading; only the malformed case
    // was logged above.
    if (read != testpeers::FrameRead::kFrame) break;
    // Decoding and logging happen here, so the session thread receives finished Incoming values.
    Incoming in = DecodeIncoming(std::move(frame));
    if (Logging()) LogEvent(DescribeIncoming(in));
    {
      std::lock_guard<std::mutex> lock(mutex_);
      incoming_.push_back(std::move(in));
    }
    wake_.notify_one();
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Run sees this after draining the queue and closes with "client closed the connection".
    readerDone_ = true;
  }
  wake_.notify_one();
}

// ---- Requests ----

void ServerSession::Handle(const Incoming& in) {
  if (!in.error.empty()) return;  // the reader logged why
  if (in.system) {
    // Only an online check gets a system answer; any other system frame is ignored.
    if (in.frame.SubType() == kSysOnlineCheck) SendSystem(kSysOnlineAnswer, Bytes());
    return;
  }
  const google::protobuf::Message& body = *in.body;
  // A login is handled at any time, also a second one; every other request is dropped until a
  // login was accepted.
  if (in.head.msgId == ID_QLXAPI_LOGIN) {
    OnLogin(static_cast<const QLXMsgs::LoginReq&>(body));
    return;
  }
  if (!loggedIn_) {
    if (Logging()) LogEvent(JsonLine().Str("ev", "error").Str("error", "request before a login"));
    return;
  }
  const int64_t nowUs = SteadyMicros();
  switch (in.head.msgId) {
    case ID_QLXAPI_SUBSCRIPTION:
      OnSubscription(static_cast<const QLXMsgs::SubscriptionReq&>(body));
      break;
    case ID_QLXAPI_HEARTBEATREQ:
      OnHeartbeatRequest(static_cast<const QLXMsgs::HeartbeatReq&>(body), nowUs);
      break;
    case ID_QLXAPI_CODETABLEREQ:
      OnCodeTableRequest(static_cast<const QLXMsgs::CodeTableReqV3&>(body));
      break;
    case ID_QLXAPI_DYNDATAREQ:
      OnDataRequest(static_cast<const QLXMsgs::DynDataReqV3&>(body), nowUs);
      break;
    default:
      // Unknown message ids get no answer.
      break;
  }
}

void ServerSession::OnLogin(const QLXMsgs::LoginReq& request) {
  // With no configured user any credentials pass. Wrong ones are refused with a user/password
  // text, while the kLoginRefused scenario refuses even correct ones.
  const bool known = config_.user.empty() ||
                     (request.username() == config_.user && request.password() == config_.password);
  const bool refused = config_.scenario == Scenario::kLoginRefused || !known;
  QLXMsgs::LoginAnswerResV3 answer;
  if (refused) {
    answer.set_info(known ? "login refused" : "user or password refused");
    answer.set_result(kLoginRefused);
  } else {
    answer.set_info("login accepted");
    answer.set_result(kLoginAccepted);
    // Each authorised market is listed with the configured date, while opened_markets names every
    // configured market, authorised or not.
    for (const std::string& key : authorised_) {
      QLXMsgs::LoginAnswerResV3::MarketDate* date = answer.add_marketdate();
      date->set_market_key(key);
      date->set_ndyndate(config_.date);
    }
    for (const streamtest::MarketSetup& m : config_.markets) answer.add_opened_markets(m.key);
  }
  loggedIn_ = !refused;
  // Nothing streams before the login, so the session may simply wait; a
  // stopping server does not wait for it.
  {
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate is true only if a stop came during the delay; then the answer is never sent.
    // The wait blocks the session thread, so no other request is handled meanwhile.
    if (wake_.wait_for(lock, std::chrono::milliseconds(config_.loginDelayMs),
                       [this] { return stopping_; }))
      return;
  }
  // The answer's last frame is cut when the disconnect point is the login.
  Send(ID_QLXAPI_LOGINANSWER, &answer, CutsHere(DisconnectPoint::kLogin));
  if (config_.scenario == Scenario::kBadHeads) {
    // Raw messages go through Transmit with no body, since they are not protobuf answers.
    for (const Bytes& message : MalformedHeadMessages()) Transmit(message, nullptr, false);
  }
}

// A request with subscriptionDataType sets the data kinds; in one without it
// the codes of a set or an add name the markets to ask for (the server
// sends whole markets, so the code list itself changes nothing).
void ServerSession::OnSubscription(const QLXMsgs::SubscriptionReq& request) {
  using Req = QLXMsgs::SubscriptionReq;
  const Req::eOperatorType op = request.operatortype();
  QLXMsgs::SubscriptionRes answer;
  answer.set_result(kSubscriptionAccepted);
  if (request.has_subscriptiondatatype()) {
    const int kinds = request.subscriptiondatatype();
    // E.g. kinds_ 0b0110 and Del 0b0010 give 0b0100. The mask drops any bit outside the known
    // kinds.
    if (op == Req::Set) kinds_ = kinds;
    if (op == Req::Add) kinds_ |= kinds;
    if (op == Req::Del) kinds_ &= ~kinds;
    if (op == Req::Reset) kinds_ = 0;
    kinds_ &= streamtest::kAllDataKinds;
  } else if (op == Req::Set || op == Req::Add) {
    for (const std::string& key : authorised_) {
      const bool wanted = std::any_of(
          request.codesub().begin(), request.codesub().end(),
          [&](const Req::CodeSubscription& c) { return c.market() == MarketCodeOf(key); });
      // A market is named when some code's market equals the part of its key before '-' and it is
      // carried and authorised.
      if (wanted && Serves(key)) answer.add_needreqmarkets(key);
    }
  }
  Send(ID_QLXAPI_SUBSCRIPTIONRSP, &answer);
}

void ServerSession::OnHeartbeatRequest(const QLXMsgs::HeartbeatReq& request, int64_t nowUs) {
  // nflags 0 or a non-positive nbeattime turns heartbeats off. nbeattime is in seconds: 5 gives
  // 5,000,000 µs.
  const bool wanted = request.nflags() != 0 && request.nbeattime() > 0;
  heartbeatEveryUs_ = wanted ? int64_t(request.nbeattime()) * 1000000 : 0;
  // With heartbeatAtOnce the first heartbeat goes out on the next ActOnTime; without it, one
  // period later.
  nextHeartbeatUs_ = nowUs + (config_.heartbeatAtOnce ? 0 : heartbeatEveryUs_);
}

void ServerSession::OnCodeTableRequest(const QLXMsgs::CodeTableReqV3& request) {
  MarketFeed* feed = Feed(request.market_key());
  // Unknown or unauthorised markets get an all-zero answer carrying only the key and error code 1.
  if (feed == nullptr) {
    QLXMsgs::CodeTableResV3 refusal;
    refusal.set_market_key(request.market_key());
    refusal.set_data_version(0);
    refusal.set_code_table_size(0);
    refusal.set_code_data_pos(0);
    refusal.set_code_date(0);
    refusal.set_error_code(kCodeTableUnknownMarket);
    Send(ID_QLXAPI_CODETABLE, &refusal);
    return;
  }
  SendCodeTable(*feed, CodeTableFaultOf(feed->Key()));
}

void ServerSession::SendCodeTable(MarketFeed& feed, MarketFeed::CodeTableFault fault) {
  // Drops the market's queued incremental data, so none of it follows the table out.
  DropDelayed(feed.Key());
  const std::vector<QLXMsgs::CodeTableResV3> segments = feed.CodeTableAnswer(fault);
  const bool cut = CutsHere(DisconnectPoint::kCodeTable);
  for (size_t i = 0; i < segments.size(); ++i) {
    // Only the last segment may be cut, after the others went whole.
    Send(ID_QLXAPI_CODETABLE, &segments[i], cut && i + 1 == segments.size());
  }
}

MarketFeed::CodeTableFault ServerSession::CodeTableFaultOf(const std::string& key) {
  // Post-increment: first is true only on the market's first answer on this connection. Answers
  // sent by kCodeTableAgain do not pass here and are not counted.
  const bool first = codeTableAnswers_[key]++ == 0;
  switch (config_.scenario) {
    case Scenario::kBadCodeSegments:
      return MarketFeed::CodeTableFault::kBadSegmentsFirst;
    case Scenario::kUndecodableCodeTable:
      return MarketFeed::CodeTableFault::kUndecodable;
    case Scenario::kLostCodeSegment:
      // Only the first answer loses its last segment; kBadCodeSegments and kUndecodable spoil
      // every answer.
      return first ? MarketFeed::CodeTableFault::kLastSegmentLost
                   : MarketFeed::CodeTableFault::kNone;
    default:
      return MarketFeed::CodeTableFault::kNone;
  }
}

MarketFeed::SnapshotFault ServerSession::SnapshotFaultOf(const std::string& key) {
  // Counts every data request that reaches a snapshot, this one included; refused requests are not
  // counted.
  const int answer = ++snapshots_[key];
  MarketFeed::SnapshotFault fault = MarketFeed::SnapshotFault::kNone;
  const std::vector<std::string>& only = config_.snapshotFaultMarkets;
  // When snapshotFaultMarkets is set, only the markets it lists get faults.
  if (!only.empty() && std::find(only.begin(), only.end(), key) == only.end()) return fault;
  // The late scenario marks the second answer, so it goes without its own last segment;
  // HoldBackLastSegment puts the first answer's held segment in front of it.
  if ((config_.scenario == Scenario::kLostSnapshotSegment && answer == 1) ||
      (config_.scenario == Scenario::kLateSnapshotSegment && answer == 2))
    fault = MarketFeed::SnapshotFault::kLastSegmentLost;
  // Applies to every answer and overrides either choice above.
  if (config_.scenario == Scenario::kBadSnapshotCodeSize)
    fault = MarketFeed::SnapshotFault::kCodeSizeBeyond;
  if (fault == MarketFeed::SnapshotFault::kLastSegmentLost && Logging()) {
    LogEvent(JsonLine()
                 .Str("ev", "scenario")
                 .Str("action", "lost_snapshot_segment")
                 .Str("market", key));
  }
  return fault;
}

void ServerSession::HoldBackLastSegment(const std::string& key,
                                        std::vector<QLXMsgs::DynDataV3>* segments) {
  // Relies on SnapshotFaultOf having already counted this answer.
  const int answer = snapshots_[key];  // this one included
  // An empty first answer holds nothing back, so the second gets nothing added; third and later
  // answers are left as they are.
  if (answer == 1 && !segments->empty()) {
    heldLastSegments_[key] = segments->back();
    segments->pop_back();
    if (Logging()) {
      LogEvent(JsonLine()
                   .Str("ev", "scenario")
                   .Str("action", "late_snapshot_segment")
                   .Str("market", key));
    }
  }
  const auto held = heldLastSegments_.find(key);
  if (answer == 2 && held != heldLastSegments_.end()) {
    segments->insert(segments->begin(), held->second);
    heldLastSegments_.erase(held);
  }
}

void ServerSession::OnDataRequest(const QLXMsgs::DynDataReqV3& request, int64_t nowUs) {
  const std::string& key = request.market_key();
  MarketFeed* feed = Feed(key);
  QLXMsgs::DynDataRspV3 refusal;
  refusal.set_market_key(key);
  if (feed == nullptr) {
    refusal.set_result(kDataUnknownMarket);
    Send(ID_QLXAPI_DYNDATARSP, &refusal);
    return;
  }
  // The first config_.refusals data requests of each market on this connection get result 1 and no
  // snapshot.
  if (config_.scenario == Scenario::kRefuseData && refusals_[key] < config_.refusals) {
    ++refusals_[key];
    if (Logging()) {
      LogEvent(JsonLine().Str("ev", "scenario").Str("action", "refuse_data").Str("market", key));
    }
    refusal.set_result(kDataNotReady);
    Send(ID_QLXAPI_DYNDATARSP, &refusal);
    return;
  }
  // Queued messages of an earlier stream would otherwise go out after the new snapshot.
  DropDelayed(key);
  std::vector<QLXMsgs::DynDataV3> segments =
      feed->StartStream(kinds_, nowUs, SnapshotFaultOf(key));
  if (config_.scenario == Scenario::kLateSnapshotSegment) HoldBackLastSegment(key, &segments);
  const bool cut = CutsHere(DisconnectPoint::kSnapshot);
  for (size_t i = 0; i < segments.size(); ++i) {
    Send(ID_QLXAPI_DYNDATA, &segments[i], cut && i + 1 == segments.size());
  }
}

// ---- Time ----

void ServerSession::ActOnTime(int64_t nowUs) {
  // ScenarioAction returns false while a stream scenario has no streaming market, so it is retried
  // on each later pass.
  if (!scenarioActed_ && nowUs >= acceptedUs_ + int64_t(config_.afterMs) * 1000) {
    scenarioActed_ = ScenarioAction(nowUs);
  }
  if (heartbeatEveryUs_ > 0 && nowUs >= nextHeartbeatUs_) {
    Send(ID_QLXAPI_HEARTBEAT, nullptr);
    // Keeps the cadence from the schedule; if far behind, it jumps to now. E.g. every 1 s, due at
    // 10 s, now 12.5 s: next becomes 12.5 s, so one catch-up heartbeat follows on the next pass,
    // then 13.5 s.
    nextHeartbeatUs_ = std::max(nextHeartbeatUs_ + heartbeatEveryUs_, nowUs);
  }
  if (config_.onlineCheckMs > 0 && nowUs >= nextOnlineCheckUs_) {
    SendSystem(kSysOnlineCheck, Bytes());
    // Unlike heartbeats, online checks are rescheduled from the present moment.
    nextOnlineCheckUs_ = nowUs + int64_t(config_.onlineCheckMs) * 1000;
  }
}

// The timed scenarios; true once acted (a scenario that needs a streaming
// market waits for one).
bool ServerSession::ScenarioAction(int64_t nowUs) {
  // The first switch builds the log line and decides whether the scenario can act; nothing is
  // logged or done when it cannot.
  JsonLine note;
  note.Str("ev", "scenario");
  bool acted = true;
  switch (config_.scenario) {
    case Scenario::kSilent:
      note.Str("action", "silent");
      break;
    case Scenario::kDisconnect:
      note.Str("action", "disconnect");
      break;
    case Scenario::kUnregister:
      note.Str("action", "unregister");
      break;
    case Scenario::kCodeUpdate:
    case Scenario::kDecodeErrors:
    case Scenario::kLateTrades:
    case Scenario::kCodeTableAgain: {
      const bool one = config_.scenario == Scenario::kDecodeErrors ||
                       config_.scenario == Scenario::kLateTrades;
      note.Str("action", StreamActionOf(config_.scenario));
      std::vector<std::string> markets;
      for (const std::unique_ptr<MarketFeed>& feed : feeds_) {
        if (feed->Streaming()) markets.push_back(feed->Key());
      }
      // Decode errors and late trades use only the first streaming feed in feeds_ order.
      if (one && markets.size() > 1) markets.resize(1);  // one market is enough
      note.Strs("markets", markets);
      acted = !markets.empty();
      break;
    }
    default:
      break;
  }
  if (!acted) return false;
  if (Logging()) LogEvent(note);
  switch (config_.scenario) {
    case Scenario::kSilent:
      // From now on Transmit and SendSystem drop everything and Stream returns at once.
      silent_ = true;
      break;
    case Scenario::kDisconnect:
      Close("scenario: disconnect");
      break;
    case Scenario::kUnregister: {
      Bytes appFlag;
      // The flag goes as four little-endian bytes.
      LittleEndian::Append32(appFlag, kClientAppFlag);
      SendSystem(kSysUnregister, appFlag);
      break;
    }
    case Scenario::kCodeUpdate:
      for (const std::unique_ptr<MarketFeed>& feed : feeds_) {
        if (!feed->Streaming()) continue;
        const QLXMsgs::QuotationDataChangeNotificationV3 notice = feed->CodeUpdate();
        Send(ID_QLXAPI_CODEUPDATE, &notice);
      }
      break;
    case Scenario::kCodeTableAgain:
      for (const std::unique_ptr<MarketFeed>& feed : feeds_) {
        if (feed->Streaming()) SendCodeTable(*feed, MarketFeed::CodeTableFault::kNone);
      }
      break;
    case Scenario::kDecodeErrors:
    case Scenario::kLateTrades: {
      // Each server instance is staggered: instance 2 with delayMs 50 sends 100 ms later. The
      // messages queue behind earlier ones, keeping send order.
      const int64_t dueUs = nowUs + int64_t(instance_) * config_.delayMs * 1000;
      for (const std::unique_ptr<MarketFeed>& feed : feeds_) {
        if (!feed->Streaming()) continue;
        const std::vector<QLXMsgs::DynDataV3> messages =
            config_.scenario == Scenario::kDecodeErrors ? feed->MalformedRecords(config_.badRecords)
                                                         : feed->LateTrades(kinds_);
        for (const QLXMsgs::DynDataV3& m : messages)
          delayed_.push_back({dueUs, feed->ClockMs(), m});
        // Only the first streaming feed gets these messages.
        break;
      }
      break;
    }
    default:
      break;
  }
  return true;
}

void ServerSession::Stream(int64_t nowUs) {
  if (silent_) return;
  // Messages are made only on a stream tick and while the delay queue is below its cap.
  if (nowUs >= nextStreamUs_ && delayed_.size() < kMostDelayedMessages) {
    const int64_t dueUs = nowUs + int64_t(instance_) * config_.delayMs * 1000;
    for (const std::unique_ptr<MarketFeed>& feed : feeds_) {
      for (QLXMsgs::DynDataV3& m : feed->Due(kinds_, nowUs))
        delayed_.push_back({dueUs, feed->ClockMs(), std::move(m)});
    }
    nextStreamUs_ = nowUs + (config_.rate == 0 ? 0 : kStreamTickUs);
  }
  // Messages are made on time; those of a stall go out together at its end.
  if (StallEndUs(config_, nowUs) != 0) return;
  // Every batch gets now plus the same instance offset, so dueUs never decreases along the queue
  // and the front is always the earliest.
  while (!closed_ && !delayed_.empty() && delayed_.front().dueUs <= nowUs) {
    const Delayed& d = delayed_.front();
    Send(ID_QLXAPI_DYNDATA, &d.message);
    // The callbacks are skipped when the send just closed the session.
    if (config_.onStreamSent && !closed_)
      config_.onStreamSent(d.message.market_key(), d.clockMs, SteadyMicros());
    if (config_.onSendQueue && !closed_) config_.onSendQueue(link_.QueuedBytes(), SteadyMicros());
    // Popped only after use, since d refers to the front element.
    delayed_.pop_front();
  }
}

int64_t ServerSession::NextWakeUs(int64_t nowUs) const {
  int64_t wake = nowUs + kLongestWaitUs;
  if (!scenarioActed_) wake = std::min(wake, acceptedUs_ + int64_t(config_.afterMs) * 1000);
  // A silent session only waits for its scenario time.
  if (silent_) return wake;
  if (heartbeatEveryUs_ > 0) wake = std::min(wake, nextHeartbeatUs_);
  if (config_.onlineCheckMs > 0) wake = std::min(wake, nextOnlineCheckUs_);
  if (!delayed_.empty())
    wake = std::min(wake, std::max(delayed_.front().dueUs, StallEndUs(config_, nowUs)));
  if (delayed_.size() < kMostDelayedMessages) {
    for (const std::unique_ptr<MarketFeed>& feed : feeds_) {
      const int64_t due = feed->NextDueUs();
      // A feed returning INT64_MAX has nothing scheduled. A feed's due time is clamped to the next
      // stream tick, since Stream takes nothing earlier.
      if (due != INT64_MAX) wake = std::min(wake, std::max(due, nextStreamUs_));
    }
  }
  return wake;
}

// ---- Sending ----

void ServerSession::Send(int32_t msgId, const google::protobuf::Message* body, bool cut) {
  // No body sends an empty payload; a body is passed on only to describe the message in the log.
  Transmit(body != nullptr ? ProtocolMessage(msgId, *body) : ProtocolMessage(msgId, Bytes()), body,
           cut);
}

void ServerSession::Transmit(const Bytes& message, const google::protobuf::Message* body,
                             bool cut) {
  if (silent_ || closed_) return;
  // Taken with EventLog's clock, so log times match other events.
  const int64_t sendUs = EventLog::NowMicros();  // before the first byte goes out
  const FrameworkLink::Sent sent = link_.SendApplication(message, cut);
  if (Logging()) LogEvent(DescribeOutgoing(sent, sendUs, message, body, cut));
  if (!sent.ok) {
    Close("write failed");
  } else if (cut) {
    Close("scenario: disconnect in the middle of a frame");
  }
}

void ServerSession::SendSystem(uint8_t subType, const Bytes& payload) {
  if (silent_ || closed_) return;
  const bool ok = link_.SendSystem(subType, payload);
  if (Logging()) LogEvent(DescribeSystemOut(subType, payload));
  if (!ok) Close("write failed");
}

void ServerSession::Close(const std::string& reason) {
  // Only the first reason is logged. The link is shut down later, when Run leaves its loop.
  if (closed_) return;
  closed_ = true;
  if (Logging()) LogEvent(JsonLine().Str("ev", "close").Str("reason", reason));
}

void ServerSession::LogEvent(JsonLine line) {
  // Every event line starts with the server instance and connection number.
  log_->Write(JsonLine().Int("srv", instance_).Int("conn", number_).Append(line));
}

// ---- Markets ----

bool ServerSession::Serves(const std::string& key) const {
  const auto carried = [&](const streamtest::MarketSetup& m) { return m.key == key; };
  // authMarkets may name markets the configuration does not carry; both checks must pass.
  return std::find(authorised_.begin(), authorised_.end(), key) != authorised_.end() &&
         std::any_of(config_.markets.begin(), config_.markets.end(), carried);
}

MarketFeed* ServerSession::Feed(const std::string& key) {
  if (!Serves(key)) return nullptr;
  for (const std::unique_ptr<MarketFeed>& feed : feeds_) {
    if (feed->Key() == key) return feed.get();
  }
  // The configuration index i, not creation order, picks the seed, so the same market gets the
  // same first seed on every connection.
  for (size_t i = 0; i < config_.markets.size(); ++i) {
    const streamtest::MarketSetup& setup = config_.markets[i];
    if (setup.key != key) continue;
    RecordSink sink;
    // The sink is chosen when the feed is made; a feed made while logging is off never logs its
    // records.
    if (Logging()) {
      const int depth = streamtest::BookDepthOf(setup);
      const bool orderCounts = streamtest::BookOrderCountsOf(setup);
      sink = [this, key, depth, orderCounts](const streamtest::AppendedRecord& r, const char* part,
                                             size_t pos) {
        LogEvent(JsonLine()
                     .Str("ev", "record")
                     .Str("market", key)
                     .Str("part", part)
                     .Int("pos", int64_t(pos))
                     .Append(DescribeRecord(r, depth, orderCounts)));
      };
    }
    const uint32_t seed = MarketSeed(config_.seed, i);
    // The second seed mixes in the connection number, so connections differ in it while sharing
    // the first seed.
    feeds_.push_back(std::make_unique<MarketFeed>(setup, seed,
                                                  seed ^ (0x9E3779B9u * uint32_t(number_)),
                                                  FeedSettingsOf(config_), std::move(sink)));
    return feeds_.back().get();
  }
  return nullptr;
}

void ServerSession::DropDelayed(const std::string& key) {
  // Removes only the market's messages; the others keep their order.
  delayed_.erase(std::remove_if(delayed_.begin(), delayed_.end(),
                                [&](const Delayed& d) { return d.message.market_key() == key; }),
                 delayed_.end());
}

bool ServerSession::CutsHere(DisconnectPoint point) {
  // Fires at most once per session, at the first send at the configured point.
  if (config_.scenario != Scenario::kDisconnect || config_.disconnectAt != point || cutDone_) {
    return false;
  }
  cutDone_ = true;
  if (Logging()) LogEvent(JsonLine().Str("ev", "scenario").Str("action", "disconnect"));
  return true;
}

}  // namespace qlxserver
