/*
 * JsonLine builds a JSON object's members as text, comma-separated, with every key and string
 * value escaped by AppendQuoted. EventLog::Write puts a "t" member first, wraps the members in
 * braces, and writes and flushes one line per call under its mutex. Write does nothing until Open
 * has succeeded.
 */
#include "testpeers/qlxserver/EventLog.h"

#include <cerrno>
#include <chrono>
#include <cstring>

namespace qlxserver {

namespace {

void AppendQuoted(std::string& out, const std::string& text) {
  static const char kHex[] = "0123456789abcdef";
  out += '"';
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += char(c);
    } else if (c < 0x20 || c >= 0x7F) {
      out += "\\u00";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += char(c);
    }
  }
  out += '"';
}

}  // namespace

void JsonLine::Key(const std::string& key) {
  // A comma goes only before the second and later members, so an empty JsonLine gives "{}".
  if (!body_.empty()) body_ += ',';
  AppendQuoted(body_, key);
  body_ += ':';
}

JsonLine& JsonLine::Int(const std::string& key, int64_t value) {
  Key(key);
  body_ += std::to_string(value);
  return *this;
}

JsonLine& JsonLine::Str(const std::string& key, const std::string& value) {
  Key(key);
  AppendQuoted(body_, value);
  return *this;
}

JsonLine& JsonLine::Bool(const std::string& key, bool value) {
  Key(key);
  body_ += value ? "true" : "false";
  return *this;
}

// Two lowercase hex digits per byte inside one quoted string; with n = 0 the value is "".
JsonLine& JsonLine::Hex(const std::string& key, const uint8_t* p, size_t n) {
  static const char kHex[] = "0123456789abcdef";
  Key(key);
  body_ += '"';
  for (size_t i = 0; i < n; ++i) {
    body_ += kHex[p[i] >> 4];
    body_ += kHex[p[i] & 15];
  }
  body_ += '"';
  return *this;
}

JsonLine& JsonLine::Object(const std::string& key, const JsonLine& value) {
  Key(key);
  body_ += value.Text();
  return *this;
}

JsonLine& JsonLine::Objects(const std::string& key, const std::vector<JsonLine>& values) {
  Key(key);
  body_ += '[';
  for (size_t i = 0; i < values.size(); ++i) {
    if (i > 0) body_ += ',';
    body_ += values[i].Text();
  }
  body_ += ']';
  return *this;
}

JsonLine& JsonLine::Strs(const std::string& key, const std::vector<std::string>& values) {
  Key(key);
  body_ += '[';
  for (size_t i = 0; i < values.size(); ++i) {
    if (i > 0) body_ += ',';
    AppendQuoted(body_, values[i]);
  }
  body_ += ']';
  return *this;
}

JsonLine& JsonLine::Append(const JsonLine& other) {
  // A comma is added only when both sides have members, so appending an empty line, or appending
  // to one, leaves no stray comma.
  if (!body_.empty() && !other.body_.empty()) body_ += ',';
  body_ += other.body_;
  return *this;
}

EventLog::~EventLog() {
  if (file_ != nullptr) std::fclose(file_);
}

bool EventLog::Open(const std::string& path, std::string* error) {
  file_ = std::fopen(path.c_str(), "w");
  // On failure the caller's error gets the path and the strerror text of errno, so error must not
  // be null then.
  if (file_ == nullptr) *error = "cannot write the log " + path + ": " + std::strerror(errno);
  return file_ != nullptr;
}

void EventLog::Write(const JsonLine& line) {
  if (file_ == nullptr) return;
  // Built before the lock so that the locked section stays short. The leading comma appears only
  // when there are members, so an empty line writes just {"t":...}.
  const std::string members = (line.Members().empty() ? "" : ",") + line.Members() + "}\n";
  std::lock_guard<std::mutex> lock(mutex_);  // times rise from line to line
  const std::string text = "{\"t\":" + std::to_string(NowMicros()) + members;
  std::fwrite(text.data(), 1, text.size(), file_);
  std::fflush(file_);
}

int64_t EventLog::NowMicros() {
  // Wall time from system_clock, truncated to whole microseconds.
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace qlxserver
