// Little-endian reads and writes of 16-, 32- and 64-bit integers: the one
// place for byte order in the library, its tests and the test peers. Every
// wire and file format of the system stores its integers little-endian. The
// functions take any byte pointer at any alignment and go byte by byte; the
// compiler makes single loads and stores of them. Signed fields are read as
// their unsigned width and converted by the caller.
//
// A field read or written on its own goes through these functions. The heads
// and records declared as structs of their wire layout (netframe's and the
// client's heads, the store's records) are copied whole: they are their wire
// bytes only on a little-endian host, which the assertion below holds the
// build to.
//
// This folder depends on nothing: QLSave/, netframe/, client/, testpeers/ and
// tests/ all include it.
#ifndef COMMON_LITTLEENDIAN_H_
#define COMMON_LITTLEENDIAN_H_

#include <cstdint>

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "packed wire structs are copied whole: a little-endian host only");

namespace LittleEndian {

inline uint16_t Read16(const void* at) {
  const unsigned char* p = static_cast<const unsigned char*>(at);
  return uint16_t(p[0] | p[1] << 8);
}

inline uint32_t Read32(const void* at) {
  const unsigned char* p = static_cast<const unsigned char*>(at);
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

inline uint64_t Read64(const void* at) {
  const unsigned char* p = static_cast<const unsigned char*>(at);
  return uint64_t(Read32(p)) | uint64_t(Read32(p + 4)) << 32;
}

inline void Write16(void* at, uint16_t v) {
  unsigned char* p = static_cast<unsigned char*>(at);
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
}

inline void Write32(void* at, uint32_t v) {
  unsigned char* p = static_cast<unsigned char*>(at);
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
  p[2] = static_cast<unsigned char>(v >> 16);
  p[3] = static_cast<unsigned char>(v >> 24);
}

inline void Write64(void* at, uint64_t v) {
  unsigned char* p = static_cast<unsigned char*>(at);
  Write32(p, uint32_t(v));
  Write32(p + 4, uint32_t(v >> 32));
}

// Appends to a byte container: std::vector<unsigned char>, std::vector<char>
// or std::string.
template <typename ByteVector, typename Unsigned>
void AppendLowByteFirst(ByteVector& out, Unsigned v) {
  typedef typename ByteVector::value_type Byte;
  for (unsigned i = 0; i < sizeof v; ++i)
    out.push_back(static_cast<Byte>(static_cast<unsigned char>(v >> (8 * i))));
}

template <typename ByteVector>
void Append16(ByteVector& out, uint16_t v) {
  AppendLowByteFirst(out, v);
}

template <typename ByteVector>
void Append32(ByteVector& out, uint32_t v) {
  AppendLowByteFirst(out, v);
}

template <typename ByteVector>
void Append64(ByteVector& out, uint64_t v) {
  AppendLowByteFirst(out, v);
}

}  // namespace LittleEndian

#endif  // COMMON_LITTLEENDIAN_H_
