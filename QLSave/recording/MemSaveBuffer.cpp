// The save buffer's byte area: construction, reads and writes across its
// blocks, its set-up from a market store, and the market-code functions of
// the same family.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "QLSave/MemSave.h"
#include "QLSave/QLXSave.h"

namespace {

// With a dynamic-data directory: a file of 64 MiB blocks.
constexpr uint32_t kFileBlockSize = 67108864;
constexpr uint32_t kFileMaxBlocks = 97;
// Without one: heap blocks of 16 MiB.
constexpr uint32_t kMemBlockSize = 16777216;
constexpr uint32_t kMemMaxBlocks = 385;
// At most four characters of a market code are copied or read; strnlen stops there, so a code that
// fills all four bytes needs no terminator.
constexpr int kMarketCodeLen = 4;

// A null text gives an empty field; snprintf cuts a longer text to 259 characters and always ends
// the field with a terminator.
void CopyText(char (&field)[260], const char* text) {
  std::snprintf(field, sizeof field, "%s", text ? text : "");
}

struct MarketCode {
  int id;
  const char* code;
};
// Ids 11 to 13 have three-character codes; GetMarketID compares two.
const MarketCode kMarketCodes[] = {{0, "SZ"},  {1, "SH"},  {2, "PT"},   {3, "HZ"},   {4, "SL"},
                                   {5, "MI"},  {6, "HK"},  {7, "QH"},   {8, "FE"},   {9, "KF"},
                                   {10, "CF"}, {11, "SHF"}, {12, "CZC"}, {13, "DCE"}};

}  // namespace

// Returns the id of the first table entry whose code matches the first two characters, or -1 for
// null or no match.
int GetMarketID(char* pchCode) {
  if (!pchCode) return -1;
  for (const MarketCode& m : kMarketCodes) {
    // "SHF" is found as "SH": the first two characters decide.
    if (std::strncmp(pchCode, m.code, 2) == 0) return m.id;
  }
  return -1;
}

// Copies the id's code without a terminator, so 12 writes the three bytes CZC and 0 writes two; an
// unknown id writes only a terminator at pchCode[0].
void SetMarketFlag(char chMarketID, char* pchCode) {
  if (!pchCode) return;
  for (const MarketCode& m : kMarketCodes) {
    if (m.id == chMarketID) {
      std::memcpy(pchCode, m.code, std::strlen(m.code));
      return;
    }
  }
  pchCode[0] = '\0';
}

void SaveFileToTSDBInfoData(const char*, char*, int, int, int, char*, int) {}

int AddFile(const char*, const char*, char*) { return 0; }

CMemSave::CMemSave() = default;

// Copies the market settings and code only; the copy takes no block manager or save head from
// other.
CMemSave::CMemSave(const CMemSave& other)
    : m_nMarketID(other.m_nMarketID),
      m_nDataLevel(other.m_nDataLevel),
      m_nTestFlag(other.m_nTestFlag),
      m_nAskBidDeeps(other.m_nAskBidDeeps),
      m_nAskBidFlags(other.m_nAskBidFlags) {
  std::memcpy(m_chMarket, other.m_chMarket, sizeof m_chMarket);
}

CMemSave::CMemSave(int nMarketID, char* pchMarket, int nDataLevel, int nTestFlag,
                   const char* pchSaveFile, const char* pchDynDataDir) {
  Construct(nMarketID, pchMarket, nDataLevel, nTestFlag, pchSaveFile, pchDynDataDir);
}

CMemSave::CMemSave(int nMarketID, char* pchMarket, int nDataLevel, int nTestFlag) {
  Construct(nMarketID, pchMarket, nDataLevel, nTestFlag, nullptr, nullptr);
}

CMemSave::~CMemSave() = default;

// The dynamic-data directory decides the storage: with one, blocks live in a file named
// <dir>\<market>-<level>-<test>\<market>-<level>-<test>.sav, so SH at level 2, test 0 gives
// SH-2-0\SH-2-0.sav; without one, blocks are heap memory. m_nBlockBytes must equal the block size
// given to SetBlockInfo, because Store and Read split transfers at its multiples.
void CMemSave::Construct(int nMarketID, const char* pchMarket, int nDataLevel, int nTestFlag,
                         const char* pchSaveFile, const char* pchDynDataDir) {
  m_nMarketID = nMarketID;
  m_nDataLevel = nDataLevel;
  m_nTestFlag = nTestFlag;
  if (pchMarket) std::memcpy(m_chMarket, pchMarket, strnlen(pchMarket, kMarketCodeLen));
  CopyText(m_chSaveFile, pchSaveFile);
  CopyText(m_pchDynDataDir, pchDynDataDir);
  m_pBlockMgr.reset(new CBlockMgr);
  const std::string market(m_chMarket, strnlen(m_chMarket, kMarketCodeLen));
  if (m_pchDynDataDir[0] != '\0') {
    char name[1024];
    std::snprintf(name, sizeof name, "%s\\%s-%d-%d\\%s-%d-%d.sav", m_pchDynDataDir,
                  market.c_str(), nDataLevel, nTestFlag, market.c_str(), nDataLevel, nTestFlag);
    m_nBlockBytes = kFileBlockSize;
    m_pBlockMgr->SetBlockInfo(name, true, 1, kFileBlockSize, kFileMaxBlocks);
  } else {
    m_nBlockBytes = kMemBlockSize;
    m_pBlockMgr->SetBlockInfo("", false, 1, kMemBlockSize, kMemMaxBlocks);
  }
  // One attempt: a shared buffer gets no block and stays empty.
  if (m_pBlockMgr->Load()) m_pSaveHead = reinterpret_cast<QLXSaveData_Head*>(m_pBlockMgr->GetItem(0));
}

// Shared by Write and MemSetData: copies data, or fills with fill when data is null, one block
// piece at a time. Returns the bytes written, fewer than nLen when GetItem finds no block; the
// whole range must end at or below INT_MAX.
int CMemSave::Store(unsigned long nPos, const char* data, int fill, int nLen) {
  if (!m_pSaveHead || nLen < 0 || uint64_t(nPos) + uint64_t(nLen) > uint64_t(INT_MAX)) return -1;
  int done = 0;
  while (done < nLen) {
    const uint64_t pos = uint64_t(nPos) + uint64_t(done);
    char* at = m_pBlockMgr->GetItem(pos);
    if (!at) break;
    // Each piece stops at its block's end: with 16 MiB blocks, pos 16777210 and 100 bytes left, 6
    // bytes go here and the other 94 start the next block.
    const int n = int(std::min<uint64_t>(uint64_t(nLen - done), m_nBlockBytes - pos % m_nBlockBytes));
    if (data) {
      std::memcpy(at, data + done, n);
    } else {
      std::memset(at, fill, n);
    }
    done += n;
  }
  // A write in the middle never shrinks the data.
  const int64_t end = int64_t(nPos) + done - m_pSaveHead->nCodeOffset;
  // nDataSize counts bytes after nCodeOffset: with offset 256, 100 bytes written at 300 end at
  // 144, and the size changes only if it was below 144.
  if (done > 0 && end > m_pSaveHead->nDataSize) m_pSaveHead->nDataSize = int32_t(end);
  return done;
}

// Reads only inside the data, which ends at nCodeOffset + nDataSize: a start at or past that end
// returns 0, a longer request is cut at it, and a missing block returns -1 even after some bytes
// were copied.
int CMemSave::Read(unsigned long nPos, char* pData, int nLen) {
  if (!m_pSaveHead || !pData || nLen < 0) return -1;
  const int64_t end = int64_t(m_pSaveHead->nCodeOffset) + m_pSaveHead->nDataSize;
  if (int64_t(nPos) >= end || nPos > uint64_t(INT64_MAX)) return 0;
  const int want = int(std::min<int64_t>(nLen, end - int64_t(nPos)));
  int done = 0;
  while (done < want) {
    const uint64_t pos = uint64_t(nPos) + uint64_t(done);
    const char* at = m_pBlockMgr->GetItem(pos);
    if (!at) return -1;
    const int n = int(std::min<uint64_t>(uint64_t(want - done), m_nBlockBytes - pos % m_nBlockBytes));
    std::memcpy(pData + done, at, n);
    done += n;
  }
  return done;
}

// Marks the buffer unsaved before storing; MemSetData leaves that flag alone.
int CMemSave::Write(unsigned long nPos, const char* pData, int nLen) {
  if (!pData) return -1;
  m_bSaved = false;
  return Store(nPos, pData, 0, nLen);
}

int CMemSave::MemSetData(unsigned long nPos, int value, int nLen) {
  return Store(nPos, nullptr, value, nLen);
}

int CMemSave::AppendData(const char* pData, int nLen) {
  // Before InitSaveData the code offset is not set: an append would land on
  // the save head.
  if (!m_pSaveHead || m_pSaveHead->nCodeOffset < int32_t(sizeof(QLXSaveData_Head)) ||
      m_pSaveHead->nDataSize < 0) {
    return -1;
  }
  // Writing at the data's end lets Store's size update extend nDataSize by what was written.
  return Write(uint64_t(m_pSaveHead->nCodeOffset) + uint64_t(m_pSaveHead->nDataSize), pData, nLen);
}

void CMemSave::GetMemInfo(int& nBlocks, int& nTotalSize, int& nBufferSize) {
  nBlocks = m_pBlockMgr ? int(m_pBlockMgr->GetBlockCount()) : 0;
  nTotalSize = m_pSaveHead ? m_pSaveHead->nDataSize : 0;
  const uint64_t capacity = m_pBlockMgr ? m_pBlockMgr->GetItemCapacity() : 0;
  nBufferSize = capacity > uint64_t(INT_MAX) ? INT_MAX : int(capacity);
}

// Replaces the construction settings with the store's market head, market code included; returns 1
// when done and 0 without a store or head.
int CMemSave::LoadConfigs(CQLXSave* pSave) {
  const QLMarketData_Head* head = pSave ? pSave->GetMarketDataHead() : nullptr;
  if (!head) return 0;
  m_nAskBidDeeps = head->nAskBidDeeps;
  m_nAskBidFlags = head->nAskBidFlags;
  m_nMarketID = head->nMarketID;
  m_nDataLevel = head->nDataLevel;
  m_nTestFlag = head->nTestFlag;
  std::memcpy(m_chMarket, head->chMarket, sizeof m_chMarket);
  return 1;
}

// Rebuilds the save head and code table from a market store: the code area starts right after
// QLXSaveData_Head, the file area stays empty, and the record stream restarts after the code
// table. Returns 1, or 0 without a save head or market head.
int CMemSave::InitSaveData(CQLXSave* pSave, std::vector<AddFileInfo>& fileList) {
  QLMarketData_Head* head = pSave ? pSave->GetMarketDataHead() : nullptr;
  if (!m_pSaveHead || !head) return 0;
  m_pSaveHead->nCodeOffset = m_pSaveHead->nFileOffset = sizeof(QLXSaveData_Head);
  m_pSaveHead->nFileSize = m_pSaveHead->nFileItems = 0;
  m_pSaveHead->nDataSize = 0;
  for (const AddFileInfo& file : fileList) {
    // Files are not kept: nothing is added to the file area.
    ::AddFile(file.first.c_str(), file.second.c_str(), nullptr);
  }
  // nFileSize stays 0 because AddFile adds nothing, so the code offset stays at the head's size.
  m_pSaveHead->nCodeOffset += m_pSaveHead->nFileSize;

  const int items = std::max(head->nItems, 0);
  // Records are numbered from 2, so the vector has two extra leading entries; any record the store
  // does not return stays value-initialized.
  std::vector<QLMarketData_Packet> packets(size_t(items) + 2);
  for (int record = 2; record < items + 2; ++record) {
    const QLMarketData_Packet* packet = pSave->GetMarketData(record);
    if (packet) packets[record] = *packet;
  }
  // SaveCodeInfo uses the data level and test flag from construction; LoadConfigs replaces them
  // with the store's values only afterwards.
  SaveCodeInfo(head->nDate, packets.data(), nullptr, head);
  LoadConfigs(pSave);
  return 1;
}

void CMemSave::SaveToFile() {}

int CMemSave::HasSavedToFile() { return 0; }

int CMemSave::SetMemSaveSize(int*, int) { return 0; }

// Writes the low three bytes of nData, least significant first: 0x123456 gives 56 34 12; higher
// bits are dropped.
void CMemSave::Set3BytesData(char* pData, int nData) {
  if (!pData) return;
  for (int i = 0; i < 3; ++i) pData[i] = static_cast<char>(uint32_t(nData) >> (8 * i));
}
