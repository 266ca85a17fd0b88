// The snapshot record as the record-stream decoder takes it. The published
// decoder, CMemSave::DecompressLevel2SvrDynHQ, leaves a record it refuses as
// it was, which costs a copy of the record on every call; the record-stream
// decoder either works on a scratch copy that it drops on a refusal, or
// decodes into the stored record itself and keeps the old values of what it
// writes in an undo log. Internal to the library.
#ifndef QLSAVE_SNAPSHOTRECORD_H_
#define QLSAVE_SNAPSHOTRECORD_H_

#include "QLSave/AskBidBlocks.h"
#include "QLSave/DecodeResult.h"
#include "QLSave/QLXDataDefine.h"

namespace QLRecord {

// What a refused record leaves in the packet it was decoded into: the packet
// as it was, or (for a caller that drops it) a packet partly decoded.
enum class OnRefusal { kUnchanged, kDropped };

// CMemSave::DecompressLevel2SvrDynHQ, with the refusal's effect chosen.
// When `touched` is given, it receives the entries of p's book that the
// record may have changed (every entry when it clears the book).
DecodeResult DecodeSnapshotRecord(QLMarketData_Packet* p, const char* body, int nLen,
                                  int nMMPItems, int nMMPFlags, int nUnsaveFlags,
                                  OnRefusal onRefusal, TouchedBook* touched = nullptr);

struct SnapshotUndo;

// Decodes the snapshot body into p in place, keeping in `undo` the old value
// of every field it writes (SnapshotUndo.h). Returns the body length, with p
// holding the record as decoded; or 0 while the body is incomplete, or the
// refusal, with p as it was. Without `orderCounts` the book's order counts
// are left as they are, for a merge that does not take them.
DecodeResult DecodeSnapshotInPlace(QLMarketData_Packet& p, const char* body, int nLen,
                                   int nMMPItems, int nMMPFlags, bool orderCounts,
                                   SnapshotUndo& undo);

}  // namespace QLRecord

#endif  // QLSAVE_SNAPSHOTRECORD_H_
