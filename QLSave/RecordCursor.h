// Reading and writing the value codes of one record or block. The reader is
// bounded by the record's end: a value that would end beyond it is refused,
// so a malformed record is found before anything of it is applied. The
// writer trusts the caller's area and refuses values outside a code's range.
// Both fail stickily: after the first refusal every further call refuses too,
// so a codec checks once, at the end of a group of values.
#ifndef QLSAVE_RECORDCURSOR_H_
#define QLSAVE_RECORDCURSOR_H_

#include <cstdint>
#include <cstring>

#include "QLSave/QLBaseFunctions.h"
#include "common/LittleEndian.h"

namespace QLRecord {

typedef unsigned char BYTE;

// Largest magnitudes of the price (and data) code and of the side price code.
constexpr int64_t kMaxPriceCode = 536870911;
constexpr int64_t kMaxSidePriceCode = 67108863;
// Largest magnitude of a tick code of the given size code (1 to 5).
constexpr int64_t kMaxTickCode[6] = {0, 127, 32767, 8388607, 2147483647, 549755813887};
// Largest value of a minute code (which carries no sign).
constexpr int64_t kMaxMinuteCode = 549755813887;

class Reader {
 public:
  // Reads data[pos] up to, not including, data[end].
  Reader(const char* data, int pos, int end) : data_(data), pos_(pos), end_(end) {}

  int pos() const { return pos_; }
  int left() const { return end_ - pos_; }
  bool ok() const { return ok_; }
  bool AtEnd() const { return pos_ >= end_; }

  bool Byte(unsigned& v) {
    v = 0;
    if (!Check(1)) return false;
    v = static_cast<BYTE>(data_[pos_++]);
    return true;
  }
  // count (0 to 4) further bytes, low byte first, ORed into v from bit shift.
  bool Bits(int count, int shift, uint32_t& v) {
    if (!Check(count)) return false;
    for (int i = 0; i < count; ++i)
      v |= uint32_t(static_cast<BYTE>(data_[pos_++])) << (shift + 8 * i);
    return true;
  }
  bool StopBit(int32_t& v) {
    QLCODE::INT32 x = 0;
    const bool read = Took(
        ok_ ? QLCODE::Decode_INT32(reinterpret_cast<const BYTE*>(data_ + pos_), left(), x) : -1);
    v = read ? x : 0;
    return read;
  }
  // The n bytes at the position, which is then advanced past them.
  const BYTE* Span(int n) {
    if (n < 0 || !Check(n)) return nullptr;
    const BYTE* p = reinterpret_cast<const BYTE*>(data_ + pos_);
    pos_ += n;
    return p;
  }
  bool Volume(int64_t& v) {
    QLCODE::INT64 x = 0;
    const bool read = Took(ok_ ? QLCODE::decompressTickData_BSVolume(data_ + pos_, left(), x) : -1);
    v = read ? x : 0;
    return read;
  }
  // A price code (the data code has the same form).
  bool Price(int& v) {
    int x = 0;
    const bool read = Took(ok_ ? QLCODE::decompressTickData_BSPrice(data_ + pos_, left(), x) : -1);
    v = read ? x : 0;
    return read;
  }
  // The bytes of a side price code whose flag nibble is in bsflag.
  bool SidePrice(char bsflag, char side, int& v) {
    int x = 0;
    const bool read =
        Took(ok_ ? QLCODE::decompressTickData_BSPrice(bsflag, data_ + pos_, left(), x, side) : -1);
    v = read ? x : 0;
    return read;
  }
  // A tick code of size code `size` (sizes above 4 read five bytes); size 0
  // is the value 0 without bytes.
  bool Tick(int size, int64_t& v) {
    v = 0;
    if (size == 0) return ok_;
    QLCODE::INT64 x = 0;
    const bool read =
        Took(ok_ ? QLCODE::decompressTickData_Tick(data_ + pos_, left(), char(size), x) : -1);
    v = read ? x : 0;
    return read;
  }
  // A minute code whose 2-bit flag travels outside it; flag 0 is the value 0.
  bool Minute(int flag, int64_t& v) {
    QLCODE::INT64 x = 0;
    const bool read =
        Took(ok_ ? QLCODE::decompressOneMinuteData(data_ + pos_, left(), char(flag), x) : -1);
    v = read ? x : 0;
    return read;
  }
  // Milliseconds: tens of them in one byte (bit 7), or six bits and, with
  // bit 6, a further byte with the bits above them. Always inlined: the item
  // and snapshot decoders keep their reader in registers.
  [[gnu::always_inline]] bool Milliseconds(int32_t& ms) {
    unsigned b;
    if (!Byte(b)) return false;
    uint32_t v = b & 0x3F;
    if (b & 0x80) {
      v = (b & 0x7F) * 10;
    } else if ((b & 0x40) && !Bits(1, 6, v)) {
      return false;
    }
    ms = int32_t(v);
    return true;
  }
  // A packed stock code into the 8-byte form (byte 7 untouched).
  bool StockCode(char* code) {
    return Took(ok_ ? QLCODE::decompressStockCode(code, data_ + pos_, left()) : -1);
  }
  // An ASCII or GBK string code into a text area of `size` bytes.
  bool AsciiString(char* text, int size) {
    return Took(ok_ ? QLCODE::Decode_ASCIIString(Bytes(), left(), text, size) : -1);
  }
  bool GbkString(char* text, int size) {
    return Took(ok_ ? QLCODE::Decode_CNString(Bytes(), left(), text, size) : -1);
  }

 private:
  bool Check(int n) {
    if (ok_ && n <= left()) return true;
    ok_ = false;
    return false;
  }
  const BYTE* Bytes() const { return reinterpret_cast<const BYTE*>(data_ + pos_); }
  bool Took(int n) {
    if (n < 0) {
      ok_ = false;
      return false;
    }
    pos_ += n;
    return true;
  }

  const char* data_;
  int pos_;
  int end_;
  bool ok_ = true;
};

class Writer {
 public:
  Writer(char* out, int pos) : out_(out), pos_(pos) {}

  int pos() const { return pos_; }
  bool ok() const { return ok_; }
  char* at(int pos) const { return out_ + pos; }

  void Byte(unsigned v) { out_[pos_++] = static_cast<char>(v); }
  // Low byte first, as record numbers travel.
  void UInt16(unsigned v) {
    LittleEndian::Write16(out_ + pos_, uint16_t(v));
    pos_ += 2;
  }
  void UInt32(uint32_t v) {
    LittleEndian::Write32(out_ + pos_, v);
    pos_ += 4;
  }
  void Bytes(const void* p, int n) {
    std::memcpy(out_ + pos_, p, n);
    pos_ += n;
  }
  void StopBit(int32_t v) {
    pos_ += QLCODE::Encode_INT32(reinterpret_cast<BYTE*>(out_ + pos_), v);
  }
  void AsciiString(const char* text, int maxLen) {
    pos_ += QLCODE::Encode_ASCIIString(reinterpret_cast<BYTE*>(out_ + pos_),
                                       const_cast<char*>(text), maxLen);
  }
  void GbkString(const char* text, int maxLen) {
    pos_ += QLCODE::Encode_CNString(reinterpret_cast<BYTE*>(out_ + pos_), const_cast<char*>(text),
                                    maxLen);
  }
  void Volume(int64_t v) { pos_ += QLCODE::compressTickData_BSVolume(out_ + pos_, v); }
  void Price(int64_t v) {
    if (!InRange(v, kMaxPriceCode)) return;
    pos_ += QLCODE::compressTickData_BSPrice(out_ + pos_, static_cast<int>(v));
  }
  // A tick code of at most maxSize bytes (at most 5); returns its size code.
  int Tick(int64_t v, int maxSize = 3) {
    if (!InRange(v, kMaxTickCode[maxSize])) return 0;
    char size = 0;
    pos_ += QLCODE::compressTickData_Tick(out_ + pos_, size, v);
    return size;
  }
  // A minute code (0 to kMaxMinuteCode); returns its 2-bit flag.
  int Minute(int64_t v) {
    if (v < 0 || v > kMaxMinuteCode || !ok_) {
      ok_ = false;
      return 0;
    }
    char flag = 0;
    if (v > 0) out_[pos_] = 0;  // the code ORs into its first byte
    pos_ += QLCODE::compressOneMinuteData(out_ + pos_, flag, v);
    return flag;
  }
  // Milliseconds in the form Reader::Milliseconds reads (0 to 16383).
  void Milliseconds(int32_t ms) {
    const uint32_t v = uint32_t(ms);
    if (v % 10 == 0 && v / 10 <= 0x7F) {
      Byte(0x80 | v / 10);
    } else if (v < 64) {
      Byte(v);
    } else if (v < 16384) {
      Byte(0x40 | (v & 0x3F));
      Byte(v >> 6);
    } else {
      ok_ = false;
    }
  }
  // Side price code: the magnitude's flag bits go into *bsflag.
  void SidePrice(char& bsflag, int64_t v, char side) {
    if (!InRange(v, kMaxSidePriceCode)) return;
    pos_ += QLCODE::compressTickData_BSPrice(bsflag, out_ + pos_, static_cast<int>(v), side);
  }
  void Fail() { ok_ = false; }

 private:
  bool InRange(int64_t v, int64_t max) {
    if (v >= -max && v <= max) return ok_;
    ok_ = false;
    return false;
  }

  char* out_;
  int pos_;
  bool ok_ = true;
};

// Two's-complement addition on a 32-bit field, without signed overflow.
inline int32_t Add32(int32_t field, int64_t delta) {
  return static_cast<int32_t>(static_cast<uint32_t>(field) + static_cast<uint32_t>(delta));
}
inline int64_t Add64(int64_t field, int64_t delta) {
  return static_cast<int64_t>(static_cast<uint64_t>(field) + static_cast<uint64_t>(delta));
}
// a - b on 32 bits: the value that the decoder's addition turns b into a.
inline int32_t Diff32(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}
// a - b of two 64-bit values, wrapping as the decoder's addition does.
inline int64_t Sub64(int64_t a, int64_t b) {
  return static_cast<int64_t>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b));
}
// A multiple of a divisor times a code value, on 32 bits.
inline int32_t Mul32(int64_t value, int mindec) {
  return static_cast<int32_t>(static_cast<uint32_t>(value) * static_cast<uint32_t>(mindec));
}

}  // namespace QLRecord

#endif  // QLSAVE_RECORDCURSOR_H_
