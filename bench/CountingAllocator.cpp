/*
 * Replaces the global operator new, plain and aligned, with versions that add one to a single
 * relaxed atomic counter per call and take memory from malloc or posix_memalign; the matching
 * deletes hand it back with free, and Allocations() reads the counter.
 */
#include "bench/CountingAllocator.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<int64_t> g_allocations(0);

}  // namespace

int64_t benchalloc::Allocations() { return g_allocations.load(std::memory_order_relaxed); }

// The other forms of new and delete (arrays, nothrow, sized) call these.
void* operator new(std::size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  // A request of zero bytes is raised to one, so it still gets its own non-null pointer.
  if (void* p = std::malloc(std::max<std::size_t>(size, 1))) return p;
  throw std::bad_alloc();
}

void* operator new(std::size_t size, std::align_val_t align) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  void* p = nullptr;
  // posix_memalign needs an alignment of at least sizeof(void*), so smaller alignments are raised
  // to it.
  if (posix_memalign(&p, std::max(sizeof(void*), std::size_t(align)),
                     std::max<std::size_t>(size, 1)) == 0)
    return p;
  throw std::bad_alloc();
}

void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
// free also releases posix_memalign memory, so one free serves every form.
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
