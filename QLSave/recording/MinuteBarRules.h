// Rules that the minute-bar codecs and builders share (internal).
#ifndef QLSAVE_RECORDING_MINUTEBARRULES_H_
#define QLSAVE_RECORDING_MINUTEBARRULES_H_

#include <climits>
#include <cstdint>
#include <new>

#include "QLSave/QLXDataDefine.h"

namespace QLRecord {

// Minute series decoders and builders allocate this many bars beyond the
// count asked for.
constexpr int kSpareBars = 32;
// After a day's last decoded bar, while it lies before the end of the last
// period, this many following bars repeat it one minute later each.
constexpr int kRepeatedBars = 5;

// A zeroed array of nMinutes + kSpareBars bars (released with delete[]), or
// null for a count <= 0 or when the memory cannot be had.
inline QL_Minute_Packet* NewBars(int nMinutes) {
  if (nMinutes <= 0 || nMinutes > INT_MAX - kSpareBars) return nullptr;
  return new (std::nothrow) QL_Minute_Packet[nMinutes + kSpareBars]();
}

// part's share of part + other in ten-thousandths; 0 when the sum is not
// positive.
inline int32_t Share(int64_t part, int64_t other) {
  const __int128 sum = __int128(part) + other;
  if (sum <= 0) return 0;
  return int32_t(__int128(part) * 10000 / sum);
}

// Repeats bar decoded - 1 into the zero-minute bars after it (at most
// kRepeatedBars), one minute later each, while it lies before lastEnd.
// Returns the bars that now hold data.
inline int RepeatLastBar(QL_Minute_Packet* bars, int decoded, int capacity, int lastEnd) {
  if (decoded <= 0 || bars[decoded - 1].nMinute >= lastEnd) return decoded;
  int filled = decoded;
  while (filled < capacity && filled < decoded + kRepeatedBars && bars[filled].nMinute == 0) {
    bars[filled] = bars[filled - 1];
    ++bars[filled].nMinute;
    ++filled;
  }
  return filled;
}

}  // namespace QLRecord

#endif  // QLSAVE_RECORDING_MINUTEBARRULES_H_
