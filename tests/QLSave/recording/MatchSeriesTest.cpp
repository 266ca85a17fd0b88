// Match items and the match series block: hand-written items decoded and
// written back by the encoder, the index price rounding, refusals, cut
// blocks, and a day of matches of each kind of security.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "QLSave/QLSaveData.h"
#include "tests/QLSave/recording/MarketSeries.h"
#include "tests/QLSave/recording/RecordingFixtures.h"

namespace {

using namespace recording_test;

// A share's first match: absolute time and date, price 10.0000.
const Bytes kFirstMatch = {
    0xB1,              // buyer (0x80), trade flag (0x20), length 17
    0xE0,              // time form 0xC0, price class 0x20 (one byte), rising
    0xED,              // multiplier 10000 (0xC0), magnitude bits 0-1 = 2 (0x20),
                       // volume (0x08), turnover correction (0x04), count form 1
    0x54,              // trade flag 'T'
    0xFF, 0xFF, 0xFF,  // absolute time and date follow
    0x58, 0x2C, 0x04,  // price code 34200: 24 + 0x2C x 32 + 4 x 8192
    0x56, 0x7E, 0x44,  // price code 561110 = 20261211 - 19700101
    0x02,              // magnitude bits 2-9: 10 = 2 + 4 x 2, x 10000 = 100000
    0x62,              // volume code 2 x 1000
    0x21,              // turnover correction 1 x 10 over 2000 x 10.0000
    0x05,              // trade count +5 (one byte, with a price change)
};
// Then +3 s, no price change, the trade count +37 packed: bit 0 in byte 1
// (0x08), bits 1-2 = 0b10 in byte 2 bits 4-5, bits 3-4 = 0 in bits 6-7,
// 37 >> 5 = 1 in one more byte (form 2); volume +300; seller.
const Bytes kSecondMatch = {0x45, 0x0B, 0x2A, 0x43, 0x01};
// Then -16 s (form 0xC0, bytes 0x10 0x00 0x00, low bits 7) and a price
// change of -3 x 10 (class 0x10, magnitude 3 in byte 2 bits 4-5); no
// direction.
const Bytes kThirdMatch = {0x06, 0xDF, 0x70, 0x10, 0x00, 0x00};

QL_Match_Packet Match(int32_t date, int32_t time, int32_t price, int64_t volume, int64_t turnover,
                      int32_t items, char direction, char flag) {
  QL_Match_Packet m = Zeroed<QL_Match_Packet>();
  m.nDate = date;
  m.nTime = time;
  m.nPrice = price;
  m.iVolume = volume;
  m.iTurnover = turnover;
  m.nMatchItems = items;
  m.chBSFlag = direction;
  m.chTradeFlag = flag;
  return m;
}

const QL_Match_Packet kExpected[3] = {
    Match(20261211, 34200, 100000, 2000, 20010, 5, 'B', 'T'),
    // The turnover of a share: 300 x 10.0000 computed, no correction.
    Match(20261211, 34203, 100000, 2300, 23010, 42, 'S', 0),
    Match(20261211, 34187, 99970, 2300, 23010, 42, ' ', 0),
};

bool Same(const QL_Match_Packet& a, const QL_Match_Packet& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

TEST(MatchItem, HandWrittenItemsOneAfterAnother) {
  QL_Match_Packet m[3];
  const Bytes* items[3] = {&kFirstMatch, &kSecondMatch, &kThirdMatch};
  for (int i = 0; i < 3; ++i) {
    ExactCopy b(*items[i]);
    ASSERT_EQ(CQLSaveData::DecompressNsdDynMatchDataItems(b.get(), i, m, 0x10), b.size()) << i;
    EXPECT_TRUE(Same(m[i], kExpected[i])) << i;
  }
}

TEST(MatchItem, IndexTurnoverAndFuturesExtension) {
  // An index: +2 s, price +1 x 100 (multiplier 0x80, class 0x10, magnitude
  // 1), volume 1000 (0x61), turnover +5,000,000 taken whole (0x74 0xE2
  // 0x04: unit 1000, quotient 5000).
  QL_Match_Packet ix[2] = {Match(20261211, 34200, 5600, 0, 0, 0, ' ', 0)};
  ExactCopy index(Bytes{0x07, 0x12, 0x9C, 0x61, 0x74, 0xE2, 0x04});
  ASSERT_EQ(CQLSaveData::DecompressNsdDynMatchDataItems(index.get(), 1, ix, 0x00), 7);
  EXPECT_TRUE(Same(ix[1], Match(20261211, 34202, 5700, 1000, 5000000, 0, ' ', 0)));

  // A future: +1 s, then the extension byte (0xC0): open interest +25
  // (0x11 0x06) and settlement -2000 (0xE2).
  QL_Match_Packet f[2] = {Match(20261211, 34200, 40000000, 10, 0, 3, 'B', 0)};
  f[0].nPositions = 1000;
  f[0].nSettlement = 40002000;
  ExactCopy future(Bytes{0x07, 0x01, 0x00, 0xC0, 0x11, 0x06, 0xE2});
  ASSERT_EQ(CQLSaveData::DecompressNsdDynMatchDataItems(future.get(), 1, f, 0x70), 7);
  EXPECT_EQ(f[1].nTime, 34201);
  EXPECT_EQ(f[1].nPositions, 1025);
  EXPECT_EQ(f[1].nSettlement, 40000000);
  EXPECT_EQ(f[1].iTurnover, 0);
  EXPECT_EQ(f[1].chBSFlag, ' ');
}

// Packets as the items above describe them, in order.
std::unique_ptr<QLMarketData_Packet> SharePacket(int32_t time, int32_t price, int64_t volume,
                                                 int64_t turnover, int32_t items, int direction,
                                                 char flag) {
  auto p = NewPacket(0x10);
  p->nDate = 20261211;
  p->nTime = time;
  p->nMatch = price;
  p->iVolume = volume;
  p->iTurnover = turnover;
  p->nMatchItems = items;
  p->chMatchFlag = char(direction);
  p->chTradeFlag = flag;
  return p;
}

TEST(MatchItem, EncoderWritesTheItemsByteForByte) {
  auto old = NewPacket(0x10);
  std::unique_ptr<QLMarketData_Packet> now[3] = {
      SharePacket(34200, 100000, 2000, 20010, 5, 0x80, 'T'),
      SharePacket(34203, 100000, 2300, 23010, 42, 0x40, 0),
      SharePacket(34187, 99970, 2300, 23010, 42, 0, 0)};
  const Bytes* items[3] = {&kFirstMatch, &kSecondMatch, &kThirdMatch};
  for (int i = 0; i < 3; ++i) {
    char out[64] = {};
    const int len = CQLSaveData::CompressNsdDynMatchData(old.get(), now[i].get(), out);
    EXPECT_EQ(Written(out, len), *items[i]) << i;
    EXPECT_TRUE(Same(now[i]->Match, kExpected[i])) << i;
    EXPECT_TRUE(Same(old->Match, kExpected[i])) << i;
    old->nDate = now[i]->nDate;
  }
  // Nothing new: no item, the running state stays.
  char out[64];
  EXPECT_EQ(CQLSaveData::CompressNsdDynMatchData(old.get(), now[2].get(), out), 0);
  EXPECT_TRUE(Same(old->Match, kExpected[2]));
}

TEST(MatchItem, IndexPricesAreRoundedAsPrinted) {
  // "%4.2f" of price / 10000, times 100: 0.5689 prints 0.57, 0.5649 0.56,
  // 0.2889 0.29, and the binary tie 0.125 prints 0.12 (to even).
  const int32_t cases[][2] = {{5689, 5700}, {5649, 5600}, {2889, 2900}, {1250, 1200}};
  for (const auto& c : cases) {
    auto old = NewPacket(0x00), now = NewPacket(0x00);
    now->nMatch = c[0];
    char out[64] = {};
    ASSERT_GT(CQLSaveData::CompressNsdDynMatchData(old.get(), now.get(), out), 0);
    EXPECT_EQ(now->Match.nPrice, c[1]) << c[0];
  }
}

TEST(MatchItem, EncoderRefusesWhatTheItemCannotHold) {
  auto old = NewPacket(0x70), now = NewPacket(0x70);
  old->Match = Match(20261210, 80000, 4000, 7, 9, 3, ' ', 0);
  const QL_Match_Packet running = old->Match;
  // Absolute time 11 + flag 1 + price 4 + volume 5 + turnover 5 + count 4
  // + extension 11 = 44 bytes.
  now->nDate = 20261211;
  now->nTime = 75000;
  now->chTradeFlag = 'T';
  now->nMatch = 400000001;
  now->iVolume = 34359738361;
  now->iTurnover = 34359738361;
  now->nMatchItems = 1 << 30;
  now->ABData.Sec.Ext.Futures.nPositions = 1 << 30;
  now->ABData.Sec.Ext.Futures.nSettlement = -(1 << 30);
  char out[64];
  std::memset(out, 0x5A, sizeof out);
  EXPECT_EQ(CQLSaveData::CompressNsdDynMatchData(old.get(), now.get(), out), -1);
  EXPECT_EQ(out[0], 0x5A);
  EXPECT_TRUE(Same(old->Match, running));

  // Without a price change the trade count packs into 29 bits, upward only.
  auto share = NewPacket(0x10), next = NewPacket(0x10);
  for (int32_t count : {1 << 29, -1}) {
    next->nMatchItems = count;
    EXPECT_EQ(CQLSaveData::CompressNsdDynMatchData(share.get(), next.get(), out), -1) << count;
  }
  next->nMatchItems = (1 << 29) - 1;
  EXPECT_EQ(CQLSaveData::CompressNsdDynMatchData(share.get(), next.get(), out), 6);
}

// A share's first match at 1.1300: no time change, price +113 x 100
// (multiplier 0x80, class 0x20: magnitude bits 0-1 = 1 in byte 2 bits 4-5,
// bits 2-9 = 28 in one byte), volume 1,000,000 (0x70 0xFA: unit 1000,
// quotient 1000); its turnover 1.13 x 1,000,000 is computed, correction 0.
const Bytes kShareAt113 = {0x06, 0x20, 0x98, 0x1C, 0x70, 0xFA};
// Then +100 volume (0x41: unit 100, quotient 1) and nothing else.
const Bytes kHundredMore = {0x04, 0x00, 0x08, 0x41};

TEST(MatchItem, TurnoverAddsTheTradeToThePreviousBeforeTruncating) {
  // previous + 1.13 x 100 truncated once: 113 an item, as traded. (1.13 x
  // 100 alone is 112.99999999999999 in doubles, which truncates to 112.)
  Bytes block = Concat({{0x01}, kShareAt113});
  for (int i = 1; i < 1000; ++i) block.insert(block.end(), kHundredMore.begin(), kHundredMore.end());
  ExactCopy b(block);
  std::unique_ptr<QL_Match_Packet[]> m(
      CQLSaveData::DecompressNsdDynMatchData(b.get(), 0x10, b.size(), 1000));
  EXPECT_EQ(m[0].nPrice, 11300);
  EXPECT_EQ(m[0].iTurnover, 1130000);
  EXPECT_EQ(m[999].iVolume, 1099900);
  EXPECT_EQ(m[999].iTurnover, 1242887);

  // Every price from 1.0000 to 30.0000 a hundredth apart, over a previous
  // turnover of 100,000,000: 100 more at price p add exactly p / 100.
  for (int32_t price = 10000; price <= 300000; price += 100) {
    QL_Match_Packet two[2] = {Match(20261211, 34200, price, 5000, 100000000, 1, ' ', 0)};
    ExactCopy item(kHundredMore);
    ASSERT_EQ(CQLSaveData::DecompressNsdDynMatchDataItems(item.get(), 1, two, 0x10), 4);
    EXPECT_EQ(two[1].iTurnover, 100000000 + price / 100) << price;
  }
}

TEST(MatchItem, EncoderCorrectsTheTurnoverTheDecoderComputes) {
  // The same trades as undated packets: the items carry no correction.
  auto old = NewPacket(0x10);
  for (int i = 0; i < 3; ++i) {
    auto now = SharePacket(0, 11300, 1000000 + 100 * i, 1130000 + 113 * i, 0, 0, 0);
    now->nDate = 0;
    char out[64] = {};
    const int len = CQLSaveData::CompressNsdDynMatchData(old.get(), now.get(), out);
    EXPECT_EQ(Written(out, len), i == 0 ? kShareAt113 : kHundredMore) << i;
    EXPECT_EQ(now->Match.iTurnover, now->iTurnover) << i;
  }
}

TEST(MatchSeries, BlockOfItemsAndCutBlocks) {
  // Byte 0 is the offset of the first item.
  const Bytes block = Concat({{0x01}, kFirstMatch, kSecondMatch, kThirdMatch});
  ExactCopy whole(block);
  std::unique_ptr<QL_Match_Packet[]> m(
      CQLSaveData::DecompressNsdDynMatchData(whole.get(), 0x10, whole.size(), 4));
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(Same(m[i], kExpected[i])) << i;
  EXPECT_TRUE(Same(m[3], Zeroed<QL_Match_Packet>()));
  EXPECT_EQ(CQLSaveData::DecompressNsdDynMatchData(whole.get(), 0x10, whole.size(), 0), nullptr);

  // Cut anywhere: the items that fit are decoded, the rest stay zeroed.
  const size_t ends[3] = {1 + kFirstMatch.size(), 1 + kFirstMatch.size() + kSecondMatch.size(),
                          block.size()};
  for (size_t cut = 0; cut < block.size(); ++cut) {
    ExactCopy part(block.data(), cut);
    std::unique_ptr<QL_Match_Packet[]> got(
        CQLSaveData::DecompressNsdDynMatchData(part.get(), 0x10, part.size(), 3));
    for (int i = 0; i < 3; ++i) {
      const QL_Match_Packet want = cut >= ends[i] ? kExpected[i] : Zeroed<QL_Match_Packet>();
      EXPECT_TRUE(Same(got[i], want)) << cut << " " << i;
    }
  }
}

char Direction(const QLMarketData_Packet& p) {
  const unsigned f = static_cast<unsigned char>(p.chMatchFlag) & 0xC0;
  return f == 0x80 ? 'B' : f == 0x40 ? 'S' : ' ';
}

TEST(MatchSeries, RoundTripsOverADayOfSnapshots) {
  const SeriesCase cases[] = {{"share", 0x10, 100000, 100, false},
               {"index", 0x00, 30000000, 1234, false},
               {"future, night session", 0x70, 40000000, 2000, true},
               {"option", 0x90, 2500, 1, false}};
  for (const SeriesCase& c : cases) {
    SCOPED_TRACE(c.what);
    const auto day = MarketSeries(c, 11).Day(c, 3000);
    Bytes block = {0x01};
    std::vector<QL_Match_Packet> written;
    auto old = NewPacket(c.type);
    for (const QLMarketData_Packet& snapshot : day) {
      QLMarketData_Packet now = snapshot;
      char item[64] = {};
      const int len = CQLSaveData::CompressNsdDynMatchData(old.get(), &now, item);
      ASSERT_GE(len, 0);
      if (len > 0) {
        block.insert(block.end(), item, item + len);
        written.push_back(now.Match);
        const QL_Match_Packet& m = now.Match;
        EXPECT_EQ(m.nDate, now.nDate);
        EXPECT_EQ(m.nTime, now.nTime);
        EXPECT_EQ(m.iVolume, now.iVolume);
        EXPECT_EQ(m.iTurnover, now.iTurnover);
        EXPECT_EQ(m.nMatchItems, now.nMatchItems);
        EXPECT_EQ(m.chBSFlag, Direction(now));
        EXPECT_EQ(m.chTradeFlag, now.chTradeFlag);
        if (c.type != 0x00) {
          EXPECT_EQ(m.nPrice, now.nMatch);
        }
        if (c.type == 0x70 || c.type == 0x90) {
          EXPECT_EQ(m.nPositions, now.ABData.Sec.Ext.Futures.nPositions);
          EXPECT_EQ(m.nSettlement, now.ABData.Sec.Ext.Futures.nSettlement);
        }
      }
      old->nDate = now.nDate;
      old->Match = now.Match;
    }
    ASSERT_GT(written.size(), 100u);
    ExactCopy b(block);
    std::unique_ptr<QL_Match_Packet[]> got(CQLSaveData::DecompressNsdDynMatchData(
        b.get(), c.type, b.size(), int(written.size())));
    for (size_t i = 0; i < written.size(); ++i) {
      ASSERT_TRUE(Same(got[i], written[i])) << i;
    }
  }
}

}  // namespace
