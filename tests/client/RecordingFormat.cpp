#include "tests/client/RecordingFormat.h"

#include <algorithm>

namespace clienttest {

void FormatRecord::Add(const Formatted& f) {
  std::lock_guard<std::mutex> lock(mutex_);
  records_.push_back(f);
}

void FormatRecord::Line(const std::string& line) {
  std::lock_guard<std::mutex> lock(mutex_);
  lines_.push_back(line);
}

std::vector<Formatted> FormatRecord::Records() {
  std::lock_guard<std::mutex> lock(mutex_);
  return records_;
}

std::vector<Formatted> FormatRecord::RecordsFrom(size_t first) {
  std::lock_guard<std::mutex> lock(mutex_);
  return std::vector<Formatted>(records_.begin() + std::min(first, records_.size()),
                                records_.end());
}

std::vector<std::string> FormatRecord::Lines() {
  std::lock_guard<std::mutex> lock(mutex_);
  return lines_;
}

void RecordingFormat::Add(Formatted::Stream stream, const QLXDynData_DataFeed_Packet& packet,
                          const std::string& market, const DayTimeInInt& stamp) {
  Formatted f;
  f.stream = stream;
  f.delivery = DeliveryOf(packet, market, -1);
  f.stamp = stamp;
  into_.Add(f);
}

}  // namespace clienttest
