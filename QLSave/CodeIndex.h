// A hash index of a code table, kept beside the table's sorted entries: it
// maps a code's key (its first 20 bytes, up to the first NUL) to the
// entry's position in the table, so that a code is found with one or two
// probes instead of a binary search of cache misses. The table stays sorted
// for its export order and its range searches; the index only finds.
//
// The index holds positions, not entries: the table builds it again when it
// sorts and tells it of each entry inserted. A key that
// several entries share is marked ambiguous, and its lookup is left to the
// table's binary search, which decides which of them a search returns.
// Internal to the library; not thread-safe (the table's users serialise
// every call).
#ifndef QLSAVE_CODEINDEX_H_
#define QLSAVE_CODEINDEX_H_

#include <cstdint>
#include <vector>

#include "QLSave/QLXDataDefine.h"

class CodeIndex {
 public:
  // Results of Find besides a position.
  static constexpr int kNotFound = -1;
  static constexpr int kAmbiguous = -2;

  // Indexes the nCount entries at pCodes (positions 0 to nCount - 1).
  void Build(const QL_Code_Packet* pCodes, int nCount);
  // The entry at position `at` of the nCount entries at pCodes is new: the
  // entries from `at` on were moved up by one to make room for it. Its key
  // is in no other entry.
  void Inserted(const QL_Code_Packet* pCodes, int nCount, int at);
  // The position of the entry whose key is pchCode's, kNotFound, or
  // kAmbiguous when several entries have that key.
  int Find(const QL_Code_Packet* pCodes, const char* pchCode) const;

 private:
  // A slot: the key's hash and the entry's position + 1 (0: empty), with
  // the top bit set when several entries have the key.
  struct Slot {
    uint32_t hash;
    uint32_t entry;
  };

  void Add(const QL_Code_Packet* pCodes, int at);

  std::vector<Slot> m_Slots;  // a power of two, at least twice the entries
};

#endif  // QLSAVE_CODEINDEX_H_
