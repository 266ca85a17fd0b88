#include "QLSave/recording/UuidCreate.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

constexpr uint32_t kCrc32Polynomial = 0xEDB88320u;  // IEEE 802.3, reflected
constexpr uint32_t kCrc32Start = 0xFFFFFFFFu;

struct Crc32Table {
  uint32_t entry[256];
};

// Entry i is the CRC remainder of the single byte i.
constexpr Crc32Table init_table() {
  Crc32Table table{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t remainder = i;
    for (int bit = 0; bit < 8; ++bit)
      remainder = (remainder & 1) ? (remainder >> 1) ^ kCrc32Polynomial : remainder >> 1;
    table.entry[i] = remainder;
  }
  return table;
}

// Complete before the first call on any thread.
constexpr Crc32Table CRC32 = init_table();

constexpr char kUrandomPath[] = "/dev/urandom";
constexpr char kRandomPath[] = "/dev/random";

// A failed read of the device is retried this many times in a row; the next
// failure ends the reading.
constexpr int kMaxReadRetries = 17;
// rand() is called this many times, at most, after each reseed.
constexpr unsigned kMaxDiscardedRands = 0x1F;
constexpr int kRandShift = 7;

constexpr int kTimeWords = 4;
constexpr useconds_t kTimeWordPauseUs = 100;

// Counts the words of time-based GUIDs made in this process.
std::atomic<uint64_t> g_timeWordCount{0};

bool have_random_source() {
  struct stat st;
  return ::stat(kRandomPath, &st) == 0 || ::stat(kUrandomPath, &st) == 0;
}

bool AllZero(const GUID& guid) {
  static constexpr GUID kNil = {};
  return std::memcmp(&guid, &kNil, sizeof guid) == 0;
}

}  // namespace

uint32_t TimeGuidWord(const timespec& cpuTime, const timespec& wallTime, uint64_t count, pid_t pid) {
  uint8_t input[sizeof cpuTime + sizeof wallTime + sizeof count + sizeof pid];
  size_t used = 0;
  auto append = [&](const void* field, size_t size) {
    std::memcpy(input + used, field, size);
    used += size;
  };
  append(&cpuTime, sizeof cpuTime);
  append(&wallTime, sizeof wallTime);
  append(&count, sizeof count);
  append(&pid, sizeof pid);
  return crc32(input, int(used));
}

uint32_t crc32(uint8_t* buf, int len) {
  if (buf == nullptr || len <= 0) return 0;
  uint32_t crc = kCrc32Start;
  for (int i = 0; i < len; ++i) crc = (crc >> 8) ^ CRC32.entry[(crc ^ buf[i]) & 0xFF];
  return ~crc;
}

int random_get_fd() {
  struct timeval now;
  ::gettimeofday(&now, nullptr);
  int fd = ::open(kUrandomPath, O_RDONLY | O_CLOEXEC);
  if (fd < 0) fd = ::open(kRandomPath, O_RDONLY | O_NONBLOCK | O_CLOEXEC);

  std::srand((uint32_t(::getpid()) << 16) ^ uint32_t(::getuid()) ^ uint32_t(now.tv_sec) ^
             uint32_t(now.tv_usec));
  ::gettimeofday(&now, nullptr);
  for (unsigned n = (uint32_t(now.tv_sec) ^ uint32_t(now.tv_usec)) & kMaxDiscardedRands; n > 0; --n)
    std::rand();
  return fd;
}

void random_get_bytes(void* buf, size_t nbytes) {
  if (buf == nullptr) return;
  uint8_t* bytes = static_cast<uint8_t*>(buf);
  const int fd = random_get_fd();
  if (fd >= 0) {
    size_t got = 0;
    int failures = 0;
    while (got < nbytes) {
      const ssize_t n = ::read(fd, bytes + got, nbytes - got);
      if (n > 0) {
        got += size_t(n);
        failures = 0;
      } else if (++failures > kMaxReadRetries) {
        break;
      }
    }
    ::close(fd);
  }
  for (size_t i = 0; i < nbytes; ++i) bytes[i] ^= uint8_t(std::rand() >> kRandShift);
}

void uuid_generate_time(GUID* out) {
  if (out == nullptr) return;
  uint8_t* bytes = reinterpret_cast<uint8_t*>(out);
  for (int i = 0; i < kTimeWords; ++i) {
    // The CPU time alone repeats between processes and can stand still
    // between calls; the wall clock, the word counter and the process id keep
    // the words apart. A clock that cannot be read counts as zero.
    struct timespec cpuTime = {};
    struct timespec wallTime = {};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpuTime);
    ::clock_gettime(CLOCK_REALTIME, &wallTime);
    const uint32_t word = TimeGuidWord(cpuTime, wallTime,
                                       g_timeWordCount.fetch_add(1, std::memory_order_relaxed),
                                       ::getpid());
    std::memcpy(bytes + i * sizeof word, &word, sizeof word);
    ::usleep(kTimeWordPauseUs);
  }
}

void uuid_generate_random(GUID* out) {
  if (out == nullptr) return;
  std::memset(out, 0, sizeof *out);
  random_get_bytes(out, sizeof *out);
  if (AllZero(*out)) uuid_generate_time(out);
}

void UuidCreate(GUID* guid) {
  if (have_random_source())
    uuid_generate_random(guid);
  else
    uuid_generate_time(guid);
}
