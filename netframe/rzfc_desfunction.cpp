#include "netframe/rzfc_desfunction.h"

#include <cstring>

#include "netframe/BlockingQueue.h"
#include "netframe/d3des.h"

namespace {

constexpr int kShuffle[10] = {1, 3, 9, 0, 2, 4, 8, 5, 7, 6};

// Guards the key schedule below. Built while the library loads.
MutexLock csDes;

// The current key's schedules, for encryption and for decryption.
DesSchedule knEncrypt;
DesSchedule knDecrypt;

void dessetkey(const char* key) {
  const unsigned char* k = reinterpret_cast<const unsigned char*>(key);
  MakeDesSchedule(k, EN0, knEncrypt);
  MakeDesSchedule(k, DE1, knDecrypt);
}

void Crypt(unsigned char* block, const uint32_t* schedule) {
  uint32_t work[2];
  scrunch(block, work);
  desfunc(work, schedule);
  unscrun(work, block);
}

void endes(unsigned char* block) { Crypt(block, knEncrypt); }
void dedes(unsigned char* block) { Crypt(block, knDecrypt); }

}  // namespace

void SafeDesScramble(unsigned char* buf, int len) {
  for (int g = 0; g + 10 <= len; g += 10) {
    unsigned char old[10];
    std::memcpy(old, buf + g, 10);
    for (int j = 0; j < 10; ++j) buf[g + j] = old[kShuffle[j]];
  }
  for (int i = 0; i < len; ++i) buf[i] = static_cast<unsigned char>(buf[i] + 96u - unsigned(i));
}

void SafeDesUnscramble(unsigned char* buf, int len) {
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
  const int whole = len - len % 8;
  for (int i = 0; i < whole; i += 8) endes(out + i);
  if (whole < len) {
    std::memset(out + len, 0, whole + 8 - len);
    endes(out + whole);
  }
  SafeDesScramble(out, len);
}

void SafeDesDecrypt(const char* key, unsigned char* in, int len, unsigned char* out) {
  if (len <= 0) return;
  MutexLockGuard guard(csDes);
  SafeDesUnscramble(in, len);
  dessetkey(key);
  const int whole = len - len % 8;
  for (int i = 0; i < whole; i += 8) {
    std::memcpy(out + i, in + i, 8);
    dedes(out + i);
  }
  if (whole < len) {
    unsigned char last[8] = {};
    std::memcpy(last, in + whole, len - whole);
    dedes(last);
    std::memcpy(out + whole, last, len - whole);
  }
}
