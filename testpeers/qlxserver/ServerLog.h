// The reader of the test server's log (EventLog.h): every line back as a
// value, for tests that assert what the server received and sent. One line
// is one object; the parser takes the JSON the log writes (objects, arrays,
// strings, integers, true, false, null) and refuses anything else with the
// line's number and the reason.
//
// What the lines hold is listed in QlxTestServer.h.
#ifndef TESTPEERS_QLXSERVER_SERVERLOG_H_
#define TESTPEERS_QLXSERVER_SERVERLOG_H_

#include <cstdint>
#include <string>
#include <vector>

#include "testpeers/PeerSocket.h"

namespace qlxserver {

class LogValue {
 public:
  enum class Type { kNull, kBool, kInt, kString, kArray, kObject };

  Type type() const { return type_; }
  bool AsBool() const { return type_ == Type::kBool && int_ != 0; }
  int64_t AsInt() const { return type_ == Type::kInt ? int_ : 0; }
  const std::string& AsStr() const { return text_; }
  const std::vector<LogValue>& Items() const { return items_; }  // array items, object values

  // Object members; an absent key reads as null, 0, "" or empty.
  bool Has(const std::string& key) const;
  const LogValue& operator[](const std::string& key) const;
  int64_t Int(const std::string& key) const { return (*this)[key].AsInt(); }
  const std::string& Str(const std::string& key) const { return (*this)[key].AsStr(); }
  std::vector<int64_t> Ints(const std::string& key) const;
  // A string of hexadecimal digits as bytes.
  testpeers::Bytes HexBytes(const std::string& key) const;

 private:
  friend class LogParser;
  Type type_ = Type::kNull;
  int64_t int_ = 0;
  std::string text_;
  std::vector<std::string> keys_;  // object keys, beside their values in items_
  std::vector<LogValue> items_;
};

// Parses one line; false with the reason.
bool ParseLogLine(const std::string& line, LogValue* value, std::string* error);
// Every whole line of a log file, in order (a last line without its end,
// which a running server is writing, is left out); false with "line N:
// reason".
bool ReadServerLog(const std::string& path, std::vector<LogValue>* entries, std::string* error);

}  // namespace qlxserver

#endif  // TESTPEERS_QLXSERVER_SERVERLOG_H_
