// Minute bars built from a day's ticks, and their stored block. A recorder's
// functions; the client never runs them. Callable from any thread on the
// caller's buffers.
//
// How a night session's minutes read back (periods such as 21:00-02:30,
// 09:00-10:15, ...: the first period ends before it begins, or the second
// begins before the first):
// - bars from ticks (TranslateTick2Minute, and so the stored block of
//   CreateMinuteSaveDataFromTick) carry the minute of the clock and the
//   date of their first tick: 21:00 is 1260, 00:10 is 10, 09:00 is 540;
// - the dynamic minute block (CQLSaveData::DecompressNsdDynMinuteData)
//   counts on from the midnight before the first period's begin, increasing
//   through the night: 21:00 is 1260, 00:10 is 1450, 09:00 is 1980. That is
//   the minute of its builder (CompressNsdDynMinuteData, which counts the
//   evening back from midnight, 21:00 as -180) plus 1,440, on the evening
//   side and the morning side alike.
// A day session reads back as the clock's minutes in both.
#ifndef QLSAVE_RECORDING_MINUTEBARS_H_
#define QLSAVE_RECORDING_MINUTEBARS_H_

#include "QLSave/QLXDataDefine.h"
#include "netframe/QLXAPIExport.h"

// Builds the minute bars of nTicks ticks over the nExchItems trading periods
// nBegin/nEnd (minutes of the day; a night session's first period ends
// before it begins or its second begins before its first). bJHJJTime adds a
// call-auction bar minute five minutes before the first period. Each bar
// holds its own volume, turnover and trade count (64-bit sums); a minute
// without ticks gives no bar. Returns a new[] array with room for the day's
// minutes + 32 bars and sets nMinutes to the bars built; null (nMinutes 0)
// without ticks, periods or a tick that traded. The ticks are not changed.
// nPreSettlement and nPrePosition are not used.
QLXAPI_EXPORT QL_Minute_Packet* TranslateTick2Minute(int bJHJJTime, int nType, int nTradingDay,
                                                     QL_Tick_Packet* pTick, int nTicks,
                                                     int& nMinutes, int nPreClose,
                                                     int nPreSettlement, int nPrePosition,
                                                     int nExchItems, int nTimeDif, short* nBegin,
                                                     short* nEnd);

// The stored minute block of a security's nItems ticks of day nDate: bars
// built with its call-auction bars over the packet's periods (the market
// set's when the packet has none), compressed with the packet's type,
// previous close and volume and extra-data words 0 and 1. Returns a new[]
// buffer, nSize its length and nItems the bars; null with both 0 when no
// bar results.
QLXAPI_EXPORT char* CreateMinuteSaveDataFromTick(int nDate, QL_Tick_Packet* pTick, int& nSize,
                                                 int& nItems, QLMarketData_Packet* pMDData,
                                                 QLXMarketExchangeSet* pMarketSet);

#endif  // QLSAVE_RECORDING_MINUTEBARS_H_
