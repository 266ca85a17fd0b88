// The item bytes of one transaction or order record of the record stream,
// decoded in place from the caller's buffer. Internal to the library.
#ifndef QLSAVE_STEPORDERITEMS_H_
#define QLSAVE_STEPORDERITEMS_H_

#include "QLSave/DecodeResult.h"
#include "QLSave/QLXDataDefine.h"

namespace StepOrderItems {

using QLRecord::DecodeResult;

// Decodes nItems items from the nSize item bytes at pItems into pOut[0] to
// pOut[nItems - 1], using nothing beyond those bytes.
// pLast is the security's latest stored item, against which the first item
// is coded; pass null for the security's first record since its store was
// built: its item bytes then begin with a leading block (first byte: the
// block's length, itself included) and its first item is coded from zero.
// pOut must not overlap *pLast. Every byte of the items written is set,
// padding included.
// Returns the item bytes used (none, kIncomplete, for nItems <= 0), or the
// refusal: kBlockBelowHead for a leading block of length 0, kPastEnd for an
// item that does not fit in itself or reaches beyond nSize (pOut is then
// partly written and is to be dropped).
DecodeResult DecodeStepRecord(const char* pItems, int nSize, int nItems,
                              const QL_Step_Packet* pLast, QL_Step_Packet* pOut);
DecodeResult DecodeOrderRecord(const char* pItems, int nSize, int nItems,
                               const QL_Order_Packet* pLast, QL_Order_Packet* pOut);

// The same, where nReadable (at least nSize) bytes may be read at pItems.
// Items are read in whole words; those that lie within a few bytes of the
// end of the readable bytes take slower, clamped reads, so the record
// decoder passes all the bytes it holds after the items. Results and
// outputs are those of the calls above.
DecodeResult DecodeStepRecord(const char* pItems, int nSize, int nReadable, int nItems,
                              const QL_Step_Packet* pLast, QL_Step_Packet* pOut);
DecodeResult DecodeOrderRecord(const char* pItems, int nSize, int nReadable, int nItems,
                               const QL_Order_Packet* pLast, QL_Order_Packet* pOut);

}  // namespace StepOrderItems

#endif  // QLSAVE_STEPORDERITEMS_H_
