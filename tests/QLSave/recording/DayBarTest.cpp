// Day bars: hand-written records decoded and written back byte for byte,
// the longest codes and names, prices beyond their codes, and cut series.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "QLSave/QLSaveData.h"
#include "tests/QLSave/recording/RecordingFixtures.h"

namespace {

using namespace recording_test;

const Bytes kBar = {
    0x2E,                                // 46 bytes
    0x36, 0x30, 0x30, 0x30, 0x30, 0xB0,  // "600000", bit 7 on its last character
    0x82, 0xC6, 0xD6,                    // a name of two GBK bytes
    0x90,                                // type 16
    0x00, 0xE4,                          // lot size 100
    0x82, 0x82, 0x80,                    // decimals 2, volume unit 2, flag 0
    0x02, 0x65, 0x1C, 0xC3,              // currency "CNY\0" as 5852739
    0x01, 0xFA,                          // 250 trading days
    0x70, 0xFA,                          // previous volume 1,000,000: unit 1000, 1000
    0x40, 0x35, 0x0C,                    // previous close 100000
    0x34, 0x0F,                          // open +500
    0x28, 0x1F,                          // high +1000
    0xA8, 0x1F,                          // low -1000
    0x00,                                // close +0
    0x05, 0x4F,                          // 5 trades, volume 1500
    0x72, 0x25,                          // turnover 150000: unit 1000, 150
    0x28, 0x1F, 0xA8, 0x1F,              // high and low closes +1000, -1000
    0x80, 0x80, 0x80, 0x80,              // four extra words 0
};
// Empty code and name, every number 0: 1 + 1 + 1 bytes, then the rest.
const Bytes kEmptyBar = {0x19, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80,
                         0x60, 0x00, 0x00, 0x00, 0x00, 0x00, 0x60, 0x60, 0x60, 0x00,
                         0x00, 0x80, 0x80, 0x80, 0x80};

QLBar_Day_Packet TheBar() {
  QLBar_Day_Packet b = Zeroed<QLBar_Day_Packet>();
  std::memcpy(b.chCode, "600000", 6);
  std::memcpy(b.chName, "\xC6\xD6", 2);
  b.nType = 16;
  b.nLotSize = 100;
  b.chDec = 2;
  b.chVol = 2;
  std::memcpy(b.chCurrencyCode, "CNY", 4);
  b.nExchangeDays = 250;
  b.iPreVolume = 1000000;
  b.nPreClose = 100000;
  b.nOpen = 100500;
  b.nHigh = 101000;
  b.nLow = 99000;
  b.nClose = 100000;
  b.nMatchItems = 5;
  b.iVolume = 1500;
  b.iTurnover = 150000;
  b.nHighClose = 101000;
  b.nLowClose = 99000;
  return b;
}

std::unique_ptr<QLBar_Day_Packet[]> Read(const Bytes& bytes, int items) {
  ExactCopy b(bytes);
  return std::unique_ptr<QLBar_Day_Packet[]>(
      CQLSaveData::DecompressDayViewData(b.get(), b.size(), items));
}

TEST(DayBar, HandWrittenRecords) {
  auto bars = Read(Concat({kBar, kEmptyBar}), 3);
  ASSERT_TRUE(bars);
  EXPECT_TRUE(SameBytes(bars[0], TheBar()));
  // The second record starts at the first's length.
  EXPECT_TRUE(SameBytes(bars[1], Zeroed<QLBar_Day_Packet>()));
  for (int i = 2; i < 5; ++i) EXPECT_TRUE(SameBytes(bars[i], Zeroed<QLBar_Day_Packet>())) << i;
}

// A bar whose name fills its 48 bytes: twelve GBK characters, a 0 and 23
// ASCII letters; the empty code, every number 0.
Bytes FullNameBar() {
  Bytes name;
  for (int i = 0; i < 12; ++i) name.insert(name.end(), {0xC6, 0xD6});
  name.push_back(0);
  for (int i = 0; i < 23; ++i) name.push_back('a' + i);
  const Bytes rest = {0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x60, 0x00,
                      0x00, 0x00, 0x00, 0x00, 0x60, 0x60, 0x60, 0x00, 0x00,
                      0x80, 0x80, 0x80, 0x80};
  // Length byte, empty code (0x80), name length 48 (stop bit: 0xB0).
  return Concat({{static_cast<unsigned char>(3 + name.size() + rest.size()), 0x80, 0xB0}, name,
                 rest});
}

TEST(DayBar, CodeAndNameKeepEveryByte) {
  const Bytes record = FullNameBar();
  QLBar_Day_Packet want = Zeroed<QLBar_Day_Packet>();
  std::memcpy(want.chName, record.data() + 3, sizeof want.chName);
  auto bars = Read(Concat({record, record}), 2);
  ASSERT_TRUE(bars);
  for (int i = 0; i < 2; ++i) EXPECT_TRUE(SameBytes(bars[i], want)) << i;
  // A code of 32 characters, the fourth a 0: "AB", 0, then 29 x "C" with
  // bit 7 on the last.
  Bytes code = {'A', 'B', 0x00};
  code.insert(code.end(), 29, 'C');
  code.back() |= 0x80;
  Bytes coded = record;
  coded[0] = static_cast<unsigned char>(record.size() + code.size() - 1);
  coded.erase(coded.begin() + 1);
  coded.insert(coded.begin() + 1, code.begin(), code.end());
  bars = Read(coded, 1);
  ASSERT_TRUE(bars);
  std::memcpy(want.chCode, "AB\0CCCCCCCCCCCCCCCCCCCCCCCCCCCCC", sizeof want.chCode);
  EXPECT_TRUE(SameBytes(bars[0], want));
}

TEST(DayBar, SizeOfZeroReadsTheCountOfRecords) {
  // Without a size the records are read as their length bytes say.
  ExactCopy b(Concat({kBar, kEmptyBar}));
  for (int size : {0, -1}) {
    std::unique_ptr<QLBar_Day_Packet[]> bars(CQLSaveData::DecompressDayViewData(b.get(), size, 2));
    ASSERT_TRUE(bars);
    EXPECT_TRUE(SameBytes(bars[0], TheBar())) << size;
    EXPECT_TRUE(SameBytes(bars[1], Zeroed<QLBar_Day_Packet>())) << size;
  }
}

TEST(DayBar, EncoderWritesTheRecordsByteForByte) {
  QLBar_Day_Packet bars[2] = {TheBar(), Zeroed<QLBar_Day_Packet>()};
  bars[0].nStatus = 3;  // not carried
  int size = -1;
  std::unique_ptr<char[]> out(CQLSaveData::CompressDayViewData(bars, 2, size));
  ASSERT_TRUE(out);
  EXPECT_EQ(Written(out.get(), size), Concat({kBar, kEmptyBar}));
}

TEST(DayBar, LongestCodesAndNamesRoundTrip) {
  // A full code and name, and the widest numbers: the longest records.
  QLBar_Day_Packet bars[3];
  for (int i = 0; i < 3; ++i) {
    QLBar_Day_Packet& b = bars[i];
    b = TheBar();
    std::memset(b.chCode, 'A' + i, sizeof b.chCode);
    std::memset(b.chName, 0xB0 + i, sizeof b.chName);
    b.nType = b.nLotSize = b.nExchangeDays = -2147483647 + i;
    b.iPreVolume = b.iVolume = b.iTurnover = 17179869183000;
    b.nPreClose = 536870911;
    b.nOpen = b.nHigh = b.nLow = b.nClose = b.nHighClose = b.nLowClose = 100;
    b.nMatchItems = 2147483647;
    for (int w = 0; w < 4; ++w) (&b.ExtData.Futures.nSettlement)[w] = -2147483647 - 1;
  }
  int size = 0;
  std::unique_ptr<char[]> out(CQLSaveData::CompressDayViewData(bars, 3, size));
  ASSERT_TRUE(out);
  auto read = Read(Written(out.get(), size), 3);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(SameBytes(read[i], bars[i])) << i;
}

TEST(DayBar, PricesBeyondTheirCodeAreRefused) {
  QLBar_Day_Packet bar = TheBar();
  bar.nHigh = bar.nPreClose + 536870912;  // one past the data code's range
  int size = -1;
  EXPECT_EQ(CQLSaveData::CompressDayViewData(&bar, 1, size), nullptr);
  EXPECT_EQ(size, 0);
}

TEST(DayBar, CutSeriesGiveTheirWholeRecords) {
  // From one byte on: a size of 0 means that the caller gives no bound.
  const Bytes series = Concat({kBar, kBar});
  for (size_t cut = 1; cut < series.size(); ++cut) {
    auto bars = Read(Bytes(series.begin(), series.begin() + cut), 2);
    ASSERT_TRUE(bars);
    EXPECT_EQ(SameBytes(bars[0], TheBar()), cut >= kBar.size()) << cut;
    EXPECT_TRUE(SameBytes(bars[1], Zeroed<QLBar_Day_Packet>())) << cut;
  }
}

}  // namespace
