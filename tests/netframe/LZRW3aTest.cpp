// LZRW3-A: streams written by hand from the format, decompression of fixed
// streams, round trips on varied data and refusal of streams that would read
// or write out of bounds.
#include "netframe/LZRW.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "tests/common/TestBytes.h"

namespace {

using testbytes::Bytes;
using testbytes::ExactCopy;

Bytes Compress(const Bytes& in) {
  std::vector<UBYTE> wrk(LZRW_WORK_MEMORY);
  Bytes out(in.size() + 256);
  ULONG len = 0;
  compress_compress(wrk.data(), const_cast<UBYTE*>(in.data()), in.size(),
                    out.data(), &len);
  out.resize(len);
  return out;
}

// Decompresses into a heap area of exactly `capacity` bytes, so that the
// address sanitizer sees any write beyond it.
bool Decompress(const Bytes& stream, ULONG capacity, ULONG limit, Bytes* out) {
  std::vector<UBYTE> wrk(LZRW_WORK_MEMORY);
  const ExactCopy src(stream);
  std::unique_ptr<UBYTE[]> dst(new UBYTE[capacity]);
  ULONG len = 0;
  bool ok = compress_decompress_bounded(wrk.data(), reinterpret_cast<const UBYTE*>(src.get()),
                                        stream.size(), dst.get(), capacity, limit, &len);
  out->assign(dst.get(), dst.get() + len);
  return ok;
}

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

Bytes Random(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (auto& c : b) c = UBYTE(rng());
  return b;
}

// Market-data-like content: repeated records whose fields drift slowly.
Bytes Records(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  Bytes b;
  int price = 100000;
  while (b.size() < n) {
    price += int(rng() % 7) - 3;
    char rec[64];
    int len = snprintf(rec, sizeof rec, "600%03u|%d|%u|", unsigned(rng() % 40),
                       price, unsigned(rng() % 1000) * 100);
    b.insert(b.end(), rec, rec + len);
  }
  b.resize(n);
  return b;
}

TEST(LZRW3a, CompressesToTheStreamsOfTheFormat) {
  struct Case {
    const char* name;
    Bytes input;
    Bytes stream;
  } cases[] = {
      // Three literals, two 18-byte copy items from entry 2,944 (partition
      // 368, way 0), a last literal without search; the control word's bits
      // beyond the last item are 1.
      {"forty A", Bytes(40, 0x41),
       {0, 0, 0, 0, 0xD8, 0xFF, 0x41, 0x41, 0x41, 0xBF, 0x80, 0xBF, 0x80, 0x41}},
      {"short input takes the copy form", Text("ABCDE"),
       {1, 0, 0, 0, 0x41, 0x42, 0x43, 0x44, 0x45}},
      {"empty input", Bytes(), {1, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Compress(c.input), c.stream) << c.name;
    Bytes out;
    ASSERT_TRUE(Decompress(c.stream, c.input.size() + LZRW_LIMIT_OVERRUN,
                           c.input.size(), &out)) << c.name;
    EXPECT_EQ(out, c.input) << c.name;
  }
}

TEST(LZRW3a, IncompressibleInputTakesTheCopyForm) {
  const Bytes in = Random(300, 1);
  const Bytes stream = Compress(in);
  ASSERT_EQ(stream.size(), in.size() + 4);
  EXPECT_EQ(Bytes(stream.begin(), stream.begin() + 4), Bytes({1, 0, 0, 0}));
  EXPECT_TRUE(std::equal(in.begin(), in.end(), stream.begin() + 4));
}

TEST(LZRW3a, DecompressesHandWrittenStreams) {
  struct Case {
    const char* name;
    Bytes stream;
    std::string output;
  } cases[] = {
      // Every entry starts at the 18-character constant.
      {"copy from the initial table", {0, 0, 0, 0, 0xFF, 0xFF, 0x0F, 0x00},
       "123456789012345678"},
      {"copy of length 3 from the initial table",
       {0, 0, 0, 0, 0xFF, 0xFF, 0x00, 0x00}, "123"},
      // Three literals enter "abc" (partition 189) at way 0; the copy item
      // names entry 1,512.
      {"copy of three literals",
       {0, 0, 0, 0, 0xF8, 0xFF, 'a', 'b', 'c', 0x50, 0xE8}, "abcabc"},
      // "xyz" is partition 61: a 6-byte copy from entry 488 overlaps the
      // bytes it writes and repeats them.
      {"overlapping copy", {0, 0, 0, 0, 0xF8, 0xFF, 'x', 'y', 'z', 0x13, 0xE8},
       "xyzxyzxyz"},
      {"copy form", {1, 0, 0, 0, 'q', 'r'}, "qr"},
      {"compressed form without items", {0, 0, 0, 0}, ""},
  };
  for (const auto& c : cases) {
    Bytes out;
    ASSERT_TRUE(Decompress(c.stream, 1000, 1000, &out)) << c.name;
    EXPECT_EQ(std::string(out.begin(), out.end()), c.output) << c.name;
  }
}

TEST(LZRW3a, RoundTripsVariedInputs) {
  std::vector<Bytes> inputs;
  for (size_t n : {1u, 2u, 5u, 6u, 17u, 18u, 19u, 287u, 288u, 289u, 305u,
                   306u, 576u, 1000u, 4096u, 65536u}) {
    inputs.push_back(Random(n, unsigned(n)));
    inputs.push_back(Bytes(n, 0));
    inputs.push_back(Records(n, unsigned(n)));
  }
  Bytes runs;
  for (int i = 0; i < 200; ++i) runs.insert(runs.end(), size_t(i % 37 + 1), UBYTE(i));
  inputs.push_back(runs);
  for (const auto& in : inputs) {
    const Bytes stream = Compress(in);
    EXPECT_LE(stream.size(), in.size() + 4);
    Bytes out;
    ASSERT_TRUE(Decompress(stream, in.size() + LZRW_LIMIT_OVERRUN, in.size(), &out))
        << in.size();
    EXPECT_EQ(out, in) << in.size();
  }
  EXPECT_LT(Compress(Records(65536, 7)).size(), 65536u / 2);
}

TEST(LZRW3a, StopsAfterThePassThatReachesTheLimit) {
  // 40 A: items of 1, 1, 1, 18 bytes; with a limit of 5 the fourth pass
  // reaches it and the output ends there.
  const Bytes stream = Compress(Bytes(40, 0x41));
  Bytes out;
  ASSERT_TRUE(Decompress(stream, 5 + LZRW_LIMIT_OVERRUN, 5, &out));
  EXPECT_EQ(out.size(), 21u);

  // A long stream decoded 16 items per pass never overruns limit + 287.
  const Bytes zeros = Compress(Bytes(100000, 0));
  for (ULONG limit : {0u, 1u, 100u, 1000u, 4095u}) {
    ASSERT_TRUE(Decompress(zeros, limit + LZRW_LIMIT_OVERRUN, limit, &out));
    EXPECT_GE(out.size(), limit);
    EXPECT_LE(out.size(), limit + LZRW_LIMIT_OVERRUN);
    EXPECT_EQ(out, Bytes(out.size(), 0));
  }
}

TEST(LZRW3a, RefusesStreamsThatLeaveTheirBounds) {
  const Bytes in = Records(5000, 3);
  const Bytes stream = Compress(in);
  Bytes out;
  // Every truncation decodes without reading past its end; those that end
  // inside an item or control word are refused.
  for (size_t n = 0; n < stream.size(); ++n) {
    Bytes cut(stream.begin(), stream.begin() + n);
    bool ok = Decompress(cut, in.size() + LZRW_LIMIT_OVERRUN, in.size(), &out);
    if (ok) {
      EXPECT_LT(out.size(), in.size()) << n;
    }
    EXPECT_TRUE(std::equal(out.begin(), out.end(), in.begin())) << n;
  }
  EXPECT_FALSE(Decompress({0, 0}, 100, 100, &out));
  EXPECT_FALSE(Decompress({0, 0, 0, 0, 0xFF}, 100, 100, &out));
  EXPECT_FALSE(Decompress({0, 0, 0, 0, 0xFF, 0xFF, 0x0F}, 100, 100, &out));

  // A copy form longer than the output area.
  Bytes copy_form = {1, 0, 0, 0};
  copy_form.resize(4 + 500, 'x');
  EXPECT_FALSE(Decompress(copy_form, 499, 10, &out));
  EXPECT_TRUE(Decompress(copy_form, 500, 10, &out));

  // A compressed stream that keeps producing data into a small area.
  Bytes flood = {0, 0, 0, 0};
  for (int g = 0; g < 100; ++g) {
    flood.push_back(0xFF);
    flood.push_back(0xFF);
    for (int i = 0; i < 16; ++i) {
      flood.push_back(0x0F);
      flood.push_back(0x00);
    }
  }
  for (ULONG capacity : {0u, 17u, 18u, 100u, 288u, 1000u}) {
    EXPECT_FALSE(Decompress(flood, capacity, 100000, &out)) << capacity;
    EXPECT_LE(out.size(), capacity);
  }
}

TEST(LZRW3a, PublishedEntryPoints) {
  ULONG id_address = 0;
  compress(COMPRESS_ACTION_IDENTITY, nullptr, nullptr, 0, nullptr, &id_address);
  const compress_identity* id = reinterpret_cast<const compress_identity*>(id_address);
  ASSERT_EQ(id, &identity);
  EXPECT_EQ(id->id, 0x1B90B91u);
  EXPECT_EQ(id->memory, 32784u);
  EXPECT_STREQ(id->name, "LZRW3-A");
  EXPECT_STREQ(id->version, "1.0");
  EXPECT_STREQ(id->date, "15-Jul-1990");

  Bytes in = Records(3000, 9);
  std::vector<UBYTE> wrk(LZRW_WORK_MEMORY);
  Bytes stream(in.size() + 256);
  ULONG len = 0;
  compress(COMPRESS_ACTION_COMPRESS, wrk.data(), in.data(), in.size(), stream.data(), &len);
  stream.resize(len);
  EXPECT_EQ(stream, Compress(in));
  Bytes out(in.size() + LZRW_LIMIT_OVERRUN);
  ULONG out_len = in.size();
  compress(COMPRESS_ACTION_DECOMPRESS, wrk.data(), stream.data(), stream.size(),
           out.data(), &out_len);
  ASSERT_EQ(out_len, in.size());
  out.resize(out_len);
  EXPECT_EQ(out, in);

  UBYTE overlap[8] = {'a', 'b', 0, 0, 0, 0, 0, 0};
  fast_copy(overlap, overlap + 2, 6);  // forward, byte by byte
  EXPECT_EQ(std::string(reinterpret_cast<char*>(overlap), 8), "abababab");
}

}  // namespace
