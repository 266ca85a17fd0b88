/*
 * Heap blocks are allocated zero-filled and appended one after another, each beginning at the byte
 * where the previous one ends, so together they cover one contiguous range of the logical array.
 * SetBlockInfo must come first: it sets the geometry that CreateBlock and BlockIndex read. GetItem
 * tries FindItem and, on a miss, grows the list block by block up to the one holding the item.
 */
#include "QLSave/BlockMgr.h"

#include <cstdlib>

namespace {
// Block pointers reserved beyond the maximum, so that the list never grows
// while blocks are added.
constexpr uint32_t kSpareBlockSlots = 100;
}  // namespace

IBlock::IBlock() : m_pData(nullptr), m_nItemCapacity(0), m_nItemSize(0), m_nBegin(0), m_nEnd(0) {}

IBlock::~IBlock() = default;

void IBlock::SetBegin(uint64_t nBegin) {
  m_nBegin = nBegin;
  // Computed in 64 bits: 64-byte items and a capacity of 1000 give an end 64000 bytes past the
  // start.
  m_nEnd = nBegin + uint64_t(m_nItemSize) * m_nItemCapacity;
}

CMemBlock::CMemBlock() = default;

CMemBlock::~CMemBlock() { std::free(m_pData); }

bool CMemBlock::Alloc(uint32_t nItemSize, uint32_t nItems) {
  std::free(m_pData);
  // calloc leaves large blocks to the kernel's zero pages: memory is only
  // committed as records are written.
  m_pData = static_cast<char*>(std::calloc(size_t(nItemSize) * nItems, 1));
  if (!m_pData) return false;
  m_nItemSize = nItemSize;
  m_nItemCapacity = nItems;
  // CreateBlock then moves the start to the end of the last block.
  SetBegin(0);
  return true;
}

CBlockMgr::CBlockMgr()
    : m_bShared(false),
      m_nItemSize(0),
      m_nBlockSize(0),
      m_nMaxBlocks(0),
      m_nBlockCapacity(0),
      m_nItemCapacity(0),
      m_nReciprocal(0) {}

CBlockMgr::~CBlockMgr() = default;

void CBlockMgr::SetBlockInfo(const char* pchFilename, bool bShared, uint32_t nItemSize,
                             uint32_t nBlockCapacity, uint32_t nMaxBlocks) {
  m_Filename = pchFilename ? pchFilename : "";
  m_bShared = bShared;
  m_nItemSize = nItemSize;
  m_nBlockCapacity = nBlockCapacity;
  m_nBlockSize = nItemSize * nBlockCapacity;
  m_nMaxBlocks = nMaxBlocks;
  // A capacity of 3 gives ceil(2^64 / 3); a capacity of 1 gives 0, which sends BlockIndex to plain
  // division.
  m_nReciprocal = nBlockCapacity > 1 ? ~uint64_t(0) / nBlockCapacity + 1 : 0;
  m_BlockList.reserve(nMaxBlocks + kSpareBlockSlots);
}

bool CBlockMgr::CreateBlock(bool OpenAlways) {
  if (m_BlockList.size() >= m_nMaxBlocks || m_bShared || !OpenAlways) return false;
  if (m_nBlockCapacity == 0 || m_nItemSize == 0) return false;
  std::unique_ptr<CMemBlock> block(new CMemBlock);
  if (!block->Alloc(m_nItemSize, m_nBlockCapacity)) return false;
  block->SetBegin(m_BlockList.empty() ? 0 : m_BlockList.back()->m_nEnd);
  m_nItemCapacity += m_nBlockCapacity;
  m_BlockList.push_back(std::move(block));
  return true;
}

bool CBlockMgr::Load() {
  if (m_BlockList.empty()) CreateBlock(true);
  return !m_BlockList.empty();
}

void CBlockMgr::Lock() {}

void CBlockMgr::UnLock() {}

char* CBlockMgr::GetItem(uint64_t nItem) {
  if (char* item = FindItem(nItem)) return item;  // its block exists: the usual case
  const uint64_t index = BlockIndex(nItem);
  // Checked before the loop, so no blocks are created for an item that no allowed block could
  // hold.
  if (index >= m_nMaxBlocks) return nullptr;
  // Every block before the target's block is created too; if one fails, those already added stay
  // in the list.
  while (m_BlockList.size() <= index) {
    if (!CreateBlock(true)) return nullptr;
  }
  return FindItem(nItem);
}

uint32_t CBlockMgr::GetBlockCount() const { return uint32_t(m_BlockList.size()); }

IBlock* CBlockMgr::GetBlock(uint32_t nIndex) const {
  return nIndex < m_BlockList.size() ? m_BlockList[nIndex].get() : nullptr;
}

uint64_t CBlockMgr::GetItemCapacity() const { return m_nItemCapacity; }
