// The data channel: its compression head (the rows that matter, through the
// channel's own signatures), file information and reads, file-name
// translation and console messages.
#include "netframe/RZDataChannelCtrl.h"

#include <gtest/gtest.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>

#include "common/LittleEndian.h"
#include "tests/common/TestBytes.h"

namespace {

using testbytes::Bytes;
using testbytes::ExactCopy;

// Head (nHeadSize, nFlag, nDataLen, nCompressLen) and an LZRW3-A stream.
Bytes Block(int32_t head_size, int32_t flag, int32_t data_len, int32_t total, const Bytes& stream) {
  // Unlike CompressHead's helper this never pads the head, so the stream always follows the 16
  // field bytes whatever head_size says; the valid row is 16 + 8 = 24 bytes.
  Bytes b;
  LittleEndian::Append32(b, uint32_t(head_size));
  LittleEndian::Append32(b, uint32_t(flag));
  LittleEndian::Append32(b, uint32_t(data_len));
  LittleEndian::Append32(b, uint32_t(total));
  b.insert(b.end(), stream.begin(), stream.end());
  return b;
}

// Copy form of "abcd": flag bytes 1 0 0 0, then the bytes.
const Bytes kCopyForm = {1, 0, 0, 0, 'a', 'b', 'c', 'd'};

// The same head checks through the channel's own DecompressData, plus its size cap: (64 << 20) + 1
// = 67108865 is refused with len untouched.
TEST(DataChannel, DecompressDataRows) {
  struct Case {
    const char* name;
    Bytes block;
    long given;
    bool ok;
    long out_len;  // -1: untouched
  } cases[] = {
      {"valid", Block(16, 0x23981116, 4, 24, kCopyForm), 24, true, 4},
      {"one byte short", Block(16, 0x23981116, 4, 24, kCopyForm), 23, false, -1},
      {"bad magic", Block(16, 0x23981117, 4, 24, kCopyForm), 24, false, -1},
      {"head size 15", Block(15, 0x23981116, 4, 24, kCopyForm), 24, false, -1},
      {"huge nDataLen", Block(16, 0x23981116, 0x7FFFFFFF, 24, kCopyForm), 24, false, -1},
      {"data beyond the 64 MiB cap", Block(16, 0x23981116, (64 << 20) + 1, 24, kCopyForm), 24, false, -1},
      {"copy form longer than announced", Block(16, 0x23981116, 3, 24, kCopyForm), 24, false, 0},
  };
  for (const auto& c : cases) {
    ExactCopy copy(c.block);
    long len = -1;
    std::unique_ptr<char[]> data(CRZDataChannelCtrl::DecompressData(copy.get(), c.given, len));
    EXPECT_EQ(bool(data), c.ok) << c.name;
    EXPECT_EQ(len, c.out_len) << c.name;
    if (data) {
      // Five bytes are compared: "abcd" and the zero terminator.
      EXPECT_EQ(std::string(data.get(), 5), std::string("abcd\0", 5)) << c.name;
    }
  }
}

TEST(DataChannel, CompressDataRoundTrip) {
  std::string text;
  // 1000 copies of a 13-character string give 13000 repetitive bytes.
  for (int i = 0; i < 1000; ++i) text += "600000|10.25|";
  long block_len = 0;
  std::unique_ptr<char[]> block(CRZDataChannelCtrl::CompressData(text.data(), long(text.size()), block_len));
  // The block must be shorter than the input, so a head-only copy of the text would fail here.
  ASSERT_LT(block_len, long(text.size()));
  // The first eight bytes are head size 16 and flag 0x23981116, both little-endian.
  EXPECT_EQ(Bytes(block.get(), block.get() + 8), Bytes({16, 0, 0, 0, 0x16, 0x11, 0x98, 0x23}));
  long len = 0;
  std::unique_ptr<char[]> data(CRZDataChannelCtrl::DecompressData(block.get(), block_len, len));
  ASSERT_TRUE(data);
  EXPECT_EQ(std::string(data.get(), len), text);
}

// Gives each test a 10-byte temporary file with a fixed modification time and forces TZ to UTC so
// the reported date and time do not depend on the host; TearDown deletes the file and restores TZ.
class ZpkFile : public ::testing::Test {
 protected:
  void SetUp() override {
    char path[] = "/tmp/zpkfileXXXXXX";
    // mkstemp replaces the XXXXXX in place and creates a file no other process is using.
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "0123456789", 10), 10);
    close(fd);
    path_ = path;
    // 2021-03-04 05:06:07 UTC, read back in UTC.
    const struct timeval times[2] = {{1614834367, 0}, {1614834367, 0}};
    ASSERT_EQ(utimes(path, times), 0);
    const char* tz = std::getenv("TZ");
    // Whether TZ existed is stored separately, so TearDown can unset it rather than set it to an
    // empty value.
    if (tz != nullptr) old_tz_ = tz, had_tz_ = true;
    setenv("TZ", "UTC", 1);
    tzset();
  }
  void TearDown() override {
    std::remove(path_.c_str());
    if (had_tz_)
      setenv("TZ", old_tz_.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }
  std::string path_;
  std::string old_tz_;
  bool had_tz_ = false;
};

TEST_F(ZpkFile, InformationAndReads) {
  long size = -1, date = -1, time = -1;
  ASSERT_TRUE(CRZDataChannelCtrl::getinfo_ZPKFile(path_.c_str(), size, date, time, false));
  EXPECT_EQ(size, 10);
  EXPECT_EQ(date, 1210204);  // 121 years after 1900, month 2 counted from 0, day 4
  // Time is read as HHMMSS: 05:06:07 gives 50607.
  EXPECT_EQ(time, 50607);

  long untouched = 99;
  EXPECT_FALSE(CRZDataChannelCtrl::getinfo_ZPKFile("/nonexistent/zpk", untouched, untouched,
                                                   untouched, false));
  // A failed lookup leaves all three outputs at 99.
  EXPECT_EQ(untouched, 99);

  std::unique_ptr<char[]> tail(
      CRZDataChannelCtrl::read_ZPKFile(path_.c_str(), -4, size, date, time, 0, false));
  ASSERT_TRUE(tail);
  EXPECT_EQ(size, 4);
  EXPECT_EQ(std::string(tail.get(), 4), "6789");
  // Offset 0, a positive offset and -11 (more than the file's 10 bytes) all return null.
  EXPECT_EQ(CRZDataChannelCtrl::read_ZPKFile(path_.c_str(), 0, size, date, time, 0, false), nullptr);
  EXPECT_EQ(CRZDataChannelCtrl::read_ZPKFile(path_.c_str(), 3, size, date, time, 0, false), nullptr);
  EXPECT_EQ(CRZDataChannelCtrl::read_ZPKFile(path_.c_str(), -11, size, date, time, 0, false), nullptr);

  testing::internal::CaptureStderr();
  EXPECT_EQ(CRZDataChannelCtrl::read_ZPKFile("/nonexistent/zpk", -1, size, date, time, 0, false),
            nullptr);
  // rfind with start 0 returns 0 only when the captured text begins with the message.
  EXPECT_EQ(testing::internal::GetCapturedStderr().rfind("Fail to read file", 0), 0u);
}

TEST(DataChannel, FileNameTranslationAndMessages) {
  char out[32];
  // Escapes are decoded in one pass, so %2520 becomes the literal %20, not a space.
  EXPECT_TRUE(TranslateFileName_HtmlToNormal("a%20b%2520c", out));
  EXPECT_STREQ(out, "a b%20c");
  EXPECT_TRUE(TranslateFileName_HtmlToNormal("%20%20x%20", out));
  EXPECT_STREQ(out, "  x ");

  testing::internal::CaptureStdout();
  CRZDataChannelCtrl::ShowSystemMessageInfo("one");
  CRZDataChannelCtrl::SetDebugInfo("two");
  // Both calls print their text followed by a newline on standard output.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "one\ntwo\n");
}

}  // namespace
