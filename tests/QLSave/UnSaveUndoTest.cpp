// A client store decodes a snapshot record into the stored record in place
// and keeps the old value of every field it writes. A record refused after
// it began writing, at any point, must leave the store byte for byte as it
// was: the table below cuts each block of hand-written records one byte at a
// time, so that the decoder stops after each value it applied, in records
// that write a field twice (a shift and then its levels' values, a full
// image, a first book), an index block, a flags group, order counts and the
// book's extension values. A queue record whose snapshot is refused goes
// alone, and a snapshot the replay filter holds back changes nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "QLSave/QLXUnSave.h"
#include "tests/QLSave/UnSaveFixtures.h"

namespace {

using namespace unsavetest;
using mergetest::kHShare;
using mergetest::kIndex;
using mergetest::kShare;
using QLRecord::Refusal;

constexpr int kShanghai = 1;
constexpr int kHongKong = 6;
constexpr int kDepth = 5;
// The book flag of order counts.
constexpr int kOrderCountFlag = 0x80;
const Bytes kFillers = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// Whether the stored book holds a decoded book (the book-ready mark), or
// the record's book decodes from zeros.
enum StoredBook { kBookDecoded, kBookNeverDecoded };

// A snapshot record in its parts: the record number, type and time byte;
// the base block; the book or index block.
struct Snapshot {
  const char* what;
  int market;
  Bytes head, base, book;
  StoredBook stored;
};

Bytes Whole(const Snapshot& s) { return Cat({s.head, s.base, s.book}); }

enum Block { kBase, kBook };

// The record with the last `k` bytes of one block cut off and its length
// byte lowered to match, so that what the block announces runs past it.
Bytes Cut(const Snapshot& s, Block which, int k) {
  Bytes block = which == kBook ? s.book : s.base;
  block.resize(block.size() - size_t(k));
  block[0] = uint8_t(block[0] - k);
  return which == kBook ? Cat({s.head, s.base, block}) : Cat({s.head, block, s.book});
}

const Snapshot kShift = {
    "a bid shift, then two of the shifted levels' volumes",
    kShanghai,
    // Record 2; type 0x2C: divisor 100, base and book blocks; time +1 s.
    {0x02, 0x00, 0x2C, 0x01},
    // Length 5, trade mask (0x08) 0x90: nMatch -1 (x 100), iVolume +500.
    {0x05, 0x08, 0x90, 0x81, 0x45},
    // Length 6; extflag 0x08: the bid side's best level gone, the ask side
    // per level; bsflag 0x50: the new last bid one step (x 100) lower;
    // change bits 0x88: bid levels 0 and 4; their volumes +100 and -50.
    {0x06, 0x08, 0x50, 0x88, 0x41, 0xA5},
    kBookDecoded,
};

const Snapshot kShiftOnFirstBook = {
    "the same on a book that has never been decoded",
    kShanghai,
    {0x02, 0x00, 0x2C, 0x01},
    {0x05, 0x08, 0x90, 0x81, 0x45},
    {0x06, 0x08, 0x50, 0x88, 0x41, 0xA5},
    kBookNeverDecoded,
};

const Snapshot kFullImage = {
    "a full image",
    kShanghai,
    // Type 0x2D: divisor 100, base and book blocks, full image; time +0.
    {0x02, 0x00, 0x2D, 0x00},
    // Length 9, trade and price masks (0x0C): 0x90 (nMatch, iVolume) and
    // 0x80 (nPreClose); nMatch +1000 (two bytes), iVolume +5000 (unit
    // 1000), nPreClose +1000.
    {0x09, 0x0C, 0x90, 0x80, 0x28, 0x1F, 0x65, 0x28, 0x1F},
    // Length 7; both sides per level; bsflag 0x0C: ask prices and levels;
    // change bits 0x84 0x00: ask price 0, ask level 0; price +1 (x 100)
    // from the last price, volume +300.
    {0x07, 0x00, 0x0C, 0x84, 0x00, 0x01, 0x43},
    kBookDecoded,
};

const Snapshot kAskPrice = {
    "an ask price and its volume",
    kShanghai,
    // Type 0x24: divisor 100, book block alone; time +0.
    {0x02, 0x00, 0x24, 0x00},
    {},
    // Length 7; both sides per level; bsflag 0x0C: ask prices and levels;
    // change bits 0x42 0x00: ask price 1, ask level 1; price +2 (x 100),
    // volume +100.
    {0x07, 0x00, 0x0C, 0x42, 0x00, 0x02, 0x41},
    kBookDecoded,
};

const Snapshot kBidLadder = {
    "a bid ladder and a volume",
    kShanghai,
    {0x02, 0x00, 0x24, 0x00},
    {},
    // Length 6; extflag 0x0C: a bid ladder; bsflag 0xD0: bid prices with
    // a one-byte base, bid levels; change bits 0x80: bid level 0; base +1
    // (x 100) from the last price, volume +100.
    {0x06, 0x0C, 0xD0, 0x80, 0x01, 0x41},
    kBookDecoded,
};

const Snapshot kExtensions = {
    "the book's extension values and ask average",
    kShanghai,
    // Type 0x04: divisor 10000, book block alone; time +0.
    {0x02, 0x00, 0x04, 0x00},
    {},
    // Length 9; extflag 0x60: the four extension values +1 +2 +3 +4, the
    // ask average +5 and total +100; bsflag 0: no level.
    {0x09, 0x60, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x41},
    kBookDecoded,
};

const Snapshot kIndexBlock = {
    "an index block",
    kShanghai,
    // Record 3, the index; type 0x0C: divisor 10000, both blocks.
    {0x03, 0x00, 0x0C, 0x00},
    // Length 4, trade mask 0x80: nMatch +5 (x 10000).
    {0x04, 0x08, 0x80, 0x05},
    // Length 11; groups A and B (0xC0). A: bits 0xC000, nZgb +100 and
    // nKlt +5. B: bits 0x800C, nStocks +7, inside +1000, outside +3000.
    {0x0B, 0xC0, 0xC0, 0x00, 0x41, 0x05, 0x80, 0x0C, 0x07, 0x61, 0x63},
    kBookDecoded,
};

const Snapshot kFlagsGroup = {
    "extra data, milliseconds and a flags group",
    kShanghai,
    // Type 0x08: divisor 10000, base block alone.
    {0x02, 0x00, 0x08, 0x00},
    // Length 12, extra mask (0x02) 0x8C: Exdata word 0 +7, milliseconds
    // 0x95 (210) and a flags group: mask 0x81, trade flag 'T', free text
    // of count 5 "HALT".
    {0x0C, 0x02, 0x8C, 0x07, 0x95, 0x81, 'T', 0x05, 'H', 'A', 'L', 'T'},
    {},
    kBookDecoded,
};

const Snapshot kOrderCounts = {
    "volumes and their order counts",
    kHongKong,
    // Record 9, the Hong Kong share; type 0x04: book block alone.
    {0x09, 0x00, 0x04, 0x00},
    {},
    // Length 8; bsflag 0x40: bid levels; change bits 0x50: bid levels 1
    // and 3; volume +200 and order count +2, volume +100 and count +1.
    {0x08, 0x00, 0x40, 0x50, 0x42, 0x02, 0x41, 0x01},
    kBookDecoded,
};

const Snapshot* const kSnapshots[] = {&kShift,      &kShiftOnFirstBook, &kFullImage,
                                      &kAskPrice,   &kBidLadder,        &kExtensions,
                                      &kIndexBlock, &kFlagsGroup,       &kOrderCounts};

// A level-2 market of depth 5 whose securities are quoted, with extension
// values and extra data; a Hong Kong one with order counts. Two such stores
// compare equal byte for byte.
struct QuotedStore : DecoderStore {
  explicit QuotedStore(int market) : DecoderStore(market, 2, kDepth, false) {
    if (market == kHongKong) GetMarketSet()->nAskBidFlags = kOrderCountFlag;
    Create();
    m_MDHead.nBreakPointID = m_pMDHead->nBreakPointID = 0;  // drawn at random
    for (int record : {kShare, kIndex, kHShare}) {
      QLMarketData_Packet& p = At(record);
      mergetest::Quote(p);
      p.ABData.Sec.Ext.Sec = {record, 20, 30, 40};
      p.Exdata.Shares = {record, 60, 70};
    }
  }
};

// Another security's record decoded before: the undo log holds its values.
void DecodeAnother(DecoderStore& store, const Snapshot& s) {
  const Bytes other = {s.head[0] == kShare ? uint8_t(kHShare) : uint8_t(kShare), 0x00, 0x00, 0x05};
  Feed feed;
  ASSERT_EQ(UnSave(store, Cat({other, kFillers}), feed), 4);
}

TEST(UnSaveUndo, ARecordRefusedAfterItBeganWritingChangesNothing) {
  for (const Snapshot* snapshot : kSnapshots) {
    const Snapshot& s = *snapshot;
    const Bytes whole = Whole(s);
    for (Block which : {kBase, kBook}) {
      const Bytes& block = which == kBook ? s.book : s.base;
      // The book block keeps its three head bytes, an index or base block
      // its two.
      const int head = which == kBook && s.head[0] != kIndex ? 3 : 2;
      for (int k = 1; k <= int(block.size()) - head; ++k) {
        SCOPED_TRACE(std::string(s.what) + (which == kBook ? ", book" : ", base") +
                     " block cut by " + std::to_string(k));
        QuotedStore store(s.market);
        if (s.stored == kBookNeverDecoded) store.At(s.head[0]).nTranslateFlag = 0;
        DecodeAnother(store, s);
        const std::vector<char> before = store.Image();
        const Bytes cut = Cat({Cut(s, which, k), kFillers});
        Feed feed;
        EXPECT_EQ(UnSave(store, cut, feed), -2);
        EXPECT_EQ(feed->nType, 0);
        EXPECT_EQ(RefusalOf(store, cut, feed), Refusal::kPastEnd);
        EXPECT_EQ(store.Image(), before);
        // The whole record still decodes: the cut alone refused it.
        EXPECT_EQ(UnSave(store, Cat({whole, kFillers}), feed), int(whole.size()));
        EXPECT_NE(store.Image(), before);
      }
    }
  }
}

TEST(UnSaveUndo, BookBlockBelowItsHeadAfterTheBaseBlockWrote) {
  const Snapshot& s = kShift;
  QuotedStore store(s.market);
  const std::vector<char> before = store.Image();
  const Bytes cut = Cat({Cut(s, kBook, 4), kFillers});
  Feed feed;
  EXPECT_EQ(UnSave(store, cut, feed), -2);
  EXPECT_EQ(RefusalOf(store, cut, feed), Refusal::kBlockBelowHead);
  EXPECT_EQ(store.Image(), before);
}

// What the whole records of the table do, as the merge's rules say.
TEST(UnSaveUndo, TheRecordsDecodeAndMerge) {
  {
    QuotedStore store(kShanghai);
    const Bytes record = Whole(kShift);
    Feed feed;
    ASSERT_EQ(UnSave(store, Cat({record, kFillers}), feed), int(record.size()));
    const QLMarketData_Packet& p = store.At(kShare);
    EXPECT_EQ(p.nMatch, 100900);
    EXPECT_EQ(p.iVolume, 100500);
    const int32_t bids[kDepth] = {100900, 100800, 100700, 100600, 100500};
    const int64_t volumes[kDepth] = {500, 600, 800, 1000, 950};
    for (int l = 0; l < kDepth; ++l) {
      EXPECT_EQ(p.ABData.Sec.nBidPrice[l], bids[l]) << l;
      EXPECT_EQ(p.ABData.Sec.iBidVol[l], volumes[l]) << l;
      // Mainland books take no order counts, shifted or not.
      EXPECT_EQ(p.ABData.Sec.nBidOrders[l], l + 2) << l;
    }
    EXPECT_EQ(p.nTickItems[0], 4);  // Quote's 3 and this merge
  }
  {
    QuotedStore store(kShanghai);
    store.At(kShare).nTranslateFlag = 0;
    const Bytes record = Whole(kShiftOnFirstBook);
    Feed feed;
    ASSERT_EQ(UnSave(store, Cat({record, kFillers}), feed), int(record.size()));
    const QLMarketData_Packet& p = store.At(kShare);
    // Decoded from zeros; the merge sets the book-ready mark.
    EXPECT_EQ(p.nTranslateFlag, kBookReady);
    EXPECT_EQ(p.ABData.Sec.iBidVol[0], 100);
    EXPECT_EQ(p.ABData.Sec.iBidVol[1], 0);
    // -50 from zero is refused: the old volume stays.
    EXPECT_EQ(p.ABData.Sec.iBidVol[4], 1000);
    EXPECT_EQ(p.ABData.Sec.nBidPrice[4], 100);
    EXPECT_EQ(p.ABData.Sec.nBidOrders[0], 2);
  }
  {
    QuotedStore store(kHongKong);
    const Bytes record = Whole(kOrderCounts);
    Feed feed;
    ASSERT_EQ(UnSave(store, Cat({record, kFillers}), feed), int(record.size()));
    const QL_AskBid::QL_AB_Sec& book = store.At(kHShare).ABData.Sec;
    EXPECT_EQ(book.iBidVol[1], 600);
    EXPECT_EQ(book.nBidOrders[1], 5);
    EXPECT_EQ(book.iBidVol[3], 900);
    EXPECT_EQ(book.nBidOrders[3], 6);
  }
}

// A queue record is delivered with the snapshot of its security that
// follows it; when that snapshot is refused after it began writing, the
// queue goes alone and the snapshot leaves nothing behind.
TEST(UnSaveUndo, AQueueRecordGoesAloneWhenItsSnapshotIsRefused) {
  const Snapshot& s = kShift;
  for (int k = 1; k <= int(s.book.size()) - 3; ++k) {
    SCOPED_TRACE(k);
    QuotedStore store(s.market), alone(s.market);
    Feed feed;
    ASSERT_EQ(UnSave(store, Cat({kQueue, Cut(s, kBook, k), kFillers}), feed), int(kQueue.size()));
    EXPECT_EQ(feed->nType, DFTYPE_ORDERQUEUE);
    ASSERT_EQ(UnSave(alone, Cat({kQueue, kFillers}), feed), int(kQueue.size()));
    EXPECT_EQ(store.Image(), alone.Image());
  }
}

TEST(UnSaveUndo, ASnapshotHeldBackChangesNothing) {
  const Bytes record = Whole(kShift);
  Options replay;
  replay.nDate = mergetest::kDate;
  replay.nTime = 36000;  // the share's time: the record's second comes later
  {
    QuotedStore store(kShanghai);
    const std::vector<char> before = store.Image();
    Feed feed;
    EXPECT_EQ(UnSave(store, Cat({record, kFillers}), feed, replay), 0);
    EXPECT_EQ(store.Image(), before);
  }
  {
    // With the queue record before it, both wait.
    QuotedStore store(kShanghai);
    const std::vector<char> before = store.Image();
    Feed feed;
    EXPECT_EQ(UnSave(store, Cat({kQueue, record, kFillers}), feed, replay), 0);
    EXPECT_EQ(store.Image(), before);
  }
}

}  // namespace
