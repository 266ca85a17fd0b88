// The per-security records of the stream: snapshot, order-queue, flags,
// historical-statistics and exchange-information records and the exchange
// snapshot time. Hand-written records decoded field by field and encoded
// back byte for byte, incomplete and malformed records, and round trips of
// changing securities through the encoders.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "QLSave/MemSave.h"
#include "QLSave/SnapshotRecord.h"
#include "QLSave/SnapshotTimeCode.h"
#include "QLSave/StreamRecords.h"
#include "common/LittleEndian.h"
#include "tests/QLSave/DecodeResultPrinting.h"
#include "tests/common/TestBytes.h"

namespace {

using QLRecord::DecodeResult;
using QLRecord::Refusal;

using testbytes::Bytes;
using testbytes::ExactCopy;
typedef std::unique_ptr<QLMarketData_Packet> Packet;

// A save buffer of a market with the given book depth and flags.
class MarketSave : public CMemSave {
 public:
  MarketSave(int deeps, int flags) {
    m_nAskBidDeeps = deeps;
    m_nAskBidFlags = flags;
  }
};

Packet NewPacket(int type) {
  Packet p(new QLMarketData_Packet());
  std::memcpy(p->chCode, "600000", 6);
  p->nType = type;
  return p;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

int Snapshot(QLMarketData_Packet* p, const Bytes& body, int depth = 5, int flags = 0,
             int nLen = -1, int lengthOnly = 0) {
  ExactCopy r(body);
  return CMemSave::DecompressLevel2SvrDynHQ(p, r.get(), nLen < 0 ? int(body.size()) : nLen, depth,
                                            flags, lengthOnly);
}

// Why the record decoder's form of a codec refuses `body`, given exactly
// its bytes: decode(bytes, their count).
template <typename Decode>
Refusal RefusalOf(const Bytes& body, Decode decode) {
  ExactCopy r(body);
  return decode(r.get(), int(body.size())).reason();
}

// ---- Snapshot record ----

// Base block: F 0x8E (match flag bit 7; trade, price and extra masks); trade
// mask 0x94: nMatch +3 (x 100), iVolume +12345 (0x15 0x0E 0x0C), nMatchItems
// +7; price mask 0xC0: nPreClose and nOpen +1000 (0x28 0x1F, x 100); extra
// mask 0x08: milliseconds 0x95 (21 tens: 210).
const Bytes kBaseBlock = {0x0F, 0x8E, 0x94, 0xC0, 0x08, 0x03, 0x15, 0x0E,
                          0x0C, 0x07, 0x28, 0x1F, 0x28, 0x1F, 0x95};
// A five-level book as two ladders around 10.0000 (see the book tests):
// bids 9.9900 down, asks 10.0100 up, one tick (100) apart.
const Bytes kLadderBlock = {0x10, 0x0F, 0xDD, 0xFD, 0xC0, 0x81, 0x61, 0x62,
                            0x45, 0x43, 0x41, 0x01, 0x47, 0x4F, 0x21, 0x07};
// Type 0x2C: divisor code 01 (100), base and book blocks; time byte 0x05:
// form 00, +5 seconds.
const Bytes kSnapshot = Cat({{0x2C, 0x05}, kBaseBlock, kLadderBlock});

Packet BeforeSnapshot() {
  Packet p = NewPacket(0x10);
  p->nTime = 34200;
  p->nMatch = 99700;
  p->chMatchFlag = 0x05;
  p->iVolume = 1000;
  p->nMatchItems = 10;
  return p;
}

TEST(SnapshotRecord, DecodesTimeBaseAndBookBlocks) {
  Packet p = BeforeSnapshot();
  ASSERT_EQ(Snapshot(p.get(), kSnapshot), 33);
  EXPECT_EQ(p->nTime, 34205);
  EXPECT_EQ(static_cast<unsigned char>(p->chMatchFlag), 0x85);
  EXPECT_EQ(p->nMatch, 100000);  // divisor code 01: a delta of 3 is 300
  EXPECT_EQ(p->iVolume, 13345);
  EXPECT_EQ(p->nMatchItems, 17);
  EXPECT_EQ(p->nPreClose, 100000);
  EXPECT_EQ(p->nOpen, 100000);
  EXPECT_EQ(p->nMilliSecond, 210);
  EXPECT_EQ(p->ABData.Sec.nBidPrice[0], 99900);
  EXPECT_EQ(p->ABData.Sec.nBidPrice[4], 99500);
  EXPECT_EQ(p->ABData.Sec.nAskPrice[4], 100500);
  EXPECT_EQ(p->ABData.Sec.iAskVol[2], 1500);
  EXPECT_EQ(p->nTranslateFlag, kBookReady);
}

// The other two milliseconds forms, in a base block of the extra mask
// alone (F 0x02, mask 0x08): six bits (0x2D: 45), and six bits with a
// further byte above them (0x52 0x13: 18 | 19 << 6 = 1234). Type 0x08: a
// base block, divisor code 00; time byte 0x01: +1 second.
TEST(SnapshotRecord, MillisecondForms) {
  struct Case {
    Bytes record;
    int32_t ms;
  };
  const Case cases[] = {{{0x08, 0x01, 0x04, 0x02, 0x08, 0x2D}, 45},
                        {{0x08, 0x01, 0x05, 0x02, 0x08, 0x52, 0x13}, 1234}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ms);
    Packet before = BeforeSnapshot(), after = BeforeSnapshot();
    ASSERT_EQ(Snapshot(after.get(), c.record), int(c.record.size()));
    EXPECT_EQ(after->nTime, 34201);
    EXPECT_EQ(after->nMilliSecond, c.ms);
    MarketSave save(5, 0);
    char out[1024];
    const int len = save.CompressLevel2SvrDynHQ(7, after.get(), before.get(), out);
    EXPECT_EQ(Bytes(out, out + std::max(len, 0)), Cat({{0x07, 0x00}, c.record}));
  }
}

TEST(SnapshotRecord, EncoderWritesTheSameRecord) {
  Packet before = BeforeSnapshot(), after = BeforeSnapshot();
  ASSERT_EQ(Snapshot(after.get(), kSnapshot), 33);
  MarketSave save(5, 0);
  char out[1024];
  const int len = save.CompressLevel2SvrDynHQ(7, after.get(), before.get(), out);
  EXPECT_EQ(Bytes(out, out + std::max(len, 0)), Cat({{0x07, 0x00}, kSnapshot}));
}

TEST(SnapshotRecord, TimeForms) {
  // Full image, time form 10 (34200 = 8 | 0x59 << 4 | 0x08 << 12): prices,
  // volumes, book and extra data start from zero; the date, milliseconds,
  // flags, order queue and the rest stay.
  Packet p = BeforeSnapshot();
  ASSERT_EQ(Snapshot(p.get(), kSnapshot), 33);
  p->nDate = 20261211;
  p->chTradeFlag = 'T';
  p->nAuctionPrice = 5;
  p->iPreVolume = 6;
  p->OrderQueue.Order.nAskDetail[0] = 7;
  p->Exdata.Shares.nPERation1 = 8;
  const Bytes fullImage = {0x01, 0x88, 0x59, 0x08};
  ASSERT_EQ(Snapshot(p.get(), fullImage), 4);
  EXPECT_EQ(p->nTime, 34200);
  EXPECT_EQ(p->nMatch, 0);
  EXPECT_EQ(p->nPreClose, 0);
  EXPECT_EQ(p->iVolume, 0);
  EXPECT_EQ(p->ABData.Sec.nBidPrice[0], 0);
  EXPECT_EQ(p->Exdata.Shares.nPERation1, 0);
  EXPECT_EQ(p->nDate, 20261211);
  EXPECT_EQ(p->nMilliSecond, 210);
  EXPECT_EQ(p->chTradeFlag, 'T');
  EXPECT_EQ(p->nAuctionPrice, 5);
  EXPECT_EQ(p->iPreVolume, 6);
  EXPECT_EQ(p->OrderQueue.Order.nAskDetail[0], 7);
  // Form 11: the time 34200 as a data value (0x58 0x2C 0x04), the date +1.
  ASSERT_EQ(Snapshot(p.get(), {0x00, 0xC0, 0x58, 0x2C, 0x04, 0x01}), 6);
  EXPECT_EQ(p->nTime, 34200);
  EXPECT_EQ(p->nDate, 20261212);
  // Form 01, negative: 34200 - 0x123 ...
  ASSERT_EQ(Snapshot(p.get(), {0x00, 0x63, 0x12, 0x00}), 3);
  EXPECT_EQ(p->nTime, 34200 - 0x123);
  // ... and a negative step below 0 stops at 0.
  p->nTime = 3;
  ASSERT_EQ(Snapshot(p.get(), {0x00, 0x25, 0xEE, 0xEE}), 2);
  EXPECT_EQ(p->nTime, 0);

  // The encoder: a full image against no record, and a day change.
  MarketSave save(5, 0);
  char out[1024];
  Packet image = NewPacket(0x10);
  image->nTime = 34200;
  int len = save.CompressLevel2SvrDynHQ(2, image.get(), nullptr, out);
  EXPECT_EQ(Bytes(out, out + std::max(len, 0)), (Bytes{0x02, 0x00, 0x01, 0x88, 0x59, 0x08}));
  Packet yesterday = NewPacket(0x10), today = NewPacket(0x10);
  yesterday->nDate = 20261211;
  yesterday->nTime = 54000;
  today->nDate = 20261212;
  today->nTime = 34200;
  len = save.CompressLevel2SvrDynHQ(2, today.get(), yesterday.get(), out);
  EXPECT_EQ(Bytes(out, out + std::max(len, 0)),
            (Bytes{0x02, 0x00, 0x00, 0xC0, 0x58, 0x2C, 0x04, 0x01}));
}

TEST(SnapshotRecord, ARefusedRecordLeavesTheSendersCopyAlone) {
  // A Hong Kong book too large for one block: the record is refused and the
  // sender's copy of the receiver keeps its old extra data.
  MarketSave save(10, 128);
  Packet old = NewPacket(0x10), now = NewPacket(0x10);
  now->nMatch = 50000000;
  now->Exdata.Shares.nPERation1 = 77;
  auto& b = now->ABData.Sec;
  b.Ext.Sec.nIEP = b.Ext.Sec.nIEV = b.Ext.Sec.nAskDelta = b.Ext.Sec.nBidDelta = 2000000001;
  b.nAskAvPrice = b.nBidAvPrice = 2000000001;
  b.iAskTotalVol = b.iBidTotalVol = 17000000001;
  for (int l = 0; l < 10; ++l) {
    now->ABData.Sec.nBidPrice[l] = 50000000 - (l + 1) * 3000001;
    now->ABData.Sec.nAskPrice[l] = 50000000 + (l + 1) * 3000001;
    now->ABData.Sec.iBidVol[l] = now->ABData.Sec.iAskVol[l] = 67108865 + l;
    now->ABData.Sec.nBidOrders[l] = now->ABData.Sec.nAskOrders[l] = 1001 + l;
  }
  char out[1024];
  EXPECT_EQ(save.CompressLevel2SvrDynHQ(2, now.get(), old.get(), out), -1);
  EXPECT_EQ(old->Exdata.Shares.nPERation1, 0);
}

TEST(SnapshotRecord, IncompleteUntilWhole) {
  // A body of two bytes waits for four available bytes.
  Packet p = BeforeSnapshot();
  EXPECT_EQ(Snapshot(p.get(), {0x00, 0x01, 0xFF}), 0);
  EXPECT_EQ(Snapshot(p.get(), {0x00, 0x01, 0xFF, 0xFF}), 2);
  // Every prefix of the snapshot is incomplete and changes nothing.
  for (size_t n = 0; n < kSnapshot.size(); ++n) {
    Packet q = BeforeSnapshot();
    const QLMarketData_Packet before = *q;
    EXPECT_EQ(Snapshot(q.get(), Bytes(kSnapshot.begin(), kSnapshot.begin() + n)), 0) << n;
    EXPECT_EQ(std::memcmp(q.get(), &before, sizeof before), 0) << n;
  }
  // A form-11 time whose data values have not all arrived.
  EXPECT_EQ(Snapshot(p.get(), {0x00, 0xC0, 0x58, 0x2C}), 0);
  // Lengths only: no record needed.
  EXPECT_EQ(Snapshot(nullptr, kSnapshot, 5, 0, -1, 1), 33);
}

TEST(SnapshotRecord, MalformedRecordsChangeNothing) {
  struct {
    const char* what;
    Bytes body;
    Refusal why;
  } cases[] = {
      {"base block length 0", {0x08, 0x00, 0x00, 0xFF}, Refusal::kBlockBelowHead},
      {"base block length 1", {0x08, 0x00, 0x01, 0xFF}, Refusal::kBlockBelowHead},
      {"book block length 1", {0x04, 0x00, 0x01, 0xFF}, Refusal::kBlockBelowHead},
      {"book block shorter than its head", {0x04, 0x00, 0x02, 0x00}, Refusal::kBlockBelowHead},
      {"trade mask beyond the base block", {0x08, 0x00, 0x04, 0x08, 0x80, 0xFF},
       Refusal::kPastEnd},
      {"flags group value beyond the block", {0x08, 0x00, 0x04, 0x02, 0x04, 0x80},
       Refusal::kPastEnd},
      {"free text beyond the block", {0x08, 0x00, 0x06, 0x02, 0x04, 0x01, 0x05, 'A'},
       Refusal::kPastEnd},
      {"book values beyond the block", {0x04, 0x00, 0x04, 0x40, 0x00, 0x05}, Refusal::kPastEnd},
      {"bad book after a good base", Cat({{0x0C, 0x00}, kBaseBlock, {0x03, 0x00, 0xCC}}),
       Refusal::kPastEnd},
  };
  for (auto& c : cases) {
    for (int full : {0, 1}) {
      Packet p = BeforeSnapshot();
      c.body[0] = static_cast<unsigned char>((c.body[0] & ~1) | full);
      const QLMarketData_Packet before = *p;
      EXPECT_EQ(Snapshot(p.get(), c.body), -1) << c.what;
      EXPECT_EQ(std::memcmp(p.get(), &before, sizeof before), 0) << c.what;
      EXPECT_EQ(RefusalOf(c.body,
                          [&](char* b, int n) {
                            return QLRecord::DecodeSnapshotRecord(
                                p.get(), b, n, 5, 0, 0, QLRecord::OnRefusal::kUnchanged);
                          }),
                c.why)
          << c.what;
    }
  }
  EXPECT_EQ(Snapshot(nullptr, {0x08, 0x00, 0x00, 0xFF}, 5, 0, -1, 1), -1);
  EXPECT_EQ(RefusalOf({0x08, 0x00, 0x00, 0xFF},
                      [](char* b, int n) {
                        return QLRecord::DecodeSnapshotRecord(nullptr, b, n, 5, 0, 1,
                                                              QLRecord::OnRefusal::kUnchanged);
                      }),
            Refusal::kBlockBelowHead);
}

// ---- Order-queue record ----

// Type 0x8B: ask and bid parts, each side cleared first. Ask: a full list of
// 3 items, price +100, time +3. Bid: clear mode, 49 items, time +1.
const Bytes kAskFullList = {0x80, 0x09, 0x03, 0x00, 0x03, 0x41, 0x45, 0x42, 0x61};
const Bytes kBidClear = {0x00, 0x05, 0x31, 0xC0, 0x01};
const Bytes kQueueRecord = Cat({{0x8B}, kAskFullList, kBidClear});

TEST(OrderQueueRecord, ClearsAndAppliesBothSides) {
  Packet p = NewPacket(0x10);
  auto& q = p->OrderQueue.Order;
  q.nAskTime = 50;
  q.nAskDetail[3] = 9;
  q.nBidPrice = 7;
  q.nBidDetail[0] = 9;
  ExactCopy r(kQueueRecord);
  ASSERT_EQ(CMemSave::DecompressDynData_AB50(p.get(), r.get(), int(kQueueRecord.size()), 0), 15);
  EXPECT_EQ(q.nAskTime, 3);
  EXPECT_EQ(q.nAskPrice, 100);
  EXPECT_EQ(q.nAskOrders, 3);
  EXPECT_EQ(q.nAskDetail[2], 1000);
  EXPECT_EQ(q.nAskDetail[3], 0);
  EXPECT_EQ(q.nBidTime, 1);
  EXPECT_EQ(q.nBidPrice, 0);
  EXPECT_EQ(q.nBidOrders, 49);
  EXPECT_EQ(q.nBidDetail[0], 0);
  EXPECT_EQ(CMemSave::DecompressDynData_AB50(nullptr, r.get(), 15, 1), 15);

  // Every prefix is incomplete; malformed sides change nothing.
  for (int n = 0; n < 15; ++n) {
    Packet fresh = NewPacket(0x10);
    EXPECT_EQ(CMemSave::DecompressDynData_AB50(fresh.get(), r.get(), n, 0), 0) << n;
  }
  for (const Bytes& bad : {Bytes{0x81, 0x00, 0x04, 0x00, 0xC0},
                           Cat({{0x83}, kAskFullList, {0x00, 0x05, 0x33, 0xC0, 0x00}}),
                           Cat({{0x83}, kAskFullList, {0x00, 0x02, 0x00}})}) {
    Packet fresh = NewPacket(0x10);
    const QLMarketData_Packet before = *fresh;
    ExactCopy b(bad);
    EXPECT_EQ(CMemSave::DecompressDynData_AB50(fresh.get(), b.get(), int(bad.size()), 0), -1);
    EXPECT_EQ(std::memcmp(fresh.get(), &before, sizeof before), 0);
  }
}

TEST(OrderQueueRecord, Encoder) {
  Packet now = NewPacket(0x10);
  auto& q = now->OrderQueue.Order;
  q.nAskTime = 3;
  q.nAskPrice = 100;
  q.nAskOrders = 3;
  q.nAskDetail[0] = 500;
  q.nAskDetail[1] = 200;
  q.nAskDetail[2] = 1000;
  char out[1024];
  // Without an old record: type 0x89 (ask part, sides cleared first).
  int len = CMemSave::CompressDynData_AB50(9, now.get(), nullptr, out);
  EXPECT_EQ(Bytes(out, out + std::max(len, 0)), Cat({{0x09, 0x00, 0x89}, kAskFullList}));
  EXPECT_EQ(CMemSave::CompressDynData_AB50(9, now.get(), now.get(), out), 0);
  now->nType = 0x0F;  // no queues for these types
  EXPECT_EQ(CMemSave::CompressDynData_AB50(9, now.get(), nullptr, out), 0);
}

// ---- Flags, statistics and exchange information ----

// Flags record: type 0xF0, length 20 (with the record number), mask 0x97:
// trade flag 'T', status 'B', prefix "XYZW", four skipped bytes, free text
// "HALT" (count byte 5 counts itself).
const Bytes kFlagsRecord = {0xF0, 0x14, 0x97, 'T',  'B',  'X',  'Y', 'Z', 'W',
                            0x01, 0x02, 0x03, 0x04, 0x05, 'H',  'A', 'L', 'T'};

int Flags(QLMarketData_Packet* p, const Bytes& body, int nLen = -1) {
  ExactCopy r(body);
  return CMemSave::DecompressDynData_Flags(p, r.get(), nLen < 0 ? int(body.size()) : nLen);
}

TEST(FlagsRecord, DecodesAndEncodes) {
  Packet p = NewPacket(0x10);
  std::memcpy(p->chFreeText, "OLD TEXT THAT IS LONGER", 23);
  ASSERT_EQ(Flags(p.get(), kFlagsRecord), 18);
  EXPECT_EQ(p->chTradeFlag, 'T');
  EXPECT_EQ(p->chStatusFlag, 'B');
  EXPECT_EQ(std::memcmp(p->chPrefix, "XYZW", 4), 0);
  EXPECT_STREQ(p->chFreeText, "HALT");
  EXPECT_EQ(p->chFreeText[10], 0);
  EXPECT_EQ(p->chFreeTextCount, 1);
  // A count byte of 1 (and of 0) empties the text and still counts.
  ASSERT_EQ(Flags(p.get(), {0xF0, 0x06, 0x01, 0x01}), 4);
  EXPECT_STREQ(p->chFreeText, "");
  EXPECT_EQ(p->chFreeTextCount, 2);
  ASSERT_EQ(Flags(p.get(), {0xF0, 0x06, 0x01, 0x00}), 4);
  EXPECT_EQ(p->chFreeTextCount, 3);
  // A text of 49 bytes keeps its first 43.
  Bytes longText = {0xF0, 0x37, 0x01, 50};
  for (int i = 0; i < 49; ++i) longText.push_back('a' + i % 26);
  ASSERT_EQ(Flags(p.get(), longText), 53);
  EXPECT_EQ(strnlen(p->chFreeText, sizeof p->chFreeText), 43u);

  Packet old = NewPacket(0x10), now = NewPacket(0x10);
  now->chTradeFlag = 'T';
  now->chStatusFlag = 'B';
  std::memcpy(now->chPrefix, "XYZW", 4);
  std::strcpy(now->chFreeText, "HALT");
  char out[256];
  const int len = CMemSave::CompressDynData_Flags(3, now.get(), old.get(), out);
  EXPECT_EQ(Bytes(out, out + std::max(len, 0)),
            (Bytes{0x03, 0x00, 0xF0, 0x10, 0x95, 'T', 'B', 'X', 'Y', 'Z', 'W', 0x05, 'H', 'A',
                   'L', 'T'}));
  // The old record was brought up to date: nothing more to send.
  EXPECT_EQ(CMemSave::CompressDynData_Flags(3, now.get(), old.get(), out), 0);
}

TEST(FlagsRecord, IncompleteAndMalformed) {
  Packet p = NewPacket(0x10);
  const QLMarketData_Packet before = *p;
  EXPECT_EQ(Flags(p.get(), kFlagsRecord, 17), 0);
  EXPECT_EQ(Flags(p.get(), {0xF0}), 0);
  const struct {
    const char* what;
    Bytes body;
    Refusal why;
  } malformed[] = {
      {"shorter than its head", {0xF0, 0x04, 0x00}, Refusal::kRecordBelowHead},
      {"length 0", {0xF0, 0x00}, Refusal::kRecordBelowHead},
      {"prefix cut", {0xF0, 0x07, 0x04, 'X', 'Y'}, Refusal::kPastEnd},
      {"text cut", {0xF0, 0x07, 0x01, 0x09, 'Y'}, Refusal::kPastEnd},
  };
  for (const auto& c : malformed) {
    EXPECT_EQ(Flags(p.get(), c.body), -1) << c.what;
    EXPECT_EQ(RefusalOf(c.body,
                        [&](char* b, int n) { return QLRecord::DecodeFlagsRecord(p.get(), b, n); }),
              c.why)
        << c.what;
  }
  EXPECT_EQ(std::memcmp(p.get(), &before, sizeof before), 0);
}

int HisStat(QLMarketData_Packet* p, const Bytes& body, int nLen = -1) {
  ExactCopy r(body);
  return CMemSave::DecompressDynData_HisStat(p, r.get(), nLen < 0 ? int(body.size()) : nLen);
}

TEST(HisStatRecord, KindZeroSetsThePreviousClose) {
  Packet p = NewPacket(0x10);
  p->nPreClose = 77;
  ASSERT_EQ(HisStat(p.get(), {0xC0, 0x05, 0x41}), 3);
  EXPECT_EQ(p->nPreClose, 100);
  ASSERT_EQ(HisStat(p.get(), {0xC1, 0x06, 0x01, 0x02}), 4);
  EXPECT_EQ(p->nPreClose, 100);
  EXPECT_EQ(HisStat(p.get(), {0xC0, 0x09, 0x41}), 0);
  const struct {
    const char* what;
    Bytes body;
    Refusal why;
  } malformed[] = {
      {"shorter than its head", {0xC0, 0x03}, Refusal::kRecordBelowHead},
      {"its value missing", {0xC0, 0x04}, Refusal::kPastEnd},
  };
  for (const auto& c : malformed) {
    EXPECT_EQ(HisStat(p.get(), c.body), -1) << c.what;
    EXPECT_EQ(RefusalOf(c.body,
                        [&](char* b, int n) {
                          return QLRecord::DecodeHisStatRecord(p.get(), b, n);
                        }),
              c.why)
        << c.what;
  }
  EXPECT_EQ(p->nPreClose, 100);
  char out[16];
  EXPECT_EQ(CMemSave::CompressDynData_HisStat(2, 0, p.get(), out), 0);
}

// Exchange information, type 0xF9 (two mask bytes 0x80 0x05: slots 0, 13
// and 15), length 18: slot values 7, 100 (0x41) and 5 (dropped: beyond the
// fourteen Info words); then 2 trading periods in time zone 8: 570-690
// (0x31 0x0E, 0x31 0x11) and 780-900 (0x32 0x13, 0x49).
const Bytes kInfoRecord = {0xF9, 0x12, 0x80, 0x05, 0x07, 0x41, 0x05, 0x02,
                           0x08, 0x31, 0x0E, 0x31, 0x11, 0x32, 0x13, 0x49};

int Info(QLMarketData_Packet* p, const Bytes& body, int nLen = -1) {
  ExactCopy r(body);
  return CMemSave::DecompressDynData_SSEInfo(p, r.get(), nLen < 0 ? int(body.size()) : nLen);
}

int32_t InfoWord(const QLMarketData_Packet& p, int i) {
  return int32_t(LittleEndian::Read32(reinterpret_cast<const char*>(&p.Info) + 4 * i));
}

TEST(ExchangeInfoRecord, DecodesWordsAndTradingPeriods) {
  Packet p = NewPacket(0x10);
  ASSERT_EQ(Info(p.get(), kInfoRecord), 16);
  EXPECT_EQ(InfoWord(*p, 0), 7);
  EXPECT_EQ(InfoWord(*p, 13), 100);
  EXPECT_EQ(p->nExchItems, 2);
  EXPECT_EQ(p->nTimeDif, 8);
  EXPECT_EQ(p->nBeginTime[0], 570);
  EXPECT_EQ(p->nEndTime[0], 690);
  EXPECT_EQ(p->nBeginTime[1], 780);
  EXPECT_EQ(p->nEndTime[1], 900);

  // A closing minute of 1441 (0x15 0x68 0x01): the periods stay, the words
  // are still stored.
  Bytes late(kInfoRecord.begin(), kInfoRecord.end() - 1);
  late.insert(late.end(), {0x15, 0x68, 0x01});
  late[1] = 0x14;
  Packet q = NewPacket(0x10);
  ASSERT_EQ(Info(q.get(), late), 18);
  EXPECT_EQ(InfoWord(*q, 13), 100);
  EXPECT_EQ(q->nExchItems, 0);
  EXPECT_EQ(q->nEndTime[1], 0);

  // Periods that end beyond the record's own length are not read from the
  // bytes that follow it.
  Packet r = NewPacket(0x10);
  ASSERT_EQ(Info(r.get(), {0xF8, 0x09, 0x00, 0x01, 0x08, 0x31, 0x0E, 0x31, 0x11}), 7);
  EXPECT_EQ(r->nExchItems, 0);

  char out[256];
  const int len = CMemSave::CompressDynData_SSEInfo(4, p.get(), out);
  EXPECT_EQ(Bytes(out, out + std::max(len, 0)),
            (Bytes{0x04, 0x00, 0xF9, 0x11, 0x80, 0x04, 0x07, 0x41, 0x02, 0x08, 0x31, 0x0E, 0x31,
                   0x11, 0x32, 0x13, 0x49}));
  EXPECT_EQ(CMemSave::CompressDynData_SSEInfo(4, NewPacket(0x10).get(), out), 0);
}

TEST(ExchangeInfoRecord, IncompleteAndMalformed) {
  Packet p = NewPacket(0x10);
  const QLMarketData_Packet before = *p;
  EXPECT_EQ(Info(p.get(), kInfoRecord, 15), 0);
  const struct {
    const char* what;
    Bytes body;
    Refusal why;
  } malformed[] = {
      {"shorter than its masks", {0xF9, 0x05, 0x80}, Refusal::kRecordBelowHead},
      {"a slot value missing", {0xF8, 0x05, 0x80}, Refusal::kPastEnd},
      {"a slot value cut", {0xF8, 0x06, 0x40, 0x10}, Refusal::kPastEnd},
  };
  for (const auto& c : malformed) {
    EXPECT_EQ(Info(p.get(), c.body), -1) << c.what;
    EXPECT_EQ(RefusalOf(c.body,
                        [&](char* b, int n) {
                          return QLRecord::DecodeExchangeInfoRecord(p.get(), b, n);
                        }),
              c.why)
        << c.what;
  }
  EXPECT_EQ(std::memcmp(p.get(), &before, sizeof before), 0);
}

// ---- Exchange snapshot time ----

TEST(SnapshotTime, Forms) {
  struct {
    Bytes payload;
    int date, time, len;
  } cases[] = {
      // Absolute: date 20261211 as a data value, time 93000 = 8 | 0xB4 << 4 | 0x16 << 12.
      {{0xF8, 0x7B, 0x4A, 0xA9, 0x09, 0xB4, 0x16}, 20261211, 93000, 7},
      // Date +1, time -100 (form 10: 4 | 0x06 << 4, bit 6).
      {{0xE4, 0x01, 0x06}, 20261212, 92900, 3},
      {{0x80, 0x01}, 20261212, 93000, 2},          // date only
      {{0x15}, 20261211, 93005, 1},                // form 01, +5
      {{0x00}, 20261211, 93000, 1},                // nothing
      {{0xB8, 0x01, 0xB4, 0x16}, 20261212, 93000, 4},  // date +1, absolute time
  };
  for (auto& c : cases) {
    int date = 0, time = 0;
    ExactCopy r(c.payload);
    EXPECT_EQ(CMemSave::DecompressSESnapshotTime(r.get(), 20261211, date, 93000, time), c.len);
    EXPECT_EQ(date, c.date);
    EXPECT_EQ(time, c.time);
    // Cut short, the bounded form refuses and leaves its outputs alone.
    for (size_t n = 0; n < c.payload.size(); ++n) {
      int d = -7, t = -7;
      EXPECT_EQ(QLRecord::DecodeSESnapshotTime(r.get(), int(n), 20261211, d, 93000, t).reason(),
                QLRecord::Refusal::kPastEnd);
      EXPECT_EQ(d, -7);
    }
  }
}

TEST(SnapshotTime, EncoderNeverWritesTheAbsoluteFormForADayChange) {
  char out[8];
  // Overnight from 15:00:00 to 09:30:00: date +1 and an absolute time, whose
  // byte must stay below 0xF0.
  int len = QLRecord::EncodeSESnapshotTime(out, 20261211, 20261212, 150000, 93000);
  EXPECT_EQ(Bytes(out, out + std::max(len, 0)), (Bytes{0xB8, 0x01, 0xB4, 0x16}));
  EXPECT_EQ(QLRecord::EncodeSESnapshotTime(out, 0, 20261211, 0, 93000), 7);
  EXPECT_EQ(Bytes(out, out + 7), (Bytes{0xF8, 0x7B, 0x4A, 0xA9, 0x09, 0xB4, 0x16}));
  EXPECT_EQ(QLRecord::EncodeSESnapshotTime(out, 5, 5, 9, 9), 0);
  // Round trips across the forms.
  std::mt19937 rng(5);
  for (int i = 0; i < 5000; ++i) {
    const int baseDate = 20260000 + int(rng() % 9999), baseTime = 5000 + int(rng() % 230000);
    const int date = baseDate + int(rng() % 3) - 1;
    const int time = rng() % 2 ? baseTime + int(rng() % 9000) - 4500 : int(rng() % 240000);
    len = QLRecord::EncodeSESnapshotTime(out, baseDate, date, baseTime, time);
    if (len == 0) continue;
    int d = 0, t = 0;
    ASSERT_EQ(QLRecord::DecodeSESnapshotTime(out, len, baseDate, d, baseTime, t).length(), len);
    ASSERT_EQ(d, date);
    ASSERT_EQ(t, time);
  }
}

// ---- Round trips ----

// A security whose quote changes at random: the match and the day's
// statistics, volumes, extra data, milliseconds, flags and the book.
void Change(std::mt19937& rng, QLMarketData_Packet& p) {
  auto pick = [&rng](int lo, int hi) { return lo + int(rng() % unsigned(hi - lo + 1)); };
  p.nTime += pick(0, 3) == 0 ? pick(0, 40000) : pick(0, 12);
  if (pick(0, 50) == 0) p.nDate += 1;
  if (pick(0, 1)) {
    // The match flag travels with the match.
    if (pick(0, 3) == 0) p.chMatchFlag = static_cast<char>(pick(0, 2) << 6 & 0xC0);
    p.nMatch = pick(900, 1100) * 100;
    p.nMatchItems += pick(1, 20);
    p.iVolume += pick(1, 1000) * 100;
    p.iTurnover += int64_t(pick(1, 100000)) * 1000;
    p.nHigh = std::max(p.nHigh, p.nMatch);
  }
  if (pick(0, 5) == 0) p.nPreClose = pick(900, 1100) * 100 + pick(0, 1) * 37;
  if (pick(0, 5) == 0) p.nHighLimit = p.nPreClose * 11 / 10;
  if (pick(0, 5) == 0) p.iPreVolume = pick(0, 1 << 30);
  if (pick(0, 3) == 0) p.nMilliSecond = pick(0, 999);
  if (pick(0, 4) == 0) p.Exdata.Shares.nPERation1 = pick(-5000, 5000);
  if (pick(0, 6) == 0) p.chTradeFlag = static_cast<char>('A' + pick(0, 5));
  if (pick(0, 8) == 0) std::snprintf(p.chFreeText, sizeof p.chFreeText, "NOTE %d", pick(0, 99));
  if (pick(0, 2) == 0) {
    auto& b = p.ABData.Sec;
    const int32_t tick = pick(0, 1) ? 100 : 10;
    for (int l = 0; l < 10; ++l) {
      b.nBidPrice[l] = p.nMatch - tick * (l + 1) * pick(1, 2);
      b.nAskPrice[l] = p.nMatch + tick * (l + 1);
      b.iBidVol[l] = pick(1, 900) * 100;
      b.iAskVol[l] = pick(0, 3) ? b.iAskVol[l] : pick(1, 900) * 100;
    }
  }
}

TEST(SnapshotRecord, RoundTripsThroughTheEncoder) {
  std::mt19937 rng(17);
  MarketSave save(10, 0);
  Packet sent = NewPacket(0x10), shadow = NewPacket(0x10), received = NewPacket(0x10);
  char out[1024];
  for (int step = 0; step < 3000; ++step) {
    Change(rng, *sent);
    // The first record is a full image; then the shadow is what the
    // receiver holds.
    const int len = save.CompressLevel2SvrDynHQ(2, sent.get(), step == 0 ? nullptr : shadow.get(),
                                                out);
    ASSERT_GT(len, 3);
    ExactCopy r(out + 2, size_t(len - 2));
    ASSERT_EQ(CMemSave::DecompressLevel2SvrDynHQ(received.get(), r.get(), std::max(len - 2, 4), 10,
                                                 0, 0),
              len - 2);
    // Flag changes travel with a numeric change or in their own record.
    const int flagsLen = CMemSave::CompressDynData_Flags(2, sent.get(), shadow.get(), out);
    if (flagsLen > 0) {
      ExactCopy f(out + 2, size_t(flagsLen - 2));
      ASSERT_EQ(CMemSave::DecompressDynData_Flags(received.get(), f.get(), flagsLen - 2),
                flagsLen - 2);
    }
    sent->chFreeTextCount = received->chFreeTextCount;
    sent->nTranslateFlag = received->nTranslateFlag;
    ASSERT_EQ(std::memcmp(received.get(), sent.get(), sizeof *sent), 0) << step;
    *shadow = *sent;
  }
}

TEST(SnapshotRecord, IndexRoundTrip) {
  std::mt19937 rng(3);
  MarketSave save(10, 0);
  Packet sent = NewPacket(0x00), received = NewPacket(0x00), shadow = NewPacket(0x00);
  char out[1024];
  for (int step = 0; step < 500; ++step) {
    auto& ix = sent->ABData.Indexs;
    ix.nIndex += int32_t(rng() % 1000) + 1;
    ix.nStocks = int32_t(rng() % 1000);
    ix.nZgb += uint32_t(rng());
    const int64_t inside = rng() % 5000, outside = rng() % 5000;
    sent->iBuyVolume += inside;
    sent->iSaleVolume += outside;
    sent->nTime += 3;
    const int len = save.CompressLevel2SvrDynHQ(5, sent.get(), shadow.get(), out);
    ExactCopy r(out + 2, size_t(len - 2));
    ASSERT_EQ(CMemSave::DecompressLevel2SvrDynHQ(received.get(), r.get(), std::max(len - 2, 4),
                                                 10, 0, 0),
              len - 2);
    // The share is derived from the record's own volumes; the volume sums
    // themselves stay with the sender.
    ix.mmb = inside + outside > 0 ? int32_t(inside * 10000 / (inside + outside)) : 0;
    EXPECT_EQ(std::memcmp(&received->ABData, &sent->ABData, sizeof sent->ABData), 0) << step;
    *shadow = *sent;
  }
}

}  // namespace
