// The bridge queue's reports of dropped frames as the tests read them back
// from the log: frames of a message id made by hand, and the counts each
// report gives ("frames dropped since the last report: N (transactions T,
// orders O, quotes Q, other X)", and at the end of a run "in the whole run:
// ..." as well).
#ifndef TESTS_CLIENT_BRIDGEDROPREPORTS_H_
#define TESTS_CLIENT_BRIDGEDROPREPORTS_H_

#include <glog/logging.h>

#include <cstdint>
#include <cstdio>
#include <ostream>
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

// So that a failed comparison prints the counts.
inline void PrintTo(const FrameCounts& c, std::ostream* os) { *os << c.Text(); }

constexpr char kSinceTheLastReport[] = "frames dropped since the last report: ";
constexpr char kInTheWholeRun[] = "in the whole run: ";
// The report that ends a run of drops.
constexpr char kBackUnderItsBound[] = "bridge queue back under its bound";

// The counts that follow the label in a report line; false when the line
// holds none.
inline bool CountsAfter(const std::string& line, const std::string& label, FrameCounts* counts) {
  const size_t at = line.find(label);
  if (at == std::string::npos) return false;
  long long n[5];
  if (std::sscanf(line.c_str() + at + label.size(),
                  "%lld (transactions %lld, orders %lld, quotes %lld, other %lld)", &n[0], &n[1],
                  &n[2], &n[3], &n[4]) != 5)
    return false;
  *counts = FrameCounts{n[0], n[1], n[2], n[3], n[4]};
  return true;
}

// One report of the bridge queue; wholeRun is read only from the end of a
// run.
struct DropReport {
  google::LogSeverity severity;
  std::string text;
  FrameCounts counts;
  FrameCounts wholeRun;

  bool EndsARun() const { return text.find(kBackUnderItsBound) != std::string::npos; }
};

inline std::vector<DropReport> DropReports(LogLines& log) {
  std::vector<DropReport> reports;
  for (const LogEntry& line : log.Holding("bridge queue")) {
    DropReport r{line.severity, line.text, FrameCounts(), FrameCounts()};
    if (!CountsAfter(line.text, kSinceTheLastReport, &r.counts)) continue;
    if (r.EndsARun()) CountsAfter(line.text, kInTheWholeRun, &r.wholeRun);
    reports.push_back(r);
  }
  return reports;
}

// What the WARNING reports together count: every frame dropped is in one,
// so that a log kept at WARNING and above counts them all.
inline FrameCounts AllWarned(LogLines& log) {
  FrameCounts all;
  for (const DropReport& r : DropReports(log))
    if (r.severity == google::GLOG_WARNING) all.Add(r.counts);
  return all;
}

}  // namespace clienttest

#endif  // TESTS_CLIENT_BRIDGEDROPREPORTS_H_
