// Code-table block, file payload and linked-code record codecs.
#include <algorithm>
#include <cstring>
#include <memory>

#include "QLSave/MemSave.h"
#include "QLSave/QLBaseFunctions.h"
#include "QLSave/StreamRecordKinds.h"
#include "common/LittleEndian.h"

namespace {

typedef unsigned char BYTE;

// An entry holds at least its length, format, code-mask, option-mask and
// name-length bytes.
constexpr int kMinEntryLen = 5;
// The first entry carries the first six code characters raw.
constexpr int kCodeHeadChars = 6;
// The first entry needs its five header bytes plus the six raw code characters, so it must be at
// least 11 bytes long.
constexpr int kFirstEntryValues = 5 + kCodeHeadChars;
// Code characters from the seventh on, terminator included.
constexpr int kMaxCodeSuffix = 26;
// Names are carried with at most 16 bytes.
constexpr int kMaxNameBytes = 16;
// The linked-code head is the two-byte record number, the type byte, the two-byte record length
// and the two-byte link count, in the order CompressDynData_LinkedCode writes them.
constexpr int kLinkedCodeHead = 7;
constexpr BYTE kLinkedCodeType = StreamRecord::kSkippedLongType;
// Suffix terminator of a security priced with one decimal.
constexpr BYTE kOneDecimalMark = 0xC0;

// This is indexed by the top two bits of the format byte. CompressCodeTable writes 0x00, 0x40 and
// 0x80 for 0, 2 and 3 decimals and 0xC0 for any other value, so a decimal count of 1 first decodes
// as 4 and is then corrected by the suffix mark.
const char kDecimals[4] = {0, 2, 3, 4};
// This is indexed by bits 4 and 5 of the format byte. The encoder sets those bits only for chVol 1
// to 3, so index 0 stands for every other value.
const unsigned char kVolumeUnits[4] = {1, 10, 100, 232};

inline int32_t ReadInt32(const BYTE* p) { return int32_t(LittleEndian::Read32(p)); }

// Bytes of a GBK text to keep when it is cut to at most `limit` bytes: a
// double-byte character (lead byte 0x81 to 0xFE) is kept whole or dropped.
int GbkPrefixLen(const char* text, size_t field, int limit) {
  // strnlen stops at the field's size when the text has no NUL.
  const int len = int(strnlen(text, field));
  if (len <= limit) return len;
  int i = 0;
  while (i < limit) {
    // Example with limit 3: for bytes 0xB0 0xA1 0xB0 0xA1, i goes from 0 to 2, then 2+2 exceeds 3,
    // so 2 is returned and the second character is dropped whole.
    const int step = BYTE(text[i]) >= 0x81 ? 2 : 1;
    if (i + step > limit) break;
    i += step;
  }
  return i;
}

// Decodes one entry whose L bytes are readable; -1 when a value, a name or
// the code suffix reaches beyond L or L is below the minimum.
// Of the running values, entries change the type and the currency; lot size,
// GUID and id are taken from the previous entry when absent.
int DecodeEntry(int i, int& nType, char* chCurrencyCode, const BYTE* e, QL_Code_Packet* pCode) {
  // The first byte is the entry's full length, itself included.
  const int L = e[0];
  if (L < kMinEntryLen) return -1;
  QL_Code_Packet& rec = pCode[i];
  int pos = kMinEntryLen;
  if (i == 0) {
    if (L < kFirstEntryValues) return -1;
    std::memset(&rec, 0, sizeof rec);
    std::memcpy(rec.chCode, e + pos, kCodeHeadChars);
    pos = kFirstEntryValues;
  } else {
    // A later entry starts as a copy of the previous record with name and code suffix cleared.
    // Only the code head, type, lot size, currency, GUID and id carry over.
    rec = pCode[i - 1];
    std::memset(rec.chName, 0, sizeof rec.chName);
    std::memset(rec.chCode + kCodeHeadChars, 0, sizeof rec.chCode - kCodeHeadChars);
    // Bit 0x80 >> j marks a replacement for code character j. For example, mask 0x20 replaces only
    // chCode[2].
    const BYTE mask = e[2];
    for (int j = 0; j < kCodeHeadChars; ++j) {
      if (!(mask & (0x80 >> j))) continue;
      if (pos >= L) return -1;
      rec.chCode[j] = char(e[pos++]);
    }
  }
  rec.nRecord = i + 2;

  const BYTE options = e[3];
  // The top four option bits mark which type bytes follow, lowest byte at 0x80. Absent bytes are
  // zero rather than carried. Example: options 0xC0 with bytes 0x02 0x01 gives type 0x0102.
  if (options & 0xF0) {
    uint32_t type = 0;
    for (int b = 0; b < 4; ++b) {
      if (!(options & (0x80 >> b))) continue;
      if (pos >= L) return -1;
      type |= uint32_t(e[pos++]) << (8 * b);
    }
    // Storing the value through the reference makes it the running type for the entries after this
    // one.
    nType = int32_t(type);
  }
  rec.nType = nType;
  if (options & 0x08) {
    QLCODE::INT64 lot;
    // The decoder is bounded by the entry's remaining bytes and returns the count it consumed, or
    // a negative value on failure.
    const int n = QLCODE::decompressTickData_BSVolume(reinterpret_cast<const char*>(e + pos),
                                                      L - pos, lot);
    if (n < 0) return -1;
    rec.nLotSize = int32_t(uint32_t(lot));
    pos += n;
  }
  // When bit 0x04 is clear, the record takes the running currency.
  std::memcpy(rec.chCurrencyCode, chCurrencyCode, 3);
  if (options & 0x04) {
    if (L - pos < 3) return -1;
    std::memcpy(rec.chCurrencyCode, e + pos, 3);
    std::memcpy(chCurrencyCode, e + pos, 3);
    pos += 3;
  }
  if (options & 0x02) {
    if (L - pos < int(sizeof(GUID))) return -1;
    std::memcpy(&rec.guid, e + pos, sizeof(GUID));
    pos += sizeof(GUID);
  }
  if (options & 0x01) {
    if (L - pos < 4) return -1;
    rec.nID = ReadInt32(e + pos);
    pos += 4;
  }
  rec.chDec = kDecimals[e[1] >> 6];
  rec.chVol = kVolumeUnits[(e[1] >> 4) & 3];

  // Name, English name and suffix are present only when bytes remain before L.
  if (pos < L) {
    // The top nibble stores the name length minus one, giving 1 to 16 bytes. A non-zero low nibble
    // is the English byte count minus one. The encoder never writes a one-byte English name, so a
    // nibble of 0 always means no English name.
    const int nameLen = (e[4] >> 4) + 1;
    const int engLen = e[4] & 0x0F;
    if (L - pos < nameLen) return -1;
    std::memcpy(rec.chName, e + pos, nameLen);
    pos += nameLen;
    std::memset(rec.chNameEng, 0, sizeof rec.chNameEng);
    if (engLen != 0) {
      if (L - pos < engLen + 1) return -1;
      std::memcpy(rec.chNameEng, e + pos, engLen + 1);
      pos += engLen + 1;
    }
    // Entries of 128 bytes or more carry no suffix: it is bounded by L & 0x7F.
    const int suffixEnd = L & 0x7F;
    // A zero first byte means there is no suffix.
    if (pos < suffixEnd && e[pos] != 0) {
      // The suffix's last byte is its terminator. A 0xC0 mark there overrides the decimal count
      // with 1.
      if (e[suffixEnd - 1] & 0xC0) rec.chDec = 1;
      const int n = std::min(suffixEnd - pos, kMaxCodeSuffix);
      std::memcpy(rec.chCode + kCodeHeadChars, e + pos, n);
      // The first byte with its high bit set, the 0xC0 mark, is replaced by NUL. A 0 terminator
      // already ends the string.
      for (size_t k = kCodeHeadChars; k < sizeof rec.chCode; ++k) {
        if (rec.chCode[k] & 0x80) {
          rec.chCode[k] = 0;
          break;
        }
      }
    }
  }
  rec.chCode[sizeof rec.chCode - 1] = 0;
  // The return value is the entry's byte count, which the caller adds to its position.
  return L;
}

// Decodes the block of nlen bytes at `block`; see CMemSave.
QL_Code_Packet* DecodeCodeBlock(const BYTE* block, int nlen, int& nItems) {
  nItems = 0;
  if (!block || nlen < int(sizeof(QLSaveDataCode_Head))) return nullptr;
  const int headSize = ReadInt32(block + offsetof(QLSaveDataCode_Head, nHeadSize));
  int count = ReadInt32(block + offsetof(QLSaveDataCode_Head, nItems));
  // A non-positive count from the head is handed back as nItems with no table, which lets the
  // caller tell it apart from a decoding failure.
  if (count <= 0) {
    nItems = count;
    return nullptr;
  }
  if (headSize < int(sizeof(QLSaveDataCode_Head)) || headSize > nlen) return nullptr;
  // The entries that record numbers can number; the head tells the caller
  // how many more the table holds.
  count = std::min({count, (nlen - headSize) / kMinEntryLen, kQLMaxCodeItems});
  if (count == 0) return nullptr;

  // The array is value-initialised and freed on every early return. On success, release() passes
  // the new[] array to the caller.
  std::unique_ptr<QL_Code_Packet[]> codes(new QL_Code_Packet[count]());
  // The running values start at type 0 and an all-zero currency, matching the state the encoder
  // must start from.
  int runningType = 0;
  char runningCurrency[4] = {0, 0, 0, 0};
  int pos = headSize;
  for (int i = 0; i < count; ++i) {
    const int remaining = nlen - pos;
    // The entry's own length byte must fit in the block, so DecodeEntry reads only inside it.
    if (remaining < kMinEntryLen || block[pos] > remaining) return nullptr;
    const int L = DecodeEntry(i, runningType, runningCurrency, block + pos, codes.get());
    if (L < 0) return nullptr;
    pos += L;
  }
  nItems = count;
  return codes.release();
}

}  // namespace

// The leading int is unused; pSend points straight at a code block.
QL_Code_Packet* CMemSave::DecompressCodeTable(int, char* pSend, int nlen, int& nItems) {
  return DecodeCodeBlock(reinterpret_cast<const BYTE*>(pSend), nlen, nItems);
}

QL_Code_Packet* CMemSave::DecompressCodeTable(char* pSend, int nlen, int& nItems) {
  nItems = 0;
  if (!pSend || nlen < int(sizeof(int32_t))) return nullptr;
  const BYTE* buffer = reinterpret_cast<const BYTE*>(pSend);
  // The code block starts with the 0xFF 0xFF marker, which is skipped.
  const int codeOffset = ReadInt32(buffer + offsetof(QLXSaveData_Head, nCodeOffset));
  // Keeping codeOffset at or below nlen - 2 leaves room for the two marker bytes. Example: with
  // nlen 100 and codeOffset 40, the block is the 58 bytes starting at 42.
  if (codeOffset < 0 || codeOffset > nlen - 2) return nullptr;
  return DecodeCodeBlock(buffer + codeOffset + 2, nlen - codeOffset - 2, nItems);
}

// The lot, GUID and id references are ignored; those running values come from pCode[i - 1].
int CMemSave::DecompressCodeTable(int i, int& nType, int& /*lLotSize*/, char* chCurrencyCode,
                                  _GUID& /*guid*/, int& /*nID*/, char* pSend,
                                  QL_Code_Packet* pCode) {
  if (i < 0 || !chCurrencyCode || !pSend || !pCode) return -1;
  return DecodeEntry(i, nType, chCurrencyCode, reinterpret_cast<const BYTE*>(pSend), pCode);
}

// Record numbers start at 2, so i == 2 is the first entry. pchCode and the running values must
// hold what the decoder will carry over from the previous entry, and each one is updated after
// being written. The return value is the entry's length.
int CMemSave::CompressCodeTable(int exch_id, int i, char* pchCode, int& nType, int& lLotSize,
                                char* chCurrencyCode, _GUID& guid, int& nID,
                                QLMarketData_Packet* priceBuffer, char* pSend) {
  const QLMarketData_Packet& rec = *priceBuffer;
  BYTE* out = reinterpret_cast<BYTE*>(pSend);
  BYTE format = rec.chDec == 0 ? 0x00 : rec.chDec == 2 ? 0x40 : rec.chDec == 3 ? 0x80 : 0xC0;
  if (rec.chVol >= 1 && rec.chVol <= 3) format |= BYTE(rec.chVol << 4);
  BYTE codeMask = 0;
  BYTE options = 0;
  int pos = kMinEntryLen;

  if (i == 2) {
    std::memcpy(out + pos, rec.chCode, kCodeHeadChars);
    pos += kCodeHeadChars;
  } else {
    for (int j = 0; j < kCodeHeadChars; ++j) {
      // Only the characters that differ from the previous code are written, each flagged in
      // codeMask.
      if (rec.chCode[j] == pchCode[j]) continue;
      codeMask |= BYTE(0x80 >> j);
      out[pos++] = BYTE(rec.chCode[j]);
    }
  }
  std::memcpy(pchCode, rec.chCode, sizeof rec.chCode);

  // Example: a type of 0x0102 sets options 0xC0 and writes the bytes 0x02 0x01, which DecodeEntry
  // reads back as 0x0102.
  if (rec.nType != nType) {
    const uint32_t type = uint32_t(rec.nType);
    if (type == 0) {
      // A type of 0 has no non-zero byte; its lowest byte says it.
      options |= 0x80;
      out[pos++] = 0;
    }
    for (int b = 0; b < 4; ++b) {
      const BYTE v = BYTE(type >> (8 * b));
      if (v == 0) continue;
      options |= BYTE(0x80 >> b);
      out[pos++] = v;
    }
    nType = rec.nType;
  }
  if (rec.nLotSize != lLotSize) {
    options |= 0x08;
    pos += QLCODE::compressTickData_BSVolume(reinterpret_cast<char*>(out + pos), rec.nLotSize);
    lLotSize = rec.nLotSize;
  }
  if (std::memcmp(rec.chCurrencyCode, chCurrencyCode, 3) != 0) {
    options |= 0x04;
    std::memcpy(out + pos, rec.chCurrencyCode, 3);
    std::memcpy(chCurrencyCode, rec.chCurrencyCode, 3);
    pos += 3;
  }
  // The GUID is written only when exch_id is 3, and the id only when exch_id is 3 or 7. For other
  // exchanges the decoder keeps the previous entry's values.
  if (exch_id == 3 && std::memcmp(&rec.guid, &guid, sizeof(GUID)) != 0) {
    options |= 0x02;
    std::memcpy(out + pos, &rec.guid, sizeof(GUID));
    guid = rec.guid;
    pos += sizeof(GUID);
  }
  if ((exch_id == 3 || exch_id == 7) && rec.nID != nID) {
    options |= 0x01;
    std::memcpy(out + pos, &rec.nID, 4);
    nID = rec.nID;
    pos += 4;
  }

  // The name is cut at a character boundary to at most 16 bytes, trailing spaces are trimmed, and
  // at least one byte is kept because the nibble stores the length minus one.
  int nameLen = GbkPrefixLen(rec.chName, sizeof rec.chName, kMaxNameBytes);
  while (nameLen > 1 && rec.chName[nameLen - 1] == ' ') --nameLen;
  nameLen = std::max(nameLen, 1);
  std::memcpy(out + pos, rec.chName, nameLen);
  pos += nameLen;
  int engLen = GbkPrefixLen(rec.chNameEng, sizeof rec.chNameEng, kMaxNameBytes);
  if (engLen == 1) engLen = 2;  // the character and its NUL
  std::memcpy(out + pos, rec.chNameEng, engLen);
  pos += engLen;
  out[4] = BYTE(((nameLen - 1) << 4) | (engLen > 0 ? engLen - 1 : 0));

  // A code longer than six characters ends with the terminator. A shorter code with one decimal
  // gets a lone mark, which the decoder reads as a one-byte suffix and then clears.
  const BYTE terminator = rec.chDec == 1 ? kOneDecimalMark : 0;
  const int codeLen = int(strnlen(rec.chCode, sizeof rec.chCode - 1));
  if (codeLen > kCodeHeadChars) {
    std::memcpy(out + pos, rec.chCode + kCodeHeadChars, codeLen - kCodeHeadChars);
    pos += codeLen - kCodeHeadChars;
    out[pos++] = terminator;
  } else if (rec.chDec == 1) {
    out[pos++] = kOneDecimalMark;
  }

  // The header bytes are filled last, once the lengths and masks are known.
  out[0] = BYTE(pos);
  out[1] = format;
  out[2] = codeMask;
  out[3] = options;
  return pos;
}

// Outputs are cleared first. The return value is the bytes the record takes, even when
// decompression fails or its size differs from nFileSize. On success the caller owns *ppData.
int CMemSave::DecompressFile(char* p, int nLen, char&, char*, char* pchFile, char** ppData,
                             int& nDateLen, int& nDate, int& nTime) {
  if (ppData) *ppData = nullptr;
  if (pchFile) std::memset(pchFile, 0, sizeof(QLXSaveData_File::chFileName));
  nDateLen = nDate = nTime = 0;
  if (!p || nLen < int(sizeof(QLXSaveData_File))) return -1;
  QLXSaveData_File head;
  std::memcpy(&head, p, sizeof head);
  if (head.nFileSize <= 0 || head.nCompressLen <= 0) return -1;
  if (head.nCompressLen > nLen - int(sizeof head)) return -1;

  int dataLen = 0;
  char* data = QLCODE::pqz_DecompressData(p + sizeof head, head.nCompressLen, dataLen);
  // The data is handed out only when its size matches the head and ppData is given; otherwise it
  // is freed here.
  if (data && dataLen == head.nFileSize && ppData) {
    *ppData = data;
    if (pchFile) {
      // The last name byte is not copied, so the name stays NUL-terminated in the buffer zeroed
      // above.
      std::memcpy(pchFile, head.chFileName, sizeof head.chFileName - 1);
    }
    nDateLen = dataLen;
    nDate = head.nFileDate;
    nTime = head.nFileTime;
  } else {
    delete[] data;
  }
  return head.nCompressLen + int(sizeof head);
}

// Returns 0 when the buffer is short or pLinks is null, -1 when the stated length is below the
// head, and otherwise the record length.
int CMemSave::DecompressDynData_LinkedCode(QL_Links_Packet* pLinks, char* pbuffer, int nLen) {
  if (!pLinks || !pbuffer || nLen < 5) return 0;
  const BYTE* b = reinterpret_cast<const BYTE*>(pbuffer);
  const int len = LittleEndian::Read16(b + 3);
  if (len < kLinkedCodeHead) return -1;
  if (len > nLen) return 0;
  // Codes beyond chCode are dropped, but the whole record is still consumed.
  const int codeLen = std::min(len - kLinkedCodeHead, int(sizeof pLinks->chCode));
  pLinks->nLinks = LittleEndian::Read16(b + 5);
  pLinks->nLinksLen = codeLen;
  std::memcpy(pLinks->chCode, b + kLinkedCodeHead, codeLen);
  std::memset(pLinks->chCode + codeLen, 0, sizeof pLinks->chCode - codeLen);
  return len;
}

// Returns 0 and writes nothing when there are no links.
int CMemSave::CompressDynData_LinkedCode(int record, QL_Links_Packet* pLinks, char* pbuffer) {
  if (!pLinks || pLinks->nLinks <= 0) return 0;
  const int codeLen = std::clamp(pLinks->nLinksLen, 0, int(sizeof pLinks->chCode));
  const int len = codeLen + kLinkedCodeHead;
  BYTE* b = reinterpret_cast<BYTE*>(pbuffer);
  LittleEndian::Write16(b, uint16_t(record));
  b[2] = kLinkedCodeType;
  LittleEndian::Write16(b + 3, uint16_t(len));
  LittleEndian::Write16(b + 5, uint16_t(pLinks->nLinks));
  std::memcpy(b + kLinkedCodeHead, pLinks->chCode, codeLen);
  return len;
}
