/*
 * Implements the byte codes of the delta records: stop-bit integers and strings,
 * sign-and-magnitude tick, price, volume and minute codes whose length sits in a flag or class
 * field, and the stock-code and industry-type expansions. Each decoder that takes nAvail returns
 * -1 when its code would reach past nAvail. The forms without it pass the longest code the format
 * allows, so their callers must supply that many readable bytes. The block compression calls only
 * pass lengths through.
 */
#include "QLSave/QLBaseFunctions.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "netframe/CompressHead.h"

namespace QLCODE {

namespace {

// Readable bytes the published decoders assume: the largest form of each code.
constexpr int kMaxTickBytes = 5;
constexpr int kMaxSidePriceBytes = 3;
constexpr int kMaxPriceBytes = 4;
constexpr int kMaxVolumeBytes = 5;
constexpr int kMaxMinuteBytes = 5;
constexpr int kMaxStockCodeBytes = 7;
constexpr int kTrusted = INT_MAX;  // strings: the framing guarantees the code

inline BYTE* Bytes(char* p) { return reinterpret_cast<BYTE*>(p); }
inline const BYTE* Bytes(const char* p) { return reinterpret_cast<const BYTE*>(p); }

inline uint64_t Magnitude(INT64 v) {
  return v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
}

template <typename T>
inline T Signed(bool negative, uint64_t magnitude) {
  // 0 - magnitude in unsigned form wraps to the two's-complement negative before the cast.
  return negative ? static_cast<T>(0 - magnitude) : static_cast<T>(magnitude);
}

// Byte i >= 1 of the tick and minute codes carries value bits 8i-1 to 8i+6.
inline void PutHighBytes7(BYTE* b, int n, uint64_t m) {
  // Example: with n = 2 and m = 300, byte 1 gets 300 >> 7 = 2, and GetHighBytes7 rebuilds 44 | 2
  // << 7 = 300 from byte 0's low seven bits.
  for (int i = 1; i < n; ++i) b[i] = static_cast<BYTE>(m >> (8 * i - 1));
}
inline uint64_t GetHighBytes7(const BYTE* b, int n) {
  uint64_t m = b[0] & 0x7F;
  for (int i = 1; i < n; ++i) m |= static_cast<uint64_t>(b[i]) << (8 * i - 1);
  return m;
}

// The side price code's nibble: two value bits and two class bits.
struct SideNibble {
  unsigned value_shift;
  unsigned class_shift;
};
inline SideNibble NibbleOf(char stype) {
  return stype == 'B' ? SideNibble{6, 4} : SideNibble{2, 0};
}

int EncodePriceCode(char* pbuffer, int delta) {
  BYTE* b = Bytes(pbuffer);
  const uint32_t m = static_cast<uint32_t>(Magnitude(delta));
  // Byte 0 keeps five value bits beside the sign and the length, and each further byte eight,
  // giving 5, 13, 21 or 29 bits. Example: 100 takes two bytes, 0x20 | 4 and 100 >> 5 = 3, and 4 +
  // 3 * 32 gives 100.
  const int n = m <= 31 ? 1 : m <= 8191 ? 2 : m <= 2097151 ? 3 : 4;
  b[0] = static_cast<BYTE>((delta < 0 ? 0x80 : 0) | ((n - 1) << 5) | (m & 0x1F));
  for (int i = 1; i < n; ++i) b[i] = static_cast<BYTE>(m >> (8 * i - 3));
  return n;
}

// Stock-code prefixes by kind (0, 1, 2, 3 and above) and selector; null: none.
const char* const kStockPrefix[4][16] = {
    {"000", "001", "002", "003", "006", "030", "031", "032", "037", "038",
     "039", "100", "184", "200", "201", nullptr},
    {"010", "100", "110", "120", "500", "510", "520", "570", "580", "590",
     "600", "601", "602", "900", "901", nullptr},
    {"400", "401", "410", "411", "420", "421", "430", "431", "440", "440",
     nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"000", "001", "002", "003", "004", "005", "006", "007", "008", "01",
     "02", "03", "04", "08", "09", nullptr},
};

}  // namespace

int CalcNeedByte_SIGNED(INT64 nNum) {
  const uint64_t m = Magnitude(nNum);
  int n = 1;
  while (n < 10 && m >= (uint64_t(1) << (7 * n - 1))) ++n;
  return n;
}

int Encode_INT64(BYTE* pData, INT64 nNum) {
  const int n = CalcNeedByte_SIGNED(nNum);
  INT64 v = nNum;
  // Groups go big-endian with the stop bit on the last byte. Example: 200 needs two bytes, 1 and
  // 0x80 | 72.
  pData[n - 1] = static_cast<BYTE>((v & 0x7F) | 0x80);
  for (int i = n - 2; i >= 0; --i) {
    v >>= 7;  // arithmetic: the groups are those of the two's-complement form
    pData[i] = static_cast<BYTE>(v & 0x7F);
  }
  // Bit 6 of the first byte marks a negative value.
  if (nNum < 0) pData[0] |= 0x40;
  return n;
}

int Encode_INT32(BYTE* pData, INT32 nNum) { return Encode_INT64(pData, nNum); }

int Decode_INT32(BYTE* pData, INT32& nNum) {
  return Decode_INT32(pData, kMaxStopBitBytes, nNum);
}

int Encode_ASCIIString(BYTE* pData, char* pASCIIString, int nMaxLen) {
  const int len = (nMaxLen > 0 && pASCIIString != nullptr)
                      ? static_cast<int>(strnlen(pASCIIString, nMaxLen))
                      : 0;
  if (len == 0) {
    pData[0] = 0x80;
    return 1;
  }
  std::memcpy(pData, pASCIIString, len);
  // The stop bit on the last character ends the string; an empty string is the single byte 0x80.
  pData[len - 1] |= 0x80;
  return len;
}

int Decode_ASCIIString(const BYTE* pData, int nAvail, char* pASCIIString,
                       int nMaxLen) {
  int last = 0;
  while (last < nAvail && !(pData[last] & 0x80)) ++last;
  if (last >= nAvail) return -1;
  const int total = last + 1;
  if (nMaxLen > 0) {
    // A leading 0x80 is the empty string. Otherwise at most nMaxLen - 1 characters are kept with
    // their stop bit cleared, but the whole code's length is returned.
    const int stored = pData[0] == 0x80 ? 0 : std::min(total, nMaxLen - 1);
    for (int i = 0; i < stored; ++i) pASCIIString[i] = static_cast<char>(pData[i] & 0x7F);
    pASCIIString[stored] = '\0';
  }
  return total;
}

int Decode_ASCIIString(BYTE* pData, char* pASCIIString, int nMaxLen) {
  return Decode_ASCIIString(pData, kTrusted, pASCIIString, nMaxLen);
}

int Encode_CNString(BYTE* pData, char* pCNString, int nMaxLen) {
  int len = (nMaxLen > 0 && pCNString != nullptr)
                ? static_cast<int>(strnlen(pCNString, nMaxLen))
                : 0;
  if (len == 0) return Encode_INT32(pData, 0);
  while (len > 1 && pCNString[len - 1] == ' ') --len;  // keep the first byte
  // The length prefix is a stop-bit integer, and the bytes follow it unchanged.
  const int n = Encode_INT32(pData, len);
  std::memcpy(pData + n, pCNString, len);
  return n + len;
}

int Decode_CNString(const BYTE* pData, int nAvail, char* pCNString,
                    int nMaxLen) {
  INT32 len = 0;
  const int n = Decode_INT32(pData, nAvail, len);
  if (n < 0) return -1;
  // A zero or negative length is read as an empty string.
  if (len <= 0) {
    if (nMaxLen > 0) pCNString[0] = '\0';
    return n;
  }
  if (len > nAvail - n) return -1;
  if (nMaxLen > 0) {
    const int stored = std::min(len, nMaxLen - 1);
    std::memcpy(pCNString, pData + n, stored);
    pCNString[stored] = '\0';
  }
  return n + len;
}

int Decode_CNString(BYTE* pData, char* pCNString, int nMaxLen) {
  return Decode_CNString(pData, kTrusted, pCNString, nMaxLen);
}

int compressTickData_Tick(char* pbuffer, char& flag, INT64 delta) {
  if (delta == 0) {
    flag = 0;
    return 0;
  }
  BYTE* b = Bytes(pbuffer);
  const uint64_t m = Magnitude(delta);
  // n bytes hold 7 + 8(n - 1) value bits: 127 for one, 32767 for two. The size goes out through
  // flag because the code itself carries none.
  const int n = m <= 127 ? 1 : m <= 32767 ? 2 : m <= 8388607 ? 3 : m <= 2147483647 ? 4 : 5;
  b[0] = static_cast<BYTE>((delta < 0 ? 0x80 : 0) | (m & 0x7F));
  PutHighBytes7(b, n, m);
  flag = static_cast<char>(n);
  return n;
}

int decompressTickData_Tick(const char* pbuffer, int nAvail, char flag,
                            INT64& delta) {
  const int size = flag & 7;
  // Sizes 1-4 are taken as given; any other value reads the five-byte form.
  const int n = (size >= 1 && size <= 4) ? size : kMaxTickBytes;
  if (nAvail < n) return -1;
  const BYTE* b = Bytes(pbuffer);
  delta = Signed<INT64>(b[0] & 0x80, GetHighBytes7(b, n));
  return n;
}

int decompressTickData_Tick(char* pbuffer, char flag, INT64& delta) {
  return decompressTickData_Tick(pbuffer, kMaxTickBytes, flag, delta);
}

int compressTickData_BSPrice(char& bsflag, char* pbuffer, int delta, char stype) {
  const SideNibble side = NibbleOf(stype);
  BYTE* b = Bytes(pbuffer);
  const uint32_t m = static_cast<uint32_t>(Magnitude(delta));
  unsigned cls;
  int n;
  // The two low bits of the magnitude live in the flag nibble. Class 1 needs no byte, class 2 one
  // (10 bits, up to 1023), class 3 three. Example: 1000 is class 2, with byte 250 and nibble bits
  // 0.
  if (m <= 3) {
    cls = 1;
    n = 0;
  } else if (m <= 1023) {
    cls = 2;
    n = 1;
  } else {
    cls = 3;
    n = 3;
  }
  for (int i = 0; i < n; ++i) b[i] = static_cast<BYTE>(m >> (2 + 8 * i));
  // 'B' uses the high nibble, any other side the low one. No sign is coded, so the decoder yields
  // the magnitude.
  bsflag = static_cast<char>(static_cast<BYTE>(bsflag) | ((m & 3) << side.value_shift) |
                             (cls << side.class_shift));
  return n;
}

int decompressTickData_BSPrice(char bsflag, const char* pbuffer, int nAvail,
                               int& delta, char stype) {
  const SideNibble side = NibbleOf(stype);
  const BYTE f = static_cast<BYTE>(bsflag);
  const unsigned cls = (f >> side.class_shift) & 3;
  // Class 0 counts as no bytes, the value being just the nibble's two bits.
  const int n = cls == 2 ? 1 : cls == 3 ? 3 : 0;
  if (nAvail < n) return -1;
  const BYTE* b = Bytes(pbuffer);
  uint32_t m = (f >> side.value_shift) & 3;
  for (int i = 0; i < n; ++i) m |= static_cast<uint32_t>(b[i]) << (2 + 8 * i);
  delta = static_cast<int>(m);
  return n;
}

int decompressTickData_BSPrice(char bsflag, char* pbuffer, int& delta, char stype) {
  return decompressTickData_BSPrice(bsflag, pbuffer, kMaxSidePriceBytes, delta, stype);
}

int compressTickData_BSPrice(char* pbuffer, int delta) { return EncodePriceCode(pbuffer, delta); }
int decompressTickData_BSPrice(char* pbuffer, int& delta) {
  return decompressTickData_BSPrice(pbuffer, kMaxPriceBytes, delta);
}
int compressTickData_Data(char* pbuffer, int delta) { return EncodePriceCode(pbuffer, delta); }
int decompressTickData_Data(char* pbuffer, int& delta) {
  return decompressTickData_BSPrice(pbuffer, kMaxPriceBytes, delta);
}

int compressTickData_BSVolume(char* pbuffer, INT64 delta) {
  BYTE* b = Bytes(pbuffer);
  uint64_t m = Magnitude(delta);
  // Values beyond the 34-bit quotient lose their last digits.
  if (m > 1717986918400ull) {
    // 17179869184 is 2^34; each tenfold threshold drops one more digit.
    m -= m % 1000;
  } else if (m > 171798691840ull) {
    m -= m % 100;
  } else if (m > 17179869184ull) {
    m -= m % 10;
  }
  // The unit is the largest of 1000, 100 and 10 dividing the rounded magnitude, with code 3, 2 or
  // 1; zero takes unit 1000.
  unsigned unit_code = 0;
  uint64_t unit = 1;
  if (m % 1000 == 0) {
    unit_code = 3;
    unit = 1000;
  } else if (m % 100 == 0) {
    unit_code = 2;
    unit = 100;
  } else if (m % 10 == 0) {
    unit_code = 1;
    unit = 10;
  }
  const uint64_t q = m / unit;
  const unsigned head = (delta < 0 ? 0x80 : 0) | (unit_code << 5);
  // Quotients up to 15 fit in byte 0. Larger ones set 0x10, store follow - 1 in bits 2-3 with two
  // quotient bits, then 8 bits per following byte. Example: 25000 gives unit 1000, q 25, and bytes
  // 0x71 and 6.
  if (q <= 15) {
    b[0] = static_cast<BYTE>(head | q);
    return 1;
  }
  const int follow = q <= 1023 ? 1 : q <= 262143 ? 2 : q <= 67108863 ? 3 : 4;
  b[0] = static_cast<BYTE>(head | 0x10 | ((follow - 1) << 2) | (q & 3));
  for (int i = 1; i <= follow; ++i) b[i] = static_cast<BYTE>(q >> (2 + 8 * (i - 1)));
  return follow + 1;
}

int decompressTickData_BSVolume(char* pbuffer, INT64& delta) {
  return decompressTickData_BSVolume(pbuffer, kMaxVolumeBytes, delta);
}

int compressOneMinuteData(char* pbuffer, char& flag, INT64 delta) {
  if (delta <= 0) {  // negative values cannot be coded; they count as 0
    flag = 0;
    return 0;
  }
  BYTE* b = Bytes(pbuffer);
  const uint64_t v = static_cast<uint64_t>(delta);
  int n;
  unsigned f;
  BYTE long_form = 0;
  // Four and five bytes reuse flags 1 and 2, with bit 7 of byte 0 marking the long form.
  if (v <= 127) {
    n = 1, f = 1;
  } else if (v <= 32767) {
    n = 2, f = 2;
  } else if (v <= 8388607) {
    n = 3, f = 3;
  } else if (v <= 2147483647) {
    n = 4, f = 1, long_form = 0x80;
  } else {
    n = 5, f = 2, long_form = 0x80;
  }
  // Byte 0 is ORed into, so it must hold zero before the call.
  b[0] |= static_cast<BYTE>(long_form | (v & 0x7F));
  PutHighBytes7(b, n, v);
  flag = static_cast<char>(f);
  return n;
}

int decompressOneMinuteData(const char* pbuffer, int nAvail, char flag,
                            INT64& delta) {
  const int f = flag & 3;
  if (f == 0) {
    delta = 0;
    return 0;
  }
  if (nAvail < 1) return -1;
  const BYTE* b = Bytes(pbuffer);
  // Flag 3 with the long-form bit also reads five bytes.
  const int n = (b[0] & 0x80) ? (f == 1 ? 4 : 5) : f;
  if (nAvail < n) return -1;
  delta = static_cast<INT64>(GetHighBytes7(b, n));
  return n;
}

int decompressOneMinuteData(char* pbuffer, char flag, INT64& delta) {
  return decompressOneMinuteData(pbuffer, kMaxMinuteBytes, flag, delta);
}

int decompressChnIndustryType(char chType, char* pchIndustryCode) {
  const unsigned t = static_cast<BYTE>(chType);
  // Example: 5 gives "C2" and 13 gives "D"; values above 22 leave the buffer as it was. One byte
  // is always reported consumed.
  if (t == 0) {
    pchIndustryCode[0] = '\0';
  } else if (t <= 2) {
    pchIndustryCode[0] = static_cast<char>('A' + t - 1);
    pchIndustryCode[1] = '\0';
  } else if (t <= 12) {
    pchIndustryCode[0] = 'C';
    pchIndustryCode[1] = static_cast<char>('0' + t - 3);
    pchIndustryCode[2] = '\0';
  } else if (t <= 22) {
    pchIndustryCode[0] = static_cast<char>('D' + t - 13);
    pchIndustryCode[1] = '\0';
  }
  return 1;
}

int decompressStockCode(char* pCode, const char* chFlag, int nAvail) {
  if (nAvail < 1) return -1;
  const BYTE selector = Bytes(chFlag)[0];
  const unsigned kind = selector & 0x0F;
  // The low nibble is the kind (3 and above share a row), and the high nibble picks the prefix; a
  // null entry means no prefix.
  const char* prefix = kStockPrefix[std::min(kind, 3u)][selector >> 4];
  const int prefix_len = prefix ? static_cast<int>(std::strlen(prefix)) : 0;
  // The prefix replaces leading code characters, so only 6 - prefix_len code bytes follow the
  // selector. A three-character prefix consumes 4 bytes, no prefix 7.
  const int consumed = 1 + 6 - prefix_len;
  if (nAvail < consumed) return -1;
  // pCode receives the kind byte, then six code characters, with no terminator written.
  pCode[0] = static_cast<char>(kind);
  std::memcpy(pCode + 1, prefix ? prefix : "", prefix_len);
  std::memcpy(pCode + 1 + prefix_len, chFlag + 1, 6 - prefix_len);
  return consumed;
}

int decompressStockCode(char* pCode, char* chFlag) {
  return decompressStockCode(pCode, chFlag, kMaxStockCodeBytes);
}

char* pqz_CompressData(char* pBuffer, int nDataLen, int& nCompressLen) {
  long block_len = 0;
  char* block = CompressBlock(pBuffer, nDataLen, block_len);
  nCompressLen = static_cast<int>(block_len);
  return block;
}

char* pqz_DecompressData(char* pBuffer, int nDataLen, int& nDecompressLen) {
  // nDecompressLen goes in as the expected length and comes back as the length DecompressBlock
  // reports.
  long data_len = nDecompressLen;
  char* data = DecompressBlock(pBuffer, nDataLen, data_len);
  nDecompressLen = static_cast<int>(data_len);
  return data;
}

// Both report failure and touch nothing.
bool getinfo_ZPKFile(const char*, int&, int&, int&) { return false; }
bool setinfo_ZPKFile(const char*, int, int, int) { return false; }

}  // namespace QLCODE
