// The primitive codes of the market-data record stream: stop-bit integers,
// string codes, the small price, volume, tick and minute codes, packed stock
// codes, industry types and the pqz block (an LZRW3-A stream behind the
// 16-byte compression head). Stateless; callable from any thread.
//
// Encoders write into a caller-supplied buffer and return the bytes written.
// Decoders come in two forms. The published form trusts its input, as the
// record framing of its callers guarantees complete codes. The bounded form,
// for input that may be malformed, takes the number of readable bytes nAvail
// and returns -1, writing nothing, when the code does not fit in them.
#ifndef QLSAVE_QLBASEFUNCTIONS_H_
#define QLSAVE_QLBASEFUNCTIONS_H_

#include <cstdint>

#include "netframe/QLXAPIExport.h"

namespace QLCODE {

typedef unsigned char BYTE;
typedef int32_t INT32;
typedef int64_t INT64;

// Stop-bit integer: 7 payload bits per byte, most significant group first,
// bit 7 on the last byte; 1 to 5 bytes for 32-bit values, up to 10 for 64-bit.
QLXAPI_EXPORT int CalcNeedByte_SIGNED(INT64 nNum);
QLXAPI_EXPORT int Encode_INT64(BYTE* pData, INT64 nNum);
QLXAPI_EXPORT int Encode_INT32(BYTE* pData, INT32 nNum);
// A code of more than five bytes is refused: the result is -1 and at most
// five bytes are read.
constexpr int kMaxStopBitBytes = 5;
QLXAPI_EXPORT int Decode_INT32(BYTE* pData, INT32& nNum);
inline int Decode_INT32(const BYTE* pData, int nAvail, INT32& nNum);

// 7-bit text, bit 7 set on its last character; the empty text is 0x80.
QLXAPI_EXPORT int Encode_ASCIIString(BYTE* pData, char* pASCIIString, int nMaxLen);
// Stores at most nMaxLen - 1 characters and a terminator (nothing at all
// when nMaxLen <= 0) and returns the length of the whole code.
QLXAPI_EXPORT int Decode_ASCIIString(BYTE* pData, char* pASCIIString, int nMaxLen);
int Decode_ASCIIString(const BYTE* pData, int nAvail, char* pASCIIString, int nMaxLen);

// GBK text: a stop-bit length L, then L raw bytes.
QLXAPI_EXPORT int Encode_CNString(BYTE* pData, char* pCNString, int nMaxLen);
// Stores min(L, nMaxLen - 1) bytes and a terminator (nothing at all when
// nMaxLen <= 0) and returns the length of the whole code; a negative L counts
// as an empty text.
QLXAPI_EXPORT int Decode_CNString(BYTE* pData, char* pCNString, int nMaxLen);
int Decode_CNString(const BYTE* pData, int nAvail, char* pCNString, int nMaxLen);

// Tick code: sign and magnitude in 0 to 5 bytes; the size code (the byte
// count) travels outside the code. Sizes other than 1 to 4 read five bytes.
QLXAPI_EXPORT int compressTickData_Tick(char* pbuffer, char& flag, INT64 delta);
QLXAPI_EXPORT int decompressTickData_Tick(char* pbuffer, char flag, INT64& delta);
int decompressTickData_Tick(const char* pbuffer, int nAvail, char flag, INT64& delta);

// Side price code: a magnitude whose two low bits and size class live in one
// nibble of the shared flag byte ("B" the high nibble, any other side the
// low one), followed by 0, 1 or 3 bytes.
QLXAPI_EXPORT int compressTickData_BSPrice(char& bsflag, char* pbuffer, int delta, char stype);
QLXAPI_EXPORT int decompressTickData_BSPrice(char bsflag, char* pbuffer, int& delta, char stype);
int decompressTickData_BSPrice(char bsflag, const char* pbuffer, int nAvail, int& delta, char stype);

// Price code and data code (one format): sign, length class and magnitude in
// 1 to 4 self-sized bytes.
QLXAPI_EXPORT int compressTickData_BSPrice(char* pbuffer, int delta);
QLXAPI_EXPORT int decompressTickData_BSPrice(char* pbuffer, int& delta);
inline int decompressTickData_BSPrice(const char* pbuffer, int nAvail, int& delta);
QLXAPI_EXPORT int compressTickData_Data(char* pbuffer, int delta);
QLXAPI_EXPORT int decompressTickData_Data(char* pbuffer, int& delta);
inline int decompressTickData_Data(const char* pbuffer, int nAvail, int& delta);

// Volume code: sign, decimal unit (1 to 1,000) and quotient in 1 to 5 bytes.
QLXAPI_EXPORT int compressTickData_BSVolume(char* pbuffer, INT64 delta);
QLXAPI_EXPORT int decompressTickData_BSVolume(char* pbuffer, INT64& delta);
inline int decompressTickData_BSVolume(const char* pbuffer, int nAvail, INT64& delta);

// Minute code: a non-negative value in 0 to 5 bytes with a 2-bit flag kept
// outside the code. The encoder ORs into a cleared buffer.
QLXAPI_EXPORT int compressOneMinuteData(char* pbuffer, char& flag, INT64 delta);
QLXAPI_EXPORT int decompressOneMinuteData(char* pbuffer, char flag, INT64& delta);
int decompressOneMinuteData(const char* pbuffer, int nAvail, char flag, INT64& delta);

// One industry-type byte to its code ("", "A", "B", "C0".."C9", "D".."M");
// other values write nothing. Always 1.
QLXAPI_EXPORT int decompressChnIndustryType(char chType, char* pchIndustryCode);

// Packed stock code to the 8-byte form: byte 0 the kind, bytes 1 to 6 the
// code; byte 7 is not written. Returns 4, 5 or 7.
QLXAPI_EXPORT int decompressStockCode(char* pCode, char* chFlag);
int decompressStockCode(char* pCode, const char* chFlag, int nAvail);

// pqz block: the compression head and an LZRW3-A stream. Both return new[]
// buffers that the caller releases with delete[]; decompression returns the
// data followed by one NUL byte, or null (nDecompressLen untouched for a bad
// head, 0 for a stream that does not decode to the announced length).
QLXAPI_EXPORT char* pqz_CompressData(char* pBuffer, int nDataLen, int& nCompressLen);
QLXAPI_EXPORT char* pqz_DecompressData(char* pBuffer, int nDataLen, int& nDecompressLen);

// File-information stubs: always false, outputs untouched.
QLXAPI_EXPORT bool getinfo_ZPKFile(const char* pFileName, int& nDataLen, int& nFileDate, int& nFileTime);
QLXAPI_EXPORT bool setinfo_ZPKFile(const char* filename, int nDataLen, int nFileDate, int nFileTime);

// The bounded decoders of the values that every record carries, inline.

inline int Decode_INT32(const BYTE* pData, int nAvail, INT32& nNum) {
  if (nAvail < 1) return -1;
  uint32_t acc = (pData[0] & 0x40) ? 0xFFFFFFFFu : 0;  // the sign of the first group
  const int limit = nAvail < kMaxStopBitBytes ? nAvail : kMaxStopBitBytes;
  for (int i = 0; i < limit; ++i) {
    acc = (acc << 7) | (pData[i] & 0x7F);
    if (pData[i] & 0x80) {
      nNum = static_cast<INT32>(acc);
      return i + 1;
    }
  }
  return -1;
}

inline int decompressTickData_BSPrice(const char* pbuffer, int nAvail, int& delta) {
  if (nAvail < 1) return -1;
  const BYTE* b = reinterpret_cast<const BYTE*>(pbuffer);
  const int n = ((b[0] >> 5) & 3) + 1;
  if (nAvail < n) return -1;
  uint32_t m = b[0] & 0x1F;
  for (int i = 1; i < n; ++i) m |= static_cast<uint32_t>(b[i]) << (8 * i - 3);
  delta = static_cast<int>((b[0] & 0x80) ? 0 - m : m);
  return n;
}

inline int decompressTickData_Data(const char* pbuffer, int nAvail, int& delta) {
  return decompressTickData_BSPrice(pbuffer, nAvail, delta);
}

inline int decompressTickData_BSVolume(const char* pbuffer, int nAvail, INT64& delta) {
  static constexpr uint64_t kUnits[4] = {1, 10, 100, 1000};
  if (nAvail < 1) return -1;
  const BYTE* b = reinterpret_cast<const BYTE*>(pbuffer);
  const uint64_t unit = kUnits[(b[0] >> 5) & 3];
  uint64_t q;
  int n = 1;
  if (!(b[0] & 0x10)) {
    q = b[0] & 0x0F;
  } else {
    const int follow = ((b[0] >> 2) & 3) + 1;
    n += follow;
    if (nAvail < n) return -1;
    q = b[0] & 3;
    for (int i = 1; i <= follow; ++i) q |= static_cast<uint64_t>(b[i]) << (2 + 8 * (i - 1));
  }
  const uint64_t m = unit * q;
  delta = static_cast<INT64>((b[0] & 0x80) ? 0 - m : m);
  return n;
}

}  // namespace QLCODE

#endif  // QLSAVE_QLBASEFUNCTIONS_H_
