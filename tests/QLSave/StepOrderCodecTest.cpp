// Transaction and order codecs: record heads and items written by hand from
// the item formats, the encoders against hand-written bytes, round trips over
// varied series, stored series, malformed items and records, and the record
// decoder (with its fast path) against the general item decoder on items of
// every shape, whole and corrupted.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <type_traits>
#include <vector>

#include "QLSave/MemSave.h"
#include "QLSave/QLSaveData.h"
#include "QLSave/StepOrderItems.h"
#include "QLSave/StoredTime.h"
#include "QLSave/StreamRecords.h"
#include "tests/QLSave/DecodeResultPrinting.h"
#include "tests/QLSave/StepOrderReference.h"
#include "tests/common/TestBytes.h"

namespace {

using QLRecord::DecodeResult;
using QLRecord::Refusal;

using testbytes::Bytes;
using testbytes::ExactCopy;

constexpr int32_t kSeq2 = 2 << 17;  // second item of a second
constexpr int32_t kSeq3 = 3 << 17;

QL_Step_Packet Step(int32_t time, int32_t price, int32_t volume) {
  QL_Step_Packet s;
  std::memset(&s, 0, sizeof s);
  s.nTime = time;
  s.nPrice = price;
  s.nVolume = volume;
  return s;
}

QL_Order_Packet Order(int32_t time, int32_t price, int32_t volume, int32_t number) {
  QL_Order_Packet o;
  std::memset(&o, 0, sizeof o);
  o.nTime = time;
  o.nPrice = price;
  o.nVolume = volume;
  o.nOrder = number;
  return o;
}

bool Same(const QL_Step_Packet& a, const QL_Step_Packet& b) {
  return a.nTime == b.nTime && a.nMilliSecond == b.nMilliSecond && a.nPrice == b.nPrice &&
         a.nVolume == b.nVolume && a.nTurnover == b.nTurnover && a.nAskOrder == b.nAskOrder &&
         a.nBidOrder == b.nBidOrder && a.chTradeFlag == b.chTradeFlag &&
         a.chOrderKind == b.chOrderKind && a.chFunctionCode == b.chFunctionCode;
}

bool Same(const QL_Order_Packet& a, const QL_Order_Packet& b) {
  return a.nTime == b.nTime && a.nMilliSecond == b.nMilliSecond && a.nPrice == b.nPrice &&
         a.nVolume == b.nVolume && a.nOrder == b.nOrder && a.chOrderKind == b.chOrderKind &&
         a.chFunctionCode == b.chFunctionCode;
}

// Decodes one item as item 1 of a two-item array whose item 0 is prev.
template <typename Item>
int DecodeAfter(const Item& prev, const Bytes& item, Item& out) {
  Item pair[2] = {prev, prev};
  ExactCopy bytes(item);
  int n;
  if constexpr (std::is_same<Item, QL_Step_Packet>::value) {
    n = CQLSaveData::DecompressNsdDynStepDataItem(bytes.get(), 1, pair);
  } else {
    n = CQLSaveData::DecompressNsdDynOrderDataItem(bytes.get(), 1, pair);
  }
  out = pair[1];
  return n;
}

// ------------------------------------------------------------------ heads

struct HeadCase {
  const char* what;
  Bytes bytes;
  int result, items, size;
};

TEST(StepOrderHead, CountAndSizeForms) {
  const HeadCase cases[] = {
      {"one item, one size byte", {0xB0, 0x05}, 2, 1, 5},
      {"two count bytes, three size bytes (0xBA)", {0xBA, 0x03, 0x01, 0x10, 0x02, 0x00}, 6, 259, 528},
      {"one count byte, two size bytes", {0xA5, 0x04, 0x09, 0x00}, 4, 4, 9},
      {"three count bytes, no size bytes, no items", {0xAF, 0x00, 0x00, 0x00}, 4, 0, 0},
      {"count 0 with item bytes", {0xB4, 0x00, 0x07}, 3, 0, 7},
      {"count exactly size / 2", {0xB4, 0x03, 0x07}, 3, 3, 7},
      {"one item, size 0 (0xB3): cannot fit", {0xB3}, -1, 1, 0},
      {"count above size / 2", {0xB4, 0x04, 0x07}, -1, 4, 7},
      {"16,777,215 items in 6 bytes", {0xBC, 0xFF, 0xFF, 0xFF, 0x06}, -1, 16777215, 6},
  };
  for (const HeadCase& c : cases) {
    SCOPED_TRACE(c.what);
    for (int order = 0; order < 2; ++order) {
      ExactCopy b(c.bytes);
      int items = -7, size = -7;
      const int r = order ? CMemSave::DecompressDynData_Order(nullptr, b.get(), items, size, b.size())
                          : CMemSave::DecompressDynData_Step(nullptr, b.get(), items, size, b.size());
      EXPECT_EQ(r, c.result);
      EXPECT_EQ(items, c.items);
      EXPECT_EQ(size, c.size);
    }
    // The one refusal of a whole head: more items than the size can hold.
    ExactCopy b(c.bytes);
    int items = -7, size = -7;
    EXPECT_EQ(QLRecord::DecodeItemsHead(b.get(), items, size, b.size()).reason(),
              c.result < 0 ? Refusal::kItemCount : Refusal::kNone);
  }
}

TEST(StepOrderHead, IncompleteHeadGivesZero) {
  const Bytes head = {0xBA, 0x03, 0x01, 0x10, 0x02, 0x00};
  for (int avail = 0; avail < int(head.size()); ++avail) {
    ExactCopy b(head.data(), size_t(avail));
    int items = 0, size = 0;
    EXPECT_EQ(CMemSave::DecompressDynData_Step(nullptr, b.get(), items, size, avail), 0) << avail;
  }
}

// ------------------------------------------------------ transaction items

TEST(StepItem, ShortTimeFormCarriesTheVolumeNibble) {
  // H 0x83: time step, 3 bytes; time byte 0x12: form 00, +2 s, nibble 2;
  // volume byte 0x03: unit 1, magnitude 3 << 4 | 2 = 50; no options.
  QL_Step_Packet prev = Step(36000 | kSeq2, 100000, 700), out;
  prev.chTradeFlag = 'B';
  prev.nTurnover = 1234;
  ASSERT_EQ(DecodeAfter(prev, {0x83, 0x12, 0x03}, out), 3);
  QL_Step_Packet want = prev;
  want.nTime = 36002;
  want.nVolume = 50;
  EXPECT_TRUE(Same(out, want));  // flag, price and turnover kept
}

TEST(StepItem, PriceStepsAndSequenceNumbers) {
  // H 0x23: price, 3 bytes; 0x8D: unit 100, decrease, magnitude 5 (-500);
  // volume 0x05. No time step: the same second, numbered 2, then 3.
  const Bytes item = {0x23, 0x8D, 0x05};
  QL_Step_Packet a = Step(36000, 100000, 100), b, c;
  ASSERT_EQ(DecodeAfter(a, item, b), 3);
  EXPECT_EQ(b.nPrice, 99500);
  EXPECT_EQ(b.nVolume, 5);
  EXPECT_EQ(b.nTime, 36000 | kSeq2);
  ASSERT_EQ(DecodeAfter(b, item, c), 3);
  EXPECT_EQ(c.nPrice, 99000);
  EXPECT_EQ(c.nTime, 36000 | kSeq3);
  // One second later (form 0x80, delta 0): no number.
  QL_Step_Packet d;
  ASSERT_EQ(DecodeAfter(c, {0x83, 0x80, 0x01}, d), 3);
  EXPECT_EQ(d.nTime, 36001);
}

TEST(StepItem, EveryFieldAndOption) {
  // H 0xED: time, trade flag, price; 13 bytes.
  //   0x85        time form 0x80: +6 s
  //   0x42        trade flag 'B'
  //   0x54 0x0C   price: unit 10, 2 bytes, up, 4 | 12 << 3 = 100 -> +1000
  //   0x93 0x02   volume: unit 100, 1 more byte, 3 | 2 << 4 = 35 -> 3500
  //   0xF6        options: kind, function, ask order, bid order zero, ms
  //   0x41 0x43   kind 'A', function 'C'
  //   0x00 0xE4   ask order: stop-bit 100, added
  //   0x99        milliseconds: bit 7, 25 tens -> 250
  const Bytes item = {0xED, 0x85, 0x42, 0x54, 0x0C, 0x93, 0x02, 0xF6, 0x41, 0x43, 0x00, 0xE4, 0x99};
  QL_Step_Packet prev = Step(36000, 100000, 1), out;
  prev.nAskOrder = 900;
  prev.nBidOrder = 77;
  prev.nTurnover = 123;
  ASSERT_EQ(DecodeAfter(prev, item, out), 13);
  EXPECT_EQ(out.nTime, 36006);
  EXPECT_EQ(out.chTradeFlag, 'B');
  EXPECT_EQ(out.nPrice, 101000);
  EXPECT_EQ(out.nVolume, 3500);
  EXPECT_EQ(out.chOrderKind, 'A');
  EXPECT_EQ(out.chFunctionCode, 'C');
  EXPECT_EQ(out.nAskOrder, 1000);
  EXPECT_EQ(out.nBidOrder, 0);
  EXPECT_EQ(out.nMilliSecond, 250);
  EXPECT_EQ(out.nTurnover, 123);  // not carried

  // As item 0 everything starts from zero; the ask order is the value itself.
  QL_Step_Packet first[1];
  ExactCopy b(item);
  ASSERT_EQ(CQLSaveData::DecompressNsdDynStepDataItem(b.get(), 0, first), 13);
  EXPECT_EQ(first[0].nTime, 6);
  EXPECT_EQ(first[0].nPrice, 1000);
  EXPECT_EQ(first[0].nAskOrder, 100);
  EXPECT_EQ(first[0].nTurnover, 0);
}

TEST(StepItem, LongTimeVolumeAndPriceForms) {
  struct Case {
    const char* what;
    Bytes item;
    int32_t time, price, volume, ms;
  };
  const QL_Step_Packet prev = Step(1000, 1000000, 9);
  const Case cases[] = {
      // 0x41 0x02: form 0x40, 1 | 2 << 6 = 129 -> +130 s; volume 0x47: 7 x 10.
      {"two-byte time step", {0x84, 0x41, 0x02, 0x47}, 1130, 1000000, 70, 0},
      // 0xC1 0x00 0x01: form 0xC0, 1 | 1 << 14 -> +16386 s; volume 1.
      {"three-byte time step", {0x85, 0xC1, 0x00, 0x01, 0x01}, 17386, 1000000, 1, 0},
      // 0x2F: form 00, +3 s, nibble 0xF; 0xD1 0x02: unit 1000, one more byte:
      // 0xF | 1 << 4 | 2 << 8 = 543 -> 543000.
      {"short time form, long volume", {0x84, 0x2F, 0xD1, 0x02}, 1003, 1000000, 543000, 0},
      // 0x38 0x01 0x00 0x01: unit 1, 4 bytes, down, 1 << 3 | 1 << 19 = 524296.
      {"four-byte price step", {0x26, 0x38, 0x01, 0x00, 0x01, 0x00}, 1000 | kSeq2, 475704, 0, 0},
      // 0xC1: unit 10000, up, magnitude 1; volume 0x30 0x01 0x02 0x03: unit 1,
      // 3 more bytes: 1 << 4 | 2 << 12 | 3 << 20.
      {"three further volume bytes", {0x26, 0xC1, 0x30, 0x01, 0x02, 0x03}, 1000 | kSeq2, 1010000,
       (1 << 4) | (2 << 12) | (3 << 20), 0},
      // Options 0x02, 0x45 0x03: six-bit form, 5 | 3 << 6 = 197 ms.
      {"milliseconds in two bytes", {0x05, 0x01, 0x02, 0x45, 0x03}, 1000 | kSeq2, 1000000, 1, 197},
      // Options 0x02, 0x2A: 42 ms in one byte.
      {"milliseconds in six bits", {0x04, 0x01, 0x02, 0x2A}, 1000 | kSeq2, 1000000, 1, 42},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QL_Step_Packet out;
    ASSERT_EQ(DecodeAfter(prev, c.item, out), int(c.item.size()));
    EXPECT_EQ(out.nTime, c.time);
    EXPECT_EQ(out.nPrice, c.price);
    EXPECT_EQ(out.nVolume, c.volume);
    EXPECT_EQ(out.nMilliSecond, c.ms);
  }
}

TEST(StepItem, ZeroOrderOptionAsLastByte) {
  // Options 0x28 (ask order, zero) closes the item: no value follows.
  QL_Step_Packet prev = Step(5, 10, 10), out;
  prev.nAskOrder = 555;
  prev.nBidOrder = 666;
  ASSERT_EQ(DecodeAfter(prev, {0x03, 0x01, 0x28}, out), 3);
  EXPECT_EQ(out.nAskOrder, 0);
  EXPECT_EQ(out.nBidOrder, 666);
}

TEST(StepItem, FlagBlockStartsItemsAfresh) {
  // H 0x23, price 0x05 (+5), volume 0x01: against zero at every second index.
  const Bytes item = {0x23, 0x05, 0x01};
  QL_Step_Packet series[4];
  std::memset(series, 0, sizeof series);
  series[0] = Step(100, 1000, 1);
  for (int i = 1; i < 4; ++i) {
    ExactCopy b(item);
    ASSERT_EQ(CMemSave::DecompressNsdDynStepData(b.get(), i, series, 2), 3);
  }
  EXPECT_EQ(series[1].nPrice, 1005);
  EXPECT_EQ(series[2].nPrice, 5);
  EXPECT_EQ(series[3].nPrice, 10);
  // nFlagBlock 0 never restarts.
  ExactCopy b(item);
  ASSERT_EQ(CMemSave::DecompressNsdDynStepData(b.get(), 2, series, 0), 3);
  EXPECT_EQ(series[2].nPrice, 1010);
}

// ------------------------------------------------------------ order items

TEST(OrderItem, NumberPriceAndOptions) {
  // H 0xE8: time, order number, price; 8 bytes.
  //   0x80        +1 s
  //   0xFF        order number: stop-bit -1, added
  //   0x03        price +3
  //   0x45        volume 5 x 10
  //   0xA0        options: kind, milliseconds
  //   0x53 0x83   kind 'S', 30 ms
  QL_Order_Packet prev = Order(36000, 100000, 9, 5000), out;
  prev.nMilliSecond = 500;
  prev.chFunctionCode = 'x';
  ASSERT_EQ(DecodeAfter(prev, {0xE8, 0x80, 0xFF, 0x03, 0x45, 0xA0, 0x53, 0x83}, out), 8);
  QL_Order_Packet want = Order(36001, 100003, 50, 4999);
  want.nMilliSecond = 30;
  want.chOrderKind = 'S';
  want.chFunctionCode = 'x';
  EXPECT_TRUE(Same(out, want));
  // Without H bit 6 the order number is 0; the same second is numbered.
  QL_Order_Packet next;
  ASSERT_EQ(DecodeAfter(out, {0x02, 0x01}, next), 2);
  EXPECT_EQ(next.nOrder, 0);
  EXPECT_EQ(next.nTime, 36001 | kSeq2);
  // Options 0x40: the function code.
  ASSERT_EQ(DecodeAfter(out, {0x04, 0x01, 0x40, 'F'}, next), 4);
  EXPECT_EQ(next.chFunctionCode, 'F');
  EXPECT_EQ(next.chOrderKind, 'S');
}

// --------------------------------------------------------------- encoders

template <typename Item>
Bytes Encode(const Item& prev, Item& item) {
  QLMarketData_Packet pdata;
  std::memset(&pdata, 0, sizeof pdata);
  char out[64];
  int n;
  if constexpr (std::is_same<Item, QL_Step_Packet>::value) {
    pdata.Step = prev;
    n = CQLSaveData::CompressNsdDynStepData(&pdata, &item, out);
    EXPECT_TRUE(Same(pdata.Step, prev));
  } else {
    pdata.Order = prev;
    n = CQLSaveData::CompressNsdDynOrderData(&pdata, &item, out);
    EXPECT_TRUE(Same(pdata.Order, prev));
  }
  if (n < 0) return Bytes(1, 0xEE);  // marks a refusal
  return Bytes(out, out + n);
}

TEST(StepEncoder, WritesTheHandWrittenForms) {
  QL_Step_Packet full = Step(6, 1000, 3500);
  full.chTradeFlag = 'B';
  full.chOrderKind = 'A';
  full.chFunctionCode = 'C';
  full.nAskOrder = 100;
  full.nMilliSecond = 250;
  // +6 s; flag; price +1000 as 10 x 100 (0x92 0x01); volume 35 x 100;
  // options kind, function, ask (stop-bit 100), ms (25 tens).
  EXPECT_EQ(Encode(Step(0, 0, 0), full),
            Bytes({0xED, 0x85, 0x42, 0x92, 0x01, 0x93, 0x02, 0xE2, 0x41, 0x43, 0x00, 0xE4, 0x99}));

  // +2 s in the short form: the volume 50 (5 x 10) puts 5 in the time byte.
  QL_Step_Packet s = Step(102, 5000, 50);
  EXPECT_EQ(Encode(Step(100, 5000, 1), s), Bytes({0x83, 0x15, 0x40}));
  s = Step(102, 5000, 53);  // 0x35: nibble 5 with the time, 3 in the volume byte
  EXPECT_EQ(Encode(Step(100, 5000, 1), s), Bytes({0x83, 0x15, 0x03}));

  // Price -524289: unit 1, four bytes, down.
  s = Step(100, 475711, 1);
  EXPECT_EQ(Encode(Step(100, 1000000, 1), s), Bytes({0x26, 0x39, 0x00, 0x00, 0x01, 0x01}));

  // +130 s and +16386 s; volume 0 is 0 x 1000.
  s = Step(1130, 0, 0);
  EXPECT_EQ(Encode(Step(1000, 0, 0), s), Bytes({0x84, 0x41, 0x02, 0xC0}));
  s = Step(17386, 0, 0);
  EXPECT_EQ(Encode(Step(1000, 0, 0), s), Bytes({0x85, 0xC1, 0x00, 0x01, 0xC0}));

  // A bid order that becomes 0: options 0x14; 197 ms: six-bit form.
  QL_Step_Packet prev = Step(5, 10, 1);
  prev.nBidOrder = 8;
  s = prev;
  s.nBidOrder = 0;
  s.nMilliSecond = 197;
  EXPECT_EQ(Encode(prev, s), Bytes({0x05, 0x01, 0x16, 0x45, 0x03}));
}

TEST(StepEncoder, EarlierTransactionTakesThePreviousTime) {
  QL_Step_Packet prev = Step(36010 | kSeq2, 100, 1);
  prev.nMilliSecond = 500;
  QL_Step_Packet s = Step(36005, 100, 100);
  s.nMilliSecond = 120;
  // No time step, no milliseconds: volume 1 x 100.
  EXPECT_EQ(Encode(prev, s), Bytes({0x02, 0x81}));
  EXPECT_EQ(s.nTime, 36010);
  EXPECT_EQ(s.nMilliSecond, 500);
}

TEST(OrderEncoder, WritesTheHandWrittenForms) {
  // Order number 1000 -> 1064: stop-bit 64 (0x00 0xC0); no time step.
  QL_Order_Packet o = Order(50, 10, 1, 1064);
  EXPECT_EQ(Encode(Order(50, 10, 7, 1000), o), Bytes({0x44, 0x00, 0xC0, 0x01}));
  // Order number 0: no H bit 6; +1 s in the short form (volume nibble 1);
  // kind and 30 ms: options 0xA0.
  o = Order(51, 10, 1, 0);
  o.chOrderKind = 'S';
  o.nMilliSecond = 30;
  EXPECT_EQ(Encode(Order(50, 10, 1, 1000), o), Bytes({0x86, 0x01, 0x00, 0xA0, 0x53, 0x83}));
  // An earlier order takes the previous order's whole time.
  const QL_Order_Packet prev = Order(36010 | kSeq2, 10, 1, 0);
  o = Order(36005, 10, 1, 0);
  EXPECT_EQ(Encode(prev, o), Bytes({0x02, 0x01}));
  EXPECT_EQ(o.nTime, 36010 | kSeq2);
}

TEST(StepOrderEncoder, RefusesValuesTheItemCannotCarry) {
  const QL_Step_Packet prev = Step(100, 0, 1);
  QL_Step_Packet s = Step(200, 134217729, 1);  // price step beyond 27 bits in units of 1
  EXPECT_EQ(Encode(prev, s), Bytes(1, 0xEE));
  EXPECT_EQ(s.nPrice, 134217729);
  s = Step(200, 0, 268435457);  // volume beyond 28 bits in units of 1
  EXPECT_EQ(Encode(prev, s), Bytes(1, 0xEE));
  s = Step(102, 0, 268435457);  // the short time form carries it
  EXPECT_EQ(Encode(prev, s).size(), 6u);
  s = Step(100, 0, 1);
  s.nMilliSecond = 20001;
  EXPECT_EQ(Encode(prev, s), Bytes(1, 0xEE));
  QL_Order_Packet o = Order(100, 0, 1, 0);
  o.nMilliSecond = -1;
  EXPECT_EQ(Encode(Order(100, 0, 1, 0), o), Bytes(1, 0xEE));
  // A refused earlier transaction keeps its own time.
  s = Step(50, 134217729, 1);
  EXPECT_EQ(Encode(prev, s), Bytes(1, 0xEE));
  EXPECT_EQ(s.nTime, 50);
}

// ------------------------------------------------------------- round trips

// Transactions of one security, in time order, with their item numbers.
std::vector<QL_Step_Packet> StepSeries(std::mt19937& rng, int count) {
  std::vector<QL_Step_Packet> out;
  QL_Step_Packet s = Step(34200, 120000, 0);
  uint32_t number = 0;
  for (int i = 0; i < count; ++i) {
    const int32_t step = int32_t(rng() % 4 == 0 ? 0 : rng() % 40 == 0 ? rng() % 20000 : rng() % 6);
    const int32_t seconds = std::min((s.nTime & kSecondsMask) + step, 86399);
    number = (i > 0 && seconds == (s.nTime & kSecondsMask)) ? (number == 0 ? 2 : number + 1) : 0;
    s.nTime = seconds | int32_t(number << 17);
    s.nPrice += int32_t(rng() % 41) * (rng() % 3 == 0 ? 100 : 1) - 20;
    if (rng() % 50 == 0) s.nPrice += 12345678;
    const uint32_t shapes[] = {100, 1, 10, 1000, 7};
    s.nVolume = int32_t((rng() % 20000) * shapes[rng() % 5]);
    s.nMilliSecond = int32_t(rng() % 1000);
    if (rng() % 3 == 0) s.chTradeFlag = "BS "[rng() % 3];
    if (rng() % 4 == 0) s.chOrderKind = char('0' + rng() % 3);
    if (rng() % 9 == 0) s.chFunctionCode = char('C' + rng() % 2);
    s.nAskOrder = rng() % 6 == 0 ? 0 : int32_t(rng() % 3000000);
    s.nBidOrder = rng() % 6 == 0 ? 0 : s.nBidOrder + int32_t(rng() % 100) - 50;
    out.push_back(s);
  }
  return out;
}

std::vector<QL_Order_Packet> OrderSeries(std::mt19937& rng, int count) {
  std::vector<QL_Order_Packet> out;
  QL_Order_Packet o = Order(34200, 85000, 0, 0);
  uint32_t number = 0;
  for (int i = 0; i < count; ++i) {
    const int32_t seconds = std::min((o.nTime & kSecondsMask) + int32_t(rng() % 3 == 0 ? rng() % 70 : 0), 86399);
    number = (i > 0 && seconds == (o.nTime & kSecondsMask)) ? (number == 0 ? 2 : number + 1) : 0;
    o.nTime = seconds | int32_t(number << 17);
    o.nPrice = 85000 + int32_t(rng() % 200) * 10 - 1000;
    o.nVolume = int32_t(rng() % 500) * 100 + (rng() % 7 == 0 ? 37 : 0);
    o.nOrder = rng() % 5 == 0 ? 0 : o.nOrder + 1 + int32_t(rng() % 40);
    o.nMilliSecond = int32_t(rng() % 100) * 10;
    if (rng() % 5 == 0) o.chOrderKind = "12U"[rng() % 3];
    if (rng() % 7 == 0) o.chFunctionCode = "BS"[rng() % 2];
    out.push_back(o);
  }
  return out;
}

// Encodes item against prev; returns its length, or -1 for a value the
// item cannot carry.
int EncodeItem(const QL_Step_Packet& prev, QL_Step_Packet& item, char* out) {
  QLMarketData_Packet pdata;
  std::memset(&pdata, 0, sizeof pdata);
  pdata.Step = prev;
  return CQLSaveData::CompressNsdDynStepData(&pdata, &item, out);
}
int EncodeItem(const QL_Order_Packet& prev, QL_Order_Packet& item, char* out) {
  QLMarketData_Packet pdata;
  std::memset(&pdata, 0, sizeof pdata);
  pdata.Order = prev;
  return CQLSaveData::CompressNsdDynOrderData(&pdata, &item, out);
}

// Encodes a series into the item bytes of one record, against `last`
// (null: the first record, led by a one-byte block).
template <typename Item>
Bytes EncodeRecord(const Item* last, const std::vector<Item>& series) {
  Bytes out;
  if (last == nullptr) out.push_back(1);
  Item prev;
  if (last != nullptr) {
    prev = *last;
  } else {
    std::memset(&prev, 0, sizeof prev);
  }
  for (Item item : series) {
    char buf[32];
    const int n = EncodeItem(prev, item, buf);
    EXPECT_GT(n, 1);
    EXPECT_LE(n, 31);
    out.insert(out.end(), buf, buf + n);
    prev = item;
  }
  return out;
}

template <typename Item>
DecodeResult DecodeRecord(const Bytes& bytes, int count, const Item* last, Item* out) {
  ExactCopy b(bytes);
  if constexpr (std::is_same<Item, QL_Step_Packet>::value) {
    return StepOrderItems::DecodeStepRecord(b.get(), b.size(), count, last, out);
  } else {
    return StepOrderItems::DecodeOrderRecord(b.get(), b.size(), count, last, out);
  }
}

template <typename Item>
void CheckRoundTrips(const std::vector<Item>& series) {
  const int half = int(series.size()) / 2;
  const std::vector<Item> first(series.begin(), series.begin() + half);
  const std::vector<Item> second(series.begin() + half, series.end());
  const Bytes r1 = EncodeRecord<Item>(nullptr, first);
  const Bytes r2 = EncodeRecord(&first.back(), second);

  std::vector<Item> got(series.size());
  ASSERT_EQ(DecodeRecord(r1, half, static_cast<const Item*>(nullptr), got.data()).length(),
            int(r1.size()));
  ASSERT_EQ(DecodeRecord(r2, int(second.size()), &got[half - 1], got.data() + half).length(),
            int(r2.size()));
  for (size_t i = 0; i < series.size(); ++i) {
    ASSERT_TRUE(Same(got[i], series[i])) << "item " << i;
  }

  // The first record is also a stored series: head byte 1, then the items.
  std::unique_ptr<Item[]> stored;
  ExactCopy b(r1);
  if constexpr (std::is_same<Item, QL_Step_Packet>::value) {
    stored.reset(CQLSaveData::DecompressStepData(b.get(), b.size(), half, 0));
  } else {
    stored.reset(CQLSaveData::DecompressOrderData(b.get(), b.size(), half, 0));
  }
  for (int i = 0; i < half; ++i) ASSERT_TRUE(Same(stored[i], series[i])) << "stored item " << i;
}

TEST(StepOrderRoundTrip, VariedSeries) {
  std::mt19937 rng(20261211);
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    CheckRoundTrips(StepSeries(rng, 2 + int(rng() % 300)));
    CheckRoundTrips(OrderSeries(rng, 2 + int(rng() % 300)));
  }
}

TEST(StepOrderRoundTrip, SingleItemRecords) {
  // Each transaction its own record, against the previous one decoded.
  std::mt19937 rng(7);
  const std::vector<QL_Step_Packet> series = StepSeries(rng, 200);
  QL_Step_Packet last;
  for (size_t i = 0; i < series.size(); ++i) {
    const Bytes r = EncodeRecord(i ? &last : nullptr, std::vector<QL_Step_Packet>(1, series[i]));
    QL_Step_Packet got;
    ASSERT_EQ(DecodeRecord(r, 1, i ? &last : nullptr, &got).length(), int(r.size()));
    ASSERT_TRUE(Same(got, series[i])) << i;
    last = got;
  }
}

// ----------------------------------------------------------- stored series

TEST(StepSeries, HeadCountStopAndTimeDifference) {
  // Head of 3 bytes; items +5 s (0x80|4), 0 s (numbered 2), one of length 0.
  const Bytes block = {0x03, 0xAA, 0xBB, 0x83, 0x84, 0x01, 0x02, 0x02, 0x00, 0x83, 0x80, 0x01};
  ExactCopy b(block);
  std::unique_ptr<QL_Step_Packet[]> s(CQLSaveData::DecompressStepData(b.get(), b.size(), 4, 60));
  EXPECT_EQ(s[0].nTime, 5 + 3600);
  EXPECT_EQ(s[0].nVolume, 1);
  EXPECT_EQ(s[1].nTime, (5 + 3600) | kSeq2);  // the number is kept
  EXPECT_EQ(s[1].nVolume, 2);
  EXPECT_EQ(s[2].nTime, 0);  // stopped at the item of length 0
  EXPECT_EQ(s[3].nTime, 0);

  // The count bounds the items; a move past midnight wraps within the day.
  s.reset(CQLSaveData::DecompressStepData(b.get(), b.size(), 1, -1));
  EXPECT_EQ(s[0].nTime, 86400 - 55);
  EXPECT_EQ(CQLSaveData::DecompressStepData(b.get(), b.size(), 0, 0), nullptr);
  EXPECT_EQ(CQLSaveData::DecompressOrderData(b.get(), b.size(), -1, 0), nullptr);
}

// ----------------------------------------------------------- malformed input

TEST(StepOrderMalformed, EveryTruncationOfAnItem) {
  // The 13-byte item of EveryFieldAndOption, its length cut: items of 7
  // bytes end before the options and are whole; every other cut is refused.
  const Bytes item = {0xED, 0x85, 0x42, 0x54, 0x0C, 0x93, 0x02, 0xF6, 0x41, 0x43, 0x00, 0xE4, 0x99};
  const QL_Step_Packet prev = Step(1, 2, 3);
  for (int len = 0; len < 13; ++len) {
    Bytes cut(item.begin(), item.begin() + std::max(len, 1));
    cut[0] = static_cast<unsigned char>(0xE0 | len);
    QL_Step_Packet out = Step(-1, -1, -1);
    EXPECT_EQ(DecodeAfter(prev, cut, out), len == 7 ? 7 : -1) << len;
    if (len != 7) {
      EXPECT_EQ(out.nTime, 1);  // the array is unchanged
    }
  }
  // An order item whose order number runs past the item.
  QL_Order_Packet o = Order(1, 2, 3, 4);
  EXPECT_EQ(DecodeAfter(o, {0x43, 0x00, 0x00}, o), -1);
}

TEST(StepOrderMalformed, RecordItemsBoundedByTheirSize) {
  std::mt19937 rng(3);
  const std::vector<QL_Step_Packet> series = StepSeries(rng, 12);
  const Bytes record = EncodeRecord<QL_Step_Packet>(nullptr, series);
  std::vector<QL_Step_Packet> out(series.size());
  for (size_t size = 0; size < record.size(); ++size) {
    const Bytes cut(record.begin(), record.begin() + size);
    const DecodeResult r =
        DecodeRecord(cut, 12, static_cast<const QL_Step_Packet*>(nullptr), out.data());
    // Cut within the leading block's length byte, or after it.
    EXPECT_EQ(r.reason(), size == 0 ? Refusal::kBlockBelowHead : Refusal::kPastEnd) << size;
  }
  struct Case {
    const char* what;
    Bytes items;
    int count;
    Refusal why;
  };
  const Case cases[] = {
      {"leading block of length 0", {0x00, 0x02, 0x01}, 1, Refusal::kBlockBelowHead},
      {"leading block past the items", {0x05, 0x02, 0x01}, 1, Refusal::kPastEnd},
      {"item of length 0", {0x01, 0x00, 0x01}, 1, Refusal::kPastEnd},
      {"item of length 1", {0x01, 0x01, 0x01}, 1, Refusal::kPastEnd},
      {"more items than bytes", {0x01, 0x02, 0x01, 0x02, 0x01}, 3, Refusal::kPastEnd},
      {"item longer than the bytes", {0x01, 0x05, 0x01, 0x01}, 1, Refusal::kPastEnd},
  };
  for (const Case& c : cases) {
    QL_Order_Packet orders[3];
    EXPECT_EQ(
        DecodeRecord(c.items, c.count, static_cast<const QL_Order_Packet*>(nullptr), orders)
            .reason(),
        c.why)
        << c.what;
  }
  // No items: nothing is read.
  const DecodeResult none = DecodeRecord(Bytes(), 0, static_cast<const QL_Order_Packet*>(nullptr),
                                         static_cast<QL_Order_Packet*>(nullptr));
  EXPECT_FALSE(none.refused());
  EXPECT_EQ(none.length(), 0);
}

// ------------------------------------------- record decoder against general

// Decodes with the record decoder, given exactly the item bytes and again
// with `slack` further bytes readable (as the record-stream decoder gives
// it), and with the reference; all three must agree on the result and, when
// the record is accepted, on every field, and the decoder must leave no
// stale padding byte.
template <typename Item>
void CheckAgainstGeneral(const Bytes& items, int count, const Item* last, const Bytes& after) {
  Bytes wide = items;
  wide.insert(wide.end(), after.begin(), after.end());
  const ExactCopy exact(items), readable(wide);
  std::vector<Item> reference(size_t(count) + 1), fromExact(reference.size()),
      fromWide(reference.size());
  std::memset(fromExact.data(), 0xA5, sizeof(Item) * fromExact.size());
  std::memset(fromWide.data(), 0x5A, sizeof(Item) * fromWide.size());
  const int size = exact.size();
  const int r = steporderref::DecodeRecordItems(exact.get(), size, count, last, reference.data());
  int e, w;
  if constexpr (std::is_same<Item, QL_Step_Packet>::value) {
    e = StepOrderItems::DecodeStepRecord(exact.get(), size, count, last, fromExact.data()).Or(-1);
    w = StepOrderItems::DecodeStepRecord(readable.get(), size, readable.size(), count, last,
                                         fromWide.data())
            .Or(-1);
  } else {
    e = StepOrderItems::DecodeOrderRecord(exact.get(), size, count, last, fromExact.data())
            .Or(-1);
    w = StepOrderItems::DecodeOrderRecord(readable.get(), size, readable.size(), count, last,
                                          fromWide.data())
            .Or(-1);
  }
  ASSERT_EQ(e, r);
  ASSERT_EQ(w, r);
  if (r < 0) return;
  constexpr size_t kPadding = std::is_same<Item, QL_Step_Packet>::value ? 1 : 2;
  const char zeros[2] = {0, 0};
  for (int i = 0; i < count; ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(Same(fromExact[i], reference[i]));
    ASSERT_TRUE(Same(fromWide[i], reference[i]));
    for (const Item* item : {&fromExact[i], &fromWide[i]}) {
      const char* padding = reinterpret_cast<const char*>(item + 1) - kPadding;
      ASSERT_EQ(std::memcmp(padding, zeros, kPadding), 0);
    }
  }
}

// Values of every size a field carries, and so every form of its code.
int32_t AnySize(std::mt19937& rng) {
  switch (rng() % 6) {
    case 0:
      return 0;
    case 1:
      return int32_t(rng() % 8);
    case 2:
      return int32_t(rng() % 2048);
    case 3:
      return int32_t(rng() % 0x80000);
    case 4:
      return int32_t(rng() % 0x8000000);
    default:
      return int32_t(rng());
  }
}

int32_t AnyStep(std::mt19937& rng) {
  const int32_t units[] = {1, 10, 100, 10000, 7};
  return int32_t(uint32_t(AnySize(rng)) * uint32_t(units[rng() % 5]) * (rng() % 2 ? 1u : ~0u));
}

// Seconds later by every form of the time step, the same, or earlier.
int32_t AnyTime(std::mt19937& rng, int32_t time) {
  const uint32_t steps[] = {0, 0, uint32_t(1 + rng() % 4), uint32_t(1 + rng() % 64),
                            uint32_t(1 + rng() % 16384), uint32_t(rng() % 100000)};
  const uint32_t step = rng() % 8 < 6 ? steps[rng() % 6] : uint32_t(0 - rng() % 100);
  return int32_t((uint32_t(time) + step) & kSecondsMask);
}

// An order number: unchanged, 0, a small or a large step.
int32_t AnyNumber(std::mt19937& rng, int32_t number) {
  switch (rng() % 5) {
    case 0:
      return number;
    case 1:
      return 0;
    case 2:
      return int32_t(uint32_t(number) + uint32_t(AnySize(rng)));
    default:
      return int32_t(uint32_t(number) + rng() % 300 - 20);
  }
}

void Vary(std::mt19937& rng, QL_Step_Packet& s) {
  s.nTime = AnyTime(rng, s.nTime);
  if (rng() % 3 == 0) s.nMilliSecond = int32_t(rng() % 4 ? rng() % 100 * 10 : rng() % 20000);
  if (rng() % 2) s.nPrice = int32_t(uint32_t(s.nPrice) + uint32_t(AnyStep(rng)));
  s.nVolume = rng() % 4 ? int32_t(rng() % 50 * 100) : AnySize(rng);
  if (rng() % 3 == 0) s.chTradeFlag = char(rng());
  if (rng() % 5 == 0) s.chOrderKind = char(rng());
  if (rng() % 5 == 0) s.chFunctionCode = char(rng());
  s.nAskOrder = AnyNumber(rng, s.nAskOrder);
  s.nBidOrder = AnyNumber(rng, s.nBidOrder);
}

void Vary(std::mt19937& rng, QL_Order_Packet& o) {
  o.nTime = AnyTime(rng, o.nTime);
  if (rng() % 3 == 0) o.nMilliSecond = int32_t(rng() % 4 ? rng() % 100 * 10 : rng() % 20000);
  if (rng() % 2) o.nPrice = int32_t(uint32_t(o.nPrice) + uint32_t(AnyStep(rng)));
  o.nVolume = rng() % 4 ? int32_t(rng() % 50 * 100) : AnySize(rng);
  if (rng() % 5 == 0) o.chOrderKind = char(rng());
  if (rng() % 5 == 0) o.chFunctionCode = char(rng());
  o.nOrder = AnyNumber(rng, o.nOrder);
}

// Items the encoder can carry, against *last (or from zero, after a leading
// block of one to four bytes).
template <typename Item>
Bytes AnyRecord(std::mt19937& rng, const Item* last, int count, Item& next) {
  Bytes out;
  if (last == nullptr) {
    const unsigned lead = 1 + rng() % 4;
    out.push_back(static_cast<unsigned char>(lead));
    for (unsigned i = 1; i < lead; ++i) out.push_back(static_cast<unsigned char>(rng()));
  }
  Item prev = last != nullptr ? *last : Item();
  while (count > 0) {
    Item item = prev;
    Vary(rng, item);
    char buf[32];
    const int n = EncodeItem(prev, item, buf);
    if (n < 0) continue;  // a value the item cannot carry
    out.insert(out.end(), buf, buf + n);
    prev = item;
    --count;
  }
  next = prev;
  return out;
}

// Bit flips, bytes replaced, a cut, a wrong count.
void Corrupt(std::mt19937& rng, Bytes& bytes, int& count) {
  switch (rng() % 5) {
    case 0:
      bytes[rng() % bytes.size()] ^= static_cast<unsigned char>(1u << (rng() % 8));
      break;
    case 1:
      for (unsigned n = 1 + rng() % 4; n > 0; --n) {
        bytes[rng() % bytes.size()] = static_cast<unsigned char>(rng());
      }
      break;
    case 2:
      bytes.resize(rng() % bytes.size());
      break;
    case 3:
      count = 1 + int(rng() % unsigned(count + 3));
      break;
    default:
      for (unsigned char& b : bytes) {
        if (rng() % 3 == 0) b = static_cast<unsigned char>(rng());
      }
      break;
  }
}

template <typename Item>
void CheckManyRecords(uint32_t seed) {
  std::mt19937 rng(seed);
  Item last = {};
  last.nTime = 34200;
  for (int round = 0; round < 20000; ++round) {
    const bool first = rng() % 50 == 0;
    int count = 1 + int(rng() % 4 ? rng() % 4 : rng() % 40);
    Item next;
    Bytes items = AnyRecord(rng, first ? nullptr : &last, count, next);
    if (rng() % 4 == 0) Corrupt(rng, items, count);
    // Nothing, a few or many bytes after the items, as a stream has them.
    Bytes after(rng() % 3 == 0 ? 0 : rng() % 3 == 0 ? rng() % 8 : rng() % 64);
    for (unsigned char& b : after) b = static_cast<unsigned char>(rng());
    SCOPED_TRACE(round);
    CheckAgainstGeneral(items, count, first ? nullptr : &last, after);
    if (::testing::Test::HasFatalFailure()) return;
    last = next;
  }
}

TEST(StepOrderItems, AgreeWithTheGeneralDecoderOnEveryShape) {
  CheckManyRecords<QL_Step_Packet>(26);
  CheckManyRecords<QL_Order_Packet>(27);
}

// Items at the edges of what the fast path takes: each is decoded against
// the general decoder, which takes the items the fast path leaves aside.
TEST(StepOrderItems, EdgesOfTheFastPath) {
  struct Case {
    const char* what;
    int32_t seconds, askStep, bidStep, ms;
  };
  // Order-number steps of 2^20 take three stop-bit bytes, 2^27 four, 2^28
  // five; 16383 ms take two bytes.
  const Case cases[] = {
      {"four-byte numbers filling their word, no milliseconds", 0, 1 << 26, 1 << 26, 0},
      {"four-byte numbers, milliseconds beyond their word", 0, 1 << 26, 1 << 26, 5},
      {"three- and four-byte numbers, two-byte milliseconds", 0, 1 << 19, 1 << 26, 16383},
      {"a five-byte ask number", 0, 1 << 28, 0, 0},
      {"a five-byte bid number after a one-byte ask number", 0, 1, 1 << 28, 0},
      {"a five-byte bid number whose end lies beyond the word", 0, 1 << 26, 1 << 28, 0},
      {"a five-byte bid number alone", 0, 0, -(1 << 28), 0},
      {"a negative four-byte ask number", 0, -(1 << 26), 3, 0},
      {"a two-byte time step (100 s)", 100, 1, 1, 10},
      {"a three-byte time step (5 hours)", 18000, 1, 1, 10},
      {"a one-byte time step (64 s)", 64, 300, 1, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QL_Step_Packet prev = Step(40000, 100000, 100);
    prev.nAskOrder = 5000000;
    prev.nBidOrder = 6000000;
    QL_Step_Packet item = prev;
    item.nTime = prev.nTime + c.seconds;
    item.nAskOrder = int32_t(uint32_t(prev.nAskOrder) + uint32_t(c.askStep));
    item.nBidOrder = int32_t(uint32_t(prev.nBidOrder) + uint32_t(c.bidStep));
    item.nMilliSecond = c.ms;
    const Bytes record = EncodeRecord(&prev, std::vector<QL_Step_Packet>(1, item));
    QL_Step_Packet expected = item;
    if (c.seconds == 0) expected.nTime |= kSeq2;
    for (size_t slack : {size_t(0), size_t(7), size_t(40)}) {
      CheckAgainstGeneral(record, 1, &prev, Bytes(slack, 0x80));
    }
    QL_Step_Packet got;
    ASSERT_EQ(DecodeRecord(record, 1, &prev, &got).length(), int(record.size()));
    EXPECT_TRUE(Same(got, expected));
  }
  // Bytes after the options are part of the item and left unread.
  const Bytes trailing = {0x05, 0x03, 0x02, 0x77, 0x99};  // volume 3, ms, 0x77 0x99
  CheckAgainstGeneral(trailing, 1, &static_cast<const QL_Step_Packet&>(Step(1, 2, 3)), Bytes(40));
}

// Records of the shapes real trades and orders take, written by hand from
// the item code, decoded with exactly their bytes and with the bytes a
// stream holds after them (the record decoder's word reads).
template <typename Item>
void CheckRecordFixture(const Bytes& items, const Item& last, const std::vector<Item>& expected) {
  for (size_t slack : {size_t(0), size_t(40)}) {
    SCOPED_TRACE(slack);
    Bytes stream = items;
    stream.insert(stream.end(), slack, 0xEE);
    const ExactCopy b(stream);
    std::vector<Item> got(expected.size());
    DecodeResult r = QLRecord::kIncomplete;
    if constexpr (std::is_same<Item, QL_Step_Packet>::value) {
      r = StepOrderItems::DecodeStepRecord(b.get(), int(items.size()), b.size(),
                                           int(expected.size()), &last, got.data());
    } else {
      r = StepOrderItems::DecodeOrderRecord(b.get(), int(items.size()), b.size(),
                                            int(expected.size()), &last, got.data());
    }
    ASSERT_EQ(r.length(), int(items.size()));
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_TRUE(Same(got[i], expected[i])) << i;
  }
}

TEST(StepOrderItems, TradesWrittenFromTheItemCode) {
  const Bytes items = {
      // Same second (numbered 2), trade flag 'S', price +1 x 10, volume
      // 3 x 100, options 0x32: ask +1, bid +2, 12 x 10 ms.
      0x68, 0x53, 0x41, 0x83, 0x32, 0x81, 0x82, 0x8C,
      // +1 s in the short form with the volume's low nibble 15: volume
      // 15 x 100; options 0x38: ask 0, bid +200 (two stop-bit bytes).
      0x86, 0x0F, 0x80, 0x38, 0x01, 0xC8,
      // +10 s, price -5 x 100, volume 12345 (nibble 9, two further bytes
      // 0x03 0x03); no options: the rest is kept.
      0xA6, 0x89, 0x8D, 0x29, 0x03, 0x03};
  QL_Step_Packet last = Step(34200, 100000, 100);
  last.nTurnover = 777;  // no item carries it
  last.nAskOrder = 5000;
  last.nBidOrder = 6000;
  last.chTradeFlag = 'B';
  QL_Step_Packet first = Step(34200 | kSeq2, 100010, 300);
  first.nMilliSecond = 120;
  first.nTurnover = 777;
  first.nAskOrder = 5001;
  first.nBidOrder = 6002;
  first.chTradeFlag = 'S';
  QL_Step_Packet second = first;
  second.nTime = 34201;
  second.nVolume = 1500;
  second.nAskOrder = 0;
  second.nBidOrder = 6202;
  QL_Step_Packet third = second;
  third.nTime = 34211;
  third.nPrice = 99510;
  third.nVolume = 12345;
  CheckRecordFixture(items, last, {first, second, third});
}

TEST(StepOrderItems, OrdersWrittenFromTheItemCode) {
  const Bytes items = {
      // Same second, order number +5, price +1, volume 2 x 100, options
      // 0xA0: kind 'B', then 35 ms in the six-bit form.
      0x67, 0x85, 0x01, 0x82, 0xA0, 0x42, 0x23,
      // +3 s in the short form (volume 7 from the nibble), no order-number
      // change (0), options 0x20: 100 x 10 ms.
      0x85, 0x27, 0x00, 0x20, 0xE4};
  QL_Order_Packet last = Order(34200, 100000, 100, 9000);
  last.chOrderKind = 'A';
  last.chFunctionCode = 'C';
  QL_Order_Packet first = Order(34200 | kSeq2, 100001, 200, 9005);
  first.nMilliSecond = 35;
  first.chOrderKind = 'B';
  first.chFunctionCode = 'C';
  QL_Order_Packet second = first;
  second.nTime = 34203;
  second.nMilliSecond = 1000;
  second.nVolume = 7;
  second.nOrder = 0;
  CheckRecordFixture(items, last, {first, second});
}

}  // namespace
