// Day bars: one record per bar, its length byte first, then the code, the
// name, the security's static values and the day's prices (against the
// previous close), volumes and extra values. nStatus is not carried.
#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

#include "QLSave/QLSaveData.h"
#include "QLSave/recording/RecordingFormats.h"
#include "common/LittleEndian.h"

namespace QLRecord {
namespace {

// The longest record: length 1, code 32, name 48 + 5, five stop-bit values
// 25, currency 5, trading days 5, previous volume 5, previous close 4, four
// prices 16, three volumes 15, two prices 8, four extra words 20.
constexpr int kMaxDayBarRecord = 189;
constexpr int kRecordArea = 256;

typedef int32_t QLBar_Day_Packet::*DayPrice;
const DayPrice kDayPrices[4] = {&QLBar_Day_Packet::nOpen, &QLBar_Day_Packet::nHigh,
                                &QLBar_Day_Packet::nLow, &QLBar_Day_Packet::nClose};
const DayPrice kClosePrices[2] = {&QLBar_Day_Packet::nHighClose, &QLBar_Day_Packet::nLowClose};

// The four words of the extra values.
template <typename Bar>
auto* ExtraWords(Bar& bar) {
  return &bar.ExtData.Futures.nSettlement;
}

// Prices travel as data codes of their difference to the previous close.
template <size_t N>
void WritePrices(Writer& w, const DayPrice (&prices)[N], const QLBar_Day_Packet& bar) {
  for (DayPrice p : prices) w.Price(int64_t(bar.*p) - bar.nPreClose);
}
template <size_t N>
void ReadPrices(Reader& r, const DayPrice (&prices)[N], QLBar_Day_Packet& bar) {
  for (DayPrice p : prices) {
    int d = 0;
    r.Price(d);
    bar.*p = Add32(bar.nPreClose, d);
  }
}

void WriteBar(Writer& w, const QLBar_Day_Packet& bar) {
  w.AsciiString(bar.chCode, sizeof bar.chCode);
  w.GbkString(bar.chName, sizeof bar.chName);
  w.StopBit(bar.nType);
  w.StopBit(bar.nLotSize);
  w.StopBit(bar.chDec);
  w.StopBit(bar.chVol);
  w.StopBit(bar.chUnicodeFlag);
  w.StopBit(int32_t(LittleEndian::Read32(bar.chCurrencyCode)));
  w.StopBit(bar.nExchangeDays);
  w.Volume(bar.iPreVolume);
  w.Price(bar.nPreClose);
  WritePrices(w, kDayPrices, bar);
  w.Volume(bar.nMatchItems);
  w.Volume(bar.iVolume);
  w.Volume(bar.iTurnover);
  WritePrices(w, kClosePrices, bar);
  for (int i = 0; i < 4; ++i) w.StopBit(ExtraWords(bar)[i]);
}

// Codes and names fill their fields with the bytes they carry, as they
// stand (a 0 among them too), without a terminator; the rest is zeroed.
template <size_t N>
bool ReadCode(Reader& r, char (&field)[N]) {
  char text[N + 1];
  const int start = r.pos();
  if (!r.AsciiString(text, N + 1)) return false;
  // One character a byte; the empty code's one byte gives the terminator.
  std::memset(field, 0, N);
  std::memcpy(field, text, std::min<size_t>(size_t(r.pos() - start), N));
  return true;
}
template <size_t N>
bool ReadName(Reader& r, char (&field)[N]) {
  int32_t len;
  if (!r.StopBit(len)) return false;
  std::memset(field, 0, N);
  if (len <= 0) return true;
  const BYTE* bytes = r.Span(len);
  if (!bytes) return false;
  std::memcpy(field, bytes, std::min<size_t>(size_t(len), N));
  return true;
}

bool ReadChar(Reader& r, char& c) {
  int32_t v;
  if (!r.StopBit(v)) return false;
  c = char(v);
  return true;
}

bool ReadBar(Reader& r, QLBar_Day_Packet& bar) {
  int32_t currency = 0;
  int64_t count = 0;
  ReadCode(r, bar.chCode);
  ReadName(r, bar.chName);
  r.StopBit(bar.nType);
  r.StopBit(bar.nLotSize);
  ReadChar(r, bar.chDec);
  ReadChar(r, bar.chVol);
  ReadChar(r, bar.chUnicodeFlag);
  r.StopBit(currency);
  LittleEndian::Write32(bar.chCurrencyCode, uint32_t(currency));
  r.StopBit(bar.nExchangeDays);
  r.Volume(bar.iPreVolume);
  r.Price(bar.nPreClose);
  ReadPrices(r, kDayPrices, bar);
  r.Volume(count);
  bar.nMatchItems = int32_t(count);
  r.Volume(bar.iVolume);
  r.Volume(bar.iTurnover);
  ReadPrices(r, kClosePrices, bar);
  for (int i = 0; i < 4; ++i) r.StopBit(ExtraWords(bar)[i]);
  return r.ok();
}

}  // namespace
}  // namespace QLRecord

using namespace QLRecord;

char* CQLSaveData::CompressDayViewData(QLBar_Day_Packet* pData, int nItems, int& nSize) {
  nSize = 0;
  if (!pData || nItems <= 0 || nItems > INT_MAX / kMaxDayBarRecord) return nullptr;
  char* out = new (std::nothrow) char[size_t(nItems) * kMaxDayBarRecord]();
  if (!out) return nullptr;
  int size = 0;
  for (int i = 0; i < nItems; ++i) {
    char area[kRecordArea] = {};
    Writer w(area, 1);
    WriteBar(w, pData[i]);
    if (!w.ok()) {  // a price beyond the price code's range
      delete[] out;
      return nullptr;
    }
    area[0] = static_cast<char>(w.pos());
    std::memcpy(out + size, area, w.pos());
    size += w.pos();
  }
  nSize = size;
  return out;
}

QLBar_Day_Packet* CQLSaveData::DecompressDayViewData(char* pData, int nSize, int nItems) {
  if (nItems <= 0 || nItems > INT_MAX - 2) return nullptr;
  QLBar_Day_Packet* bars = new (std::nothrow) QLBar_Day_Packet[nItems + 2]();
  if (!bars || !pData) return bars;
  // With a size the records stay within it; without one (0 or less) the
  // caller's records are read as their length bytes say.
  const bool bounded = nSize > 0;
  int pos = 0;
  for (int i = 0; i < nItems && (!bounded || pos < nSize); ++i) {
    const int len = static_cast<BYTE>(pData[pos]);
    if (len < 1 || (bounded && len > nSize - pos)) break;
    Reader r(pData, pos + 1, pos + len);
    QLBar_Day_Packet bar;
    std::memset(&bar, 0, sizeof bar);
    if (!ReadBar(r, bar)) break;
    bars[i] = bar;
    pos += len;
  }
  return bars;
}
