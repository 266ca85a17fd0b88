// One connection of the test server. Its session thread does the
// handshake and then everything the server says on the connection, in
// order: answers to requests, the streams of the markets asked for, the
// heartbeats and online checks, and the scenario's action. A reader thread
// reads, decodes and logs every packet and hands it to the session thread,
// so the client's requests are drained even while a write waits for the
// client to read.
//
// Lifetime: the server makes a session for an accepted socket, starts it,
// and destroys it once Done() (the client or the scenario closed the
// connection) or at its own stop (Stop, then the destructor, which joins
// both threads).
#ifndef TESTPEERS_QLXSERVER_SERVERSESSION_H_
#define TESTPEERS_QLXSERVER_SERVERSESSION_H_

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "schemas/QLXMsgs.pb.h"
#include "testpeers/qlxserver/EventLog.h"
#include "testpeers/qlxserver/FrameworkLink.h"
#include "testpeers/qlxserver/MarketFeed.h"
#include "testpeers/qlxserver/PacketLog.h"
#include "testpeers/qlxserver/ServerOptions.h"

namespace qlxserver {

// The seed of market i of the configuration: every connection carries the
// same markets.
uint32_t MarketSeed(uint32_t seed, size_t marketIndex);

// The end of the stall that steadyUs (the steady clock, µs) falls in; 0
// when it falls in none or the configuration has no stalls.
int64_t StallEndUs(const ServerConfig& config, int64_t steadyUs);

class ServerSession {
 public:
  // instance: the server's index in its process; number: the connection's,
  // from 1. Takes the socket.
  ServerSession(const ServerConfig& config, int instance, int number, int fd, EventLog* log);
  ~ServerSession();
  ServerSession(const ServerSession&) = delete;
  ServerSession& operator=(const ServerSession&) = delete;

  void Start();
  // Asks both threads to end: the connection is shut down.
  void Stop();
  bool Done() const { return done_; }

 private:
  // Incremental data waiting for the instance's delay or a stall's end.
  struct Delayed {
    int64_t dueUs;
    int clockMs;  // the market time its records had reached
    QLXMsgs::DynDataV3 message;
  };

  void Run();
  void ReadLoop();

  void Handle(const Incoming& in);
  void OnLogin(const QLXMsgs::LoginReq& request);
  void OnSubscription(const QLXMsgs::SubscriptionReq& request);
  void OnHeartbeatRequest(const QLXMsgs::HeartbeatReq& request, int64_t nowUs);
  void OnCodeTableRequest(const QLXMsgs::CodeTableReqV3& request);
  // How the scenario spoils the market's next code-table answer.
  MarketFeed::CodeTableFault CodeTableFaultOf(const std::string& key);
  // The market's code table, in segments; its stream stops.
  void SendCodeTable(MarketFeed& feed, MarketFeed::CodeTableFault fault);
  // How the scenario spoils the market's next snapshot.
  MarketFeed::SnapshotFault SnapshotFaultOf(const std::string& key);
  // The late-snapshot-segment scenario on a market's answer: the first
  // answer's last segment is held back and sent at the head of the second
  // (whose own SnapshotFaultOf drops).
  void HoldBackLastSegment(const std::string& key, std::vector<QLXMsgs::DynDataV3>* segments);
  void OnDataRequest(const QLXMsgs::DynDataReqV3& request, int64_t nowUs);

  void ActOnTime(int64_t nowUs);
  bool ScenarioAction(int64_t nowUs);
  void Stream(int64_t nowUs);
  int64_t NextWakeUs(int64_t nowUs) const;

  // A message for the client (body null: none); nothing once silent or
  // closed. cut: only the first half of its last frame, then close.
  void Send(int32_t msgId, const google::protobuf::Message* body, bool cut = false);
  // The same for a whole message (head and body; body describes it).
  void Transmit(const Bytes& message, const google::protobuf::Message* body, bool cut);
  void SendSystem(uint8_t subType, const Bytes& payload);
  void Close(const std::string& reason);
  void LogEvent(JsonLine line);
  bool Logging() const { return log_ != nullptr && log_->Enabled(); }

  // The market is carried and authorised.
  bool Serves(const std::string& key) const;
  // The feed of a market served, made on first use; null for any other key.
  MarketFeed* Feed(const std::string& key);
  void DropDelayed(const std::string& key);
  bool CutsHere(DisconnectPoint point);

  const ServerConfig& config_;
  const int instance_;
  const int number_;
  EventLog* const log_;
  FrameworkLink link_;

  std::thread runner_;
  std::thread reader_;
  std::atomic<bool> done_{false};
  std::mutex mutex_;  // guards incoming_, readerDone_, stopping_
  std::condition_variable wake_;
  std::deque<Incoming> incoming_;
  bool readerDone_ = false;
  bool stopping_ = false;

  // The session thread's own state.
  std::vector<std::string> authorised_;
  std::vector<std::unique_ptr<MarketFeed>> feeds_;
  std::deque<Delayed> delayed_;
  std::map<std::string, int> refusals_;  // data requests refused, by market
  std::map<std::string, int> codeTableAnswers_;  // by market
  std::map<std::string, int> snapshots_;         // by market
  // The last segment of a market's first snapshot, held back (the
  // late-snapshot-segment scenario).
  std::map<std::string, QLXMsgs::DynDataV3> heldLastSegments_;
  int kinds_ = 0;                        // subscribed data kinds
  bool loggedIn_ = false;
  bool silent_ = false;
  bool closed_ = false;
  bool scenarioActed_ = false;
  bool cutDone_ = false;
  int64_t acceptedUs_ = 0;
  int64_t heartbeatEveryUs_ = 0;  // 0: no heartbeats asked for
  int64_t nextHeartbeatUs_ = 0;
  int64_t nextOnlineCheckUs_ = 0;
  int64_t nextStreamUs_ = 0;
};

}  // namespace qlxserver

#endif  // TESTPEERS_QLXSERVER_SERVERSESSION_H_
