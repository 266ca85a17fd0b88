#include "client/DroppedData.h"

#include <glog/logging.h>

#include <sstream>

void DroppedData::Add(const std::string& market, int64_t bytes, int messages) {
  Count& count = m_markets[market];
  count.messages += messages;
  count.bytes += bytes;
}

void DroppedData::Add(const DroppedData& other) {
  for (const auto& entry : other.m_markets)
    Add(entry.first, entry.second.bytes, int(entry.second.messages));
}

void DroppedData::Log(const std::string& who, const std::string& why) {
  if (m_markets.empty()) return;
  Count all;
  std::ostringstream markets;
  for (const auto& entry : m_markets) {
    all.messages += entry.second.messages;
    all.bytes += entry.second.bytes;
    markets << (markets.tellp() > 0 ? ", " : "") << entry.first << " (" << entry.second.messages
            << ", " << entry.second.bytes << " bytes)";
  }
  LOG(WARNING) << who << ": " << all.messages << " messages (" << all.bytes
               << " bytes) received and not decoded dropped, of " << markets.str() << ": "
               << why;
  m_markets.clear();
}
