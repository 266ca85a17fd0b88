// CRC-32 against hand-checked values and zlib's, and the GUID generators:
// their layout, the bits they leave alone, and uniqueness within a process
// and across processes.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cstddef>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "QLSave/recording/UuidCreate.h"
#include "tests/common/TestBytes.h"

namespace {

using testbytes::Bytes;

uint32_t ZlibCrc(const Bytes& bytes) {
  return uint32_t(::crc32(0UL, bytes.data(), uInt(bytes.size())));
}

// Our CRC-32 of the bytes, given as an exact-size heap copy of them.
uint32_t CrcOfCopy(const Bytes& bytes) {
  testbytes::ExactCopy copy(bytes);
  return crc32(reinterpret_cast<uint8_t*>(copy.get()), copy.size());
}

std::string Hex(const GUID& guid) {
  static const char kDigits[] = "0123456789abcdef";
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&guid);
  std::string text;
  for (size_t i = 0; i < sizeof guid; ++i) {
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 15];
  }
  return text;
}

TEST(Crc32, KnownValues) {
  uint8_t digits[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  EXPECT_EQ(crc32(digits, 9), 0xCBF43926u);  // the standard check value
  uint8_t zero = 0x00;
  EXPECT_EQ(crc32(&zero, 1), 0xD202EF8Du);
  EXPECT_EQ(crc32(digits, 0), 0u);
  EXPECT_EQ(crc32(digits, -5), 0u);
  EXPECT_EQ(crc32(nullptr, 9), 0u);
  EXPECT_EQ(crc32(digits, 9), 0xCBF43926u) << "the same bytes, the same value";
}

// Every table entry through its single byte, then runs of every length up to
// a few blocks, each as an exact-size heap copy.
TEST(Crc32, EqualsZlib) {
  for (int b = 0; b < 256; ++b) {
    const Bytes one = {uint8_t(b)};
    EXPECT_EQ(CrcOfCopy(one), ZlibCrc(one)) << b;
  }
  for (int n = 1; n <= 1100; n += (n < 40 ? 1 : 37)) {
    Bytes data(n);
    for (int i = 0; i < n; ++i) data[i] = uint8_t(i * 131 + n * 7 + (i >> 3));
    EXPECT_EQ(CrcOfCopy(data), ZlibCrc(data)) << n;
  }
}

TEST(Guid, LayoutIsSixteenBytesInFieldOrder) {
  EXPECT_EQ(sizeof(GUID), 16u);
  EXPECT_EQ(offsetof(GUID, Data1), 0u);
  EXPECT_EQ(offsetof(GUID, Data2), 4u);
  EXPECT_EQ(offsetof(GUID, Data3), 6u);
  EXPECT_EQ(offsetof(GUID, Data4), 8u);
}

TEST(Guid, RandomDeviceOpensCloseOnExec) {
  const int fd = random_get_fd();
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC);
  ::close(fd);
}

TEST(Guid, RandomBytesFillExactlyTheirLength) {
  constexpr size_t kLength = 4096;
  std::unique_ptr<uint8_t[]> a(new uint8_t[kLength]());
  std::unique_ptr<uint8_t[]> b(new uint8_t[kLength]());
  random_get_bytes(a.get(), kLength);
  random_get_bytes(b.get(), kLength);
  EXPECT_NE(std::memcmp(a.get(), b.get(), kLength), 0);
  std::set<uint8_t> values(a.get(), a.get() + kLength);
  EXPECT_EQ(values.size(), 256u);

  uint8_t untouched[4] = {1, 2, 3, 4};
  random_get_bytes(untouched, 0);
  EXPECT_EQ(untouched[0] + untouched[1] + untouched[2] + untouched[3], 10);
  random_get_bytes(nullptr, 16);
}

// Many GUIDs of one generator: none repeats, and the RFC 4122 version nibble
// (high nibble of Data3) and variant bits (top two bits of Data4[0]) take
// every value: nothing forces them.
void ExpectUniqueUnmarked(void (*generate)(GUID*), int count) {
  std::set<std::string> seen;
  std::set<int> versions, variants;
  for (int i = 0; i < count; ++i) {
    GUID guid;
    std::memset(&guid, 0, sizeof guid);
    generate(&guid);
    EXPECT_TRUE(seen.insert(Hex(guid)).second) << "repeated: " << Hex(guid);
    versions.insert(guid.Data3 >> 12);
    variants.insert(guid.Data4[0] >> 6);
  }
  EXPECT_EQ(versions.size(), 16u);
  EXPECT_EQ(variants.size(), 4u);
}

TEST(Guid, RandomGuidsAreUniqueAndUnmarked) {
  ExpectUniqueUnmarked(&uuid_generate_random, 5000);
  ExpectUniqueUnmarked(&UuidCreate, 5000);  // this machine has a random device
}

TEST(Guid, TimeGuidsAreUniqueAndUnmarked) { ExpectUniqueUnmarked(&uuid_generate_time, 800); }

// Processes forked together run the same code for the same CPU time, and the
// CPU time can stand still between two words; any other input keeps the
// words apart.
TEST(Guid, TimeWordMixesWallClockCounterAndProcess) {
  const timespec cpu = {0, 153000};
  const timespec wall = {1700000000, 5};
  const timespec laterWall = {1700000000, 6};
  const uint64_t count = 7;
  const pid_t pid = 1000;
  const uint32_t word = TimeGuidWord(cpu, wall, count, pid);
  EXPECT_EQ(TimeGuidWord(cpu, wall, count, pid), word);
  EXPECT_NE(TimeGuidWord(cpu, wall, count, pid + 1), word) << "another process";
  EXPECT_NE(TimeGuidWord(cpu, wall, count + 1, pid), word) << "the next word";
  EXPECT_NE(TimeGuidWord(cpu, laterWall, count, pid), word) << "a later wall clock";
}

TEST(Guid, NullGuidIsLeftAlone) {
  uuid_generate_time(nullptr);
  uuid_generate_random(nullptr);
  UuidCreate(nullptr);
}

// Processes forked at the same moment run the same code with the same CPU
// time; the process id keeps their time-based GUIDs apart.
TEST(Guid, TimeGuidsDifferAcrossProcesses) {
  constexpr int kChildren = 8;
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  std::vector<pid_t> children;
  for (int c = 0; c < kChildren; ++c) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      GUID guid;
      uuid_generate_time(&guid);
      const bool written = ::write(fds[1], &guid, sizeof guid) == ssize_t(sizeof guid);
      ::_exit(written ? 0 : 1);
    }
    children.push_back(pid);
  }
  ::close(fds[1]);
  std::set<std::string> seen;
  GUID guid;
  while (::read(fds[0], &guid, sizeof guid) == ssize_t(sizeof guid)) seen.insert(Hex(guid));
  ::close(fds[0]);
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  EXPECT_EQ(seen.size(), size_t(kChildren));
}

}  // namespace
