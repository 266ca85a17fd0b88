/*
 * Encodes bytes as Base64: Encode and EncodeUnwrapped both forward to EncodeLines, differing only
 * in whether a CR LF may follow a group. EncodeLines turns each whole 3-byte group into four
 * characters, pads a trailing one or two bytes with '=', and ends the output with a NUL.
 */
#include "netframe/CBase64Coding.h"

namespace {
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr int kLineLength = 72;
}  // namespace

int CBase64Coding::Encode(const char* src, int len, char* dst) {
  return EncodeLines(src, len, dst, true);
}

int CBase64Coding::EncodeUnwrapped(const char* src, int len, char* dst) {
  return EncodeLines(src, len, dst, false);
}

int CBase64Coding::EncodeLines(const char* src, int len, char* dst, bool breakLines) {
  // An unsigned view keeps bytes above 0x7F from being sign-extended when they are shifted into a
  // group.
  const unsigned char* in = reinterpret_cast<const unsigned char*>(src);
  int written = 0;
  int i = 0;
  // A len of zero or below skips this loop, and rest is then not positive, so only the NUL is
  // written.
  for (; i + 3 <= len; i += 3) {
    const unsigned group = (unsigned(in[i]) << 16) | (unsigned(in[i + 1]) << 8) | in[i + 2];
    dst[written++] = kAlphabet[(group >> 18) & 63];
    dst[written++] = kAlphabet[(group >> 12) & 63];
    dst[written++] = kAlphabet[(group >> 6) & 63];
    dst[written++] = kAlphabet[group & 63];
    if (breakLines && written % kLineLength == 0) {
      dst[written++] = '\r';
      dst[written++] = '\n';
    }
  }
  const int rest = len - i;
  if (rest > 0) {
    // With one byte 'M' (0x4D) left, the group is 0x4D0000, and the output is "TQ==".
    const unsigned group = (unsigned(in[i]) << 16) | (rest == 2 ? unsigned(in[i + 1]) << 8 : 0u);
    dst[written++] = kAlphabet[(group >> 18) & 63];
    dst[written++] = kAlphabet[(group >> 12) & 63];
    dst[written++] = rest == 2 ? kAlphabet[(group >> 6) & 63] : '=';
    dst[written++] = '=';
  }
  dst[written] = '\0';
  return 1;
}
