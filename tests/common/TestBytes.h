// The tests' bytes: `Bytes`, the one byte-vector type of the test files (the
// same type as the test peers' testpeers::Bytes), and `ExactCopy`, a heap
// area of exactly the given bytes handed to code under test, so that
// AddressSanitizer reports any access past their end (a vector's spare
// capacity or a one-byte minimum would hide it).
#ifndef TESTS_COMMON_TESTBYTES_H_
#define TESTS_COMMON_TESTBYTES_H_

#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace testbytes {

typedef std::vector<unsigned char> Bytes;

class ExactCopy {
 public:
  ExactCopy(const void* data, size_t size) : size_(size), p_(new char[size]) {
    if (size > 0) std::memcpy(p_.get(), data, size);
  }
  explicit ExactCopy(const Bytes& b) : ExactCopy(b.data(), b.size()) {}
  explicit ExactCopy(const std::string& s) : ExactCopy(s.data(), s.size()) {}

  char* get() const { return p_.get(); }
  int size() const { return int(size_); }

 private:
  size_t size_;
  std::unique_ptr<char[]> p_;
};

}  // namespace testbytes

#endif  // TESTS_COMMON_TESTBYTES_H_
