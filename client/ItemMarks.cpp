#include "client/ItemMarks.h"

ItemPlace& ItemMarks::MarkOf(const std::string& marketKey, const std::string& code, Kind kind) {
  return m_marks[marketKey][code].kinds[kind];
}
