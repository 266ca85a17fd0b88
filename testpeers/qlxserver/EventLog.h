// The test server's log: one JSON object a line, each opening with "t", the
// time of writing in microseconds since the Unix epoch. Texts are byte
// strings: bytes below 0x20, 0x7F and above, '"' and '\' are escaped, bytes
// of 0x80 and above as \u0080 to \u00FF (one byte each, so GBK names come
// back byte for byte through ServerLog.h); numbers are integers.
//
// EventLog is shared by every connection of every server instance in a
// process; Write takes its lock and flushes each line, so a reader sees
// whole lines as they happen.
#ifndef TESTPEERS_QLXSERVER_EVENTLOG_H_
#define TESTPEERS_QLXSERVER_EVENTLOG_H_

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

namespace qlxserver {

// The members of one JSON object, in the order added.
class JsonLine {
 public:
  JsonLine& Int(const std::string& key, int64_t value);
  JsonLine& Str(const std::string& key, const std::string& value);
  JsonLine& Bool(const std::string& key, bool value);
  JsonLine& Hex(const std::string& key, const uint8_t* p, size_t n);
  JsonLine& Object(const std::string& key, const JsonLine& value);
  JsonLine& Objects(const std::string& key, const std::vector<JsonLine>& values);
  JsonLine& Strs(const std::string& key, const std::vector<std::string>& values);
  // Adds the members of another object after these.
  JsonLine& Append(const JsonLine& other);
  template <typename T>
  JsonLine& Ints(const std::string& key, const T* values, size_t n) {
    Key(key);
    body_ += '[';
    for (size_t i = 0; i < n; ++i) {
      if (i > 0) body_ += ',';
      body_ += std::to_string(int64_t(values[i]));
    }
    body_ += ']';
    return *this;
  }
  // The object: "{" members "}".
  std::string Text() const { return "{" + body_ + "}"; }
  const std::string& Members() const { return body_; }

 private:
  void Key(const std::string& key);
  std::string body_;
};

class EventLog {
 public:
  EventLog() = default;
  ~EventLog();
  EventLog(const EventLog&) = delete;
  EventLog& operator=(const EventLog&) = delete;

  // Creates (or empties) the file; false with the reason when it cannot.
  bool Open(const std::string& path, std::string* error);
  bool Enabled() const { return file_ != nullptr; }
  // Writes {"t":now, members...} and a line feed; nothing when not open.
  void Write(const JsonLine& line);

  static int64_t NowMicros();

 private:
  std::mutex mutex_;
  std::FILE* file_ = nullptr;
};

}  // namespace qlxserver

#endif  // TESTPEERS_QLXSERVER_EVENTLOG_H_
