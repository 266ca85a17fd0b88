/*
 * Builds a ServerConfig from the command line. ParseServerOptions walks argv once and matches each
 * --name VALUE or --name=VALUE against a fixed table of names. It parses the value with the
 * helpers in the anonymous namespace, stores it in a local copy, and checks the options that
 * depend on each other after the loop. The caller's config is written only when the whole line
 * parses, so an error or --help leaves it untouched. ParseMarkets turns a --markets list into
 * setups and also gives the default config its markets.
 */
#include "testpeers/qlxserver/ServerOptions.h"

#include <cerrno>
#include <cstdlib>
#include <map>

namespace qlxserver {

namespace {

// Kept in step with the Default line of ServerUsage. The constructor drops any parse error, so an
// item here that failed would leave it and every later item out of the defaults.
const char kDefaultMarkets[] = "SZ-2-0:shares:3000,SH-1-0:index:20,HK-2-0:hk:200";

// Splits at commas and drops empty items: "a,,b," gives {"a","b"}, and "" gives nothing. With no
// comma left, find gives npos and substr takes the rest of the text, after which the loop ends.
std::vector<std::string> SplitList(const std::string& text) {
  std::vector<std::string> items;
  for (size_t from = 0; from <= text.size();) {
    const size_t comma = text.find(',', from);
    const std::string item = text.substr(from, comma - from);
    if (!item.empty()) items.push_back(item);
    if (comma == std::string::npos) break;
    from = comma + 1;
  }
  return items;
}

// Only a whole base-10 integer inside [lo, hi] is accepted. An empty text, characters after the
// digits ("12x") or an overflow (errno ERANGE) fail. On failure *value is left untouched.
bool ParseNumber(const std::string& text, int64_t lo, int64_t hi, int64_t* value) {
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || errno != 0 || v < lo || v > hi) return false;
  *value = v;
  return true;
}

// Seconds, fractions allowed, as milliseconds.
bool ParseSeconds(const std::string& text, int* ms) {
  errno = 0;
  char* end = nullptr;
  const double seconds = std::strtod(text.c_str(), &end);
  // !(seconds >= 0) also refuses NaN, and the bound is one day. The value rounds to the nearest
  // millisecond: "1.5" gives 1500, "0.0004" gives 0, and "86400" gives 86400000, which fits an
  // int.
  if (text.empty() || *end != '\0' || errno != 0 || !(seconds >= 0) || seconds > 86400)
    return false;
  *ms = int(seconds * 1000 + 0.5);
  return true;
}

// On a miss, *value keeps what it held, and the caller reports the name as a bad value.
template <typename T>
bool Lookup(const std::map<std::string, T>& names, const std::string& name, T* value) {
  const auto found = names.find(name);
  if (found == names.end()) return false;
  *value = found->second;
  return true;
}

}  // namespace

// The list is cleared first, and parsing stops at the first item ParseMarketSetup refuses, with
// that function's error. Setups parsed before it stay in the list. A text of nothing or only
// commas gives the "no market" error.
bool ParseMarkets(const std::string& text, std::vector<streamtest::MarketSetup>* markets,
                  std::string* error) {
  markets->clear();
  for (const std::string& item : SplitList(text)) {
    streamtest::MarketSetup setup;
    if (!streamtest::ParseMarketSetup(item, &setup, error)) return false;
    markets->push_back(setup);
  }
  if (markets->empty()) *error = "no market in --markets";
  return !markets->empty();
}

// Any error of the default list is discarded. Command-line parsing replaces markets only when
// --markets is given.
ServerConfig::ServerConfig() {
  std::string unused;
  ParseMarkets(kDefaultMarkets, &markets, &unused);
}

// Printed for --help. Its option names, ranges and defaults describe the option table, the number
// bounds below and ServerConfig's initialisers, and they are kept in step by hand.
std::string ServerUsage() {
  return R"(qlx_test_server: a market-data server for tests and demonstrations of QLXAPI.
It listens on 127.0.0.1, speaks the framework's wire protocol (256-byte name
handshake, frames, application packets with AppFlag 0x10003, plain,
compressed or in kind-1 segments, system packets) and the server protocol
(12-byte head and QLXMsgs bodies): login, subscriptions, heartbeats, code
tables, dynamic data (a snapshot, then incremental records of synthetic
markets whose prices walk and trade), refusals and code updates. The bytes
of every market's code table, snapshot and stream are deterministic from
--seed (at --rate 0 so are the points where messages end). Its first line on
standard output is "listening on port N" (one such line per instance, in
order).

Usage: qlx_test_server [options]      (--name VALUE or --name=VALUE)

Listening
  --port N              port of the first instance (0, the default: the
                        system chooses); instance i listens on N + i
  --instances N         servers in this process, serving the same data (1)
  --delay-ms D          instance i holds its incremental data back i x D ms (0)
  --stall-every-ms P    every P ms hold the incremental messages for
                        --stall-ms (they are made on time), then send them
                        at once, as a server whose sending stalled does (0,
                        the default: never). Periods start at --stall-at-ms
                        of the machine's steady clock, so servers in
                        processes of their own given different offsets
                        stall in turn; the instances of one process stall
                        together
  --stall-ms L          length of each stall, less than P (200)
  --stall-at-ms A       where in each period its stall begins (0)

Markets
  --markets LIST        markets carried, KEY:KIND[:COUNT] separated by ",";
                        KIND shares (books, order queues at level 2,
                        transactions, orders; 3000 securities), index (20)
                        or hk (books with order counts, broker queues,
                        transactions; 200); COUNT up to 65534. Record
                        numbers are 16 bits and 0xFFFF is the filler: of
                        a market of more than 65533 securities (new codes
                        included) the others are listed in its code tables
                        and never streamed. Default:
                        SZ-2-0:shares:3000,SH-1-0:index:20,HK-2-0:hk:200
  --auth-markets LIST   market keys a login authorises, separated by ","
                        (default: every market carried); keys the server
                        does not carry are authorised all the same, and
                        their requests are refused
  --seed N              seed of every market and of the cut points (1);
                        market i of --markets uses seed N + i
  --date YYYYMMDD       trading date of the markets (20261211)
  --rate N              incremental records a second per market on each
                        connection, sent every 10 ms; 0: as fast as the
                        client reads, --batch records a message (1000)
  --batch N             records a message at --rate 0 (100)
  --records N           incremental records per market and connection, then
                        the market stays quiet (0, the default: no end)

Login
  --user U, --password P  the only credentials accepted (default: any)
  --server-name NAME    the server's name in the handshake (QLXTestServer)
  --client-name NAME    the name given to the client, followed by the
                        connection number (Client: Client1, Client2, ...)

Framing
  --code-segment N      code-table bytes a 1004 message (32768)
  --snapshot-segment N  snapshot bytes a 1006 message (131072); a message of
                        more than 65535 bytes goes in kind-1 segments
  --dyn-cut N           cut the incremental stream into 1006 messages of 1
                        to N bytes at seeded random points, mid-record
                        included (0, the default: one message a batch)
  --compress            send every application packet of more than 32 bytes
                        compressed (LZRW3-A copy form behind the 16-byte head)
  --write-cut N         write the socket in pieces of N bytes (0: whole frames)
  --write-cut-random    pieces of 1 to N bytes at seeded random sizes
  --online-check-ms N   send the framework's online check every N ms (0: never)
  --login-delay-ms N    answer each login N ms late
  --heartbeat-at-once   answer a heartbeat request with a heartbeat at once

Scenarios (--scenario NAME; times count from the connection's acceptance)
  normal                answer everything (the default)
  login-refused         refuse every login (result 0)
  silent                after --after seconds send nothing more, heartbeats
                        included; requests are still read and logged
  disconnect            close the connection after --after seconds, or with
                        --disconnect-at login|code-table|snapshot send the
                        first half of the login answer's frame, of the frame
                        of the first code table's last segment, or of the
                        first snapshot's last (-2) segment, then close
  refuse-data           answer the first --refusals (1) data requests of each
                        market with 1012 (result 1), then serve them
  code-update           after --after seconds send 1011 for each streaming
                        market and list one new security in it
  decode-errors         after --after seconds send --bad-records (11)
                        incremental messages of one malformed record each
  late-trades           after --after seconds send two transaction records of
                        the security that traded last (at a millisecond
                        past its second): a trade in the millisecond of its
                        last trade, then one earlier in that second
  unregister            after --after seconds send the unregister packet
  bad-heads             right after the login answer send messages a client
                        must drop: a 6-byte payload, head lengths 11 and 0,
                        a total length below the head's and one beyond the
                        packet, head values -1 and 20000 (these with id
                        1008), then well-formed messages of ids 1010 and 1003
  bad-code-segments     open every code-table answer with a segment without
                        bytes, one at a negative position and one past the
                        table's end, then the table
  undecodable-code-table
                        answer every code-table request with a table whose
                        entries cannot be decoded
  lost-code-segment     send the last segment of each market's first code
                        table at a negative position: it never completes
  lost-snapshot-segment do not send the last (-2) segment of each market's
                        first snapshot: it never completes, while the
                        incremental data after it streams
  late-snapshot-segment hold the last segment of each market's first
                        snapshot back until the next data request and send
                        it just before that request's snapshot, whose own
                        last segment is not sent; the third is whole
  bad-snapshot-code-size
                        give the last segment of every snapshot a code_size
                        one byte beyond the snapshot's bytes
  code-table-again      after --after seconds send each streaming market's
                        code table again, unasked; it stops the market's
                        stream as a code-table request does
  --after SECONDS       when the scenario acts (5; fractions allowed)
  --scenario-connections N
                        the scenarios that act after --after do so on the
                        first N connections of each instance only, and the
                        later ones are served as normal (a server that falls
                        silent once, say, and serves its client's reconnect);
                        0, the default: on every connection

Log
  --log FILE            JSON lines: every packet received and sent (with the
                        application bytes in hex), every record sent in
                        decoded terms, connections and scenario actions
  --help                this text

Answers
  A login is accepted with result 1, every authorised market with the
  trading date and the markets carried as opened_markets. A subscription
  request is answered by 1013 (result 0), whose needReqMarkets lists the
  authorised markets carried of the subscribed codes' market codes; the
  data-kind bits (1 transactions, 2 orders, 4 order and broker queues)
  choose which extra records are sent. A heartbeat request with nFlags and
  nBeatTime not 0 gets a 1008 every nBeatTime seconds. A code-table request
  is answered in segments (code_data_pos the offset, code_table_size the
  whole table: FF FF and the code-table block); it stops that market's
  stream until the next data request. A data request is answered with a
  snapshot whatever its current_data_pos: a client always asks after
  rebuilding its store from a code table, so there is no state to resume;
  segments at positions 0, 1, ... carry the code table (FF FF and the block)
  and then full images of every security, and a last segment at position
  -2 with no bytes carries code_size, the code table's length. Incremental
  messages follow (data_type 1), data_pos being the bytes of this market's
  stream sent on the connection since its last snapshot, up to the end of
  the message. A request for a market not carried or not authorised gets
  1004 with error_code 1 and no segment, or 1012 with result 2.
)";
}

ParseResult ParseServerOptions(int argc, char** argv, ServerConfig* config, std::string* error) {
  // Options start from a fresh default config rather than *config. Options not given keep the
  // defaults of the struct and constructor, and a repeated option keeps its last value.
  ServerConfig c;
  enum Kind { kFlag, kValue };
  // A name missing from this table is refused as unknown before any branch below is reached. A new
  // option therefore needs both an entry here and a branch.
  static const std::map<std::string, Kind> kOptions = {
      {"--port", kValue},
      {"--instances", kValue},
      {"--delay-ms", kValue},
      {"--stall-every-ms", kValue},
      {"--stall-ms", kValue},
      {"--stall-at-ms", kValue},
      {"--markets", kValue},
      {"--auth-markets", kValue},
      {"--seed", kValue},
      {"--date", kValue},
      {"--rate", kValue},
      {"--batch", kValue},
      {"--records", kValue},
      {"--user", kValue},
      {"--password", kValue},
      {"--server-name", kValue},
      {"--client-name", kValue},
      {"--code-segment", kValue},
      {"--snapshot-segment", kValue},
      {"--dyn-cut", kValue},
      {"--compress", kFlag},
      {"--write-cut", kValue},
      {"--write-cut-random", kFlag},
      {"--online-check-ms", kValue},
      {"--login-delay-ms", kValue},
      {"--heartbeat-at-once", kFlag},
      {"--scenario", kValue},
      {"--after", kValue},
      {"--scenario-connections", kValue},
      {"--disconnect-at", kValue},
      {"--refusals", kValue},
      {"--bad-records", kValue},
      {"--log", kValue},
      {"--help", kFlag},
  };
  // Starts at 1 to skip the program name.
  for (int i = 1; i < argc; ++i) {
    std::string name = argv[i];
    std::string value;
    // The split is at the first '=', so a value may itself hold '=': --password=a=b gives "a=b",
    // and "--user=" gives an empty value.
    const size_t eq = name.find('=');
    const bool inlineValue = eq != std::string::npos;
    if (inlineValue) {
      value = name.substr(eq + 1);
      name.resize(eq);
    }
    const auto option = kOptions.find(name);
    if (option == kOptions.end()) {
      *error = "unknown option " + name + " (see --help)";
      return ParseResult::kError;
    }
    // A value option without '=' takes the next argument whatever it is, even one starting with
    // "--". A flag written with '=' never reads its value, so --compress=no still turns
    // compression on.
    if (option->second == kValue && !inlineValue) {
      if (i + 1 >= argc) {
        *error = name + " needs a value";
        return ParseResult::kError;
      }
      value = argv[++i];
    }
    int64_t n = 0;
    bool ok = true;
    // Parses value into n within [lo, hi] and records the outcome in ok, which the check after the
    // branches reports. Options that store text leave ok true.
    auto number = [&](int64_t lo, int64_t hi) { return ok = ParseNumber(value, lo, hi, &n); };
    // --help stops parsing where it stands. Options after it are never checked, while an error in
    // an earlier one has already returned.
    if (name == "--help") return ParseResult::kHelp;
    if (name == "--port") {
      if (number(0, 65535)) c.port = uint16_t(n);
    } else if (name == "--instances") {
      // Between 1 and 16 servers in one process.
      if (number(1, 16)) c.instances = int(n);
    } else if (name == "--delay-ms") {
      if (number(0, 3600000)) c.delayMs = int(n);
    } else if (name == "--stall-every-ms") {
      if (number(0, 3600000)) c.stallEveryMs = int(n);
    } else if (name == "--stall-ms") {
      // A stall lasts at least 1 ms. Its bound against the period is checked after the loop.
      if (number(1, 3600000)) c.stallMs = int(n);
    } else if (name == "--stall-at-ms") {
      if (number(0, 3600000)) c.stallAtMs = int(n);
    } else if (name == "--markets") {
      // ParseMarkets sets its own error, so this returns at once instead of giving the generic
      // bad-value message.
      if (!ParseMarkets(value, &c.markets, error)) return ParseResult::kError;
    } else if (name == "--auth-markets") {
      // Empty items are dropped, so --auth-markets= gives an empty list, which the config reads as
      // every market carried.
      c.authMarkets = SplitList(value);
    } else if (name == "--seed") {
      // The seed takes the full 32-bit unsigned range.
      if (number(0, UINT32_MAX)) c.seed = uint32_t(n);
    } else if (name == "--date") {
      // Only the numeric range is checked, not that the month and day exist, so 20261399 is
      // accepted.
      if (number(19700101, 99991231)) c.date = int(n);
    } else if (name == "--rate") {
      // 0 is allowed here and selects sending as fast as the client reads.
      if (number(0, 100000000)) c.rate = n;
    } else if (name == "--batch") {
      // At least one record a message.
      if (number(1, 1000000)) c.batchRecords = int(n);
    } else if (name == "--records") {
      if (number(0, INT64_MAX)) c.maxRecords = n;
    } else if (name == "--user") {
      c.user = value;
    } else if (name == "--password") {
      c.password = value;
    } else if (name == "--server-name") {
      c.serverName = value;
    } else if (name == "--client-name") {
      c.clientName = value;
    } else if (name == "--code-segment") {
      // 64 << 20 is 67108864 bytes, the upper bound of every size option.
      if (number(1, 64 << 20)) c.codeSegment = size_t(n);
    } else if (name == "--snapshot-segment") {
      if (number(1, 64 << 20)) c.snapshotSegment = size_t(n);
    } else if (name == "--dyn-cut") {
      if (number(0, 64 << 20)) c.dynCut = size_t(n);
    } else if (name == "--compress") {
      c.compress = true;
    } else if (name == "--write-cut") {
      if (number(0, 64 << 20)) c.writeCut = size_t(n);
    } else if (name == "--write-cut-random") {
      c.writeCutRandom = true;
    } else if (name == "--online-check-ms") {
      if (number(0, 3600000)) c.onlineCheckMs = int(n);
    } else if (name == "--login-delay-ms") {
      if (number(0, 3600000)) c.loginDelayMs = int(n);
    } else if (name == "--heartbeat-at-once") {
      c.heartbeatAtOnce = true;
    } else if (name == "--scenario") {
      static const std::map<std::string, Scenario> kScenarios = {
          {"normal", Scenario::kNormal},
          {"login-refused", Scenario::kLoginRefused},
          {"silent", Scenario::kSilent},
          {"disconnect", Scenario::kDisconnect},
          {"refuse-data", Scenario::kRefuseData},
          {"code-update", Scenario::kCodeUpdate},
          {"decode-errors", Scenario::kDecodeErrors},
          {"late-trades", Scenario::kLateTrades},
          {"unregister", Scenario::kUnregister},
          {"bad-heads", Scenario::kBadHeads},
          {"bad-code-segments", Scenario::kBadCodeSegments},
          {"undecodable-code-table", Scenario::kUndecodableCodeTable},
          {"lost-code-segment", Scenario::kLostCodeSegment},
          {"lost-snapshot-segment", Scenario::kLostSnapshotSegment},
          {"late-snapshot-segment", Scenario::kLateSnapshotSegment},
          {"bad-snapshot-code-size", Scenario::kBadSnapshotCodeSize},
          {"code-table-again", Scenario::kCodeTableAgain}};
      // An unknown scenario name fails through ok and is reported as a bad value.
      ok = Lookup(kScenarios, value, &c.scenario);
    } else if (name == "--after") {
      // --after takes seconds with fractions, stored as milliseconds in afterMs.
      ok = ParseSeconds(value, &c.afterMs);
    } else if (name == "--scenario-connections") {
      if (number(0, 1000000)) c.scenarioConnections = int(n);
    } else if (name == "--disconnect-at") {
      static const std::map<std::string, DisconnectPoint> kPoints = {
          {"login", DisconnectPoint::kLogin},
          {"code-table", DisconnectPoint::kCodeTable},
          {"snapshot", DisconnectPoint::kSnapshot}};
      ok = Lookup(kPoints, value, &c.disconnectAt);
    } else if (name == "--refusals") {
      if (number(0, 1000000)) c.refusals = int(n);
    } else if (name == "--bad-records") {
      // At least one malformed record, unlike --refusals, which allows 0.
      if (number(1, 1000000)) c.badRecords = int(n);
    } else if (name == "--log") {
      c.logPath = value;
    }
    if (!ok) {
      *error = "bad value for " + name + ": " + value;
      return ParseResult::kError;
    }
  }
  // Checked after the loop so the two options may come in any order. With the default --stall-ms
  // of 200, a --stall-every-ms of 200 or less is refused unless --stall-ms is lowered too.
  if (c.stallEveryMs > 0 && c.stallMs >= c.stallEveryMs) {
    *error = "--stall-ms must be less than --stall-every-ms";
    return ParseResult::kError;
  }
  // Random piece sizes need --write-cut as their upper bound. This is also checked after the loop,
  // so the order of the options does not matter.
  if (c.writeCutRandom && c.writeCut == 0) {
    *error = "--write-cut-random needs --write-cut N";
    return ParseResult::kError;
  }
  *config = c;
  // The caller's config is replaced only after every option and cross-check has passed.
  return ParseResult::kRun;
}

}  // namespace qlxserver
