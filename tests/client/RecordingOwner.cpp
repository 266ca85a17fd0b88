/*
 * Records every call the protocol handler makes on its owner as one text line, under a mutex, and
 * notifies changed_ so WaitFor and WaitForLines recheck. Login results and pushed queue items are
 * also kept as values. The version and position getters always answer 7 and 11, while the setters
 * only record what they are given.
 */
#include "tests/client/RecordingOwner.h"

#include "client/RZNetFrameProcessor_QLXAPI.h"
#include "schemas/QLXMsgs.pb.h"

namespace clienttest {

void RecordingOwner::Record(const std::string& line) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back(line);
  }
  changed_.notify_all();
}

void RecordingOwner::NotifyLoginResult(QLX_LOGIN_RESULT& result) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    logins_.push_back(result);
  }
  // The result is stored before its line is recorded, so a test that waited for the line finds it
  // in LoginResults.
  Record("login " + std::to_string(int32_t(result.nLoginResult)));
}

bool RecordingOwner::OpenMarketStore(const std::string& key) {
  // A key listed in unopenableStores is refused: the line gets " refused" and false is returned.
  const bool opens = unopenableStores.count(key) == 0;
  Record("store " + key + (opens ? "" : " refused"));
  return opens;
}

void RecordingOwner::SavaCodeTable(QLXMsgs::CodeTableResV3& answer,
                                   CRZNetFrameProcessor_QLXAPI&) {
  // Records the key, the segment's position, the table's size and the segment's length in bytes,
  // for example "codetable K at 0 of 100: 40 bytes".
  Record("codetable " + answer.market_key() + " at " + std::to_string(answer.code_data_pos()) +
         " of " + std::to_string(answer.code_table_size()) + ": " +
         std::to_string(answer.code_table_seg().size()) + " bytes");
}

void RecordingOwner::SetDataVersion(const std::string& key, int nVersion) {
  Record("version " + key + " " + std::to_string(nVersion));
}

void RecordingOwner::SetSaveDataPos(const std::string& key, int nPos) {
  Record("position " + key + " " + std::to_string(nPos));
}

void RecordingOwner::PushData(const NotifyDataBufferPtr& item) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    items_.push_back(item);
  }
  // As with logins, the item is stored before its line, so Items already holds it when WaitFor
  // sees "push ...".
  Record("push " + item->strExchID);
}

void RecordingOwner::RequestDynDataLater(const std::string& key, int64_t nDelayUs) {
  Record("later " + key + " " + std::to_string(nDelayUs));
}

void RecordingOwner::ServerCloseCon(int nCode, const char* pszText) {
  Record("closed " + std::to_string(nCode) + " " + pszText);
}

std::vector<std::string> RecordingOwner::Lines() {
  std::lock_guard<std::mutex> lock(mutex_);
  return lines_;
}

std::vector<QLX_LOGIN_RESULT> RecordingOwner::LoginResults() {
  std::lock_guard<std::mutex> lock(mutex_);
  return logins_;
}

std::vector<NotifyDataBufferPtr> RecordingOwner::Items() {
  std::lock_guard<std::mutex> lock(mutex_);
  return items_;
}

bool RecordingOwner::WaitFor(const std::string& text, int timeoutMs) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
    for (const std::string& line : lines_)
      if (line == text) return true;
    return false;
  });
}

// Counts lines of every kind, so n is the total number of calls recorded since the start.
bool RecordingOwner::WaitForLines(size_t n, int timeoutMs) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                           [&] { return lines_.size() >= n; });
}

}  // namespace clienttest
