// The queries of the callback interface against the test server: code
// tables merged over the connections that have them, option codes and
// connection statistics, and queries that race a close.
#include <gtest/gtest.h>

#include <atomic>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "client/QLXAPI.h"
#include "tests/client/ApiTestSupport.h"
#include "tests/client/DeliveryStreams.h"

namespace apitest {
namespace {

template <size_t N>
std::string Text(const char (&field)[N]) {
  return std::string(field, strnlen(field, N));
}

// The code-table entries server srv sent on connection conn, in table order.
std::vector<CodeEntry> CodeTableSent(const std::vector<qlxserver::LogValue>& log, int srv, int conn,
                                     const std::string& market) {
  std::vector<CodeEntry> entries;
  for (const SentRecord& r : SentRecords(log, srv, conn))
    if (r.market == market && r.part == "code_table" && r.kind == "code")
      entries.push_back(
          CodeEntry{r.market, r.line->Str("code"), r.line->Str("name"), int(r.line->Int("type"))});
  return entries;
}

// The entry as QLX_GetCodeTable must list it.
void ExpectEntry(const QLX_CODE& got, const CodeEntry& sent, const std::string& marketCode) {
  EXPECT_EQ(Text(got.szKoraCode), sent.code + "." + marketCode);
  EXPECT_EQ(Text(got.szMarket), marketCode);
  EXPECT_EQ(Text(got.szCode), sent.code);
  EXPECT_EQ(Text(got.szENName), "");
  EXPECT_EQ(Text(got.szCNName), sent.name);
  EXPECT_EQ(got.nType, sent.type);
}

// Opens one instance on the servers' ports and waits for the code-table
// results of the connections that can open.
QLX_HANDLE OpenAndWaitForTables(CallbackApp& app, const std::vector<uint16_t>& ports,
                                const char* markets, int tables) {
  QLX_OPEN_SETTING_EXT setting = app.SettingsExt(ports, markets, DATA_TYPE_TRANSACTION);
  int err = -1;
  const QLX_HANDLE handle = QLX_OpenExt(&setting, &err);
  EXPECT_EQ(err, QLX_ERR_SUCCESS);
  EXPECT_TRUE(WaitUntil([&] { return app.CountSys(MSG_SYS_CODETABLE_RESULT) == tables; }, 10000));
  return handle;
}

// Two servers, the second listing more securities: the table lists the
// first connection's codes in its order, then the codes only the second
// knows, each once.
TEST(ApiQueries, TheCodeTableMergesTheConnectionsTables) {
  TestServers servers;
  const int first = servers.Start(ServerConfigOf("SZ-2-0:shares:20", 10));
  const int second = servers.Start(ServerConfigOf("SZ-2-0:shares:30", 10));
  CallbackApp app;
  const QLX_HANDLE handle =
      OpenAndWaitForTables(app, {servers.Port(first), servers.Port(second)}, "SZ-2-0", 2);
  ASSERT_NE(handle, nullptr);
  QLX_CODE* table = nullptr;
  unsigned count = 0;
  ASSERT_EQ(QLX_GetCodeTable(handle, "SZ", &table, &count), QLX_ERR_SUCCESS);
  const std::vector<qlxserver::LogValue> log = servers.Log();
  std::vector<CodeEntry> expected = CodeTableSent(log, first, 1, "SZ-2-0");
  const std::vector<CodeEntry> more = CodeTableSent(log, second, 1, "SZ-2-0");
  ASSERT_EQ(expected.size(), 20u);
  ASSERT_EQ(more.size(), 30u);
  expected.insert(expected.end(), more.begin() + 20, more.end());
  ASSERT_EQ(count, expected.size());
  for (unsigned i = 0; i < count; ++i) ExpectEntry(table[i], expected[i], "SZ");
  QLX_FreeArr(table);
  EXPECT_EQ(QLX_Close(handle), QLX_ERR_SUCCESS);
}

// A server down since the open has no table of the market: the other
// connection's table is answered all the same; a market no connection has
// is not.
TEST(ApiQueries, AServerDownDoesNotHideTheOthersCodeTable) {
  TestServers servers;
  const int server = servers.Start(ServerConfigOf("SZ-2-0:shares:20", 10));
  CallbackApp app;
  const QLX_HANDLE handle =
      OpenAndWaitForTables(app, {servers.Port(server), DeadPort()}, "SZ-2-0", 1);
  ASSERT_NE(handle, nullptr);
  QLX_CODE* table = nullptr;
  unsigned count = 0;
  ASSERT_EQ(QLX_GetCodeTable(handle, "SZ", &table, &count), QLX_ERR_SUCCESS);
  const std::vector<CodeEntry> expected = CodeTableSent(servers.Log(), server, 1, "SZ-2-0");
  ASSERT_EQ(count, expected.size());
  for (unsigned i = 0; i < count; ++i) ExpectEntry(table[i], expected[i], "SZ");
  QLX_FreeArr(table);
  table = reinterpret_cast<QLX_CODE*>(&count);  // must be cleared
  EXPECT_EQ(QLX_GetCodeTable(handle, "SH", &table, &count), QLX_ERR_NO_CODE_TABLE);
  EXPECT_EQ(table, nullptr);
  EXPECT_EQ(count, 0u);
  // A market key is not a market code.
  EXPECT_EQ(QLX_GetCodeTable(handle, "SZ-2-0", &table, &count), QLX_ERR_NO_CODE_TABLE);
  EXPECT_EQ(QLX_Close(handle), QLX_ERR_SUCCESS);
}

// The UTC date of the date-time mark YYY MM DD hh mm ss (years since 1900,
// months from 0).
int64_t MarkDate(int64_t mark) {
  return mark / 1000000;
}

// Option codes answer from the code table (a share has no option terms);
// the statistics count what the server sent, and an attempt without a
// processor still counts its attempts.
TEST(ApiQueries, OptionCodesAndStatisticsAnswerFromTheConnection) {
  TestServers servers;
  const int server = servers.Start(ServerConfigOf("SZ-2-0:shares:20", 200));
  CallbackApp app;
  const QLX_HANDLE handle = OpenAndWaitForTables(app, {servers.Port(server)}, "SZ-2-0", 1);
  ASSERT_NE(handle, nullptr);

  QLX_OPTION_CODE option;
  std::memset(&option, 0x5A, sizeof option);
  ASSERT_EQ(QLX_GetOptionCodeInfo(handle, "000001.SZ", &option), QLX_ERR_SUCCESS);
  const std::vector<CodeEntry> codes = CodeTableSent(servers.Log(), server, 1, "SZ-2-0");
  ASSERT_FALSE(codes.empty());
  ASSERT_EQ(codes[0].code, "000001");
  ExpectEntry(option.basicCode, codes[0], "SZ");
  QLX_OPTION_CODE zeroTerms;
  std::memset(&zeroTerms, 0, sizeof zeroTerms);
  zeroTerms.basicCode = option.basicCode;
  EXPECT_EQ(std::memcmp(&option, &zeroTerms, sizeof option), 0) << "option terms of a share";
  EXPECT_EQ(QLX_GetOptionCodeInfo(handle, "999999.SZ", &option), QLX_ERR_NO_CODE_TABLE);
  EXPECT_EQ(QLX_GetOptionCodeInfo(handle, "000001.SH", &option), QLX_ERR_NO_CODE_TABLE);

  // Once the stream is over, every application packet sent was received.
  int64_t packets = 0, bytes = 0;
  WaitUntil(
      [&] {
        packets = bytes = 0;
        for (const qlxserver::LogValue& v : servers.Log())
          if (v.Str("ev") == "packet" && v.Str("dir") == "out" && v.Has("msg_id")) {
            ++packets;
            bytes += v.Int("payload_len");
          }
        ConStatInfo now;
        return QLX_GetConStatInfo(handle, 0, &now) == 0 && now.nRecvPackets == packets &&
               now.nRecvBytes == bytes;
      },
      10000);
  ConStatInfo stat;
  std::memset(&stat, 0, sizeof stat);
  const time_t now = time(nullptr);
  ASSERT_EQ(QLX_GetConStatInfo(handle, 0, &stat), QLX_ERR_SUCCESS);
  EXPECT_EQ(stat.nRecvPackets, packets);
  EXPECT_EQ(stat.nRecvBytes, bytes);
  EXPECT_EQ(stat.nConnectTimes, 1);
  struct tm utc;
  gmtime_r(&now, &utc);
  EXPECT_EQ(MarkDate(stat.nLoginTime),
            int64_t(utc.tm_year) * 10000 + utc.tm_mon * 100 + utc.tm_mday);
  EXPECT_EQ(QLX_GetConStatInfo(handle, 1, &stat), QLX_ERR_INVALID_PARAMS);

  servers.Stop(server);
  ASSERT_TRUE(WaitUntil([&] { return app.CountSys(MSG_SYS_DISCONNECT_NETWORK) == 1; }, 5000));
  std::memset(&stat, 0, sizeof stat);
  EXPECT_EQ(QLX_GetConStatInfo(handle, 0, &stat), -1);
  EXPECT_EQ(stat.nConnectTimes, 1);
  EXPECT_EQ(QLX_Close(handle), QLX_ERR_SUCCESS);
}

// Queries on another thread while the instance closes: they answer from the
// instance until the close takes it, then refuse the handle; none reaches a
// freed connection (the sanitizers would tell).
TEST(ApiQueries, QueriesRacingACloseNeverReachAFreedConnection) {
  TestServers servers;
  const int server = servers.Start(ServerConfigOf("SZ-2-0:shares:20", 100));
  for (int round = 0; round < 3; ++round) {
    CallbackApp app;
    const QLX_HANDLE handle = OpenAndWaitForTables(app, {servers.Port(server)}, "SZ-2-0", 1);
    ASSERT_NE(handle, nullptr);
    std::atomic<bool> closed(false), stop(false);
    std::atomic<int> answered(0), refusedAfterClose(0), answeredAfterClose(0);
    std::thread queries([&] {
      while (!stop) {
        const bool after = closed;
        QLX_CODE* table = nullptr;
        unsigned count = 0;
        ConStatInfo stat;
        QLX_OPTION_CODE option;
        const int results[] = {QLX_GetCodeTable(handle, "SZ", &table, &count),
                               QLX_GetConStatInfo(handle, 0, &stat),
                               QLX_GetOptionCodeInfo(handle, "000001.SZ", &option),
                               QLX_SetSubscription(handle, "000001.SZ", SUBSCRIPTION_ADD)};
        QLX_FreeArr(table);
        for (int result : results) {
          if (result != QLX_ERR_INVALID_PARAMS) ++answered;
          if (after) ++(result == QLX_ERR_INVALID_PARAMS ? refusedAfterClose : answeredAfterClose);
        }
      }
    });
    WaitUntil([&] { return answered > 20; }, 5000);
    EXPECT_EQ(QLX_Close(handle), QLX_ERR_SUCCESS);
    closed = true;
    WaitUntil([&] { return refusedAfterClose > 20; }, 5000);
    stop = true;
    queries.join();
    EXPECT_GT(answered.load(), 20);
    EXPECT_EQ(answeredAfterClose.load(), 0);
  }
}

}  // namespace
}  // namespace apitest
