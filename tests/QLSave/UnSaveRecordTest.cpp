// The record-stream decoder, record by record: hand-written records of each
// kind with the bytes they consume, what they deliver and what they change
// in the store; the thresholds at which they are complete; records of the
// slot without a code; length-finding calls and scan-only mode; whole
// buffers; and a table of malformed records, each refused with -2 for the
// reason it was written for, leaving the store byte for byte as it was.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "QLSave/QLBaseFunctions.h"
#include "QLSave/QLXUnSave.h"
#include "common/LittleEndian.h"
#include "tests/QLSave/UnSaveFixtures.h"

namespace {

using namespace unsavetest;
using mergetest::kBestOnly;
using mergetest::kHShare;
using mergetest::kIndex;
using mergetest::kShare;
using QLRecord::Refusal;

constexpr int kMarket = 1;
constexpr int kPhantom = 10;  // nItems + 2: the slot after the last security
const Bytes kFillers = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

Bytes Padded(const Bytes& record) { return Cat({record, kFillers}); }

// ---- Records from the Parts' tables, as the server sends them ----

// Snapshot of record 2, type 0x2C (divisor 100, base and book blocks), time
// +5 s. Base block: match flag bit 7; nMatch +3, iVolume +12345,
// nMatchItems +7; nPreClose and nOpen +1000; 210 ms. Book block: five
// levels as two ladders, bids from 9.9900 down and asks from 10.0100 up.
const Bytes kSnapshotBody = {0x2C, 0x05, 0x0F, 0x8E, 0x94, 0xC0, 0x08, 0x03, 0x15, 0x0E, 0x0C,
                             0x07, 0x28, 0x1F, 0x28, 0x1F, 0x95, 0x10, 0x0F, 0xDD, 0xFD, 0xC0,
                             0x81, 0x61, 0x62, 0x45, 0x43, 0x41, 0x01, 0x47, 0x4F, 0x21, 0x07};
const Bytes kSnapshot = Cat({{0x02, 0x00}, kSnapshotBody});
// The shortest snapshot: type 0, time +5, no blocks.
Bytes ShortSnapshot(int record) { return {uint8_t(record), 0x00, 0x00, 0x05}; }

// Broker queue of record 9: item of 11 bytes (byte 3), one ask group:
// count 4, time +5, a level marker at 2, brokers 101, 202, 303.
const Bytes kBroker = {0x09, 0x00, 0x90, 0x0B, 0x04, 0x05, 0x01, 0x02,
                       0x25, 0x03, 0x25, 0x03, 0x25, 0x03};

// Transactions of record 2, type 0xB0: one item, a one-byte size. The first
// record after the store build begins with a leading block (its length byte
// 1); its item H 0x83 (3 bytes, time step), time byte 0x12 (+2 s, low
// nibble 2), volume byte 0x03: 50.
const Bytes kFirstSteps = {0x02, 0x00, 0xB0, 0x04, 0x01, 0x83, 0x12, 0x03};
const Bytes kNextSteps = {0x02, 0x00, 0xB0, 0x03, 0x83, 0x12, 0x03};
const Bytes kFirstOrders = {0x02, 0x00, 0xA0, 0x04, 0x01, 0x83, 0x12, 0x03};

// Flags record of record 2, length 20: mask 0x97: trade flag 'T', status
// 'B', prefix "XYZW", four skipped bytes, free text "HALT".
const Bytes kFlags = {0x02, 0x00, 0xF0, 0x14, 0x97, 'T',  'B',  'X',  'Y', 'Z',
                      'W',  0x01, 0x02, 0x03, 0x04, 0x05, 'H',  'A',  'L', 'T'};

// Exchange information of record 2, length 18: Info words 0 = 7 and 13 =
// 100; two trading periods in time zone 8, 570-690 and 780-900.
const Bytes kExchangeInfo = {0x02, 0x00, 0xF9, 0x12, 0x80, 0x05, 0x07, 0x41, 0x05,
                             0x02, 0x08, 0x31, 0x0E, 0x31, 0x11, 0x32, 0x13, 0x49};

// New code in record nItems + 2: byte 3 unused, then a first-form entry of
// 13 bytes: 900901, decimals code 11, the suffix byte 0xC0 (one decimal).
const Bytes kNewCode = {0x0A, 0x00, 0xF6, 0x00, 0x0D, 0xC0, 0x00, 0x00, 0x00,
                        '9',  '0',  '0',  '9',  '0',  '1',  'N',  0xC0};

// ---- Filler and record-number checks ----

TEST(UnSaveRecord, FillerNeedsFiveBytes) {
  DecoderStore store(kMarket, 1, 5);
  Feed feed;
  EXPECT_EQ(UnSave(store, kFillers, feed, Avail(4)), 0);
  EXPECT_EQ(UnSave(store, kFillers, feed, Avail(5)), 2);
  EXPECT_EQ(feed->nType, 0);
  EXPECT_EQ(feed->nRecord, -1);
  EXPECT_EQ(feed->nSide, 0);
  EXPECT_EQ(feed->pData, nullptr);
  EXPECT_EQ(feed->nDFType, 0);
}

TEST(UnSaveRecord, WithoutStoreHeadRecordsWait) {
  DecoderStore store(kMarket, 1, 5, false);
  Feed feed;
  EXPECT_EQ(UnSave(store, kSnapshot, feed), 0);
  EXPECT_EQ(UnSave(store, Padded({0x00, 0x00, 0x10, 0x08, 0x0A, 0x02, 0x00, 'X'}), feed), 0);
  EXPECT_EQ(UnSave(store, Padded({0x00, 0x00, 0x10, 0x06, 0x0C, 0x15}), feed), 0);
  EXPECT_EQ(UnSave(store, Padded(kNewCode), feed), 0);
  EXPECT_EQ(UnSave(store, kFillers, feed), 2);
  store.Create();
  EXPECT_EQ(UnSave(store, kSnapshot, feed), 35);
}

// ---- Control records ----

TEST(UnSaveControl, NameChange) {
  DecoderStore store(kMarket, 1, 5);
  std::memset(store.At(kShare).chName, 'O', 40);  // a longer old name
  Feed feed;
  const Bytes record = {0x00, 0x00, 0x10, 0x0A, 0x0A, 0x02, 0x00, 'N', 'e', 'w'};
  EXPECT_EQ(UnSave(store, record, feed, Avail(9)), 0);
  ASSERT_EQ(UnSave(store, record, feed), 10);
  EXPECT_EQ(feed->nType, DFTYPE_NAMECHANGE);
  EXPECT_EQ(feed->nRecord, Tag(kMarket, kShare));
  EXPECT_EQ(feed->pMDData, &store.At(kShare));
  EXPECT_EQ(std::string(store.At(kShare).chName, 48), std::string("New") + std::string(45, '\0'));
  EXPECT_EQ(store.GetMarketDataHead()->nStkNameChangeCountForClient, 1);

  // At most 16 bytes of a longer name.
  Bytes longer = {0x00, 0x00, 0x10, 27, 0x0A, 0x02, 0x00};
  for (char c = 'a'; c < 'a' + 20; ++c) longer.push_back(uint8_t(c));
  ASSERT_EQ(UnSave(store, longer, feed), 27);
  EXPECT_STREQ(store.At(kShare).chName, "abcdefghijklmnop");
}

TEST(UnSaveControl, MarketEvents) {
  DecoderStore store(kMarket, 1, 5);
  const std::pair<uint8_t, int> events[] = {{1, -1}, {2, -1}, {3, -2}, {4, -3}, {5, 0}, {0, 0}};
  for (const auto& e : events) {
    Feed feed;
    ASSERT_EQ(UnSave(store, {0x00, 0x00, 0x10, 0x06, 0x0B, e.first}, feed), 6);
    EXPECT_EQ(feed->nType, DFTYPE_MARKETEVENT);
    EXPECT_EQ(feed->nRecord, e.second) << int(e.first);
    EXPECT_EQ(feed->pMDData, nullptr);
  }
}

TEST(UnSaveControl, SnapshotTimeAdvancesTheHeadWhateverIsDelivered) {
  DecoderStore store(kMarket, 1, 5);
  // Absolute form: date 20261211 as a data value, time 93000.
  const Bytes absolute = {0x00, 0x00, 0x10, 0x0C, 0x0C, 0xF8, 0x7B, 0x4A, 0xA9, 0x09, 0xB4, 0x16};
  Feed feed;
  ASSERT_EQ(UnSave(store, absolute, feed), 12);
  EXPECT_EQ(feed->nType, DFTYPE_SNAPSHOTTIME);
  EXPECT_EQ(feed->nRecord, 0);
  EXPECT_EQ(feed->nItems, 20261211);
  EXPECT_EQ(feed->nItemSize, 93000);
  EXPECT_EQ(store.GetMarketDataHead()->nLastDate, 20261211);
  EXPECT_EQ(store.GetMarketDataHead()->nLastTime, 93000);
  // Without a feed packet the head still advances: +5 s.
  ASSERT_EQ(UnSave(store, Padded({0x00, 0x00, 0x10, 0x06, 0x0C, 0x15}), nullptr), 6);
  EXPECT_EQ(store.GetMarketDataHead()->nLastTime, 93005);
  EXPECT_EQ(store.MemberHead().nLastTime, 93005);
  // Length-finding calls decode it against zeros and store nothing.
  ASSERT_EQ(UnSave(store, absolute, feed, LengthsOnly()), 12);
  EXPECT_EQ(feed->nType, DFTYPE_SNAPSHOTTIME);
  EXPECT_EQ(store.GetMarketDataHead()->nLastTime, 93005);
}

TEST(UnSaveControl, OtherClassesAndSubKindsAreSkipped) {
  DecoderStore store(kMarket, 1, 5);
  const std::vector<char> before = store.Image();
  const Bytes records[] = {{0x00, 0x00, 0x10, 0x05, 0x07}, {0x00, 0x00, 0x00, 0x05, 0x01},
                           {0x00, 0x00, 0x20, 0x04}, {0x00, 0x00, 0xF3, 0x06, 0x0A, 0x02}};
  for (const Bytes& r : records) {
    Feed feed;
    EXPECT_EQ(UnSave(store, Padded(r), feed), int(r.size()));
    EXPECT_EQ(feed->nType, 0);
    if (r.size() > 5) {
      EXPECT_EQ(UnSave(store, Padded(r), feed, Avail(int(r.size()) - 1)), 0);
    }
  }
  EXPECT_EQ(store.Image(), before);
}

// ---- Extension records ----

TEST(UnSaveExtension, LengthRulesAndThresholds) {
  struct Case {
    const char* what;
    Bytes record;
    int consumed;
    int complete;  // bytes available from which the record is taken
  };
  const Case cases[] = {
      {"record number alone", {0x01, 0x00, 0x00}, 2, 5},
      {"kind 2, 8-bit, two more bytes", {0x01, 0x00, 0x02, 0x05, 0xAA}, 5, 8},
      {"kind 3, 8-bit, two more bytes", {0x01, 0x00, 0x03, 0x06, 0xAA, 0xBB}, 6, 9},
      {"kind 4, 16-bit, two more bytes", {0x01, 0x00, 0x04, 0x06, 0x00, 0xAA}, 6, 9},
      {"kind 5, 24-bit", {0x01, 0x00, 0x05, 0x07, 0x00, 0x00, 0xAA}, 7, 9},
      {"kind 9, 24-bit", {0x01, 0x00, 0x09, 0x06, 0x00, 0x00}, 6, 8},
      {"kind 0x0A, 16-bit", {0x01, 0x00, 0x0A, 0x06, 0x00, 0xAA}, 6, 8},
      {"kind 0x0D, 8-bit", {0x01, 0x00, 0x0D, 0x05, 0xAA}, 5, 7},
      {"TopAB", {0x01, 0x00, 0x10, 0x02, 0xAA}, 5, 5},
      {"TopAB, 0x50", {0x01, 0x00, 0x50, 0x03, 0xAA, 0xBB}, 6, 6},
      {"TopCancel", {0x01, 0x00, 0x20, 0x02, 0xAA}, 5, 5},
      {"TopTotalCancel", {0x01, 0x00, 0x70, 0x02, 0xAA}, 5, 5},
      {"TopIndustry, 14-bit", {0x01, 0x00, 0x40, 0x03, 0xC0, 0xAA}, 6, 6},
      {"TopIndustry, 0x80", {0x01, 0x00, 0x80, 0x02, 0x00}, 5, 5},
      {"high nibble 0x90", {0x01, 0x00, 0x90, 0x02, 0xAA}, 5, 5},
      {"high nibble 0xF0", {0x01, 0x00, 0xF7, 0x01}, 4, 5},
  };
  DecoderStore store(kMarket, 1, 5);
  const std::vector<char> before = store.Image();
  for (const Case& c : cases) {
    Feed feed;
    const Bytes padded = Padded(c.record);
    EXPECT_EQ(UnSave(store, padded, feed, Avail(c.complete)), c.consumed) << c.what;
    EXPECT_EQ(feed->nType, 0) << c.what;
    EXPECT_EQ(feed->nRecord, 1) << c.what;
    if (c.complete > 5) {
      EXPECT_EQ(UnSave(store, padded, feed, Avail(c.complete - 1)), 0) << c.what;
    }
  }
  EXPECT_EQ(store.Image(), before);
}

// A file record: the file head (name, date, time, size, compressed length)
// written field by field, then a pqz block of the data.
Bytes FileRecord(const std::string& data, int32_t announcedSize) {
  int compressedLen = 0;
  char* compressed =
      QLCODE::pqz_CompressData(const_cast<char*>(data.data()), int(data.size()), compressedLen);
  const int length = 6 + 80 + compressedLen;
  Bytes record(size_t(length), 0);
  const uint8_t head[6] = {0x01, 0x00, 0x01, uint8_t(length), uint8_t(length >> 8),
                           uint8_t(length >> 16)};
  std::memcpy(record.data(), head, sizeof head);
  std::memcpy(record.data() + 6, "notice.txt", 10);
  const int32_t fields[4] = {20261211, 93000, announcedSize, compressedLen};
  std::memcpy(record.data() + 6 + 64, fields, sizeof fields);
  std::memcpy(record.data() + 6 + 80, compressed, size_t(compressedLen));
  delete[] compressed;
  return record;
}

TEST(UnSaveExtension, FileRecordDeliversTheFile) {
  DecoderStore store(kMarket, 1, 5);
  const std::string data = "market notice: trading resumes at 13:00";
  const Bytes record = FileRecord(data, int32_t(data.size()));
  const Bytes padded = Padded(record);
  Feed feed;
  // Complete only when two more bytes than the record have arrived.
  EXPECT_EQ(UnSave(store, padded, feed, Avail(int(record.size()) + 1)), 0);
  ASSERT_EQ(UnSave(store, padded, feed, Avail(int(record.size()) + 2)), int(record.size()));
  EXPECT_EQ(feed->nType, DFTYPE_FILE);
  EXPECT_EQ(feed->nRecord, 1);
  EXPECT_EQ(feed->nItems, 1);
  EXPECT_EQ(feed->nItemSize, int(data.size()) + 292);
  EXPECT_EQ(feed->pMDData, nullptr);
  const QL_File_Packet* file = static_cast<const QL_File_Packet*>(feed->pData);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->nDataLen, int(data.size()));
  EXPECT_EQ(file->nDate, 20261211);
  EXPECT_EQ(file->nTime, 93000);
  EXPECT_EQ(file->chType, 0);
  EXPECT_STREQ(file->chFileType, "");
  EXPECT_STREQ(file->chFileName, "notice.txt");
  EXPECT_EQ(std::string(file->pData, data.size()), data);

  // Without a feed packet, and for a length-finding call, only the length.
  EXPECT_EQ(UnSave(store, padded, nullptr), int(record.size()));
  EXPECT_EQ(UnSave(store, padded, feed, LengthsOnly()), int(record.size()));
  EXPECT_EQ(feed->pData, nullptr);

  // Data of another length than announced: consumed, not delivered.
  const Bytes wrong = FileRecord(data, int32_t(data.size()) + 1);
  EXPECT_EQ(UnSave(store, Padded(wrong), feed), int(wrong.size()));
  EXPECT_EQ(feed->nType, 0);
  EXPECT_EQ(feed->pData, nullptr);
}

// ---- Snapshots ----

// The share as the snapshot above finds it.
void QuoteBeforeSnapshot(QLMarketData_Packet& p) {
  p.nTime = 34200;
  p.nMatch = 99700;
  p.iVolume = 1000;
  p.nMatchItems = 10;
}

TEST(UnSaveSnapshot, DecodesMergesAndDelivers) {
  DecoderStore store(kMarket, 1, 5);
  QuoteBeforeSnapshot(store.At(kShare));
  Feed feed;
  int nextDate = -7, nextTime = -7;
  Options o;
  o.nextDate = &nextDate;
  o.nextTime = &nextTime;
  ASSERT_EQ(UnSave(store, kSnapshot, feed, o), 35);
  EXPECT_EQ(feed->nType, DFTYPE_MARKETDATA);
  EXPECT_EQ(feed->nRecord, Tag(kMarket, kShare));
  const QLMarketData_Packet& p = store.At(kShare);
  EXPECT_EQ(feed->pMDData, &p);
  EXPECT_EQ(p.nTime, 34205);
  EXPECT_EQ(p.nMatch, 100000);
  EXPECT_EQ(p.iVolume, 13345);
  EXPECT_EQ(p.nMatchItems, 17);
  EXPECT_EQ(p.nPreClose, 100000);
  EXPECT_EQ(p.nOpen, 100000);
  EXPECT_EQ(p.nMilliSecond, 210);
  EXPECT_EQ(p.ABData.Sec.nBidPrice[0], 99900);
  EXPECT_EQ(p.ABData.Sec.nBidPrice[4], 99500);
  EXPECT_EQ(p.ABData.Sec.nAskPrice[4], 100500);
  EXPECT_EQ(p.ABData.Sec.iAskVol[2], 1500);
  EXPECT_EQ(p.nTranslateFlag, 0x20000000);  // the book-ready mark
  EXPECT_EQ(p.nTickItems[0], 1);  // one merge stored
  EXPECT_EQ(nextDate, 0);
  EXPECT_EQ(nextTime, 34205);
  EXPECT_EQ(store.GetMarketDataHead()->nLastTime, 34205);
}

TEST(UnSaveSnapshot, ShortestSnapshotWaitsForSixBytes) {
  DecoderStore store(kMarket, 1, 5);
  store.At(kShare).nTime = 100;
  Feed feed;
  const Bytes padded = Padded(ShortSnapshot(kShare));
  EXPECT_EQ(UnSave(store, padded, feed, Avail(5)), 0);
  ASSERT_EQ(UnSave(store, padded, feed, Avail(6)), 4);
  EXPECT_EQ(store.At(kShare).nTime, 105);
}

TEST(UnSaveSnapshot, EveryPrefixIsIncompleteAndChangesNothing) {
  DecoderStore store(kMarket, 1, 5);
  QuoteBeforeSnapshot(store.At(kShare));
  const std::vector<char> before = store.Image();
  for (int n = 0; n < int(kSnapshot.size()); ++n) {
    Feed feed;
    EXPECT_EQ(UnSave(store, kSnapshot, feed, Avail(n)), 0) << n;
  }
  EXPECT_EQ(store.Image(), before);
}

// A lone snapshot copies into the decoder's scratch record only the parts
// that a snapshot decodes and merges; what a queue record of another
// security left in the rest of the scratch must not reach the record merged.
TEST(UnSaveSnapshot, MergesNothingOfTheSecurityDecodedBefore) {
  for (int market : {0, 1, 6}) {
    for (int other : {kIndex, mergetest::kFuture, mergetest::kFund, mergetest::kBond, kHShare}) {
      DecoderStore store(market, 2, 5), fresh(market, 2, 5);
      // The share's record differs from the other's in every part the
      // snapshot does not copy: the queue record copies it whole.
      QLMarketData_Packet& share = store.At(kShare);
      mergetest::Quote(share);
      std::memset(share.chNameEng, 0x5A, sizeof share.chNameEng);
      std::memset(share.nTickItems, 0x5A, offsetof(QLMarketData_Packet, nTranslateFlag) -
                                              offsetof(QLMarketData_Packet, nTickItems));
      std::memset(&share.Info, 0x5A, sizeof share.Info);
      std::memset(&share.Minute, 0x5A, sizeof share - offsetof(QLMarketData_Packet, Minute));
      const Bytes stream = Cat({kQueue, ShortSnapshot(other), kFillers});
      Feed feed;
      ASSERT_EQ(UnSave(store, stream, feed), int(kQueue.size())) << market << " " << other;
      const Bytes rest(stream.begin() + long(kQueue.size()), stream.end());
      ASSERT_EQ(UnSave(store, rest, feed), 4);
      ASSERT_EQ(UnSave(fresh, rest, feed), 4);
      EXPECT_EQ(std::memcmp(&store.At(other), &fresh.At(other), sizeof(QLMarketData_Packet)), 0)
          << market << " " << other;
      QLMarketData_Head head = store.MemberHead(), freshHead = fresh.MemberHead();
      head.nBreakPointID = freshHead.nBreakPointID = 0;  // drawn at random
      EXPECT_EQ(std::memcmp(&head, &freshHead, sizeof head), 0) << market << " " << other;
    }
  }
}

TEST(UnSaveSnapshot, ReplayFilterHoldsBackEarlierSnapshots) {
  DecoderStore store(kMarket, 1, 5);
  QuoteBeforeSnapshot(store.At(kShare));
  const std::vector<char> before = store.Image();
  Feed feed;
  int nextDate = -7, nextTime = -7;
  Options o;
  o.nDate = 20261211;
  o.nTime = 34000;  // replaying up to 9:26:40
  o.nextDate = &nextDate;
  o.nextTime = &nextTime;
  EXPECT_EQ(UnSave(store, kSnapshot, feed, o), 0);
  EXPECT_EQ(nextDate, 0);
  EXPECT_EQ(nextTime, 34205);
  EXPECT_EQ(store.Image(), before);
  o.nTime = 34205;
  EXPECT_EQ(UnSave(store, kSnapshot, feed, o), 35);

  // A snapshot dated before the replay date passes whatever its time.
  store.At(kShare).nDate = 20261210;
  o.nTime = 0;
  EXPECT_EQ(UnSave(store, kSnapshot, feed, o), 35);
  // Indexes are never held back.
  store.At(kIndex).nTime = 34200;
  EXPECT_EQ(UnSave(store, Padded(ShortSnapshot(kIndex)), feed, o), 4);
}

// ---- Order queues ----

void ExpectDecodedQueue(const QL_OrderQueue_Packet& q) {
  EXPECT_EQ(q.nAskTime, 3);
  EXPECT_EQ(q.nAskPrice, 100);
  EXPECT_EQ(q.nAskOrders, 3);
  EXPECT_EQ(q.nAskDetail[0], 500);
  EXPECT_EQ(q.nAskDetail[2], 1000);
  EXPECT_EQ(q.nBidTime, 1);
  EXPECT_EQ(q.nBidOrders, 49);
}

TEST(UnSaveOrderQueue, AloneWhenAnotherRecordFollows) {
  DecoderStore store(kMarket, 2, 5);
  Feed feed;
  const Bytes stream = Cat({kQueue, ShortSnapshot(kIndex), kFillers});
  // Which delivery it gets is known once the next record's number is there.
  EXPECT_EQ(UnSave(store, stream, feed, Avail(int(kQueue.size()))), 0);
  EXPECT_EQ(UnSave(store, stream, feed, Avail(int(kQueue.size()) + 1)), 0);
  ASSERT_EQ(UnSave(store, stream, feed, Avail(int(kQueue.size()) + 2)), 17);
  EXPECT_EQ(feed->nType, DFTYPE_ORDERQUEUE);
  EXPECT_EQ(feed->nRecord, Tag(kMarket, kShare));
  EXPECT_EQ(feed->nSide, 3);
  EXPECT_EQ(feed->nItems, 1);
  EXPECT_EQ(feed->nItemSize, 424);
  EXPECT_EQ(feed->pMDData, &store.At(kShare));
  ASSERT_NE(feed->pData, nullptr);
  const QL_OrderQueue_Packet& copy = *static_cast<const QL_OrderQueue_Packet*>(feed->pData);
  ExpectDecodedQueue(copy);
  EXPECT_EQ(std::memcmp(&copy, &store.At(kShare).OrderQueue.Order, sizeof copy), 0);
}

TEST(UnSaveOrderQueue, PairedWithTheSecuritysSnapshot) {
  DecoderStore store(kMarket, 2, 5);
  store.At(kShare).nTime = 100;
  const Bytes stream = Cat({kQueue, ShortSnapshot(kShare), kFillers});
  Feed feed;
  // More than 8 bytes must follow the queue record.
  EXPECT_EQ(UnSave(store, stream, feed, Avail(int(kQueue.size()) + 8)), 0);
  ASSERT_EQ(UnSave(store, stream, feed, Avail(int(kQueue.size()) + 9)), 21);
  EXPECT_EQ(feed->nType, DFTYPE_MARKETDATA);
  EXPECT_EQ(feed->nRecord, Tag(kMarket, kShare));
  EXPECT_EQ(feed->nSide, 3);
  EXPECT_EQ(feed->nItems, 0);
  EXPECT_EQ(feed->pMDData, &store.At(kShare));
  ASSERT_NE(feed->pData, nullptr);
  ExpectDecodedQueue(*static_cast<const QL_OrderQueue_Packet*>(feed->pData));
  EXPECT_EQ(store.At(kShare).nTime, 105);
  ExpectDecodedQueue(store.At(kShare).OrderQueue.Order);
}

TEST(UnSaveOrderQueue, WaitsForAnIncompleteSnapshotOfTheSecurity) {
  DecoderStore store(kMarket, 2, 5);
  const Bytes stream = Cat({kQueue, kSnapshot, kFillers});
  const std::vector<char> before = store.Image();
  Feed feed;
  for (int n = int(kQueue.size()); n < int(kQueue.size() + kSnapshot.size()); ++n) {
    EXPECT_EQ(UnSave(store, stream, feed, Avail(n)), 0) << n;
  }
  EXPECT_EQ(store.Image(), before);
  EXPECT_EQ(UnSave(store, stream, feed), 17 + 35);
  EXPECT_EQ(feed->nType, DFTYPE_MARKETDATA);
}

TEST(UnSaveOrderQueue, DecodeBaseAdvancesWhateverIsDelivered) {
  for (int filter : {DFFILTER_NOQUEUE, -1}) {
    DecoderStore store(kMarket, 1, 5);
    Feed feed(filter < 0 ? 0 : filter);
    const Bytes stream = Padded(kQueue);
    ASSERT_EQ(UnSave(store, stream, filter < 0 ? nullptr : &feed.packet), 17);
    ExpectDecodedQueue(store.At(kShare).OrderQueue.Order);
    if (filter < 0) continue;
    EXPECT_EQ(feed->nType, DFTYPE_ORDERQUEUE);
    EXPECT_EQ(feed->nSide, 0);
    EXPECT_EQ(feed->pData, nullptr);
  }
}

// ---- Broker queues ----

TEST(UnSaveBrokerQueue, StoredNotDelivered) {
  DecoderStore store(6, 2, 5);
  const Bytes stream = Padded(kBroker);
  Feed feed;
  // Complete once two more bytes than the record have arrived.
  EXPECT_EQ(UnSave(store, stream, feed, Avail(15)), 0);
  ASSERT_EQ(UnSave(store, stream, feed, Avail(16)), 14);
  EXPECT_EQ(feed->nType, 0);
  const QL_BrokerQueue_Packet& q = store.At(kHShare).OrderQueue.Broker;
  EXPECT_EQ(q.nAskBrokers, 4);
  EXPECT_EQ(q.nAskTime, 5);
  const int16_t expected[5] = {int16_t(0x8000 | 101), int16_t(0x8000 | 202), 1,
                               int16_t(0x8000 | 303), 0};
  EXPECT_EQ(std::memcmp(q.sAskBroker, expected, sizeof expected), 0);

  // A group of 41 markers does not fit the list: consumed, side unchanged.
  const std::vector<char> before = store.Image();
  const Bytes refused = {0x09, 0x00, 0x90, 0x06, 0x3F, 0x01, 0x29, 0x80, 0x00};
  EXPECT_EQ(UnSave(store, Padded(refused), feed), 9);
  EXPECT_EQ(store.Image(), before);
}

// ---- Transactions and orders ----

TEST(UnSaveItems, TransactionsFirstAndLaterRecords) {
  DecoderStore store(kMarket, 1, 5);
  Feed feed;
  EXPECT_EQ(UnSave(store, kFirstSteps, feed, Avail(7)), 0);
  ASSERT_EQ(UnSave(store, kFirstSteps, feed), 8);
  EXPECT_EQ(feed->nType, DFTYPE_TRANSACTION);
  EXPECT_EQ(feed->nRecord, Tag(kMarket, kShare));
  EXPECT_EQ(feed->nItems, 1);
  EXPECT_EQ(feed->nItemSize, 32);
  EXPECT_EQ(feed->nBegin, 0);
  EXPECT_EQ(feed->pMDData, &store.At(kShare));
  const QL_Step_Packet* steps = static_cast<const QL_Step_Packet*>(feed->pData);
  ASSERT_NE(steps, nullptr);
  EXPECT_EQ(steps[0].nTime, 2);
  EXPECT_EQ(steps[0].nVolume, 50);
  EXPECT_EQ(steps[0].nPrice, 0);
  EXPECT_EQ(store.At(kShare).nTickItems[3], 1);
  EXPECT_EQ(store.At(kShare).Step.nTime, 2);

  // The next record has no leading block and continues from the stored one.
  ASSERT_EQ(UnSave(store, Padded(kNextSteps), feed), 7);
  steps = static_cast<const QL_Step_Packet*>(feed->pData);
  EXPECT_EQ(feed->nBegin, 1);
  EXPECT_EQ(steps[0].nTime, 4);
  EXPECT_EQ(store.At(kShare).nTickItems[3], 2);

  // Filtered out or without a feed packet: the store still advances.
  Feed filtered(DFFILTER_NOSTEP);
  ASSERT_EQ(UnSave(store, Padded(kNextSteps), filtered), 7);
  EXPECT_EQ(filtered->nType, 0);
  EXPECT_EQ(filtered->pData, nullptr);
  ASSERT_EQ(UnSave(store, Padded(kNextSteps), nullptr), 7);
  EXPECT_EQ(store.At(kShare).nTickItems[3], 4);
  EXPECT_EQ(store.At(kShare).Step.nTime, 8);

  // A count of 0 (a count byte 0, a size byte 0) is consumed and delivers
  // nothing.
  const std::vector<char> before = store.Image();
  ASSERT_EQ(UnSave(store, Padded({0x02, 0x00, 0xB4, 0x00, 0x00}), feed), 5);
  EXPECT_EQ(feed->nType, 0);
  EXPECT_EQ(store.Image(), before);
}

TEST(UnSaveItems, OrdersHaveTheirOwnCountAndFilter) {
  DecoderStore store(kMarket, 1, 5);
  Feed feed(DFFILTER_NOSTEP);
  ASSERT_EQ(UnSave(store, kFirstOrders, feed), 8);
  EXPECT_EQ(feed->nType, DFTYPE_ORDER);
  EXPECT_EQ(feed->nItemSize, 24);
  const QL_Order_Packet* orders = static_cast<const QL_Order_Packet*>(feed->pData);
  ASSERT_NE(orders, nullptr);
  EXPECT_EQ(orders[0].nTime, 2);
  EXPECT_EQ(orders[0].nVolume, 50);
  EXPECT_EQ(orders[0].nOrder, 0);  // no order-number change: 0
  EXPECT_EQ(store.At(kShare).nTickItems[5], 1);
  EXPECT_EQ(store.At(kShare).nTickItems[3], 0);

  Feed noOrders(DFFILTER_NOORDER);
  ASSERT_EQ(UnSave(store, Padded({0x02, 0x00, 0xA0, 0x03, 0x83, 0x12, 0x03}), noOrders), 7);
  EXPECT_EQ(noOrders->nType, 0);
  EXPECT_EQ(store.At(kShare).nTickItems[5], 2);
  EXPECT_EQ(store.At(kShare).Order.nTime, 4);
}

// The library's own receiver asks for the decoder's pool.
TEST(UnSaveItems, PooledArraysGoBackToTheDecoderAndOutliveIt) {
  auto store = std::make_unique<DecoderStore>(kMarket, 1, 5);
  Feed feed(DFFLAG_POOLED_ITEMS);
  ASSERT_EQ(UnSave(*store, kFirstSteps, feed), 8);
  const void* first = feed->pData;
  // Released (UnSave releases the packet's array first), it is taken again.
  ASSERT_EQ(UnSave(*store, Padded(kNextSteps), feed), 7);
  EXPECT_EQ(feed->pData, first);
  // An array still held when the decoder is destroyed stays the receiver's.
  store.reset();
  EXPECT_EQ(static_cast<const QL_Step_Packet*>(feed->pData)[0].nTime, 4);
}

TEST(UnSaveItems, EveryPrefixIsIncomplete) {
  DecoderStore store(kMarket, 1, 5);
  const std::vector<char> before = store.Image();
  for (int n = 0; n < int(kFirstSteps.size()); ++n) {
    Feed feed;
    EXPECT_EQ(UnSave(store, kFirstSteps, feed, Avail(n)), 0) << n;
  }
  EXPECT_EQ(store.Image(), before);
}

// ---- Flags, statistics, exchange information ----

TEST(UnSaveStatus, FlagsStoredAndDelivered) {
  DecoderStore store(kMarket, 1, 5);
  Feed feed;
  EXPECT_EQ(UnSave(store, kFlags, feed, Avail(19)), 0);
  ASSERT_EQ(UnSave(store, kFlags, feed), 20);
  EXPECT_EQ(feed->nType, DFTYPE_MARKETDATA);
  EXPECT_EQ(feed->nRecord, Tag(kMarket, kShare));
  EXPECT_EQ(feed->pMDData, &store.At(kShare));
  const QLMarketData_Packet& p = store.At(kShare);
  EXPECT_EQ(p.chTradeFlag, 'T');
  EXPECT_EQ(p.chStatusFlag, 'B');
  EXPECT_EQ(std::string(p.chPrefix, 4), "XYZW");
  EXPECT_STREQ(p.chFreeText, "HALT");
}

TEST(UnSaveStatus, ShenzhenStatusFollowsThePrefix) {
  const std::pair<char, char> cases[] = {{'Y', 'B'}, {'H', 'D'}, {'X', 0}};
  for (const auto& c : cases) {
    DecoderStore store(0, 2, 10);
    store.At(kShare).chStatusFlag = 'Q';
    Feed feed;
    const Bytes record = {0x02, 0x00, 0xF0, 0x09, 0x04, uint8_t(c.first), 'A', 'B', 'C'};
    ASSERT_EQ(UnSave(store, Padded(record), feed), 9);
    EXPECT_EQ(store.At(kShare).chStatusFlag, c.second) << c.first;
  }
}

TEST(UnSaveStatus, StatisticsAndExchangeInformationStoredOnly) {
  DecoderStore store(kMarket, 1, 5);
  Feed feed;
  const Bytes statistics = Padded({0x02, 0x00, 0xC0, 0x05, 0x41});
  // Complete once two more bytes than the record have arrived.
  EXPECT_EQ(UnSave(store, statistics, feed, Avail(6)), 0);
  ASSERT_EQ(UnSave(store, statistics, feed, Avail(7)), 5);
  EXPECT_EQ(feed->nType, 0);
  EXPECT_EQ(store.At(kShare).nPreClose, 100);

  EXPECT_EQ(UnSave(store, kExchangeInfo, feed, Avail(17)), 0);
  EXPECT_EQ(feed->nRecord, Tag(kMarket, kShare));
  ASSERT_EQ(UnSave(store, kExchangeInfo, feed), 18);
  EXPECT_EQ(feed->nType, 0);
  EXPECT_EQ(feed->nRecord, Tag(kMarket, kShare));
  EXPECT_EQ(LittleEndian::Read32(&store.At(kShare).Info), 7u);
  EXPECT_EQ(store.At(kShare).nExchItems, 2);
  EXPECT_EQ(store.At(kShare).nEndTime[1], 900);
}

// ---- Skipped kinds ----

TEST(UnSaveSkipped, ConsumedByTheirLengths) {
  DecoderStore store(kMarket, 1, 5);
  const std::vector<char> before = store.Image();
  const std::pair<Bytes, int> cases[] = {
      {{0x02, 0x00, 0xD0, 0x03, 0xAA}, 5},        // n from the type byte
      {{0x02, 0x00, 0xE0, 0x06, 0x00, 0xAA}, 6},  // 16-bit, from byte 0
      {{0x02, 0x00, 0xF4, 0x02}, 4},
      {{0x02, 0x00, 0xF7, 0x03, 0xAA}, 5},
      {{0x02, 0x00, 0xFF, 0x02}, 4},
  };
  for (const auto& c : cases) {
    Feed feed;
    EXPECT_EQ(UnSave(store, Padded(c.first), feed), c.second);
    EXPECT_EQ(feed->nType, 0);
    if (c.second > 5) {
      EXPECT_EQ(UnSave(store, Padded(c.first), feed, Avail(c.second - 1)), 0);
    }
  }
  EXPECT_EQ(store.Image(), before);
}

// ---- New codes and the slot without a code ----

TEST(UnSaveNewCode, AddsTheCodeInTheNextSlot) {
  DecoderStore store(kMarket, 1, 5);
  Feed feed;
  EXPECT_EQ(UnSave(store, kNewCode, feed, Avail(16)), 0);
  ASSERT_EQ(UnSave(store, kNewCode, feed), 17);
  EXPECT_EQ(feed->nType, DFTYPE_NEWCODE);
  EXPECT_EQ(feed->nRecord, Tag(kMarket, kPhantom));
  EXPECT_EQ(feed->pMDData, &store.At(kPhantom));
  EXPECT_EQ(feed->nItems, 0);
  EXPECT_EQ(feed->pData, nullptr);
  EXPECT_STREQ(store.At(kPhantom).chCode, "900901");
  EXPECT_EQ(store.At(kPhantom).chDec, 1);
  EXPECT_EQ(store.GetMarketDataHead()->nItems, 9);
  EXPECT_NE(store.SearchCode("900901"), nullptr);
  // Its records now decode; the slot after it is the one without a code.
  EXPECT_EQ(UnSave(store, Padded(ShortSnapshot(kPhantom)), feed), 4);
  EXPECT_EQ(feed->nType, DFTYPE_MARKETDATA);

  // A code already present: found again, nothing added.
  Bytes again = kNewCode;
  std::memcpy(&again[9], "600000", 6);
  again[16] = 0x00;
  ASSERT_EQ(UnSave(store, again, feed), 17);
  EXPECT_EQ(feed->nRecord, Tag(kMarket, kShare));
  EXPECT_EQ(store.GetMarketDataHead()->nItems, 9);
}

TEST(UnSaveNewCode, RecordsOfTheSlotWithoutACodeAreConsumedNotApplied) {
  DecoderStore store(kMarket, 2, 5);
  const std::vector<char> before = store.Image();
  auto inSlot = [](Bytes record) {
    record[0] = kPhantom;
    return Padded(record);
  };
  const std::pair<Bytes, int> cases[] = {
      {inSlot(kSnapshot), 35},   {inSlot(kQueue), 17},      {inSlot(kBroker), 14},
      {inSlot(kFirstSteps), 8},  {inSlot(kFirstOrders), 8}, {inSlot(kFlags), 20},
      {inSlot(kExchangeInfo), 18},
      {inSlot({0x02, 0x00, 0xC0, 0x05, 0x41}), 5},
      {Padded({0x00, 0x00, 0x10, 0x08, 0x0A, kPhantom, 0x00, 'X'}), 8},
  };
  for (const auto& c : cases) {
    Feed feed;
    EXPECT_EQ(UnSave(store, c.first, feed), c.second);
    EXPECT_EQ(feed->nType, 0);
    EXPECT_EQ(feed->pData, nullptr);
  }
  EXPECT_EQ(store.Image(), before);
}

// ---- Length-finding calls and scan-only mode ----

TEST(UnSaveScan, LengthsOnly) {
  DecoderStore store(kMarket, 1, 5);
  const std::vector<char> before = store.Image();
  const Options scan = LengthsOnly();
  Feed feed;
  ASSERT_EQ(UnSave(store, kSnapshot, feed, scan), 35);
  EXPECT_EQ(feed->nType, DFTYPE_MARKETDATA);
  EXPECT_EQ(feed->nRecord, Tag(kMarket, kShare));
  EXPECT_EQ(feed->pMDData, nullptr);
  ASSERT_EQ(UnSave(store, Padded(kQueue), feed, scan), 17);
  EXPECT_EQ(feed->nType, DFTYPE_ORDERQUEUE);
  EXPECT_EQ(feed->pMDData, nullptr);
  EXPECT_EQ(feed->pData, nullptr);
  ASSERT_EQ(UnSave(store, kFirstSteps, feed, scan), 8);
  EXPECT_EQ(feed->nType, DFTYPE_TRANSACTION);
  EXPECT_EQ(feed->nItems, 1);
  EXPECT_EQ(feed->nBegin, 0);
  EXPECT_EQ(feed->pData, nullptr);
  ASSERT_EQ(UnSave(store, kNewCode, feed, scan), 17);
  EXPECT_EQ(feed->nType, DFTYPE_NEWCODE);
  EXPECT_EQ(feed->nRecord, 0);
  // Record numbers up to 65277 are accepted, whatever the store holds.
  EXPECT_EQ(UnSave(store, Padded({0xFD, 0xFE, 0x00, 0x05}), feed, scan), 4);
  EXPECT_EQ(UnSave(store, Padded({0xFE, 0xFE, 0x00, 0x05}), feed, scan), -2);
  EXPECT_EQ(RefusalOf(store, Padded({0xFE, 0xFE, 0x00, 0x05}), feed, scan),
            Refusal::kRecordNumber);
  const Bytes renameRecord1 = {0x00, 0x00, 0x10, 0x08, 0x0A, 0x01, 0x00, 'X'};
  EXPECT_EQ(UnSave(store, Padded(renameRecord1), feed, scan), -2);
  EXPECT_EQ(RefusalOf(store, Padded(renameRecord1), feed, scan), Refusal::kRecordNumber);
  EXPECT_EQ(store.Image(), before);
}

TEST(UnSaveScan, ScanOnlyModeNeedsAHead) {
  DecoderStore headless(kMarket, 1, 5, false);
  headless.EnableScanModeOnly();  // without a head: nothing happens
  Feed feed;
  EXPECT_EQ(UnSave(headless, kSnapshot, feed), 0);
  int processed = -7;
  std::vector<char> buffer(kSnapshot.begin(), kSnapshot.end());
  EXPECT_EQ(headless.RestoreQLSave(buffer.data(), int(buffer.size()), 0, -1, -1, processed), 0);

  DecoderStore store(kMarket, 1, 5);
  store.EnableScanModeOnly();
  EXPECT_EQ(store.GetMarketDataHead(), nullptr);
  EXPECT_EQ(store.GetMarketData(2), nullptr);
  EXPECT_EQ(UnSave(store, kSnapshot, feed), -1);
  EXPECT_EQ(store.RestoreQLSave(buffer.data(), int(buffer.size()), 0, -1, -1, processed), -1);
  const Options scan = LengthsOnly();
  EXPECT_EQ(UnSave(store, kSnapshot, feed, scan), 35);
  EXPECT_EQ(store.RestoreQLSave(buffer.data(), int(buffer.size()), 1, -1, -1, processed), 35);
  EXPECT_EQ(processed, 35);
}

TEST(UnSaveRestore, DecodesRecordsUntilFiveBytesRemainOrOneFails) {
  DecoderStore store(kMarket, 1, 5);
  QuoteBeforeSnapshot(store.At(kShare));
  Bytes whole = Cat({kSnapshot, kFirstSteps, Padded(kQueue)});
  std::vector<char> buffer(whole.begin(), whole.end());
  int processed = -7;
  // Everything up to the last four filler bytes; nothing is handed out.
  EXPECT_EQ(store.RestoreQLSave(buffer.data(), int(buffer.size()), 0, -1, -1, processed),
            int(buffer.size()) - 4);
  EXPECT_EQ(processed, int(buffer.size()) - 4);
  EXPECT_EQ(store.At(kShare).nTime, 34205);
  EXPECT_EQ(store.At(kShare).nTickItems[3], 1);
  ExpectDecodedQueue(store.At(kShare).OrderQueue.Order);

  // A malformed record stops it.
  Bytes bad = Cat({kNextSteps, {0x0B, 0x00, 0x00, 0x05}, kFillers});
  std::vector<char> badBuffer(bad.begin(), bad.end());
  EXPECT_EQ(store.RestoreQLSave(badBuffer.data(), int(badBuffer.size()), 0, -1, -1, processed), 7);
  EXPECT_EQ(processed, 7);
}

// ---- The code-table block and the length functions ----

TEST(UnSaveLengths, ExtensionLengthFunctions) {
  char bytes[] = {0x05, 0x42, 0x00, 0x09, 0x00};
  EXPECT_EQ(_Delete_DecompressLevel2MarketData_TopAB(bytes, 5), 5);
  EXPECT_EQ(_Delete_DecompressLevel2MarketData_TopAB(bytes, 4), 0);
  EXPECT_EQ(_Delete_DecompressLevel2MarketData_TopCancel(bytes, 0), 0);
  EXPECT_EQ(_Delete_DecompressLevel2MarketData_TopTotalCancel(bytes, 9), 5);
  // 14 bits: 0x05 | (0x42 & 0x3F) << 8 = 517.
  EXPECT_EQ(_Delete_DecompressLevel2MarketData_TopIndustry(bytes, 517), 517);
  EXPECT_EQ(_Delete_DecompressLevel2MarketData_TopIndustry(bytes, 516), 0);
  EXPECT_EQ(_Delete_DecompressLevel2MarketData_TopIndustry(bytes, 1), 0);
  // Overview: byte 3 (9) once 9 - 2 <= the bytes available less 2.
  EXPECT_EQ(_Delete_DecompressLevel2MarketData_OverView(bytes, 7), 9);
  EXPECT_EQ(_Delete_DecompressLevel2MarketData_OverView(bytes, 6), 0);
}

TEST(UnSaveLengths, TopIndustryBodyWalk) {
  // Flags 0xE2: an industry type byte, a volume (0x41: 100), two masks
  // (codes 0x80, volumes 0xC0) for two positions: a packed code with a
  // volume, then a volume alone.
  std::vector<char> body = {char(0xE2), 0x03, 0x41, char(0x80), char(0xC0),
                            0x00, '6', '0', '0', '0', '0', '0'};
  char code[8];
  const int packed = QLCODE::decompressStockCode(code, body.data() + 5);
  ASSERT_GT(packed, 0);
  body.resize(5 + packed);
  body.push_back(0x41);
  body.push_back(0x42);
  EXPECT_EQ(_Delete_DecompressLevel2MarketData_TopIndustry(body.data()),
            int(body.size()));
  char plain[] = {0x00};
  EXPECT_EQ(_Delete_DecompressLevel2MarketData_TopIndustry(plain), 1);
}

// ---- Malformed records ----

TEST(UnSaveMalformed, RefusedWithoutChangingTheStore) {
  struct Case {
    const char* what;
    Bytes record;
    Refusal why;
  };
  // A file payload announcing more compressed bytes than its record holds.
  Bytes fileBeyond = {0x01, 0x00, 0x01, 86 + 4, 0x00, 0x00};
  fileBeyond.resize(6 + 80 + 4, 0);
  fileBeyond[6 + 72] = 10;  // nFileSize
  fileBeyond[6 + 76] = 9;   // nCompressLen: 9 bytes, 4 present
  const Case cases[] = {
      {"control L 0", {0x00, 0x00, 0x10, 0x00, 0x0A}, Refusal::kRecordBelowHead},
      {"control L below its head", {0x00, 0x00, 0x20, 0x03}, Refusal::kRecordBelowHead},
      {"notice without its sub-kind", {0x00, 0x00, 0x10, 0x04, 0x0A}, Refusal::kRecordBelowHead},
      {"name change without its record number", {0x00, 0x00, 0x10, 0x06, 0x0A, 0x02},
       Refusal::kRecordBelowHead},
      {"name change of record 1", {0x00, 0x00, 0x10, 0x08, 0x0A, 0x01, 0x00, 'X'},
       Refusal::kRecordNumber},
      {"name change beyond nItems + 2", {0x00, 0x00, 0x10, 0x08, 0x0A, 0x0B, 0x00, 'X'},
       Refusal::kRecordNumber},
      {"market event without its event", {0x00, 0x00, 0x10, 0x05, 0x0B}, Refusal::kRecordBelowHead},
      {"snapshot time cut by its length", {0x00, 0x00, 0x10, 0x07, 0x0C, 0xF8, 0x7B},
       Refusal::kPastEnd},
      {"extension 8-bit length below its head", {0x01, 0x00, 0x02, 0x03},
       Refusal::kRecordBelowHead},
      {"extension 16-bit length below its head", {0x01, 0x00, 0x04, 0x04, 0x00},
       Refusal::kRecordBelowHead},
      {"extension 24-bit length below its head", {0x01, 0x00, 0x07, 0x05, 0x00, 0x00},
       Refusal::kRecordBelowHead},
      {"file record shorter than its head", {0x01, 0x00, 0x01, 0x05, 0x00, 0x00},
       Refusal::kRecordBelowHead},
      {"file payload shorter than the file head", {0x01, 0x00, 0x01, 0x0A, 0x00, 0x00, 1, 2, 3, 4},
       Refusal::kFileRecord},
      {"file data beyond its record", fileBeyond, Refusal::kFileRecord},
      {"TopAB of length 0", {0x01, 0x00, 0x10, 0x00}, Refusal::kRecordBelowHead},
      {"TopCancel of length 0", {0x01, 0x00, 0x60, 0x00}, Refusal::kRecordBelowHead},
      {"TopIndustry of length 1", {0x01, 0x00, 0x40, 0x01, 0x00}, Refusal::kRecordBelowHead},
      {"TopIndustry of length 0", {0x01, 0x00, 0x80, 0x00, 0x40}, Refusal::kRecordBelowHead},
      {"level-2 extension of length 0", {0x01, 0x00, 0x90, 0x00}, Refusal::kRecordBelowHead},
      {"record number beyond nItems + 2", {0x0B, 0x00, 0x00, 0x05}, Refusal::kRecordNumber},
      {"snapshot base block of length 1", {0x02, 0x00, 0x08, 0x00, 0x01, 0xFF},
       Refusal::kBlockBelowHead},
      {"snapshot book values beyond the block", {0x02, 0x00, 0x04, 0x00, 0x04, 0x40, 0x00, 0x05},
       Refusal::kPastEnd},
      {"queue side shorter than its head", {0x02, 0x00, 0x81, 0x00, 0x04, 0x00, 0xC0},
       Refusal::kRecordBelowHead},
      {"broker record of length 0", {0x09, 0x00, 0x90, 0x00}, Refusal::kRecordBelowHead},
      {"broker value beyond its item", {0x09, 0x00, 0x90, 0x06, 0x04, 0x05, 0x01, 0x02, 0x25},
       Refusal::kPastEnd},
      {"transaction count above half the size", {0x02, 0x00, 0xB4, 0x05, 0x02, 0xAA, 0xAA},
       Refusal::kItemCount},
      {"one transaction in no bytes", {0x02, 0x00, 0xB3}, Refusal::kItemCount},
      {"transaction beyond the item bytes", {0x02, 0x00, 0xB4, 0x01, 0x03, 0x01, 0x83, 0x12},
       Refusal::kPastEnd},
      {"leading block of length 0", {0x02, 0x00, 0xB4, 0x01, 0x04, 0x00, 0x83, 0x12, 0x03},
       Refusal::kBlockBelowHead},
      {"order beyond the item bytes", {0x02, 0x00, 0xA4, 0x01, 0x03, 0x01, 0x83, 0x12},
       Refusal::kPastEnd},
      {"statistics shorter than its head", {0x02, 0x00, 0xC0, 0x03}, Refusal::kRecordBelowHead},
      {"statistics value beyond the record", {0x02, 0x00, 0xC0, 0x04, 0x41}, Refusal::kPastEnd},
      {"flags shorter than its head", {0x02, 0x00, 0xF0, 0x04, 0x00}, Refusal::kRecordBelowHead},
      {"flags value beyond the record", {0x02, 0x00, 0xF0, 0x07, 0x04, 'X', 'Y'},
       Refusal::kPastEnd},
      {"exchange information shorter than its masks", {0x02, 0x00, 0xF9, 0x05, 0x80},
       Refusal::kRecordBelowHead},
      {"0xE0 record of length 4", {0x02, 0x00, 0xE0, 0x04, 0x00}, Refusal::kRecordBelowHead},
      {"0xD0 record of length 1", {0x02, 0x00, 0xD0, 0x01}, Refusal::kRecordBelowHead},
      {"0xF5 record of length 0", {0x02, 0x00, 0xF5, 0x00}, Refusal::kRecordBelowHead},
      {"new-code entry below the first-entry head", {0x0A, 0x00, 0xF6, 0x00, 0x05, 0, 0, 0, 0},
       Refusal::kCodeEntry},
  };
  for (int market : {1, 6}) {
    DecoderStore store(market, 2, 5);
    mergetest::Quote(store.At(kShare));
    store.At(kShare).nTickItems[3] = 0;  // transactions start with their leading block
    const std::vector<char> before = store.Image();
    for (const Case& c : cases) {
      Feed feed;
      EXPECT_EQ(UnSave(store, Padded(c.record), feed), -2) << c.what;
      EXPECT_EQ(feed->pData, nullptr) << c.what;
      EXPECT_EQ(RefusalOf(store, Padded(c.record), feed), c.why) << c.what;
      EXPECT_EQ(feed->pData, nullptr) << c.what;
      EXPECT_EQ(store.Image(), before) << c.what;
    }
  }
}

TEST(UnSaveMalformed, SnapshotAfterAQueueIsRefusedOnItsOwn) {
  DecoderStore store(kMarket, 2, 5);
  const Bytes badSnapshot = {0x02, 0x00, 0x08, 0x00, 0x01, 0xFF};
  const Bytes stream = Cat({kQueue, badSnapshot, kFillers});
  Feed feed;
  ASSERT_EQ(UnSave(store, stream, feed), 17);
  EXPECT_EQ(feed->nType, DFTYPE_ORDERQUEUE);
  const Bytes rest(stream.begin() + 17, stream.end());
  EXPECT_EQ(UnSave(store, rest, feed), -2);
  EXPECT_EQ(RefusalOf(store, rest, feed), Refusal::kBlockBelowHead);
}

TEST(UnSaveCodeTable, BlockWithTheStoresMarket) {
  DecoderStore store(kMarket, 1, 5);
  // Head of 104 bytes announcing one entry, then the entry of kNewCode.
  std::vector<char> block(104, 0);
  LittleEndian::Write32(&block[0], 104);  // nHeadSize
  LittleEndian::Write32(&block[8], 1);    // nItems
  block.insert(block.end(), kNewCode.begin() + 4, kNewCode.end());
  int count = -1;
  QL_Code_Packet* codes = store.DecompressCodeTable(block.data(), int(block.size()), count);
  ASSERT_NE(codes, nullptr);
  EXPECT_EQ(count, 1);
  EXPECT_STREQ(codes[0].chCode, "900901");
  EXPECT_EQ(codes[0].nRecord, 2);
  delete[] codes;
}

}  // namespace
