/*
 * Looks a security's marks up, creating default ones when first asked for.
 */
#include "client/ItemMarks.h"

ItemMarks::SecurityMarks& ItemMarks::Of(const std::string& marketKey, const std::string& code) {
  return m_marks[marketKey][code];
}
