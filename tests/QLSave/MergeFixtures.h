// A market store for merge tests, with one security of each class that the
// merge treats apart, and a share quoted with a ten-level book.
#ifndef TESTS_QLSAVE_MERGEFIXTURES_H_
#define TESTS_QLSAVE_MERGEFIXTURES_H_

#include <cstdio>
#include <cstring>
#include <vector>

#include "QLSave/QLXSave.h"

namespace mergetest {

constexpr int kDate = 20261211;

// Records of the test store, in the server's order.
enum Record {
  kShare = 2,   // 600000, class 0x10
  kIndex,       // 000001, class 0x00
  kFuture,      // IF2612, class 0x70
  kFund,        // 510050, class 0x20
  kBond,        // 019547, class 0x30
  kExtra,       // X60001, class 0x60
  kBestOnly,    // B80001, class 0x80
  kHShare,      // H00001, class 0x10
  kRecords = 8  // securities
};

inline QL_Code_Packet Code(const char* code, int record, int type) {
  QL_Code_Packet c;
  std::memset(&c, 0, sizeof c);
  std::strncpy(c.chCode, code, sizeof c.chCode - 1);
  std::snprintf(c.chName, sizeof c.chName, "N%s", code);
  c.nRecord = record;
  c.nType = type;
  c.nLotSize = 100;
  c.chVol = 100;
  return c;
}

// One security of each class that the merge treats apart.
inline std::vector<QL_Code_Packet> Codes() {
  return {Code("600000", kShare, 0x10),    Code("000001", kIndex, 0x00),
          Code("IF2612", kFuture, 0x70),   Code("510050", kFund, 0x20),
          Code("019547", kBond, 0x30),     Code("X60001", kExtra, 0x60),
          Code("B80001", kBestOnly, 0x80), Code("H00001", kHShare, 0x10)};
}

inline QLXMarketExchangeSet MarketSet(int market, int level, int depth) {
  QLXMarketExchangeSet set;
  std::memset(&set, 0, sizeof set);
  std::snprintf(set.chMarket, sizeof set.chMarket, "M%d", market);
  set.nMarketID = market;
  set.nDataLevel = level;
  set.nAskBidDeeps = depth;
  return set;
}

// A store of one market with one security of each class that the merge
// treats apart. The member copy of the head is reachable for the tests.
class Store : public CQLXSave {
 public:
  Store(int market, int level, int depth, int processorType = 2) {
    const QLXMarketExchangeSet set = MarketSet(market, level, depth);
    SetProcessorType(&set, processorType, 0, 0);
    const std::vector<QL_Code_Packet> codes = Codes();
    CreateQLDynData(kDate, codes.data(), int(codes.size()));
  }

  QLMarketData_Packet& At(int record) { return *GetMarketData(record); }
  const QLMarketData_Head& MemberHead() const { return m_MDHead; }
};

// A share quoted during the day with a ten-level book, as a store holds it.
inline void Quote(QLMarketData_Packet& p) {
  p.nDate = kDate;
  p.nTime = 36000;  // 10:00:00
  p.nMilliSecond = 120;
  p.nTickItems[0] = 3;
  p.nTranslateFlag = kBookReady;
  p.nPreClose = 100000;
  p.nHighLimit = 110000;
  p.nLowLimit = 90000;
  p.nOpen = 100500;
  p.nHigh = 101500;
  p.nLow = 99500;
  p.nMatch = 101000;
  p.nMatchItems = 50;
  p.iVolume = 100000;
  p.iTurnover = 1010000000;
  p.iBuyVolume = 60000;
  p.iSaleVolume = 40000;
  p.nCurrentVol = 300;
  p.nPrePrice = 100900;
  QL_AskBid::QL_AB_Sec& book = p.ABData.Sec;
  book.nAskAvPrice = 102000;
  book.nBidAvPrice = 99000;
  book.iAskTotalVol = 55000;
  book.iBidTotalVol = 65000;
  for (int i = 0; i < 10; ++i) {
    book.nAskPrice[i] = 101100 + 100 * i;
    book.nBidPrice[i] = 101000 - 100 * i;
    book.iAskVol[i] = 100 * (i + 1);
    book.iBidVol[i] = 200 * (i + 1);
    book.nAskOrders[i] = i + 1;
    book.nBidOrders[i] = i + 2;
  }
}

}  // namespace mergetest

#endif  // TESTS_QLSAVE_MERGEFIXTURES_H_
