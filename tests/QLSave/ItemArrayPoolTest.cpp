// The decoder's pool of item arrays: released arrays are taken again, sizes
// and counts beyond what it keeps are left to the receiver, and arrays held
// when the pool goes are the receiver's to release. Under AddressSanitizer
// a freed array still used, freed twice or never freed fails the test.
#include "QLSave/ItemArrayPool.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <set>
#include <vector>

namespace {

constexpr size_t kTransactions = 4 * 32;  // four 32-byte transactions

TEST(ItemArrayPool, ReleasedArraysAreTakenAgain) {
  ItemArrayPool pool;
  void* a = pool.Take(kTransactions);
  ItemArrayPool::Release(a);
  EXPECT_EQ(pool.Take(kTransactions), a);
  void* b = pool.Take(kTransactions);  // a is held: another array
  EXPECT_NE(b, a);
  // Sizes share an array up to its size, and not beyond.
  void* small = pool.Take(1);
  EXPECT_NE(small, a);
  ItemArrayPool::Release(small);
  EXPECT_EQ(pool.Take(ItemArrayPool::kSmallestSize), small);
  ItemArrayPool::Release(small);
  ItemArrayPool::Release(a);
  ItemArrayPool::Release(b);
  ItemArrayPool::Release(nullptr);
}

TEST(ItemArrayPool, ArraysBeyondWhatItKeepsAreTheReceivers) {
  ItemArrayPool pool;
  // Larger than the largest kept size: made and freed each time.
  const size_t large = (ItemArrayPool::kSmallestSize << (ItemArrayPool::kSizeClasses - 1)) + 1;
  for (int i = 0; i < 2; ++i) {
    void* held = pool.Take(large);
    std::memset(held, i, large);
    ItemArrayPool::Release(held);
  }

  // More held at once than it keeps of a size: the extra ones are freed.
  std::vector<void*> arrays;
  for (int i = 0; i < ItemArrayPool::kKeptPerSize + 2; ++i) arrays.push_back(pool.Take(100));
  const std::set<void*> kept(arrays.begin(), arrays.begin() + ItemArrayPool::kKeptPerSize);
  for (void* a : arrays) ItemArrayPool::Release(a);
  for (int i = 0; i < ItemArrayPool::kKeptPerSize; ++i) EXPECT_EQ(kept.count(pool.Take(100)), 1u);
  for (void* a : kept) ItemArrayPool::Release(a);
}

TEST(ItemArrayPool, HeldArraysOutliveThePool) {
  auto pool = std::make_unique<ItemArrayPool>();
  char* held = static_cast<char*>(pool->Take(kTransactions));
  char* released = static_cast<char*>(pool->Take(kTransactions));
  ItemArrayPool::Release(released);
  std::memset(held, 7, kTransactions);
  pool.reset();
  // Still the receiver's: readable until it releases it, which frees it.
  EXPECT_EQ(held[kTransactions - 1], 7);
  ItemArrayPool::Release(held);
}

}  // namespace
