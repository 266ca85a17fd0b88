// The public records that the inputs of FormatterFixtures.h must give,
// written by hand from the record tables: what a callback application
// receives, and what the messages of the message-based interface must carry.
// Code-information pointers are left null; a test sets them where a record
// points to its security's information.
#ifndef TESTS_CLIENT_EXPECTEDRECORDS_H_
#define TESTS_CLIENT_EXPECTEDRECORDS_H_

#include <cstring>
#include <vector>

#include "client/QLXAPI.h"

namespace expected {

template <typename T>
T Zeroed() {
  T record;
  std::memset(&record, 0, sizeof record);
  return record;
}

// A security's code information in market SH-2-7, without option terms.
inline QLX_CODE_INFO InfoInSh(int nType, const char* code, const char* name) {
  QLX_CODE_INFO e = Zeroed<QLX_CODE_INFO>();
  e.nMarketID = 1;
  e.nDataLevel = 2;
  e.nTestFlag = 7;
  e.nType = nType;
  std::strcpy(e.chCode, code);
  std::strcpy(e.chName, name);
  return e;
}

inline QLX_CODE_INFO ShareInfo() {
  return InfoInSh(0x20, "600000", "\xC6\xD6\xB7\xA2\xD2\xF8\xD0\xD0");
}

// A plain future: no option terms.
inline QLX_CODE_INFO FutureInfo() {
  return InfoInSh(0x70, "IF2403", "\xB9\xC9\xD6\xB8\xC6\xDA\xBB\xF5");
}

inline QLX_CODE_INFO OptionInfo() {
  QLX_CODE_INFO e = InfoInSh(0x90, "10004567", "50ETF\xB9\xBA" "3\xD4\xC2" "2500");
  std::strcpy(e.chContractID, "510050C2403M02500A01");  // all 20 stored bytes
  std::strcpy(e.chUnderlyingSecurityID, "510050");
  e.chUnderlyingType = 'E';
  e.chOptionType = 'A';
  e.chCallOrPut = 'C';
  e.chPriceLimitType = '\xCE';
  e.nContractMultiplierUnit = 10000;
  e.nExercisePrice = 25000;
  e.nStartDate = 20230701;
  e.nEndDate = 20240327;
  e.nExerciseDate = 20240328;
  e.nExpireDate = 20240329;
  return e;
}

// Fund 600000 with the stamp 20240105 93000500.
inline QLX_MARKET_DATA MarketData() {
  QLX_MARKET_DATA e = Zeroed<QLX_MARKET_DATA>();
  std::strcpy(e.szKoraCode, "600000.SH");
  std::strcpy(e.szCode, "600000");
  e.nActionDay = 20240105;   // the stamp's date
  e.nTradingDay = 20240104;  // the code table's date
  e.nTime = 93000500;        // the stamp's time
  e.nStatus = -16;
  e.nPreClose = 101000;
  e.nOpen = 102000;
  e.nHigh = 105000;
  e.nLow = 99000;
  e.nMatch = 103500;
  const uint32_t askPrice[10] = {103600, 103700, 103800, 103900, 104000,
                                 104100, 104200, 104300, 104400, 104500};
  const uint32_t askVol[10] = {1000, 1001, 1002, 1003, 1004, 1005, 1006, 1007, 1008, 1009};
  const uint32_t bidPrice[10] = {103400, 103300, 103200, 103100, 103000,
                                 102900, 102800, 102700, 102600, 102500};
  const uint32_t bidVol[10] = {2000, 2001, 2002, 2003, 2004, 2005, 2006, 2007, 2008, 2009};
  std::memcpy(e.nAskPrice, askPrice, sizeof askPrice);
  std::memcpy(e.nAskVol, askVol, sizeof askVol);
  std::memcpy(e.nBidPrice, bidPrice, sizeof bidPrice);
  std::memcpy(e.nBidVol, bidVol, sizeof bidVol);
  e.nNumTrades = 4321;
  e.iVolume = 9876543210LL;
  e.iTurnover = 123456789012LL;
  e.nTotalBidVol = 5555555555LL;
  e.nTotalAskVol = 4444444444LL;
  e.nWeightedAvgBidPrice = 103000;
  e.nWeightedAvgAskPrice = 104000;
  e.nIOPV = 22;  // a fund
  e.nYieldToMaturity = 0;
  e.nHighLimited = 111100;
  e.nLowLimited = 90900;
  std::memcpy(e.chPrefix, "ETFX", 4);
  e.nSyl1 = 11;
  e.nSyl2 = 22;
  e.nSD2 = 0;
  return e;
}

// Future IF2403 with the stamp 20240105 93100000.
inline QLX_FUTURE_DATA FutureData() {
  QLX_FUTURE_DATA e = Zeroed<QLX_FUTURE_DATA>();
  std::strcpy(e.szKoraCode, "IF2403.SH");
  std::strcpy(e.szCode, "IF2403");
  e.nActionDay = 20240105;
  e.nTradingDay = 20240104;
  e.nTime = 93100000;
  e.nStatus = 'O';
  e.iPreOpenInterest = -5;  // sign-extended
  e.nPreClose = 3500000;
  e.nPreSettlePrice = 3499000;
  e.nOpen = 3501000;
  e.nHigh = 3550000;
  e.nLow = 3490000;
  e.nMatch = 3520200;
  e.iVolume = 45678;
  e.iTurnover = 4567800000000LL;
  e.iOpenInterest = 123456;
  e.nClose = 3520200;  // the last price
  e.nSettlePrice = 3520000;
  e.nHighLimited = 3850000;
  e.nLowLimited = 3150000;
  e.nPreDelta = 7;
  e.nCurrDelta = -3;
  const uint32_t askPrice[5] = {3520400, 3520600, 3520800, 3521000, 3521200};
  const uint32_t askVol[5] = {10, 11, 12, 13, 14};
  const uint32_t bidPrice[5] = {3520000, 3519800, 3519600, 3519400, 3519200};
  const uint32_t bidVol[5] = {20, 21, 22, 23, 24};
  std::memcpy(e.nAskPrice, askPrice, sizeof askPrice);
  std::memcpy(e.nAskVol, askVol, sizeof askVol);
  std::memcpy(e.nBidPrice, bidPrice, sizeof bidPrice);
  std::memcpy(e.nBidVol, bidVol, sizeof bidVol);
  e.nAuctionPrice = 3505000;
  e.nAuctionQty = 12;
  e.nAvgPrice = 3515000;
  return e;
}

// Index 000300 with a stamp without date (time 150003000).
inline QLX_INDEX_DATA IndexData() {
  QLX_INDEX_DATA e = Zeroed<QLX_INDEX_DATA>();
  std::strcpy(e.szKoraCode, "000300.SH");
  std::strcpy(e.szCode, "000300");
  e.nActionDay = 20240104;  // no stamp date: the table's
  e.nTradingDay = 20240104;
  e.nTime = 150003000;
  e.nOpenIndex = 3500123;
  e.nHighIndex = 3520456;
  e.nLowIndex = 3490789;
  e.nLastIndex = 3510000;
  e.iTotalVolume = 1234567890123LL;
  e.iTurnover = 98765432109876LL;
  e.nPreCloseIndex = 3499999;
  return e;
}

inline QLX_TRANSACTION Transaction(int32_t time, int32_t index, int32_t price, int32_t volume,
                                   int32_t turnover, int32_t bsFlag, char kind, char function,
                                   int32_t askOrder, int32_t bidOrder) {
  QLX_TRANSACTION e = Zeroed<QLX_TRANSACTION>();
  std::strcpy(e.szKoraCode, "600000.SH");
  std::strcpy(e.szCode, "600000");
  e.nActionDay = 20240104;  // the table's date
  e.nTime = time;
  e.nIndex = index;
  e.nPrice = price;
  e.nVolume = volume;
  e.nTurnover = turnover;
  e.nBSFlag = bsFlag;
  e.chOrderKind = kind;
  e.chFunctionCode = function;
  e.nAskOrder = askOrder;
  e.nBidOrder = bidOrder;
  return e;
}

// fixtures::Trades() of a record whose nBegin is 40.
inline std::vector<QLX_TRANSACTION> Transactions() {
  return {
      // low 17 bits 34201 s, 250 ms; 300 x 123456 / 10000 = 3703.68; flag 1
      Transaction(93001250, 40, 123456, 300, 3703, 'B', '0', 'F', 501, 502),
      // 100 x 11600 / 10000 = 116 exactly; flag 2; order kind NUL
      Transaction(93002000, 41, 11600, 100, 116, 'S', '\0', 'C', 503, 504),
      // 14:00:00, 999 ms; flag 0
      Transaction(140000999, 42, 123400, 1000, 12340, ' ', '1', '0', 505, 506),
  };
}

inline QLX_ORDER Order() {
  QLX_ORDER e = Zeroed<QLX_ORDER>();
  std::strcpy(e.szKoraCode, "600000.SH");
  std::strcpy(e.szCode, "600000");
  e.nActionDay = 20240104;
  e.nTime = 93003005;  // low 17 bits 34203 s, 5 ms
  e.nOrder = 7001;
  e.nPrice = 103000;
  e.nVolume = 200;
  e.chOrderKind = '2';
  e.chFunctionCode = 'B';
  return e;
}

inline QLX_ORDER_QUEUE AskSide() {
  QLX_ORDER_QUEUE e = Zeroed<QLX_ORDER_QUEUE>();
  std::strcpy(e.szKoraCode, "600000.SH");
  std::strcpy(e.szCode, "600000");
  e.nActionDay = 20240104;
  e.nTime = 93000500;  // the security's own time: its 500 ms
  e.nSide = 'A';
  e.nPrice = 103600;
  e.nOrders = 70;
  e.nABItems = 50;  // 70 orders, 50 listed
  for (int i = 0; i < 50; ++i) e.nABVolume[i] = 100 + i;
  return e;
}

inline QLX_ORDER_QUEUE BidSide() {
  QLX_ORDER_QUEUE e = Zeroed<QLX_ORDER_QUEUE>();
  std::strcpy(e.szKoraCode, "600000.SH");
  std::strcpy(e.szCode, "600000");
  e.nActionDay = 20240104;
  e.nTime = 92950000;  // another time: 0 ms
  e.nSide = 'B';
  e.nPrice = 103400;
  e.nOrders = 3;
  e.nABItems = 3;
  e.nABVolume[0] = 300;
  e.nABVolume[1] = 400;
  e.nABVolume[2] = 500;  // the fourth stored volume is past the count
  return e;
}

inline QLX_BBQTRANSACTION_DATA BBQTransaction() {
  QLX_BBQTRANSACTION_DATA e = Zeroed<QLX_BBQTRANSACTION_DATA>();
  std::strcpy(e.szKoraCode, "220210.BBQ");
  e.nActionDay = 20240103;  // the date argument
  e.nTime = 100000123;      // low 17 bits 36000 s, 123 ms
  e.nDoneID = 8888;         // the ask order
  e.nPrice = 1012345;
  e.chPriceStatus = 'A';  // low byte of the volume 0x1241
  e.chStatus = '1';       // the order kind
  e.chDirection = 'X';    // the trade flag
  e.chSource = 'Q';       // the function code
  e.chSpecialFlag = 'U';  // low byte of the bid order 0x155
  return e;
}

inline QLX_BBQBID_DATA BBQBid() {
  QLX_BBQBID_DATA e = Zeroed<QLX_BBQBID_DATA>();
  std::strcpy(e.szKoraCode, "220210.BBQ");
  e.nActionDay = 20240103;  // the stored date is 0: the date argument
  e.nTime = 103000007;      // low 17 bits 37800 s, 7 ms
  e.chSource = 'S';         // low byte of nMatch
  e.nBidPrice = 1015000;    // low 32 bits of bid volume 0
  e.nBidVolume = 50000000000LL;
  e.chBidPriceStatus = '1';  // low bytes of bid prices 0 to 3
  e.chIsBid = 'Y';
  e.chBidSpecialFlag = 'N';
  e.chBidStatus = 'A';
  e.nOfrPrice = 1016000;
  e.nOfrVolume = 60000000000LL;
  e.chOfrPriceStatus = '2';
  e.chIsOfr = 'N';
  e.chOfrSpecialFlag = 'Y';
  e.chOfrStatus = 'B';
  return e;
}

}  // namespace expected

#endif  // TESTS_CLIENT_EXPECTEDRECORDS_H_
