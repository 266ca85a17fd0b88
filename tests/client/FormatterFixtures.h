// Inputs of the formatter tests, written by hand: stored records of a share,
// a future, an option, an index and BBQ quotes, item arrays of transactions,
// orders, order queues and BBQ transactions, the parsed market key, and a
// code table with a known date. Each value is chosen so that a field copied
// from the wrong source, or not at all, shows: volumes above 32 bits, stored
// times with bits above the 17 seconds bits, signed characters.
#ifndef TESTS_CLIENT_FORMATTERFIXTURES_H_
#define TESTS_CLIENT_FORMATTERFIXTURES_H_

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "QLSave/ConfigManager.h"
#include "QLSave/MemSave.h"
#include "QLSave/QLXDataDefine.h"
#include "QLSave/QLXUnSave.h"
#include "QLSave/TradeDataManager.h"
#include "client/CodeTables.h"
#include "client/DuplicateSuppression.h"
#include "client/MarketManager.h"
#include "client/QLXAPI.h"

namespace fixtures {

constexpr int32_t kTableDate = 20240104;  // the code table's date: the trading day
constexpr int32_t kBBQDate = 20240103;    // the date argument of the BBQ slots
constexpr int kShMarketId = 1;
// A record number: the market id in the high 16 bits, the code key below.
constexpr int32_t RecordNumber(int key) { return (kShMarketId << 16) | key; }
// A stored time of day: seconds since midnight in the low 17 bits, with
// unrelated bits above them.
constexpr int32_t StoredTime(int seconds, int highBits) { return (highBits << 17) | seconds; }

// The market key "SH-2-7" as the open parses it.
inline _MarketInfo ShMarket() {
  _MarketInfo market;
  market.marketKey = "SH-2-7";
  market.strMarket = "SH";
  market.nMarketID = kShMarketId;
  market.nDataLevel = 2;
  market.nTestFlag = 7;
  return market;
}

inline QLMarketData_Packet Zeroed() {
  QLMarketData_Packet r;
  std::memset(&r, 0, sizeof r);
  return r;
}

// Fund 600000 (class 0x20): every field a market record reads.
inline QLMarketData_Packet ShareRecord(int nType = 0x20) {
  QLMarketData_Packet r = Zeroed();
  std::strcpy(r.chCode, "600000");
  std::strcpy(r.chName, "\xC6\xD6\xB7\xA2\xD2\xF8\xD0\xD0");  // GBK name
  r.nType = nType;
  r.nDate = 20240105;
  r.nTime = 34200;  // 09:30:00, as the order-queue times compare with it
  r.nMilliSecond = 500;
  r.chStatusFlag = '\xF0';  // -16 once sign-extended
  std::memcpy(r.chPrefix, "ETFX", 4);
  r.nPreClose = 101000;
  r.nOpen = 102000;
  r.nHigh = 105000;
  r.nLow = 99000;
  r.nMatch = 103500;
  r.nHighLimit = 111100;
  r.nLowLimit = 90900;
  r.nMatchItems = 4321;
  r.iVolume = 9876543210LL;
  r.iTurnover = 123456789012LL;
  QL_AskBid::QL_AB_Sec& book = r.ABData.Sec;
  book.nAskAvPrice = 104000;
  book.nBidAvPrice = 103000;
  book.iAskTotalVol = 4444444444LL;
  book.iBidTotalVol = 5555555555LL;
  for (int i = 0; i < 10; ++i) {
    book.nAskPrice[i] = 103600 + 100 * i;
    book.nBidPrice[i] = 103400 - 100 * i;
    book.iAskVol[i] = (1LL << 32) + 1000 + i;  // only the low 32 bits are delivered
    book.iBidVol[i] = 2000 + i;
  }
  r.Exdata.Shares.nPERation1 = 11;  // word 0 (ETF net value)
  r.Exdata.Shares.nPERation2 = 22;  // word 1 (IOPV, bond yield)
  return r;
}

// Future IF2403 (class 0x70) with ten book levels, of which five are delivered.
inline QLMarketData_Packet FutureRecord() {
  QLMarketData_Packet r = Zeroed();
  std::strcpy(r.chCode, "IF2403");
  std::strcpy(r.chName, "\xB9\xC9\xD6\xB8\xC6\xDA\xBB\xF5");
  r.nType = 0x70;
  r.chStatusFlag = 'O';
  r.nPreClose = 3500000;
  r.nOpen = 3501000;
  r.nHigh = 3550000;
  r.nLow = 3490000;
  r.nMatch = 3520200;
  r.nHighLimit = 3850000;
  r.nLowLimit = 3150000;
  r.nAuctionPrice = 3505000;
  r.nAuctionQty = 12;
  r.iVolume = 45678;
  r.iTurnover = 4567800000000LL;
  r.Exdata.Futures.nPreSettlement = 3499000;
  r.Exdata.Futures.nPrePosition = -5;
  r.Exdata.Futures.nPreDelta = 7;
  r.Exdata.Futures.nAvgPrice = 3515000;
  r.ABData.Sec.Ext.Futures.nSettlement = 3520000;
  r.ABData.Sec.Ext.Futures.nPositions = 123456;
  r.ABData.Sec.Ext.Futures.nCurDelta = -3;
  for (int i = 0; i < 10; ++i) {
    r.ABData.Sec.nAskPrice[i] = 3520400 + 200 * i;
    r.ABData.Sec.nBidPrice[i] = 3520000 - 200 * i;
    r.ABData.Sec.iAskVol[i] = 10 + i;
    r.ABData.Sec.iBidVol[i] = 20 + i;
  }
  return r;
}

// Option 10004567 (class 0x90) with its terms; the contract id fills its 20
// bytes without a NUL.
inline QLMarketData_Packet OptionRecord() {
  QLMarketData_Packet r = FutureRecord();
  std::memset(r.chCode, 0, sizeof r.chCode);
  std::strcpy(r.chCode, "10004567");
  std::strcpy(r.chName, "50ETF\xB9\xBA" "3\xD4\xC2" "2500");
  r.nType = 0x90;
  QL_Info::QL_Info_Options& o = r.Info.Options;
  std::memcpy(o.chContractID, "510050C2403M02500A01", 20);
  std::strcpy(o.chUnderlyingSecurityID, "510050");
  o.chUnderlyingType = 'E';
  o.chOptionType = 'A';
  o.chCallOrPut = 'C';
  o.chPriceLimitType = '\xCE';  // -50 once sign-extended
  o.nContractMultiplierUnit = 10000;
  o.nExercisePrice = 25000;
  o.nStartDate = 20230701;
  o.nEndDate = 20240327;
  o.nExerciseDate = 20240328;
  o.nExpireDate = 20240329;
  return r;
}

// Index 000300 (class 0x00).
inline QLMarketData_Packet IndexRecord() {
  QLMarketData_Packet r = Zeroed();
  std::strcpy(r.chCode, "000300");
  std::strcpy(r.chName, "\xBB\xA6\xC9\xEE" "300");
  r.nType = 0x00;
  r.nPreClose = 3499999;
  r.nOpen = 3500123;
  r.nHigh = 3520456;
  r.nLow = 3490789;
  r.nMatch = 3510000;
  r.iVolume = 1234567890123LL;
  r.iTurnover = 98765432109876LL;
  return r;
}

// A code of 32 characters that fills chCode without a NUL.
inline QLMarketData_Packet LongCodeRecord(int nType) {
  QLMarketData_Packet r = ShareRecord(nType);
  std::memcpy(r.chCode, "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345", 32);
  return r;
}

// A BBQ quote as the decoder keeps it in the book fields.
inline QLMarketData_Packet BBQQuoteRecord() {
  QLMarketData_Packet r = Zeroed();
  std::strcpy(r.chCode, "220210");
  r.nType = 0x30;
  r.nDate = 0;  // the date argument stands in
  r.nTime = StoredTime(37800, 1);  // 10:30:00
  r.nMilliSecond = 7;
  r.nMatch = 0x153;  // source 'S' in the low byte
  QL_AskBid::QL_AB_Sec& book = r.ABData.Sec;
  book.iBidVol[0] = (1LL << 32) + 1015000;  // bid price in the low 32 bits
  book.iBidVol[1] = 50000000000LL;          // bid volume
  book.nBidPrice[0] = 0x131;                // '1'
  book.nBidPrice[1] = 0x159;                // 'Y'
  book.nBidPrice[2] = 0x14E;                // 'N'
  book.nBidPrice[3] = 0x141;                // 'A'
  book.iAskVol[0] = 1016000;
  book.iAskVol[1] = 60000000000LL;
  book.nAskPrice[0] = '2';
  book.nAskPrice[1] = 'N';
  book.nAskPrice[2] = 'Y';
  book.nAskPrice[3] = 'B';
  return r;
}

inline QL_Step_Packet Trade(int32_t time, int32_t ms, int32_t price, int32_t volume, char flag,
                            char kind, char function, int32_t askOrder, int32_t bidOrder) {
  QL_Step_Packet t;
  std::memset(&t, 0, sizeof t);
  t.nTime = time;
  t.nMilliSecond = ms;
  t.nPrice = price;
  t.nVolume = volume;
  t.nTurnover = 999999;  // never delivered: the turnover is computed
  t.chTradeFlag = flag;
  t.chOrderKind = kind;
  t.chFunctionCode = function;
  t.nAskOrder = askOrder;
  t.nBidOrder = bidOrder;
  return t;
}

// Three trades of 600000: a buy, a sell (order kind NUL) and neither.
inline std::vector<QL_Step_Packet> Trades() {
  return {Trade(StoredTime(34201, 5), 250, 123456, 300, 1, '0', 'F', 501, 502),
          Trade(StoredTime(34202, 1), 0, 11600, 100, 2, '\0', 'C', 503, 504),
          Trade(50400, 999, 123400, 1000, 0, '1', '0', 505, 506)};
}

inline QL_Order_Packet Order() {
  QL_Order_Packet o;
  std::memset(&o, 0, sizeof o);
  o.nTime = StoredTime(34203, 2);
  o.nMilliSecond = 5;
  o.nPrice = 103000;
  o.nVolume = 200;
  o.nOrder = 7001;
  o.chOrderKind = '2';
  o.chFunctionCode = 'B';
  return o;
}

// Asks: 70 orders at 103600, the first 50 listed (100, 101, ...); its time
// is the security's own. Bids: 3 orders at 103400 with a fourth volume past
// the count; an earlier time.
inline QL_OrderQueue_Packet Queue() {
  QL_OrderQueue_Packet q;
  std::memset(&q, 0, sizeof q);
  q.nAskTime = 34200;
  q.nAskPrice = 103600;
  q.nAskOrders = 70;
  for (int i = 0; i < 50; ++i) q.nAskDetail[i] = 100 + i;
  q.nBidTime = 34190;
  q.nBidPrice = 103400;
  q.nBidOrders = 3;
  q.nBidDetail[0] = 300;
  q.nBidDetail[1] = 400;
  q.nBidDetail[2] = 500;
  q.nBidDetail[3] = 600;
  return q;
}

// A BBQ transaction as the decoder carries it in a transaction item.
inline QL_Step_Packet BBQTrade() {
  QL_Step_Packet t = Trade(StoredTime(36000, 2), 123, 1012345, 0x1241, 'X', '1', 'Q', 8888,
                           0x0155);
  return t;  // price status 'A', status '1', direction 'X', source 'Q', flag 'U'
}

// A decoded record of the security at key 7 with its items (not owned).
inline QLXDynData_DataFeed_Packet Packet(const QLMarketData_Packet& security, int type,
                                         void* items = nullptr, int count = 0, int itemSize = 0) {
  QLXDynData_DataFeed_Packet p;
  std::memset(&p, 0, sizeof p);
  p.nRecord = RecordNumber(7);
  p.nType = type;
  p.pMDData = &security;
  p.pData = items;
  p.nItems = count;
  p.nItemSize = itemSize;
  return p;
}

// The decoded record of the trades of a security that had 40 before them.
inline QLXDynData_DataFeed_Packet TradesPacket(const QLMarketData_Packet& security,
                                               std::vector<QL_Step_Packet>& trades) {
  QLXDynData_DataFeed_Packet p = Packet(security, DFTYPE_TRANSACTION, trades.data(),
                                        int(trades.size()), sizeof(QL_Step_Packet));
  p.nBegin = 40;
  return p;
}

inline QLX_SERVER_INFO Server(const char* ip, const char* port, const char* user,
                              const char* password) {
  QLX_SERVER_INFO server;
  std::memset(&server, 0, sizeof server);
  std::strcpy(server.szIp, ip);
  std::strcpy(server.szPort, port);
  std::strcpy(server.szUser, user);
  std::strcpy(server.szPwd, password);
  return server;
}

// Two authorised markets; the second key fills its 8 bytes without a NUL.
inline QLX_LOGIN_RESULT LoginResult() {
  QLX_LOGIN_RESULT login;
  std::memset(&login, 0, sizeof login);
  login.nLoginResult = 1;
  std::strcpy(login.szInfo, "\xB5\xC7\xC2\xBC");
  login.nMarkets = 2;
  std::strcpy(login.szMarket[0], "SH-2-0");
  std::memcpy(login.szMarket[1], "SZ-2-100", 8);
  login.nDynDate[0] = 20240104;
  login.nDynDate[1] = 20240105;
  return login;
}

// One market's table, with another text in szInfo than the formatter's.
inline QLX_CODE_RESULT CodeTablesResult() {
  QLX_CODE_RESULT result;
  std::memset(&result, 0, sizeof result);
  std::memset(result.szInfo, 'x', sizeof result.szInfo - 1);
  result.nMarkets = 1;
  std::strcpy(result.szMarket[0], "SH");
  result.nCodeCount[0] = 2345;
  result.nCodeDate[0] = 20240104;
  return result;
}

inline QLX_MARKET_CLOSE MarketClose() {
  QLX_MARKET_CLOSE close;
  std::memset(&close, 0, sizeof close);
  std::strcpy(close.szMarket, "SH");
  close.nTime = 150000000;
  std::strcpy(close.chInfo, "\xCA\xD5\xC5\xCC");
  return close;
}

inline DayTimeInInt Stamp(int32_t date, int32_t time) {
  DayTimeInInt stamp;
  stamp.nDate = date;
  stamp.nTime = time;
  return stamp;
}

// A code table of the key, complete and dated, decoded from a one-entry
// table as the receive thread would.
inline std::shared_ptr<CodeTable> DatedCodeTable(const std::string& key, int32_t date) {
  QLMarketData_Packet entry = ShareRecord();
  std::vector<char> table(2 + sizeof(QLSaveDataCode_Head) + 256, 0);
  table[0] = table[1] = '\xFF';
  QLSaveDataCode_Head head;
  std::memset(&head, 0, sizeof head);
  head.nHeadSize = sizeof head;
  head.nDate = date;
  head.nItems = 1;
  char previous[32] = {0}, currency[4] = {0};
  int type = 0, lot = 0, id = 0;
  GUID guid = {};
  const int len = CMemSave::CompressCodeTable(kShMarketId, 2, previous, type, lot, currency, guid,
                                              id, &entry, &table[2 + sizeof head]);
  std::memcpy(&table[2], &head, sizeof head);
  table.resize(2 + sizeof head + size_t(len));
  std::shared_ptr<CTradeDataManager> manager =
      MarketManager::GetInstance().GetNewTradeDataManager();
  auto codeTable = std::make_shared<CodeTable>(key);
  if (!codeTable->ReCreateDynDataForSnapshot(table.data(), int(table.size()), date, *manager))
    return nullptr;
  return codeTable;
}

}  // namespace fixtures

#endif  // TESTS_CLIENT_FORMATTERFIXTURES_H_
