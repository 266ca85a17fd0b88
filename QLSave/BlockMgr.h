// Equally sized memory blocks that together form one logical array of items.
// Blocks are created on demand and never move or shrink before the manager is
// destroyed, so the address of an item stays valid for the manager's life.
#ifndef QLSAVE_BLOCKMGR_H_
#define QLSAVE_BLOCKMGR_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "netframe/QLXAPIExport.h"

// One block: m_nItemCapacity items of m_nItemSize bytes that hold the bytes
// [m_nBegin, m_nEnd) of the logical array.
class QLXAPI_EXPORT IBlock {
 public:
  IBlock();
  virtual ~IBlock();
  virtual void SetBegin(uint64_t nBegin);

  char* m_pData;
  uint32_t m_nItemCapacity;
  uint32_t m_nItemSize;
  uint64_t m_nBegin;
  uint64_t m_nEnd;

  IBlock(const IBlock&) = delete;
  IBlock& operator=(const IBlock&) = delete;
};

// A block on the heap, zero-filled when allocated.
class QLXAPI_EXPORT CMemBlock : public IBlock {
 public:
  CMemBlock();
  ~CMemBlock() override;
  // Allocates nItems items of nItemSize bytes; false when the memory cannot
  // be had.
  bool Alloc(uint32_t nItemSize, uint32_t nItems);
};

class QLXAPI_EXPORT CBlockMgr {
 public:
  CBlockMgr();
  ~CBlockMgr();

  // Sets the name of the backing file, whether the blocks are shared memory
  // (which this library never creates), and the geometry.
  void SetBlockInfo(const char* pchFilename, bool bShared, uint32_t nItemSize,
                    uint32_t nBlockCapacity, uint32_t nMaxBlocks);

  // Appends a new block; false when the list is full, when the blocks are
  // shared or OpenAlways is false (there are no existing blocks to open), or
  // when the memory cannot be had.
  bool CreateBlock(bool OpenAlways);
  // Makes sure the first block exists; false when it cannot be created.
  bool Load();
  // The blocks are used by one thread at a time; these take no lock.
  void Lock();
  void UnLock();

  // The address of item nItem, creating the blocks up to it; null for an
  // item beyond the last block allowed or when a block cannot be created.
  char* GetItem(uint64_t nItem);
  // The address of item nItem when its block exists, else null; creates
  // nothing.
  char* FindItem(uint64_t nItem) const {
    const uint64_t index = BlockIndex(nItem);
    if (index >= m_BlockList.size()) return nullptr;
    const IBlock& block = *m_BlockList[index];
    return block.m_pData + (nItem * m_nItemSize - block.m_nBegin);
  }

  uint32_t GetBlockCount() const;
  IBlock* GetBlock(uint32_t nIndex) const;
  uint64_t GetItemCapacity() const;

  CBlockMgr(const CBlockMgr&) = delete;
  CBlockMgr& operator=(const CBlockMgr&) = delete;

 private:
  std::vector<std::unique_ptr<IBlock>> m_BlockList;
  std::string m_Filename;
  bool m_bShared;
  uint32_t m_nItemSize;
  uint32_t m_nBlockSize;  // bytes a block
  uint32_t m_nMaxBlocks;
  uint32_t m_nBlockCapacity;  // items a block
  uint64_t m_nItemCapacity;   // items in all blocks
  // ceil(2^64 / m_nBlockCapacity), 0 for a capacity below 2: a block index
  // by multiplication instead of division.
  uint64_t m_nReciprocal;

  // The block that holds item nItem. A block holds m_nBlockCapacity whole
  // items, so the index is taken before the byte offset, which then cannot
  // overflow. For an item below 2^32 the rounded-up reciprocal gives the
  // quotient exactly: its error adds less than 2^32 / 2^64 to n / capacity,
  // whose fraction is at most 1 - 1 / capacity. Without blocks (capacity 0)
  // the index is past every block.
  uint64_t BlockIndex(uint64_t nItem) const {
    if (m_nReciprocal != 0 && nItem >> 32 == 0) {
      return uint64_t((static_cast<unsigned __int128>(nItem) * m_nReciprocal) >> 64);
    }
    return m_nBlockCapacity != 0 ? nItem / m_nBlockCapacity : ~uint64_t(0);
  }
};

#endif  // QLSAVE_BLOCKMGR_H_
