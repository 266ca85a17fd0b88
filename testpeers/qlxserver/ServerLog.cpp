/*
 * Turns the server log's JSON lines back into LogValue trees. ReadServerLog reads the file line by
 * line and hands each whole line to ParseLogLine, which runs a fresh LogParser over it. The parser
 * is a friend of LogValue and fills the value's fields directly as it moves one position at a time
 * through the line, keeping only the first failure's reason. Lookups then search keys_ linearly,
 * and kAbsent answers any missing key.
 */
#include "testpeers/qlxserver/ServerLog.h"

#include <fstream>

namespace qlxserver {

namespace {
// Returned by reference for an absent key; it has no keys itself, so a chained lookup such as
// v["a"]["b"] on a missing "a" also reads as null.
const LogValue kAbsent;

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

bool LogValue::Has(const std::string& key) const {
  for (const std::string& k : keys_)
    if (k == key) return true;
  return false;
}

// keys_ and items_ share indexes, so the match at i names its value at i; with a duplicate key the
// first one wins.
const LogValue& LogValue::operator[](const std::string& key) const {
  for (size_t i = 0; i < keys_.size(); ++i)
    if (keys_[i] == key) return items_[i];
  return kAbsent;
}

// A missing key or a value without items gives an empty vector, and items that are not integers
// read as 0, so [1,"x",3] gives {1,0,3}.
std::vector<int64_t> LogValue::Ints(const std::string& key) const {
  std::vector<int64_t> out;
  for (const LogValue& v : (*this)[key].Items()) out.push_back(v.AsInt());
  return out;
}

// Each pair of characters becomes one byte, high digit first: "0aFF" gives {0x0A, 0xFF}. The i + 1
// bound drops an odd last digit.
testpeers::Bytes LogValue::HexBytes(const std::string& key) const {
  const std::string& hex = Str(key);
  testpeers::Bytes out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(uint8_t(HexDigit(hex[i]) << 4 | HexDigit(hex[i + 1])));
  return out;
}

// A recursive-descent parser over one line.
class LogParser {
 public:
  explicit LogParser(const std::string& text) : text_(text) {}

  bool ParseLine(LogValue* value, std::string* error) {
    // The comma expression skips trailing spaces before requiring the end of the line, so the line
    // must hold exactly one value.
    if (!Value(value, 0) || (Space(), pos_ != text_.size())) {
      *error = (error_.empty() ? "trailing characters" : error_) + " at column " +
               std::to_string(pos_ + 1);
      return false;
    }
    return true;
  }

 private:
  static constexpr int kMaxDepth = 16;

  // Only the first reason is kept, so callers that also fail as the recursion unwinds, such as
  // Take(']') || Fail, do not overwrite the innermost cause.
  bool Fail(const char* why) {
    if (error_.empty()) error_ = why;
    return false;
  }
  void Space() {
    while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t')) ++pos_;
  }
  bool Take(char c) {
    Space();
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }
  // Does not skip spaces, because Value already has. compare stops at the text's end, so a cut-off
  // "tru" fails.
  bool Word(const char* word) {
    const std::string w(word);
    if (text_.compare(pos_, w.size(), w) != 0) return Fail("unknown word");
    pos_ += w.size();
    return true;
  }

  bool Value(LogValue* v, int depth) {
    if (depth > kMaxDepth) return Fail("nested too deep");
    Space();
    if (pos_ >= text_.size()) return Fail("value missing");
    const char c = text_[pos_];
    if (c == '{') return Object(v, depth);
    if (c == '[') return Array(v, depth);
    if (c == '"') {
      v->type_ = LogValue::Type::kString;
      return String(&v->text_);
    }
    if (c == 't' || c == 'f') {
      v->type_ = LogValue::Type::kBool;
      v->int_ = c == 't';
      return Word(c == 't' ? "true" : "false");
    }
    // null leaves type_ at kNull, which both ParseLogLine and emplace_back start from.
    if (c == 'n') return Word("null");
    return Integer(v);
  }

  // Any other first character lands here and fails as "not a value" unless it is '-' or a digit.
  // The check before each digit caps the result at 9223372036854775799.
  bool Integer(LogValue* v) {
    const bool negative = text_[pos_] == '-';
    if (negative) ++pos_;
    const size_t start = pos_;
    uint64_t magnitude = 0;
    while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') {
      if (magnitude > (uint64_t(INT64_MAX) - 9) / 10) return Fail("integer too large");
      magnitude = magnitude * 10 + uint64_t(text_[pos_++] - '0');
    }
    if (pos_ == start) return Fail("not a value");
    v->type_ = LogValue::Type::kInt;
    v->int_ = negative ? -int64_t(magnitude) : int64_t(magnitude);
    return true;
  }

  bool String(std::string* out) {
    ++pos_;  // the opening quote
    while (pos_ < text_.size() && text_[pos_] != '"') {
      char c = text_[pos_++];
      if (c == '\\') {
        if (pos_ >= text_.size()) break;
        c = text_[pos_++];
        if (c == 'u') {
          int code = 0;
          for (int i = 0; i < 4; ++i) {
            const int d = pos_ < text_.size() ? HexDigit(text_[pos_++]) : -1;
            if (d < 0) return Fail("bad \\u escape");
            code = code << 4 | d;
          }
          if (code > 0xFF) return Fail("escape beyond one byte");
          c = char(code);
        } else if (c == 'n') {
          c = '\n';
        } else if (c == 't') {
          c = '\t';
        } else if (c != '"' && c != '\\' && c != '/') {
          return Fail("bad escape");
        }
      }
      out->push_back(c);
    }
    if (pos_ >= text_.size()) return Fail("unterminated string");
    ++pos_;
    return true;
  }

  // A trailing comma, as in [1,], fails in Value with "not a value".
  bool Array(LogValue* v, int depth) {
    ++pos_;
    v->type_ = LogValue::Type::kArray;
    if (Take(']')) return true;
    do {
      v->items_.emplace_back();
      if (!Value(&v->items_.back(), depth + 1)) return false;
    } while (Take(','));
    return Take(']') || Fail("expected ']'");
  }

  bool Object(LogValue* v, int depth) {
    ++pos_;
    v->type_ = LogValue::Type::kObject;
    if (Take('}')) return true;
    do {
      Space();
      if (pos_ >= text_.size() || text_[pos_] != '"') return Fail("expected a key");
      v->keys_.emplace_back();
      if (!String(&v->keys_.back())) return false;
      if (!Take(':')) return Fail("expected ':'");
      v->items_.emplace_back();
      if (!Value(&v->items_.back(), depth + 1)) return false;
    } while (Take(','));
    return Take('}') || Fail("expected '}'");
  }

  // This refers to the caller's string, so the parser must not outlive it.
  const std::string& text_;
  size_t pos_ = 0;
  std::string error_;
};

// The reset keeps a reused LogValue from carrying members of an earlier line.
bool ParseLogLine(const std::string& line, LogValue* value, std::string* error) {
  *value = LogValue();
  return LogParser(line).ParseLine(value, error);
}

bool ReadServerLog(const std::string& path, std::vector<LogValue>* entries, std::string* error) {
  std::ifstream in(path);
  if (!in) {
    *error = "cannot read " + path;
    return false;
  }
  // Entries are cleared only once the file opens. A bad line returns at once and leaves the lines
  // before it in entries.
  entries->clear();
  std::string line;
  // Blank lines are counted too, so the numbers in errors match the file.
  for (int number = 1; std::getline(in, line); ++number) {
    // A line without its end is still being written by a running server.
    if (in.eof()) break;
    if (line.empty()) continue;
    LogValue value;
    std::string why;
    if (!ParseLogLine(line, &value, &why)) {
      *error = "line " + std::to_string(number) + ": " + why;
      return false;
    }
    entries->push_back(std::move(value));
  }
  return true;
}

}  // namespace qlxserver
