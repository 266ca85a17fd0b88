/*
 * Replaces all global operator new and delete forms so that each allocation bumps one process-wide
 * counter before malloc or posix_memalign does the work. The array and nothrow forms forward to
 * the plain or aligned new, so a request is counted once, and every delete ends in free.
 */
#include "tests/common/CountingAllocator.h"

#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <new>

namespace {

// Relaxed increments: only the total is read, and it orders no other memory.
std::atomic<int64_t> g_allocations(0);

}  // namespace

int64_t testalloc::Allocations() { return g_allocations.load(std::memory_order_relaxed); }

// Out of line, so that no call site sees malloc and free behind new and
// delete and folds a pair away.
[[gnu::noinline]] void* operator new(std::size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  // Zero bytes become one, as new must return a non-null pointer and malloc(0) may return null.
  if (void* p = malloc(std::max<std::size_t>(size, 1))) return p;
  throw std::bad_alloc();
}
[[gnu::noinline]] void* operator new(std::size_t size, std::align_val_t align) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  void* p = nullptr;
  // posix_memalign needs an alignment of at least sizeof(void*), so a request for alignment 4 on a
  // 64-bit build asks for 8.
  if (posix_memalign(&p, std::max(sizeof(void*), std::size_t(align)),
                     std::max<std::size_t>(size, 1)) == 0)
    return p;
  throw std::bad_alloc();
}
[[gnu::noinline]] void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  // The throwing form counts the call, and a bad_alloc becomes the null the nothrow form returns.
  try {
    return operator new(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
[[gnu::noinline]] void* operator new[](std::size_t size) { return operator new(size); }
[[gnu::noinline]] void* operator new[](std::size_t size, std::align_val_t align) {
  return operator new(size, align);
}
[[gnu::noinline]] void* operator new[](std::size_t size, const std::nothrow_t& t) noexcept {
  return operator new(size, t);
}

[[gnu::noinline]] void operator delete(void* p) noexcept { free(p); }
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { free(p); }
[[gnu::noinline]] void operator delete(void* p, std::align_val_t) noexcept { free(p); }
[[gnu::noinline]] void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
  free(p);
}
[[gnu::noinline]] void operator delete(void* p, const std::nothrow_t&) noexcept { free(p); }
[[gnu::noinline]] void operator delete[](void* p) noexcept { free(p); }
[[gnu::noinline]] void operator delete[](void* p, std::size_t) noexcept { free(p); }
[[gnu::noinline]] void operator delete[](void* p, std::align_val_t) noexcept { free(p); }
[[gnu::noinline]] void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
  free(p);
}
[[gnu::noinline]] void operator delete[](void* p, const std::nothrow_t&) noexcept { free(p); }
