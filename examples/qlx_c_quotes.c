/* A QLXAPI host in C11: opens one server with a list of markets and a list of
 * codes, prints the best bid and ask of those codes as their quotes arrive,
 * switches the subscription to other codes half-way, then queries each
 * market's code table and the connection's statistics and closes.
 *
 *   qlx_c_quotes HOST PORT USER PASSWORD MARKETS CODES NEW_CODES [SECONDS]
 *   qlx_c_quotes 127.0.0.1 9100 demo demo "SZ-2-0;SH-2-0" \
 *       "000001.SZ;600000.SH" "000002.SZ;600001.SH" 10
 *
 * Build it against the installed library with pkg-config:
 *   cc -std=c11 qlx_c_quotes.c $(pkg-config --cflags --libs qlxapi)
 *
 * The server decides what a subscribed code opens (the bundled test server
 * opens the code's whole market), and the library delivers whatever the
 * opened markets send: the program itself picks the codes it prints.
 *
 * A C host cannot set glog up, so the library does at the first open: its
 * log goes to files ./log/QLXAPI3_* (the program creates ./log, which the
 * library does not), warnings and errors also to standard error. Setting the
 * environment variable GLOG_minloglevel=2 keeps everything below ERROR out of
 * both. The network layer prints "Recv Error:..." on standard output whenever
 * a connection ends. */
#define _POSIX_C_SOURCE 200809L

#include <errno.h>
#include <signal.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>

#include "client/QLXAPI.h"

enum { kMaxCodes = 8, kCodeSize = 32 };

typedef struct CodeList {
  int count;
  char codes[kMaxCodes][kCodeSize];
} CodeList;

/* The codes printed: the open's, then, after the switch, the new ones. The
 * data callback reads them on the library's data thread while main switches,
 * so the switch is one atomic store of the index of the list in use. */
static CodeList g_lists[2];
static atomic_int g_listInUse;
static atomic_long g_records;
static volatile sig_atomic_t g_stop;

static void OnStopSignal(int signal_number) {
  (void)signal_number;
  g_stop = 1;
}

/* Waits the given time, or less when Ctrl-C asked for a stop. */
static void WaitSeconds(int seconds) {
  const struct timespec step = {0, 100 * 1000 * 1000};
  for (int i = 0; i < seconds * 10 && !g_stop; ++i) nanosleep(&step, NULL);
}

/* Splits "A;B;C" into the list (at most kMaxCodes codes). */
static void ParseCodes(CodeList* list, const char* text) {
  list->count = 0;
  while (*text != '\0' && list->count < kMaxCodes) {
    const size_t length = strcspn(text, ";");
    if (length > 0 && length < kCodeSize) {
      memcpy(list->codes[list->count], text, length);
      list->codes[list->count][length] = '\0';
      ++list->count;
    }
    text += length;
    if (*text == ';') ++text;
  }
}

static int IsPrinted(const char* code) {
  const CodeList* list = &g_lists[atomic_load(&g_listInUse)];
  for (int i = 0; i < list->count; ++i)
    if (strcmp(list->codes[i], code) == 0) return 1;
  return 0;
}

/* Prices are integers in units of 1/10000, times of day HHMMSSmmm. */
static double Price(uint32_t price) { return price / 10000.0; }

/* Runs on a data thread of the library; the data callbacks of one instance
 * never overlap. The records are valid only until it returns. */
static void OnData(QLX_HANDLE handle, QLX_MSG* msg) {
  (void)handle;
  const int count = msg->pAppHead->nItemCount;
  atomic_fetch_add(&g_records, count);
  if (msg->nMsgID != MSG_DATA_MARKET) return;
  const QLX_MARKET_DATA* quotes = (const QLX_MARKET_DATA*)msg->pData;
  for (int i = 0; i < count; ++i) {
    const QLX_MARKET_DATA* q = &quotes[i];
    if (!IsPrinted(q->szKoraCode)) continue;
    printf("%-10s %09d  bid %10.4f x %-8u ask %10.4f x %-8u last %10.4f\n", q->szKoraCode,
           q->nTime, Price(q->nBidPrice[0]), q->nBidVol[0], Price(q->nAskPrice[0]),
           q->nAskVol[0], Price(q->nMatch));
  }
}

/* Runs on the open thread (connect result) and the connection's receive
 * thread (login and code-table results, heartbeats, disconnects), possibly
 * while OnData runs. */
static void OnSystem(QLX_HANDLE handle, QLX_MSG* msg) {
  (void)handle;
  switch (msg->nMsgID) {
    case MSG_SYS_CONNECT_RESULT: {
      const QLX_CONNECT_RESULT* r = (const QLX_CONNECT_RESULT*)msg->pData;
      printf("connect %s:%s: %s\n", r->szIp, r->szPort, r->nConnResult == 1 ? "ok" : "failed");
      break;
    }
    case MSG_SYS_LOGIN_RESULT: {
      /* szInfo is the server's text, in GBK. */
      const QLX_LOGIN_RESULT* r = (const QLX_LOGIN_RESULT*)msg->pData;
      printf("login: %s; authorised markets:", r->nLoginResult == 1 ? "accepted" : "refused");
      for (int i = 0; i < r->nMarkets; ++i) printf(" %s", r->szMarket[i]);
      printf("\n");
      break;
    }
    case MSG_SYS_CODETABLE_RESULT: {
      const QLX_CODE_RESULT* r = (const QLX_CODE_RESULT*)msg->pData;
      for (int i = 0; i < r->nMarkets; ++i)
        printf("code table %s: %d codes, dated %d\n", r->szMarket[i], r->nCodeCount[i],
               r->nCodeDate[i]);
      break;
    }
    case MSG_SYS_DISCONNECT_NETWORK:
      printf("disconnected; the library reconnects\n");
      break;
    default:
      break;
  }
}

/* The code table of every market of the open. QLX_GetCodeTable takes the
 * market code ("SZ"), not the key of the open ("SZ-2-0"). */
static void PrintCodeTables(QLX_HANDLE handle, const char* markets) {
  while (*markets != '\0') {
    const size_t length = strcspn(markets, ";");
    char market[16] = "";
    const size_t code_length = strcspn(markets, "-;");
    if (code_length < sizeof market) memcpy(market, markets, code_length);
    QLX_CODE* table = NULL;
    unsigned int count = 0;
    const int result = QLX_GetCodeTable(handle, market, &table, &count);
    if (result == QLX_ERR_SUCCESS) {
      printf("%s: %u codes, the first %s (type 0x%02x)\n", market, count,
             count > 0 ? table[0].szKoraCode : "-", count > 0 ? (unsigned)table[0].nType : 0u);
      QLX_FreeArr(table);
    } else {
      printf("%s: no code table (%d)\n", market, result);
    }
    markets += length;
    if (*markets == ';') ++markets;
  }
}

/* nLoginTime is a UTC mark: years since 1900, a month from 0, the day and
 * HHMMSS, as digits of one number. */
static void PrintStatistics(QLX_HANDLE handle) {
  ConStatInfo stat;
  const int result = QLX_GetConStatInfo(handle, 0, &stat);
  if (result != QLX_ERR_SUCCESS) {
    printf("statistics: not logged in (%d)\n", result);
    return;
  }
  const long long mark = stat.nLoginTime;
  printf("statistics: %lld packets, %lld bytes, %d connection attempts, logged in "
         "%04lld-%02lld-%02lld %06lld UTC\n",
         (long long)stat.nRecvPackets, (long long)stat.nRecvBytes, stat.nConnectTimes,
         mark / 10000000000LL + 1900, mark / 100000000LL % 100 + 1, mark / 1000000LL % 100,
         mark % 1000000LL);
}

int main(int argc, char** argv) {
  if (argc < 8) {
    fprintf(stderr, "usage: %s HOST PORT USER PASSWORD MARKETS CODES NEW_CODES [SECONDS]\n",
            argv[0]);
    return 2;
  }
  const int seconds = argc > 8 ? atoi(argv[8]) : 10;
  setvbuf(stdout, NULL, _IOLBF, 0);
  signal(SIGINT, OnStopSignal);
  signal(SIGTERM, OnStopSignal);
  if (mkdir("log", 0755) != 0 && errno != EEXIST) {
    perror("log");
    return 1;
  }
  ParseCodes(&g_lists[0], argv[6]);
  ParseCodes(&g_lists[1], argv[7]);

  QLX_OPEN_SETTING setting;
  memset(&setting, 0, sizeof setting);
  snprintf(setting.szIp, sizeof setting.szIp, "%s", argv[1]);
  snprintf(setting.szPort, sizeof setting.szPort, "%s", argv[2]);
  snprintf(setting.szUser, sizeof setting.szUser, "%s", argv[3]);
  snprintf(setting.szPwd, sizeof setting.szPwd, "%s", argv[4]);
  setting.pfnDataHandler = OnData;
  setting.pfnSysHandler = OnSystem;
  setting.szMarkets = argv[5];
  setting.szSubScriptions = argv[6];
  setting.nTypeFlags = DATA_TYPE_NONE;

  int err = 0;
  QLX_HANDLE handle = QLX_Open(&setting, &err);
  if (handle == NULL) {
    /* -98: the settings were refused; -99: no server could be opened (the
     * connect and login results above, and the log, say why). */
    fprintf(stderr, "open failed: %d\n", err);
    return 1;
  }
  WaitSeconds(seconds / 2);

  const int switched = QLX_SetSubscription(handle, argv[7], SUBSCRIPTION_SET);
  atomic_store(&g_listInUse, 1);
  printf("subscription switched to %s: %d\n", argv[7], switched);
  WaitSeconds(seconds - seconds / 2);

  PrintCodeTables(handle, argv[5]);
  PrintStatistics(handle);
  /* No callback of the instance runs once QLX_Close has returned. */
  const int closed = QLX_Close(handle);
  printf("closed: %d; %ld records delivered\n", closed, atomic_load(&g_records));
  QLX_EXIT();
  return 0;
}
