// The bridge queue's reports of dropped frames as the tests read them back
// from the log: frames of a message id made by hand, and the counts each
// report gives ("frames dropped since the last report: N (transactions T,
// orders O, quotes Q, other X)").
#ifndef TESTS_CLIENT_BRIDGEDROPREPORTS_H_
#define TESTS_CLIENT_BRIDGEDROPREPORTS_H_

#include <glog/logging.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "client/ByteBuff.h"
#include "client/QLXAPI.h"
#include "common/LittleEndian.h"
#include "tests/client/LogLines.h"

namespace clienttest {

// A frame of the id with an empty body: its 8-byte head, on the heap as the
// formatter's frames are.
inline ByteBuff HeadFrame(int32_t id) {
  char* bytes = new char[8];
  LittleEndian::Write32(bytes, 0);
  LittleEndian::Write32(bytes + 4, uint32_t(id));
  return ByteBuff(bytes, 8);
}

// Frames by the kinds the reports count; other: every other id.
struct FrameCounts {
  int64_t frames = 0, transactions = 0, orders = 0, quotes = 0, other = 0;

  void Add(int32_t id) {
    ++frames;
    if (id == MSG_DATA_TRANSACTION)
      ++transactions;
    else if (id == MSG_DATA_ORDER)
      ++orders;
    else if (id == MSG_DATA_MARKET || id == MSG_DATA_INDEX || id == MSG_DATA_FUTURE)
      ++quotes;
    else
      ++other;
  }
  void Add(const FrameCounts& c) {
    frames += c.frames;
    transactions += c.transactions;
    orders += c.orders;
    quotes += c.quotes;
    other += c.other;
  }
  FrameCounts operator-(const FrameCounts& c) const {
    return FrameCounts{frames - c.frames, transactions - c.transactions, orders - c.orders,
                       quotes - c.quotes, other - c.other};
  }
  bool operator==(const FrameCounts& c) const {
    return frames == c.frames && transactions == c.transactions && orders == c.orders &&
           quotes == c.quotes && other == c.other;
  }
  std::string Text() const {
    return std::to_string(frames) + " (transactions " + std::to_string(transactions) +
           ", orders " + std::to_string(orders) + ", quotes " + std::to_string(quotes) +
           ", other " + std::to_string(other) + ")";
  }
};

constexpr char kSinceTheLastReport[] = "frames dropped since the last report: ";

// The counts of one report line; false when the line holds none.
inline bool ReportedCounts(const std::string& line, FrameCounts* counts) {
  const size_t at = line.find(kSinceTheLastReport);
  if (at == std::string::npos) return false;
  long long n[5];
  if (std::sscanf(line.c_str() + at + sizeof kSinceTheLastReport - 1,
                  "%lld (transactions %lld, orders %lld, quotes %lld, other %lld)", &n[0], &n[1],
                  &n[2], &n[3], &n[4]) != 5)
    return false;
  *counts = FrameCounts{n[0], n[1], n[2], n[3], n[4]};
  return true;
}

// One report of the bridge queue.
struct DropReport {
  google::LogSeverity severity;
  std::string text;
  FrameCounts counts;
};

inline std::vector<DropReport> DropReports(LogLines& log) {
  std::vector<DropReport> reports;
  for (const LogEntry& line : log.Holding("bridge queue")) {
    DropReport r{line.severity, line.text, FrameCounts()};
    if (ReportedCounts(line.text, &r.counts)) reports.push_back(r);
  }
  return reports;
}

// What all the reports together count.
inline FrameCounts AllReported(LogLines& log) {
  FrameCounts all;
  for (const DropReport& r : DropReports(log)) all.Add(r.counts);
  return all;
}

}  // namespace clienttest

#endif  // TESTS_CLIENT_BRIDGEDROPREPORTS_H_
