// The flags group: a mask byte and the changed trading-status fields of a
// security, the tail of a base block and the body of a flags record.
#ifndef QLSAVE_FLAGSGROUP_H_
#define QLSAVE_FLAGSGROUP_H_

#include "QLSave/QLXDataDefine.h"
#include "QLSave/RecordCursor.h"

namespace QLRecord {

// A flags group as read: where each announced value stands in the record.
struct FlagsGroup {
  unsigned mask;
  const BYTE* value[7];  // by mask bit from 0x80 down to 0x02
  const BYTE* text;      // mask bit 0x01
  int textLen;
};

// Reads a group at the reader's position; false when a value does not fit.
bool ReadFlagsGroup(Reader& r, FlagsGroup& group);
void ApplyFlagsGroup(const FlagsGroup& group, QLMarketData_Packet& p);
// Whether a field the group carries differs.
bool FlagFieldsDiffer(const QLMarketData_Packet& a, const QLMarketData_Packet& b);
// Writes the group of the fields in which now differs from old and returns
// its mask; writes nothing and returns 0 when none differs.
unsigned WriteFlagsGroup(Writer& w, const QLMarketData_Packet& now, const QLMarketData_Packet& old);
// Copies the fields the group carries.
void CopyFlagFields(const QLMarketData_Packet& from, QLMarketData_Packet& to);

}  // namespace QLRecord

#endif  // QLSAVE_FLAGSGROUP_H_
