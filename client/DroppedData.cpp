/*
 * Sums dropped messages and bytes per market in an ordered map, merges other collections by adding
 * their counts, and Log reports everything as one warning and then empties the map, so each Log
 * covers only what came after the previous one.
 */
#include "client/DroppedData.h"

#include <glog/logging.h>

#include <sstream>

void DroppedData::Add(const std::string& market, int64_t bytes) {
  Count& count = m_markets[market];
  ++count.messages;
  count.messageBytes += bytes;
}

void DroppedData::AddTakenUp(const std::string& market, int64_t streamBytes,
                             int64_t snapshotBytes) {
  // With nothing to count no entry is made, so Log never lists a market with empty parentheses.
  if (streamBytes <= 0 && snapshotBytes <= 0) return;
  Count& count = m_markets[market];
  count.streamBytes += streamBytes;
  count.snapshotBytes += snapshotBytes;
}

void DroppedData::Add(const DroppedData& other) {
  for (const auto& entry : other.m_markets) m_markets[entry.first].Add(entry.second);
}

void DroppedData::Count::Add(const Count& other) {
  messages += other.messages;
  messageBytes += other.messageBytes;
  streamBytes += other.streamBytes;
  snapshotBytes += other.snapshotBytes;
}

std::string DroppedData::Count::Text() const {
  std::ostringstream text;
  // The next part, after a comma when it is not the first.
  const auto part = [&text]() -> std::ostream& { return text.tellp() > 0 ? text << ", " : text; };
  if (messages > 0)
    part() << messages << (messages == 1 ? " queued message of " : " queued messages of ")
           << messageBytes << " bytes";
  if (streamBytes > 0) part() << streamBytes << " bytes of its record stream";
  if (snapshotBytes > 0) part() << snapshotBytes << " bytes of a snapshot not complete";
  return text.str();
}

void DroppedData::Log(const std::string& who, const std::string& why) {
  if (m_markets.empty()) return;
  int64_t bytes = 0;
  std::ostringstream markets;
  for (const auto& entry : m_markets) {
    bytes += entry.second.Bytes();
    markets << (markets.tellp() > 0 ? ", " : "") << entry.first << " (" << entry.second.Text()
            << ")";
  }
  LOG(WARNING) << who << ": " << bytes << " bytes received and not decoded dropped, of "
               << markets.str() << ": " << why;
  m_markets.clear();
}
