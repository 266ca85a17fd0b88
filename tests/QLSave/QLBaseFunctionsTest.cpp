// The value codes of the record stream: byte fixtures both ways, round trips
// across each code's ranges, the bounded decoders' refusals and pqz blocks.
#include "QLSave/QLBaseFunctions.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "tests/common/TestBytes.h"

using namespace QLCODE;

namespace {

using testbytes::Bytes;

// Runs an encoder lambda on a zeroed 64-byte buffer and keeps only as many bytes as the encoder
// reports writing, so each test compares exactly the code written; the reported count has to lie
// between 0 and 64 for the Bytes range to be valid.
template <typename F>
Bytes Encoded(F encode) {
  unsigned char buf[64] = {0};
  int n = encode(buf);
  return Bytes(buf, buf + n);
}

// Gives the char-pointer decoders a view of the fixture bytes; the pointer stays valid only while
// b lives and is not resized.
char* C(Bytes& b) { return reinterpret_cast<char*>(b.data()); }

// Each fixture is checked three ways: encoding yields exactly the bytes, the unbounded decoder
// consumes all of them, and the bounded decoder given exactly that many bytes consumes all of them
// too.
TEST(StopBitInteger, Fixtures) {
  struct {
    INT32 value;
    Bytes code;
  } cases[] = {
      {0, {0x80}},
      {63, {0xBF}},
      {64, {0x00, 0xC0}},
      {100, {0x00, 0xE4}},
      {-1, {0xFF}},
      {-64, {0x7F, 0xC0}},
      {-100, {0x7F, 0x9C}},
      {8191, {0x3F, 0xFF}},
      {8192, {0x00, 0x40, 0x80}},
      {2147483647, {0x07, 0x7F, 0x7F, 0x7F, 0xFF}},
      {-2147483647 - 1, {0x78, 0x00, 0x00, 0x00, 0x80}},
  };
  for (auto& c : cases) {
    EXPECT_EQ(Encoded([&](BYTE* b) { return Encode_INT32(b, c.value); }), c.code) << c.value;
    // The value starts at 12345, which no case uses, so a decoder that left v untouched would fail
    // the value check.
    INT32 v = 12345;
    EXPECT_EQ(Decode_INT32(c.code.data(), v), int(c.code.size())) << c.value;
    EXPECT_EQ(v, c.value);
    EXPECT_EQ(Decode_INT32(c.code.data(), int(c.code.size()), v), int(c.code.size()));
  }
}

// The size table shows one byte holds magnitudes up to 63 and each further byte adds seven bits:
// 8191 fits in two bytes, 2^20-1 in three, 2^27-1 in four, 2^62-1 in nine, and 2^62 or INT64_MIN
// need ten.
TEST(StopBitInteger, SizesAndRoundTrips) {
  const struct {
    INT64 value;
    int bytes;
  } sizes[] = {{63, 1},           {-63, 1},         {64, 2},          {-64, 2},
               {8191, 2},         {8192, 3},        {1048575, 3},     {1048576, 4},
               {134217727, 4},    {134217728, 5},   {(INT64(1) << 62) - 1, 9},
               {INT64(1) << 62, 10}, {INT64_MIN, 10}};
  for (auto& s : sizes) EXPECT_EQ(CalcNeedByte_SIGNED(s.value), s.bytes) << s.value;

  std::mt19937 rng(5);
  for (int i = 0; i < 20000; ++i) {
    // Shifting a random signed 32-bit value right by 0 to 31 places keeps its sign and spreads the
    // samples over every code length from one byte to five.
    INT32 value = INT32(rng()) >> (rng() % 32);
    BYTE buf[8];
    int n = Encode_INT32(buf, value);
    INT32 back;
    // A round trip must consume the same byte count that the encoder returned.
    ASSERT_EQ(Decode_INT32(buf, back), n);
    ASSERT_EQ(back, value);
  }
}

TEST(StopBitInteger, RefusesOverlongAndTruncatedCodes) {
  // Six bytes is one more than the longest INT32 code among the fixtures, so both decoder forms
  // refuse it with -1.
  Bytes six = {0x00, 0x00, 0x00, 0x00, 0x00, 0x81};
  INT32 v = 7;
  EXPECT_EQ(Decode_INT32(six.data(), v), -1);
  EXPECT_EQ(Decode_INT32(six.data(), 6, v), -1);
  // A refusal leaves the output as it was.
  EXPECT_EQ(v, 7);
  // A two-byte code offered only one byte, or none, is refused by the bounded form, again without
  // touching v.
  Bytes two = {0x00, 0xC0};
  EXPECT_EQ(Decode_INT32(two.data(), 1, v), -1);
  EXPECT_EQ(Decode_INT32(two.data(), 0, v), -1);
  EXPECT_EQ(v, 7);
}

TEST(StringCodes, Fixtures) {
  char empty[] = "", a[] = "A", ab2[] = "ab  ", blanks[] = "   ";
  EXPECT_EQ(Encoded([&](BYTE* b) { return Encode_ASCIIString(b, empty, 10); }), Bytes({0x80}));
  EXPECT_EQ(Encoded([&](BYTE* b) { return Encode_ASCIIString(b, a, 10); }), Bytes({0xC1}));
  // A limit of 0 encodes the empty code whatever the text, and a limit of 2 keeps only the first
  // two characters.
  EXPECT_EQ(Encoded([&](BYTE* b) { return Encode_ASCIIString(b, ab2, 0); }), Bytes({0x80}));
  EXPECT_EQ(Encoded([&](BYTE* b) { return Encode_ASCIIString(b, ab2, 2); }), Bytes({0x61, 0xE2}));
  EXPECT_EQ(Encoded([&](BYTE* b) { return Encode_CNString(b, ab2, 10); }),
            Bytes({0x82, 0x61, 0x62}));
  EXPECT_EQ(Encoded([&](BYTE* b) { return Encode_CNString(b, blanks, 10); }),
            Bytes({0x81, 0x20}));
  EXPECT_EQ(Encoded([&](BYTE* b) { return Encode_CNString(b, empty, 10); }), Bytes({0x80}));

  Bytes abcde = {'A', 'B', 'C', 'D', 0xC5};
  char out[16];
  std::memset(out, 'z', sizeof out);
  // A room of 3 holds two characters and the terminator, yet the return is still 5, the whole
  // code's length, so a caller's position moves past text it could not store.
  EXPECT_EQ(Decode_ASCIIString(abcde.data(), out, 3), 5);
  EXPECT_STREQ(out, "AB");
  EXPECT_EQ(Decode_ASCIIString(abcde.data(), out, 16), 5);
  EXPECT_STREQ(out, "ABCDE");
  Bytes empty_code = {0x80};
  EXPECT_EQ(Decode_ASCIIString(empty_code.data(), out, 16), 1);
  EXPECT_STREQ(out, "");

  Bytes text10 = {0x8A, '0', '1', '2', '3', '4', '5', '6', '7', '8', '9'};
  // Likewise, room 4 keeps only "012" of a ten-character text while 11 bytes are consumed.
  EXPECT_EQ(Decode_CNString(text10.data(), out, 4), 11);
  EXPECT_STREQ(out, "012");
  // GBK bytes pass unchanged.
  Bytes gbk = {0x82, 0xC9, 0xCF};
  EXPECT_EQ(Decode_CNString(gbk.data(), out, 16), 3);
  EXPECT_STREQ(out, "\xC9\xCF");
}

TEST(StringCodes, RefusalsWriteNothingOutOfBounds) {
  Bytes abcde = {'A', 'B', 'C', 'D', 0xC5};
  Bytes text10 = {0x8A, '0', '1', '2', '3', '4', '5', '6', '7', '8', '9'};
  Bytes negative = {0xFF, 'x'};  // length -1
  // The guard shows that decoders given zero or negative room store nothing at all while still
  // returning the full code length.
  char guard[4] = {'g', 'g', 'g', 'g'};
  // No room at all: nothing is stored, the code is still skipped whole.
  EXPECT_EQ(Decode_ASCIIString(abcde.data(), guard, 0), 5);
  EXPECT_EQ(Decode_CNString(text10.data(), guard, 0), 11);
  EXPECT_EQ(Decode_CNString(text10.data(), guard, -5), 11);
  EXPECT_EQ(std::string(guard, 4), "gggg");
  // With room 1 only the terminator fits, so the first guard byte becomes '\0'.
  EXPECT_EQ(Decode_ASCIIString(abcde.data(), guard, 1), 5);
  EXPECT_EQ(guard[0], '\0');
  // A negative length moves past the integer and yields an empty text.
  char out[8] = "zzzz";
  EXPECT_EQ(Decode_CNString(negative.data(), out, 8), 1);
  EXPECT_STREQ(out, "");
  // Bounded forms: codes that run past the available bytes.
  EXPECT_EQ(Decode_ASCIIString(abcde.data(), 4, out, 8), -1);
  EXPECT_EQ(Decode_CNString(text10.data(), 10, out, 8), -1);
  EXPECT_EQ(Decode_CNString(text10.data(), 11, out, 8), 11);
}

TEST(TickCode, Fixtures) {
  struct {
    INT64 value;
    Bytes code;
  } cases[] = {
      {0, {}},
      {5, {0x05}},
      {-5, {0x85}},
      {200, {0x48, 0x01}},
      {-200, {0xC8, 0x01}},
      {40000, {0x40, 0x38, 0x01}},
      {8388608, {0x00, 0x00, 0x00, 0x01}},
      {549755813887, {0x7F, 0xFF, 0xFF, 0xFF, 0xFF}},
  };
  for (auto& c : cases) {
    // The size is passed by reference and set to the code's byte count; starting it at 9 makes an
    // unset size fail the check, and zero is coded as no bytes with size 0.
    char size = 9;
    Bytes code = Encoded([&](BYTE* b) {
      return compressTickData_Tick(reinterpret_cast<char*>(b), size, c.value);
    });
    EXPECT_EQ(code, c.code) << c.value;
    EXPECT_EQ(size, char(c.code.size())) << c.value;
    // Zero has no bytes to decode, so only its size is checked.
    if (c.code.empty()) continue;
    INT64 v = 0;
    EXPECT_EQ(decompressTickData_Tick(C(c.code), size, v), int(c.code.size()));
    EXPECT_EQ(v, c.value);
  }
  // Size codes other than 1 to 4 read five bytes.
  Bytes five = {0x01, 0x00, 0x00, 0x00, 0x01};
  // Each of these size codes makes the decoder read five bytes, so the bounded form offered four
  // refuses.
  for (char size : {0, 5, 6, 7}) {
    INT64 v = 0;
    EXPECT_EQ(decompressTickData_Tick(C(five), size, v), 5);
    EXPECT_EQ(v, 1 + (INT64(1) << 31));
    EXPECT_EQ(decompressTickData_Tick(C(five), 4, size, v), -1);
  }
}

TEST(SidePriceCode, Fixtures) {
  // One flag byte serves both sides: the bid's 2 is held in the flag alone (0 bytes appended), the
  // ask's 500 needs one appended byte, and decoding reads both back from the same flag and buffer.
  char flag = 0;
  unsigned char buf[8] = {0};
  EXPECT_EQ(compressTickData_BSPrice(flag, reinterpret_cast<char*>(buf), 2, 'B'), 0);
  EXPECT_EQ(compressTickData_BSPrice(flag, reinterpret_cast<char*>(buf), 500, 'S'), 1);
  EXPECT_EQ(static_cast<unsigned char>(flag), 0x92);
  EXPECT_EQ(buf[0], 0x7D);

  int v = -1;
  EXPECT_EQ(decompressTickData_BSPrice(flag, reinterpret_cast<char*>(buf), v, 'B'), 0);
  EXPECT_EQ(v, 2);
  EXPECT_EQ(decompressTickData_BSPrice(flag, reinterpret_cast<char*>(buf), v, 'S'), 1);
  EXPECT_EQ(v, 500);

  // Only the magnitude is coded; class 3 carries three bytes.
  flag = 0;
  EXPECT_EQ(compressTickData_BSPrice(flag, reinterpret_cast<char*>(buf), -100000, 'S'), 3);
  EXPECT_EQ(static_cast<unsigned char>(flag), 0x03);  // 100000 = ...00: value bits 0
  EXPECT_EQ(Bytes(buf, buf + 3), Bytes({0xA8, 0x61, 0x00}));
  EXPECT_EQ(decompressTickData_BSPrice(flag, reinterpret_cast<char*>(buf), v, 'S'), 3);
  EXPECT_EQ(v, 100000);
  // A class-3 code offered only two bytes is refused.
  EXPECT_EQ(decompressTickData_BSPrice(flag, reinterpret_cast<char*>(buf), 2, v, 'S'), -1);
  // Class 0: nothing coded, the value bits are the value.
  EXPECT_EQ(decompressTickData_BSPrice(char(0x40), reinterpret_cast<char*>(buf), v, 'B'), 0);
  EXPECT_EQ(v, 1);
}

// Price and data codes share one format across every case: up to 31 fits in one byte, 32 needs
// two, and the bounded data decoder refuses a code offered one byte fewer.
TEST(PriceAndDataCode, Fixtures) {
  struct {
    int value;
    Bytes code;
  } cases[] = {
      {0, {0x00}},
      {31, {0x1F}},
      {-31, {0x9F}},
      {32, {0x20, 0x01}},
      {1000, {0x28, 0x1F}},
      {-1000, {0xA8, 0x1F}},
      {100000, {0x40, 0x35, 0x0C}},
      {536870911, {0x7F, 0xFF, 0xFF, 0xFF}},
  };
  for (auto& c : cases) {
    EXPECT_EQ(Encoded([&](BYTE* b) { return compressTickData_BSPrice(reinterpret_cast<char*>(b), c.value); }),
              c.code) << c.value;
    EXPECT_EQ(Encoded([&](BYTE* b) { return compressTickData_Data(reinterpret_cast<char*>(b), c.value); }),
              c.code) << c.value;
    // Both outputs start at 7 so the zero case proves the decoders really write.
    int v = 7, w = 7;
    EXPECT_EQ(decompressTickData_BSPrice(C(c.code), v), int(c.code.size()));
    EXPECT_EQ(decompressTickData_Data(C(c.code), w), int(c.code.size()));
    EXPECT_EQ(v, c.value);
    EXPECT_EQ(w, c.value);
    EXPECT_EQ(decompressTickData_Data(C(c.code), int(c.code.size()) - 1, w), -1);
  }
}

// The decoded column equals the value except beyond 2^34, where the value is kept only to a unit
// of 10.
TEST(VolumeCode, Fixtures) {
  struct {
    INT64 value;
    Bytes code;
    INT64 decoded;
  } cases[] = {
      {0, {0x60}, 0},
      {7, {0x07}, 7},
      {1500, {0x4F}, 1500},
      {-1500, {0xCF}, -1500},
      {12345, {0x15, 0x0E, 0x0C}, 12345},
      {300000, {0x70, 0x4B}, 300000},
      // Beyond 2^34 the last digit goes: unit 10, five bytes.
      {17179869191LL, {0x3F, 0x99, 0x99, 0x99, 0x19}, 17179869190LL},
  };
  for (auto& c : cases) {
    EXPECT_EQ(Encoded([&](BYTE* b) { return compressTickData_BSVolume(reinterpret_cast<char*>(b), c.value); }),
              c.code) << c.value;
    INT64 v = 0;
    EXPECT_EQ(decompressTickData_BSVolume(C(c.code), v), int(c.code.size()));
    EXPECT_EQ(v, c.decoded);
    EXPECT_EQ(decompressTickData_BSVolume(C(c.code), int(c.code.size()) - 1, v), -1);
  }
  std::mt19937_64 rng(11);
  for (int i = 0; i < 20000; ++i) {
    // A 64-bit random value shifted right by 30 to 63 places stays below 2^34, and signs
    // alternate, so every sample must come back exactly.
    INT64 value = INT64(rng() >> (30 + rng() % 34)) * ((i & 1) ? -1 : 1);
    char buf[8];
    int n = compressTickData_BSVolume(buf, value);
    INT64 back;
    ASSERT_EQ(decompressTickData_BSVolume(buf, back), n);
    ASSERT_EQ(back, value);  // exact below 2^34
  }
}

TEST(MinuteCode, Fixtures) {
  struct {
    INT64 value;
    Bytes code;
    char flag;
  } cases[] = {
      {0, {}, 0},
      {100, {0x64}, 1},
      {300, {0x2C, 0x02}, 2},
      {40000, {0x40, 0x38, 0x01}, 3},
      {10000000, {0x80, 0x2D, 0x31, 0x01}, 1},
      {10000000000LL, {0x80, 0xC8, 0x17, 0xA8, 0x04}, 2},
  };
  for (auto& c : cases) {
    // The flag reported is not the byte count: 10000000 takes four bytes with flag 1 and
    // 10000000000 five bytes with flag 2.
    char flag = 9;
    EXPECT_EQ(Encoded([&](BYTE* b) { return compressOneMinuteData(reinterpret_cast<char*>(b), flag, c.value); }),
              c.code) << c.value;
    EXPECT_EQ(flag, c.flag);
    INT64 v = -1;
    Bytes code = c.code;
    // Each code gets one spare zero byte after it, so even the empty code of zero leaves a
    // readable byte, while the return must still equal the code's own length.
    code.push_back(0);
    EXPECT_EQ(decompressOneMinuteData(C(code), flag, v), int(c.code.size()));
    EXPECT_EQ(v, c.value);
  }
}

TEST(StockCode, Fixtures) {
  struct {
    Bytes packed;
    int kind;
    std::string code;
    int consumed;
  } cases[] = {
      {{0x10, '1', '2', '3'}, 0, "001123", 4},
      {{0xA1, '6', '0', '0'}, 1, "600600", 4},
      {{0x93, '1', '2', '3', '4'}, 3, "011234", 5},
      {{0xF0, 'A', 'B', 'C', 'D', 'E', 'F'}, 0, "ABCDEF", 7},
      {{0x82, '0', '0', '1'}, 2, "440001", 4},
      {{0x92, '0', '0', '1'}, 2, "440001", 4},
      {{0xA2, '1', '2', '3', '4', '5', '6'}, 2, "123456", 7},
      {{0x40, '0', '0', '1'}, 0, "006001", 4},
  };
  for (auto& c : cases) {
    char out[8];
    // The output is filled with '#' so the test can see the decoder writes exactly seven bytes,
    // the kind in out[0] and six code characters after it, with no terminator in out[7].
    std::memset(out, '#', 8);
    EXPECT_EQ(decompressStockCode(out, C(c.packed)), c.consumed);
    EXPECT_EQ(out[0], char(c.kind));
    EXPECT_EQ(std::string(out + 1, 6), c.code);
    EXPECT_EQ(out[7], '#');
    // Offering one byte fewer than the packed form takes is refused.
    EXPECT_EQ(decompressStockCode(out, C(c.packed), c.consumed - 1), -1);
  }
}

TEST(IndustryType, Table) {
  struct {
    int type;
    const char* code;
  } cases[] = {{0, ""}, {1, "A"}, {2, "B"}, {3, "C0"}, {12, "C9"}, {13, "D"}, {22, "M"}};
  for (auto& c : cases) {
    char out[4] = "xx";
    // Every type consumes one byte; types 0 to 22 map to the codes in the table, type 0 to the
    // empty text.
    EXPECT_EQ(decompressChnIndustryType(char(c.type), out), 1);
    EXPECT_STREQ(out, c.code);
  }
  // Types 23 and above still consume one byte but leave the output as it was.
  for (int t : {23, 200, 255}) {
    char out[4] = "xx";
    EXPECT_EQ(decompressChnIndustryType(char(t), out), 1);
    EXPECT_STREQ(out, "xx");
  }
}

TEST(Pqz, BlocksRoundTripAndBadHeadsGiveNull) {
  for (int n : {0, 1, 300, 20000}) {
    std::vector<char> in(n);
    // Each 251-byte span opens with 100 'q' bytes and continues with a seven-value cycle, giving
    // both long runs and varied data.
    for (int i = 0; i < n; ++i) in[i] = char(i % 251 < 100 ? 'q' : i % 7);
    int block_len = 0;
    std::unique_ptr<char[]> block(pqz_CompressData(in.data(), n, block_len));
    int len = -1;
    std::unique_ptr<char[]> out(pqz_DecompressData(block.get(), block_len, len));
    ASSERT_TRUE(out) << n;
    ASSERT_EQ(len, n);
    EXPECT_EQ(std::vector<char>(out.get(), out.get() + n), in);
    // The decompressed buffer holds one byte beyond the data, a terminating zero.
    EXPECT_EQ(out[n], '\0');

    int untouched = 42;
    // A block cut by one byte gives null and leaves the length argument unchanged.
    EXPECT_EQ(pqz_DecompressData(block.get(), block_len - 1, untouched), nullptr);
    EXPECT_EQ(untouched, 42);
  }
  int a = 0, b = 0, c = 0;
  // With the name "x", both reading and writing ZPK file info report failure.
  EXPECT_FALSE(getinfo_ZPKFile("x", a, b, c));
  EXPECT_FALSE(setinfo_ZPKFile("x", 1, 2, 3));
}

}  // namespace
