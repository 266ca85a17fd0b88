// Records of the market-data store. Natural alignment; the sizes and offsets
// are part of what stores and their readers share, so each is asserted.
#ifndef QLSAVE_QLXDATADEFINE_H_
#define QLSAVE_QLXDATADEFINE_H_

#include <cstddef>
#include <cstdint>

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

#endif  // QLSAVE_QLXDATADEFINE_H_
