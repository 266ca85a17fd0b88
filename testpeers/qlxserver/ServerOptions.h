// The test server's settings, from its command line (ParseServerOptions) or
// set by a test that runs the server in-process. ServerUsage() is the text
// of --help and documents every option.
#ifndef TESTPEERS_QLXSERVER_SERVEROPTIONS_H_
#define TESTPEERS_QLXSERVER_SERVEROPTIONS_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "testpeers/marketdata/MarketSimulator.h"

namespace qlxserver {

enum class Scenario {
  kNormal,
  kLoginRefused,  // every login is refused
  kSilent,        // after --after, nothing more is sent; requests are still read
  kDisconnect,    // at --disconnect-at, or after --after, the connection is closed
  kRefuseData,    // the first --refusals data requests of each market get 1012
  kCodeUpdate,    // after --after, a 1011 for each streaming market
  kDecodeErrors,  // after --after, --bad-records malformed records in a row
  kLateTrades,    // after --after, trades stamped at and before a security's last
  kUnregister,    // after --after, the framework's unregister packet
  kBadHeads,      // after the login answer, messages a client must drop
  kBadCodeSegments,  // each code-table answer opens with malformed segments
  kUndecodableCodeTable,  // every code-table answer holds a table that cannot be decoded
  kLostCodeSegment,       // the first code-table answer of each market never completes
  kLostSnapshotSegment,   // the first snapshot of each market never completes
  kLateSnapshotSegment,   // the first snapshot's last segment comes after the next
                          // request, whose snapshot never completes
  kBadSnapshotCodeSize,   // every snapshot names a code table longer than itself
  kCodeTableAgain,        // after --after, each streaming market's code table, unasked
};

// Where the disconnect scenario cuts a frame in half and closes.
enum class DisconnectPoint {
  kAfterTime,  // no frame is cut: the connection closes --after seconds in
  kLogin,      // the login answer
  kCodeTable,  // the last segment of the first code-table answer
  kSnapshot,   // the last segment (position -2) of the first snapshot
};

struct ServerConfig {
  uint16_t port = 0;  // 0: the system chooses
  int instances = 1;
  int delayMs = 0;  // instance i holds its market data i x delayMs back
  // Every stallEveryMs (0: never) the incremental messages are held for
  // stallMs, then go at once; periods start at stallAtMs of the steady
  // clock, which the processes of one machine share (StallEndUs).
  int stallEveryMs = 0;
  int stallMs = 200;
  int stallAtMs = 0;
  uint32_t seed = 1;
  int date = 20261211;
  std::vector<streamtest::MarketSetup> markets;
  std::vector<std::string> authMarkets;  // empty: every market carried
  std::string user;                      // empty: any user and password
  std::string password;
  std::string serverName = "QLXTestServer";
  std::string clientName = "Client";  // the connection number is appended
  int64_t rate = 1000;                // records a second per market; 0: as fast as read
  int batchRecords = 100;             // records a message at rate 0
  int64_t maxRecords = 0;             // incremental records per market and connection; 0: no end
  size_t dynCut = 0;                  // largest incremental message; 0: one message a batch
  size_t codeSegment = 32768;
  size_t snapshotSegment = 131072;
  bool compress = false;
  size_t writeCut = 0;  // largest socket write; 0: whole frames
  bool writeCutRandom = false;
  int onlineCheckMs = 0;
  int loginDelayMs = 0;  // each login answer goes out this late
  bool heartbeatAtOnce = false;  // the first heartbeat answers its request
  Scenario scenario = Scenario::kNormal;
  int afterMs = 5000;
  // The timed scenarios (those that act after afterMs) act on connections
  // 1 to this of each instance; 0: on every one.
  int scenarioConnections = 0;
  DisconnectPoint disconnectAt = DisconnectPoint::kAfterTime;
  int refusals = 1;
  int badRecords = 11;
  // In-process only: the markets whose snapshots the snapshot scenarios
  // (lost, late segments, a wrong code size) act on; empty: every market.
  std::vector<std::string> snapshotFaultMarkets;
  std::string logPath;  // empty: no log
  // In-process only: hears of each incremental message once it went out,
  // with its market, the market time (ms of the day) its records had
  // reached when it was made, and when it went out (steady clock, µs).
  std::function<void(const std::string& market, int clockMs, int64_t sentUs)> onStreamSent;
  // In-process only: hears, after each incremental message went out, how
  // many bytes the connection's socket still held for the client (written
  // and not yet acknowledged by its end; -1: unknown) and when (steady
  // clock, µs): the backlog of a client that reads more slowly than the
  // server sends.
  std::function<void(int64_t queuedBytes, int64_t atUs)> onSendQueue;

  ServerConfig();  // with the default markets
};

// The markets of a list as --markets takes it (KEY:KIND[:COUNT], "," between);
// false, with *error set, when an item does not parse or there is none.
bool ParseMarkets(const std::string& text, std::vector<streamtest::MarketSetup>* markets,
                  std::string* error);

enum class ParseResult { kRun, kHelp, kError };

ParseResult ParseServerOptions(int argc, char** argv, ServerConfig* config, std::string* error);
std::string ServerUsage();

}  // namespace qlxserver

#endif  // TESTPEERS_QLXSERVER_SERVEROPTIONS_H_
