// The flags group and the flags record: a security's trade flag, order and
// volatility indicators, status, dividend indicator, prefix and free text.
#include <algorithm>
#include <cstddef>
#include <cstring>

#include "QLSave/FlagsGroup.h"
#include "QLSave/MemSave.h"
#include "QLSave/StreamRecordKinds.h"
#include "QLSave/StreamRecords.h"

namespace QLRecord {
namespace {

// The fixed-width values, by mask bit from 0x80 down; 0x02 is four bytes
// that are skipped, 0x01 the free text.
struct FlagField {
  size_t offset;
  int width;
};
constexpr int kFixedValues = 7;
constexpr unsigned kSkipped = 0x02;
constexpr unsigned kFreeText = 0x01;
// The last entry is the four-byte slot under kSkipped. It is read past but never applied, compared
// or written.
const FlagField kFlagFields[kFixedValues] = {
    {offsetof(QLMarketData_Packet, chTradeFlag), 1},
    {offsetof(QLMarketData_Packet, chOrderIndicator), 1},
    {offsetof(QLMarketData_Packet, chVolaIndicator), 1},
    {offsetof(QLMarketData_Packet, chStatusFlag), 1},
    {offsetof(QLMarketData_Packet, chDividenIndicator), 4},
    {offsetof(QLMarketData_Packet, chPrefix), 4},
    {0, 4}};
// The free text keeps at most 43 bytes and is compared over 44.
constexpr int kMaxFreeText = 43;
// The free text is compared over 44 bytes but written with at most 43.
constexpr int kComparedFreeText = 44;

// BitOf(6) is 0x02, so the seventh fixed value is the skipped slot.
inline unsigned BitOf(int k) { return 0x80u >> k; }

char* FieldOf(QLMarketData_Packet& p, const FlagField& f) {
  return reinterpret_cast<char*>(&p) + f.offset;
}
const char* FieldOf(const QLMarketData_Packet& p, const FlagField& f) {
  return reinterpret_cast<const char*>(&p) + f.offset;
}

// Flags record: type byte, length byte, then the group.
constexpr int kFlagsRecordBody = 3;

}  // namespace

// The reader must stand at the mask byte. The value and text pointers point into the reader's
// buffer, and reading fails when any field runs past the reader's end.
bool ReadFlagsGroup(Reader& r, FlagsGroup& g) {
  g.text = nullptr;
  g.textLen = 0;
  if (!r.Byte(g.mask)) return false;
  for (int k = 0; k < kFixedValues; ++k) {
    g.value[k] = nullptr;
    if ((g.mask & BitOf(k)) && !(g.value[k] = r.Span(kFlagFields[k].width))) return false;
  }
  if (g.mask & kFreeText) {
    // The count byte counts itself.
    unsigned count;
    if (!r.Byte(count)) return false;
    // Example: a count of 5 gives 4 text bytes. A count of 0 is taken as empty text.
    g.textLen = count > 0 ? int(count) - 1 : 0;
    if (!(g.text = r.Span(g.textLen))) return false;
  }
  return true;
}

// The skipped slot is ignored. Received text replaces the whole field, cut to 43 bytes, and
// chFreeTextCount is bumped on each receipt, wrapping from 255 to 0.
void ApplyFlagsGroup(const FlagsGroup& g, QLMarketData_Packet& p) {
  for (int k = 0; k < kFixedValues; ++k) {
    if (g.value[k] && BitOf(k) != kSkipped) {
      std::memcpy(FieldOf(p, kFlagFields[k]), g.value[k], kFlagFields[k].width);
    }
  }
  if (g.mask & kFreeText) {
    std::memset(p.chFreeText, 0, sizeof p.chFreeText);
    std::memcpy(p.chFreeText, g.text, std::min(g.textLen, kMaxFreeText));
    p.chFreeTextCount = static_cast<char>(static_cast<unsigned char>(p.chFreeTextCount) + 1);
  }
}

bool FlagFieldsDiffer(const QLMarketData_Packet& a, const QLMarketData_Packet& b) {
  for (int k = 0; k < kFixedValues; ++k) {
    const FlagField& f = kFlagFields[k];
    if (BitOf(k) != kSkipped && std::memcmp(FieldOf(a, f), FieldOf(b, f), f.width) != 0) {
      return true;
    }
  }
  return std::memcmp(a.chFreeText, b.chFreeText, kComparedFreeText) != 0;
}

// A placeholder mask byte is written first and patched at the end. A returned mask of 0 means only
// that placeholder byte was written.
unsigned WriteFlagsGroup(Writer& w, const QLMarketData_Packet& now,
                         const QLMarketData_Packet& old) {
  const int maskAt = w.pos();
  w.Byte(0);
  unsigned mask = 0;
  for (int k = 0; k < kFixedValues; ++k) {
    const FlagField& f = kFlagFields[k];
    if (BitOf(k) == kSkipped || std::memcmp(FieldOf(now, f), FieldOf(old, f), f.width) == 0) {
      continue;
    }
    mask |= BitOf(k);
    w.Bytes(FieldOf(now, f), f.width);
  }
  if (std::memcmp(now.chFreeText, old.chFreeText, kComparedFreeText) != 0) {
    mask |= kFreeText;
    const int len = int(strnlen(now.chFreeText, kMaxFreeText));
    // The count includes itself, matching ReadFlagsGroup.
    w.Byte(len + 1);
    w.Bytes(now.chFreeText, len);
  }
  *w.at(maskAt) = static_cast<char>(mask);
  return mask;
}

void CopyFlagFields(const QLMarketData_Packet& from, QLMarketData_Packet& to) {
  for (int k = 0; k < kFixedValues; ++k) {
    const FlagField& f = kFlagFields[k];
    if (BitOf(k) != kSkipped) std::memcpy(FieldOf(to, f), FieldOf(from, f), f.width);
  }
  // The whole of chFreeText is copied, so the next comparison starts from equal text.
  std::memcpy(to.chFreeText, from.chFreeText, sizeof to.chFreeText);
}

DecodeResult DecodeFlagsRecord(QLMarketData_Packet* p, const char* pSend, int nLen) {
  if (!pSend || nLen < 2) return kIncomplete;
  // The length byte counts the record number in front of the type byte.
  const int body = static_cast<BYTE>(pSend[1]) - 2;
  if (body < kFlagsRecordBody) return Refusal::kRecordBelowHead;
  if (body > nLen) return kIncomplete;
  Reader r(pSend, 2, body);
  FlagsGroup group;
  if (!ReadFlagsGroup(r, group)) return Refusal::kPastEnd;
  if (p) ApplyFlagsGroup(group, *p);
  return Took(body);
}

}  // namespace QLRecord

using namespace QLRecord;

int CMemSave::DecompressDynData_Flags(QLMarketData_Packet* priceBuffer, char* pSend, int nlen) {
  return DecodeFlagsRecord(priceBuffer, pSend, nlen).Or(-1);
}

int CMemSave::CompressDynData_Flags(int record, QLMarketData_Packet* priceBuffer,
                                    QLMarketData_Packet* pSave, char* pbuffer) {
  if (!priceBuffer || !pbuffer) return -1;
  // Without pSave, a zero packet is the baseline, so every non-zero field is written.
  static const QLMarketData_Packet kZero = {};
  Writer w(pbuffer, 0);
  w.UInt16(unsigned(record));
  w.Byte(StreamRecord::kFlagsType);
  w.Byte(0);  // length, below
  // When nothing differs, 0 is returned and the header bytes already written are not counted.
  if (WriteFlagsGroup(w, *priceBuffer, pSave ? *pSave : kZero) == 0) return 0;
  pbuffer[3] = static_cast<char>(w.pos());
  // Updating pSave means the next call writes only fields that change after this one.
  if (pSave) CopyFlagFields(*priceBuffer, *pSave);
  return w.pos();
}
