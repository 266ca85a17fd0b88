// Decode results and refusals as test failures print them: the reason's
// text rather than a byte.
#ifndef TESTS_QLSAVE_DECODERESULTPRINTING_H_
#define TESTS_QLSAVE_DECODERESULTPRINTING_H_

#include <ostream>

#include "QLSave/DecodeResult.h"

namespace QLRecord {

inline void PrintTo(Refusal why, std::ostream* os) { *os << RefusalText(why); }

inline void PrintTo(const DecodeResult& r, std::ostream* os) {
  if (r.refused()) {
    *os << "refused: " << RefusalText(r.reason());
  } else {
    *os << "length " << r.length();
  }
}

}  // namespace QLRecord

#endif  // TESTS_QLSAVE_DECODERESULTPRINTING_H_
