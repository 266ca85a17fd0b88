// One instance on redundant servers: QLX_OpenExt connects to every server at
// once and keeps delivering while any of them is up. Every second the program
// prints each server's state (QLX_GetConStatInfo) and what was delivered in
// that second; stop a server while it runs and start it again to watch the
// instance go on without it and take it back.
//
//   qlx_failover USER PASSWORD MARKETS SECONDS HOST:PORT HOST:PORT [HOST:PORT...]
//   qlx_failover demo demo "SZ-2-0" 60 127.0.0.1:9100 127.0.0.1:9101
//
// What the instance does around a failure: the current connection (the
// source of transactions and orders) moves to another connected server; the
// manager thread reopens the failed connection 4 s after it failed, and again
// every 4 s until it succeeds; the reopened connection asks for the code
// tables and snapshots again, and a snapshot that another server already
// delivered as new is not delivered twice. A server that falls silent without
// closing its connection is noticed by the heartbeat check (25 s with the
// default settings), which closes and reopens that connection without a
// disconnect message. The program also counts transactions that arrive out
// of order, or twice, for their security (by nActionDay, nTime and nIndex).
//
// glog is set up by the program (ExampleHost.h): the library's log goes to
// files under ./qlx_failover_log, only errors to standard error.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <tuple>

#include "ExampleHost.h"
#include "client/QLXAPI.h"

namespace {

std::atomic<long> g_quotes(0), g_trades(0);

// The last transaction delivered per security. Only the data callback uses it
// while the instance is open (the data callbacks of one instance never
// overlap), and main reads it after QLX_Close (no callback runs after that).
using TradeMark = std::tuple<int, int, int>;  // nActionDay, nTime, nIndex
std::map<std::string, TradeMark> g_lastTrade;
long g_tradesOutOfOrder = 0;

void OnData(QLX_HANDLE, QLX_MSG* msg) {
  const int count = msg->pAppHead->nItemCount;
  if (msg->nMsgID == MSG_DATA_MARKET) g_quotes += count;
  if (msg->nMsgID != MSG_DATA_TRANSACTION) return;
  g_trades += count;
  const QLX_TRANSACTION* trades = static_cast<const QLX_TRANSACTION*>(msg->pData);
  for (int i = 0; i < count; ++i) {
    // The records are packed: their fields are read by value, never bound to
    // a reference, which could be misaligned.
    const int day = trades[i].nActionDay, time = trades[i].nTime, index = trades[i].nIndex;
    const TradeMark mark(day, time, index);
    auto last = g_lastTrade.find(trades[i].szKoraCode);
    if (last == g_lastTrade.end()) {
      g_lastTrade.emplace(trades[i].szKoraCode, mark);
    } else {
      if (!(last->second < mark)) ++g_tradesOutOfOrder;
      last->second = mark;
    }
  }
}

// A connect result names its server; a login result, a code-table result and
// a disconnect do not (QLX_GetConStatInfo tells the servers apart).
void OnSystem(QLX_HANDLE, QLX_MSG* msg) {
  switch (msg->nMsgID) {
    case MSG_SYS_CONNECT_RESULT: {
      const QLX_CONNECT_RESULT* r = static_cast<QLX_CONNECT_RESULT*>(msg->pData);
      std::printf("connect %s:%s: %s\n", r->szIp, r->szPort, r->nConnResult == 1 ? "ok" : "failed");
      break;
    }
    case MSG_SYS_LOGIN_RESULT:
      std::printf("a server's login: %s\n",
                  static_cast<QLX_LOGIN_RESULT*>(msg->pData)->nLoginResult == 1 ? "accepted"
                                                                                : "refused");
      break;
    case MSG_SYS_DISCONNECT_NETWORK:
      std::printf("a server closed its connection\n");
      break;
    default:
      break;
  }
}

// "logged in, attempts 2" and the like, for connection i.
std::string ServerState(QLX_HANDLE handle, int i) {
  ConStatInfo stat;
  std::memset(&stat, 0, sizeof stat);
  const int result = QLX_GetConStatInfo(handle, i, &stat);
  const char* state = result == QLX_ERR_SUCCESS ? "logged in"
                      : result == -1            ? "not connected"
                      : result == -2            ? "connected, not logged in"
                                                : "unknown";
  return std::string(state) + ", attempts " + std::to_string(stat.nConnectTimes);
}

bool ParseServer(const char* text, QLX_SERVER_INFO& server) {
  const char* colon = std::strrchr(text, ':');
  if (colon == nullptr || size_t(colon - text) >= sizeof server.szIp) return false;
  std::memcpy(server.szIp, text, size_t(colon - text));
  std::snprintf(server.szPort, sizeof server.szPort, "%s", colon + 1);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 7 || argc > 9) {
    std::fprintf(stderr,
                 "usage: %s USER PASSWORD MARKETS SECONDS HOST:PORT HOST:PORT [HOST:PORT...]\n"
                 "       (two to four servers)\n",
                 argv[0]);
    return 2;
  }
  PrepareConsole();
  if (!SetUpHostLogging(argv[0], "qlx_failover_log")) return 1;
  const int seconds = std::atoi(argv[4]);

  QLX_OPEN_SETTING_EXT setting;
  std::memset(&setting, 0, sizeof setting);
  setting.nServerNum = uint32_t(argc - 5);
  for (uint32_t i = 0; i < setting.nServerNum; ++i) {
    QLX_SERVER_INFO& server = setting.qlxServerInfo[i];
    if (!ParseServer(argv[5 + i], server)) {
      std::fprintf(stderr, "not HOST:PORT: %s\n", argv[5 + i]);
      return 2;
    }
    std::snprintf(server.szUser, sizeof server.szUser, "%s", argv[1]);
    std::snprintf(server.szPwd, sizeof server.szPwd, "%s", argv[2]);
  }
  setting.pfnDataHandler = OnData;
  setting.pfnSysHandler = OnSystem;
  setting.szMarkets = argv[3];
  setting.nTypeFlags = DATA_TYPE_TRANSACTION;
  setting.nTime = 0;  // a replay time works with one server only

  int err = 0;
  // Returns once the first server has logged in; the others go on opening.
  QLX_HANDLE handle = QLX_OpenExt(&setting, &err);
  if (handle == nullptr) {
    std::fprintf(stderr, "open failed: %d\n", err);
    return 1;
  }
  for (int second = 1; second <= seconds && WaitSeconds(1); ++second) {
    std::string line = "status " + std::to_string(second) + "s:";
    for (uint32_t i = 0; i < setting.nServerNum; ++i)
      line += " [" + std::to_string(i) + "] " + ServerState(handle, int(i)) + ";";
    std::printf("%s %ld quotes, %ld trades in the last second\n", line.c_str(),
                g_quotes.exchange(0), g_trades.exchange(0));
  }

  const int closed = QLX_Close(handle);
  std::printf("closed: %d; transactions out of order or repeated: %ld, in %zu securities\n",
              closed, g_tradesOutOfOrder, g_lastTrade.size());
  QLX_EXIT();
  return 0;
}
