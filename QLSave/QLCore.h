// Basic types shared by the store's records and codecs.
#ifndef QLSAVE_QLCORE_H_
#define QLSAVE_QLCORE_H_

#include <cstdint>

// A 16-byte GUID as code-table entries and security records carry it.
typedef struct _GUID {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
} GUID;
static_assert(sizeof(GUID) == 16, "record layout");

#endif  // QLSAVE_QLCORE_H_
