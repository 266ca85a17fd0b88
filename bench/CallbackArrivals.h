// What the data callback of an end-to-end benchmark saw: the records
// counted, the times of the first and the last callback and, when asked,
// each quote, transaction and order with what identifies it (the keys of
// ServerLatency.h) and when it arrived (EventLog::NowMicros, the clock of
// the servers' logs); and the latency figures of the records kept.
//
// Threads: Note runs in the data callback, which the library never runs
// concurrently for one instance; another thread may read Records()
// meanwhile; the rest is read once the instance is closed.
#ifndef BENCH_CALLBACKARRIVALS_H_
#define BENCH_CALLBACKARRIVALS_H_

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "bench/ServerLatency.h"
#include "client/QLXAPI.h"

namespace benchserver {

// A record as it arrived: its message id, code, up to five values of its
// key (QuoteKey, TransactionKey, OrderKey) and the time.
struct Arrival {
  int32_t id;
  char code[32];
  int64_t values[5];
  int64_t us;
};

class CallbackArrivals {
 public:
  // Forgets what was seen; from now on keeps up to capacity records.
  void Reset(size_t capacity) {
    records_ = 0;
    firstUs_ = 0;
    lastUs_ = 0;
    kept_ = 0;
    arrivals_.assign(capacity, Arrival());
  }

  // Counts the message's records, and keeps each while there is room.
  void Note(const QLX_MSG* msg) {
    const int count = msg->pAppHead->nItemCount;
    records_ += count;
    const int64_t now = qlxserver::EventLog::NowMicros();
    int64_t none = 0;
    firstUs_.compare_exchange_strong(none, now);
    lastUs_ = now;
    if (arrivals_.empty()) return;
    for (int i = 0; i < count; ++i) {
      switch (msg->nMsgID) {
        case MSG_DATA_MARKET: {
          const QLX_MARKET_DATA& r = static_cast<const QLX_MARKET_DATA*>(msg->pData)[i];
          Keep(msg->nMsgID, r.szKoraCode,
               {r.nTime, r.iVolume, r.nMatch, r.nBidPrice[0], r.nAskPrice[0]}, now);
          break;
        }
        case MSG_DATA_TRANSACTION: {
          const QLX_TRANSACTION& r = static_cast<const QLX_TRANSACTION*>(msg->pData)[i];
          Keep(msg->nMsgID, r.szKoraCode, {r.nIndex}, now);
          break;
        }
        case MSG_DATA_ORDER: {
          const QLX_ORDER& r = static_cast<const QLX_ORDER*>(msg->pData)[i];
          Keep(msg->nMsgID, r.szKoraCode, {r.nOrder}, now);
          break;
        }
        default:
          break;
      }
    }
  }

  int64_t Records() const { return records_; }
  int64_t FirstUs() const { return firstUs_; }
  // From the first callback to the last.
  double Seconds() const { return double(lastUs_ - firstUs_) / 1e6; }
  size_t Kept() const { return std::min(kept_.load(), arrivals_.size()); }
  const Arrival& At(size_t i) const { return arrivals_[i]; }

 private:
  void Keep(int32_t id, const char* code, std::initializer_list<int64_t> values, int64_t us) {
    const size_t at = kept_++;
    if (at >= arrivals_.size()) return;
    Arrival& a = arrivals_[at];
    a.id = id;
    std::memcpy(a.code, code, sizeof a.code);
    std::copy(values.begin(), values.end(), a.values);
    a.us = us;
  }

  std::atomic<int64_t> records_{0};
  std::atomic<int64_t> firstUs_{0}, lastUs_{0};
  std::atomic<size_t> kept_{0};
  std::vector<Arrival> arrivals_;
};

// The key of a record that arrived, as SendTimes keys the records sent.
inline std::string KeyOf(const Arrival& a) {
  const std::string code(a.code, strnlen(a.code, sizeof a.code));
  switch (a.id) {
    case MSG_DATA_MARKET:
      return QuoteKey(code, a.values[0], a.values[1], a.values[2], a.values[3], a.values[4]);
    case MSG_DATA_TRANSACTION:
      return TransactionKey(code, a.values[0]);
    default:
      return OrderKey(code, a.values[0]);
  }
}

// The latencies of the records kept after the first startUpUs,
// latencyOf(key, arrivedUs) giving a record's latency or kNeverSent (counted
// as unmatched) or kBeforeItsSend (before_send); the others are counted as
// startup.
struct MeasuredLatencies {
  std::vector<int64_t> latencies;
  int64_t unmatched = 0, beforeSend = 0, startup = 0;
};
template <typename LatencyOf>
MeasuredLatencies Measure(const CallbackArrivals& arrivals, int64_t startUpUs,
                          LatencyOf latencyOf) {
  MeasuredLatencies measured;
  for (size_t i = 0; i < arrivals.Kept(); ++i) {
    const Arrival& a = arrivals.At(i);
    if (a.us - arrivals.FirstUs() < startUpUs) {
      ++measured.startup;
      continue;
    }
    const int64_t latency = latencyOf(KeyOf(a), a.us);
    if (latency == kNeverSent)
      ++measured.unmatched;
    else if (latency == kBeforeItsSend)
      ++measured.beforeSend;
    else
      measured.latencies.push_back(latency);
  }
  return measured;
}

// The figures of a latency run, as counters (and its iteration time):
// records a second, and p50, p99 and the largest latency of the records
// Measure keeps, with its counts.
template <typename LatencyOf>
void ReportLatencies(const CallbackArrivals& arrivals, int64_t startUpUs, LatencyOf latencyOf,
                     benchmark::State& state) {
  MeasuredLatencies m = Measure(arrivals, startUpUs, latencyOf);
  state.SetIterationTime(arrivals.Seconds());
  state.counters["records_per_s"] = double(arrivals.Records()) / arrivals.Seconds();
  state.counters["measured"] = double(m.latencies.size());
  state.counters["unmatched"] = double(m.unmatched);
  state.counters["before_send"] = double(m.beforeSend);
  state.counters["startup"] = double(m.startup);
  state.counters["p50_us"] = double(Percentile(m.latencies, 0.50));
  state.counters["p99_us"] = double(Percentile(m.latencies, 0.99));
  state.counters["max_us"] = double(Percentile(m.latencies, 1.0));
}

}  // namespace benchserver

#endif  // BENCH_CALLBACKARRIVALS_H_
