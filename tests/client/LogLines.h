// The library's log lines while an instance lives, for tests that check
// what was logged.
#ifndef TESTS_CLIENT_LOGLINES_H_
#define TESTS_CLIENT_LOGLINES_H_

#include <glog/logging.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace clienttest {

struct LogEntry {
  google::LogSeverity severity;
  std::string text;
  int64_t at;  // when it was logged: microseconds since the Unix epoch
};

class LogLines : public google::LogSink {
 public:
  LogLines() { google::AddLogSink(this); }
  ~LogLines() override { google::RemoveLogSink(this); }
  using google::LogSink::send;
  void send(google::LogSeverity severity, const char*, const char*, int,
            const google::LogMessageTime&, const char* message, size_t length) override {
    const int64_t at = std::chrono::duration_cast<std::chrono::microseconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back(LogEntry{severity, std::string(message, length), at});
  }
  bool Has(const std::string& line) { return Count(line) > 0; }
  // How many times the line was logged.
  int Count(const std::string& line) {
    return CountOf([&](const LogEntry& l) { return l.text == line; });
  }
  // A line holds the text.
  bool Contains(const std::string& text) {
    return CountOf([&](const LogEntry& l) { return l.text.find(text) != std::string::npos; }) > 0;
  }
  // The lines that hold the text, in order.
  std::vector<LogEntry> Holding(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<LogEntry> out;
    for (const LogEntry& l : lines_)
      if (l.text.find(text) != std::string::npos) out.push_back(l);
    return out;
  }

 private:
  template <typename Pred>
  int CountOf(const Pred& pred) {
    std::lock_guard<std::mutex> lock(mutex_);
    return int(std::count_if(lines_.begin(), lines_.end(), pred));
  }

  std::mutex mutex_;
  std::vector<LogEntry> lines_;
};

}  // namespace clienttest

#endif  // TESTS_CLIENT_LOGLINES_H_
