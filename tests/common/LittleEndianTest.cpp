// The little-endian reads and writes against bytes written out by hand: the
// low byte first, at an odd address, with the top bit set so that a sign or
// width slip shows.
#include "common/LittleEndian.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/common/TestBytes.h"

namespace {

using testbytes::Bytes;

// Each value with its bytes, placed one byte into a buffer so that no read or
// write is aligned.
const Bytes k16 = {0x34, 0x92};
const Bytes k32 = {0x78, 0x56, 0x34, 0x92};
const Bytes k64 = {0xEF, 0xCD, 0xAB, 0x90, 0x78, 0x56, 0x34, 0x92};
constexpr uint16_t kValue16 = 0x9234;
constexpr uint32_t kValue32 = 0x92345678u;
constexpr uint64_t kValue64 = 0x9234567890ABCDEFull;

Bytes Unaligned(const Bytes& value) {
  Bytes b(value.size() + 2, 0xAA);
  std::copy(value.begin(), value.end(), b.begin() + 1);
  b.back() = 0xBB;
  return b;
}

TEST(LittleEndian, ReadsTheLowByteFirstAtAnyAlignment) {
  EXPECT_EQ(LittleEndian::Read16(&Unaligned(k16)[1]), kValue16);
  EXPECT_EQ(LittleEndian::Read32(&Unaligned(k32)[1]), kValue32);
  EXPECT_EQ(LittleEndian::Read64(&Unaligned(k64)[1]), kValue64);
  // Signed fields come back through their unsigned width.
  const Bytes minusTwo = {0xFE, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(int32_t(LittleEndian::Read32(minusTwo.data())), -2);
}

TEST(LittleEndian, WritesTheLowByteFirstAndNothingAround) {
  Bytes b(10, 0xAA);
  b[9] = 0xBB;
  Bytes expected = b;
  LittleEndian::Write16(&b[1], kValue16);
  std::copy(k16.begin(), k16.end(), expected.begin() + 1);
  EXPECT_EQ(b, expected);
  LittleEndian::Write32(&b[1], kValue32);
  std::copy(k32.begin(), k32.end(), expected.begin() + 1);
  EXPECT_EQ(b, expected);
  LittleEndian::Write64(&b[1], kValue64);
  std::copy(k64.begin(), k64.end(), expected.begin() + 1);
  EXPECT_EQ(b, expected);
}

TEST(LittleEndian, AppendsToEveryKindOfByteContainer) {
  Bytes expected = {0x01};
  expected.insert(expected.end(), k16.begin(), k16.end());
  expected.insert(expected.end(), k32.begin(), k32.end());
  expected.insert(expected.end(), k64.begin(), k64.end());

  Bytes bytes = {0x01};
  std::vector<char> chars = {0x01};
  std::string text = "\x01";
  LittleEndian::Append16(bytes, kValue16);
  LittleEndian::Append16(chars, kValue16);
  LittleEndian::Append16(text, kValue16);
  LittleEndian::Append32(bytes, kValue32);
  LittleEndian::Append32(chars, kValue32);
  LittleEndian::Append32(text, kValue32);
  LittleEndian::Append64(bytes, kValue64);
  LittleEndian::Append64(chars, kValue64);
  LittleEndian::Append64(text, kValue64);
  EXPECT_EQ(bytes, expected);
  EXPECT_EQ(Bytes(chars.begin(), chars.end()), expected);
  EXPECT_EQ(Bytes(text.begin(), text.end()), expected);
}

}  // namespace
