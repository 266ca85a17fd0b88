/*
 * Append grows the buffer in whole kGrowthStep blocks, copying the old bytes across before adding
 * new ones at the end. Forward drops n bytes from the front by moving the rest down.
 */
#include "client/ByteBuffer.h"

#include <cstdint>
#include <cstring>

void ByteBuffer::Append(const char* src, int len) {
  if (src == nullptr || len <= 0) return;
  if (!buffer || int64_t(size) + len > capacity) {
    // Rounds the needed total down to a step and adds one step. For example, a step of 100 with
    // size 150 and len 60 gives 300.
    const int64_t wanted = (int64_t(size) + len) / kGrowthStep * kGrowthStep + kGrowthStep;
    std::unique_ptr<char[]> grown(new char[size_t(wanted)]);
    if (size > 0) std::memcpy(grown.get(), buffer.get(), size_t(size));
    buffer.swap(grown);
    capacity = int(wanted);
  }
  std::memcpy(buffer.get() + size, src, size_t(len));
  size += len;
}

void ByteBuffer::Forward(int n) {
  if (n <= 0) return;
  if (n < size) {
    std::memmove(buffer.get(), buffer.get() + n, size_t(size - n));
    size -= n;
  } else {
    size = 0;
  }
}
