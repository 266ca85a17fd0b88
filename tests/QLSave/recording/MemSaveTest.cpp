// The save buffer: its byte area across blocks, its layout after
// initialisation, and the records of its writers byte for byte.
#include "QLSave/MemSave.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "QLSave/SnapshotTimeCode.h"
#include "common/LittleEndian.h"
#include "tests/QLSave/recording/SaveFixtures.h"
#include "tests/common/TestBytes.h"

namespace {

using testbytes::Bytes;

constexpr unsigned long kBlockBytes = 16777216;  // a memory buffer's block

Bytes AsBytes(const std::vector<char>& v) { return Bytes(v.begin(), v.end()); }

char kMarket[] = "SH";

}  // namespace

TEST(SaveBufferTest, AWriteAcrossTheBlockBoundaryReadsBackWhole) {
  CMemSave save(1, kMarket, 2, 0);
  int blocks = 0, size = 0, capacity = 0;
  save.GetMemInfo(blocks, size, capacity);
  EXPECT_EQ(1, blocks);
  EXPECT_EQ(int(kBlockBytes), capacity);

  char bytes[20];
  for (int i = 0; i < 20; ++i) bytes[i] = char(i + 1);
  const unsigned long at = kBlockBytes - 8;  // 8 bytes in block 0, 12 in block 1
  ASSERT_EQ(20, save.Write(at, bytes, 20));
  save.GetMemInfo(blocks, size, capacity);
  EXPECT_EQ(2, blocks);
  EXPECT_EQ(int(at + 20), size);  // the code offset is still 0
  char back[20] = {};
  EXPECT_EQ(20, save.Read(at, back, 20));
  EXPECT_EQ(0, std::memcmp(bytes, back, 20));
  // Reads stop at the end of the data.
  EXPECT_EQ(4, save.Read(at + 16, back, 20));
  EXPECT_EQ(0, save.Read(at + 20, back, 20));

  // A write in the middle never shrinks the data.
  ASSERT_EQ(10, save.Write(100, bytes, 10));
  save.GetMemInfo(blocks, size, capacity);
  EXPECT_EQ(int(at + 20), size);
  ASSERT_EQ(5, save.MemSetData(at + 18, 0x7E, 5));
  save.GetMemInfo(blocks, size, capacity);
  EXPECT_EQ(int(at + 23), size);
  // The data size is a 32-bit field.
  EXPECT_EQ(-1, save.Write(0x7FFFFFF0UL, bytes, 20));
}

TEST(SaveBufferTest, AnAppendBeforeInitialisationIsRefused) {
  CMemSave save(1, kMarket, 2, 0);
  const char record[4] = {2, 0, 0x10, 0};
  EXPECT_EQ(-1, save.AppendData(record, 4));
  int blocks = 0, size = -1, capacity = 0;
  save.GetMemInfo(blocks, size, capacity);
  EXPECT_EQ(0, size);
}

TEST(SaveBufferTest, ADirectoryBufferMakesOneAttemptAndStaysEmpty) {
  CMemSave save(1, kMarket, 2, 0, "x.sav", "/tmp/dyn");
  int blocks = -1, size = -1, capacity = -1;
  save.GetMemInfo(blocks, size, capacity);
  EXPECT_EQ(0, blocks);
  const char record[4] = {};
  EXPECT_EQ(-1, save.AppendData(record, 4));
}

TEST(SaveBufferTest, InitialisationLaysOutHeadAndCodeBlock) {
  savetest::RecordingStore store(1, "SH");
  const QLXSaveData_Head& head = *store.GetQLXSaveDataHead();
  EXPECT_EQ(2492, head.nCodeOffset);
  EXPECT_EQ(2492, head.nFileOffset);
  EXPECT_EQ(0, head.nFileSize);
  EXPECT_EQ(mergetest::kDate, head.nDate);
  EXPECT_EQ(mergetest::kRecords, head.nCodeItems);
  EXPECT_EQ(1, head.nMarketID);
  EXPECT_EQ(555, head.nVirtualAuctionTime[0]);
  EXPECT_EQ(565, head.nVirtualAuctionTime[1]);
  EXPECT_GE(head.nDataSize, head.nCodeSize);
  const std::vector<char> data = store.Data();
  ASSERT_GT(data.size(), 2 + sizeof(QLSaveDataCode_Head));
  EXPECT_EQ(char(0xFF), data[0]);
  EXPECT_EQ(char(0xFF), data[1]);
  QLSaveDataCode_Head code;
  std::memcpy(&code, data.data() + 2, sizeof code);
  EXPECT_EQ(104, code.nHeadSize);
  EXPECT_EQ(mergetest::kRecords, code.nItems);
  EXPECT_EQ(head.nCodeSize, code.nSize);
  EXPECT_EQ(10, code.nAskBidDeeps);
  EXPECT_STREQ("RZLevel2", code.rzauthor);
  EXPECT_EQ(0, std::memcmp(code.chMarket, "SH", 2));
  EXPECT_EQ(2, code.guidData.Data2);  // the data level
  // Offsets of the store count from the code block.
  EXPECT_EQ(head.nCodeOffset + head.nDataSize, store.GetSaveDataSize());
}

// A write inside the data (a record patched in place) keeps the data size:
// the records behind it are still the stream, and the next append goes after
// them instead of over them.
TEST(SaveBufferTest, AWriteInTheMiddleKeepsTheDataSize) {
  savetest::RecordingStore store(1, "SH");
  CMemSave& save = store.Save();
  const QLXSaveData_Head& head = *store.GetQLXSaveDataHead();
  const char first[6] = {0, 0, 0x20, 6, 1, 2}, second[6] = {0, 0, 0x20, 6, 3, 4};
  ASSERT_EQ(6, save.AppendData(first, 6));
  ASSERT_EQ(6, save.AppendData(second, 6));
  const int size = head.nDataSize;
  const unsigned long firstAt = head.nCodeOffset + size - 12;
  const char patch[2] = {9, 9};
  ASSERT_EQ(2, save.Write(firstAt + 4, patch, 2));
  EXPECT_EQ(size, head.nDataSize);
  const char third[6] = {0, 0, 0x20, 6, 5, 6};
  ASSERT_EQ(6, save.AppendData(third, 6));
  EXPECT_EQ(size + 6, head.nDataSize);
  char back[18] = {};
  ASSERT_EQ(18, save.Read(firstAt, back, 18));
  const char want[18] = {0, 0, 0x20, 6, 9, 9, 0, 0, 0x20, 6, 3, 4, 0, 0, 0x20, 6, 5, 6};
  EXPECT_EQ(0, std::memcmp(want, back, 18));
}

// The records of the writers, each byte written from the record formats.
TEST(SaveBufferTest, WritersAppendTheirRecordsByteForByte) {
  savetest::RecordingStore store(1, "SH");
  CMemSave& save = store.Save();
  std::vector<char> items100(100, 0x11), items70000(70000, 0x22), items10(10, 0x33);

  struct Case {
    const char* what;
    std::function<int()> write;
    Bytes head;  // the record's first bytes
    size_t length;
  };
  const Case cases[] = {
      {"one transaction: type 0xB0 (no count), one size byte",
       [&] { return save.SaveStepData(5, items100.data(), 1, 100); },
       {5, 0, 0xB0, 100}, 4 + 100},
      {"300 transactions in 70,000 bytes: 0xBA, two count bytes, three size bytes",
       [&] { return save.SaveStepData(5, items70000.data(), 300, 70000); },
       {5, 0, 0xBA, 0x2C, 0x01, 0x70, 0x11, 0x01}, 8 + 70000},
      {"two orders: 0xA4, one count byte, one size byte",
       [&] { return save.SaveOrderData(3, items10.data(), 2, 10); },
       {3, 0, 0xA4, 2, 10}, 5 + 10},
      {"move minute: control record of class 0x20, 6 bytes",
       [&] { return save.SaveMoveMinuteData(570); },
       {0, 0, 0x20, 6, 0x3A, 0x02}, 6},
      {"snapshot time 5 s on: sub-kind 12, form 01 with the delta",
       [&] { return save.SaveSESnapshotTime(20261211, 20261211, 36000, 36005); },
       {0, 0, 0x10, 6, 12, 0x15}, 6},
      {"snapshot time 90,000 s from 0: the relative form cannot, the absolute 20 bits do",
       [&] { return save.SaveSESnapshotTime(20261211, 20261211, 0, 90000); },
       {0, 0, 0x10, 8, 12, 0x30, 0xF9, 0x15}, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const size_t before = store.Data().size();
    EXPECT_EQ(int(c.length), c.write());
    const Bytes written = AsBytes(store.Since(before));
    ASSERT_EQ(c.length, written.size());
    EXPECT_EQ(c.head, Bytes(written.begin(), written.begin() + long(c.head.size())));
  }
}

TEST(SaveBufferTest, ControlAndExtensionRecordsByteForByte) {
  savetest::RecordingStore store(1, "SH");
  CMemSave& save = store.Save();
  size_t before = store.Data().size();

  // Name change of record 4 to "ABC": 0, 0, 0x10, length 10, sub-kind 10,
  // record 4, the name.
  QLMarketData_Packet named = {};
  std::strcpy(named.chName, "ABC");
  EXPECT_EQ(10, save.SaveDynData_NameChanged(4, &named));
  EXPECT_EQ(Bytes({0, 0, 0x10, 10, 10, 4, 0, 'A', 'B', 'C'}), AsBytes(store.Since(before)));

  // An order-queue series record: its buffer without the first two bytes.
  before = store.Data().size();
  char series[4] = {1, 9, 8, 7};
  EXPECT_EQ(7, save.SaveOrderQueueData(2, series, 1, 4));
  EXPECT_EQ(Bytes({2, 0, 0xE4, 7, 0, 8, 7}), AsBytes(store.Since(before)));

  // A file: 1, 0, sub-kind 6, 24-bit length 26, type, name length, file type,
  // name, date, time, data.
  before = store.Data().size();
  char type[] = "TXT", name[] = "a.b", data[] = "xyz";
  EXPECT_EQ(26, save.CompressFile('Z', type, name, data, 3, 20261211, 93000));
  Bytes file = {1, 0, 6, 26, 0, 0, 'Z', 3, 'T', 'X', 'T', 0, 'a', '.', 'b'};
  LittleEndian::Append32(file, 20261211);
  LittleEndian::Append32(file, 93000);
  file.insert(file.end(), {'x', 'y', 'z'});
  EXPECT_EQ(file, AsBytes(store.Since(before)));
  std::vector<char> longName(256, 'n');
  longName.push_back('\0');
  EXPECT_EQ(-1, save.CompressFile('Z', type, longName.data(), data, 3, 0, 0));
  EXPECT_EQ(0, save.CompressFile('Z', type, name, nullptr, 0, 0, 0));

  // Page text, lines 84 bytes apart: "AB" (line 1), "  C" (line 5, indented
  // to column 2), and a line numbered 30 that is left out. The count is the
  // two entries written, not the three lines given.
  before = store.Data().size();
  std::vector<char> page(3 * 84, ' ');
  std::memcpy(&page[0], "AB", 2);
  std::memcpy(&page[84 + 2], "C", 1);
  page[2 * 84] = 'X';
  int lines[3] = {1, 5, 30};
  EXPECT_EQ(16, save.Save_HKPageText(7, page.data(), lines, 3));
  EXPECT_EQ(Bytes({1, 0, 4, 16, 0, 7, 0, 2, 1, 2, 'A', 'B', 0x85, 2, 1, 'C'}),
            AsBytes(store.Since(before)));

  // Nothing for an unchanged snapshot time, and a refusal for one beyond 20
  // bits, both appending nothing.
  before = store.Data().size();
  EXPECT_EQ(0, save.SaveSESnapshotTime(20261211, 20261211, 36000, 36000));
  EXPECT_EQ(-1, save.SaveSESnapshotTime(0, 20261211, 0, 0x100000));
  EXPECT_EQ(before, store.Data().size());
}

TEST(SaveBufferTest, MarketCodes) {
  char shf[] = "SHF", dc[] = "DC", xx[] = "XX";
  EXPECT_EQ(1, GetMarketID(shf));  // two characters are compared
  EXPECT_EQ(13, GetMarketID(dc));
  EXPECT_EQ(-1, GetMarketID(xx));
  char code[4] = {'-', '-', '-', '-'};
  SetMarketFlag(13, code);
  EXPECT_EQ(0, std::memcmp(code, "DCE-", 4));  // no terminator written
  SetMarketFlag(20, code);
  EXPECT_EQ('\0', code[0]);
}

// A flag change travels once: in the snapshot's flags group when the
// snapshot has a base block, else in a flags record of its own.
TEST(SaveBufferTest, AFlagChangeReachesTheStreamOnce) {
  savetest::RecordingStore store(1, "SH");
  const std::vector<char> start = store.Data();
  savetest::ClientStore client(1, start);
  ASSERT_EQ(0, client.Decode(savetest::Records(store, start)));
  const int record = mergetest::kShare;

  QLMarketData_Packet now = store.At(record);
  now.nTime = 36000;
  now.nMatch = 101000;  // a numeric change: the snapshot has a base block
  std::strcpy(now.chFreeText, "halt");
  QLMarketData_Packet sent = store.At(record);
  size_t before = store.Data().size();
  ASSERT_GT(store.Save().SaveDynData(record, &now, &sent, 0), 0);
  ASSERT_EQ(1, client.Decode(store.Since(before)));  // one record, no flags record
  EXPECT_STREQ("halt", client.At(record).chFreeText);
  const char countBefore = client.At(record).chFreeTextCount;

  // A flag change alone: a snapshot of its time, and the flags record.
  sent = now;
  std::strcpy(now.chFreeText, "open");
  before = store.Data().size();
  ASSERT_GT(store.Save().SaveDynData(record, &now, &sent, 0), 0);
  ASSERT_EQ(2, client.Decode(store.Since(before)));
  EXPECT_EQ(countBefore + 1, client.At(record).chFreeTextCount);
  EXPECT_STREQ("open", client.At(record).chFreeText);
}
