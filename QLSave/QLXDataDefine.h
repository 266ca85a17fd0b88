// The records of a market store: the stored state of one security, its parts
// and item records, the code-table entry, the store head, and the heads of the
// code-table block, the save buffer and file payloads. Plain structures with
// natural alignment; their sizes are constants of the store and of the record
// stream, so each is checked here.
#ifndef QLSAVE_QLXDATADEFINE_H_
#define QLSAVE_QLXDATADEFINE_H_

#include <cstddef>
#include <cstdint>

#include "QLSave/QLCore.h"

#define QL_CHECK_OFFSET(type, field, offset) \
  static_assert(offsetof(type, field) == (offset), #type "." #field)

// The settings of one market, kept by its store and copied into its head.
struct QLXMarketExchangeSet {
  char chExchangeName[32];    // GBK, NUL-terminated
  char chExchangeNameCJ[4];   // one-character short name, or the code abroad
  char chExchangeNameCJ2[12]; // short name of two to four characters
  char chMarket[4];           // market code
  int32_t nMarketID;
  int32_t nFlags;
  int32_t nMDFlags;
  int32_t nAskBidDeeps;       // price levels on each side of the book
  int32_t nAskBidFlags;       // 128 for the Hong Kong markets
  int32_t nDataLevel;
  int32_t nTestFlag;          // third part of the market key
  int32_t nExchItems;         // trading periods of a day, 0 to 8
  int32_t nTimeDif;
  int16_t nBeginTime[8];      // minutes after midnight
  int16_t nEndTime[8];
};
static_assert(sizeof(QLXMarketExchangeSet) == 120, "record layout");
static_assert(offsetof(QLXMarketExchangeSet, chMarket) == 48, "record layout");
static_assert(offsetof(QLXMarketExchangeSet, nMarketID) == 52, "record layout");
static_assert(offsetof(QLXMarketExchangeSet, nAskBidDeeps) == 64, "record layout");
static_assert(offsetof(QLXMarketExchangeSet, nExchItems) == 80, "record layout");
static_assert(offsetof(QLXMarketExchangeSet, nBeginTime) == 88, "record layout");
static_assert(offsetof(QLXMarketExchangeSet, nEndTime) == 104, "record layout");

// Order-book extension of a security: auction values, or futures values.
union QL_AB_Ext {
  struct QL_AB_Sec {
    int32_t nIEP;
    int32_t nIEV;
    int32_t nAskDelta;
    int32_t nBidDelta;
  } Sec;
  struct QL_AB_Futures {
    int32_t nSettlement;
    int32_t nPositions;  // open interest of futures and options
    int32_t nCurDelta;
    int32_t nUnderlingPrice;
  } Futures;
};
static_assert(sizeof(QL_AB_Ext) == 16, "record layout");

// Ten-level order book of a security, or the statistics of an index.
union QL_AskBid {
  struct QL_AB_Sec {
    QL_AB_Ext Ext;
    int32_t nAskAvPrice;
    int32_t nBidAvPrice;
    int64_t iAskTotalVol;
    int64_t iBidTotalVol;
    int32_t nAskPrice[10];  // level 1 first
    int32_t nBidPrice[10];
    int64_t iAskVol[10];
    int64_t iBidVol[10];
    int32_t nAskOrders[10];
    int32_t nBidOrders[10];
  } Sec;
  struct QL_AB_Index {
    uint32_t preSZ;
    uint32_t nZgb;
    uint32_t nKlt;
    uint32_t nLtg;
    uint32_t nFxl;
    int32_t bbzsy;
    int32_t bbzzc;
    int32_t bbjzc;
    int32_t bbxjll;
    int32_t bbgdsl;
    int32_t lastmgsy;
    int32_t lastseason;
    int32_t laststocks;
    int32_t nStocks;
    int32_t nZDP[3];
    uint32_t nFxsz;
    uint32_t nLtsz;
    uint32_t nKltsz;
    uint32_t nZsz;
    int32_t mmb;
    int32_t nAvPrice;
    int32_t nIndex;
    int32_t nAskMoney;
    int32_t nBidMoney;
    char chFirstCode[5][8];
    char chLastCode[5][8];
    int32_t nFirstMarkup[5];
    int32_t nLastMarkup[5];
  } Indexs;
};
static_assert(sizeof(QL_AskBid::QL_AB_Sec) == 360, "record layout");
static_assert(sizeof(QL_AskBid::QL_AB_Index) == 224, "record layout");
static_assert(sizeof(QL_AskBid) == 360, "record layout");
QL_CHECK_OFFSET(QL_AskBid::QL_AB_Sec, iAskTotalVol, 24);
QL_CHECK_OFFSET(QL_AskBid::QL_AB_Sec, nAskPrice, 40);
QL_CHECK_OFFSET(QL_AskBid::QL_AB_Sec, iAskVol, 120);
QL_CHECK_OFFSET(QL_AskBid::QL_AB_Sec, nBidOrders, 320);
QL_CHECK_OFFSET(QL_AskBid::QL_AB_Index, chFirstCode, 104);
QL_CHECK_OFFSET(QL_AskBid::QL_AB_Index, nLastMarkup, 204);

// Best-price order queues: time, price, order count and the first 50 orders.
struct QL_OrderQueue_Packet {
  int32_t nAskTime;
  int32_t nAskPrice;
  int32_t nAskOrders;
  int32_t nAskDetail[50];
  int32_t nBidTime;
  int32_t nBidPrice;
  int32_t nBidOrders;
  int32_t nBidDetail[50];
};
static_assert(sizeof(QL_OrderQueue_Packet) == 424, "record layout");

struct QL_BrokerQueue_Packet {
  int32_t nAskTime;
  int32_t nBidTime;
  int32_t nAskBrokers;
  int32_t nBidBrokers;
  int16_t sAskBroker[40];
  int16_t sBidBroker[40];
};
static_assert(sizeof(QL_BrokerQueue_Packet) == 176, "record layout");

union QL_OrderQueue {
  QL_OrderQueue_Packet Order;
  QL_BrokerQueue_Packet Broker;
};
static_assert(sizeof(QL_OrderQueue) == 424, "record layout");

// Four extra-data words whose meaning depends on the security's class.
union QL_Exdata {
  struct QL_Exdata_Shares {
    int32_t nPERation1;
    int32_t nPERation2;
    int32_t nStockDividend;
  } Shares;
  struct QL_Exdata_Indexs {
    int32_t nPERation1;
    int32_t nPERation2;
  } Indexs;
  struct QL_Exdata_ETF {
    int32_t nNetValue;
    int32_t nIOPV;
  } ETF;
  struct QL_Exdata_Bond {
    int32_t nAccruedInterestAmount;
    int32_t nYieldToMaturity;
    int32_t nTotalYieldToMaturity;
    int32_t nBondGage;
  } Bond;
  struct QL_Exdata_Futures {
    int32_t nPreSettlement;
    int32_t nPrePosition;
    int32_t nPreDelta;
    int32_t nAvgPrice;
  } Futures;
};
static_assert(sizeof(QL_Exdata) == 16, "record layout");

// Static information whose meaning depends on the security's class.
union QL_Info {
  struct QL_Info_Shares {
    char chIndustryCode[4];
    int64_t iCapitalShares;
    int64_t iTotalShares;
  } Shares;
  struct QL_Info_Warrants {
    char chUnderlyingCode[8];
    char chStrikeCode[8];
    char chCPFlag;
    char chType;
    char chStrSet;
    char chResv;
    int32_t nExercisePrice;
    int32_t nExerciseRation;
    int32_t nExercisePeriod;
    int64_t iTotalWarrantExecQty;
    uint32_t nTotalWarrantCancelQty;
    uint32_t nTotalWarrantOrderQty;
    int32_t nCallPrice;
    int32_t nMaturityDate;
  } Warrants;
  struct QL_Info_Bond {
    int32_t nNominalValue;
    int32_t nIssuingPrice;
    int32_t nCouponRate;
    int32_t nCurrentRate;
    int32_t nPaymentFrequency;
    int32_t nMaturityDate;
    int32_t nPaymentDate;
    int32_t nValueDate;
    int32_t nResidualMaturity;
    char chConversionCode[8];
    int32_t nConversionPrice;
    int32_t nConversionRation;
    int32_t nConversionPeriod;
  } Bond;
  struct QL_Info_Futures {
    char chUnderlyingCode[8];
    int32_t nListDate;
    int32_t nEndDate;
    int32_t nExchID;
    int32_t nAskDelta;
    int32_t nBidDelta;
    char chNearCode[8];
    char chFarCode[8];
    int32_t nNearEndDate;
    int32_t nFarEndDate;
  } Futures;
  struct QL_Info_Options {
    char chContractID[20];
    char chUnderlyingSecurityID[8];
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
  } Options;
};
static_assert(sizeof(QL_Info::QL_Info_Shares) == 24, "record layout");
static_assert(sizeof(QL_Info::QL_Info_Warrants) == 56, "record layout");
static_assert(sizeof(QL_Info::QL_Info_Bond) == 56, "record layout");
static_assert(sizeof(QL_Info::QL_Info_Futures) == 52, "record layout");
static_assert(sizeof(QL_Info::QL_Info_Options) == 56, "record layout");
static_assert(sizeof(QL_Info) == 56, "record layout");
QL_CHECK_OFFSET(QL_Info::QL_Info_Warrants, iTotalWarrantExecQty, 32);

// One transaction (volume and turnover are 32-bit).
struct QL_Step_Packet {
  int32_t nTime;
  int32_t nMilliSecond;
  int32_t nPrice;
  int32_t nVolume;
  int32_t nTurnover;
  int32_t nAskOrder;
  int32_t nBidOrder;
  char chTradeFlag;
  char chOrderKind;
  char chFunctionCode;
};
static_assert(sizeof(QL_Step_Packet) == 32, "record layout");

// One order.
struct QL_Order_Packet {
  int32_t nTime;
  int32_t nMilliSecond;
  int32_t nPrice;
  int32_t nVolume;
  int32_t nOrder;
  char chOrderKind;
  char chFunctionCode;
};
static_assert(sizeof(QL_Order_Packet) == 24, "record layout");

struct QL_Match_Packet {
  int32_t nDate;
  int32_t nTime;
  int32_t nMilliSecond;
  int32_t nPrice;
  int32_t nMatchItems;
  int32_t nPositions;
  int32_t nSettlement;
  int64_t iVolume;
  int64_t iTurnover;
  char chTradeFlag;
  char chBSFlag;
  char chResv[2];
};
static_assert(sizeof(QL_Match_Packet) == 56, "record layout");
QL_CHECK_OFFSET(QL_Match_Packet, iVolume, 32);

// Extension words of a minute bar, by class.
union QLXDynData_Minute {
  struct {
    int32_t nIndex;
    int32_t nUps;
    int32_t nDowns;
    int32_t nLevels;
  } Index;
  struct {
    int32_t nNetValue;
  } Fund;
  struct {
    int32_t nPositions;
    int32_t nSettlement;
    int32_t nCurDelta;
  } Futures;
};
static_assert(sizeof(QLXDynData_Minute) == 16, "record layout");

// One minute bar.
struct QL_Minute_Packet {
  int32_t nDate;
  int32_t nMinute;
  int32_t nOpen;
  int32_t nHigh;
  int32_t nLow;
  int32_t nClose;
  int32_t nMatchItems;
  int64_t iVolume;
  int64_t iTurnover;
  int32_t nABRate;
  int32_t nBSRate;
  QLXDynData_Minute ExtData;
};
static_assert(sizeof(QL_Minute_Packet) == 72, "record layout");
QL_CHECK_OFFSET(QL_Minute_Packet, iVolume, 32);
QL_CHECK_OFFSET(QL_Minute_Packet, ExtData, 56);

// One snapshot tick of the tick codecs.
struct QL_Tick_Packet {
  int32_t nDate;
  int32_t nTime;
  int32_t nMillisecond;
  int32_t nOpen;
  int32_t nHigh;
  int32_t nLow;
  int32_t nPrice;
  int32_t nHighLimit;
  int32_t nLowLimit;
  int32_t nMatchItems;
  char chTradeFlag;
  int64_t iVolume;
  int64_t iTurnover;
  int64_t iInside;
  int64_t iOutside;
  QL_AskBid ABData;
  QL_Exdata ExtData;
};
static_assert(sizeof(QL_Tick_Packet) == 456, "record layout");
QL_CHECK_OFFSET(QL_Tick_Packet, iVolume, 48);
QL_CHECK_OFFSET(QL_Tick_Packet, ABData, 80);

// The extra values of a day bar, by class.
union QLBar_DayEx_Packet {
  struct indexdata {
    int32_t nStocks;
    int32_t nZDP[3];
  } Index;
  struct funddata {
    int32_t nNetValue;
  } Fund;
  struct bonddata {
    int32_t nInterest;
    int32_t nYTM;
  } Bond;
  struct futuresdata {
    int32_t nSettlement;
    int32_t nPosition;
    int32_t nPreSettlement;
    int32_t nPrePosition;
  } Futures;
};
static_assert(sizeof(QLBar_DayEx_Packet) == 16, "record layout");

// One day bar of a security.
struct QLBar_Day_Packet {
  char chCode[32];
  char chName[48];  // GBK
  int32_t nType;
  int32_t nLotSize;
  char chDec;
  char chVol;
  char chUnicodeFlag;
  char chCurrencyCode[4];
  int32_t nExchangeDays;
  int32_t nStatus;
  int64_t iPreVolume;
  int32_t nPreClose;
  int32_t nOpen;
  int32_t nHigh;
  int32_t nLow;
  int32_t nClose;
  int32_t nMatchItems;
  int64_t iVolume;
  int64_t iTurnover;
  int32_t nHighClose;
  int32_t nLowClose;
  QLBar_DayEx_Packet ExtData;
};
static_assert(sizeof(QLBar_Day_Packet) == 176, "record layout");
QL_CHECK_OFFSET(QLBar_Day_Packet, nExchangeDays, 96);
QL_CHECK_OFFSET(QLBar_Day_Packet, iPreVolume, 104);
QL_CHECK_OFFSET(QLBar_Day_Packet, iVolume, 136);
QL_CHECK_OFFSET(QLBar_Day_Packet, ExtData, 160);

// A file delivered from the record stream; its data starts at pData.
struct QL_File_Packet {
  int32_t nDataLen;
  int32_t nDate;
  int32_t nTime;
  char chType;
  char chFileType[16];
  char chFileName[260];
  char pData[1];  // first data byte; allocate sizeof head + data length
};
static_assert(sizeof(QL_File_Packet) == 292, "record layout");
QL_CHECK_OFFSET(QL_File_Packet, chFileName, 29);
QL_CHECK_OFFSET(QL_File_Packet, pData, 289);

// The linked codes of one security.
struct QL_Links_Packet {
  int32_t nLinks;
  int32_t nLinksLen;  // bytes used in chCode
  char chCode[4000];
};
static_assert(sizeof(QL_Links_Packet) == 4008, "record layout");

// Record numbers are 16-bit on the wire and 0xFFFF is the filler; records
// 0 and 1 are the head and a reserved slot, so a market holds at most this
// many securities (records 2 to 65534): a record numbered 0xFFFF would be
// read as a filler.
constexpr int kQLMaxCodeItems = 65533;

// One code-table entry. The table is sorted and searched on the first 20
// bytes of chCode.
struct QL_Code_Packet {
  char chCode[32];  // ASCII
  char chName[48];  // GBK
  char chNameEng[48];
  int32_t nRecord;  // record number of the security's packet
  int32_t nType;    // class in bits 4 to 7
  int32_t nLotSize;
  int32_t nID;
  GUID guid;
  char chDec;            // price decimals
  unsigned char chVol;   // volume unit: 1, 10, 100, or 232 for 1000
  char chUnicodeFlag;
  char chCurrencyCode[4];
};
static_assert(sizeof(QL_Code_Packet) == 168, "record layout");
QL_CHECK_OFFSET(QL_Code_Packet, nRecord, 128);
QL_CHECK_OFFSET(QL_Code_Packet, guid, 144);
QL_CHECK_OFFSET(QL_Code_Packet, chDec, 160);
QL_CHECK_OFFSET(QL_Code_Packet, chCurrencyCode, 163);

// The stored state of one security. Times of day hold the seconds since
// midnight in their low 17 bits; prices are in units of 1/10000.
struct QLMarketData_Packet {
  char chCode[32];
  char chName[48];  // GBK
  char chNameEng[48];
  GUID guid;
  int32_t nID;
  int32_t nType;
  int32_t nQuoteUnit;
  int32_t nLotSize;
  char chDec;
  char chVol;  // volume unit as a power of ten: 1 for 10, 2 for 100, 3 for 1000
  char chUnicodeFlag;
  char chCurrencyCode[4];
  int8_t nTimeDif;
  int8_t nExchItems;
  int16_t nBeginTime[8];
  int16_t nEndTime[8];
  int32_t nTickItems[8];  // per kind; without a tick store [0] counts merges
  int32_t nTickSize[8];
  int32_t nTickHead[8];
  int32_t nTickTail[8];
  int32_t nTranslateFlag;  // 0x20000000: book or index values decoded
  int32_t nDate;
  int32_t nTime;
  int32_t nMilliSecond;
  int32_t nFlags;
  int32_t nTickFlag;
  char chStatusFlag;
  char chTradeFlag;
  char chOrderIndicator;
  char chVolaIndicator;
  char chDividenIndicator[4];
  char chPrefix[4];
  char chFreeText[45];
  char chFreeTextCount;
  char chMatchFlag;
  int64_t iPreVolume;
  int32_t nPreClose;
  int32_t nHighLimit;
  int32_t nLowLimit;
  int32_t nOpen;
  int32_t nHigh;
  int32_t nLow;
  int32_t nMatch;
  int32_t nMatchItems;
  int32_t nAuctionPrice;
  int32_t nAuctionQty;
  int64_t iVolume;
  int64_t iTurnover;
  int64_t iBuyVolume;
  int64_t iSaleVolume;
  QL_AskBid ABData;
  QL_OrderQueue OrderQueue;
  QL_Exdata Exdata;
  QL_Info Info;
  int32_t nPrePrice;
  int32_t nCurrentVol;
  QL_Minute_Packet Minute;
  QL_Minute_Packet PreMinute;
  QL_Step_Packet Step;
  QL_Order_Packet Order;
  QL_Match_Packet Match;
};
static_assert(sizeof(QLMarketData_Packet) == 1616, "record layout");
// nTranslateFlag bit of a packet whose book or index values hold decoded
// data: later blocks decode as deltas against them.
constexpr int32_t kBookReady = 0x20000000;
QL_CHECK_OFFSET(QLMarketData_Packet, guid, 128);
QL_CHECK_OFFSET(QLMarketData_Packet, chDec, 160);
QL_CHECK_OFFSET(QLMarketData_Packet, nTimeDif, 167);
QL_CHECK_OFFSET(QLMarketData_Packet, nBeginTime, 170);
QL_CHECK_OFFSET(QLMarketData_Packet, nTickItems, 204);
QL_CHECK_OFFSET(QLMarketData_Packet, nTranslateFlag, 332);
QL_CHECK_OFFSET(QLMarketData_Packet, chStatusFlag, 356);
QL_CHECK_OFFSET(QLMarketData_Packet, chFreeText, 368);
QL_CHECK_OFFSET(QLMarketData_Packet, chMatchFlag, 414);
QL_CHECK_OFFSET(QLMarketData_Packet, iPreVolume, 416);
QL_CHECK_OFFSET(QLMarketData_Packet, iVolume, 464);
QL_CHECK_OFFSET(QLMarketData_Packet, ABData, 496);
QL_CHECK_OFFSET(QLMarketData_Packet, OrderQueue, 856);
QL_CHECK_OFFSET(QLMarketData_Packet, Exdata, 1280);
QL_CHECK_OFFSET(QLMarketData_Packet, Info, 1296);
QL_CHECK_OFFSET(QLMarketData_Packet, nPrePrice, 1352);
QL_CHECK_OFFSET(QLMarketData_Packet, Minute, 1360);
QL_CHECK_OFFSET(QLMarketData_Packet, PreMinute, 1432);
QL_CHECK_OFFSET(QLMarketData_Packet, Step, 1504);
QL_CHECK_OFFSET(QLMarketData_Packet, Order, 1536);
QL_CHECK_OFFSET(QLMarketData_Packet, Match, 1560);

// The head of a market store, kept at the start of record 0's slot.
struct QLMarketData_Head {
  char chQLRemark[32];  // "QL Market Data"
  int32_t nHeadSize;    // 440
  int32_t nMagicCode;   // 981116
  int32_t nFlags;
  int32_t nStatus;
  int32_t nDataVersion;
  int32_t nLoadTimes;
  int32_t nMarketID;
  char chMarket[4];
  char chMarketName[32];
  char chMarketNameEng[48];
  int32_t nDataLevel;
  int32_t nTestFlag;
  int32_t nAskBidDeeps;
  int32_t nAskBidFlags;
  int32_t nExchItems;
  int32_t nTimeDif;
  int16_t nBeginTime[8];  // minutes after midnight
  int16_t nEndTime[8];
  int32_t nStaticsParam[8];
  int32_t nDate;
  int32_t nLastDate;
  int32_t nLastTime;
  int32_t nLastMilliSecond;
  int32_t nDataType;
  int32_t nItemSize;  // 1616
  int32_t nItems;     // number of securities
  int32_t nTickSize;
  int32_t nTickPacketSize;
  int32_t nTickBlocks;
  int32_t nIndexs;
  int32_t nCRC;
  int32_t nStkNameChangeCountForClient;
  int32_t nProcessedSize;  // stream bytes already decoded into the store
  int32_t nBreakPointID;
  char chAuthor[16];
  int64_t iResvData[16];
};
static_assert(sizeof(QLMarketData_Head) == 440, "record layout");
QL_CHECK_OFFSET(QLMarketData_Head, nMarketID, 56);
QL_CHECK_OFFSET(QLMarketData_Head, chMarket, 60);
QL_CHECK_OFFSET(QLMarketData_Head, nDataLevel, 144);
QL_CHECK_OFFSET(QLMarketData_Head, nAskBidDeeps, 152);
QL_CHECK_OFFSET(QLMarketData_Head, nBeginTime, 168);
QL_CHECK_OFFSET(QLMarketData_Head, nStaticsParam, 200);
QL_CHECK_OFFSET(QLMarketData_Head, nDate, 232);
QL_CHECK_OFFSET(QLMarketData_Head, nItemSize, 252);
QL_CHECK_OFFSET(QLMarketData_Head, nItems, 256);
QL_CHECK_OFFSET(QLMarketData_Head, nProcessedSize, 284);
QL_CHECK_OFFSET(QLMarketData_Head, chAuthor, 292);
QL_CHECK_OFFSET(QLMarketData_Head, iResvData, 312);

// The break-point image head of a recording store.
struct QLMarketData_BreakPoint_Head {
  char chRemark[32];
  int32_t nHeadSize;
  int32_t nMagicCode;
  int32_t nDate;
  int32_t nCRC;
  int32_t nLastDate;
  int32_t nLastTime;
  int32_t nUpdateTimes[2];
  int32_t nMaxItems;
  int32_t nItems;
  int32_t nID;
  int32_t nSnapShotPos;
};
static_assert(sizeof(QLMarketData_BreakPoint_Head) == 80, "record layout");

// Trading periods of a code-table head, in minutes of the day.
struct exchange_time {
  int16_t times;  // number of trading periods
  int16_t timedif;
  int16_t opentime[4];
  int16_t closetime[4];
};
static_assert(sizeof(exchange_time) == 20, "record layout");

// The head of a code-table block; the entries start nHeadSize bytes in.
struct QLSaveDataCode_Head {
  int32_t nHeadSize;  // 104
  int32_t nDate;
  int32_t nItems;
  int32_t nSize;  // block bytes counted from its 0xFF 0xFF marker
  int32_t nCRC;
  int32_t nLanguage;
  int8_t nAskBidDeeps;
  int8_t nAskBidFlags;
  int8_t minidataFlag;
  int8_t nFlags;
  exchange_time ExchTime;
  int16_t nStaticsParam[8];
  char rzauthor[16];  // "RZLevel2"
  int32_t nMarketID;
  char chMarket[4];
  GUID guidData;  // bytes 4-5: data level, bytes 6-7: test flag
};
static_assert(sizeof(QLSaveDataCode_Head) == 104, "record layout");
QL_CHECK_OFFSET(QLSaveDataCode_Head, nAskBidDeeps, 24);
QL_CHECK_OFFSET(QLSaveDataCode_Head, ExchTime, 28);
QL_CHECK_OFFSET(QLSaveDataCode_Head, nStaticsParam, 48);
QL_CHECK_OFFSET(QLSaveDataCode_Head, rzauthor, 64);
QL_CHECK_OFFSET(QLSaveDataCode_Head, chMarket, 84);
QL_CHECK_OFFSET(QLSaveDataCode_Head, guidData, 88);

// The head of a file payload; a pqz block of nCompressLen bytes follows.
struct QLXSaveData_File {
  char chFileName[64];
  int32_t nFileDate;
  int32_t nFileTime;
  int32_t nFileSize;
  int32_t nCompressLen;
};
static_assert(sizeof(QLXSaveData_File) == 80, "record layout");

// The head of a save buffer.
struct QLXSaveData_Head {
  int32_t nCodeOffset;  // offset of the code block (its 0xFF 0xFF marker)
  int32_t nFlags;
  char chMarket[4];
  int32_t nDate;
  int32_t nMarketID;
  int32_t nDataSize;  // bytes from nCodeOffset to the end of the data
  int32_t nCodeSize;
  int32_t nCodeItems;
  int32_t nCodeCRC;
  int32_t nFileOffset;
  int32_t nFileSize;
  int32_t nFileItems;
  GUID guidData;
  int32_t nSaveBlockSize[4];
  int32_t nDataVer;
  int32_t nResv[3];
  int32_t nTimeDif;
  int32_t nExchTimes;
  int32_t nVirtualAuctionTime[2];
  int32_t nBeginTime[8];
  int32_t nEndTime[8];
  int32_t nSaveDataTimeDelta;
  int32_t nSaveDataTimeNext;
  int32_t nSaveDataTimes;
  int32_t nSaveDataTime[288];
  int32_t nSaveDataOffset[288];
};
static_assert(sizeof(QLXSaveData_Head) == 2492, "record layout");
QL_CHECK_OFFSET(QLXSaveData_Head, guidData, 48);
QL_CHECK_OFFSET(QLXSaveData_Head, nTimeDif, 96);
QL_CHECK_OFFSET(QLXSaveData_Head, nBeginTime, 112);
QL_CHECK_OFFSET(QLXSaveData_Head, nSaveDataTime, 188);
QL_CHECK_OFFSET(QLXSaveData_Head, nSaveDataOffset, 1340);

#undef QL_CHECK_OFFSET

#endif  // QLSAVE_QLXDATADEFINE_H_
