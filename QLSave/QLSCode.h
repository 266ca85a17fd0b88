// The code table of a market store: one entry per security, sorted by the
// first 20 bytes of the code (its key), the order the table is exported in
// and searched by range. A hash index beside it (CodeIndex) finds a code;
// a new code is inserted at its sorted place.
#ifndef QLSAVE_QLSCODE_H_
#define QLSAVE_QLSCODE_H_

#include <memory>

#include "QLSave/QLXDataDefine.h"
#include "netframe/QLXAPIExport.h"

class CodeIndex;

class QLXAPI_EXPORT CQLSCode {
 public:
  CQLSCode();
  ~CQLSCode();

  // Replaces the table by a sorted copy of nCount entries. bFromSaveDataCode
  // says that the entries carry their own record numbers. Returns the count.
  int CreateCodeTable(const QL_Code_Packet* pCodes, int nCount, int bFromSaveDataCode);
  // Inserts a copy numbered old count + 2 at its sorted place; returns the
  // new count, or -1 when an entry with the same key is present.
  int AddQLSCode(const QL_Code_Packet* pCode);

  void SortCodeTable();
  void QuickSortCodeCode(int left, int right);

  // The entry of a code, or null; valid until the table changes.
  QL_Code_Packet* SearchCode(const char* pchCode);
  // The index of a code between left and right, or -1.
  int QuickSearchCodeTable(int left, int right, const char* pchCode);

  // The sorted entries and their count; the array belongs to the table and
  // moves when codes are added. Callers read it: an entry changed through
  // it is not found by its new code.
  QL_Code_Packet* GetCodeTable(int& nCount);
  int IsRZCode();
  // Sorts and numbers the entries by their place in the sorted table.
  int Init();
  int CompareStockCodeTable(QL_Code_Packet* pCodes, int nCount);

  CQLSCode(const CQLSCode&) = delete;
  CQLSCode& operator=(const CQLSCode&) = delete;

 protected:
  std::unique_ptr<QL_Code_Packet[]> m_pCode;
  int m_nBufferSize;  // entries allocated
  int m_nCodeItems;   // entries used
  int m_bFromSaveDataCode;

 private:
  std::unique_ptr<CodeIndex> m_pIndex;  // positions of the entries by key
};

#endif  // QLSAVE_QLSCODE_H_
