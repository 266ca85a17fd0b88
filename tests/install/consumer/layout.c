/* Compiles the installed public header as C and checks the record layouts
 * that applications rely on: every size, and the offsets of the fields that
 * packing puts at odd places or that follow arrays and pointers. */
#include <stddef.h>
#include <stdio.h>

#include "client/QLXAPI.h"

/* Mismatches so far; main's exit status depends only on whether this is zero. */
static int failures = 0;

/* Reports a mismatch and keeps going, so one run lists every differing size and offset. */
static void check(const char* what, size_t actual, size_t expected) {
  if (actual != expected) {
    fprintf(stderr, "%s: %zu, expected %zu\n", what, actual, expected);
    ++failures;
  }
}

/* Stringizing names each check in the report, e.g. OFFSET(QLX_MSG, pData, 30) prints as
   QLX_MSG.pData. */
#define SIZE(type, n) check("sizeof " #type, sizeof(type), n)
#define OFFSET(type, field, n) check(#type "." #field, offsetof(type, field), n)

int main(void) {
  /* Sizes pin the packed layouts: QLX_BBQTRANSACTION_DATA is 53 bytes with chSpecialFlag at 52, so
     that last byte ends it with no padding. */
  SIZE(QLX_SERVER_INFO, 168);
  SIZE(QLX_OPEN_SETTING_EXT, 720);
  SIZE(QLX_OPEN_SETTING, 212);
  SIZE(QLX_PROXY_SETTING, 108);
  SIZE(QLX_MSG, 38);
  SIZE(QLX_APP_HEAD, 12);
  SIZE(QLX_CONNECT_RESULT, 176);
  SIZE(QLX_LOGIN_RESULT, 3336);
  SIZE(QLX_CODE_RESULT, 4228);
  SIZE(QLX_MARKET_CLOSE, 76);
  SIZE(QLX_QUOTATIONDATE_CHANGE, 16);
  SIZE(QLX_MARKET_DATA, 344);
  SIZE(QLX_FUTURE_DATA, 260);
  SIZE(QLX_INDEX_DATA, 120);
  SIZE(QLX_TRANSACTION, 110);
  SIZE(QLX_ORDER, 94);
  SIZE(QLX_ORDER_QUEUE, 896);
  SIZE(QLX_BBQTRANSACTION_DATA, 53);
  SIZE(QLX_BBQBID_DATA, 73);
  SIZE(QLX_CODE, 140);
  SIZE(QLX_OPTION_CODE, 232);
  SIZE(QLX_CODE_INFO, 204);
  SIZE(ConStatInfo, 28);

  OFFSET(QLX_OPEN_SETTING_EXT, nServerNum, 672);
  OFFSET(QLX_OPEN_SETTING_EXT, pfnDataHandler, 676);
  OFFSET(QLX_OPEN_SETTING_EXT, szSubScriptions, 700);
  OFFSET(QLX_OPEN_SETTING_EXT, nConnectionID, 716);
  OFFSET(QLX_OPEN_SETTING, pfnDataHandler, 168);
  OFFSET(QLX_OPEN_SETTING, nTypeFlags, 200);
  OFFSET(QLX_PROXY_SETTING, szProxyHostIp, 4);
  OFFSET(QLX_PROXY_SETTING, szProxyPwd, 76);
  OFFSET(QLX_MSG, nMsgID, 2);
  OFFSET(QLX_MSG, nConnectionID, 18);
  /* pAppHead at 22 and pData at 30 are eight apart, and 30 plus 8 is QLX_MSG's 38: pointers take
     eight bytes here, and a start at 22, not a multiple of eight, shows the record is packed. */
  OFFSET(QLX_MSG, pAppHead, 22);
  OFFSET(QLX_MSG, pData, 30);
  OFFSET(QLX_CONNECT_RESULT, nConnResult, 168);
  OFFSET(QLX_LOGIN_RESULT, szMarket, 264);
  OFFSET(QLX_LOGIN_RESULT, nDynDate, 2312);
  OFFSET(QLX_CODE_RESULT, nCodeCount, 2180);
  OFFSET(QLX_CODE_RESULT, nCodeDate, 3204);
  OFFSET(QLX_MARKET_CLOSE, chInfo, 12);
  OFFSET(QLX_MARKET_DATA, nAskPrice, 100);
  OFFSET(QLX_MARKET_DATA, nBidVol, 220);
  OFFSET(QLX_MARKET_DATA, iVolume, 264);
  OFFSET(QLX_MARKET_DATA, chPrefix, 320);
  OFFSET(QLX_MARKET_DATA, pCodeInfo, 336);
  OFFSET(QLX_FUTURE_DATA, iPreOpenInterest, 80);
  OFFSET(QLX_FUTURE_DATA, nAskPrice, 160);
  OFFSET(QLX_FUTURE_DATA, pCodeInfo, 252);
  OFFSET(QLX_INDEX_DATA, iTotalVolume, 92);
  OFFSET(QLX_INDEX_DATA, pCodeInfo, 112);
  OFFSET(QLX_TRANSACTION, chOrderKind, 92);
  OFFSET(QLX_TRANSACTION, nAskOrder, 94);
  OFFSET(QLX_TRANSACTION, pCodeInfo, 102);
  OFFSET(QLX_ORDER, chFunctionCode, 85);
  OFFSET(QLX_ORDER, pCodeInfo, 86);
  OFFSET(QLX_ORDER_QUEUE, nABVolume, 88);
  /* The pointer closing a record ends it: 888 plus 8 gives QLX_ORDER_QUEUE's 896, as 102 plus 8
     gives QLX_TRANSACTION's 110. */
  OFFSET(QLX_ORDER_QUEUE, pCodeInfo, 888);
  OFFSET(QLX_BBQTRANSACTION_DATA, chSpecialFlag, 52);
  OFFSET(QLX_BBQBID_DATA, nBidPrice, 41);
  OFFSET(QLX_BBQBID_DATA, nBidVolume, 45);
  /* QLX_BBQBID_DATA's price and volume fields sit four bytes apart (41, 45; 57, 61) at unaligned
     offsets. */
  OFFSET(QLX_BBQBID_DATA, nOfrPrice, 57);
  OFFSET(QLX_BBQBID_DATA, nOfrVolume, 61);
  OFFSET(QLX_BBQBID_DATA, chOfrStatus, 72);
  OFFSET(QLX_CODE, szCNName, 104);
  OFFSET(QLX_CODE, nType, 136);
  OFFSET(QLX_OPTION_CODE, chCallOrPut, 204);
  OFFSET(QLX_OPTION_CODE, nExerciseDate, 205);
  OFFSET(QLX_OPTION_CODE, chPriceLimitType, 211);
  OFFSET(QLX_OPTION_CODE, nExpireDate, 228);
  OFFSET(QLX_CODE_INFO, chUnderlyingType, 176);
  OFFSET(QLX_CODE_INFO, nContractMultiplierUnit, 180);
  OFFSET(QLX_CODE_INFO, nExpireDate, 200);
  OFFSET(ConStatInfo, nConnectTimes, 16);
  OFFSET(ConStatInfo, nLoginTime, 20);

  /* The codes a C application switches on. */
  check("MSG_SYS_PACK_OVER", (size_t)-MSG_SYS_PACK_OVER, 10);
  /* Message and error codes are checked by magnitude: each is negated, so MSG_DATA_BBQBID must be
     -85. */
  check("MSG_DATA_BBQBID", (size_t)-MSG_DATA_BBQBID, 85);
  check("QLX_ERR_NO_CODE_TABLE", (size_t)-QLX_ERR_NO_CODE_TABLE, 95);
  /* Subscription style and data type constants compare as they stand. */
  check("SUBSCRIPTION_FULL", SUBSCRIPTION_FULL, 3);
  check("DATA_TYPE_ORDERQUEUE", DATA_TYPE_ORDERQUEUE, 8);

  /* A C caller sees only the exit status and the stderr lines; stdout gets the one line on
     success. */
  if (failures == 0) printf("all record layouts as published\n");
  return failures == 0 ? 0 : 1;
}
