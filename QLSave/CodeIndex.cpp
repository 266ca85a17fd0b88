#include "QLSave/CodeIndex.h"

#include <cstring>

namespace {

// A code's key: its first 20 bytes, up to the first NUL.
constexpr size_t kKeyLen = 20;
constexpr uint32_t kEmpty = 0;
// Slot entry bit: more than one entry has this key.
constexpr uint32_t kSeveral = 0x80000000u;
constexpr size_t kMinSlots = 16;
// The longest probe the index accepts. With half the slots free a probe is
// short; a run this long means codes that collide by design.
constexpr size_t kMaxProbe = 256;

bool SameKey(const char* a, const char* b) { return std::strncmp(a, b, kKeyLen) == 0; }

}  // namespace

uint32_t CodeIndex::Hash(const char* pchCode) {
  uint32_t h = 2166136261u;  // FNV-1a
  for (size_t i = 0; i < kKeyLen && pchCode[i] != '\0'; ++i) {
    h = (h ^ static_cast<unsigned char>(pchCode[i])) * 16777619u;
  }
  return h;
}

void CodeIndex::Build(const QL_Code_Packet* pCodes, int nCount) {
  size_t slots = kMinSlots;
  while (slots < 2 * size_t(nCount > 0 ? nCount : 0)) slots *= 2;
  m_Slots.assign(slots, Slot{0, kEmpty});
  for (int i = 0; i < nCount; ++i) {
    if (!Add(pCodes, i)) return;
  }
}

void CodeIndex::Inserted(const QL_Code_Packet* pCodes, int nCount, int at) {
  if (m_Slots.empty()) return;  // given up until built again
  if (2 * size_t(nCount) > m_Slots.size()) {
    Build(pCodes, nCount);
    return;
  }
  // Entries from `at` on moved up by one. Without a branch, so that the
  // pass runs as vector code.
  for (Slot& s : m_Slots) {
    const uint32_t position = (s.entry & ~kSeveral) - 1;
    s.entry += uint32_t(s.entry != kEmpty && position >= uint32_t(at));
  }
  Add(pCodes, at);
}

bool CodeIndex::Add(const QL_Code_Packet* pCodes, int at) {
  const char* code = pCodes[at].chCode;
  const uint32_t h = Hash(code);
  const size_t mask = m_Slots.size() - 1;
  size_t i = h & mask;
  for (size_t probe = 0; probe < kMaxProbe; ++probe, i = (i + 1) & mask) {
    Slot& s = m_Slots[i];
    if (s.entry == kEmpty) {
      s = Slot{h, uint32_t(at) + 1};
      return true;
    }
    if (s.hash == h && SameKey(pCodes[(s.entry & ~kSeveral) - 1].chCode, code)) {
      s.entry |= kSeveral;
      return true;
    }
  }
  m_Slots.clear();
  return false;
}

int CodeIndex::Find(const QL_Code_Packet* pCodes, const char* pchCode) const {
  if (m_Slots.empty()) return kAskTable;
  const uint32_t h = Hash(pchCode);
  const size_t mask = m_Slots.size() - 1;
  // Every entry lies within kMaxProbe slots of its hash's slot, and half
  // the slots at least are empty: the probe ends.
  for (size_t i = h & mask;; i = (i + 1) & mask) {
    const Slot& s = m_Slots[i];
    if (s.entry == kEmpty) return kNotFound;
    const int position = int((s.entry & ~kSeveral) - 1);
    if (s.hash == h && SameKey(pCodes[position].chCode, pchCode)) {
      return (s.entry & kSeveral) ? kAskTable : position;
    }
  }
}
