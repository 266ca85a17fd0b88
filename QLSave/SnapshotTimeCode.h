// The exchange snapshot-time payload of the stream's control record: the
// exchange's date and time of the snapshot being sent, as a change against
// the last one.
#ifndef QLSAVE_SNAPSHOTTIMECODE_H_
#define QLSAVE_SNAPSHOTTIMECODE_H_

#include "QLSave/DecodeResult.h"

namespace QLRecord {

// The longest payload: a byte, a data value and two time bytes.
constexpr int kMaxSnapshotTimeLen = 7;

// Decodes the payload from nAvail bytes against the base date and time.
// Returns its length, or kPastEnd (outputs untouched) when it does not fit.
DecodeResult DecodeSESnapshotTime(const char* p, int nAvail, int nBaseDate, int& nDate,
                                  int nBaseTime, int& nTime);

// Writes the payload that takes the base date and time to nDate and nTime:
// the absolute form when both bases are 0. Returns its length, 0 when
// nothing changed, -1 when the time cannot be carried.
int EncodeSESnapshotTime(char* p, int nBaseDate, int nDate, int nBaseTime, int nTime);

}  // namespace QLRecord

#endif  // QLSAVE_SNAPSHOTTIMECODE_H_
