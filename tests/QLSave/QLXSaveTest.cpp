// The market store: creation from a code table, lookups by code and record
// number, the head, block addressing and pointer stability, adding codes,
// the code table's order and search, and the store's free functions.
#include "QLSave/QLXSave.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "QLSave/CodeIndex.h"

namespace {

// Builds an exchange set for the store with two trading periods. The whole struct is zeroed first,
// so fields the helper leaves alone, and the bytes after the market string, compare as zero. The
// market string must fit in chMarket, because strcpy does no bounds check.
QLXMarketExchangeSet MarketSet(const char* market, int id, int level, int depth) {
  QLXMarketExchangeSet set;
  std::memset(&set, 0, sizeof set);
  std::strcpy(set.chMarket, market);
  set.nMarketID = id;
  set.nDataLevel = level;
  set.nAskBidDeeps = depth;
  set.nAskBidFlags = 0;
  // nExchItems must agree with the two begin/end pairs copied below. The head test reads the
  // second pair back (780 and 900) from the created head.
  set.nExchItems = 2;
  const short begin[] = {570, 780}, end[] = {690, 900};
  std::memcpy(set.nBeginTime, begin, sizeof begin);
  std::memcpy(set.nEndTime, end, sizeof end);
  return set;
}

// Builds a code packet whose name is "name <code>". The struct is zeroed before strncpy copies at
// most sizeof chCode − 1 bytes, so the code always keeps a terminator. The default unit of 100
// becomes chVol 2 in the store, as the SetCodeInfoToMDDataBuffer cases show.
QL_Code_Packet Code(const char* code, int record, int type = 0x10, unsigned char vol = 100) {
  QL_Code_Packet c;
  std::memset(&c, 0, sizeof c);
  std::strncpy(c.chCode, code, sizeof c.chCode - 1);
  std::snprintf(c.chName, sizeof c.chName, "name %s", code);
  c.nRecord = record;
  c.nType = type;
  c.nLotSize = 100;
  c.chDec = 2;
  c.chVol = vol;
  std::strcpy(c.chCurrencyCode, "CNY");
  return c;
}

// Wraps a C string in std::string, so EXPECT_EQ compares contents instead of pointer values.
std::string Str(const char* s) { return s; }

// A level-2 SH store of three codes, given in server order (records 2, 3, 4)
// and not sorted.
class StoreTest : public ::testing::Test {
 protected:
  // SetProcessorType comes before CreateQLDynData, the order every store in this file uses.
  // Records start at 2, because record 0 is the head's slot and record 1 is reserved. The codes
  // are deliberately unsorted, so table order and record order can be told apart.
  void SetUp() override {
    set_ = MarketSet("SH", 1, 2, 10);
    store_.SetProcessorType(&set_, 2, 0, 0);
    codes_ = {Code("600519", 2), Code("000001", 3, 0x00), Code("510050", 4, 0x20)};
    ASSERT_EQ(store_.CreateQLDynData(20261211, codes_.data(), int(codes_.size())), 0);
  }

  // Its address is handed to the store, so it lives as a fixture member for the whole test.
  QLXMarketExchangeSet set_;
  CQLXSave store_;
  std::vector<QL_Code_Packet> codes_;
};

TEST_F(StoreTest, TableIsSortedWhilePacketsFollowServerOrder) {
  int count = 0;
  // The table comes back sorted by code, while the packets below follow record numbers. That gives
  // 000001, 510050, 600519 here, against records 2→600519, 3→000001, 4→510050.
  const QL_Code_Packet* table = store_.GetCodeTable(count);
  ASSERT_EQ(count, 3);
  EXPECT_EQ(Str(table[0].chCode), "000001");
  EXPECT_EQ(Str(table[1].chCode), "510050");
  EXPECT_EQ(Str(table[2].chCode), "600519");
  EXPECT_EQ(store_.IsRZCode(), 1);

  const char* inServerOrder[] = {"600519", "000001", "510050"};
  for (int i = 0; i < 3; ++i) {
    // Loop index i = 0..2 maps to records 2..4, the server order given in SetUp.
    const QLMarketData_Packet* p = store_.GetMarketData(i + 2);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(Str(p->chCode), inServerOrder[i]);
    // A lookup by code must return the very packet reached by record number, not a copy.
    EXPECT_EQ(store_.GetMarketData(inServerOrder[i]), p);
    EXPECT_EQ(Str(p->chName), "name " + std::string(inServerOrder[i]));
    // Each code was given a unit of 100, which the store keeps as 2.
    EXPECT_EQ(p->chVol, 2);
    EXPECT_EQ(p->nLotSize, 100);
  }
  // Record 3 is 000001, the only code created with type 0x00.
  EXPECT_EQ(store_.GetMarketData(3)->nType, 0x00);
  // 600518 differs from a stored code only in its last digit, so a match on a prefix or a near key
  // would show up here.
  EXPECT_EQ(store_.GetMarketData("600518"), nullptr);
  EXPECT_EQ(store_.GetMarketData(static_cast<const char*>(nullptr)), nullptr);
}

TEST_F(StoreTest, HeadAfterCreation) {
  // After creation the head sits in record 0's slot, so it shares its address with
  // GetMarketData(0).
  const QLMarketData_Head* head = store_.GetMarketDataHead();
  ASSERT_NE(head, nullptr);
  EXPECT_EQ(static_cast<const void*>(head), static_cast<void*>(store_.GetMarketData(0)));
  EXPECT_EQ(Str(head->chQLRemark), "QL Market Data");
  EXPECT_EQ(head->nHeadSize, 440);
  EXPECT_EQ(head->nMagicCode, 981116);
  EXPECT_EQ(head->nStatus, 1);
  EXPECT_EQ(head->nItemSize, 1616);
  EXPECT_EQ(head->nItems, 3);
  EXPECT_EQ(head->nDate, 20261211);
  EXPECT_EQ(head->nMarketID, 1);
  EXPECT_EQ(head->nDataLevel, 2);
  EXPECT_EQ(Str(head->chMarket), "SH");
  EXPECT_EQ(head->nTickPacketSize, 8192);
  EXPECT_EQ(head->nAskBidDeeps, 10);
  EXPECT_EQ(head->nExchItems, 2);
  EXPECT_EQ(head->nBeginTime[1], 780);
  EXPECT_EQ(head->nEndTime[1], 900);
  EXPECT_EQ(head->nCRC, 0);
  EXPECT_EQ(head->nTestFlag, 0);
  EXPECT_EQ(store_.GetLastLoadTimes(), 121100);  // (20261211 mod 10000) x 100
  EXPECT_EQ(store_.GetMDDataStatus(), 1);
  // The global tick-file head is also checked: creation leaves its status at 1 and its item count
  // at 0.
  EXPECT_EQ(TS_FileHead.nStatus, 1);
  EXPECT_EQ(TS_FileHead.nItems, 0);

  // SetDataVersion returns the previous version: 0 on the first call, then 7.
  EXPECT_EQ(store_.SetDataVersion(7), 0);
  EXPECT_EQ(store_.SetDataVersion(8), 7);
  EXPECT_EQ(store_.GetDataVersion(), 8);
  int blocks, items, capacity;
  // Three codes fill only the first block, so one block of 5000 records is reported.
  EXPECT_EQ(store_.GetMDMemInfo(blocks, items, capacity), 0);
  EXPECT_EQ(blocks, 1);
  EXPECT_EQ(items, 3);
  EXPECT_EQ(capacity, 5000);
}

// The book depth read from the market set ends up in the head, limited to 0..10. Negative depths
// become 0, and 11 or 127 become 10.
TEST(Store, BookDepthFromTheMarketSetIsClamped) {
  const struct {
    int depth;
    int stored;
  } cases[] = {{5, 5}, {10, 10}, {-128, 0}, {-1, 0}, {11, 10}, {127, 10}};
  for (auto& c : cases) {
    QLXMarketExchangeSet set = MarketSet("SZ", 0, 2, 0);
    CQLXSave store;
    store.SetProcessorType(&set, 2, 0, 0);
    // The depth is written after SetProcessorType, through GetMarketSet. The unclamped value
    // therefore reaches CreateQLDynData, and the head shows what creation stores.
    store.GetMarketSet()->nAskBidDeeps = c.depth;  // as the client core sets it
    QL_Code_Packet code = Code("000001", 2);
    store.CreateQLDynData(20261211, &code, 1);
    EXPECT_EQ(store.GetMarketDataHead()->nAskBidDeeps, c.stored) << c.depth;
  }
}

TEST_F(StoreTest, AddCodeAppendsAfterTheLastRecordAndKeepsPackets) {
  QLMarketData_Packet* before[3];
  for (int i = 0; i < 3; ++i) before[i] = store_.GetMarketData(i + 2);
  // Adding a code that is already present fails with -1 and leaves the item count unchanged.
  QL_Code_Packet same = Code("000001", 0);
  EXPECT_EQ(store_.AddCode(&same), -1);
  EXPECT_EQ(store_.GetMarketDataHead()->nItems, 3);

  // Enough codes to grow the table past its spare room.
  for (int i = 0; i < 300; ++i) {
    char code[16];
    // Codes 900000 to 900299 are all distinct and cannot clash with the three codes from SetUp.
    std::snprintf(code, sizeof code, "9%05d", i);
    QL_Code_Packet c = Code(code, 0);
    // The return value here is the new code count (4 after the first add), while the record is one
    // past the last used record (5). Add number i therefore lands on record 5 + i.
    ASSERT_EQ(store_.AddCode(&c), 4 + i);
    const QLMarketData_Packet* p = store_.GetMarketData(5 + i);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(Str(p->chCode), code);
    EXPECT_EQ(store_.GetMarketData(code), p);
    EXPECT_EQ(store_.SearchCode(code)->nRecord, 5 + i);
  }
  EXPECT_EQ(store_.GetMarketDataHead()->nItems, 303);
  // Growing the table must not move existing packets. The pointers taken before the 300 adds must
  // still match.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(store_.GetMarketData(i + 2), before[i]);
  EXPECT_EQ(store_.GetMarketData("600519"), before[0]);
}

TEST_F(StoreTest, CreatingAgainFromItsOwnTable) {
  int count = 0;
  // Passes the store's own table as input, so the input points at memory the call rebuilds. The
  // test expects the same three codes and records afterwards.
  const QL_Code_Packet* table = store_.GetCodeTable(count);
  ASSERT_EQ(store_.CreateQLDynData(20261212, table, count), 0);
  table = store_.GetCodeTable(count);
  ASSERT_EQ(count, 3);
  EXPECT_EQ(Str(table[2].chCode), "600519");
  EXPECT_EQ(Str(store_.GetMarketData(2)->chCode), "600519");
  EXPECT_EQ(store_.GetMarketDataHead()->nDate, 20261212);
}

// Creating again with one code refills only record 2. Record 2 loses its nMatch and takes the new
// code. Record 4 keeps its data, though its code is no longer in the table and no longer found.
TEST_F(StoreTest, CreatingAgainRefillsNamedRecordsOnly) {
  store_.GetMarketData(2)->nMatch = 123;
  store_.GetMarketData(4)->nMatch = 456;
  QL_Code_Packet renamed = Code("600520", 2);
  ASSERT_EQ(store_.CreateQLDynData(20261212, &renamed, 1), 0);
  EXPECT_EQ(Str(store_.GetMarketData(2)->chCode), "600520");
  EXPECT_EQ(store_.GetMarketData(2)->nMatch, 0);
  EXPECT_EQ(store_.GetMarketData(4)->nMatch, 456);
  EXPECT_EQ(store_.GetMarketDataHead()->nItems, 1);
  EXPECT_EQ(store_.GetMarketData("600519"), nullptr);
}

// A code numbered 0 would land on the head. Codes numbered 65536 and 65537 are expected to wrap
// onto records 0 and 1. None of them gets a packet, the head keeps its remark, and record 1 keeps
// an empty code.
TEST(Store, EntriesNumberedOutsideTheSecuritiesGetNoPacket) {
  QLXMarketExchangeSet set = MarketSet("SZ", 0, 1, 5);
  CQLXSave store;
  store.SetProcessorType(&set, 2, 0, 0);
  // 65536 and 65537 wrap to the head's slot and the reserved record.
  QL_Code_Packet codes[] = {Code("000001", 0), Code("000002", 65536), Code("000003", 65537),
                            Code("000004", 2)};
  ASSERT_EQ(store.CreateQLDynData(20261211, codes, 4), 0);
  EXPECT_EQ(Str(store.GetMarketDataHead()->chQLRemark), "QL Market Data");
  EXPECT_EQ(store.GetMarketData("000001"), nullptr);
  EXPECT_EQ(store.GetMarketData("000002"), nullptr);
  EXPECT_EQ(Str(store.GetMarketData(1)->chCode), "");
  EXPECT_EQ(Str(store.GetMarketData("000004")->chCode), "000004");
}

TEST(Store, FullTableRefusesNewCodes) {
  QLXMarketExchangeSet set = MarketSet("SZ", 0, 1, 5);
  CQLXSave store;
  store.SetProcessorType(&set, 2, 0, 0);
  // One code more than kQLMaxCodeItems is offered, so the last one must be dropped at creation.
  std::vector<QL_Code_Packet> codes(kQLMaxCodeItems + 1);
  for (int i = 0; i < int(codes.size()); ++i) {
    char code[16];
    std::snprintf(code, sizeof code, "%06d", i);
    codes[i] = Code(code, i + 2);
  }
  ASSERT_EQ(store.CreateQLDynData(20261211, codes.data(), int(codes.size())), 0);
  EXPECT_EQ(store.GetMarketDataHead()->nItems, kQLMaxCodeItems);
  // Records 2 to 0xFFFE: a record numbered 0xFFFF would be a filler.
  EXPECT_EQ(Str(store.GetMarketData(0xFFFE)->chCode), "065532");
  EXPECT_EQ(Str(store.GetMarketDataHead()->chQLRemark), "QL Market Data");
  QL_Code_Packet extra = Code("999999", 0);
  // A full table refuses AddCode with -1, and the refused code is not findable afterwards.
  EXPECT_EQ(store.AddCode(&extra), -1);
  EXPECT_EQ(store.SearchCode("999999"), nullptr);
}

// Asking for a record creates every block up to the one holding it, at 5000 records per block.
// Record 0 and record 4999 need 1 block, 5000 needs 2, and 10000 needs 3. Negative records, and
// 3990000 (one past 798 blocks of 5000), create nothing and return null.
TEST(StoreBlocks, RecordsAddressBlocksOfFiveThousand) {
  const struct {
    int record;
    bool found;
    int blocks;  // after the call, starting from none
  } cases[] = {{0, true, 1},         {4999, true, 1}, {5000, true, 2}, {10000, true, 3},
               {-1, false, 0},       {3990000, false, 0}, {2147483647, false, 0}};
  for (auto& c : cases) {
    QLXMarketExchangeSet set = MarketSet("SZ", 0, 1, 5);
    CQLXSave store;
    store.SetProcessorType(&set, 2, 0, 0);
    QLMarketData_Packet* p = store.GetMarketData(c.record);
    EXPECT_EQ(p != nullptr, c.found) << c.record;
    int blocks, items, capacity;
    store.GetMDMemInfo(blocks, items, capacity);
    EXPECT_EQ(blocks, c.blocks) << c.record;
    EXPECT_EQ(capacity, 5000 * c.blocks) << c.record;
    // A fresh packet must be all zero, and all of sizeof(packet) must lie inside its block. The
    // 0x5A fill writes up to the last byte.
    if (p) {
      // Zero-filled, writable to its last byte.
      const char* bytes = reinterpret_cast<const char*>(p);
      EXPECT_EQ(bytes[0], 0);
      EXPECT_EQ(bytes[sizeof *p - 1], 0);
      std::memset(p, 0x5A, sizeof *p);
    }
  }
}

TEST(StoreBlocks, PacketsStayInPlaceAndContiguousWithinABlock) {
  QLXMarketExchangeSet set = MarketSet("SZ", 0, 1, 5);
  CQLXSave store;
  store.SetProcessorType(&set, 2, 0, 0);
  QLMarketData_Packet* first = store.GetMarketData(2);
  QLMarketData_Packet* last = store.GetMarketData(4999);
  // Records 2 and 4999 share block 0, so they are 4999 − 2 = 4997 packets apart.
  EXPECT_EQ(last - first, 4997);
  std::strcpy(first->chCode, "kept");
  // Creating later blocks must leave block 0 in place. The same pointer and the data written
  // through it must survive.
  store.GetMarketData(20000);  // creates blocks 1 to 4
  EXPECT_EQ(store.GetMarketData(2), first);
  EXPECT_EQ(Str(first->chCode), "kept");
  // Records 5000 and 9999 are the first and last of block 1, and must be contiguous.
  EXPECT_EQ(store.GetMarketData(5000) + 4999, store.GetMarketData(9999));

  // After FreeMarketDataMem, record lookups return null instead of creating blocks again, as a
  // fresh store would. The head is gone as well.
  store.FreeMarketDataMem();
  EXPECT_EQ(store.GetMarketData(2), nullptr);
  EXPECT_EQ(store.GetMarketDataHead(), nullptr);
}

// The geometry used here is 16-byte items, 4 per block and 3 blocks, so 12 items in all.
TEST(BlockMgr, RefusesBeyondItsGeometry) {
  CBlockMgr shared;
  // The shared manager named x.md is expected to fail Load, and then serves no items.
  shared.SetBlockInfo("x.md", true, 16, 4, 3);
  EXPECT_FALSE(shared.Load());
  EXPECT_EQ(shared.GetItem(0), nullptr);

  CBlockMgr mgr;
  mgr.SetBlockInfo("", false, 16, 4, 3);
  // CreateBlock before Load fails. Load may be called twice, and afterwards one block exists.
  EXPECT_FALSE(mgr.CreateBlock(false));
  ASSERT_TRUE(mgr.Load());
  EXPECT_TRUE(mgr.Load());
  EXPECT_EQ(mgr.GetBlockCount(), 1u);
  // Item 11 is in block 2 (11 / 4), so asking for it creates blocks 1 and 2.
  ASSERT_NE(mgr.GetItem(11), nullptr);
  // A block spans 4 × 16 = 64 bytes, so block 2 covers 128 to 192.
  EXPECT_EQ(mgr.GetBlock(2)->m_nBegin, 128u);
  EXPECT_EQ(mgr.GetBlock(2)->m_nEnd, 192u);
  EXPECT_EQ(mgr.GetItemCapacity(), 12u);
  EXPECT_EQ(mgr.GetItem(12), nullptr);
  // No fourth block can be created, and UINT64_MAX must not wrap around into a valid item.
  EXPECT_FALSE(mgr.CreateBlock(true));
  EXPECT_EQ(mgr.GetItem(UINT64_MAX), nullptr);
}

TEST(BlockMgr, EveryItemOfEveryBlockIsAddressed) {
  // One-byte items, so that all 3,990,000 records of a store fit in a few
  // megabytes; capacities that divide unevenly, a power of two, and small
  // ones over fewer items.
  const struct {
    uint32_t capacity, blocks;
  } geometries[] = {{5000, 798}, {4999, 799}, {4096, 975}, {7, 10000}, {1, 5000}};
  for (const auto& g : geometries) {
    CBlockMgr mgr;
    mgr.SetBlockInfo("", false, 1, g.capacity, g.blocks);
    // Computed in 64 bits: the largest geometry, 4999 × 799 = 3,994,201, fits easily, but a
    // product in 32 bits leaves no margin for the index checks.
    const uint64_t items = uint64_t(g.capacity) * g.blocks;
    uint64_t wrong = 0;
    for (uint64_t n = 0; n < items; ++n) {
      const char* item = mgr.GetItem(n);
      const IBlock* block = mgr.GetBlock(uint32_t(n / g.capacity));
      // Item n must be byte n % capacity of block n / capacity. For capacity 4999 and n = 5000,
      // that is byte 1 of block 1.
      if (!block || item != block->m_pData + n % g.capacity) ++wrong;
    }
    EXPECT_EQ(wrong, 0u) << g.capacity;
    // The first index past the last block must return null.
    EXPECT_EQ(mgr.GetItem(items), nullptr) << g.capacity;
  }
}

// Exposes the file names, which only a recording store would use.
struct NamedStore : CQLXSave {
  using CQLXSave::m_chMDFile;
  using CQLXSave::m_chTKFile;
};

TEST(StoreImage, OpenFindsNoImageUntilCreated) {
  QLXMarketExchangeSet set = MarketSet("SH", 1, 2, 10);
  NamedStore store;
  store.SetProcessorType(&set, 2, 0, 0);
  // Without a directory, open fails with -3. A null directory is refused with -1 and changes
  // nothing.
  EXPECT_EQ(store.OpenQLDynData(), -3);
  EXPECT_EQ(store.SetQLDynDataDir(nullptr), -1);
  EXPECT_EQ(store.OpenQLDynData(), -3);
  EXPECT_EQ(store.SetQLDynDataDir("/data"), 0);
  // The directory can be set only once; a second call returns -2. The file names join the
  // directory with backslashes, whatever separator the directory itself uses.
  EXPECT_EQ(store.SetQLDynDataDir("/other"), -2);
  EXPECT_EQ(Str(store.m_chMDFile), "/data\\SH-2-0\\SH-2-0.md");
  EXPECT_EQ(Str(store.m_chTKFile), "/data\\SH-2-0\\SH-2-0.tk");
  // With a directory set but no image created yet, open fails with -1 and there is still no head.
  EXPECT_EQ(store.OpenQLDynData(), -1);
  EXPECT_EQ(store.GetMarketDataHead(), nullptr);

  // A created store re-attaches to its own image and rebuilds its table,
  // volume units included.
  QL_Code_Packet codes[] = {Code("600000", 2, 0x10, 100), Code("000001", 3, 0x00, 232),
                            Code("510050", 4, 0x20, 1)};
  ASSERT_EQ(store.CreateQLDynData(20261211, codes, 3), 0);
  // Once the image exists, open returns its date and rebuilds the sorted table from it. Record
  // numbers and units survive, including 232 and 1, but the currency code comes back empty.
  EXPECT_EQ(store.OpenQLDynData(), 20261211);
  int count = 0;
  const QL_Code_Packet* table = store.GetCodeTable(count);
  ASSERT_EQ(count, 3);
  EXPECT_EQ(Str(table[0].chCode), "000001");
  EXPECT_EQ(table[0].nRecord, 3);
  EXPECT_EQ(table[0].chVol, 232);
  EXPECT_EQ(table[1].chVol, 1);
  EXPECT_EQ(table[2].chVol, 100);
  EXPECT_EQ(Str(table[2].chCurrencyCode), "");
}

TEST(StoreImage, RecordingMembersReportNoBufferOrSeries) {
  QLXMarketExchangeSet set = MarketSet("SH", 1, 2, 10);
  CQLXSave store;
  // SaveMarketDataBreakpoint is expected to return -1 under processor type 1 and -3 under type 2.
  store.SetProcessorType(&set, 1, 0, 0);
  EXPECT_EQ(store.SaveMarketDataBreakpoint(0, 0, 0), -1);
  store.SetProcessorType(&set, 2, 0, 0);
  EXPECT_EQ(store.SaveMarketDataBreakpoint(0, 0, 0), -3);
  // Before creation there is no load time, and the first SetDataVersion returns the previous
  // version, 0.
  EXPECT_EQ(store.GetLastLoadTimes(), 0);
  EXPECT_EQ(store.SetDataVersion(3), 0);
  EXPECT_EQ(store.SetQLSaveDataFile(""), -1);
  EXPECT_EQ(store.SetQLSaveDataFile("sh.sav"), 0);
  // Save flags accumulate: setting 1 and then 4 gives 1 | 4 = 5.
  EXPECT_EQ(store.SetSaveFlags(1), 1);
  EXPECT_EQ(store.SetSaveFlags(4), 5);
  int n = -1, a = -1, b = -1;
  // GetTKMemInfo fails with -1 but still zeroes all three outputs. GetDynStepData likewise zeroes
  // its count.
  EXPECT_EQ(store.GetTKMemInfo(n, a, b), -1);
  EXPECT_EQ(n + a + b, 0);
  EXPECT_EQ(store.GetDynStepData("600000", n), nullptr);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(store.ReadSaveData(0, nullptr, 10), -1);

  QLMarketData_Packet saved[2];
  std::memset(saved, 0, sizeof saved);
  std::strcpy(saved[0].chCode, "600000");
  saved[0].nTickItems[0] = 3;
  saved[0].nTickHead[1] = 9;
  std::strcpy(saved[1].chCode, "600001");
  saved[1].nTranslateFlag = 0x20000000;
  // Restoring two packets returns 2, and the test expects record 2 to carry the 0x20000000 flag
  // with tick head 0. A null array restores nothing and returns 0.
  EXPECT_EQ(store.RestoreMarketDataBreakpoint(saved, 2), 2);
  EXPECT_EQ(store.GetMarketData(2)->nTranslateFlag, 0x20000000);
  EXPECT_EQ(store.GetMarketData(2)->nTickHead[1], 0);
  EXPECT_EQ(store.GetMarketData(3)->nTranslateFlag, 0);
  EXPECT_EQ(store.RestoreMarketDataBreakpoint(nullptr, 2), 0);
}

TEST(CodeTable, OrderAndSearchUseTwentyUnsignedBytes) {
  CQLSCode table;
  EXPECT_EQ(table.SearchCode("000001"), nullptr);
  // Codes cover an empty string, one longer than 20 bytes, and one whose first byte is above 0x7F.
  QL_Code_Packet codes[] = {Code("\xB0X", 2), Code("zz", 3), Code("ABCDEFGHIJKLMNOPQRST-1", 4),
                            Code("A", 5), Code("", 6)};
  table.CreateCodeTable(codes, 5, 0);
  int n = 0;
  const QL_Code_Packet* t = table.GetCodeTable(n);
  ASSERT_EQ(n, 5);
  EXPECT_EQ(Str(t[0].chCode), "");
  EXPECT_EQ(Str(t[1].chCode), "A");
  EXPECT_EQ(Str(t[2].chCode), "ABCDEFGHIJKLMNOPQRST-1");
  EXPECT_EQ(Str(t[3].chCode), "zz");
  EXPECT_EQ(Str(t[4].chCode), "\xB0X");  // bytes compare unsigned
  // QuickSearchCodeTable over the whole range, 0..n−1, returns each code's own index.
  for (int i = 0; i < n; ++i) EXPECT_EQ(table.QuickSearchCodeTable(0, n - 1, t[i].chCode), i);

  // Codes equal in their first 20 bytes are one key, for search and for add.
  EXPECT_EQ(table.SearchCode("ABCDEFGHIJKLMNOPQRST-2"), &t[2]);
  QL_Code_Packet twin = Code("ABCDEFGHIJKLMNOPQRST-2", 0);
  EXPECT_EQ(table.AddQLSCode(&twin), -1);
  QL_Code_Packet fresh = Code("B", 0);
  // B is new, so the count rises to 6 and B takes record 7, which is 5 codes + 2.
  EXPECT_EQ(table.AddQLSCode(&fresh), 6);
  EXPECT_EQ(table.SearchCode("B")->nRecord, 7);
  // AB is a prefix of a stored key, and zzz extends one. Neither may match.
  EXPECT_EQ(table.SearchCode("AB"), nullptr);
  EXPECT_EQ(table.SearchCode("zzz"), nullptr);

  // Init returns the count, then renumbers the sorted table from 2, so entry i gets record i + 2.
  EXPECT_EQ(table.Init(), 6);
  t = table.GetCodeTable(n);
  for (int i = 0; i < n; ++i) EXPECT_EQ(t[i].nRecord, i + 2);
}

TEST(CodeTable, SearchFindsEveryCodeOfLargeTables) {
  for (int size : {1, 2, 3, 4, 127, 1000}) {
    std::vector<QL_Code_Packet> codes(size);
    for (int i = 0; i < size; ++i) {
      char code[16];
      // For i < 1000, i × 7919 stays below 1000003, so the modulus never wraps and the codes are
      // distinct.
      std::snprintf(code, sizeof code, "%06d", (i * 7919) % 1000003);
      codes[i] = Code(code, i + 2);
    }
    CQLSCode table;
    table.CreateCodeTable(codes.data(), size, 1);
    for (auto& c : codes) {
      const QL_Code_Packet* found = table.SearchCode(c.chCode);
      ASSERT_NE(found, nullptr) << size << " " << c.chCode;
      EXPECT_EQ(found->nRecord, c.nRecord);
    }
    EXPECT_EQ(table.SearchCode("9999999"), nullptr) << size;
    EXPECT_EQ(table.SearchCode(" "), nullptr) << size;
  }
}

// Every code of `codes` is found in the table, with its record number.
void ExpectEveryCodeFound(CQLSCode& table, const std::vector<QL_Code_Packet>& codes) {
  // An ASSERT failing inside this void helper ends only the helper; the calling test continues.
  for (const QL_Code_Packet& c : codes) {
    const QL_Code_Packet* found = table.SearchCode(c.chCode);
    ASSERT_NE(found, nullptr) << c.chCode;
    EXPECT_EQ(found->nRecord, c.nRecord) << c.chCode;
  }
}

// New codes in random order land between the old ones; the table stays
// sorted, every code keeps its record number and is found, through growth
// of the table and of its index.
TEST(CodeTable, NewCodesGoToTheirSortedPlace) {
  constexpr int kOld = 300, kNew = 400;
  std::vector<QL_Code_Packet> codes;
  for (int i = 0; i < kOld; ++i) {
    char code[16];
    // The old codes are multiples of 3, from 000000 up to 000897.
    std::snprintf(code, sizeof code, "%06d", 3 * i);
    codes.push_back(Code(code, i + 2));
  }
  CQLSCode table;
  table.CreateCodeTable(codes.data(), kOld, 1);
  std::vector<int> order(kNew);
  // 277 shares no factor with 400, so order is a permutation of 0..399.
  for (int i = 0; i < kNew; ++i) order[i] = (i * 277) % kNew;  // a permutation
  for (int n = 0; n < kNew; ++n) {
    char code[16];
    // The new code is 3k+1 or 3k+2, depending on k's parity, so it never equals an old code or
    // another new one. For k = 0 it is 000001, which is why 000002 is never added.
    std::snprintf(code, sizeof code, "%06d", 3 * order[n] + 1 + order[n] % 2);
    QL_Code_Packet fresh = Code(code, 0);
    // The return value is the new count, 301 for the first add. Adding the same code a second time
    // must give -1.
    ASSERT_EQ(table.AddQLSCode(&fresh), kOld + n + 1) << code;
    codes.push_back(Code(code, kOld + n + 2));  // numbered old count + 2
    ASSERT_EQ(table.AddQLSCode(&fresh), -1) << code;
  }
  int count = 0;
  const QL_Code_Packet* t = table.GetCodeTable(count);
  ASSERT_EQ(count, kOld + kNew);
  // Strictly increasing order: no duplicates and no misplaced insertions.
  for (int i = 1; i < count; ++i) ASSERT_LT(Str(t[i - 1].chCode), Str(t[i].chCode)) << i;
  ExpectEveryCodeFound(table, codes);
  EXPECT_EQ(table.SearchCode("000002"), nullptr);
}

// Entries that share a key are found as the binary search finds them, also
// after the table was sorted and numbered again.
TEST(CodeTable, SharedKeysAreFoundAsTheBinarySearchFindsThem) {
  // A appears three times (records 3, 4 and 6). Two other codes agree in their first 20 bytes, so
  // they form one key.
  QL_Code_Packet codes[] = {Code("B", 2), Code("A", 3), Code("A", 4), Code("C", 5), Code("A", 6),
                            Code("ABCDEFGHIJKLMNOPQRST-1", 7), Code("ABCDEFGHIJKLMNOPQRST-2", 8)};
  CQLSCode table;
  table.CreateCodeTable(codes, 7, 1);
  for (int pass = 0; pass < 2; ++pass) {
    int n = 0;
    QL_Code_Packet* t = table.GetCodeTable(n);
    for (const char* key : {"A", "ABCDEFGHIJKLMNOPQRST", "B", "C"}) {
      // SearchCode must return the same entry that the binary search lands on, whichever of the
      // equal entries that is.
      const int k = table.QuickSearchCodeTable(0, n - 1, key);
      ASSERT_GE(k, 0) << key;
      EXPECT_EQ(table.SearchCode(key), &t[k]) << key;
    }
    QL_Code_Packet twin = Code("A", 0);
    // Adding another A is refused, even though A is already present more than once.
    EXPECT_EQ(table.AddQLSCode(&twin), -1);
    table.Init();  // sorts and numbers again
  }
}

// Codes chosen to collide in the index (half of a 600-code table fall on one
// slot of its 2,048) make it give up; every code is still found.
TEST(CodeTable, CodesThatCollideAreStillFound) {
  constexpr int kCodes = 600;
  constexpr uint32_t kSlotMask = 2047;
  std::vector<QL_Code_Packet> codes;
  for (int n = 0; int(codes.size()) < kCodes / 2; ++n) {
    char code[16];
    std::snprintf(code, sizeof code, "%06d", n);
    // Keeps only codes whose hash falls on slot 7 of 2048, until 300 such codes are collected.
    if ((CodeIndex::Hash(code) & kSlotMask) == 7) codes.push_back(Code(code, int(codes.size()) + 2));
  }
  for (int n = 0; int(codes.size()) < kCodes; ++n) {
    char code[16];
    std::snprintf(code, sizeof code, "X%05d", n);
    codes.push_back(Code(code, int(codes.size()) + 2));
  }
  CQLSCode table;
  table.CreateCodeTable(codes.data(), kCodes, 1);
  QL_Code_Packet fresh = Code("Y00000", 0);
  // Adding one more code still works after the index gave up, and returns the new count, 601.
  ASSERT_EQ(table.AddQLSCode(&fresh), kCodes + 1);
  codes.push_back(Code("Y00000", kCodes + 2));
  ExpectEveryCodeFound(table, codes);
  EXPECT_EQ(table.SearchCode("X99999"), nullptr);
}

TEST(StoreFunctions, CalCRC) {
  EXPECT_EQ(CalCRC("abc", 3), 2086557);
  // An empty buffer and a negative length both give 0.
  EXPECT_EQ(CalCRC("", 0), 0);
  EXPECT_EQ(CalCRC("abc", -1), 0);
}

TEST(StoreFunctions, SetCodeInfoToMDDataBuffer) {
  const struct {
    unsigned char unit;
    char vol;
  } cases[] = {{10, 1}, {100, 2}, {232, 3}, {5, 0}, {1, 0}};
  // The cases map units to chVol as 10→1, 100→2 and 232→3, while 5 and 1 give 0.
  for (auto& c : cases) {
    QL_Code_Packet code = Code("600000", 2, 0x10, c.unit);
    code.nID = 77;
    code.guid.Data1 = 5;
    std::strcpy(code.chNameEng, "PF");
    QLMarketData_Packet p;
    // The packet is filled with 0x33 first. nMatch and the currency code reading 0 afterwards show
    // that the call clears them rather than leaving stale bytes.
    std::memset(&p, 0x33, sizeof p);
    SetCodeInfoToMDDataBuffer(&code, &p);
    EXPECT_EQ(p.chVol, c.vol) << int(c.unit);
    EXPECT_EQ(Str(p.chCode), "600000");
    EXPECT_EQ(Str(p.chName), "name 600000");
    EXPECT_EQ(Str(p.chNameEng), "PF");
    EXPECT_EQ(p.nID, 77);
    EXPECT_EQ(p.guid.Data1, 5u);
    EXPECT_EQ(p.nType, 0x10);
    EXPECT_EQ(p.chDec, 2);
    EXPECT_EQ(p.nLotSize, 100);
    EXPECT_EQ(p.chCurrencyCode[0], 0);
    EXPECT_EQ(p.nMatch, 0);
  }
  QL_Code_Packet code = Code("600000", 2);
  // A null destination must be tolerated.
  SetCodeInfoToMDDataBuffer(&code, nullptr);
}

TEST(StoreFunctions, CreateSaveTickVer2) {
  // A 4-byte head and three data bytes, widened to a 12-byte head with the
  // previous close and the low 32 bits of the previous volume, then the
  // period byte (2 periods, time difference 1) and the periods 570-690 and
  // 780-900 as 16-bit values.
  const unsigned char in[] = {0x04, 0xAA, 0xBB, 0xCC, 0x11, 0x22, 0x33};
  const short begin[] = {570, 780}, end[] = {690, 900};
  int size = sizeof in;
  // Size is both input and output: 7 bytes in, and 24 out. That is the 12-byte head, 1 period
  // byte, four 16-bit times and the 3 data bytes. The result is released with delete[] through
  // unique_ptr<char[]>.
  std::unique_ptr<char[]> out(CreateSaveTickVer2(reinterpret_cast<const char*>(in), size,
                                                 0x01020304, 0x100000005LL, 2, 1, begin, end));
  const std::vector<unsigned char> expected = {
      0x0C, 0xAA, 0xBB, 0xCC, 0x04, 0x03, 0x02, 0x01, 0x05, 0x00, 0x00, 0x00,
      0x12, 0x3A, 0x02, 0xB2, 0x02, 0x0C, 0x03, 0x84, 0x03, 0x11, 0x22, 0x33};
  ASSERT_NE(out, nullptr);
  ASSERT_EQ(size, int(expected.size()));
  EXPECT_EQ(std::vector<unsigned char>(out.get(), out.get() + size), expected);

  const unsigned char noHead[] = {0x00, 1, 2};
  const unsigned char headTooLong[] = {0x03, 1, 2};
  size = 3;
  // A head size of 0, or one of 3, is rejected with null, and the caller's size stays 3.
  EXPECT_EQ(CreateSaveTickVer2(reinterpret_cast<const char*>(noHead), size, 0, 0, 0, 0, begin, end), nullptr);
  EXPECT_EQ(CreateSaveTickVer2(reinterpret_cast<const char*>(headTooLong), size, 0, 0, 0, 0, begin, end), nullptr);
  EXPECT_EQ(size, 3);
}

}  // namespace
