// Market ids: the table of every id, and names for the ids that the store
// and its codecs treat apart. The code and built-in settings of each market
// are in ConfigManager.cpp.
#ifndef QLSAVE_MARKETIDS_H_
#define QLSAVE_MARKETIDS_H_

#include <cstdint>

// Market ids in table order: 0 to 23, then 30. Ids 3, 4, 5 and 7 have no code.
extern const int32_t g_AllMarkerID[25];

namespace MarketId {

constexpr int32_t kShenzhen = 0;      // SZ, Shenzhen Stock Exchange
constexpr int32_t kShanghai = 1;      // SH, Shanghai Stock Exchange
constexpr int32_t kHongKong = 6;      // HK, Hong Kong Exchanges
constexpr int32_t kIndexFutures = 10; // CF, China financial index futures
constexpr int32_t kZhengzhou = 12;    // CZC, Zhengzhou commodity futures

}  // namespace MarketId

#endif  // QLSAVE_MARKETIDS_H_
