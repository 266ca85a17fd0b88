// Counts the heap allocations of the whole process: a program that links
// CountingAllocator.cpp replaces the global operator new and delete (every
// form, so that a sanitizer's own array or aligned forms do not bypass the
// count) with ones that count and then call malloc. Memory taken with malloc
// directly (APR's pools, C libraries) is not counted.
#ifndef TESTS_COMMON_COUNTINGALLOCATOR_H_
#define TESTS_COMMON_COUNTINGALLOCATOR_H_

#include <cstdint>

namespace testalloc {

// Allocations through operator new since the process started, by every
// thread.
int64_t Allocations();

}  // namespace testalloc

#endif  // TESTS_COMMON_COUNTINGALLOCATOR_H_
