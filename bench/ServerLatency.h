// Running the market-data test server in-process for end-to-end benchmarks,
// and measuring how long a record takes from the server to the application.
//
// BenchServers starts instances of the test server serving one
// configuration, optionally logging to a file (QlxTestServer.h), in a
// temporary working directory that holds ./log for the library's log.
//
// SendTimes reads such a log: every record a server sent in its incremental
// stream (quotes, index values, transactions and orders; not the snapshot
// images, which wait for the whole image), keyed by what identifies it in the
// records an application receives, with the times the sends of the messages
// carrying it began (send_t, taken before the first byte was written; the
// message that carries a record is the first whose data_pos reaches the
// record's end, so messages held back and sent later are timed right).
// Latency of a delivered record = the time it reached the application
// (EventLog::NowMicros, the clock of the log) less the latest of those times
// not after it: a state sent again later (a flags record) or by another
// server is measured from the send that delivered it. A record that arrives
// before any send of its key began cannot be measured and is counted apart.
// With redundant servers logging apart, FirstSendLatencyOf measures a record
// from the first send of it by any of them instead.
// The records of the first moments (the snapshot image and the stream
// queued behind its decoding) are left out of a steady-state figure by the
// caller.
#ifndef BENCH_SERVERLATENCY_H_
#define BENCH_SERVERLATENCY_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/ApiSessions.h"
#include "testpeers/qlxserver/QlxTestServer.h"
#include "testpeers/qlxserver/ServerLog.h"
#include "tests/client/TestServerConfigs.h"

namespace benchserver {

// "KEY:KIND:COUNT" of one market, streamed at rate records a second (0: as
// fast as the client reads, batch records a message) for records records.
inline qlxserver::ServerConfig BenchConfig(const std::string& market, int64_t rate, int64_t records,
                                           int batch) {
  qlxserver::ServerConfig config = clienttest::ServerConfigOf(market, records);
  config.rate = rate;
  config.batchRecords = batch;
  return config;
}

class BenchServers {
 public:
  // count instances of the configuration; logged to ./server.log when log.
  BenchServers(const qlxserver::ServerConfig& config, int count, bool log) {
    benchapi::EnterWorkDir();
    std::string error;
    if (log && !log_.Open("server.log", &error)) std::abort();
    for (int i = 0; i < count; ++i) {
      servers_.emplace_back(new qlxserver::QlxTestServer(config, i, log ? &log_ : nullptr));
      if (!servers_.back()->Start(&error)) std::abort();
    }
  }
  // The servers stop before their log goes.
  ~BenchServers() {
    servers_.clear();
    if (log_.Enabled()) std::remove(LogPath());
  }
  BenchServers(const BenchServers&) = delete;
  BenchServers& operator=(const BenchServers&) = delete;

  uint16_t Port(int i) const { return servers_[size_t(i)]->Port(); }
  const char* LogPath() const { return "server.log"; }

 private:
  qlxserver::EventLog log_;
  std::vector<std::unique_ptr<qlxserver::QlxTestServer>> servers_;
};

// Keys of the records an application receives.
inline std::string QuoteKey(const std::string& koraCode, int64_t time, int64_t volume,
                            int64_t match, int64_t bid, int64_t ask) {
  return "Q" + koraCode + "|" + std::to_string(time) + "|" + std::to_string(volume) + "|" +
         std::to_string(match) + "|" + std::to_string(bid) + "|" + std::to_string(ask);
}
inline std::string TransactionKey(const std::string& koraCode, int64_t index) {
  return "T" + koraCode + "|" + std::to_string(index);
}
inline std::string OrderKey(const std::string& koraCode, int64_t order) {
  return "O" + koraCode + "|" + std::to_string(order);
}

// Every key of the log with the times it was sent, in order.
typedef std::map<std::string, std::vector<int64_t>> SendTimeMap;

constexpr int64_t kIncrementalData = 1;  // a data message's data_type

inline SendTimeMap SendTimes(const std::string& path) {
  SendTimeMap times;
  // Records made and not yet sent, by connection, in order, with where each
  // ends in the stream (the message whose data_pos reaches it carries it).
  std::map<std::pair<int64_t, int64_t>, std::deque<std::pair<int64_t, std::string>>> pending;
  // Each security's last state, by connection.
  std::map<std::pair<std::pair<int64_t, int64_t>, std::string>, std::string> quotes;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    qlxserver::LogValue v;
    std::string error;
    if (!qlxserver::ParseLogLine(line, &v, &error)) continue;
    const std::pair<int64_t, int64_t> connection(v.Int("srv"), v.Int("conn"));
    std::deque<std::pair<int64_t, std::string>>& keys = pending[connection];
    const std::string& ev = v.Str("ev");
    if (ev == "packet" && v.Str("dir") == "out" && v.Int("msg_id") == 1006) {
      const qlxserver::LogValue& body = v["body"];
      if (body.Int("data_type") != kIncrementalData) continue;
      while (!keys.empty() && keys.front().first <= body.Int("data_pos")) {
        times[keys.front().second].push_back(v.Int("send_t"));
        keys.pop_front();
      }
      continue;
    }
    // The steady stream only: a snapshot's records wait for the whole image.
    if (ev != "record" || v.Str("part") != "stream") continue;
    const std::string& market = v.Str("market");
    const std::string code = v.Str("code") + "." + market.substr(0, market.find('-'));
    const std::string& kind = v.Str("kind");
    const int64_t end = v.Int("pos") + v.Int("len");
    if (kind == "snapshot") {
      const std::vector<int64_t> bids = v.Ints("bid_px"), asks = v.Ints("ask_px");
      std::string& state = quotes[{connection, code}];
      state = QuoteKey(code, v.Int("time"), v.Int("volume"), v.Int("match"),
                       bids.empty() ? 0 : bids[0], asks.empty() ? 0 : asks[0]);
      keys.emplace_back(end, state);
    } else if (kind == "flags") {
      keys.emplace_back(end, quotes[{connection, code}]);  // the security's state again
    } else if (kind == "transactions") {
      const size_t n = v["items"].Items().size();
      for (size_t i = 0; i < n; ++i)
        keys.emplace_back(end, TransactionKey(code, v.Int("first") + int64_t(i)));
    } else if (kind == "orders") {
      for (const qlxserver::LogValue& o : v["items"].Items())
        keys.emplace_back(end, OrderKey(code, o.Int("order")));
    }
  }
  return times;
}

// What LatencyOf returns for a record that cannot be measured.
constexpr int64_t kNeverSent = -1;       // no message carried its key
constexpr int64_t kBeforeItsSend = -2;   // it arrived before every send of its key began

// The latency of a record received at receivedUs, or one of the two values
// above.
inline int64_t LatencyOf(const SendTimeMap& times, const std::string& key, int64_t receivedUs) {
  const auto found = times.find(key);
  if (found == times.end()) return kNeverSent;
  const std::vector<int64_t>& sent = found->second;
  const auto after = std::upper_bound(sent.begin(), sent.end(), receivedUs);
  return after == sent.begin() ? kBeforeItsSend : receivedUs - *(after - 1);
}

// The sends of a record received at receivedUs by several servers (the
// SendTimes of each server's log): the earliest and the latest server's
// send of it, or a kind of LatencyOf's two values above. Redundant servers
// send the same stream, so the n-th send of a key by one is the n-th by
// another: the record is taken to be the latest of its key's sends that any
// server had begun by receivedUs.
struct RecordSends {
  int64_t unmeasured = 0;  // kNeverSent or kBeforeItsSend; 0: first and last hold
  int64_t first = 0;
  int64_t last = 0;
};
inline RecordSends SendsOf(const std::vector<SendTimeMap>& servers, const std::string& key,
                           int64_t receivedUs) {
  std::vector<const std::vector<int64_t>*> sends;
  ptrdiff_t occurrence = -1;
  for (const SendTimeMap& times : servers) {
    const auto found = times.find(key);
    if (found == times.end()) continue;
    const std::vector<int64_t>& sent = found->second;
    sends.push_back(&sent);
    const ptrdiff_t begun = std::upper_bound(sent.begin(), sent.end(), receivedUs) - sent.begin();
    occurrence = std::max(occurrence, begun - 1);
  }
  RecordSends record;
  if (sends.empty()) {
    record.unmeasured = kNeverSent;
  } else if (occurrence < 0) {
    record.unmeasured = kBeforeItsSend;
  } else {
    record.first = receivedUs;
    for (const std::vector<int64_t>* sent : sends) {
      if (size_t(occurrence) >= sent->size()) continue;
      record.first = std::min(record.first, (*sent)[size_t(occurrence)]);
      record.last = std::max(record.last, (*sent)[size_t(occurrence)]);
    }
  }
  return record;
}

// The latency of a record received at receivedUs from the first send of it
// by any of the servers, or one of the two values above.
inline int64_t FirstSendLatencyOf(const std::vector<SendTimeMap>& servers, const std::string& key,
                                  int64_t receivedUs) {
  const RecordSends sends = SendsOf(servers, key, receivedUs);
  return sends.unmeasured != 0 ? sends.unmeasured : receivedUs - sends.first;
}

// The same from the last server's send of it, 0 when it arrived before that
// send began: what the client took once every server had sent the record,
// whichever copy it delivered. Where a server's copy waits in its socket
// behind that server's own backlog, the first send says when the record
// existed and this one what the client added.
inline int64_t LastSendLatencyOf(const std::vector<SendTimeMap>& servers, const std::string& key,
                                 int64_t receivedUs) {
  const RecordSends sends = SendsOf(servers, key, receivedUs);
  return sends.unmeasured != 0 ? sends.unmeasured : std::max<int64_t>(0, receivedUs - sends.last);
}

// The value below which the fraction q of the samples lie (samples sorted).
inline int64_t Percentile(std::vector<int64_t>& samples, double q) {
  if (samples.empty()) return 0;
  std::sort(samples.begin(), samples.end());
  return samples[std::min(samples.size() - 1, size_t(q * double(samples.size())))];
}

}  // namespace benchserver

#endif  // BENCH_SERVERLATENCY_H_
