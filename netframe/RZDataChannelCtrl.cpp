/*
 * Implements the data channel by handing compression to CompressBlock and DecompressBlock and DES
 * to SafeDesEncrypt, SafeDesDecrypt and the d3des routines, and reads file facts with stat and
 * stdio. Single DES sets the DES unit up once; triple DES prepares its key schedules again on
 * every call, so no call depends on an earlier one.
 */
#include "netframe/RZDataChannelCtrl.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>

#include "netframe/CompressHead.h"
#include "netframe/d3des.h"
#include "netframe/rzfc_desfunction.h"

const char RZDefineFileKey[50][8] = {};

namespace {

// Triple DES of len bytes from in to out with the schedules des3key set for
// mode; the schedules belong to this thread.
void Crypt3Des(const char* key, short mode, const unsigned char* in, int len, unsigned char* out) {
  // A zero or negative length leaves out untouched.
  if (len <= 0) return;
  des3key(reinterpret_cast<const unsigned char*>(key), mode);
  // The rounds run in place on out, so the input is copied there first unless both are one buffer.
  if (in != out) std::memcpy(out, in, len);
  // Example: len 13 gives whole 8; the first block is enciphered as is, then bytes 13 to 15 are
  // zeroed and bytes 8 to 15 enciphered as the second block.
  const int whole = len - len % 8;
  for (int i = 0; i < whole; i += 8) Ddes(out + i, out + i);
  if (whole < len) {
    std::memset(out + len, 0, whole + 8 - len);
    Ddes(out + whole, out + whole);
  }
}

// Sets the DES unit up on the first single-DES call; desinit is idempotent,
// so two first calls at once are harmless.
void InitDesOnce() {
  if (pub_bDesIniFlag.load()) return;
  desinit(DES_MODE_STANDARD);
  // Stored only after desinit returns, so a thread that sees the flag set never uses a unit still
  // being set up.
  pub_bDesIniFlag.store(true);
}

void PrintLine(const char* pszText) {
  std::fputs(pszText, stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

void ReplaceAll(std::string& text, const char* from, const char* to) {
  const size_t fromLen = std::strlen(from);
  const size_t toLen = std::strlen(to);
  // The search resumes past the inserted text, so a replacement is never rescanned.
  for (size_t pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + toLen))
    text.replace(pos, fromLen, to);
}

}  // namespace

char* CRZDataChannelCtrl::CompressData(const char* pData, long nLen, long& nOutLen) {
  return CompressBlock(pData, nLen, nOutLen);
}

char* CRZDataChannelCtrl::DecompressData(const char* pBlock, long nLen, long& nOutLen) {
  return DecompressBlock(pBlock, nLen, nOutLen);
}

bool CRZDataChannelCtrl::RZSafeDesEncrypt(const char* key, unsigned char* in, int len,
                                          unsigned char* out) {
  InitDesOnce();
  SafeDesEncrypt(key, in, len, out);
  return true;
}

bool CRZDataChannelCtrl::RZSafeDesDecrypt(const char* key, unsigned char* in, int len,
                                          unsigned char* out) {
  InitDesOnce();
  SafeDesDecrypt(key, in, len, out);
  return true;
}

bool CRZDataChannelCtrl::RZSafe3DesEncrypt(const char* key, int, unsigned char* in, int len,
                                           unsigned char* out) {
  // EN0 here and DE1 below choose the direction des3key prepares its three schedules for.
  Crypt3Des(key, EN0, in, len, out);
  return true;
}

bool CRZDataChannelCtrl::RZSafe3DesDecrypt(const char* key, int, unsigned char* in, int len,
                                           unsigned char* out) {
  Crypt3Des(key, DE1, in, len, out);
  return true;
}

bool CRZDataChannelCtrl::getinfo_ZPKFile(const char* pszFileName, long& nSize, long& nDate,
                                         long& nTime, bool) {
  struct stat st;
  if (::stat(pszFileName, &st) != 0) return false;
  struct tm local;
  if (localtime_r(&st.st_mtime, &local) == nullptr) return false;
  nSize = long(st.st_size);
  // Example: 09:05:07 gives 9*10000 + 5*100 + 7 = 90507.
  nDate = long(local.tm_year) * 10000 + local.tm_mon * 100 + local.tm_mday;
  nTime = long(local.tm_hour) * 10000 + local.tm_min * 100 + local.tm_sec;
  return true;
}

char* CRZDataChannelCtrl::read_ZPKFile(const char* pszFileName, long nOffset, long& nSize,
                                       long& nDate, long& nTime, int, bool) {
  // getinfo_ZPKFile sets nSize to the whole file's size first; the tail length is derived from it
  // below.
  if (!getinfo_ZPKFile(pszFileName, nSize, nDate, nTime, false)) {
    std::perror("Fail to read file");
    return nullptr;
  }
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(pszFileName, "rb"), &std::fclose);
  if (!file || std::fseek(file.get(), nOffset, SEEK_END) != 0) return nullptr;
  const long position = std::ftell(file.get());
  if (position < 0) return nullptr;
  // Example: a 100-byte file with nOffset -30 seeks to 70, so nSize becomes 30; nOffset 0 leaves 0
  // and returns null.
  nSize -= position;
  if (nSize <= 0) return nullptr;
  std::unique_ptr<char[]> data(new char[nSize]);
  if (std::fread(data.get(), 1, size_t(nSize), file.get()) != size_t(nSize)) return nullptr;
  return data.release();
}

void CRZDataChannelCtrl::ShowSystemMessageInfo(const char* pszText) { PrintLine(pszText); }

void CRZDataChannelCtrl::SetDebugInfo(const char* pszText) { PrintLine(pszText); }

bool TranslateFileName_HtmlToNormal(const char* pszSrc, char* pszDst) {
  std::string name(pszSrc);
  ReplaceAll(name, "%20", " ");
  ReplaceAll(name, "%2520", "%20");
  // Copies the terminator too; replacements only shorten the text, so it never outgrows src.
  // Example: "a%20b%2520c" becomes "a b%2520c", then "a b%20c".
  std::memcpy(pszDst, name.c_str(), name.size() + 1);
  return true;
}
