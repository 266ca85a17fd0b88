// Match block and tick delta record: hand-written blocks and records decoded
// into ticks, the encoders against the same bytes, refusals at the limits
// of the length and count fields, and a round trip over changing packets.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "QLSave/QLSaveData.h"
#include "QLSave/recording/MatchBlock.h"
#include "QLSave/recording/RecordingFormats.h"
#include "tests/QLSave/DecodeResultPrinting.h"
#include "tests/QLSave/recording/MarketSeries.h"
#include "tests/QLSave/recording/RecordingFixtures.h"

namespace {

using namespace recording_test;

constexpr int32_t kInside = 0x800000;
constexpr int32_t kOutside = 0x400000;

// A share's trade at divisor 100, the volume multiplier 100, with the trade
// flag, an inside mark, and an extension with the open and the milliseconds.
const Bytes kShareTrade = {
    0xAB,  // multiplier 100 (0x80), trade flag (0x20), length 11
    0x67,  // one price byte (0x40), inside (0x20), rising, low bits 7
    0x25,  // volume 1 byte (1 << 5), turnover 1 byte (1 << 2), trade count 1 byte
    0x42,  // trade flag 'B'
    0x01,  // price change 7 + 8 x 1 = 15, x 100 = +1500
    0x03,  // volume 3 x 100 = 300
    0x05,  // turnover correction +5
    0x02,  // trade count +2
    0x88,  // extension: open (0x80), milliseconds (0x08)
    0x00,  // open: price code 0, the open had none and takes the price
    0x99,  // milliseconds 0x80 | 25: 250
};

QL_Tick_Packet ShareTickBefore() {
  QL_Tick_Packet t = Zeroed<QL_Tick_Packet>();
  t.nTime = 34200 | kOutside;
  t.nPrice = 100000;
  t.iVolume = 5000;
  t.iTurnover = 500000;
  t.nMatchItems = 10;
  return t;
}

TEST(MatchBlock, ShareTradeFromHandWrittenBytes) {
  QL_Tick_Packet t = ShareTickBefore();
  ExactCopy b(kShareTrade);
  ASSERT_EQ(CQLSaveData::DecompressNsdDynTickData_MatchData(b.get(), &t, 0x10, 100), 11);
  EXPECT_EQ(t.nTime, 34200 | kInside);  // the old mark cleared
  EXPECT_EQ(t.nPrice, 101500);
  EXPECT_EQ(t.chTradeFlag, 'B');
  EXPECT_EQ(t.iVolume, 5300);
  // 300 x 10.15 = 3045 computed, plus the correction 5.
  EXPECT_EQ(t.iTurnover, 503050);
  EXPECT_EQ(t.nMatchItems, 12);
  EXPECT_EQ(t.nOpen, 101500);
  EXPECT_EQ(t.nMillisecond, 250);
}

// The packets before and after the share trade.
void ShareTrade(QLMarketData_Packet& o, QLMarketData_Packet& n) {
  o.nMatch = 100000;
  o.iVolume = 5000;
  o.iTurnover = 500000;
  o.nMatchItems = 10;
  n = o;
  n.nMatch = 101500;
  n.iVolume = 5300;
  n.iTurnover = 503050;
  n.nMatchItems = 12;
  n.nOpen = 101500;
  n.nMilliSecond = 250;
  n.chTradeFlag = 'B';
  n.chMatchFlag = char(0x80);
}

TEST(MatchBlock, EncoderWritesTheShareTradeByteForByte) {
  auto o = NewPacket(0x10), n = NewPacket(0x10);
  ShareTrade(*o, *n);
  char out[64] = {};
  const int len = CQLSaveData::CompressNsdDynTickData_MatchData(o.get(), n.get(), 100, out);
  EXPECT_EQ(Written(out, len), kShareTrade);
}

TEST(MatchBlock, BestPriceClassCountsTradesAndReadsNoExtension) {
  // Class 0x80, divisor 10: price -3, best bid +2, best ask -1; the sixth
  // byte would be an extension byte and is not read.
  const Bytes block = {0x06, 0x0B, 0x14, 0x02, 0x81, 0xFF};
  QL_Tick_Packet t = Zeroed<QL_Tick_Packet>();
  t.nPrice = 5000;
  t.ABData.Sec.nBidPrice[0] = 4990;
  t.ABData.Sec.nAskPrice[0] = 5010;
  t.iVolume = 7;
  t.chTradeFlag = 'X';
  t.nMillisecond = 120;
  ExactCopy b(block);
  ASSERT_EQ(CQLSaveData::DecompressNsdDynTickData_MatchData(b.get(), &t, 0x85, 10), 6);
  EXPECT_EQ(t.nPrice, 4970);
  EXPECT_EQ(t.ABData.Sec.nBidPrice[0], 5010);
  EXPECT_EQ(t.ABData.Sec.nAskPrice[0], 5000);
  EXPECT_EQ(t.iVolume, 8);
  EXPECT_EQ(t.chTradeFlag, 0);
  EXPECT_EQ(t.nMillisecond, 120);
}

TEST(MatchBlock, ComputedTurnoverAndIndexTurnover) {
  // A book class with turnover bits 0x1C: volume +7 at 12.3457 adds 86
  // (86.42 truncated) and no turnover byte is read.
  QL_Tick_Packet t = Zeroed<QL_Tick_Packet>();
  t.nPrice = 123457;
  ExactCopy computed(Bytes{0x04, 0x00, 0x3C, 0x07});
  ASSERT_EQ(CQLSaveData::DecompressNsdDynTickData_MatchData(computed.get(), &t, 0x10, 1), 4);
  EXPECT_EQ(t.iVolume, 7);
  EXPECT_EQ(t.iTurnover, 86);

  // An index takes its turnover as it is: multiplier 1000, price change of
  // two bytes (8 x 0xC4 + 2048 x 9 = 20000), volume 5 x 1000, turnover tick
  // code 0x08 0x27 (8 + 39 x 128 = 5000).
  QL_Tick_Packet ix = Zeroed<QL_Tick_Packet>();
  ix.nPrice = 30000000;
  ix.iVolume = 1000;
  ix.iTurnover = 100;
  const Bytes indexBlock = {0xC8, 0x80, 0x28, 0xC4, 0x09, 0x05, 0x08, 0x27};
  ExactCopy b(indexBlock);
  ASSERT_EQ(CQLSaveData::DecompressNsdDynTickData_MatchData(b.get(), &ix, 0x00, 1), 8);
  EXPECT_EQ(ix.nPrice, 30020000);
  EXPECT_EQ(ix.iVolume, 6000);
  EXPECT_EQ(ix.iTurnover, 5100);

  auto o = NewPacket(0x00), n = NewPacket(0x00);
  o->nMatch = 30000000;
  o->iVolume = 1000;
  o->iTurnover = 100;
  *n = *o;
  n->nMatch = 30020000;
  n->iVolume = 6000;
  n->iTurnover = 5100;
  char out[64] = {};
  EXPECT_EQ(Written(out, CQLSaveData::CompressNsdDynTickData_MatchData(o.get(), n.get(), 1, out)),
            indexBlock);
}

TEST(MatchBlock, ExtensionValues) {
  // Divisor 10: high +5 over a high of 0 (it takes the price first), low -3,
  // a fund value +100 (price code 0x24 0x03), milliseconds 999 in two bytes
  // (0x40 | 39, then 15), a volume code read and dropped.
  const Bytes block = {0x0B, 0x00, 0x00, 0x7C, 0x05, 0x83, 0x24, 0x03, 0x67, 0x0F, 0x07};
  for (int type : {0x22, 0x10}) {
    SCOPED_TRACE(type);
    QL_Tick_Packet t = Zeroed<QL_Tick_Packet>();
    t.nPrice = 12340;
    t.nLow = 12000;
    t.ExtData.ETF.nNetValue = 5000;
    ExactCopy b(block);
    ASSERT_EQ(CQLSaveData::DecompressNsdDynTickData_MatchData(b.get(), &t, type, 10), 11);
    EXPECT_EQ(t.nHigh, 12390);
    EXPECT_EQ(t.nLow, 11970);
    EXPECT_EQ(t.nMillisecond, 999);
    // Only a fund (class 0x20) takes the value, into its first word.
    EXPECT_EQ(t.ExtData.ETF.nNetValue, type == 0x22 ? 5100 : 5000);
  }
}

TEST(MatchBlock, BlocksWhoseFieldsDoNotFitAreRefused) {
  using QLRecord::Refusal;
  const struct {
    const char* what;
    Bytes block;
    Refusal why;
  } cases[] = {
      {"shorter than its three head bytes", {0x02, 0x00}, Refusal::kBlockBelowHead},
      {"the price byte is beyond the length", {0x03, 0x40, 0x00}, Refusal::kPastEnd},
      {"a volume tick code of 2 bytes, 1 left", {0x04, 0x00, 0x40, 0x07}, Refusal::kPastEnd},
      {"the open's two-byte price code cut", {0x05, 0x00, 0x00, 0x80, 0x2F}, Refusal::kPastEnd},
  };
  for (const auto& c : cases) {
    QL_Tick_Packet t = ShareTickBefore(), before = t;
    ExactCopy b(c.block);
    EXPECT_EQ(CQLSaveData::DecompressNsdDynTickData_MatchData(b.get(), &t, 0x10, 1), -1)
        << c.what;
    EXPECT_EQ(QLRecord::DecodeMatchBlock(b.get(), t, 0x10, 1).reason(), c.why) << c.what;
    EXPECT_EQ(std::memcmp(&t, &before, sizeof t), 0) << c.what;
  }
}

TEST(MatchBlock, EncoderRefusesWhatItsFieldsCannotHold) {
  char out[64];
  auto o = NewPacket(0x00), n = NewPacket(0x00);
  // Every field wide (an index takes its turnover whole): 3 + flag + 4 price
  // + 5 volume + 5 turnover + 3 count = 21 bytes fit; an extension of 1 + 3
  // x 4 + 2 ms makes 36 > 31.
  n->chTradeFlag = 'X';
  n->nMatch = 1000000000;
  n->iVolume = 34359738369;
  n->iTurnover = 34359738371;
  n->nMatchItems = 8000000;
  EXPECT_EQ(CQLSaveData::CompressNsdDynTickData_MatchData(o.get(), n.get(), 1, out), 21);
  n->nOpen = 1500000000;
  n->nHigh = 1500000001;
  n->nLow = 500000001;
  n->nMilliSecond = 999;
  std::memset(out, 0x5A, sizeof out);
  EXPECT_EQ(CQLSaveData::CompressNsdDynTickData_MatchData(o.get(), n.get(), 1, out), -1);
  EXPECT_EQ(out[0], 0x5A);
  // The trade count's two bits hold at most three bytes.
  o->nType = n->nType = 0x10;
  *n = *o;
  n->nMatchItems = 8388608;
  EXPECT_EQ(CQLSaveData::CompressNsdDynTickData_MatchData(o.get(), n.get(), 1, out), -1);
  // So do a best-price class's bid and ask.
  auto b0 = NewPacket(0x80), b1 = NewPacket(0x80);
  b1->ABData.Sec.nBidPrice[0] = 8388608;
  EXPECT_EQ(CQLSaveData::CompressNsdDynTickData_MatchData(b0.get(), b1.get(), 1, out), -1);
  b1->ABData.Sec.nBidPrice[0] = 8388607;
  EXPECT_GT(CQLSaveData::CompressNsdDynTickData_MatchData(b0.get(), b1.get(), 1, out), 0);
  // A change that is not a multiple of the divisor cannot be carried.
  *n = *o;
  n->nMatch = 105;
  EXPECT_EQ(CQLSaveData::CompressNsdDynTickData_MatchData(o.get(), n.get(), 10, out), -1);
}

// ------------------------------------------------------ tick delta record

TEST(TickDeltaRecord, TimeHeaders) {
  struct Case {
    const char* what;
    Bytes bytes;
    int length;
    int32_t time;
    int32_t date;
  };
  const Case cases[] = {
      {"5 s in the header", {0x05}, 1, 36005, 20261211},
      {"0x0B 0x85 0x02: 3 + 8 x 5 + 1024 x 2", {0x0B, 0x85, 0x02}, 3, 36000 + 2091, 20261211},
      {"0x08 0x03: two bytes, low bits 0", {0x08, 0x03}, 2, 36024, 20261211},
      {"0x08 0xFF 0x01: 8 x 127 + 1024", {0x08, 0xFF, 0x01}, 3, 36000 + 2040, 20261211},
      // 0x08 0xFF 0xFF, time 34200 (0x58 0x2C 0x04), date 561110 (0x56 0x7E 0x44).
      {"time and date", {0x08, 0xFF, 0xFF, 0x58, 0x2C, 0x04, 0x56, 0x7E, 0x44}, 9, 34200,
       20261211},
      {"time only", {0x0F, 0xFF, 0xFF, 0x58, 0x2C, 0x04}, 6, 34200, 20261210},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QL_Tick_Packet ticks[2] = {Zeroed<QL_Tick_Packet>(), Zeroed<QL_Tick_Packet>()};
    ticks[0].nDate = c.date == 20261210 ? 20261210 : 20261211;
    ticks[0].nTime = 36000 | kInside;  // the mark does not carry over
    ticks[0].nPrice = 100000;
    ExactCopy b(c.bytes);
    ASSERT_EQ(CQLSaveData::DecompressNsdDynTickData(b.get(), 1, ticks, 0x10, 0, 5), c.length);
    EXPECT_EQ(ticks[1].nTime, c.time);
    EXPECT_EQ(ticks[1].nDate, c.date);
    EXPECT_EQ(ticks[1].nPrice, 100000);
  }
}

// A share's tick: +2 s, divisor 100, the share trade above, and a book block
// of depth 1 (extflag 0, bsflag 0x44: level values of both sides, change
// bits 0xC0, bid volume 100 (0x41), ask volume 200 (0x42)).
const Bytes kShareRecord = Concat({{0xE2}, kShareTrade, {0x06, 0x00, 0x44, 0xC0, 0x41, 0x42}});

TEST(TickDeltaRecord, ShareRecordFromHandWrittenBytes) {
  QL_Tick_Packet ticks[2] = {ShareTickBefore(), Zeroed<QL_Tick_Packet>()};
  ticks[0].nDate = 20261211;
  ExactCopy b(kShareRecord);
  ASSERT_EQ(CQLSaveData::DecompressNsdDynTickData(b.get(), 1, ticks, 0x10, 100000, 1),
            int(kShareRecord.size()));
  const QL_Tick_Packet& t = ticks[1];
  EXPECT_EQ(t.nDate, 20261211);
  EXPECT_EQ(t.nTime, 34202 | kInside);
  EXPECT_EQ(t.nPrice, 101500);
  EXPECT_EQ(t.iVolume, 5300);
  EXPECT_EQ(t.ABData.Sec.iBidVol[0], 100);
  EXPECT_EQ(t.ABData.Sec.iAskVol[0], 200);
}

TEST(TickDeltaRecord, EncoderWritesTheShareRecordByteForByte) {
  auto o = NewPacket(0x10), n = NewPacket(0x10);
  o->nDate = 20261211;
  o->nTime = 34200;
  o->nPreClose = 100000;
  o->nTickItems[0] = 1;
  ShareTrade(*o, *n);
  n->nTime = 34202;
  n->ABData.Sec.iBidVol[0] = 100;
  n->ABData.Sec.iAskVol[0] = 200;
  char out[512] = {};
  EXPECT_EQ(Written(out, CQLSaveData::CompressNsdDynTickData(o.get(), n.get(), out, 1)),
            kShareRecord);
}

TEST(TickDeltaRecord, RecordsRunningPastTheirBytesAreRefused) {
  for (size_t cut = 1; cut < kShareRecord.size(); ++cut) {
    QL_Tick_Packet ticks[2] = {ShareTickBefore(), Zeroed<QL_Tick_Packet>()};
    const QL_Tick_Packet before = ticks[1];
    Bytes part(kShareRecord.begin(), kShareRecord.begin() + cut);
    ExactCopy b(part);
    EXPECT_EQ(
        QLRecord::DecodeTickDeltaRecord(b.get(), b.size(), 1, ticks, 0x10, 100000, 1).reason(),
        QLRecord::Refusal::kPastEnd)
        << cut;
    EXPECT_EQ(std::memcmp(&ticks[1], &before, sizeof before), 0) << cut;
  }
}

TEST(TickDeltaRecord, BookValuePastTheBlockKeepsTheValuesBeforeIt) {
  // No time change, divisor 1, a book block only (0x40). Depth 5, both
  // sides per level with prices (extflag 0, bsflag 0x88); change bits 11000
  // (bid levels 0 and 1) and 10000 (ask level 0): 0xC4 0x00. Bid +1 (0x01),
  // bid -1 (0x81), ask +1 (0x01): the block's length byte says 7, one short
  // of the ask's code. The bid levels stand, the ask stays; the record's
  // length is 1 + 7. With a length byte of 6 the bid side stops at level
  // 1's code: level 0 stands, the levels from 1 on stay.
  const struct {
    unsigned char length;
    int32_t bid0, bid1;
  } cases[] = {{7, 1001, 998}, {6, 1001, 999}};
  for (const auto& c : cases) {
    const Bytes record = {0x40, c.length, 0x00, 0x88, 0xC4, 0x00, 0x01, 0x81, 0x01};
    QL_Tick_Packet ticks[2] = {Zeroed<QL_Tick_Packet>(), Zeroed<QL_Tick_Packet>()};
    ticks[0].nTime = 34200;
    ticks[0].nPrice = 1000;
    for (int l = 0; l < 5; ++l) {
      ticks[0].ABData.Sec.nBidPrice[l] = 1000 - l;
      ticks[0].ABData.Sec.nAskPrice[l] = 1002 + l;
    }
    ExactCopy b(record);
    ASSERT_EQ(QLRecord::DecodeTickDeltaRecord(b.get(), b.size(), 1, ticks, 0x10, 1000, 5).length(),
              int(1 + c.length));
    QL_Tick_Packet want = ticks[0];
    want.ABData.Sec.nBidPrice[0] = c.bid0;
    want.ABData.Sec.nBidPrice[1] = c.bid1;
    EXPECT_TRUE(SameBytes(ticks[1], want)) << c.length;
  }
}

const SeriesCase kSeriesCases[] = {
    {"share", 0x10, 100000, 100, false},       {"index", 0x00, 30000000, 1234, false},
    {"future, night session", 0x70, 40000000, 2000, true}, {"fund", 0x22, 12340, 10, false},
    {"option", 0x90, 2500, 1, false},          {"best prices only", 0x85, 5000, 10, false},
};

int32_t Marks(const QLMarketData_Packet& p) {
  const unsigned f = static_cast<unsigned char>(p.chMatchFlag);
  return (f & 0x80 ? kInside : 0) | (f & 0x40 ? kOutside : 0);
}

void ExpectTickOf(const QLMarketData_Packet& p, const QL_Tick_Packet& t) {
  EXPECT_EQ(t.nDate, p.nDate);
  EXPECT_EQ(t.nTime, p.nTime | Marks(p));
  EXPECT_EQ(t.nPrice, p.nMatch);
  EXPECT_EQ(t.chTradeFlag, p.chTradeFlag);
  const int cls = p.nType & 0xF0;
  if (cls == 0x80) {
    EXPECT_EQ(t.ABData.Sec.nBidPrice[0], p.ABData.Sec.nBidPrice[0]);
    EXPECT_EQ(t.ABData.Sec.nAskPrice[0], p.ABData.Sec.nAskPrice[0]);
    return;  // no milliseconds, and its volume counts the blocks it saw
  }
  EXPECT_EQ(t.nMillisecond, p.nMilliSecond);
  EXPECT_EQ(t.nOpen, p.nOpen);
  EXPECT_EQ(t.nHigh, p.nHigh);
  EXPECT_EQ(t.nLow, p.nLow);
  EXPECT_EQ(t.iVolume, p.iVolume);
  EXPECT_EQ(t.iTurnover, p.iTurnover);
  EXPECT_EQ(t.nMatchItems, p.nMatchItems);
  if (cls == 0x00) {
    const auto& a = t.ABData.Indexs;
    const auto& b = p.ABData.Indexs;
    EXPECT_EQ(a.nIndex, b.nIndex);
    EXPECT_EQ(std::memcmp(a.nZDP, b.nZDP, sizeof a.nZDP), 0);
    EXPECT_EQ(a.nStocks, b.nStocks);
    EXPECT_EQ(t.iInside, p.iBuyVolume);
    EXPECT_EQ(t.iOutside, p.iSaleVolume);
    return;
  }
  const auto& a = t.ABData.Sec;
  const auto& b = p.ABData.Sec;
  EXPECT_EQ(std::memcmp(&a.Ext, &b.Ext, sizeof a.Ext), 0);
  for (int l = 0; l < kSeriesDepth; ++l) {
    EXPECT_EQ(a.nBidPrice[l], b.nBidPrice[l]) << l;
    EXPECT_EQ(a.nAskPrice[l], b.nAskPrice[l]) << l;
    EXPECT_EQ(a.iBidVol[l], b.iBidVol[l]) << l;
    EXPECT_EQ(a.iAskVol[l], b.iAskVol[l]) << l;
  }
  if (cls == 0x20) {
    EXPECT_EQ(t.ExtData.ETF.nNetValue, p.Exdata.ETF.nIOPV);
  }
}

TEST(TickDeltaRecord, RoundTripsOverADayOfSnapshots) {
  for (const SeriesCase& c : kSeriesCases) {
    SCOPED_TRACE(c.what);
    const auto day = MarketSeries(c, 7).Day(c, 3000);
    std::vector<QL_Tick_Packet> ticks(day.size(), Zeroed<QL_Tick_Packet>());
    auto old = NewPacket(c.type);
    for (size_t i = 0; i < day.size(); ++i) {
      QLMarketData_Packet now = day[i];
      old->nTickItems[0] = now.nTickItems[0] = int(i);
      char record[512] = {};
      const int len = CQLSaveData::CompressNsdDynTickData(old.get(), &now, record, kSeriesDepth);
      ASSERT_GT(len, 0) << i;
      ExactCopy b(Written(record, len));
      ASSERT_EQ(CQLSaveData::DecompressNsdDynTickData(b.get(), int(i), ticks.data(), c.type,
                                                      now.nPreClose, kSeriesDepth),
                len)
          << i;
      ExpectTickOf(now, ticks[i]);
      if (::testing::Test::HasFailure()) FAIL() << "snapshot " << i;
      *old = now;
    }
  }
}

}  // namespace
