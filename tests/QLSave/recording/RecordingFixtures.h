// Helpers of the recording-format tests: the tests' bytes and their exact
// heap copies, zeroed records and bars.
#ifndef TESTS_QLSAVE_RECORDING_RECORDINGFIXTURES_H_
#define TESTS_QLSAVE_RECORDING_RECORDINGFIXTURES_H_

#include <cstring>
#include <memory>
#include <vector>

#include "QLSave/QLXDataDefine.h"
#include "tests/common/TestBytes.h"

namespace recording_test {

using testbytes::Bytes;
using testbytes::ExactCopy;

// Sets every byte of a fresh T to zero, padding included, so T must be a plain struct for memset
// to be meaningful.
template <typename T>
T Zeroed() {
  T v;
  std::memset(&v, 0, sizeof v);
  return v;
}

// Compares the whole object bytes, padding included, so two values whose fields match but whose
// padding differs compare unequal.
template <typename T>
bool SameBytes(const T& a, const T& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// Starts from a zeroed packet so every field not passed in, such as the extended data, is zero.
inline QL_Minute_Packet MinuteBar(int date, int minute, int32_t open, int32_t high, int32_t low,
                                  int32_t close, int64_t volume, int64_t turnover, int32_t count,
                                  int32_t bsRate = 0, int32_t abRate = 0) {
  QL_Minute_Packet m = Zeroed<QL_Minute_Packet>();
  m.nDate = date;
  m.nMinute = minute;
  m.nOpen = open;
  m.nHigh = high;
  m.nLow = low;
  m.nClose = close;
  m.iVolume = volume;
  m.iTurnover = turnover;
  m.nMatchItems = count;
  m.nBSRate = bsRate;
  m.nABRate = abRate;
  return m;
}

// The packet is value-initialised, with only nType set, and the caller owns it.
inline std::unique_ptr<QLMarketData_Packet> NewPacket(int nType) {
  std::unique_ptr<QLMarketData_Packet> p(new QLMarketData_Packet());
  p->nType = nType;
  return p;
}

// Appends the parts in the order given, so an empty list gives empty Bytes.
inline Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& b : parts) all.insert(all.end(), b.begin(), b.end());
  return all;
}

// A count of zero or below gives empty Bytes without reading p, so p may then be null.
inline Bytes Written(const char* p, int n) {
  return n > 0 ? Bytes(p, p + n) : Bytes();
}

}  // namespace recording_test

#endif  // TESTS_QLSAVE_RECORDING_RECORDINGFIXTURES_H_
