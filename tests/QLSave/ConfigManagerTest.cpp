// Market table, market keys, built-in market settings, data-source lists and
// the directories derived from the executable's path.
#include "QLSave/ConfigManager.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

CoreDConfigManager& Config() { return CoreDConfigManager::GetInstance(); }

// The array index is the market id and an empty string marks an id with no market; the table must
// cover all 32 ids.
TEST(MarketTable, MapsCodesAndIdsBothWays) {
  const char* codes[32] = {"SZ",  "SH",  "PT",  "",    "",    "",    "HK",  "",
                           "FE",  "KF",  "CF",  "SHF", "CZC", "DCE", "CME", "CBT",
                           "CMX", "NYM", "NYB", "IPE", "LME", "N",   "O",   "HKF",
                           "",    "",    "",    "",    "",    "",    "BBQ", ""};
  for (int id = 0; id < 32; ++id) {
    EXPECT_EQ(Config().MarkeID2String(id), codes[id]) << id;
    // Only named ids can be checked in the reverse direction, because an empty code is expected to
    // map to -1 (it is among the unknown keys below).
    if (codes[id][0] != '\0') {
      EXPECT_EQ(Config().String2MarkeID(codes[id]), id);
    }
  }
  // The reverse lookup is exact and case-sensitive: a lower-case code, a trailing blank or a
  // longer code that starts with a known one all give -1.
  for (const char* unknown : {"sz", "Sz", "3", "", "SZ ", "SHFE"})
    EXPECT_EQ(Config().String2MarkeID(unknown), -1) << unknown;
  // Only the first 25 entries of g_AllMarkerID are read, and the last of them is 30, the id of
  // "BBQ".
  EXPECT_EQ(std::vector<int32_t>(g_AllMarkerID, g_AllMarkerID + 25).back(), 30);
}

// Inner and leading empty parts are kept, but an empty part at the end is dropped, so "a;;b;"
// gives three parts. An empty separator yields the whole text as one part.
TEST(MarketKey, SplitsOnTheSeparator) {
  struct {
    std::string text, separator;
    std::vector<std::string> parts;
  } cases[] = {
      {"SZ-2-0", "-", {"SZ", "2", "0"}},
      {"SZ--1", "-", {"SZ", "", "1"}},
      {"SZ-2-", "-", {"SZ", "2"}},
      {"-SZ", "-", {"", "SZ"}},
      {"", "-", {}},
      {"a;;b;", ";", {"a", "", "b"}},
      {"a::b", "::", {"a", "b"}},
      {"SZ-2", "", {"SZ-2"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> parts;
    CoreDConfigManager::splitStr(c.text, c.separator, parts);
    EXPECT_EQ(parts, c.parts) << c.text;
  }
  // splitStr appends to the vector instead of replacing its contents, so callers must clear it
  // themselves.
  std::vector<std::string> parts = {"kept"};
  CoreDConfigManager::splitStr("SH-1", "-", parts);
  EXPECT_EQ(parts, std::vector<std::string>({"kept", "SH", "1"}));
}

// The key's first part gives the market, the second the level and the third the number; any later
// parts are ignored. A number is read from a leading numeric prefix, so " 2", "+7" and "2x" parse.
// A part with no digits reads as 0, and an oversized number is clamped to 2147483647.
TEST(MarketKey, ParsesIntoMarketInfo) {
  struct {
    const char* key;
    const char* market;
    int id, level, number;
  } cases[] = {
      {"SHF-1-5", "SHF", 11, 1, 5},
      {"SZ-2-0", "SZ", 0, 2, 0},
      {"SZ", "SZ", 0, 0, 0},
      {"HK-x-y", "HK", 6, 0, 0},
      {"XX-2", "XX", -1, 2, 0},
      {"SH- 2-+7-9", "SH", 1, 2, 7},
      {"SH-2x-99999999999", "SH", 1, 2, 2147483647},
      {"", "", -1, 0, 0},
  };
  for (const auto& c : cases) {
    _MarketInfo info = Config().ParseMarketInfo(c.key);
    EXPECT_EQ(info.marketKey, c.key);
    EXPECT_EQ(info.strMarket, c.market) << c.key;
    EXPECT_EQ(info.nMarketID, c.id) << c.key;
    EXPECT_EQ(info.nDataLevel, c.level) << c.key;
    EXPECT_EQ(info.nTestFlag, c.number) << c.key;
    EXPECT_EQ(info.strExchName, "");
  }
}

// Writes each byte as two upper-case hex digits, so the multi-byte exchange names compare as plain
// ASCII, and stops at the first zero byte.
std::string Hex(const char* text) {
  std::string out;
  char buf[4];
  for (const char* p = text; *p; ++p) {
    snprintf(buf, sizeof buf, "%02X", static_cast<unsigned char>(*p));
    out += buf;
  }
  return out;
}

TEST(MarketSettings, FillsBuiltInSettings) {
  QLXMarketExchangeSet set;
  ASSERT_EQ(Config().InitilizeMarketSet(1, 1, set, 0), 0);
  // The name's own comment is kept. Bytes 14 and 31 being zero show that the rest of the field is
  // cleared.
  EXPECT_EQ(Hex(set.chExchangeName), "C9CFBAA3D6A4C8AFBDBBD2D7CBF9");  // Shanghai Stock Exchange
  EXPECT_EQ(Hex(set.chExchangeNameCJ), "BBA6");
  EXPECT_EQ(Hex(set.chExchangeNameCJ2), "C9CFBAA3");
  EXPECT_STREQ(set.chMarket, "SH");
  EXPECT_EQ(set.chExchangeName[14], '\0');
  EXPECT_EQ(set.chExchangeName[31], '\0');

  struct {
    int id, level, depth, flags, items;
    std::vector<int16_t> begin, end;
  } cases[] = {
      {0, 2, 10, 0, 2, {570, 780}, {690, 900}},
      {0, 1, 5, 0, 2, {570, 780}, {690, 900}},
      {6, 2, 10, 128, 2, {570, 780}, {720, 960}},
      {11, 1, 1, 0, 3, {540, 630, 810}, {615, 690, 900}},
      {14, 1, 5, 0, 1, {1005}, {0}},
      {30, 2, 5, 0, 1, {0}, {0}},
  };
  for (const auto& c : cases) {
    // Filling the set with 0x5A first shows that every field checked below, including the unused
    // time slots past nExchItems, is written by the call.
    std::memset(&set, 0x5A, sizeof set);
    ASSERT_EQ(Config().InitilizeMarketSet(c.id, c.level, set, 7), 0) << c.id;
    EXPECT_EQ(set.nMarketID, c.id);
    EXPECT_EQ(set.nDataLevel, c.level);
    EXPECT_EQ(set.nTestFlag, 7);
    EXPECT_EQ(set.nAskBidDeeps, c.depth) << c.id;
    EXPECT_EQ(set.nAskBidFlags, c.flags) << c.id;
    EXPECT_EQ(set.nExchItems, c.items) << c.id;
    EXPECT_EQ(set.nFlags | set.nMDFlags | set.nTimeDif, 0);
    for (int i = 0; i < 8; ++i) {
      EXPECT_EQ(set.nBeginTime[i], i < c.items ? c.begin[i] : 0) << c.id << " " << i;
      EXPECT_EQ(set.nEndTime[i], i < c.items ? c.end[i] : 0) << c.id << " " << i;
    }
  }
  // Market 14 carries a short name, while market 9 has it cleared.
  ASSERT_EQ(Config().InitilizeMarketSet(14, 1, set, 0), 0);
  EXPECT_STREQ(set.chExchangeNameCJ, "CME");
  ASSERT_EQ(Config().InitilizeMarketSet(9, 1, set, 0), 0);
  EXPECT_STREQ(set.chExchangeNameCJ, "");

  // An id without settings: only id, level and number are set.
  std::memset(&set, 0x5A, sizeof set);
  // For an id with no built-in settings the call returns -1 and zeroes every byte except id, level
  // and number.
  EXPECT_EQ(Config().InitilizeMarketSet(3, 2, set, 4), -1);
  QLXMarketExchangeSet expected;
  std::memset(&expected, 0, sizeof expected);
  expected.nMarketID = 3;
  expected.nDataLevel = 2;
  expected.nTestFlag = 4;
  EXPECT_EQ(std::memcmp(&set, &expected, sizeof set), 0);
}

// Items end at ';' or ','. Text after the last separator is dropped, so "SH2;SZ1" yields only SH2.
// Lower case and leading blanks are accepted, an item of 30 or more characters is skipped, and an
// unknown code still gives an entry with id -1.
TEST(DataSourceList, ParsesItemsEndedBySeparators) {
  struct Entry {
    int id, level;
  };
  struct {
    const char* list;
    std::vector<Entry> entries;
  } cases[] = {
      {"SH2;sz;HK1;", {{1, 2}, {0, 2}, {6, 1}}},
      {"SH2;SZ1", {{1, 2}}},
      {"  hk,  SHF1,", {{6, 1}, {11, 1}}},
      {";;,", {}},
      {"zz;", {{-1, 1}}},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZAB1;", {{-1, 1}}},    // 29 characters
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZABCD;SH1;", {{1, 1}}},  // 30: skipped
  };
  for (const auto& c : cases) {
    // The placeholder entry must be gone afterwards, which shows that the list is cleared before
    // parsing.
    std::vector<_DataSourceDesc> descs = {{99, 99, 99}};
    Config().GetDataSourceDescFromString(c.list, descs);
    ASSERT_EQ(descs.size(), c.entries.size()) << c.list;
    for (size_t i = 0; i < descs.size(); ++i) {
      EXPECT_EQ(descs[i].nMarketID, c.entries[i].id) << c.list << " " << i;
      EXPECT_EQ(descs[i].nDataLevel, c.entries[i].level) << c.list << " " << i;
      EXPECT_EQ(descs[i].nFlag, 0);
    }
  }
  std::vector<_DataSourceDesc> descs = {{5, 5, 5}};
  // A null list returns without touching the vector.
  Config().GetDataSourceDescFromString(nullptr, descs);
  EXPECT_EQ(descs.size(), 1u);
}

TEST(Directories, DeriveFromTheExecutablePath) {
  char exe[4096];
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  ASSERT_GT(n, 0);
  std::string path(exe, size_t(n));
  // The base directory is the parent of the executable's own directory, found by cutting the path
  // twice at '/'.
  std::string dir = path.substr(0, path.rfind('/'));
  std::string base = dir.substr(0, dir.rfind('/'));
  EXPECT_EQ(Config().GetRZBaseDir(), base);
  EXPECT_EQ(Config().GetDynDataDir(), base);
  EXPECT_EQ(Config().GetQLBDataDir(), base);
  // Level 1 adds "\data\", level 2 adds "\data2\", and each is followed by the market code. Market
  // 3 at level 3 gets neither a subdirectory nor a market prefix.
  EXPECT_EQ(Config().GetHisCodeTablePath(1, 1), base + "\\data\\SHcode.dbf");
  EXPECT_EQ(Config().GetHisCodeTablePath(0, 2), base + "\\data2\\SZcode.dbf");
  EXPECT_EQ(Config().GetHisCodeTablePath(3, 3), base + "code.dbf");

  // The buffer is never overrun and always terminated.
  char small[6] = {'x', 'x', 'x', 'x', 'x', 'x'};
  // With a size of 5 the call copies 4 characters, adds the terminator and returns 4. small[5]
  // stays 'x', so nothing is written past the size given.
  EXPECT_EQ(GetModuleFileName(nullptr, small, 5), 4);
  EXPECT_EQ(std::string(small), path.substr(0, 4));
  EXPECT_EQ(small[5], 'x');
  EXPECT_EQ(GetModuleFileName(nullptr, small, 1), 0);
  EXPECT_EQ(small[0], '\0');
  EXPECT_EQ(GetModuleFileName(nullptr, small, 0), 0);
}

}  // namespace
