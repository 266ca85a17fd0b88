// The library's log lines while an instance lives, for tests that check
// what was logged.
#ifndef TESTS_CLIENT_LOGLINES_H_
#define TESTS_CLIENT_LOGLINES_H_

#include <glog/logging.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

namespace clienttest {

class LogLines : public google::LogSink {
 public:
  LogLines() { google::AddLogSink(this); }
  ~LogLines() override { google::RemoveLogSink(this); }
  using google::LogSink::send;
  void send(google::LogSeverity, const char*, const char*, int, const google::LogMessageTime&,
            const char* message, size_t length) override {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.emplace_back(message, length);
  }
  bool Has(const std::string& line) { return Count(line) > 0; }
  // How many times the line was logged.
  int Count(const std::string& line) {
    return CountOf([&](const std::string& l) { return l == line; });
  }
  // A line holds the text.
  bool Contains(const std::string& text) {
    return CountOf([&](const std::string& l) { return l.find(text) != std::string::npos; }) > 0;
  }

 private:
  template <typename Pred>
  int CountOf(const Pred& pred) {
    std::lock_guard<std::mutex> lock(mutex_);
    return int(std::count_if(lines_.begin(), lines_.end(), pred));
  }

  std::mutex mutex_;
  std::vector<std::string> lines_;
};

}  // namespace clienttest

#endif  // TESTS_CLIENT_LOGLINES_H_
