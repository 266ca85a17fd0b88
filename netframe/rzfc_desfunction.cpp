/*
 * Implements the DES unit on d3des's MakeDesSchedule and desfunc. dessetkey schedules an 8-byte
 * key both ways into per-thread arrays, and endes and dedes run one block in place through Crypt.
 * desinit and desdone only change the atomic desmode. SafeDesEncrypt and SafeDesDecrypt take csDes
 * and set the key on the calling thread. They work block by block, scrambling bytes after
 * encryption and unscrambling them before decryption.
 */
#include "netframe/rzfc_desfunction.h"

#include <cstring>

#include "netframe/BlockingQueue.h"
#include "netframe/d3des.h"

std::atomic<bool> pub_bDesIniFlag{false};

namespace {

constexpr int kShuffle[10] = {1, 3, 9, 0, 2, 4, 8, 5, 7, 6};
constexpr int kDesBlock = 8;

// Serialises the SafeDes wrappers. Built while the library loads.
MutexLock csDes;

// The mode desinit recorded, or kNoDesMode while the unit is not set up.
constexpr int kNoDesMode = -1;
std::atomic<int> desmode{kNoDesMode};

// The calling thread's current key, scheduled for encryption and decryption.
thread_local DesSchedule knEncrypt;
thread_local DesSchedule knDecrypt;

void Crypt(char* block, const uint32_t* schedule) {
  unsigned char* bytes = reinterpret_cast<unsigned char*>(block);
  uint32_t work[2];
  scrunch(bytes, work);
  desfunc(work, schedule);
  unscrun(work, bytes);
}

char* Block(unsigned char* bytes) { return reinterpret_cast<char*>(bytes); }

}  // namespace

int desinit(int mode) {
  if (desmode.load() != kNoDesMode) return DES_OK;
  if (mode != DES_MODE_STANDARD) return DES_REFUSED;
  desmode.store(mode);
  return DES_OK;
}

int desdone() { return desmode.exchange(kNoDesMode) == kNoDesMode ? DES_REFUSED : DES_OK; }

void dessetkey(const char* key) {
  const unsigned char* k = reinterpret_cast<const unsigned char*>(key);
  MakeDesSchedule(k, EN0, knEncrypt);
  MakeDesSchedule(k, DE1, knDecrypt);
}

void endes(char* block) { Crypt(block, knEncrypt); }

void dedes(char* block) { Crypt(block, knDecrypt); }

void SafeDesScramble(unsigned char* buf, int len) {
  for (int g = 0; g + 10 <= len; g += 10) {
    unsigned char old[10];
    std::memcpy(old, buf + g, 10);
    for (int j = 0; j < 10; ++j) buf[g + j] = old[kShuffle[j]];
  }
  // With len 16, bytes 0-9 are shuffled and bytes 10-15 stay in place; then byte 0 gains 96 and
  // byte 15 gains 81.
  for (int i = 0; i < len; ++i) buf[i] = static_cast<unsigned char>(buf[i] + 96u - unsigned(i));
}

void SafeDesUnscramble(unsigned char* buf, int len) {
  // Undoes the steps in reverse order: the offset first, then each group is written back through
  // kShuffle.
  for (int i = 0; i < len; ++i) buf[i] = static_cast<unsigned char>(buf[i] + unsigned(i) - 96u);
  for (int g = 0; g + 10 <= len; g += 10) {
    unsigned char old[10];
    std::memcpy(old, buf + g, 10);
    for (int j = 0; j < 10; ++j) buf[g + kShuffle[j]] = old[j];
  }
}

void SafeDesEncrypt(const char* key, const unsigned char* in, int len, unsigned char* out) {
  if (len <= 0) return;
  MutexLockGuard guard(csDes);
  std::memcpy(out, in, len);
  dessetkey(key);
  // With len 13, whole is 8: three zero bytes at out + 13 complete the second block before it is
  // enciphered, and only the first 13 bytes are scrambled.
  const int whole = len - len % kDesBlock;
  for (int i = 0; i < whole; i += kDesBlock) endes(Block(out + i));
  if (whole < len) {
    std::memset(out + len, 0, whole + kDesBlock - len);
    endes(Block(out + whole));
  }
  SafeDesScramble(out, len);
}

void SafeDesDecrypt(const char* key, unsigned char* in, int len, unsigned char* out) {
  if (len <= 0) return;
  MutexLockGuard guard(csDes);
  SafeDesUnscramble(in, len);
  dessetkey(key);
  const int whole = len - len % kDesBlock;
  for (int i = 0; i < whole; i += kDesBlock) {
    std::memcpy(out + i, in + i, kDesBlock);
    dedes(Block(out + i));
  }
  if (whole < len) {
    char last[kDesBlock] = {};
    std::memcpy(last, in + whole, len - whole);
    dedes(last);
    std::memcpy(out + whole, last, len - whole);
  }
}
