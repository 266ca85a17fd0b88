// The price divisors of the delta codecs: a delta record carries its prices
// as multiples of 1, 10, 100 or 10000 units, the largest that keeps every
// value exact.
#ifndef QLSAVE_PRICEDIVISOR_H_
#define QLSAVE_PRICEDIVISOR_H_

#include "QLSave/QLXDataDefine.h"
#include "netframe/QLXAPIExport.h"

// The first of nDec, nDec / 10, nDec / 100, ... that divides nPrice, or the
// first of them that is 1 or less; nDec itself when it is 1 or less.
QLXAPI_EXPORT int GetPriceDec(int nPrice, int nDec);

// The divisor of a snapshot delta from pOldData (null: a zeroed record) to
// pdata: 10000, 100, 10 or 1, dividing every price change the record carries
// and every book price of the first nMMPItems levels. chflag becomes 1 when
// the match or the day statistics changed; bsflag receives the book's change
// bits (0x80 / 0x08 bid / ask prices, 0x40 / 0x04 bid / ask levels).
QLXAPI_EXPORT int GetDynPriceDec(QLMarketData_Packet* pOldData, QLMarketData_Packet* pdata,
                                 int nMMPItems, int nMMPOrderFlag, int& chflag, char& bsflag);

#endif  // QLSAVE_PRICEDIVISOR_H_
