/*
 * Codes the exchange date and time of a snapshot as a change against a base date and time, in one
 * header byte, an optional date value and up to two time bytes. The decoder tells the form from
 * the header alone and writes its two outputs only once every byte it needs has been read. The
 * encoder picks the shortest time form that carries the change and writes the header byte last,
 * once the Writer has taken every other byte. CMemSave's entry point decodes from a buffer taken
 * to hold the longest payload.
 */
#include "QLSave/SnapshotTimeCode.h"

#include <cstdint>
#include <cstdlib>

#include "QLSave/MemSave.h"
#include "QLSave/RecordCursor.h"

namespace QLRecord {
namespace {

// First byte: from 0xF0 up the absolute form; otherwise bit 7 a date change
// follows, bit 6 the time delta is negative, bits 4-5 the time form.
constexpr unsigned kAbsolute = 0xF0;
constexpr unsigned kDateChange = 0x80;
constexpr unsigned kTimeNegative = 0x40;
enum TimeForm { kUnchanged = 0, kDelta4 = 1, kDelta12 = 2, kAbsolute20 = 3 };
constexpr int64_t kMaxDelta4 = 0x0F;
constexpr int64_t kMaxDelta12 = 0xFFF;
constexpr int64_t kMaxTime20 = 0xFFFFF;

// The header's low nibble is bits 0-3 of the time; the two bytes carry bits 4-11 and 12-19.
bool ReadTime20(Reader& r, unsigned low, int& time) {
  unsigned b1, b2;
  if (!r.Byte(b1) || !r.Byte(b2)) return false;
  time = int((low & 0x0F) | b1 << 4 | b2 << 12);
  return true;
}

void WriteTime20(Writer& w, int time) {
  w.Byte(unsigned(time >> 4) & 0xFF);
  w.Byte(unsigned(time >> 12) & 0xFF);
}

}  // namespace

DecodeResult DecodeSESnapshotTime(const char* p, int nAvail, int nBaseDate, int& nDate,
                                  int nBaseTime, int& nTime) {
  Reader r(p, 0, nAvail);
  unsigned b;
  if (!r.Byte(b)) return Refusal::kPastEnd;
  int date = nBaseDate, time = nBaseTime;
  if (b >= kAbsolute) {
    if (!r.Price(date) || !ReadTime20(r, b, time)) return Refusal::kPastEnd;
  } else {
    if (b & kDateChange) {
      int change;
      if (!r.Price(change)) return Refusal::kPastEnd;
      date = Add32(nBaseDate, change);
    }
    // Example: base time 1000 with header 0x2C and byte 0x12 gives form 2 and delta 0xC | 0x120 =
    // 300, so the time is 1300.
    int64_t delta = b & 0x0F;
    unsigned b1 = 0;
    switch ((b >> 4) & 3) {
      case kUnchanged:
        delta = 0;
        break;
      case kDelta4:
        break;
      case kDelta12:
        if (!r.Byte(b1)) return Refusal::kPastEnd;
        delta |= b1 << 4;
        break;
      case kAbsolute20:
        // The time is taken whole here, while the date may still have come as a change.
        if (!ReadTime20(r, b, time)) return Refusal::kPastEnd;
        delta = 0;
        break;
    }
    if (b & kTimeNegative) delta = -delta;
    time = Add32(time, delta);
  }
  nDate = date;
  nTime = time;
  return Took(r.pos());
}

int EncodeSESnapshotTime(char* p, int nBaseDate, int nDate, int nBaseTime, int nTime) {
  if (nDate == nBaseDate && nTime == nBaseTime) return 0;
  Writer w(p, 1);
  unsigned b;
  // With both bases at 0 there is nothing to change from, so the date goes whole and the time must
  // fit in 20 bits.
  if (nBaseDate == 0 && nBaseTime == 0) {
    if (nTime < 0 || nTime > kMaxTime20) return -1;
    b = kAbsolute | (nTime & 0x0F);
    w.Price(nDate);
    WriteTime20(w, nTime);
  } else {
    b = 0;
    if (nDate != nBaseDate) {
      b |= kDateChange;
      w.Price(int64_t(nDate) - nBaseDate);
    }
    const int64_t delta = int64_t(nTime) - nBaseTime;
    const int64_t magnitude = std::llabs(delta);
    const unsigned sign = delta < 0 ? kTimeNegative : 0;
    if (delta == 0) {
      // kUnchanged
    } else if (magnitude <= kMaxDelta4) {
      b |= kDelta4 << 4 | sign | unsigned(magnitude);
    } else if (magnitude <= kMaxDelta12) {
      b |= kDelta12 << 4 | sign | unsigned(magnitude & 0x0F);
      w.Byte(unsigned(magnitude >> 4));
    } else if (nTime >= 0 && nTime <= kMaxTime20) {
      // The absolute time takes no sign: with bit 6 and a date change the
      // byte would read as the absolute form of both.
      b |= kAbsolute20 << 4 | unsigned(nTime & 0x0F);
      WriteTime20(w, nTime);
    } else {
      return -1;
    }
  }
  if (!w.ok()) return -1;
  // The header is written only after every other byte has gone in without error.
  p[0] = static_cast<char>(b);
  return w.pos();
}

}  // namespace QLRecord

int CMemSave::DecompressSESnapshotTime(char* pbuffer, int nBaseDate, int& nDate, int nBaseTime,
                                       int& nTime) {
  // A refusal comes back as -1, and the buffer is read as if it held kMaxSnapshotTimeLen bytes.
  if (!pbuffer) return -1;
  return QLRecord::DecodeSESnapshotTime(pbuffer, QLRecord::kMaxSnapshotTimeLen, nBaseDate, nDate,
                                        nBaseTime, nTime)
      .Or(-1);
}
