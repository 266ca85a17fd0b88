// A market's code table without a network: segments assembled into a table
// written by hand (the 0xFF 0xFF marker, the 104-byte head, three entries),
// decoded into a fresh store of the market with the head's book depth and
// flags, exported as QLX_CODE entries, and the per-security QLX_CODE_INFO
// cache.
#include "client/CodeTables.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "QLSave/TradeDataManager.h"
#include "client/MarketManager.h"
#include "common/LittleEndian.h"
#include "schemas/QLXMsgs.pb.h"
#include "tests/common/TestBytes.h"

namespace clienttest {
namespace {

using testbytes::Bytes;

constexpr char kKey[] = "SZ-2-0";
constexpr int kDate = 20261211;

// The table as the server assembles it: 0xFF 0xFF, then the code-table block.
Bytes HandWrittenTable() {
  Bytes t = {0xFF, 0xFF};
  Bytes head(104, 0);
  LittleEndian::Write32(&head[0], 104);    // nHeadSize
  LittleEndian::Write32(&head[4], kDate);  // nDate
  LittleEndian::Write32(&head[8], 3);      // nItems
  head[24] = 0x0A;                         // nAskBidDeeps 10: table offset 26
  head[25] = 0x81;                         // nAskBidFlags, a signed byte (-127): table offset 27
  std::memcpy(&head[64], "RZLevel2", 8);
  std::memcpy(&head[84], "SZ", 2);
  head[92] = 0x02;                         // guidData: data level 2
  t.insert(t.end(), head.begin(), head.end());
  const Bytes entries[] = {
      // 600000 in first-entry form: decimals 2, volume unit 100; type byte
      // 0x10, lot size 100 (unit 100, quotient 1), currency CNY; a GBK name
      // of 8 bytes and an English name of 4.
      {0x1C, 0x60, 0x00, 0x8C, 0x73, '6', '0', '0', '0', '0', '0', 0x10, 0x41, 'C', 'N', 'Y',
       0xC6, 0xD6, 0xB7, 0xA2, 0xD2, 0xF8, 0xD0, 0xD0, 'P', 'F', 'Y', 'H'},
      // 60000a: code mask 0x04 (character 5 becomes a lower-case 'a'), no
      // options, one GBK name of 8 bytes.
      {0x0E, 0x60, 0x04, 0x00, 0x70, 'a', 0xB0, 0xD7, 0xD4, 0xC6, 0xBB, 0xFA, 0xB3, 0xA1},
      // 000001: characters 0 and 5 change; type 0 (bit 0x80, one 0x00
      // byte); decimals 2, volume unit 1; an English name of 16.
      {0x20, 0x40, 0x84, 0x80, 0x7F, '0', '1', 0x00, 0xC9, 0xCF, 0xD6, 0xA4, 0xD6, 0xB8, 0xCA,
       0xFD, 'S', 'S', 'E', ' ', 'C', 'o', 'm', 'p', 'o', 's', 'i', 't', 'e', ' ', 'I', 'n'},
  };
  for (const Bytes& e : entries) t.insert(t.end(), e.begin(), e.end());
  LittleEndian::Write32(&t[2 + 12], uint32_t(t.size()));  // nSize, counted from the marker
  return t;
}

// A segment of n bytes at pos of a table announced with size bytes.
QLXMsgs::CodeTableResV3 Segment(const Bytes& table, int pos, size_t n, int size) {
  QLXMsgs::CodeTableResV3 m;
  m.set_market_key(kKey);
  m.set_data_version(1);
  m.set_code_table_size(size);
  m.set_code_data_pos(pos);
  m.set_code_date(kDate);
  m.set_error_code(0);
  m.set_code_table_seg(reinterpret_cast<const char*>(table.data()) + pos, n);
  return m;
}
QLXMsgs::CodeTableResV3 Segment(const Bytes& table, int pos, size_t n) {
  return Segment(table, pos, n, int(table.size()));
}

class CodeTableTest : public ::testing::Test {
 protected:
  CodeTableTest() : manager_(MarketManager::GetInstance().GetNewTradeDataManager()), table_(kKey) {}

  CodeTable::SegmentResult Save(const QLXMsgs::CodeTableResV3& segment) {
    return table_.SavaCodeTable(segment, *manager_);
  }
  std::shared_ptr<CDynData> Store() { return manager_->GetDynData(kKey); }

  const Bytes table = HandWrittenTable();
  std::shared_ptr<CTradeDataManager> manager_;
  CodeTable table_;
};

TEST_F(CodeTableTest, OneSegmentBuildsTheStoreWithTheHeadsBook) {
  ASSERT_EQ(Save(Segment(table, 0, table.size())), CodeTable::kCompleted);
  EXPECT_TRUE(table_.IsReady());
  EXPECT_EQ(table_.GetCount(), 3);
  EXPECT_EQ(table_.GetDate(), kDate);
  EXPECT_EQ(table_.GetStrMarket(), "SZ");
  const std::shared_ptr<CDynData> store = Store();
  ASSERT_NE(store, nullptr);
  const QLXMarketExchangeSet* set = store->GetQLXSave()->GetMarketSet();
  EXPECT_EQ(set->nAskBidDeeps, 10);
  EXPECT_EQ(set->nAskBidFlags, -127);
  EXPECT_NE(store->GetQLXSave()->SearchCode("000001"), nullptr);
}

// Of a table of more entries than 16-bit record numbers can number, the
// store holds those that can be numbered, and the table tells how many it
// left out; a table within the limit leaves none out.
TEST_F(CodeTableTest, LeavesOutTheCodesThatRecordNumbersCannotNumber) {
  ASSERT_EQ(Save(Segment(table, 0, table.size())), CodeTable::kCompleted);
  EXPECT_EQ(table_.GetCodesLeftOut(), 0);
  Bytes large = table;
  const int entries = kQLMaxCodeItems + 2;
  LittleEndian::Write32(&large[2 + 8], uint32_t(entries));  // nItems
  for (int i = 3; i < entries; ++i) large.insert(large.end(), {0x05, 0, 0, 0, 0});  // 000001 again
  LittleEndian::Write32(&large[2 + 12], uint32_t(large.size()));  // nSize
  ASSERT_EQ(Save(Segment(large, 0, large.size())), CodeTable::kCompleted);
  EXPECT_EQ(table_.GetCount(), kQLMaxCodeItems);
  EXPECT_EQ(table_.GetCodesLeftOut(), 2);
  EXPECT_EQ(Store()->GetQLXSave()->GetMarketDataHead()->nItems, kQLMaxCodeItems);
}

TEST_F(CodeTableTest, ThreeSegmentsDecodeOnlyAtTheLast) {
  const int third = int(table.size() / 3);
  EXPECT_EQ(Save(Segment(table, 0, size_t(third))), CodeTable::kIncomplete);
  EXPECT_EQ(Save(Segment(table, third, size_t(third))), CodeTable::kIncomplete);
  EXPECT_FALSE(table_.IsReady());
  EXPECT_EQ(table_.GetDate(), 0);
  ASSERT_EQ(Save(Segment(table, 2 * third, table.size() - size_t(2 * third))),
            CodeTable::kCompleted);
  EXPECT_EQ(table_.GetCount(), 3);
}

TEST_F(CodeTableTest, SegmentsOutsideTheTableAreDroppedAndPositionZeroRestarts) {
  const int half = int(table.size() / 2);
  // A start that is later overwritten: garbage at position 0, then a new
  // table from position 0 on.
  Bytes garbage(table.size(), 0x5A);
  EXPECT_EQ(Save(Segment(garbage, 0, size_t(half))), CodeTable::kIncomplete);
  EXPECT_EQ(Save(Segment(table, 0, size_t(half))), CodeTable::kIncomplete);
  // Dropped: a negative position, a segment that runs past the end, one
  // that starts at the end.
  QLXMsgs::CodeTableResV3 negative = Segment(table, 0, 4);
  negative.set_code_data_pos(-1);
  EXPECT_EQ(Save(negative), CodeTable::kIncomplete);
  EXPECT_EQ(Save(Segment(table, half, table.size() - size_t(half) + 1, int(table.size()))),
            CodeTable::kIncomplete);
  QLXMsgs::CodeTableResV3 atEnd = Segment(table, 0, 1);
  atEnd.set_code_data_pos(int(table.size()));
  EXPECT_EQ(Save(atEnd), CodeTable::kIncomplete);
  EXPECT_FALSE(table_.IsReady());
  // The second half completes the table whose first half came last.
  ASSERT_EQ(Save(Segment(table, half, table.size() - size_t(half))), CodeTable::kCompleted);
  EXPECT_EQ(table_.GetCount(), 3);
}

TEST_F(CodeTableTest, ALargerAnnouncedSizeDiscardsTheFirstAssembly) {
  const int half = int(table.size() / 2);
  // The first half of a table announced 100 bytes longer ...
  EXPECT_EQ(Save(Segment(table, 0, size_t(half), int(table.size()) + 100)),
            CodeTable::kIncomplete);
  // ... does not complete with the tail of the real one: that starts anew
  // and lacks its head.
  EXPECT_EQ(Save(Segment(table, half, table.size() - size_t(half))), CodeTable::kIncomplete);
  EXPECT_FALSE(table_.IsReady());
  ASSERT_EQ(Save(Segment(table, 0, size_t(half))), CodeTable::kIncomplete);
  ASSERT_EQ(Save(Segment(table, half, table.size() - size_t(half))), CodeTable::kCompleted);
}

TEST_F(CodeTableTest, MalformedTablesFailTheMarket) {
  struct Case {
    const char* name;
    Bytes bytes;
  };
  Bytes badEntries = table;
  badEntries[2 + 104] = 0xFF;  // the first entry's length byte claims more than there is
  badEntries.resize(2 + 104 + 3);
  LittleEndian::Write32(&badEntries[2 + 12], uint32_t(badEntries.size()));
  const Case cases[] = {
      {"shorter than the head", Bytes(table.begin(), table.begin() + 50)},
      {"a head and a cut entry", badEntries},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CodeTable fresh(kKey);
    EXPECT_EQ(fresh.SavaCodeTable(Segment(c.bytes, 0, c.bytes.size()), *manager_),
              CodeTable::kMalformed);
    EXPECT_FALSE(fresh.IsReady());
  }
  // Only the first segment of a table of an impossible size fails the
  // market: the others would ask for it again, each.
  const Bytes big(256, 0);
  EXPECT_EQ(Save(Segment(big, 0, 16, CodeTable::kMaxTableSize + 1)), CodeTable::kMalformed);
  EXPECT_EQ(Save(Segment(big, 16, 16, CodeTable::kMaxTableSize + 1)), CodeTable::kIncomplete);
}

TEST_F(CodeTableTest, ExportsUpperCaseCodesOfTheMarket) {
  QLX_CODE* codes = nullptr;
  unsigned count = 0;
  EXPECT_FALSE(table_.GetCodeTable(&codes, &count, *manager_));
  EXPECT_EQ(codes, nullptr);  // nothing allocated before the table is ready
  EXPECT_EQ(count, 0u);

  ASSERT_EQ(Save(Segment(table, 0, table.size())), CodeTable::kCompleted);
  ASSERT_TRUE(table_.GetCodeTable(&codes, &count, *manager_));
  const std::unique_ptr<QLX_CODE[]> owned(codes);
  ASSERT_EQ(count, 3u);
  int found = 0;
  for (unsigned i = 0; i < count; ++i) {
    const QLX_CODE& c = codes[i];
    EXPECT_STREQ(c.szMarket, "SZ");
    EXPECT_STREQ(c.szENName, "");
    if (std::string(c.szCode) == "000001") {
      ++found;
      EXPECT_STREQ(c.szKoraCode, "000001.SZ");
      EXPECT_EQ(c.nType, 0);
      EXPECT_STREQ(c.szCNName, "\xC9\xCF\xD6\xA4\xD6\xB8\xCA\xFD");
    }
    if (std::string(c.szCode) == "60000a") {
      ++found;
      EXPECT_STREQ(c.szKoraCode, "60000A.SZ");
      EXPECT_EQ(c.nType, 0x10);
    }
  }
  EXPECT_EQ(found, 2);
}

TEST_F(CodeTableTest, CodeInfoCacheKeepsTheFirstRecordOfAKey) {
  EXPECT_EQ(table_.GetCodeInfo(2), nullptr);
  QLX_CODE_INFO* first = new QLX_CODE_INFO();
  EXPECT_EQ(table_.AddNewCodeInfo(first, 2), 0);
  EXPECT_EQ(table_.AddNewCodeInfo(new QLX_CODE_INFO(), 2), 0);  // freed, not kept
  EXPECT_EQ(table_.GetCodeInfo(2), first);
  EXPECT_EQ(table_.GetCodeInfo(3), nullptr);
  table_.ClearCodeInfoMap();
  EXPECT_EQ(table_.GetCodeInfo(2), nullptr);
  table_.AddNewCodeInfo(new QLX_CODE_INFO(), 5);  // freed with the table
}

TEST_F(CodeTableTest, CodesAreKeptPerKeyAndMarketCode) {
  QLMarketData_Packet security;
  std::memset(&security, 0, sizeof security);
  std::strcpy(security.chCode, "60000a");
  const DataRecords::RecordCodes& first = table_.CodesOf(7, security, "SZ");
  EXPECT_EQ(first.code, "60000a");
  EXPECT_EQ(first.koraCode, "60000A.SZ");
  EXPECT_EQ(&table_.CodesOf(7, security, "SZ"), &first);  // kept, not built again
  EXPECT_EQ(table_.CodesOf(65535, security, "SZ").koraCode, "60000A.SZ");

  // A code that fills its field without a NUL; another market code.
  std::memset(security.chCode, 'b', sizeof security.chCode);
  EXPECT_EQ(table_.CodesOf(8, security, "SZ").code, std::string(sizeof security.chCode, 'b'));
  std::strcpy(security.chCode, "000001");
  EXPECT_EQ(table_.CodesOf(7, security, "sh").koraCode, "000001.SH");
  EXPECT_EQ(table_.CodesOf(65535, security, "sh").koraCode, "000001.SH");
  std::memset(security.chCode, 0, sizeof security.chCode);
  EXPECT_EQ(table_.CodesOf(9, security, "sh").koraCode, "");  // no code, no suffixed code
}

// A second complete table goes into a store of its own, where a record
// number may name another security: what was kept per number goes.
TEST_F(CodeTableTest, PerSecurityRecordsHoldForTheStoreTheyWereMadeFor) {
  ASSERT_EQ(Save(Segment(table, 0, table.size())), CodeTable::kCompleted);
  const uint64_t firstStore = table_.StoreNumber();
  table_.ServeStore(firstStore);
  QLMarketData_Packet security;
  std::memset(&security, 0, sizeof security);
  std::strcpy(security.chCode, "600000");
  QLX_CODE_INFO* info = new QLX_CODE_INFO();
  ASSERT_EQ(table_.AddNewCodeInfo(info, 2), 0);
  EXPECT_EQ(table_.CodesOf(2, security, "SZ").koraCode, "600000.SZ");
  table_.ServeStore(firstStore);  // the same store: kept
  EXPECT_EQ(table_.GetCodeInfo(2), info);

  ASSERT_EQ(Save(Segment(table, 0, table.size())), CodeTable::kCompleted);
  EXPECT_NE(table_.StoreNumber(), firstStore);
  table_.ServeStore(table_.StoreNumber());
  EXPECT_EQ(table_.GetCodeInfo(2), nullptr);
  std::strcpy(security.chCode, "000001");
  EXPECT_EQ(table_.CodesOf(2, security, "SZ").koraCode, "000001.SZ");
}

TEST_F(CodeTableTest, CodeInfoKeysOutsideSixteenBitsAreRefused) {
  EXPECT_EQ(table_.AddNewCodeInfo(new QLX_CODE_INFO(), 65536), -1);  // freed
  EXPECT_EQ(table_.AddNewCodeInfo(new QLX_CODE_INFO(), -1), -1);
  EXPECT_EQ(table_.GetCodeInfo(65536), nullptr);
  EXPECT_EQ(table_.GetCodeInfo(-1), nullptr);
  QLX_CODE_INFO* last = new QLX_CODE_INFO();
  EXPECT_EQ(table_.AddNewCodeInfo(last, 65535), 0);
  EXPECT_EQ(table_.GetCodeInfo(65535), last);
}

}  // namespace
}  // namespace clienttest
