// The exchange-information record (a security's static information words and
// its exchange's trading periods) and the historical-statistics record.
#include <cstring>

#include "QLSave/ChangeBits.h"
#include "QLSave/MemSave.h"
#include "QLSave/RecordCursor.h"
#include "QLSave/StreamRecordKinds.h"
#include "QLSave/StreamRecords.h"

namespace QLRecord {
namespace {

// Both records: type byte, then a length byte that counts the 2-byte record
// number in front of the type byte as well.
constexpr int kRecordNumberLen = 2;
// Statistics: type and length; kind 0 adds its value.
constexpr int kHisStatHead = 2;
constexpr unsigned kPreCloseKind = 0x00;

// Exchange information: type T, length, then T & 7 + 1 mask bytes.
constexpr int kInfoHead = 2;
// Written with two mask bytes.
constexpr unsigned kInfoRecordType = StreamRecord::kExchangeInfoType | 1;
constexpr int kInfoWords = 14;  // 32-bit words of Info
static_assert(sizeof(QL_Info) == kInfoWords * 4, "Info layout");
// Trading periods: up to four, in minutes of the day, and a time zone.
constexpr int kMaxPeriods = 4;
constexpr int kMaxTimeZone = 23;
constexpr int64_t kMinutesPerDay = 1440;

struct TradingPeriods {
  int count;
  int zone;
  int16_t begin[kMaxPeriods];
  int16_t end[kMaxPeriods];
};

// The trading periods that may follow the slot values: taken only when they
// are whole and in range, otherwise they change nothing.
bool ReadTradingPeriods(Reader r, TradingPeriods& t) {
  unsigned count, zone;
  if (!r.Byte(count) || !r.Byte(zone)) return false;
  t.count = int(count);
  t.zone = static_cast<signed char>(zone);
  if (t.count < 1 || t.count > kMaxPeriods || t.zone < 0 || t.zone > kMaxTimeZone) return false;
  for (int j = 0; j < t.count; ++j) {
    int64_t open, close;
    if (!r.Volume(open) || !r.Volume(close)) return false;
    if (uint16_t(open) > kMinutesPerDay || close < 0 || close > kMinutesPerDay) return false;
    t.begin[j] = int16_t(open);
    t.end[j] = int16_t(close);
  }
  return true;
}

}  // namespace

DecodeResult DecodeHisStatRecord(QLMarketData_Packet* priceBuffer, const char* pbuffer, int len) {
  if (!pbuffer || len < 2) return kIncomplete;
  const int body = static_cast<BYTE>(pbuffer[1]) - kRecordNumberLen;
  if (body < kHisStatHead) return Refusal::kRecordBelowHead;
  if (body > len) return kIncomplete;
  if ((static_cast<BYTE>(pbuffer[0]) & 0x0F) == kPreCloseKind) {
    Reader r(pbuffer, kHisStatHead, body);
    int64_t preClose;
    if (!r.Volume(preClose)) return Refusal::kPastEnd;
    if (priceBuffer) priceBuffer->nPreClose = int32_t(preClose);
  }
  return Took(body);
}

DecodeResult DecodeExchangeInfoRecord(QLMarketData_Packet* priceBuffer, const char* pbuffer,
                                      int len) {
  if (!pbuffer || len < 2) return kIncomplete;
  const int maskBytes = (static_cast<BYTE>(pbuffer[0]) & 7) + 1;
  const int body = static_cast<BYTE>(pbuffer[1]) - kRecordNumberLen;
  if (body < kInfoHead + maskBytes) return Refusal::kRecordBelowHead;
  if (body > len) return kIncomplete;
  // Everything is bounded by the record's own length.
  Reader r(pbuffer, kInfoHead, body);
  const BYTE* masks = r.Span(maskBytes);
  int32_t words[kInfoWords];
  bool present[kInfoWords] = {};
  for (int slot = 0; slot < maskBytes * 8; ++slot) {
    if (!TestChangeBit(masks, slot)) continue;
    int64_t v;
    if (!r.Volume(v)) return Refusal::kPastEnd;
    if (slot < kInfoWords) {
      words[slot] = int32_t(v);
      present[slot] = true;
    }
  }
  TradingPeriods periods = {};
  const bool hasPeriods = body > r.pos() + 3 && ReadTradingPeriods(r, periods);
  if (!priceBuffer) return Took(body);

  QLMarketData_Packet& p = *priceBuffer;
  for (int i = 0; i < kInfoWords; ++i) {
    if (present[i]) std::memcpy(reinterpret_cast<char*>(&p.Info) + 4 * i, &words[i], 4);
  }
  if (hasPeriods) {
    p.nExchItems = int8_t(periods.count);
    p.nTimeDif = int8_t(periods.zone);
    for (int j = 0; j < periods.count; ++j) {
      p.nBeginTime[j] = periods.begin[j];
      p.nEndTime[j] = periods.end[j];
    }
  }
  return Took(body);
}

}  // namespace QLRecord

using namespace QLRecord;

int CMemSave::DecompressDynData_HisStat(QLMarketData_Packet* priceBuffer, char* pbuffer, int len) {
  return DecodeHisStatRecord(priceBuffer, pbuffer, len).Or(-1);
}

int CMemSave::DecompressDynData_SSEInfo(QLMarketData_Packet* priceBuffer, char* pbuffer, int len) {
  return DecodeExchangeInfoRecord(priceBuffer, pbuffer, len).Or(-1);
}

int CMemSave::CompressDynData_HisStat(int, int, QLMarketData_Packet*, char*) { return 0; }

int CMemSave::CompressDynData_SSEInfo(int record, QLMarketData_Packet* priceBuffer, char* pbuffer) {
  if (!priceBuffer || !pbuffer) return -1;
  const QLMarketData_Packet& p = *priceBuffer;
  int32_t words[kInfoWords];
  std::memcpy(words, &p.Info, sizeof words);
  const bool periods = p.nExchItems >= 1 && p.nExchItems <= kMaxPeriods && p.nTimeDif >= 0 &&
                       p.nTimeDif <= kMaxTimeZone;
  bool any = periods;
  for (int32_t w : words) any = any || w != 0;
  if (!any) return 0;

  Writer w(pbuffer, 0);
  w.UInt16(unsigned(record));
  w.Byte(kInfoRecordType);
  w.Byte(0);  // length, below
  BYTE* masks = reinterpret_cast<BYTE*>(w.at(w.pos()));
  w.Byte(0);
  w.Byte(0);
  for (int i = 0; i < kInfoWords; ++i) {
    if (words[i] == 0) continue;
    SetChangeBit(masks, i);
    w.Volume(words[i]);
  }
  if (periods) {
    w.Byte(unsigned(p.nExchItems));
    w.Byte(unsigned(p.nTimeDif));
    for (int j = 0; j < p.nExchItems; ++j) {
      w.Volume(p.nBeginTime[j]);
      w.Volume(p.nEndTime[j]);
    }
  }
  pbuffer[3] = static_cast<char>(w.pos());
  return w.pos();
}
