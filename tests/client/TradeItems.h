// Trades written by hand for the tests of the delivered-items windows: a
// trade at a time of day (milliseconds) and price, the other fields fixed.
#ifndef TESTS_CLIENT_TRADEITEMS_H_
#define TESTS_CLIENT_TRADEITEMS_H_

#include <cstdint>

#include "QLSave/QLXDataDefine.h"
#include "client/ItemWindow.h"

namespace clienttest {

constexpr uint32_t kOpenMs = 34200000;  // 09:30:00.000

inline QL_Step_Packet TradeAt(uint32_t timeMs, int32_t price = 100000) {
  QL_Step_Packet t{};
  t.nTime = int32_t(timeMs / 1000);
  t.nMilliSecond = int32_t(timeMs % 1000);
  t.nPrice = price;
  t.nVolume = 100;
  t.nAskOrder = 7;
  t.nBidOrder = 8;
  t.chTradeFlag = 1;
  t.chOrderKind = '0';
  t.chFunctionCode = '0';
  return t;
}

inline ItemIdentity Trade(uint32_t timeMs, int32_t price = 100000) {
  return ItemIdentity::Of(TradeAt(timeMs, price));
}

}  // namespace clienttest

#endif  // TESTS_CLIENT_TRADEITEMS_H_
