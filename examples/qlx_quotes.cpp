// A first QLXAPI program: opens an instance on one market-data server,
// prints the connect, login and code-table results, prints quotes, index
// values and transactions as they arrive, queries the code table and the
// connection's statistics, and closes after a given time (or at Ctrl-C).
//
//   qlx_quotes HOST PORT USER PASSWORD MARKETS [SECONDS] [CODES]
//   qlx_quotes 127.0.0.1 9100 demo demo "SZ-2-0;SH-2-0" 10
//
// MARKETS are market keys such as SZ-2-0 (market, data level 1 or 2, a
// number), separated by ";"; CODES, optional, are codes such as 000001.SZ.
// The program sets glog up before it opens (ExampleHost.h), so the library's
// log lines go to files under ./qlx_quotes_log and only errors reach standard
// error. The network layer prints a line "Recv Error:..." on standard output
// whenever a connection ends, a requested close included.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ExampleHost.h"
#include "client/QLXAPI.h"

namespace {

// Every record is counted; the first few of each kind are printed, then one
// in a thousand.
std::atomic<long> g_quotes(0), g_indexes(0), g_transactions(0), g_others(0);
bool Printed(std::atomic<long>& count) {
  const long n = ++count;
  return n <= 8 || n % 1000 == 0;
}

// Prices are in units of 1/10000; times HHMMSSmmm.
double Price(int64_t p) { return double(p) / 10000.0; }

void OnData(QLX_HANDLE, QLX_MSG* msg) {
  const int count = msg->pAppHead->nItemCount;
  for (int i = 0; i < count; ++i) {
    switch (msg->nMsgID) {
      case MSG_DATA_MARKET: {
        const QLX_MARKET_DATA& q = static_cast<QLX_MARKET_DATA*>(msg->pData)[i];
        if (Printed(g_quotes))
          std::printf("quote %-12s %09d last %9.3f  bid %9.3f x %-8u ask %9.3f x %-8u vol %lld\n",
                      q.szKoraCode, q.nTime, Price(q.nMatch), Price(q.nBidPrice[0]),
                      q.nBidVol[0], Price(q.nAskPrice[0]), q.nAskVol[0],
                      static_cast<long long>(q.iVolume));
        break;
      }
      case MSG_DATA_INDEX: {
        const QLX_INDEX_DATA& x = static_cast<QLX_INDEX_DATA*>(msg->pData)[i];
        if (Printed(g_indexes))
          std::printf("index %-12s %09d last %9.3f  vol %lld\n", x.szKoraCode, x.nTime,
                      Price(x.nLastIndex), static_cast<long long>(x.iTotalVolume));
        break;
      }
      case MSG_DATA_TRANSACTION: {
        const QLX_TRANSACTION& t = static_cast<QLX_TRANSACTION*>(msg->pData)[i];
        if (Printed(g_transactions))
          std::printf("trade %-12s %09d price %9.3f  vol %-8d %c\n", t.szKoraCode, t.nTime,
                      Price(t.nPrice), t.nVolume, char(t.nBSFlag));
        break;
      }
      default:
        ++g_others;
        break;
    }
  }
}

void OnSystem(QLX_HANDLE, QLX_MSG* msg) {
  switch (msg->nMsgID) {
    case MSG_SYS_CONNECT_RESULT: {
      const QLX_CONNECT_RESULT* r = static_cast<QLX_CONNECT_RESULT*>(msg->pData);
      std::printf("connect %s:%s: %s\n", r->szIp, r->szPort, r->nConnResult ? "ok" : "failed");
      break;
    }
    case MSG_SYS_LOGIN_RESULT: {
      const QLX_LOGIN_RESULT* r = static_cast<QLX_LOGIN_RESULT*>(msg->pData);
      std::printf("login: %s, %d markets authorised\n", r->nLoginResult == 1 ? "ok" : "refused",
                  r->nMarkets);
      break;
    }
    case MSG_SYS_CODETABLE_RESULT: {
      const QLX_CODE_RESULT* r = static_cast<QLX_CODE_RESULT*>(msg->pData);
      for (int i = 0; i < r->nMarkets; ++i)
        std::printf("code table %s: %d codes of %d\n", r->szMarket[i], r->nCodeCount[i],
                    r->nCodeDate[i]);
      break;
    }
    case MSG_SYS_DISCONNECT_NETWORK:
      std::printf("disconnected; the library reconnects\n");
      break;
    default:
      break;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 6) {
    std::fprintf(stderr, "usage: %s HOST PORT USER PASSWORD MARKETS [SECONDS] [CODES]\n", argv[0]);
    return 2;
  }
  const int seconds = argc > 6 ? std::atoi(argv[6]) : 10;
  PrepareConsole();
  if (!SetUpHostLogging(argv[0], "qlx_quotes_log")) return 1;

  QLX_OPEN_SETTING setting;
  std::memset(&setting, 0, sizeof setting);
  std::snprintf(setting.szIp, sizeof setting.szIp, "%s", argv[1]);
  std::snprintf(setting.szPort, sizeof setting.szPort, "%s", argv[2]);
  std::snprintf(setting.szUser, sizeof setting.szUser, "%s", argv[3]);
  std::snprintf(setting.szPwd, sizeof setting.szPwd, "%s", argv[4]);
  setting.pfnDataHandler = OnData;
  setting.pfnSysHandler = OnSystem;
  setting.szMarkets = argv[5];
  setting.szSubScriptions = argc > 7 ? argv[7] : nullptr;
  setting.nTypeFlags = DATA_TYPE_TRANSACTION;

  int err = 0;
  QLX_HANDLE handle = QLX_Open(&setting, &err);
  if (handle == nullptr) {
    // -98: the settings were refused; -99: no server could be opened (the
    // connect and login results above, and the log, say why).
    std::fprintf(stderr, "open failed: %d\n", err);
    return 1;
  }
  WaitSeconds(seconds);

  // The code table of the first market (asked for by its market code, "SZ",
  // not by its key), and the connection's statistics. Names are GBK text:
  // the test server's are ASCII.
  const std::string market = std::string(argv[5]).substr(0, std::string(argv[5]).find('-'));
  QLX_CODE* codes = nullptr;
  unsigned int count = 0;
  if (QLX_GetCodeTable(handle, market.c_str(), &codes, &count) == QLX_ERR_SUCCESS) {
    std::printf("%s has %u codes; the first: %s %s\n", market.c_str(), count,
                count > 0 ? codes[0].szKoraCode : "", count > 0 ? codes[0].szCNName : "");
    QLX_FreeArr(codes);
  }
  ConStatInfo stat;
  if (QLX_GetConStatInfo(handle, 0, &stat) == QLX_ERR_SUCCESS)
    std::printf("received %lld packets, %lld bytes; %d connection attempts\n",
                static_cast<long long>(stat.nRecvPackets), static_cast<long long>(stat.nRecvBytes),
                stat.nConnectTimes);
  std::printf("delivered: %ld quotes, %ld index values, %ld transactions, %ld other records\n",
              g_quotes.load(), g_indexes.load(), g_transactions.load(), g_others.load());

  QLX_Close(handle);
  QLX_EXIT();
  return 0;
}
