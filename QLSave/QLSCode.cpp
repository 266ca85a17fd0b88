#include "QLSave/QLSCode.h"

#include <algorithm>
#include <cstring>

#include "QLSave/CodeIndex.h"

namespace {

// Entries are ordered by the first 20 bytes of their code, compared as
// unsigned characters up to the first NUL.
constexpr size_t kCodeKeyLen = 20;
// Free entries kept behind the used ones, so that additions rarely copy.
constexpr int kGrowEntries = 128;

inline int CompareCode(const char* a, const char* b) { return std::strncmp(a, b, kCodeKeyLen); }

bool KeyLess(const QL_Code_Packet& a, const QL_Code_Packet& b) {
  return CompareCode(a.chCode, b.chCode) < 0;
}

}  // namespace

CQLSCode::CQLSCode()
    : m_nBufferSize(0), m_nCodeItems(0), m_bFromSaveDataCode(0), m_pIndex(new CodeIndex) {}

CQLSCode::~CQLSCode() = default;

int CQLSCode::CreateCodeTable(const QL_Code_Packet* pCodes, int nCount, int bFromSaveDataCode) {
  if (!pCodes || nCount < 0) nCount = 0;
  // Copied before the old table goes: the entries may be the table's own.
  std::unique_ptr<QL_Code_Packet[]> table(new QL_Code_Packet[nCount + kGrowEntries]());
  if (nCount > 0) std::memcpy(table.get(), pCodes, sizeof(QL_Code_Packet) * nCount);
  m_pCode = std::move(table);
  m_nBufferSize = nCount + kGrowEntries;
  m_nCodeItems = nCount;
  m_bFromSaveDataCode = bFromSaveDataCode;
  SortCodeTable();
  return m_nCodeItems;
}

int CQLSCode::AddQLSCode(const QL_Code_Packet* pCode) {
  if (!pCode || SearchCode(pCode->chCode)) return -1;
  if (m_nCodeItems >= m_nBufferSize) {
    std::unique_ptr<QL_Code_Packet[]> grown(new QL_Code_Packet[m_nBufferSize + kGrowEntries]());
    if (m_nCodeItems > 0) {
      std::memcpy(grown.get(), m_pCode.get(), sizeof(QL_Code_Packet) * m_nCodeItems);
    }
    m_pCode = std::move(grown);
    m_nBufferSize += kGrowEntries;
  }
  // Its sorted place: behind every smaller key (none is equal).
  QL_Code_Packet* codes = m_pCode.get();
  const int at = int(std::lower_bound(codes, codes + m_nCodeItems, *pCode, KeyLess) - codes);
  std::memmove(codes + at + 1, codes + at, sizeof(QL_Code_Packet) * size_t(m_nCodeItems - at));
  codes[at] = *pCode;
  codes[at].nRecord = m_nCodeItems + 2;
  ++m_nCodeItems;
  m_pIndex->Inserted(codes, m_nCodeItems, at);
  return m_nCodeItems;
}

void CQLSCode::SortCodeTable() { QuickSortCodeCode(0, m_nCodeItems - 1); }

void CQLSCode::QuickSortCodeCode(int left, int right) {
  left = std::max(left, 0);
  right = std::min(right, m_nCodeItems - 1);
  if (left < right) {
    // Entries with equal keys may end in any order, so an introsort gives
    // the same table as a plain quicksort without its quadratic worst case
    // on a table that a server chose.
    std::sort(m_pCode.get() + left, m_pCode.get() + right + 1, KeyLess);
  }
  m_pIndex->Build(m_pCode.get(), m_nCodeItems);
}

QL_Code_Packet* CQLSCode::SearchCode(const char* pchCode) {
  if (!pchCode || m_nCodeItems <= 0) return nullptr;
  const int k = m_pIndex->Find(m_pCode.get(), pchCode);
  if (k >= 0) return &m_pCode[k];
  if (k == CodeIndex::kNotFound) return nullptr;
  // Several entries share the key (the binary search picks one, as it
  // always has), or the index gave up on colliding codes.
  const int found = QuickSearchCodeTable(0, m_nCodeItems - 1, pchCode);
  return found < 0 ? nullptr : &m_pCode[found];
}

int CQLSCode::QuickSearchCodeTable(int left, int right, const char* pchCode) {
  left = std::max(left, 0);
  right = std::min(right, m_nCodeItems - 1);
  if (!pchCode || left > right) return -1;
  while (left < right) {
    const int k = (left + right) / 2;
    const int c = CompareCode(m_pCode[k].chCode, pchCode);
    if (c == 0) return k;
    if (c > 0) {
      right = right == k ? k - 1 : k;
    } else {
      left = left == k ? k + 1 : k;
    }
  }
  const int k = (left + right) / 2;
  return k >= 0 && k < m_nCodeItems && CompareCode(m_pCode[k].chCode, pchCode) == 0 ? k : -1;
}

QL_Code_Packet* CQLSCode::GetCodeTable(int& nCount) {
  nCount = m_nCodeItems;
  return m_pCode.get();
}

int CQLSCode::IsRZCode() { return m_bFromSaveDataCode; }

int CQLSCode::Init() {
  SortCodeTable();
  for (int i = 0; i < m_nCodeItems; ++i) m_pCode[i].nRecord = i + 2;
  return m_nCodeItems;
}

int CQLSCode::CompareStockCodeTable(QL_Code_Packet*, int) { return 0; }
