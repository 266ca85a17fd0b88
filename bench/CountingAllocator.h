// Counts the heap allocations of the whole process: the benchmark binary
// that links CountingAllocator.cpp replaces the global operator new (every
// form) with one that counts and then calls malloc. Memory taken with malloc
// directly (APR's pools, C libraries) is not counted.
#ifndef BENCH_COUNTINGALLOCATOR_H_
#define BENCH_COUNTINGALLOCATOR_H_

#include <cstdint>

namespace benchalloc {

// Allocations through operator new since the process started, by every
// thread.
int64_t Allocations();

}  // namespace benchalloc

#endif  // BENCH_COUNTINGALLOCATOR_H_
