// Record codecs without state: the static members of a class with no data,
// callable from any thread on caller-owned buffers.
#ifndef QLSAVE_QLSAVEDATA_H_
#define QLSAVE_QLSAVEDATA_H_

#include <cstdint>

#include "QLSave/QLXDataDefine.h"
#include "netframe/QLXAPIExport.h"

class QLXAPI_EXPORT CQLSaveData {
 public:
};

#endif  // QLSAVE_QLSAVEDATA_H_
