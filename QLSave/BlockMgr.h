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
};

#endif  // QLSAVE_BLOCKMGR_H_
