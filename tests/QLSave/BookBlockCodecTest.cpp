// Book and index blocks: hand-written blocks decoded into a security's record
// and into tick series, the encoder's choice of modes byte for byte, round
// trips over changing books, malformed blocks, and the price divisors.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "QLSave/AskBidBlocks.h"
#include "QLSave/PriceDivisor.h"
#include "QLSave/QLSaveData.h"
#include "tests/common/TestBytes.h"

namespace {

using testbytes::Bytes;
using testbytes::ExactCopy;

static_assert(kBookReady == 0x20000000, "the book-ready mark of nTranslateFlag");

std::unique_ptr<QLMarketData_Packet> Share(int32_t match) {
  std::unique_ptr<QLMarketData_Packet> p(new QLMarketData_Packet());
  p->nType = 0x10;
  p->nMatch = match;
  return p;
}

void SetSide(int32_t* price, int64_t* volume, std::initializer_list<int32_t> prices,
             std::initializer_list<int64_t> volumes) {
  int i = 0;
  for (int32_t v : prices) price[i++] = v;
  i = 0;
  for (int64_t v : volumes) volume[i++] = v;
}

// The book of the first fixtures (depth 5, divisor 100, last price 10.0000):
// bids one tick apart below it, asks one tick apart above it.
void FirstBook(QL_AskBid& ab) {
  std::memset(&ab, 0, sizeof ab);
  SetSide(ab.Sec.nBidPrice, ab.Sec.iBidVol, {99900, 99800, 99700, 99600, 99500},
          {1000, 2000, 500, 300, 100});
  SetSide(ab.Sec.nAskPrice, ab.Sec.iAskVol, {100100, 100200, 100300, 100400, 100500},
          {700, 0, 1500, 10, 7});
}

// That book per level: extflag 0 (both sides per level), bsflag 0xCC (prices
// and level values on both sides); 20 change bits: bid prices 11111, bid
// levels 11111, ask prices 11111, ask levels 10111; price codes -1 (0x81) and
// +1 (0x01) chain each level from the one above; volume codes 1000 (0x61),
// 2000 (0x62), 500 (0x45), 300 (0x43), 100 (0x41), 700 (0x47), 1500 (0x4F),
// 10 (0x21), 7 (0x07).
const Bytes kPerLevelBlock = {0x19, 0x00, 0xCC, 0xFF, 0xFF, 0x70,
                              0x81, 0x81, 0x81, 0x81, 0x81,
                              0x61, 0x62, 0x45, 0x43, 0x41,
                              0x01, 0x01, 0x01, 0x01, 0x01,
                              0x47, 0x4F, 0x21, 0x07};

// The same book as two ladders, as the encoder writes it: extflag 0x0F (bid
// ladder 0x0C, ask ladder 0x03); bsflag 0xDD: bid 0x80 | 0x40 and base byte
// count 1 (bits 4-5), ask 0x08 | 0x04 and byte count 1 (bits 0-1); level
// bits 11111 10111; bases as tick codes -1 (0x81) and +1 (0x01).
const Bytes kLadderBlock = {0x10, 0x0F, 0xDD, 0xFD, 0xC0,
                            0x81, 0x61, 0x62, 0x45, 0x43, 0x41,
                            0x01, 0x47, 0x4F, 0x21, 0x07};

// From the first book, the best bid is gone and a new fifth bid level of
// 99400 x 900 appears; the best ask is partly filled (700 -> 400). Bid
// remove-top shift (extflag 0x08): its price distance 1 as a side price code
// of class 1 in the high nibble (0x50); ask per level with level values
// (0x04): bsflag 0x54. Bits: bid levels 00001, ask levels 10000. Values:
// +800 (0x48) for bid level 4, -300 (0xC3) for ask level 0.
const Bytes kRemoveTopBlock = {0x07, 0x08, 0x54, 0x0C, 0x00, 0x48, 0xC3};

// Then a new best ask at 100050 (divisor 10) of 200: ask add-top shift
// (extflag 0x01); distance 5: value bits 01 and class 2 in the low nibble
// (0x06) and one byte 5 >> 2 = 0x01. Ask level bits 10000: level 0 compares
// with the old best ask, 200 - 400 = -200 (0xC2).
const Bytes kAddTopBlock = {0x06, 0x01, 0x06, 0x80, 0x01, 0xC2};

void ExpectBook(const QL_AskBid& ab, std::vector<int32_t> bids, std::vector<int64_t> bidVols,
                std::vector<int32_t> asks, std::vector<int64_t> askVols) {
  for (size_t l = 0; l < bids.size(); ++l) {
    EXPECT_EQ(ab.Sec.nBidPrice[l], bids[l]) << "bid " << l;
    EXPECT_EQ(ab.Sec.iBidVol[l], bidVols[l]) << "bid volume " << l;
    EXPECT_EQ(ab.Sec.nAskPrice[l], asks[l]) << "ask " << l;
    EXPECT_EQ(ab.Sec.iAskVol[l], askVols[l]) << "ask volume " << l;
  }
}

TEST(BookBlock, FirstBlockPerLevelAndLadderDecodeToTheSameBook) {
  for (const Bytes* fixture : {&kPerLevelBlock, &kLadderBlock}) {
    auto p = Share(100000);
    ExactCopy block(*fixture);
    EXPECT_EQ(CQLSaveData::DecompressNsdDynTickData_ABData(p.get(), 100, 5, 0, block.get()),
              int(fixture->size()));
    QL_AskBid expected;
    FirstBook(expected);
    EXPECT_EQ(std::memcmp(&p->ABData, &expected, sizeof expected), 0);
    EXPECT_EQ(p->nTranslateFlag, kBookReady);
  }
}

TEST(BookBlock, ShiftsMoveTheBookByOneLevel) {
  auto p = Share(100000);
  FirstBook(p->ABData);
  p->nTranslateFlag = kBookReady;
  ExactCopy removeTop(kRemoveTopBlock);
  ASSERT_EQ(CQLSaveData::DecompressNsdDynTickData_ABData(p.get(), 100, 5, 0, removeTop.get()), 7);
  ExpectBook(p->ABData, {99800, 99700, 99600, 99500, 99400}, {2000, 500, 300, 100, 900},
             {100100, 100200, 100300, 100400, 100500}, {400, 0, 1500, 10, 7});
  ExactCopy addTop(kAddTopBlock);
  ASSERT_EQ(CQLSaveData::DecompressNsdDynTickData_ABData(p.get(), 10, 5, 0, addTop.get()), 6);
  ExpectBook(p->ABData, {99800, 99700, 99600, 99500, 99400}, {2000, 500, 300, 100, 900},
             {100050, 100100, 100200, 100300, 100400}, {200, 400, 0, 1500, 10});
}

TEST(BookBlock, TickFormDecodesAgainstThePreviousTick) {
  QL_Tick_Packet ticks[2] = {};
  ticks[0].nPrice = 100000;
  ExactCopy first(kPerLevelBlock), removeTop(kRemoveTopBlock);
  ASSERT_EQ(CQLSaveData::DecompressNsdDynTickData_ABData(first.get(), 0, ticks, 0x10, 0, 100, 5, 0),
            0);
  QL_AskBid expected;
  FirstBook(expected);
  EXPECT_EQ(std::memcmp(&ticks[0].ABData, &expected, sizeof expected), 0);
  ticks[1] = ticks[0];
  ASSERT_EQ(
      CQLSaveData::DecompressNsdDynTickData_ABData(removeTop.get(), 1, ticks, 0x10, 0, 100, 5, 0), 0);
  ExpectBook(ticks[1].ABData, {99800, 99700, 99600, 99500, 99400}, {2000, 500, 300, 100, 900},
             {100100, 100200, 100300, 100400, 100500}, {400, 0, 1500, 10, 7});
  EXPECT_EQ(std::memcmp(&ticks[0].ABData, &expected, sizeof expected), 0);
  ExactCopy bad(Bytes{0x02, 0x00});
  EXPECT_EQ(CQLSaveData::DecompressNsdDynTickData_ABData(bad.get(), 1, ticks, 0x10, 0, 100, 5, 0),
            -1);
}

TEST(BookBlock, EncoderPicksLadderShiftsAndPerLevelByteForByte) {
  QL_AskBid first, removed, added;
  FirstBook(first);
  removed = first;
  SetSide(removed.Sec.nBidPrice, removed.Sec.iBidVol, {99800, 99700, 99600, 99500, 99400},
          {2000, 500, 300, 100, 900});
  removed.Sec.iAskVol[0] = 400;
  added = removed;
  SetSide(added.Sec.nAskPrice, added.Sec.iAskVol, {100050, 100100, 100200, 100300, 100400},
          {200, 400, 0, 1500, 10});
  struct {
    QL_AskBid* old;
    QL_AskBid* now;
    int mindec;
    const Bytes& block;
  } cases[] = {{nullptr, &first, 100, kLadderBlock},
               {&first, &removed, 100, kRemoveTopBlock},
               {&removed, &added, 10, kAddTopBlock}};
  for (auto& c : cases) {
    char out[256];
    const int len = CQLSaveData::CompressNsdDynTickData_ABData(0x10, 0, 100000, c.old, c.now,
                                                               c.mindec, 5, 0, out);
    EXPECT_EQ(Bytes(out, out + std::max(len, 0)), c.block);
  }
  // An unchanged book writes nothing.
  char out[256];
  EXPECT_EQ(CQLSaveData::CompressNsdDynTickData_ABData(0x10, 0, 100000, &first, &first, 100, 5,
                                                       0, out),
            0);
}

// Decodes `block` into a copy of `p` and returns the result.
int Apply(QLMarketData_Packet& p, const Bytes& bytes, int mindec, int depth, int orders = 0) {
  ExactCopy block(bytes);
  return CQLSaveData::DecompressNsdDynTickData_ABData(&p, mindec, depth, orders, block.get());
}

// Why the record decoder refuses the block for the record p.
QLRecord::Refusal RefusalOf(const QLMarketData_Packet& p, const Bytes& bytes, int mindec,
                            int depth) {
  ExactCopy block(bytes);
  QL_AskBid book = p.ABData;
  return QLRecord::DecodeAskBidBlock(block.get(), p.nType, p.nMatch, p.nPreClose,
                                     !(p.nTranslateFlag & kBookReady), mindec, depth, 0, book)
      .reason();
}

TEST(BookBlock, EdgeCases) {
  // A first block flagging only bid level 0 (bsflag 0x80, bits 100, price
  // code -3): level 0 is the last price plus the change, the other levels
  // take the price of the level above.
  auto p = Share(50000);
  ASSERT_EQ(Apply(*p, {0x05, 0x00, 0x80, 0x80, 0x83}, 100, 3), 5);
  ExpectBook(p->ABData, {49700, 49700, 49700}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0});

  // Later the best bid falls a tick and the levels below it are empty: level
  // 1 must be flagged with -49600 / 100 = -496 (price code 0xB0 0x0F) to stay
  // empty; level 2 then follows the empty level 1 unflagged. Bits 110.
  std::fill(p->ABData.Sec.nBidPrice + 1, p->ABData.Sec.nBidPrice + 3, 0);
  QL_AskBid old = p->ABData, now = old;
  now.Sec.nBidPrice[0] = 49600;
  const Bytes emptyLevels = {0x07, 0x00, 0x80, 0xC0, 0x81, 0xB0, 0x0F};
  char out[64];
  const int len =
      CQLSaveData::CompressNsdDynTickData_ABData(0x10, 0, 50000, &old, &now, 100, 3, 0, out);
  EXPECT_EQ(Bytes(out, out + std::max(len, 0)), emptyLevels);
  ASSERT_EQ(Apply(*p, emptyLevels, 100, 3), 7);
  ExpectBook(p->ABData, {49600, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0});

  // Prices falling below 0 (price codes -31 at divisor 10000 from a last
  // price of 100): a bid becomes 0, an ask stays negative.
  auto q = Share(100);
  ASSERT_EQ(Apply(*q, {0x06, 0x00, 0x88, 0xC0, 0x9F, 0x9F}, 10000, 1), 6);
  EXPECT_EQ(q->ABData.Sec.nBidPrice[0], 0);
  EXPECT_EQ(q->ABData.Sec.nAskPrice[0], -309900);

  // Bid remove-top shift of size class 0 with order counts: the last level's
  // price becomes 0, its volume and count stay the old last level's plus the
  // flagged change (bits 001: +5 and +1).
  auto r = Share(400);
  r->nTranslateFlag = kBookReady;
  SetSide(r->ABData.Sec.nBidPrice, r->ABData.Sec.iBidVol, {300, 200, 100}, {10, 20, 30});
  for (int l = 0; l < 3; ++l) r->ABData.Sec.nBidOrders[l] = l + 1;
  ASSERT_EQ(Apply(*r, {0x06, 0x08, 0x00, 0x20, 0x05, 0x01}, 100, 3, 128), 6);
  ExpectBook(r->ABData, {200, 100, 0}, {20, 30, 35}, {0, 0, 0}, {0, 0, 0});
  EXPECT_EQ(r->ABData.Sec.nBidOrders[0], 2);
  EXPECT_EQ(r->ABData.Sec.nBidOrders[2], 4);

  // Bid ladder without a base byte: the last price, then one divisor lower
  // per level down to 0.
  auto s = Share(300);
  ASSERT_EQ(Apply(*s, {0x03, 0x0C, 0x80}, 100, 5), 3);
  ExpectBook(s->ABData, {300, 200, 100, 0, 0}, {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0},
             {0, 0, 0, 0, 0});
}

TEST(BookBlock, FuturesExtensionValues) {
  // extflag 0x70: four extension values added in the futures order
  // (settlement +5, current delta +3, positions +100, underlying +7); the
  // two average-price pairs are read and dropped.
  auto p = Share(0);
  p->nType = 0x70;
  p->nTranslateFlag = kBookReady;
  p->ABData.Sec.nAskAvPrice = 11;
  p->ABData.Sec.iBidTotalVol = 22;
  ASSERT_EQ(Apply(*p, {0x0B, 0x70, 0x00, 0x05, 0x03, 0x41, 0x07, 0x01, 0x02, 0x03, 0x04}, 1, 5),
            11);
  const auto& f = p->ABData.Sec.Ext.Futures;
  EXPECT_EQ(f.nSettlement, 5);
  EXPECT_EQ(f.nCurDelta, 3);
  EXPECT_EQ(f.nPositions, 100);
  EXPECT_EQ(f.nUnderlingPrice, 7);
  EXPECT_EQ(p->ABData.Sec.nAskAvPrice, 11);
  EXPECT_EQ(p->ABData.Sec.iBidTotalVol, 22);

  // Shares: the same values set nAskDelta, nBidDelta, nIEP, nIEV; the ask
  // average starts from the previous close.
  auto s = Share(0);
  s->nPreClose = 1000;
  ASSERT_EQ(Apply(*s, {0x0B, 0x70, 0x00, 0x05, 0x03, 0x41, 0x07, 0x01, 0x02, 0x03, 0x04}, 1, 5),
            11);
  const auto& e = s->ABData.Sec.Ext.Sec;
  EXPECT_EQ(e.nAskDelta, 5);
  EXPECT_EQ(e.nBidDelta, 3);
  EXPECT_EQ(e.nIEP, 100);
  EXPECT_EQ(e.nIEV, 7);
  EXPECT_EQ(s->ABData.Sec.nAskAvPrice, 1001);
  EXPECT_EQ(s->ABData.Sec.iAskTotalVol, 2);
  EXPECT_EQ(s->ABData.Sec.nBidAvPrice, 1003);
  EXPECT_EQ(s->ABData.Sec.iBidTotalVol, 4);
}

TEST(BookBlock, DepthIsClampedToTenLevels) {
  // Ten bid levels per level: bsflag 0x80, bits 1111111111, price code -1
  // each; any depth above 10 reads the same ten levels.
  Bytes block = {0x0F, 0x00, 0x80, 0xFF, 0xC0};
  block.insert(block.end(), 10, 0x81);
  for (int depth : {10, 11, 127}) {
    auto p = Share(1000);
    ASSERT_EQ(Apply(*p, block, 1, depth), 15) << depth;
    EXPECT_EQ(p->ABData.Sec.nBidPrice[9], 990) << depth;
  }
  // Depth 0 reads no change bits; a shift then writes no price.
  auto p = Share(1000);
  p->nTranslateFlag = kBookReady;
  p->ABData.Sec.nBidPrice[0] = 500;
  ASSERT_EQ(Apply(*p, {0x03, 0x08, 0x50}, 1, 0), 3);
  EXPECT_EQ(p->ABData.Sec.nBidPrice[0], 500);
}

// Index block: group flags 0xCC (A, B, first codes, first markups). Group A
// bits 0x80 0x08: nZgb += 1000 (0x61) and bit 12, a value 5 applied to
// nothing. Group B bits 0x80 0x4C: nStocks += 7, nIndex += 300000 (0x70
// 0x4B), inside += 3, outside += 1. First codes 0x80: entry 0 = packed code
// 0x10 "123" (kind 0, "001123"). First markups 0x40: entry 1 += 2.
const Bytes kIndexBlock = {0x14, 0xCC, 0x80, 0x08, 0x61, 0x05, 0x80, 0x4C, 0x07, 0x70,
                           0x4B, 0x03, 0x01, 0x80, 0x10, '1',  '2',  '3',  0x40, 0x02};

TEST(IndexBlock, LiveFormDropsMarkupsAndDerivesTheShare) {
  auto p = Share(0);
  p->nType = 0x00;
  ASSERT_EQ(Apply(*p, kIndexBlock, 1, 10), 20);
  const auto& ix = p->ABData.Indexs;
  EXPECT_EQ(ix.nZgb, 1000u);
  EXPECT_EQ(ix.nKlt, 0u);
  EXPECT_EQ(ix.nStocks, 7);
  EXPECT_EQ(ix.nIndex, 300000);
  EXPECT_EQ(ix.mmb, 7500);  // 3 x 10000 / (3 + 1)
  EXPECT_EQ(std::memcmp(ix.chFirstCode[0], "\x00" "001123", 7), 0);
  EXPECT_EQ(ix.nFirstMarkup[1], 0);
  EXPECT_EQ(p->nTranslateFlag, kBookReady);
  // A second block adds; the share comes from the block's own volumes again.
  ASSERT_EQ(Apply(*p, kIndexBlock, 1, 10), 20);
  EXPECT_EQ(ix.nZgb, 2000u);
  EXPECT_EQ(ix.mmb, 7500);
}

TEST(IndexBlock, TickFormKeepsMarkupsAndVolumes) {
  QL_Tick_Packet ticks[2] = {};
  ExactCopy block(kIndexBlock);
  ASSERT_EQ(CQLSaveData::DecompressNsdDynTickData_Index(block.get(), 0, ticks, 1, nullptr, nullptr),
            20);
  EXPECT_EQ(ticks[0].ABData.Indexs.nFirstMarkup[1], 2);
  EXPECT_EQ(ticks[0].iInside, 3);
  EXPECT_EQ(ticks[0].iOutside, 1);
  int first[5] = {}, last[5] = {};
  ticks[1] = ticks[0];
  ASSERT_EQ(CQLSaveData::DecompressNsdDynTickData_Index(block.get(), 1, ticks, 1, first, last), 20);
  EXPECT_EQ(first[1], 2);
  EXPECT_EQ(ticks[1].ABData.Indexs.nFirstMarkup[1], 2);
  EXPECT_EQ(ticks[1].iInside, 6);
  EXPECT_EQ(ticks[1].ABData.Indexs.mmb, 7500);
}

TEST(IndexBlock, EncoderWritesGroupsAAndB) {
  auto old = Share(0), now = Share(0);
  old->nType = now->nType = 0x00;
  now->ABData.Indexs.nZgb = 1000;
  now->ABData.Indexs.nStocks = 7;
  now->ABData.Indexs.nIndex = 300000;
  now->iBuyVolume = 3;
  now->iSaleVolume = 1;
  char out[256];
  const int len = CQLSaveData::CompressNsdDynTickData_Index(old.get(), now.get(), out);
  EXPECT_EQ(Bytes(out, out + std::max(len, 0)),
            (Bytes{0x0C, 0xC0, 0x80, 0x00, 0x61, 0x80, 0x4C, 0x07, 0x70, 0x4B, 0x03, 0x01}));
  EXPECT_EQ(CQLSaveData::CompressNsdDynTickData_Index(now.get(), now.get(), out), 0);
}

TEST(BookBlock, TickSeriesRepairsALockedOrCrossedTick) {
  // Ticks 0 and 1 hold books; tick 2 is decoded from an empty block (no
  // change); the book of tick 1 is then examined.
  const Bytes empty = {0x03, 0x00, 0x00};
  QL_Tick_Packet ticks[3] = {};
  auto& before = ticks[0].ABData.Sec;
  SetSide(before.nBidPrice, before.iBidVol, {990, 980, 970}, {1, 2, 3});
  SetSide(before.nAskPrice, before.iAskVol, {1000, 1010, 1020}, {4, 5, 6});

  // Locked: best bid equals best ask; deeper prices of both sides become 0.
  ticks[1] = ticks[0];
  ticks[1].ABData.Sec.nBidPrice[0] = 1000;
  ticks[2] = ticks[1];
  ExactCopy block(empty);
  ASSERT_EQ(CQLSaveData::DecompressNsdDynTickData_ABData(block.get(), 2, ticks, 0x10, 0, 1, 3, 0),
            0);
  EXPECT_EQ(ticks[1].ABData.Sec.nBidPrice[0], 1000);
  EXPECT_EQ(ticks[1].ABData.Sec.nBidPrice[1], 0);
  EXPECT_EQ(ticks[1].ABData.Sec.nAskPrice[2], 0);

  // Crossed: the bid side out of order; tick 1 takes tick 0's prices and
  // volumes.
  ticks[1] = ticks[0];
  ticks[1].ABData.Sec.nBidPrice[1] = 995;
  ticks[1].ABData.Sec.iBidVol[0] = 77;
  ticks[2] = ticks[1];
  ASSERT_EQ(CQLSaveData::DecompressNsdDynTickData_ABData(block.get(), 2, ticks, 0x10, 0, 1, 3, 0),
            0);
  EXPECT_EQ(ticks[1].ABData.Sec.nBidPrice[1], 980);
  EXPECT_EQ(ticks[1].ABData.Sec.iBidVol[0], 1);
}

TEST(BookBlock, EncoderRefusesWhatItCannotCarry) {
  // Ten levels a side with order counts, every value in its longest code:
  // the block would exceed the 255 bytes its length byte can count.
  QL_AskBid big;
  std::memset(&big, 0, sizeof big);
  auto& b = big.Sec;
  b.Ext.Sec.nIEP = b.Ext.Sec.nIEV = b.Ext.Sec.nAskDelta = b.Ext.Sec.nBidDelta = 2000000001;
  b.nAskAvPrice = b.nBidAvPrice = 2000000001;
  b.iAskTotalVol = b.iBidTotalVol = 17000000001;
  for (int l = 0; l < 10; ++l) {
    b.nBidPrice[l] = 50000000 - (l + 1) * 3000001;
    b.nAskPrice[l] = 50000000 + (l + 1) * 3000001;
    b.iBidVol[l] = b.iAskVol[l] = 67108865 + l;
    b.nBidOrders[l] = b.nAskOrders[l] = 1001 + l;
  }
  char out[512];
  EXPECT_EQ(CQLSaveData::CompressNsdDynTickData_ABData(0x10, 0, 50000000, nullptr, &big, 1, 10,
                                                       128, out),
            -1);
  // With the depth of a mainland market it fits.
  EXPECT_GT(CQLSaveData::CompressNsdDynTickData_ABData(0x10, 0, 50000000, nullptr, &big, 1, 5, 0,
                                                       out),
            0);
  // A divisor that does not divide a price change, and no divisor at all.
  QL_AskBid first;
  FirstBook(first);
  first.Sec.nBidPrice[2] += 1;
  EXPECT_EQ(CQLSaveData::CompressNsdDynTickData_ABData(0x10, 0, 100000, nullptr, &first, 100, 5,
                                                       0, out),
            -1);
  EXPECT_EQ(CQLSaveData::CompressNsdDynTickData_ABData(0x10, 0, 100000, nullptr, &first, 0, 5, 0,
                                                       out),
            -1);
}

// Each malformed block must be refused without touching the record, with
// the block in a heap area of exactly its length.
TEST(BookBlock, MalformedBlocksAreRefusedWholesale) {
  using QLRecord::Refusal;
  struct {
    const char* what;
    int type;
    int depth;
    Bytes block;
    Refusal why;
  } cases[] = {
      {"length below the head", 0x10, 5, {0x02, 0x00}, Refusal::kBlockBelowHead},
      {"length zero", 0x10, 5, {0x00}, Refusal::kBlockBelowHead},
      {"extension values beyond the length", 0x10, 5, {0x04, 0x40, 0x00, 0x05}, Refusal::kPastEnd},
      {"average pair cut", 0x10, 5, {0x04, 0x20, 0x00, 0x05}, Refusal::kPastEnd},
      {"change bits beyond the length", 0x10, 5, {0x04, 0x00, 0xCC, 0xFF}, Refusal::kPastEnd},
      {"price code cut", 0x10, 5, {0x05, 0x00, 0x80, 0x80, 0x20}, Refusal::kPastEnd},
      {"side price code cut", 0x10, 5, {0x05, 0x08, 0x30, 0x00, 0x01}, Refusal::kPastEnd},
      {"ladder base cut", 0x10, 5, {0x04, 0x0C, 0xB0, 0x01}, Refusal::kPastEnd},
      {"level value cut", 0x10, 5, {0x05, 0x00, 0x40, 0x80, 0x10}, Refusal::kPastEnd},
      {"index length below the head", 0x00, 5, {0x01}, Refusal::kBlockBelowHead},
      {"index group A cut", 0x00, 5, {0x04, 0x80, 0x80, 0x00}, Refusal::kPastEnd},
      {"index stock code cut", 0x00, 5, {0x05, 0x08, 0x80, 0x10, '1'}, Refusal::kPastEnd},
  };
  for (auto& c : cases) {
    auto p = Share(100000);
    p->nType = c.type;
    FirstBook(p->ABData);
    const QLMarketData_Packet before = *p;
    EXPECT_EQ(RefusalOf(*p, c.block, 100, c.depth), c.why) << c.what;
    EXPECT_EQ(Apply(*p, c.block, 100, c.depth), -1) << c.what;
    EXPECT_EQ(std::memcmp(p.get(), &before, sizeof before), 0) << c.what;
  }
  // Every fixture cut short by its length byte.
  for (const Bytes* fixture : {&kPerLevelBlock, &kLadderBlock, &kRemoveTopBlock, &kIndexBlock}) {
    for (size_t len = 0; len < fixture->size(); ++len) {
      Bytes cut(fixture->begin(), fixture->begin() + std::max<size_t>(len, 1));
      cut[0] = static_cast<unsigned char>(len);
      auto p = Share(100000);
      p->nType = fixture == &kIndexBlock ? 0x00 : 0x10;
      const QLMarketData_Packet before = *p;
      EXPECT_EQ(Apply(*p, cut, 100, 5), -1) << len;
      EXPECT_EQ(std::memcmp(p.get(), &before, sizeof before), 0) << len;
    }
  }
}

// A market maker's book that moves the way books do: the top taken or
// joined, volumes traded, the whole book repriced, a side emptied.
class BookWalk {
 public:
  BookWalk(int depth, bool orders, unsigned seed) : depth_(depth), orders_(orders), rng_(seed) {}

  void Step(QLMarketData_Packet& p) {
    auto& b = p.ABData.Sec;
    switch (rng_() % 7) {
      case 0:  // a new book around a new last price
        p.nMatch = int32_t(Pick(500, 2000)) * 100;
        Fill(b.nBidPrice, b.iBidVol, b.nBidOrders, p.nMatch - 100, -100);
        Fill(b.nAskPrice, b.iAskVol, b.nAskOrders, p.nMatch + 100, +100);
        break;
      case 1:  // the best bid taken, or a better bid
        Shift(b.nBidPrice, b.iBidVol, b.nBidOrders, rng_() % 2 ? -1 : +1, +10);
        break;
      case 2:  // the best ask taken, or a better ask
        Shift(b.nAskPrice, b.iAskVol, b.nAskOrders, rng_() % 2 ? -1 : +1, -10);
        break;
      case 3:  // trades and new orders at some levels
        for (int n = int(Pick(1, 3)); n > 0; --n) {
          const int l = int(Pick(0, depth_ - 1));
          (rng_() % 2 ? b.iBidVol : b.iAskVol)[l] = Pick(1, 400) * 100;
          if (orders_) (rng_() % 2 ? b.nBidOrders : b.nAskOrders)[l] = int32_t(Pick(1, 60));
        }
        break;
      case 4:  // one level repriced
        b.nAskPrice[Pick(0, depth_ - 1)] += 1000;
        break;
      case 5:  // a side emptied
        std::fill(b.nBidPrice, b.nBidPrice + depth_, 0);
        std::fill(b.iBidVol, b.iBidVol + depth_, 0);
        std::fill(b.nBidOrders, b.nBidOrders + depth_, 0);
        break;
      default:  // extension values and averages
        b.Ext.Sec.nIEP = int32_t(Pick(0, 1000000));
        b.nAskAvPrice = p.nMatch + int32_t(Pick(0, 999));
        b.iBidTotalVol += Pick(0, 5000000);
        break;
    }
  }

 private:
  int64_t Pick(int64_t lo, int64_t hi) { return lo + int64_t(rng_() % uint64_t(hi - lo + 1)); }

  // One tick apart, or with gaps.
  void Fill(int32_t* price, int64_t* volume, int32_t* count, int32_t from, int32_t step) {
    const bool gaps = rng_() % 2;
    for (int l = 0; l < depth_; ++l) {
      price[l] = l == 0 ? from : price[l - 1] + step * (gaps ? int32_t(Pick(1, 3)) : 1);
      volume[l] = Pick(1, 500) * 100;
      count[l] = orders_ ? int32_t(Pick(1, 60)) : 0;
    }
  }

  // The top level leaves (a new last level appears beyond the old last one)
  // or a new top level comes in one inward tick from the old one.
  void Shift(int32_t* price, int64_t* volume, int32_t* count, int direction, int32_t inward) {
    if (price[0] == 0) return;  // an empty side cannot move
    if (direction < 0) {
      std::copy(price + 1, price + depth_, price);
      std::copy(volume + 1, volume + depth_, volume);
      std::copy(count + 1, count + depth_, count);
      price[depth_ - 1] = std::max(price[depth_ - 2] - inward * 10, 0);
    } else {
      std::copy_backward(price, price + depth_ - 1, price + depth_);
      std::copy_backward(volume, volume + depth_ - 1, volume + depth_);
      std::copy_backward(count, count + depth_ - 1, count + depth_);
      price[0] += inward;
    }
    volume[direction < 0 ? depth_ - 1 : 0] = Pick(1, 100) * 100;
  }

  const int depth_;
  const bool orders_;
  std::mt19937 rng_;
};

TEST(BookBlock, RoundTripsOverChangingBooks) {
  struct {
    int type, depth;
    bool orders;
  } markets[] = {{0x10, 10, false}, {0x10, 5, false}, {0x10, 10, true}, {0x70, 5, false}};
  for (const auto& m : markets) {
    BookWalk walk(m.depth, m.orders, 1234u + m.depth);
    auto sent = Share(0), received = Share(0);
    sent->nType = received->nType = m.type;
    sent->nPreClose = received->nPreClose = 150000;
    int blocks = 0;
    for (int step = 0; step < 2000; ++step) {
      walk.Step(*sent);
      if (m.type == 0x70) {  // futures carry no averages or totals
        sent->ABData.Sec.nAskAvPrice = received->ABData.Sec.nAskAvPrice;
        sent->ABData.Sec.iBidTotalVol = received->ABData.Sec.iBidTotalVol;
      }
      int chflag;
      char bsflag;
      const int mindec = GetDynPriceDec(received.get(), sent.get(), m.depth,
                                        m.orders ? 128 : 0, chflag, bsflag);
      char out[256];
      const int len = CQLSaveData::CompressNsdDynTickData_ABData(
          m.type, sent->nPreClose, sent->nMatch, &received->ABData, &sent->ABData, mindec,
          m.depth, m.orders ? 128 : 0, out);
      ASSERT_GE(len, 0) << step;
      received->nMatch = sent->nMatch;
      if (len > 0) {
        ++blocks;
        ExactCopy block(out, size_t(len));
        ASSERT_EQ(CQLSaveData::DecompressNsdDynTickData_ABData(received.get(), mindec, m.depth,
                                                               m.orders ? 128 : 0, block.get()),
                  len);
      }
      ASSERT_EQ(std::memcmp(&received->ABData, &sent->ABData, sizeof sent->ABData), 0)
          << "type " << m.type << " depth " << m.depth << " step " << step;
    }
    EXPECT_GT(blocks, 1500);
  }
}

TEST(PriceDivisor, GetPriceDec) {
  EXPECT_EQ(GetPriceDec(12300, 10000), 100);
  EXPECT_EQ(GetPriceDec(5, 10000), 1);
  EXPECT_EQ(GetPriceDec(0, 10000), 10000);
  EXPECT_EQ(GetPriceDec(7, 1), 1);
  EXPECT_EQ(GetPriceDec(3000, 10000), 1000);
  EXPECT_EQ(GetPriceDec(7, 5), 0);  // 5, then 0: the first that is 1 or less
}

TEST(PriceDivisor, GetDynPriceDec) {
  auto old = Share(100000), now = Share(100000);
  int chflag = -1;
  char bsflag = -1;
  EXPECT_EQ(GetDynPriceDec(old.get(), now.get(), 5, 0, chflag, bsflag), 10000);
  EXPECT_EQ(chflag, 0);
  EXPECT_EQ(bsflag, 0);
  // A match change of 3000 gives 100: 1000 is never chosen.
  now->nMatch = 103000;
  EXPECT_EQ(GetDynPriceDec(old.get(), now.get(), 5, 0, chflag, bsflag), 100);
  EXPECT_EQ(chflag, 1);
  // A day price change of 50 narrows it to 10.
  now->nHigh = 50;
  EXPECT_EQ(GetDynPriceDec(old.get(), now.get(), 5, 0, chflag, bsflag), 10);
  // Book prices: a new bid of 99901 gives 1; the bits name the changed sides.
  now = Share(100000);
  now->ABData.Sec.nBidPrice[0] = 99901;
  now->ABData.Sec.iAskVol[1] = 5;
  EXPECT_EQ(GetDynPriceDec(old.get(), now.get(), 5, 0, chflag, bsflag), 1);
  EXPECT_EQ(chflag, 0);
  EXPECT_EQ(static_cast<unsigned char>(bsflag), 0x84);
  // Levels beyond the depth count for the price bits only.
  now = Share(100000);
  now->ABData.Sec.nAskPrice[9] = 100500;
  now->ABData.Sec.iBidVol[9] = 5;
  EXPECT_EQ(GetDynPriceDec(old.get(), now.get(), 5, 0, chflag, bsflag), 10000);
  EXPECT_EQ(static_cast<unsigned char>(bsflag), 0x08);
  // Indexes keep 10000 whatever their statistics do.
  now = Share(100000);
  now->nType = old->nType = 0x00;
  now->ABData.Indexs.nZgb = 7;
  EXPECT_EQ(GetDynPriceDec(old.get(), now.get(), 5, 0, chflag, bsflag), 10000);
}

}  // namespace
