// The depth-market-data record of the level-1 quote interface: one quote with
// five bid and five ask levels. Natural alignment; text fields are
// NUL-terminated.
#ifndef QUOTE_DATATYPE_LEVEL1_H_
#define QUOTE_DATATYPE_LEVEL1_H_

#include <string>

struct CDepthMarketDataField {
  char TradingDay[9];
  char SettlementGroupID[9];
  int SettlementID;
  double LastPrice;
  double PreSettlementPrice;
  double PreClosePrice;
  double PreOpenInterest;
  double OpenPrice;
  double HighestPrice;
  double LowestPrice;
  int Volume;
  double Turnover;
  double OpenInterest;
  double ClosePrice;
  double SettlementPrice;
  double UpperLimitPrice;
  double LowerLimitPrice;
  double PreDelta;
  double CurrDelta;
  char UpdateTime[9];
  int UpdateMillisec;
  char InstrumentID[31];
  double BidPrice1;
  int BidVolume1;
  double AskPrice1;
  int AskVolume1;
  double BidPrice2;
  int BidVolume2;
  double AskPrice2;
  int AskVolume2;
  double BidPrice3;
  int BidVolume3;
  double AskPrice3;
  int AskVolume3;
  double BidPrice4;
  int BidVolume4;
  double AskPrice4;
  int AskVolume4;
  double BidPrice5;
  int BidVolume5;
  double AskPrice5;
  int AskVolume5;
  char ActionDay[9];

  // Declared for providers that define it; this library has no body for it.
  std::string GetQuoteTime() const;
};

#endif  // QUOTE_DATATYPE_LEVEL1_H_
