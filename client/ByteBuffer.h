// The record-stream bytes of one market that arrived and are not decoded yet.
// Grows in steps of 1,000,000 bytes; decoded bytes are dropped from its front
// after each decode run. Used by one thread (the connection's data thread).
#ifndef CLIENT_BYTEBUFFER_H_
#define CLIENT_BYTEBUFFER_H_

#include <memory>

class ByteBuffer {
 public:
  static constexpr int kGrowthStep = 1000000;

  ByteBuffer() : size(0), capacity(0) {}
  ByteBuffer(const ByteBuffer&) = delete;
  ByteBuffer& operator=(const ByteBuffer&) = delete;

  // Appends len bytes; a null source or a length of 0 or less is ignored.
  void Append(const char* src, int len);
  // Drops the first n bytes.
  void Forward(int n);
  // Empties the buffer and keeps its memory.
  void Clear() { size = 0; }
  char* GetBuffer() { return buffer.get(); }
  int GetSize() const { return size; }

 private:
  std::unique_ptr<char[]> buffer;
  int size;
  int capacity;
};

#endif  // CLIENT_BYTEBUFFER_H_
