// The item arrays that a record-stream decoder hands to the receiver with
// its deliveries (transactions, orders, order-queue copies), kept for reuse
// so that a delivered record costs no heap allocation. Internal to the
// library.
//
// Ownership and threads: a pool belongs to one decoder (CQLXUnSave), and
// Take runs on the thread that drives it. The receiver releases each array
// once, on any thread, before or after the decoder is gone: every array
// carries a state word, which a release changes with one atomic exchange. A
// released array goes back to its pool for a later Take; an array still
// held when its pool is destroyed becomes its receiver's, and its release
// frees it. Arrays larger than the pool keeps, or taken while all it keeps
// are held, are the receiver's from the start.
#ifndef QLSAVE_ITEMARRAYPOOL_H_
#define QLSAVE_ITEMARRAYPOOL_H_

#include <cstddef>
#include <memory>

class ItemArrayPool {
 public:
  ItemArrayPool();
  ~ItemArrayPool();
  ItemArrayPool(const ItemArrayPool&) = delete;
  ItemArrayPool& operator=(const ItemArrayPool&) = delete;

  // An array of at least `bytes` bytes (bytes > 0), aligned for any item,
  // its content undefined.
  void* Take(size_t bytes);
  // Releases an array from Take (null does nothing).
  static void Release(void* array);

  // Sizes the pool keeps: 64 bytes to 16 KB in powers of two, and so many
  // arrays of each size (the receiver rarely holds more than one).
  static constexpr int kSizeClasses = 9;
  static constexpr int kSmallestShift = 6;
  static constexpr size_t kSmallestSize = size_t(1) << kSmallestShift;
  static constexpr int kKeptPerSize = 8;

 private:
  struct Array;
  static Array* NewArray(size_t capacity, unsigned state);

  struct SizeClass {
    Array* kept[kKeptPerSize];
    int count;
    int next;  // the one taken last: the search for a released one starts there
  };
  SizeClass m_classes[kSizeClasses];
};

// Releases an array of items through ItemArrayPool::Release.
struct ReleaseItemArray {
  void operator()(void* array) const { ItemArrayPool::Release(array); }
};
template <typename Item>
using PooledItems = std::unique_ptr<Item, ReleaseItemArray>;

#endif  // QLSAVE_ITEMARRAYPOOL_H_
