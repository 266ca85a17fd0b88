// Exchange-suffixed codes and their server form, market lists, time marks,
// system messages and the string-list operations of the subscription code.
#include "client/QLXAPIUtil.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace {

using Strings = std::vector<std::string>;

// GetKoraCode uppercases both the code and the market and joins them with a dot. An empty code or
// an empty market gives an empty result rather than a lone dot.
TEST(KoraCode, BuildsAndSplitsSuffixedCodes) {
  EXPECT_EQ(QLXAPIUtil::GetKoraCode("abc", "sh"), "ABC.SH");
  EXPECT_EQ(QLXAPIUtil::GetKoraCode("", "SH"), "");
  EXPECT_EQ(QLXAPIUtil::GetKoraCode("abc", ""), "");

  struct {
    const char* text;
    const char* code;
    const char* market;
  } cases[] = {
      {"a.b.SZ", "a.b", "SZ"}, {"a.b.sz", "a.b", "SZ"}, {".SZ", "", "SZ"},
      {"abc.", "abc", ""},     {"abc", "", ""},         {"", "", ""},
  };
  // The split is at the last dot, so "a.b.SZ" gives code "a.b". The market comes back uppercased.
  // A text with no dot gives an empty code and market, and "abc." gives code "abc" with an empty
  // market.
  for (const auto& c : cases) {
    EXPECT_EQ(QLXAPIUtil::GetCodeFromKoraCode(c.text), c.code) << c.text;
    EXPECT_EQ(QLXAPIUtil::GetMarketFromKoraCode(c.text), c.market) << c.text;
  }
}

// A suffix is recognised only in upper case: "cu1.shf", "abc.sz" and an unknown "XY" come back
// unchanged. The case of the code part depends on suffix and code as the table fixes it: "CU1.SHF"
// becomes "cu1.SHF" while "IMCI.SHF" stays. A text lacking either a code or a suffix gives an
// empty result.
TEST(KoraCode, ServerFormNormalisesOnlyKnownSuffixesAsWritten) {
  struct {
    const char* text;
    const char* serverForm;
  } cases[] = {
      {"abc.SZ", "ABC.SZ"},     {"600000.SH", "600000.SH"}, {"cu1.SHF", "cu1.SHF"},
      {"CU1.SHF", "cu1.SHF"},   {"m2405.DCE", "m2405.DCE"},  {"IMCI.SHF", "IMCI.SHF"},
      {"imci.DCE", "IMCI.DCE"}, {"if2406.CF", "IF2406.CF"},  {"ag.CZC", "AG.CZC"},
      {"cu1.shf", "cu1.shf"},   {"abc.sz", "abc.sz"},        {"abc.XY", "abc.XY"},
      {"abc", ""},              {"abc.", ""},                {".SZ", ""},
      {"a.b.SZ", "a.b.SZ"},     {"hk1.HKF", "HK1.HKF"},
  };
  for (const auto& c : cases) EXPECT_EQ(QLXAPIUtil::KoraCode2RZCode(c.text), c.serverForm) << c.text;
  // The two-argument form takes code and suffix apart and gives the same server form as the joined
  // text.
  EXPECT_EQ(QLXAPIUtil::KoraCode2RZCode("CU1", "SHF"), "cu1.SHF");
}

TEST(KoraCode, CaseMappingLeavesGbkBytesAloneInAnyLocale) {
  // A Latin-1 locale would map 0xE9 and trim 0xA0 if the C library were asked.
  const char* previous = std::setlocale(LC_CTYPE, nullptr);
  // The string setlocale returns may be overwritten by the next setlocale call, so it is copied
  // first; a null return falls back to "C".
  const std::string saved = previous != nullptr ? previous : "C";
  // If this locale is not installed, setlocale fails and leaves the current one. The assertions
  // still hold there, so the test does not depend on the locale existing.
  std::setlocale(LC_CTYPE, "en_US.ISO-8859-1");

  std::string gbk = "\xD6\xD0\xE9\xA0" "ab";
  strUpper(gbk);
  EXPECT_EQ(gbk, "\xD6\xD0\xE9\xA0" "AB");
  strLower(gbk);
  EXPECT_EQ(gbk, "\xD6\xD0\xE9\xA0" "ab");
  // trim strips only ASCII white space, so the 0xA0 bytes at both ends stay while the inner spaces
  // are kept.
  std::string padded = "\xA0 x \xA0";
  trim(padded);
  EXPECT_EQ(padded, "\xA0 x \xA0");

  // Restores the saved locale so later tests run under the one they started with.
  std::setlocale(LC_CTYPE, saved.c_str());
}

// Each entry reads MARKET-LEVEL[-TESTFLAG], separated by semicolons. A missing test flag completes
// the key with 0 ("SZ-2" becomes "SZ-2-0"). A trailing semicolon adds nothing, and duplicates are
// kept.
TEST(MarketList, ParsesValidLists) {
  struct Entry {
    const char* key;
    const char* market;
    int level;
    int testFlag;
  };
  struct {
    const char* list;
    std::vector<Entry> entries;
  } cases[] = {
      {"SZ-2;SH-1-5", {{"SZ-2-0", "SZ", 2, 0}, {"SH-1-5", "SH", 1, 5}}},
      {"SZ-2;", {{"SZ-2-0", "SZ", 2, 0}}},
      {"SZ-1;SZ-2-1", {{"SZ-1-0", "SZ", 1, 0}, {"SZ-2-1", "SZ", 2, 1}}},
      {"SZ-1;SZ-1", {{"SZ-1-0", "SZ", 1, 0}, {"SZ-1-0", "SZ", 1, 0}}},
      {"HK-2-100", {{"HK-2-100", "HK", 2, 100}}},
      {"sz-1- 7", {{"sz-1- 7", "sz", 1, 7}}},  // read as atoi reads
      {"", {}},
  };
  for (const auto& c : cases) {
    std::vector<_MarketInfo> out;
    ASSERT_TRUE(QLXAPIUtil::CompleteSubMarket(c.list, out)) << c.list;
    ASSERT_EQ(out.size(), c.entries.size()) << c.list;
    for (size_t i = 0; i < out.size(); ++i) {
      EXPECT_EQ(out[i].marketKey, c.entries[i].key) << c.list;
      EXPECT_EQ(out[i].strMarket, c.entries[i].market) << c.list;
      EXPECT_EQ(out[i].nDataLevel, c.entries[i].level) << c.list;
      EXPECT_EQ(out[i].nTestFlag, c.entries[i].testFlag) << c.list;
    }
  }
  // A null list counts as an empty one and succeeds.
  std::vector<_MarketInfo> out;
  EXPECT_TRUE(QLXAPIUtil::CompleteSubMarket(nullptr, out));
  EXPECT_TRUE(out.empty());
}

// Refused are levels outside 1 to 2, test flags outside 0 to 100 or past int range, and wrong part
// counts or non-digit levels. Entries parsed before a bad one stay in out ("SZ-2;;SH-2" keeps
// one). A market at two levels with the same test flag is refused only after every entry is
// parsed, so all of them remain.
TEST(MarketList, RefusesInvalidListsKeepingEarlierEntries) {
  struct {
    const char* list;
    size_t entriesLeft;
  } cases[] = {
      {"SZ-3", 0},          {"SZ-0", 0},          {"SZ-1-101", 0},
      {"SZ-1--1", 0},       {"SZ", 0},            {"SZ-1-2-3", 0},
      {"SZ-x", 0},          {"SZ-2;;SH-2", 1},    {";SZ-2", 0},
      {"SZ-1;SZ-2", 2},     {"SH-1;SZ-2;SZ-1", 3}, {"SZ-2;SH-9;HK-1", 1},
      {"SZ-1-99999999999", 0},
      // The level that conflicts is that of the first entry, three apart.
      {"SZ-1-3;SH-2;SZ-1-3;SZ-2-3", 4},
  };
  for (const auto& c : cases) {
    std::vector<_MarketInfo> out;
    EXPECT_FALSE(QLXAPIUtil::CompleteSubMarket(c.list, out)) << c.list;
    EXPECT_EQ(out.size(), c.entriesLeft) << c.list;
  }
}

// A list of 50,000 markets: every entry parsed, and a conflict between the
// first and the last found.
TEST(MarketList, ParsesALongList) {
  // The list ends in ';', so appending "M0-1" adds a 50,001st entry whose level conflicts with the
  // first, "M0-2".
  constexpr int kEntries = 50000;
  std::string list;
  for (int i = 0; i < kEntries; ++i) list += "M" + std::to_string(i) + "-2;";
  std::vector<_MarketInfo> out;
  ASSERT_TRUE(QLXAPIUtil::CompleteSubMarket(list.c_str(), out));
  ASSERT_EQ(out.size(), size_t(kEntries));
  EXPECT_EQ(out[kEntries - 1].marketKey, "M49999-2-0");
  EXPECT_EQ(out[kEntries - 1].nDataLevel, 2);
  out.clear();
  EXPECT_FALSE(QLXAPIUtil::CompleteSubMarket((list + "M0-1").c_str(), out));
  EXPECT_EQ(out.size(), size_t(kEntries + 1));
}

// Seconds since midnight and milliseconds become HHMMSSmmm: 34200 s is 9:30:00, so with 500 ms the
// result is 93000500.
TEST(TimeMarks, TranslatesStoreTimes) {
  EXPECT_EQ(QLXAPIUtil::TranslateNsdTimeMinisecond(34200, 500), 93000500);
  EXPECT_EQ(QLXAPIUtil::TranslateNsdTimeMinisecond(0, 0), 0);
  EXPECT_EQ(QLXAPIUtil::TranslateNsdTimeMinisecond(86399, 999), 235959999);
  EXPECT_EQ(QLXAPIUtil::TranslateNsdTimeMinisecond(53999, 7), 145959007);
}

// The date mark is years since 1900, month from zero, day, then HHMMSS: 124, 02, 05, 123456 gives
// 1240205123456. TimeMarkOf keeps the milliseconds of its microseconds, 789999 giving 789.
TEST(TimeMarks, UseUtcWithYearsSince1900AndMonthsFromZero) {
  const time_t t = 1709642096;  // 2024-03-05 12:34:56 UTC
  EXPECT_EQ(QLXAPIUtil::TimeAndDateMarkOf(t), 1240205123456LL);
  EXPECT_EQ(QLXAPIUtil::TimeMarkOf(t, 789999), 123456789);
  EXPECT_EQ(QLXAPIUtil::TimeAndDateMarkOf(0), 700001000000LL);  // 1970-01-01 00:00:00

  // The live marks read the clock: same day, plausible fields.
  const int64_t mark = QLXAPIUtil::GetTimeAndDateMark();
  // Dividing by 10^10 leaves the years since 1900, at least 124 now; the next line isolates the
  // day field.
  EXPECT_GE(mark / 10000000000LL, 124);
  EXPECT_LT(mark % 100000000LL / 1000000LL, 32);
  const int timeMark = QLXAPIUtil::GetTimeMark();
  EXPECT_GE(timeMark, 0);
  EXPECT_LE(timeMark, 235959999);
}

// The time of day from the seconds alone is the calendar's: the same as
// gmtime_r's fields on both sides of midnight, before 1970 and at leap days.
TEST(TimeMarks, TimeOfDayAgreesWithTheUtcCalendar) {
  // Negative times fall on the previous day, so the seconds within a day must be taken downward:
  // -1 is 23:59:59.
  const time_t times[] = {0,          59,         86399,      86400,     -1,
                          -86400,     -86401,     951782399,  951782400, 1709642096,
                          2147483647, 4102444799, 4102444800, 1735689599};
  for (time_t t : times) {
    struct tm utc;
    ASSERT_NE(gmtime_r(&t, &utc), nullptr);
    // 999999 microseconds truncate to 999 milliseconds in the expected mark.
    EXPECT_EQ(QLXAPIUtil::TimeMarkOf(t, 999999),
              utc.tm_hour * 10000000 + utc.tm_min * 100000 + utc.tm_sec * 1000 + 999)
        << "at " << t;
  }
}

// The four proxy types map to framework kinds 1 to 4, and any other value maps to 0.
TEST(ProxyType, MapsToTheFrameworkKinds) {
  EXPECT_EQ(QLXAPIUtil::ConvertProxyType(QLX_PROXY_SOCK4), 1);
  EXPECT_EQ(QLXAPIUtil::ConvertProxyType(QLX_PROXY_SOCK4A), 2);
  EXPECT_EQ(QLXAPIUtil::ConvertProxyType(QLX_PROXY_SOCK5), 3);
  EXPECT_EQ(QLXAPIUtil::ConvertProxyType(QLX_PROXY_HTTP11), 4);
  EXPECT_EQ(QLXAPIUtil::ConvertProxyType(QLX_PROXY_TYPE(4)), 0);
  EXPECT_EQ(QLXAPIUtil::ConvertProxyType(QLX_PROXY_TYPE(-1)), 0);
}

// The block is a 50-byte packed head followed by the 8-byte body. The 0xEE fill shows any byte
// left unwritten. The last argument becomes nConnectionID, and the body length becomes nDataLen
// and nItemSize.
TEST(SystemMessage, LaysOutHeadAndBodyInOneBlock) {
  const char body[8] = {1, 0, 0, 0, 2, 0, 0, 0};  // pack-over: 1 message, connection 2
  unsigned char block[58];
  std::memset(block, 0xEE, sizeof block);
  QLX_MSG* msg = QLXAPIUtil::make_Sys_QLX_MSG(reinterpret_cast<QLX_MSG*>(block), 0x6001, -10, 8, 0,
                                              body, 7);
  ASSERT_EQ(msg, reinterpret_cast<QLX_MSG*>(block));
  const unsigned char head[50] = {
      0x01, 0x60,                                      // nFlags 0x6001
      0xF6, 0xFF, 0xFF, 0xFF,                          // nMsgID -10
      0x08, 0x00, 0x00, 0x00,                          // nDataLen 8
      0x00, 0x00, 0x00, 0x00,                          // nTimeMark
      0x00, 0x00, 0x00, 0x00,                          // nReserved
      0x07, 0x00, 0x00, 0x00,                          // nConnectionID 7
      0, 0, 0, 0, 0, 0, 0, 0,                          // pAppHead (checked below)
      0, 0, 0, 0, 0, 0, 0, 0,                          // pData (checked below)
      0x0C, 0x00, 0x00, 0x00,                          // nHeadSize 12
      0x01, 0x00, 0x00, 0x00,                          // nItemCount 1
      0x08, 0x00, 0x00, 0x00,                          // nItemSize 8
  };
  // The two pointer fields at offsets 22 to 37 hold addresses, so they are skipped here and
  // checked below to point into the block itself.
  EXPECT_EQ(std::memcmp(block, head, 22), 0);
  EXPECT_EQ(std::memcmp(block + 38, head + 38, 12), 0);
  EXPECT_EQ(std::memcmp(block + 50, body, 8), 0);
  EXPECT_EQ(reinterpret_cast<unsigned char*>(msg->pAppHead), block + 38);
  EXPECT_EQ(static_cast<unsigned char*>(msg->pData), block + 50);

  // With no body, the 50-byte head alone suffices.
  unsigned char empty[50];
  std::memset(empty, 0xEE, sizeof empty);
  msg = QLXAPIUtil::make_Sys_QLX_MSG(reinterpret_cast<QLX_MSG*>(empty), 0x6001, -99, 0, 0, nullptr, 0);
  ASSERT_NE(msg, nullptr);
  // Packed fields are copied out: gtest binds references to its arguments.
  EXPECT_EQ(int(msg->nDataLen), 0);
  EXPECT_EQ(int(msg->pAppHead->nItemCount), 0);
  EXPECT_EQ(int(msg->pAppHead->nItemSize), 0);
  EXPECT_EQ(int(msg->pAppHead->nHeadSize), 12);

  // A null block and a negative data length each yield null.
  EXPECT_EQ(QLXAPIUtil::make_Sys_QLX_MSG(nullptr, 0x6001, -99, 0, 0, nullptr, 0), nullptr);
  EXPECT_EQ(QLXAPIUtil::make_Sys_QLX_MSG(reinterpret_cast<QLX_MSG*>(empty), 0x6001, -98, -1, 0,
                                         nullptr, 0),
            nullptr);
}

// The 0x5A fill shows what is zeroed. Texts are cut to their fields (31 characters of IP, 7 of
// port), and a null user becomes empty. A nonzero connect result is stored as 1.
TEST(SystemMessage, ConnectResultCutsTextsToTheirFields) {
  QLX_CONNECT_RESULT result;
  std::memset(&result, 0x5A, sizeof result);
  const std::string longIp(40, '1');
  QLXAPIUtil::make_QLX_Connect_Result(result, longIp.c_str(), "123456789", nullptr, "pw", 5, 42);
  EXPECT_EQ(std::string(result.szIp), std::string(31, '1'));
  EXPECT_EQ(std::string(result.szPort), "1234567");
  EXPECT_EQ(std::string(result.szUser), "");
  EXPECT_EQ(std::string(result.szPwd), "pw");
  EXPECT_EQ(result.szPwd[63], '\0');  // zeroed beyond the text
  EXPECT_EQ(uint32_t(result.nConnResult), 1u);
  EXPECT_EQ(int(result.nConnectionID), 42);
  QLXAPIUtil::make_QLX_Connect_Result(result, "h", "1", "u", "p", 0, 0);
  EXPECT_EQ(uint32_t(result.nConnResult), 0u);
}

// The copy is allocated with new[] and owned by the caller, who frees it with delete[]; null
// copies to null.
TEST(SystemMessage, DeepCopyOwnsItsText) {
  EXPECT_EQ(QLXAPIUtil::DeepCopy(nullptr), nullptr);
  char* copy = QLXAPIUtil::DeepCopy("SZ-2;SH-1");
  EXPECT_STREQ(copy, "SZ-2;SH-1");
  delete[] copy;
}

// The output is cleared first, so "stale" is gone. Any character of the delimiter string separates
// items, and empty items are dropped. With trimming, an item of only white space like "\t" is
// dropped too; without it, padded items are kept as written.
TEST(StringList, SplitsAndTrims) {
  Strings items = {"stale"};
  GetStrVecInStr(items, " a ;; b;\t;c ", ";", true);
  EXPECT_EQ(items, (Strings{"a", "b", "c"}));
  GetStrVecInStr(items, " a ;; b;\t;c ", ";,", false);
  EXPECT_EQ(items, (Strings{" a ", " b", "\t", "c "}));
  GetStrVecInStr(items, "x,y;z", ",;", false);
  EXPECT_EQ(items, (Strings{"x", "y", "z"}));
  GetStrVecInStr(items, nullptr, ";", true);
  EXPECT_TRUE(items.empty());
}

// Items are trimmed, and empty ones or ones without a suffix ("abc") are dropped. Each remaining
// item is turned into its server form, kept in input order.
TEST(StringList, ExtractsServerFormsInOrder) {
  Strings codes = {"stale"};
  ExtractKoraCode(codes, "  abc.SH  ;   ;xyz.sz;abc;CU1.SHF");
  EXPECT_EQ(codes, (Strings{"ABC.SH", "xyz.sz", "cu1.SHF"}));
  ExtractKoraCode(codes, nullptr);
  EXPECT_TRUE(codes.empty());
}

// StrVecOr keeps all of a, then appends b's items absent from a, duplicates included. StrVecAnd
// keeps a's items found in b, and StrVecSubstraction keeps those not found. Comparison is
// case-sensitive, so "a.SH" is not "A.SH".
TEST(StringList, SetOperationsCompareNaturallyAndKeepDuplicates) {
  const Strings a = {"A.SH", "B.SH", "A.SH", "C.SZ"};
  const Strings b = {"B.SH", "D.SZ", "D.SZ", "a.SH"};
  EXPECT_EQ(StrVecOr(a, b), (Strings{"A.SH", "B.SH", "A.SH", "C.SZ", "D.SZ", "D.SZ", "a.SH"}));
  EXPECT_EQ(StrVecAnd(a, b), (Strings{"B.SH"}));
  EXPECT_EQ(StrVecAnd(a, {"A.SH"}), (Strings{"A.SH", "A.SH"}));
  EXPECT_EQ(StrVecSubstraction(a, b), (Strings{"A.SH", "A.SH", "C.SZ"}));
  EXPECT_EQ(StrVecSubstraction(a, {}), a);
  EXPECT_TRUE(StrVecAnd({}, b).empty());
  EXPECT_EQ(StrVecOr({}, b), b);

  // apr_strnatcmp skips white space and reads digit runs as numbers.
  EXPECT_EQ(StrVecAnd({"A B.SH", "600000.SH"}, {"AB.SH", "600000 .SH"}),
            (Strings{"A B.SH", "600000.SH"}));
  // " X.SZ" compares equal to "X.SZ" once white space is skipped, so it is removed.
  EXPECT_EQ(StrVecSubstraction({" X.SZ", "Y.SZ"}, {"X.SZ"}), (Strings{"Y.SZ"}));
}

}  // namespace
