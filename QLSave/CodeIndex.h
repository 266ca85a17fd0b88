// A hash index of a code table, kept beside the table's sorted entries: it
// maps a code's key (its first 20 bytes, up to the first NUL) to the
// entry's position in the table, so that a code is found with one or two
// probes instead of a binary search of cache misses. The table stays sorted
// for its export order and its range searches; the index only finds.
//
// The index holds positions, not entries: the table builds it again when it
// sorts and tells it of each entry inserted. Where the table's binary
// search is to decide, Find says so: for a key that several entries share
// (the search picks which), and for every key once codes collided so often
// that a probe grew too long, when the index gives itself up until it is
// built again: codes a server chose to collide cost a binary search each,
// not a scan of the table. Internal to the library; not thread-safe (the
// table's users serialise every call).
#ifndef QLSAVE_CODEINDEX_H_
#define QLSAVE_CODEINDEX_H_

#include <cstdint>
#include <vector>

#include "QLSave/QLXDataDefine.h"

class CodeIndex {
 public:
  // Results of Find besides a position.
  static constexpr int kNotFound = -1;
  static constexpr int kAskTable = -2;  // the table's binary search decides

  // The hash of a code's key.
  static uint32_t Hash(const char* pchCode);

  // Indexes the nCount entries at pCodes (positions 0 to nCount - 1).
  void Build(const QL_Code_Packet* pCodes, int nCount);
  // The entry at position `at` of the nCount entries at pCodes is new: the
  // entries from `at` on were moved up by one to make room for it. Its key
  // is in no other entry.
  void Inserted(const QL_Code_Packet* pCodes, int nCount, int at);
  // The position of the entry whose key is pchCode's, kNotFound, or
  // kAskTable.
  int Find(const QL_Code_Packet* pCodes, const char* pchCode) const;

 private:
  // A slot: the key's hash and the entry's position + 1 (0: empty), with
  // the top bit set when several entries have the key.
  struct Slot {
    uint32_t hash;
    uint32_t entry;
  };

  // Enters position `at`; false when its probe grew too long.
  bool Add(const QL_Code_Packet* pCodes, int at);

  // A power of two, at least twice the entries; empty: given up.
  std::vector<Slot> m_Slots;
};

#endif  // QLSAVE_CODEINDEX_H_
