#include "QLSave/ItemArrayPool.h"

#include <atomic>
#include <cstdint>
#include <new>

namespace {

// An array's state: with its receiver, back in its pool, or owned by its
// receiver (its pool gone, or never kept by one).
constexpr unsigned kHeld = 0;
constexpr unsigned kReleased = 1;
constexpr unsigned kReceivers = 2;

}  // namespace

// The head in front of an array's items; 16 bytes, so that the items keep
// the allocator's alignment.
struct alignas(16) ItemArrayPool::Array {
  explicit Array(unsigned s) : state(s) {}
  std::atomic<unsigned> state;

  void* Items() { return this + 1; }
  static Array* Of(void* items) { return static_cast<Array*>(items) - 1; }
  void Free() {
    this->~Array();
    ::operator delete(this);
  }
};

ItemArrayPool::ItemArrayPool() : m_classes() {}

ItemArrayPool::~ItemArrayPool() {
  for (SizeClass& c : m_classes) {
    for (int i = 0; i < c.count; ++i) {
      Array* a = c.kept[i];
      if (a->state.exchange(kReceivers, std::memory_order_acq_rel) == kReleased) a->Free();
    }
  }
}

ItemArrayPool::Array* ItemArrayPool::NewArray(size_t capacity, unsigned state) {
  return new (::operator new(sizeof(Array) + capacity)) Array(state);
}

void* ItemArrayPool::Take(size_t bytes) {
  // The size class: the smallest kSmallestSize << k that holds the bytes.
  const int k =
      bytes <= kSmallestSize ? 0 : 64 - __builtin_clzll(uint64_t(bytes - 1)) - kSmallestShift;
  if (k >= kSizeClasses) return NewArray(bytes, kReceivers)->Items();
  SizeClass& c = m_classes[k];
  // From where the last one was found: the receiver releases in order.
  for (int n = 0, i = c.next; n < c.count; ++n, i = i + 1 < c.count ? i + 1 : 0) {
    Array* a = c.kept[i];
    // Acquire: the receiver's last use of the array comes before its reuse.
    if (a->state.load(std::memory_order_acquire) == kReleased) {
      a->state.store(kHeld, std::memory_order_relaxed);
      c.next = i;
      return a->Items();
    }
  }
  if (c.count == kKeptPerSize) return NewArray(bytes, kReceivers)->Items();
  Array* a = NewArray(kSmallestSize << k, kHeld);
  c.next = c.count;
  c.kept[c.count++] = a;
  return a->Items();
}

void ItemArrayPool::Release(void* array) {
  if (array == nullptr) return;
  Array* a = Array::Of(array);
  if (a->state.exchange(kReleased, std::memory_order_acq_rel) == kReceivers) a->Free();
}
