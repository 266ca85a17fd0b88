// The snapshot record decoder as it stood before the book entries it
// changes were marked and its base block applied as read, kept for the tests
// (SnapshotReference.cpp).
#ifndef TESTS_QLSAVE_SNAPSHOTREFERENCE_H_
#define TESTS_QLSAVE_SNAPSHOTREFERENCE_H_

#include "QLSave/DecodeResult.h"
#include "QLSave/QLXDataDefine.h"
#include "QLSave/SnapshotRecord.h"

namespace snapshotref {

// As QLRecord::DecodeSnapshotRecord.
QLRecord::DecodeResult DecodeSnapshotRecord(QLMarketData_Packet* p, const char* body, int nLen,
                                            int nMMPItems, int nMMPFlags, int nUnsaveFlags,
                                            QLRecord::OnRefusal onRefusal);

}  // namespace snapshotref

#endif  // TESTS_QLSAVE_SNAPSHOTREFERENCE_H_
