// The 16-byte compression head in front of LZRW3-A streams: blocks written by
// hand, round trips and the table of refused blocks.
#include "netframe/CompressHead.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "common/LittleEndian.h"
#include "tests/common/TestBytes.h"

namespace {

using testbytes::Bytes;
using testbytes::ExactCopy;

// Writes the four head fields little-endian, pads the head with zeros up to head_size when it
// exceeds 16, then appends the stream. For a head_size below 16 nothing is cut, so the field says
// 15 while the stream still starts at byte 16.
Bytes Block(int32_t head_size, int32_t flag, int32_t data_len, int32_t total,
            const Bytes& stream) {
  Bytes b;
  LittleEndian::Append32(b, uint32_t(head_size));
  LittleEndian::Append32(b, uint32_t(flag));
  LittleEndian::Append32(b, uint32_t(data_len));
  LittleEndian::Append32(b, uint32_t(total));
  b.resize(head_size > 16 ? size_t(head_size) : 16, 0);
  b.insert(b.end(), stream.begin(), stream.end());
  return b;
}

// Copy form of "abc": flag bytes 1 0 0 0, then the bytes themselves.
const Bytes kCopyABC = {1, 0, 0, 0, 'a', 'b', 'c'};
// The compressor's own output for 40 'A' bytes, which the round-trip test checks against
// CompressBlock.
const Bytes kFortyA = {0, 0, 0, 0, 0xD8, 0xFF, 0x41, 0x41, 0x41, 0xBF, 0x80, 0xBF, 0x80, 0x41};

// Decompresses a heap copy of exactly the block's length.
std::unique_ptr<char[]> Unpack(const Bytes& block, long given_len, long* out_len) {
  ExactCopy copy(block);
  return std::unique_ptr<char[]>(DecompressBlock(copy.get(), given_len, *out_len));
}

TEST(CompressHead, UnpacksHandWrittenBlocks) {
  long len = -1;
  // total 23 is the 16-byte head plus the 7-byte stream, and the given length equals it.
  auto data = Unpack(Block(16, 0x23981116, 3, 23, kCopyABC), 23, &len);
  ASSERT_TRUE(data);
  EXPECT_EQ(len, 3);
  // Four bytes are compared because a zero terminator follows the three data bytes.
  EXPECT_EQ(std::string(data.get(), 4), std::string("abc\0", 4));

  // total 30 is the 16-byte head plus the 14-byte stream.
  data = Unpack(Block(16, 0x23981116, 40, 30, kFortyA), 30, &len);
  ASSERT_TRUE(data);
  EXPECT_EQ(std::string(data.get(), len), std::string(40, 'A'));

  // A longer head: the stream starts nHeadSize bytes in.
  data = Unpack(Block(20, 0x23981116, 3, 27, kCopyABC), 27, &len);
  ASSERT_TRUE(data);
  EXPECT_EQ(std::string(data.get(), len), "abc");
}

TEST(CompressHead, PacksWithTheHeadAndRoundTrips) {
  // The cycle of 13 letters repeats, so the input compresses; 0 checks the empty case.
  for (size_t n : {0u, 1u, 40u, 300u, 70000u}) {
    std::string in;
    for (size_t i = 0; i < n; ++i) in.push_back(char('a' + (i * 7 % 13)));
    long block_len = 0;
    std::unique_ptr<char[]> block(CompressBlock(in.data(), long(n), block_len));
    EXPECT_EQ(LittleEndian::Read32(block.get()), 16u);
    EXPECT_EQ(LittleEndian::Read32(block.get() + 4), 0x23981116u);
    EXPECT_EQ(LittleEndian::Read32(block.get() + 8), uint32_t(n));
    // The fourth field holds the whole block length, head included.
    EXPECT_EQ(LittleEndian::Read32(block.get() + 12), uint32_t(block_len));
    long len = -1;
    std::unique_ptr<char[]> out(DecompressBlock(block.get(), block_len, len));
    ASSERT_TRUE(out) << n;
    EXPECT_EQ(std::string(out.get(), len), in);
    // The output carries a zero terminator one byte past its data.
    EXPECT_EQ(out[len], '\0');
  }
  long block_len = 0;
  std::unique_ptr<char[]> block(CompressBlock(std::string(40, 'A').data(), 40, block_len));
  // The bytes after the 16-byte head must equal kFortyA, tying the hand-written stream to the
  // compressor.
  EXPECT_EQ(Bytes(block.get() + 16, block.get() + block_len), kFortyA);
}

TEST(CompressHead, RefusesImpossibleBlocks) {
  const Bytes good = Block(16, 0x23981116, 3, 23, kCopyABC);
  struct Case {
    const char* name;
    Bytes block;
    long given;
    // Rows with -1 are refused by the head checks before the output length is written; rows with 0
    // are refused after decoding has set it to 0.
    long out_len;  // -1: untouched
  } cases[] = {
      {"one byte short", good, 22, -1},
      {"shorter than a head", Bytes(good.begin(), good.begin() + 15), 15, -1},
      {"bad magic", Block(16, 0x23981117, 3, 23, kCopyABC), 23, -1},
      {"head size 15", Block(15, 0x23981116, 3, 22, kCopyABC), 22, -1},
      {"head size beyond the block", Block(16, 0x23981116, 3, 23, kCopyABC), 23, -1},
      {"negative length", Block(16, 0x23981116, -1, 23, kCopyABC), 23, -1},
      {"huge length", Block(16, 0x23981116, 0x7FFFFFFF, 23, kCopyABC), 23, -1},
      {"length beyond the stream's reach", Block(16, 0x23981116, 64, 23, kCopyABC), 23, -1},
      {"copy form longer than announced", Block(16, 0x23981116, 2, 23, kCopyABC), 23, 0},
      {"copy form shorter than announced", Block(16, 0x23981116, 4, 23, kCopyABC), 23, 0},
      {"stream decodes to less", Block(16, 0x23981116, 41, 30, kFortyA), 30, 0},
      {"truncated stream", Block(16, 0x23981116, 40, 29, Bytes(kFortyA.begin(), kFortyA.end() - 1)), 29, 0},
  };
  // Patch the head size of the fifth case past the block's end.
  LittleEndian::Write32(cases[4].block.data(), 24);
  for (const auto& c : cases) {
    long len = -1;
    // Unpack returns a unique_ptr, so EXPECT_FALSE checks that no buffer came back.
    EXPECT_FALSE(Unpack(c.block, c.given, &len)) << c.name;
    EXPECT_EQ(len, c.out_len) << c.name;
  }
}

}  // namespace
