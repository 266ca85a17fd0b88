/*
 * Keeps a test's view of a formatter under one mutex: FormatRecord holds the formatted records and
 * the notice lines, marking for each line how many records came before it. RecordingFormat::Add
 * turns each routed packet into a Formatted and adds it there.
 */
#include "tests/client/RecordingFormat.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "client/CodeTables.h"

namespace clienttest {

void FormatRecord::Add(const Formatted& f) {
  std::lock_guard<std::mutex> lock(mutex_);
  records_.push_back(f);
}

void FormatRecord::Line(const std::string& line) {
  std::lock_guard<std::mutex> lock(mutex_);
  lines_.push_back(line);
  // linePlaces_ runs parallel to lines_: a line recorded after 3 records gets 3.
  linePlaces_.push_back(records_.size());
}

std::vector<Formatted> FormatRecord::Records() {
  std::lock_guard<std::mutex> lock(mutex_);
  return records_;
}

std::vector<Formatted> FormatRecord::RecordsFrom(size_t first) {
  std::lock_guard<std::mutex> lock(mutex_);
  // first is clamped to the size, so asking past the end gives an empty vector instead of a bad
  // iterator.
  return std::vector<Formatted>(records_.begin() + std::min(first, records_.size()),
                                records_.end());
}

std::vector<std::string> FormatRecord::Lines() {
  std::lock_guard<std::mutex> lock(mutex_);
  return lines_;
}

std::vector<size_t> FormatRecord::RecordsBefore(const std::string& line) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<size_t> places;
  for (size_t i = 0; i < lines_.size(); ++i)
    if (lines_[i] == line) places.push_back(linePlaces_[i]);
  return places;
}

void RecordingFormat::Add(Formatted::Stream stream, const QLXDynData_DataFeed_Packet& packet,
                          const std::string& market, const DayTimeInInt& stamp,
                          const CodeTable* codeTable) {
  // The pause comes before the packet is read, imitating a slow formatter.
  if (const int pause = into_.pauseUs.load())
    std::this_thread::sleep_for(std::chrono::microseconds(pause));
  Formatted f;
  f.stream = stream;
  // An item record's stored record is read for its identity only: with
  // several connections the data thread goes on writing the rest.
  const bool items = stream == Formatted::kTransactions || stream == Formatted::kOrders;
  QLXDynData_DataFeed_Packet read = packet;
  // With pMDData cleared, DeliveryOf fills the stored record with zeros; only the code, name and
  // type are copied back below.
  if (items) read.pMDData = nullptr;
  f.delivery = DeliveryOf(read, market, -1);
  if (items) {
    QLMarketData_Packet& record = f.delivery.record;
    std::memcpy(record.chCode, packet.pMDData->chCode, sizeof record.chCode);
    std::memcpy(record.chName, packet.pMDData->chName, sizeof record.chName);
    record.nType = packet.pMDData->nType;
  }
  f.stamp = stamp;
  // Day 0 marks a record that came without a code table.
  f.day = codeTable != nullptr ? codeTable->GetDate() : 0;
  into_.Add(f);
}

}  // namespace clienttest
