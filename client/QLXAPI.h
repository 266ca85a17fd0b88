/* The callback interface of QLXAPI, a client library for real-time securities
 * market data: handle and callback types, message ids, result codes, proxy
 * kinds, subscription operations, data-kind flags, every record that crosses
 * the exported functions and the callbacks, and the exported functions
 * themselves, each with its results. README.md is the user's guide; the
 * examples are installed under share/qlxapi/examples.
 *
 * Records. An ABI: byte-packed, little-endian, 64-bit pointers, text fields
 * NUL-terminated within their fixed size, Chinese text (names, the login
 * result's szInfo) in GBK. Packed fields may stand at odd addresses: read
 * them by value; a C++ reference or a pointer to one may be misaligned. The header compiles as C (C99 and later) and as
 * C++, and checks every size and offset at compile time (C++, and C11 or
 * later). A C or C++ host of this header needs nothing but the library.
 *
 * Units and forms.
 * - Prices: integers in units of 1/10000 (123400 is 12.34).
 * - Dates: YYYYMMDD. Times of day: HHMMSSmmm (93000500 is 09:30:00.500), as
 *   the server sends them, on the exchange's clock.
 * - nTradingDay: the date of the market's code table. nActionDay: the date
 *   of the data; for a snapshot the date the server stamped it with (the
 *   code table's date when it has none), for a transaction, order or order
 *   queue the code table's date.
 * - QLX_MSG.nTimeMark: the time of day of the delivery, in UTC, HHMMSSmmm.
 * - ConStatInfo.nLoginTime: the UTC time of the last login, to the second,
 *   as one number: years since 1900 x 10^10 + month counted from 0 x 10^8 +
 *   day x 10^6 + HHMMSS (2024-03-05 12:34:56 is 1240205123456).
 * - nType: the security's type; its high nibble (nType & 0xF0) is its class:
 *   0x00 index (delivered as QLX_INDEX_DATA), 0x70 futures and 0x90 options
 *   (QLX_FUTURE_DATA), every other class as QLX_MARKET_DATA (among them
 *   0x20 funds, 0x30 bonds).
 * - Markets: an open names them by key, "MKT-L[-N]": the market code, the
 *   data level 1 or 2 and a number 0 to 100 (0 when left out), separated by
 *   ";" ("SZ-2-0;SH-1-0"); case counts ("sz-2-0" is another key, which a
 *   server does not authorise). The login result lists keys; the code-table
 *   result, QLX_GetCodeTable and QLX_CODE.szMarket use the market code alone
 *   ("SZ").
 * - Codes: "CODE.MKT" (000001.SZ), in upper case in every record
 *   (szKoraCode); szCode is the exchange's code alone.
 *
 * Threads. Both callbacks run on the library's threads:
 * - the data callback on a data thread of the instance, under its delivery
 *   lock: the data callbacks of one instance never overlap, whichever
 *   servers the records came from, and a security's records keep their
 *   order. With one server it is that connection's data thread; with
 *   several, one data thread at a time delivers every connection's records,
 *   so a record may come on another connection's data thread;
 * - the system callback: the connect result on the open's thread during
 *   the open, on the instance's manager thread on a reconnect; the login
 *   and code-table results, heartbeats and disconnects on the receive
 *   thread of that server's connection; the pack-over notice on the data
 *   thread that delivered what it counts. System callbacks can run while
 *   the data callback runs, and
 *   while each other run (one receive thread per server).
 * The callbacks may run before the open function returns. A callback may
 * call QLX_GetCodeTable, QLX_GetOptionCodeInfo, QLX_GetConStatInfo,
 * QLX_FreeArr, QLX_SetSubscription and QLX_SetEnv, and QLX_Close of another
 * instance (it waits for that instance's threads). A close that would wait
 * for its own thread returns -98 at once and logs an ERROR naming both
 * handles: a close of the instance on one of its own threads, and the close
 * that completes a cycle of closes made from callbacks (A's callback closes
 * B while B's closes A, or a chain A -> B -> C -> A); exactly one close of
 * such a cycle is refused, the others go through, and the refused instance
 * stays open until closed again. QLX_EXIT called from a callback does
 * nothing but log an ERROR. Best open and close instances, and exit, from
 * the application's threads. No callback of an instance runs after
 * QLX_Close of it has returned.
 *
 * A slow callback holds its thread back. A slow data callback holds back the
 * delivery of every connection of its instance; meanwhile a connection keeps
 * at most 64 MiB received and not yet decoded, beyond which its receive
 * thread stops reading and TCP pushes back on the server (a WARNING at most
 * every 30 s while reading is paused). The pause does not count towards the
 * heartbeat expiry: a data callback slower than the feed gets every record,
 * in order, later and later, without a reconnect. A slow system callback
 * holds back the receiving of its server.
 *
 * Redundant servers (QLX_OpenExt with two to four). All are connected at
 * once; the open returns when the first has logged in. A snapshot (quote,
 * index value, futures quote) is delivered unless another server that is up
 * holds the security's data at least as new. Every transaction and order
 * that any live connection receives reaches the application once, from
 * whichever connection has it first: an item is known by what the servers
 * send of it (a transaction by its time to the millisecond, price, volume,
 * buy/sell flag, order kind, function code and order numbers; an order by
 * its time, nOrder, price, volume, order kind and function code), equal
 * items are counted, and what was delivered is remembered for 5 s (at most
 * 8 MiB a market, some 50,000 to 125,000 items by the market's size:
 * shorter in a faster market), so a connection lagging by less fills the
 * gaps of a leading one (a gap filled late comes out of order). The latest
 * trading day of the connections that are up holds for a market: a server
 * on an earlier day delivers none of its transactions and orders (a
 * WARNING names it), until the servers of the later day are gone (a
 * WARNING says which day holds then); a day that holds again goes on where
 * it stopped, none of its items delivered twice. With one server every
 * decoded item is delivered as it is decoded. Orders without
 * a number (nOrder 0), order queues and BBQ records come from the current
 * connection only: the first to log in, and, when it fails, the next
 * connected one in server order. A failed connection (a TCP failure, a
 * heartbeat expiry) first delivers every message it had received whole,
 * then its disconnect message comes (after a TCP failure), and nothing of
 * its session after it; a close drops what is left, logged. The instance's
 * manager thread, looking every second, reopens a failed connection for
 * the life of the instance: 4 to 5 s after a TCP failure (once its last
 * record was delivered) or a failed attempt, at its next look after a
 * heartbeat expiry once the last record was delivered; a reopened
 * connection asks for every market's code table and snapshot again. The
 * messages do not say which server sent them (nConnectionID is the open's
 * tag, the same for every server): the connect result names its server,
 * and QLX_GetConStatInfo tells each server's state.
 *
 * A stale feed. Once the login has asked for heartbeats, a connection that
 * has received nothing for heartbeat interval x missed heartbeats + 5 s (25 s
 * with the defaults, QLX_SetEnv 0 and 1) is closed, delivers what it had
 * received, and is reopened about 1 s after that, without a disconnect
 * message: only the new connect and login results show it. An application
 * that trades on the data keeps a staleness timer of its own (the time since
 * each market's last record). With several servers, while the only server
 * on a market's later trading day is silent but connected, nothing of that
 * market is delivered, though a server on the earlier day streams, until
 * the silent one's heartbeat expires.
 *
 * Logging. The library logs through glog. When the host has not set glog up
 * (google::InitGoogleLogging) before its first open (or first call with a
 * handle), the library does: every line into files named
 * ./log/QLXAPI3_<date-time>.<pid> (the library does not create ./log;
 * without it glog prints "Could not create log file" on standard error),
 * WARNING and above also on standard error, in colour, and into glog's own
 * hidden files .<host>.<user>.log.WARNING.<date-time>.<pid> (and .ERROR.)
 * in glog's directory: GLOG_log_dir, else TMPDIR, else /tmp; nothing
 * removes them, so a C host or a service sets GLOG_log_dir. A host that set
 * glog up first keeps its own files, thresholds and sinks for the library's
 * lines as well; the environment variable GLOG_minloglevel=2 keeps every
 * line below ERROR out of either set-up. A failed open attempt is a WARNING
 * naming the server and the cause. A few WARNINGs are routine (a snapshot
 * received, a data thread asked to end, the manager thread's end): the
 * README lists them. QLX_Close(NULL) before any open sets
 * nothing up: glog then writes its "Logging before InitGoogleLogging()"
 * line and the close's line on standard error. Besides, the network layer
 * prints on standard output "Recv Error:<text>" whenever a connection ends
 * (a requested close too), a GBK line when a server closes a connection,
 * and, after QLX_EXIT, a GBK block at each open; and on standard error
 * "Connet server fail!" with an error text (often beside the point) when a
 * server cannot be reached. */
#ifndef CLIENT_QLXAPI_H_
#define CLIENT_QLXAPI_H_

#include <stddef.h>
#include <stdint.h>

#include "netframe/QLXAPIExport.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Names one open instance; returned by the open functions. Handles are never
 * reused: every function refuses a closed handle, or one it never returned,
 * with -98. */
typedef void* QLX_HANDLE;

/* Message ids of both callbacks, with the body (pData) of each. The requests
 * and replies of the message-based interface (-84 to -74) and MSG_INVALID
 * never reach a callback. */
typedef enum QLX_MSG_ID {
  MSG_INVALID = -100,
  MSG_SYS_DISCONNECT_NETWORK = -99,   /* system: no body; a server closed or lost
                                       * its connection (not sent when the
                                       * heartbeat check closes one) */
  MSG_SYS_CONNECT_RESULT = -98,       /* system: QLX_CONNECT_RESULT, for every
                                       * attempt that reached its server,
                                       * reconnects too; none for a server
                                       * that cannot be reached */
  MSG_SYS_LOGIN_RESULT = -97,         /* system: QLX_LOGIN_RESULT, at every login */
  MSG_SYS_CODETABLE_RESULT = -96,     /* system: QLX_CODE_RESULT, once every market
                                       * of a connection has its code table */
  MSG_SYS_QUOTATIONDATE_CHANGE = -95, /* defined, never raised */
  MSG_SYS_MARKET_CLOSE = -94,         /* defined, never raised */
  MSG_SYS_HEART_BEAT = -93,           /* system: no body; the server's heartbeat */
  MSG_DATA_INDEX = -92,               /* data: QLX_INDEX_DATA[] */
  MSG_DATA_MARKET = -91,              /* data: QLX_MARKET_DATA[] */
  MSG_DATA_FUTURE = -90,              /* data: QLX_FUTURE_DATA[] */
  MSG_DATA_TRANSACTION = -89,         /* data: QLX_TRANSACTION[] */
  MSG_DATA_ORDERQUEUE = -88,          /* data: QLX_ORDER_QUEUE[] */
  MSG_DATA_ORDER = -87,               /* data: QLX_ORDER[] */
  MSG_DATA_BBQTRANSACTION = -86,      /* data: QLX_BBQTRANSACTION_DATA[] */
  MSG_DATA_BBQBID = -85,              /* data: QLX_BBQBID_DATA[] */
  MSG_SYS_OPEN_REQ = -84,
  MSG_SYS_OPEN_RES = -83,
  MSG_SYS_CODE_REQ = -82,
  MSG_SYS_CODE_RES = -81,
  MSG_SYS_OPTION_REQ = -80,
  MSG_SYS_OPTION_RES = -79,
  MSG_SYS_SUB = -78,
  MSG_SYS_CLOSE = -77,
  MSG_SYS_SETENV = -76,
  MSG_SYS_PROXY_OPEN_REQ = -75,
  MSG_SYS_PROXY_OPEN_RES = -74,
  /* system, when switched on (QLX_SetEnv 3): two int32, the data messages
   * delivered for one decoded batch and the connection index 0 to 3 */
  MSG_SYS_PACK_OVER = -10
} QLX_MSG_ID;

/* Result codes; each exported function below lists those it returns.
 * QLX_GetConStatInfo also returns -1 (not connected) and -2 (connected, not
 * logged in), which are not members. -200 reports an unexpected failure
 * inside the library (logged); -97 and -96 are never returned. */
typedef enum QLX_ERR {
  QLX_ERR_UNKOWN = -200,
  QLX_ERR_INITIALIZE_FAILURE = -100,
  QLX_ERR_NETWORK_ERROR = -99,
  QLX_ERR_INVALID_PARAMS = -98,
  QLX_ERR_VERIFY_FAILURE = -97,
  QLX_ERR_NO_AUTHORIZED_MARKET = -96,
  QLX_ERR_NO_CODE_TABLE = -95,
  QLX_ERR_SUCCESS = 0
} QLX_ERR;

typedef enum QLX_PROXY_TYPE {
  QLX_PROXY_SOCK4 = 0,
  QLX_PROXY_SOCK4A = 1,
  QLX_PROXY_SOCK5 = 2,
  QLX_PROXY_HTTP11 = 3
} QLX_PROXY_TYPE;

/* The operation of QLX_SetSubscription on the instance's list of subscribed
 * codes, which every login of every server sends again. A C caller may pass
 * any int: in C++ the enum is int-based, so that every such value is one the
 * library can test (and refuse with -98). */
typedef enum SUBSCRIPTION_STYLE
#ifdef __cplusplus
    : int
#endif
{
  SUBSCRIPTION_SET = 0,  /* replace the subscribed codes */
  SUBSCRIPTION_ADD = 1,  /* add the codes not yet subscribed */
  SUBSCRIPTION_DEL = 2,  /* remove the codes that are subscribed */
  SUBSCRIPTION_FULL = 3  /* clear the code list; the code text may be null */
} SUBSCRIPTION_STYLE;

/* Bits of nTypeFlags: the data kinds an open asks for besides the snapshots
 * (quotes, index values, futures), which always come. Other bits are
 * ignored. */
typedef enum DATA_TYPE_FLAG {
  DATA_TYPE_NONE = 0,
  DATA_TYPE_TRANSACTION = 2,
  DATA_TYPE_ORDER = 4,
  DATA_TYPE_ORDERQUEUE = 8
} DATA_TYPE_FLAG;

#pragma pack(push, 1)

/* Head of the body of a callback message. A system message has one item the
 * size of its body, or none (size 0) without a body. */
typedef struct QLX_APP_HEAD {
  int32_t nHeadSize; /* always 12 */
  int32_t nItemCount;
  int32_t nItemSize;
} QLX_APP_HEAD;

/* The message passed to both callbacks; it, its head and its body are valid
 * only while the callback runs: copy what is needed later. */
typedef struct QLX_MSG {
  uint16_t nFlags;       /* always 0x6001 */
  int32_t nMsgID;        /* QLX_MSG_ID */
  int32_t nDataLen;      /* item count x item size; 0 without a body */
  int32_t nTimeMark;     /* data: UTC time of day HHMMSSmmm at delivery; system: 0 */
  int32_t nReserved;     /* always 0 */
  int32_t nConnectionID; /* nConnectionID of the open settings: the same for
                          * every server of the instance */
  QLX_APP_HEAD* pAppHead;
  void* pData;           /* an array of nItemCount records of one type (one
                          * decoded record's worth; may be 0 for order
                          * queues), or a system record */
} QLX_MSG;

/* A callback: data or system. Called on the library's threads (see Threads
 * above) with the handle of the instance and the message; either may be
 * null, and then its messages are not produced. */
typedef void (*QLX_MSG_CALLBACK)(QLX_HANDLE handle, QLX_MSG* pMsg);

/* One market-data server. */
typedef struct QLX_SERVER_INFO {
  char szIp[32];   /* host name or dotted address */
  char szPort[8];  /* decimal text of 1 to 65535, no sign, space or leading
                    * zero ("9100"); an open refuses another with -98 */
  char szUser[64];
  char szPwd[64];
} QLX_SERVER_INFO;

/* Settings of QLX_OpenExt and QLX_OpenProxyExt. */
typedef struct QLX_OPEN_SETTING_EXT {
  QLX_SERVER_INFO qlxServerInfo[4];
  uint32_t nServerNum;             /* 1 to 4; an open writes 4 back over a larger count */
  QLX_MSG_CALLBACK pfnDataHandler;
  QLX_MSG_CALLBACK pfnSysHandler;
  const char* szMarkets;           /* keys "MKT-L[-N];...", may be null */
  const char* szSubScriptions;     /* codes "CODE.MKT;...", may be null; not
                                    * both null or empty */
  uint32_t nTypeFlags;             /* DATA_TYPE_FLAG bits */
  uint32_t nTime;                  /* replay time, sent to the server as the
                                    * login's transfer mode: 0 for live
                                    * data, and 0 with more than one server */
  uint32_t nConnectionID;          /* copied into every QLX_MSG */
} QLX_OPEN_SETTING_EXT;

/* Settings of QLX_Open and QLX_OpenProxy: the one-server form. */
typedef struct QLX_OPEN_SETTING {
  char szIp[32];
  char szPort[8];  /* as QLX_SERVER_INFO's; its first 6 characters are read */
  char szUser[64];
  char szPwd[64];
  QLX_MSG_CALLBACK pfnDataHandler;
  QLX_MSG_CALLBACK pfnSysHandler;
  const char* szMarkets;
  const char* szSubScriptions;
  uint32_t nTypeFlags;
  uint32_t nTime;
  uint32_t nConnectionID;
} QLX_OPEN_SETTING;

/* The proxy of QLX_OpenProxy and QLX_OpenProxyExt. */
typedef struct QLX_PROXY_SETTING {
  int32_t nProxyType; /* QLX_PROXY_TYPE; any other value: no proxy */
  char szProxyHostIp[32];
  char szProxyPort[8]; /* as QLX_SERVER_INFO's szPort; not read when
                        * nProxyType is no proxy */
  char szProxyUser[32];
  char szProxyPwd[32];
} QLX_PROXY_SETTING;

/* Body of MSG_SYS_CONNECT_RESULT. */
typedef struct QLX_CONNECT_RESULT {
  char szIp[32];
  char szPort[8];
  char szUser[64];
  char szPwd[64];
  uint32_t nConnResult; /* 1: the server was reached (TCP connection and
                         * name handshake made) */
  int32_t nConnectionID;
} QLX_CONNECT_RESULT;

/* Body of MSG_SYS_LOGIN_RESULT. Refused (nLoginResult not 1): szInfo is the
 * server's text. Accepted: szInfo is the server's text followed by
 * " AuthMarkets:" and the authorised keys, then "OpenedMarkets:" and the
 * server's opened markets, each followed by ";" (cut to 255 bytes); or,
 * when none of the markets asked for is authorised and no code was given,
 * "打开市场失败,或者服务器返回的市场和订阅的市场没有交集！" (in GBK), and that
 * server's open fails. A requested market missing from szMarket was not
 * authorised: it is logged as an ERROR "Fail to Req MarketData(No Auth):"
 * with its key, and the others go on. */
typedef struct QLX_LOGIN_RESULT {
  uint32_t nLoginResult;   /* 1 accepted, anything else refused */
  char szInfo[256];        /* GBK, see above */
  int32_t nMarkets;        /* entries used below */
  char szMarket[256][8];   /* the authorised market keys ("SZ-2-0") */
  int32_t nDynDate[256];   /* their dynamic-data dates, YYYYMMDD */
} QLX_LOGIN_RESULT;

/* Body of MSG_SYS_CODETABLE_RESULT: every market opened on one connection has
 * its code table (again after a reconnect or a code update). A market whose
 * table does not come holds it back; the library asks for the table again.
 * nCodeCount counts the table as it came: securities listed later arrive in
 * the stream, join the table (QLX_GetCodeTable lists them) and stream like
 * the others, and nothing announces them. */
typedef struct QLX_CODE_RESULT {
  char szInfo[128];        /* "完成代码表接收!" in GBK */
  int32_t nMarkets;
  char szMarket[256][8];   /* market codes ("SZ") */
  int32_t nCodeCount[256];
  int32_t nCodeDate[256];
} QLX_CODE_RESULT;

typedef struct QLX_MARKET_CLOSE {
  char szMarket[8];
  int32_t nTime;
  char chInfo[64];
} QLX_MARKET_CLOSE;

typedef struct QLX_QUOTATIONDATE_CHANGE {
  char szMarket[8];
  int32_t nOldDate;
  int32_t nNewDate;
} QLX_QUOTATIONDATE_CHANGE;

/* Per-security information that the data records point to. The option part
 * is filled for options only (nType & 0xF0 == 0x90) and is 0 otherwise. It
 * belongs to the library: read it during the callback, and copy what is
 * needed later (a new code table, after a reconnect, frees it). */
typedef struct QLX_CODE_INFO {
  int32_t nMarketID;
  int32_t nDataLevel;
  int32_t nTestFlag;  /* third number of the market key */
  int32_t nType;
  char chCode[32];
  char chName[64];    /* GBK */
  char chContractID[32];
  char chUnderlyingSecurityID[32];
  char chUnderlyingType;
  char chOptionType;
  char chCallOrPut;
  char chPriceLimitType;
  int32_t nContractMultiplierUnit;
  int32_t nExercisePrice;
  int32_t nStartDate;
  int32_t nEndDate;
  int32_t nExerciseDate;
  int32_t nExpireDate;
} QLX_CODE_INFO;

/* Data records. Each begins with the exchange-suffixed code in upper case;
 * all but the BBQ records carry the exchange code and end with a pointer to
 * the security's QLX_CODE_INFO, null until the security's first snapshot has
 * been delivered on that connection (a transaction, order or order queue can
 * carry null). Prices in 1/10000, times HHMMSSmmm; volumes as the exchange
 * counts them. */

/* Snapshot of a security that is neither an index nor a futures or options
 * contract. */
typedef struct QLX_MARKET_DATA {
  char szKoraCode[32];
  char szCode[32];
  int32_t nActionDay;
  int32_t nTradingDay;
  int32_t nTime;
  int32_t nStatus;
  uint32_t nPreClose;
  uint32_t nOpen;
  uint32_t nHigh;
  uint32_t nLow;
  uint32_t nMatch;
  uint32_t nAskPrice[10];
  uint32_t nAskVol[10];
  uint32_t nBidPrice[10];
  uint32_t nBidVol[10];
  uint32_t nNumTrades;
  int64_t iVolume;
  int64_t iTurnover;
  int64_t nTotalBidVol;
  int64_t nTotalAskVol;
  uint32_t nWeightedAvgBidPrice;
  uint32_t nWeightedAvgAskPrice;
  int32_t nIOPV;
  int32_t nYieldToMaturity;
  uint32_t nHighLimited;
  uint32_t nLowLimited;
  char chPrefix[4]; /* not necessarily NUL-terminated */
  int32_t nSyl1;
  int32_t nSyl2;
  int32_t nSD2;
  QLX_CODE_INFO* pCodeInfo;
} QLX_MARKET_DATA;

/* Snapshot of a futures or options contract. */
typedef struct QLX_FUTURE_DATA {
  char szKoraCode[32];
  char szCode[32];
  int32_t nActionDay;
  int32_t nTradingDay;
  int32_t nTime;
  int32_t nStatus;
  int64_t iPreOpenInterest;
  uint32_t nPreClose;
  uint32_t nPreSettlePrice;
  uint32_t nOpen;
  uint32_t nHigh;
  uint32_t nLow;
  uint32_t nMatch;
  int64_t iVolume;
  int64_t iTurnover;
  int64_t iOpenInterest;
  uint32_t nClose;
  uint32_t nSettlePrice;
  uint32_t nHighLimited;
  uint32_t nLowLimited;
  int32_t nPreDelta;
  int32_t nCurrDelta;
  uint32_t nAskPrice[5];
  uint32_t nAskVol[5];
  uint32_t nBidPrice[5];
  uint32_t nBidVol[5];
  int32_t nAuctionPrice;
  int32_t nAuctionQty;
  int32_t nAvgPrice;
  QLX_CODE_INFO* pCodeInfo;
} QLX_FUTURE_DATA;

typedef struct QLX_INDEX_DATA {
  char szKoraCode[32];
  char szCode[32];
  int32_t nActionDay;
  int32_t nTradingDay;
  int32_t nTime;
  int32_t nOpenIndex;
  int32_t nHighIndex;
  int32_t nLowIndex;
  int32_t nLastIndex;
  int64_t iTotalVolume;
  int64_t iTurnover;
  int32_t nPreCloseIndex;
  QLX_CODE_INFO* pCodeInfo;
} QLX_INDEX_DATA;

/* One trade. */
typedef struct QLX_TRANSACTION {
  char szKoraCode[32];
  char szCode[32];
  int32_t nActionDay;
  int32_t nTime;
  int32_t nIndex;     /* the security's transactions this instance delivered
                         under the trading day that holds before this one
                         (0 for the day's first): within a day never
                         repeated, never going back, whichever server sent
                         them */
  int32_t nPrice;
  int32_t nVolume;
  int32_t nTurnover;  /* volume x price / 10000, truncated */
  int32_t nBSFlag;    /* 'B', 'S' or ' ' */
  char chOrderKind;
  char chFunctionCode;
  int32_t nAskOrder;
  int32_t nBidOrder;
  QLX_CODE_INFO* pCodeInfo;
} QLX_TRANSACTION;

/* One order. */
typedef struct QLX_ORDER {
  char szKoraCode[32];
  char szCode[32];
  int32_t nActionDay;
  int32_t nTime;
  int32_t nOrder;     /* the order's number; 0 for an order without one */
  int32_t nPrice;
  int32_t nVolume;
  char chOrderKind;
  char chFunctionCode;
  QLX_CODE_INFO* pCodeInfo;
} QLX_ORDER;

/* The queue of orders at one price on one side. */
typedef struct QLX_ORDER_QUEUE {
  char szKoraCode[32];
  char szCode[32];
  int32_t nActionDay;
  int32_t nTime;
  int32_t nSide;           /* 'A' or 'B' */
  int32_t nPrice;
  int32_t nOrders;
  int32_t nABItems;        /* 0 to 50 */
  int32_t nABVolume[200];  /* entries from nABItems on are 0 */
  QLX_CODE_INFO* pCodeInfo;
} QLX_ORDER_QUEUE;

typedef struct QLX_BBQTRANSACTION_DATA {
  char szKoraCode[32];
  int32_t nActionDay;
  int32_t nTime;
  int32_t nDoneID;
  int32_t nPrice;
  char chPriceStatus;
  char chStatus;
  char chDirection;
  char chSource;
  char chSpecialFlag;
} QLX_BBQTRANSACTION_DATA;

/* The best BBQ bid and offer of a security. */
typedef struct QLX_BBQBID_DATA {
  char szKoraCode[32];
  int32_t nActionDay;
  int32_t nTime;
  char chSource;
  int32_t nBidPrice;
  int64_t nBidVolume;
  char chBidPriceStatus;
  char chIsBid;
  char chBidSpecialFlag;
  char chBidStatus;
  int32_t nOfrPrice;
  int64_t nOfrVolume;
  char chOfrPriceStatus;
  char chIsOfr;
  char chOfrSpecialFlag;
  char chOfrStatus;
} QLX_BBQBID_DATA;

/* One code-table entry, returned in arrays by QLX_GetCodeTable. */
typedef struct QLX_CODE {
  char szKoraCode[32];
  char szMarket[8];
  char szCode[32];
  char szENName[32]; /* left empty */
  char szCNName[32]; /* GBK */
  int32_t nType;
} QLX_CODE;

/* Answer of QLX_GetOptionCodeInfo; the option fields are 0 for non-options.
 * Its field order differs from QLX_CODE_INFO's. */
typedef struct QLX_OPTION_CODE {
  QLX_CODE basicCode;
  char chContractID[32];
  char chUnderlyingSecurityID[32];
  char chCallOrPut;
  int32_t nExerciseDate;
  char chUnderlyingType;
  char chOptionType;
  char chPriceLimitType;
  int32_t nContractMultiplierUnit;
  int32_t nExercisePrice;
  int32_t nStartDate;
  int32_t nEndDate;
  int32_t nExpireDate;
} QLX_OPTION_CODE;

/* Statistics of one connection. */
typedef struct ConStatInfo {
  int64_t nRecvPackets;  /* application packets received */
  int64_t nRecvBytes;
  int32_t nConnectTimes; /* connection attempts, reconnects included */
  int64_t nLoginTime; /* UTC mark of the last login: years since 1900 x 10^10 +
                       * month from 0 x 10^8 + day x 10^6 + HHMMSS */
} ConStatInfo;

#pragma pack(pop)

/* Opens an instance on one server (QLX_Open) or on one to four redundant
 * servers (QLX_OpenExt) and returns its handle once one server has logged
 * in; or returns null with the reason in *pErr (written when pErr is not
 * null; 0 on success):
 *   -98  the settings: null, no server (nServerNum 0), a server's szPort
 *        that is not a port (an ERROR names it and its text), a replay
 *        time with more than one server, neither markets nor codes, a
 *        malformed market key;
 *   -99  no server could be opened: each one failed to connect, refused the
 *        login, authorised none of the markets asked for (when no code was
 *        given; codes without a point are dropped, so such codes alone open
 *        nothing), or did not log in within the open time limit (QLX_SetEnv
 *        2, 30 s). Every failed open ends so; the reasons are in the log (a
 *        WARNING per failed attempt names the server and the cause) and the
 *        login results (nLoginResult, szInfo). A server that cannot be
 *        reached sends no connect result;
 *   -100 the instance's thread could not be started;
 *   -200 an unexpected failure inside the library, logged.
 * The callbacks may run before it returns. QLX_OpenExt writes 4 back into
 * a larger nServerNum; the other servers go on opening after it returns. */
QLXAPI_EXPORT QLX_HANDLE QLX_Open(QLX_OPEN_SETTING* pSetting, int* pErr);
QLXAPI_EXPORT QLX_HANDLE QLX_OpenExt(QLX_OPEN_SETTING_EXT* pSetting, int* pErr);
/* As above, through a proxy, with the same results (-98 also for a null
 * proxy and for a szProxyPort that is not a port). The proxy is
 * process-wide: it stays in force for every later connection and reconnect
 * of every instance, those of QLX_Open and QLX_OpenExt included, until
 * another proxy open replaces it. Given both records, it is installed once
 * the ports are checked and before the other settings are, so also by an
 * open that is then refused; an open refused for a port leaves the proxy in
 * force as it was. A proxy open whose nProxyType is outside 0 to 3 sets no
 * proxy: the way back to direct connections. */
QLXAPI_EXPORT QLX_HANDLE QLX_OpenProxy(QLX_OPEN_SETTING* pSetting, QLX_PROXY_SETTING* pProxy,
                                       int* pErr);
QLXAPI_EXPORT QLX_HANDLE QLX_OpenProxyExt(QLX_OPEN_SETTING_EXT* pSetting,
                                          QLX_PROXY_SETTING* pProxy, int* pErr);
/* Closes an instance: stops its threads and waits for them, closes its
 * connections. 0; -98 for a null, closed or unknown handle, and, at once
 * (logged as an ERROR), when called on one of the instance's own threads
 * (from its callbacks) or when it completes a cycle of closes made from
 * callbacks (see the callbacks above). No callback of the instance runs
 * after it returns. */
QLXAPI_EXPORT int QLX_Close(QLX_HANDLE handle);
/* Changes the instance's subscribed codes ("CODE.MKT;...", SUBSCRIPTION_STYLE)
 * and sends the change to every connected server; every later login sends
 * the whole list again. 0 once handed to the servers (whose answers only
 * the log shows); -98 for an unknown handle, a style outside 0 to 3, or null
 * codes with a style other than SUBSCRIPTION_FULL (for which they may be
 * null). The server decides what a subscribed code opens (the bundled test
 * server opens the code's whole market) and answers an unknown code as it
 * likes (the test server: nothing opens); a code without a point is
 * dropped. The library does not filter what the opened markets send: the
 * application picks the codes it wants. */
QLXAPI_EXPORT int QLX_SetSubscription(QLX_HANDLE handle, const char* szCodes,
                                      SUBSCRIPTION_STYLE nStyle);
/* A market's code table, by market code ("SZ", not "SZ-2-0"; exact case),
 * merged over the servers that have it. 0 and *ppTable an array of *pCount
 * entries, the caller's until QLX_FreeArr; -95 when no connection has the
 * market's complete table (not asked for, not authorised, not complete
 * yet, a key given instead of a code); -98 for an unknown handle or a null
 * ppTable or pCount. *ppTable and *pCount are null and 0 unless 0 is
 * returned. */
QLXAPI_EXPORT int QLX_GetCodeTable(QLX_HANDLE handle, const char* szMarket, QLX_CODE** ppTable,
                                   unsigned int* pCount);
/* The code-table entry and option terms of one security ("CODE.MKT") into
 * *pInfo; the option fields are 0 for a security that is no option. 0;
 * -95 when no connection knows the code; -98 for an unknown handle, a null
 * argument or a code without a point. */
QLXAPI_EXPORT int QLX_GetOptionCodeInfo(QLX_HANDLE handle, const char* szCode,
                                        QLX_OPTION_CODE* pInfo);
/* The statistics of connection nIndex (the server of that index in the
 * open settings) into *pInfo: 0 logged in; -1 not connected (its
 * reconnect is pending); -2 connected, not logged in; nConnectTimes is
 * written in these three cases. -98 for an unknown handle, a null pInfo, or
 * an index outside 0 to 3 or beyond the instance's servers. */
QLXAPI_EXPORT int QLX_GetConStatInfo(QLX_HANDLE handle, int nIndex, ConStatInfo* pInfo);
/* Process-wide settings, each read at its next use (set them before the
 * open; the heartbeat request goes out at each login). 0; -98 for another
 * id.
 *   id  setting                     default  value
 *   0   heartbeat interval, s       10       0 restores the default
 *   1   missed heartbeats           2        0 restores the default
 *   2   open time limit, s          30       0 restores the default; the
 *                                            wait for a login
 *   3   pack-over notices (-10)     off      any value but 0: on
 *   4   heartbeat mode              1        0, 1 or 2 (another value
 *                                            stores 0); sent to the server;
 *                                            0 also ends the expiry check
 * A connection whose heartbeat was requested expires after interval x
 * missed + 5 s without any packet (25 s with the defaults). */
QLXAPI_EXPORT int QLX_SetEnv(int nEnvID, unsigned int nValue);
/* Releases an array returned by QLX_GetCodeTable; null is allowed. */
QLXAPI_EXPORT void QLX_FreeArr(void* pArray);
/* The application's last call: closes what is open, shuts the protobuf
 * runtime down and pauses 1 s (at every call); no open succeeds afterwards
 * (-99). Called from a callback it does nothing (logged as an ERROR): it
 * would close the instance whose thread it runs on. */
QLXAPI_EXPORT void QLX_EXIT(void);

#ifdef __cplusplus
}  /* extern "C" */
#endif

/* Layout checks: every size and offset of the records above. */
#if defined(__cplusplus)
#define QLX_CHECK_SIZE(type, size) static_assert(sizeof(type) == (size), "size of " #type)
#define QLX_CHECK_OFFSET(type, field, offset) \
  static_assert(offsetof(type, field) == (offset), "offset of " #type "." #field)
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define QLX_CHECK_SIZE(type, size) _Static_assert(sizeof(type) == (size), "size of " #type)
#define QLX_CHECK_OFFSET(type, field, offset) \
  _Static_assert(offsetof(type, field) == (offset), "offset of " #type "." #field)
#endif

#ifdef QLX_CHECK_SIZE
QLX_CHECK_SIZE(QLX_APP_HEAD, 12);
QLX_CHECK_OFFSET(QLX_APP_HEAD, nItemCount, 4);
QLX_CHECK_OFFSET(QLX_APP_HEAD, nItemSize, 8);

QLX_CHECK_SIZE(QLX_MSG, 38);
QLX_CHECK_OFFSET(QLX_MSG, nMsgID, 2);
QLX_CHECK_OFFSET(QLX_MSG, nDataLen, 6);
QLX_CHECK_OFFSET(QLX_MSG, nTimeMark, 10);
QLX_CHECK_OFFSET(QLX_MSG, nReserved, 14);
QLX_CHECK_OFFSET(QLX_MSG, nConnectionID, 18);
QLX_CHECK_OFFSET(QLX_MSG, pAppHead, 22);
QLX_CHECK_OFFSET(QLX_MSG, pData, 30);

QLX_CHECK_SIZE(QLX_SERVER_INFO, 168);
QLX_CHECK_OFFSET(QLX_SERVER_INFO, szPort, 32);
QLX_CHECK_OFFSET(QLX_SERVER_INFO, szUser, 40);
QLX_CHECK_OFFSET(QLX_SERVER_INFO, szPwd, 104);

QLX_CHECK_SIZE(QLX_OPEN_SETTING_EXT, 720);
QLX_CHECK_OFFSET(QLX_OPEN_SETTING_EXT, nServerNum, 672);
QLX_CHECK_OFFSET(QLX_OPEN_SETTING_EXT, pfnDataHandler, 676);
QLX_CHECK_OFFSET(QLX_OPEN_SETTING_EXT, pfnSysHandler, 684);
QLX_CHECK_OFFSET(QLX_OPEN_SETTING_EXT, szMarkets, 692);
QLX_CHECK_OFFSET(QLX_OPEN_SETTING_EXT, szSubScriptions, 700);
QLX_CHECK_OFFSET(QLX_OPEN_SETTING_EXT, nTypeFlags, 708);
QLX_CHECK_OFFSET(QLX_OPEN_SETTING_EXT, nTime, 712);
QLX_CHECK_OFFSET(QLX_OPEN_SETTING_EXT, nConnectionID, 716);

QLX_CHECK_SIZE(QLX_OPEN_SETTING, 212);
QLX_CHECK_OFFSET(QLX_OPEN_SETTING, szPort, 32);
QLX_CHECK_OFFSET(QLX_OPEN_SETTING, szUser, 40);
QLX_CHECK_OFFSET(QLX_OPEN_SETTING, szPwd, 104);
QLX_CHECK_OFFSET(QLX_OPEN_SETTING, pfnDataHandler, 168);
QLX_CHECK_OFFSET(QLX_OPEN_SETTING, pfnSysHandler, 176);
QLX_CHECK_OFFSET(QLX_OPEN_SETTING, szMarkets, 184);
QLX_CHECK_OFFSET(QLX_OPEN_SETTING, szSubScriptions, 192);
QLX_CHECK_OFFSET(QLX_OPEN_SETTING, nTypeFlags, 200);
QLX_CHECK_OFFSET(QLX_OPEN_SETTING, nTime, 204);
QLX_CHECK_OFFSET(QLX_OPEN_SETTING, nConnectionID, 208);

QLX_CHECK_SIZE(QLX_PROXY_SETTING, 108);
QLX_CHECK_OFFSET(QLX_PROXY_SETTING, szProxyHostIp, 4);
QLX_CHECK_OFFSET(QLX_PROXY_SETTING, szProxyPort, 36);
QLX_CHECK_OFFSET(QLX_PROXY_SETTING, szProxyUser, 44);
QLX_CHECK_OFFSET(QLX_PROXY_SETTING, szProxyPwd, 76);

QLX_CHECK_SIZE(QLX_CONNECT_RESULT, 176);
QLX_CHECK_OFFSET(QLX_CONNECT_RESULT, szPort, 32);
QLX_CHECK_OFFSET(QLX_CONNECT_RESULT, szUser, 40);
QLX_CHECK_OFFSET(QLX_CONNECT_RESULT, szPwd, 104);
QLX_CHECK_OFFSET(QLX_CONNECT_RESULT, nConnResult, 168);
QLX_CHECK_OFFSET(QLX_CONNECT_RESULT, nConnectionID, 172);

QLX_CHECK_SIZE(QLX_LOGIN_RESULT, 3336);
QLX_CHECK_OFFSET(QLX_LOGIN_RESULT, szInfo, 4);
QLX_CHECK_OFFSET(QLX_LOGIN_RESULT, nMarkets, 260);
QLX_CHECK_OFFSET(QLX_LOGIN_RESULT, szMarket, 264);
QLX_CHECK_OFFSET(QLX_LOGIN_RESULT, nDynDate, 2312);

QLX_CHECK_SIZE(QLX_CODE_RESULT, 4228);
QLX_CHECK_OFFSET(QLX_CODE_RESULT, nMarkets, 128);
QLX_CHECK_OFFSET(QLX_CODE_RESULT, szMarket, 132);
QLX_CHECK_OFFSET(QLX_CODE_RESULT, nCodeCount, 2180);
QLX_CHECK_OFFSET(QLX_CODE_RESULT, nCodeDate, 3204);

QLX_CHECK_SIZE(QLX_MARKET_CLOSE, 76);
QLX_CHECK_OFFSET(QLX_MARKET_CLOSE, nTime, 8);
QLX_CHECK_OFFSET(QLX_MARKET_CLOSE, chInfo, 12);

QLX_CHECK_SIZE(QLX_QUOTATIONDATE_CHANGE, 16);
QLX_CHECK_OFFSET(QLX_QUOTATIONDATE_CHANGE, nOldDate, 8);
QLX_CHECK_OFFSET(QLX_QUOTATIONDATE_CHANGE, nNewDate, 12);

QLX_CHECK_SIZE(QLX_CODE_INFO, 204);
QLX_CHECK_OFFSET(QLX_CODE_INFO, nDataLevel, 4);
QLX_CHECK_OFFSET(QLX_CODE_INFO, nTestFlag, 8);
QLX_CHECK_OFFSET(QLX_CODE_INFO, nType, 12);
QLX_CHECK_OFFSET(QLX_CODE_INFO, chCode, 16);
QLX_CHECK_OFFSET(QLX_CODE_INFO, chName, 48);
QLX_CHECK_OFFSET(QLX_CODE_INFO, chContractID, 112);
QLX_CHECK_OFFSET(QLX_CODE_INFO, chUnderlyingSecurityID, 144);
QLX_CHECK_OFFSET(QLX_CODE_INFO, chUnderlyingType, 176);
QLX_CHECK_OFFSET(QLX_CODE_INFO, chOptionType, 177);
QLX_CHECK_OFFSET(QLX_CODE_INFO, chCallOrPut, 178);
QLX_CHECK_OFFSET(QLX_CODE_INFO, chPriceLimitType, 179);
QLX_CHECK_OFFSET(QLX_CODE_INFO, nContractMultiplierUnit, 180);
QLX_CHECK_OFFSET(QLX_CODE_INFO, nExercisePrice, 184);
QLX_CHECK_OFFSET(QLX_CODE_INFO, nStartDate, 188);
QLX_CHECK_OFFSET(QLX_CODE_INFO, nEndDate, 192);
QLX_CHECK_OFFSET(QLX_CODE_INFO, nExerciseDate, 196);
QLX_CHECK_OFFSET(QLX_CODE_INFO, nExpireDate, 200);

QLX_CHECK_SIZE(QLX_MARKET_DATA, 344);
QLX_CHECK_OFFSET(QLX_MARKET_DATA, szCode, 32);
QLX_CHECK_OFFSET(QLX_MARKET_DATA, nActionDay, 64);
QLX_CHECK_OFFSET(QLX_MARKET_DATA, nTradingDay, 68);
QLX_CHECK_OFFSET(QLX_MARKET_DATA, nTime, 72);
QLX_CHECK_OFFSET(QLX_MARKET_DATA, nStatus, 76);
QLX_CHECK_OFFSET(QLX_MARKET_DATA, nPreClose, 80);
QLX_CHECK_OFFSET(QLX_MARKET_DATA, nOpen, 84);
QLX_CHECK_OFFSET(QLX_MARKET_DATA, nHigh, 88);
QLX_CHECK_OFFSET(QLX_MARKET_DATA, nLow, 92);
QLX_CHECK_OFFSET(QLX_MARKET_DATA, nMatch, 96);
QLX_CHECK_OFFSET(QLX_MARKET_DATA, nAskPrice, 100);
QLX_CHECK_OFFSET(QLX_MARKET_DATA, nAskVol, 140);
QLX_CHECK_OFFSET(QLX_MARKET_DATA, nBidPrice, 180);
QLX_CHECK_OFFSET(QLX_MARKET_DATA, nBidVol, 220);
QLX_CHECK_OFFSET(QLX_MARKET_DATA, nNumTrades, 260);
QLX_CHECK_OFFSET(QLX_MARKET_DATA, iVolume, 264);
QLX_CHECK_OFFSET(QLX_MARKET_DATA, iTurnover, 272);
QLX_CHECK_OFFSET(QLX_MARKET_DATA, nTotalBidVol, 280);
QLX_CHECK_OFFSET(QLX_MARKET_DATA, nTotalAskVol, 288);
QLX_CHECK_OFFSET(QLX_MARKET_DATA, nWeightedAvgBidPrice, 296);
QLX_CHECK_OFFSET(QLX_MARKET_DATA, nWeightedAvgAskPrice, 300);
QLX_CHECK_OFFSET(QLX_MARKET_DATA, nIOPV, 304);
QLX_CHECK_OFFSET(QLX_MARKET_DATA, nYieldToMaturity, 308);
QLX_CHECK_OFFSET(QLX_MARKET_DATA, nHighLimited, 312);
QLX_CHECK_OFFSET(QLX_MARKET_DATA, nLowLimited, 316);
QLX_CHECK_OFFSET(QLX_MARKET_DATA, chPrefix, 320);
QLX_CHECK_OFFSET(QLX_MARKET_DATA, nSyl1, 324);
QLX_CHECK_OFFSET(QLX_MARKET_DATA, nSyl2, 328);
QLX_CHECK_OFFSET(QLX_MARKET_DATA, nSD2, 332);
QLX_CHECK_OFFSET(QLX_MARKET_DATA, pCodeInfo, 336);

QLX_CHECK_SIZE(QLX_FUTURE_DATA, 260);
QLX_CHECK_OFFSET(QLX_FUTURE_DATA, szCode, 32);
QLX_CHECK_OFFSET(QLX_FUTURE_DATA, nActionDay, 64);
QLX_CHECK_OFFSET(QLX_FUTURE_DATA, nTradingDay, 68);
QLX_CHECK_OFFSET(QLX_FUTURE_DATA, nTime, 72);
QLX_CHECK_OFFSET(QLX_FUTURE_DATA, nStatus, 76);
QLX_CHECK_OFFSET(QLX_FUTURE_DATA, iPreOpenInterest, 80);
QLX_CHECK_OFFSET(QLX_FUTURE_DATA, nPreClose, 88);
QLX_CHECK_OFFSET(QLX_FUTURE_DATA, nPreSettlePrice, 92);
QLX_CHECK_OFFSET(QLX_FUTURE_DATA, nOpen, 96);
QLX_CHECK_OFFSET(QLX_FUTURE_DATA, nHigh, 100);
QLX_CHECK_OFFSET(QLX_FUTURE_DATA, nLow, 104);
QLX_CHECK_OFFSET(QLX_FUTURE_DATA, nMatch, 108);
QLX_CHECK_OFFSET(QLX_FUTURE_DATA, iVolume, 112);
QLX_CHECK_OFFSET(QLX_FUTURE_DATA, iTurnover, 120);
QLX_CHECK_OFFSET(QLX_FUTURE_DATA, iOpenInterest, 128);
QLX_CHECK_OFFSET(QLX_FUTURE_DATA, nClose, 136);
QLX_CHECK_OFFSET(QLX_FUTURE_DATA, nSettlePrice, 140);
QLX_CHECK_OFFSET(QLX_FUTURE_DATA, nHighLimited, 144);
QLX_CHECK_OFFSET(QLX_FUTURE_DATA, nLowLimited, 148);
QLX_CHECK_OFFSET(QLX_FUTURE_DATA, nPreDelta, 152);
QLX_CHECK_OFFSET(QLX_FUTURE_DATA, nCurrDelta, 156);
QLX_CHECK_OFFSET(QLX_FUTURE_DATA, nAskPrice, 160);
QLX_CHECK_OFFSET(QLX_FUTURE_DATA, nAskVol, 180);
QLX_CHECK_OFFSET(QLX_FUTURE_DATA, nBidPrice, 200);
QLX_CHECK_OFFSET(QLX_FUTURE_DATA, nBidVol, 220);
QLX_CHECK_OFFSET(QLX_FUTURE_DATA, nAuctionPrice, 240);
QLX_CHECK_OFFSET(QLX_FUTURE_DATA, nAuctionQty, 244);
QLX_CHECK_OFFSET(QLX_FUTURE_DATA, nAvgPrice, 248);
QLX_CHECK_OFFSET(QLX_FUTURE_DATA, pCodeInfo, 252);

QLX_CHECK_SIZE(QLX_INDEX_DATA, 120);
QLX_CHECK_OFFSET(QLX_INDEX_DATA, szCode, 32);
QLX_CHECK_OFFSET(QLX_INDEX_DATA, nActionDay, 64);
QLX_CHECK_OFFSET(QLX_INDEX_DATA, nTradingDay, 68);
QLX_CHECK_OFFSET(QLX_INDEX_DATA, nTime, 72);
QLX_CHECK_OFFSET(QLX_INDEX_DATA, nOpenIndex, 76);
QLX_CHECK_OFFSET(QLX_INDEX_DATA, nHighIndex, 80);
QLX_CHECK_OFFSET(QLX_INDEX_DATA, nLowIndex, 84);
QLX_CHECK_OFFSET(QLX_INDEX_DATA, nLastIndex, 88);
QLX_CHECK_OFFSET(QLX_INDEX_DATA, iTotalVolume, 92);
QLX_CHECK_OFFSET(QLX_INDEX_DATA, iTurnover, 100);
QLX_CHECK_OFFSET(QLX_INDEX_DATA, nPreCloseIndex, 108);
QLX_CHECK_OFFSET(QLX_INDEX_DATA, pCodeInfo, 112);

QLX_CHECK_SIZE(QLX_TRANSACTION, 110);
QLX_CHECK_OFFSET(QLX_TRANSACTION, szCode, 32);
QLX_CHECK_OFFSET(QLX_TRANSACTION, nActionDay, 64);
QLX_CHECK_OFFSET(QLX_TRANSACTION, nTime, 68);
QLX_CHECK_OFFSET(QLX_TRANSACTION, nIndex, 72);
QLX_CHECK_OFFSET(QLX_TRANSACTION, nPrice, 76);
QLX_CHECK_OFFSET(QLX_TRANSACTION, nVolume, 80);
QLX_CHECK_OFFSET(QLX_TRANSACTION, nTurnover, 84);
QLX_CHECK_OFFSET(QLX_TRANSACTION, nBSFlag, 88);
QLX_CHECK_OFFSET(QLX_TRANSACTION, chOrderKind, 92);
QLX_CHECK_OFFSET(QLX_TRANSACTION, chFunctionCode, 93);
QLX_CHECK_OFFSET(QLX_TRANSACTION, nAskOrder, 94);
QLX_CHECK_OFFSET(QLX_TRANSACTION, nBidOrder, 98);
QLX_CHECK_OFFSET(QLX_TRANSACTION, pCodeInfo, 102);

QLX_CHECK_SIZE(QLX_ORDER, 94);
QLX_CHECK_OFFSET(QLX_ORDER, szCode, 32);
QLX_CHECK_OFFSET(QLX_ORDER, nActionDay, 64);
QLX_CHECK_OFFSET(QLX_ORDER, nTime, 68);
QLX_CHECK_OFFSET(QLX_ORDER, nOrder, 72);
QLX_CHECK_OFFSET(QLX_ORDER, nPrice, 76);
QLX_CHECK_OFFSET(QLX_ORDER, nVolume, 80);
QLX_CHECK_OFFSET(QLX_ORDER, chOrderKind, 84);
QLX_CHECK_OFFSET(QLX_ORDER, chFunctionCode, 85);
QLX_CHECK_OFFSET(QLX_ORDER, pCodeInfo, 86);

QLX_CHECK_SIZE(QLX_ORDER_QUEUE, 896);
QLX_CHECK_OFFSET(QLX_ORDER_QUEUE, szCode, 32);
QLX_CHECK_OFFSET(QLX_ORDER_QUEUE, nActionDay, 64);
QLX_CHECK_OFFSET(QLX_ORDER_QUEUE, nTime, 68);
QLX_CHECK_OFFSET(QLX_ORDER_QUEUE, nSide, 72);
QLX_CHECK_OFFSET(QLX_ORDER_QUEUE, nPrice, 76);
QLX_CHECK_OFFSET(QLX_ORDER_QUEUE, nOrders, 80);
QLX_CHECK_OFFSET(QLX_ORDER_QUEUE, nABItems, 84);
QLX_CHECK_OFFSET(QLX_ORDER_QUEUE, nABVolume, 88);
QLX_CHECK_OFFSET(QLX_ORDER_QUEUE, pCodeInfo, 888);

QLX_CHECK_SIZE(QLX_BBQTRANSACTION_DATA, 53);
QLX_CHECK_OFFSET(QLX_BBQTRANSACTION_DATA, nActionDay, 32);
QLX_CHECK_OFFSET(QLX_BBQTRANSACTION_DATA, nTime, 36);
QLX_CHECK_OFFSET(QLX_BBQTRANSACTION_DATA, nDoneID, 40);
QLX_CHECK_OFFSET(QLX_BBQTRANSACTION_DATA, nPrice, 44);
QLX_CHECK_OFFSET(QLX_BBQTRANSACTION_DATA, chPriceStatus, 48);
QLX_CHECK_OFFSET(QLX_BBQTRANSACTION_DATA, chStatus, 49);
QLX_CHECK_OFFSET(QLX_BBQTRANSACTION_DATA, chDirection, 50);
QLX_CHECK_OFFSET(QLX_BBQTRANSACTION_DATA, chSource, 51);
QLX_CHECK_OFFSET(QLX_BBQTRANSACTION_DATA, chSpecialFlag, 52);

QLX_CHECK_SIZE(QLX_BBQBID_DATA, 73);
QLX_CHECK_OFFSET(QLX_BBQBID_DATA, nActionDay, 32);
QLX_CHECK_OFFSET(QLX_BBQBID_DATA, nTime, 36);
QLX_CHECK_OFFSET(QLX_BBQBID_DATA, chSource, 40);
QLX_CHECK_OFFSET(QLX_BBQBID_DATA, nBidPrice, 41);
QLX_CHECK_OFFSET(QLX_BBQBID_DATA, nBidVolume, 45);
QLX_CHECK_OFFSET(QLX_BBQBID_DATA, chBidPriceStatus, 53);
QLX_CHECK_OFFSET(QLX_BBQBID_DATA, chIsBid, 54);
QLX_CHECK_OFFSET(QLX_BBQBID_DATA, chBidSpecialFlag, 55);
QLX_CHECK_OFFSET(QLX_BBQBID_DATA, chBidStatus, 56);
QLX_CHECK_OFFSET(QLX_BBQBID_DATA, nOfrPrice, 57);
QLX_CHECK_OFFSET(QLX_BBQBID_DATA, nOfrVolume, 61);
QLX_CHECK_OFFSET(QLX_BBQBID_DATA, chOfrPriceStatus, 69);
QLX_CHECK_OFFSET(QLX_BBQBID_DATA, chIsOfr, 70);
QLX_CHECK_OFFSET(QLX_BBQBID_DATA, chOfrSpecialFlag, 71);
QLX_CHECK_OFFSET(QLX_BBQBID_DATA, chOfrStatus, 72);

QLX_CHECK_SIZE(QLX_CODE, 140);
QLX_CHECK_OFFSET(QLX_CODE, szMarket, 32);
QLX_CHECK_OFFSET(QLX_CODE, szCode, 40);
QLX_CHECK_OFFSET(QLX_CODE, szENName, 72);
QLX_CHECK_OFFSET(QLX_CODE, szCNName, 104);
QLX_CHECK_OFFSET(QLX_CODE, nType, 136);

QLX_CHECK_SIZE(QLX_OPTION_CODE, 232);
QLX_CHECK_OFFSET(QLX_OPTION_CODE, chContractID, 140);
QLX_CHECK_OFFSET(QLX_OPTION_CODE, chUnderlyingSecurityID, 172);
QLX_CHECK_OFFSET(QLX_OPTION_CODE, chCallOrPut, 204);
QLX_CHECK_OFFSET(QLX_OPTION_CODE, nExerciseDate, 205);
QLX_CHECK_OFFSET(QLX_OPTION_CODE, chUnderlyingType, 209);
QLX_CHECK_OFFSET(QLX_OPTION_CODE, chOptionType, 210);
QLX_CHECK_OFFSET(QLX_OPTION_CODE, chPriceLimitType, 211);
QLX_CHECK_OFFSET(QLX_OPTION_CODE, nContractMultiplierUnit, 212);
QLX_CHECK_OFFSET(QLX_OPTION_CODE, nExercisePrice, 216);
QLX_CHECK_OFFSET(QLX_OPTION_CODE, nStartDate, 220);
QLX_CHECK_OFFSET(QLX_OPTION_CODE, nEndDate, 224);
QLX_CHECK_OFFSET(QLX_OPTION_CODE, nExpireDate, 228);

QLX_CHECK_SIZE(ConStatInfo, 28);
QLX_CHECK_OFFSET(ConStatInfo, nRecvBytes, 8);
QLX_CHECK_OFFSET(ConStatInfo, nConnectTimes, 16);
QLX_CHECK_OFFSET(ConStatInfo, nLoginTime, 20);

#undef QLX_CHECK_SIZE
#undef QLX_CHECK_OFFSET
#endif /* QLX_CHECK_SIZE */

#endif /* CLIENT_QLXAPI_H_ */
