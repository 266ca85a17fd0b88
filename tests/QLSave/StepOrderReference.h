// The items of a transaction or order record decoded one at a time with the
// library's array-item decoders (the general item decoder), following the
// record's framing: the reference that the record decoder, with its fast
// path, is compared with by the tests and the fuzz target.
#ifndef TESTS_QLSAVE_STEPORDERREFERENCE_H_
#define TESTS_QLSAVE_STEPORDERREFERENCE_H_

#include <algorithm>
#include <vector>

#include "QLSave/QLSaveData.h"

namespace steporderref {

inline int DecodeArrayItem(const char* p, int index, QL_Step_Packet* series) {
  return CQLSaveData::DecompressNsdDynStepDataItem(const_cast<char*>(p), index, series);
}
inline int DecodeArrayItem(const char* p, int index, QL_Order_Packet* series) {
  return CQLSaveData::DecompressNsdDynOrderDataItem(const_cast<char*>(p), index, series);
}

// As StepOrderItems::DecodeStepRecord and DecodeOrderRecord.
template <typename Item>
int DecodeRecordItems(const char* pItems, int nSize, int nItems, const Item* pLast, Item* pOut) {
  if (nItems <= 0) return 0;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(pItems);
  // With pLast, slot 0 holds it and item i is decoded into slot i + 1
  // against it; without, items start at slot 0, the first from zero.
  std::vector<Item> series(size_t(nItems) + 1, Item());
  int pos = 0, first = 1;
  if (pLast != nullptr) {
    series[0] = *pLast;
  } else {
    if (nSize < 1 || p[0] < 1) return -1;
    pos = p[0];
    first = 0;
  }
  for (int i = 0; i < nItems; ++i) {
    if (pos >= nSize) return -1;
    const int len = p[pos] & 0x1F;
    if (len > nSize - pos || DecodeArrayItem(pItems + pos, first + i, series.data()) != len) {
      return -1;
    }
    pos += len;
  }
  std::copy(series.begin() + first, series.begin() + first + nItems, pOut);
  return pos;
}

}  // namespace steporderref

#endif  // TESTS_QLSAVE_STEPORDERREFERENCE_H_
