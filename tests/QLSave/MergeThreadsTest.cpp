// Stores of different connections are merged on different threads at once:
// the merge keeps no state outside the store it is given, so every store
// ends exactly as the same merges leave it on one thread.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "QLSave/QLXSave.h"
#include "tests/QLSave/MergeFixtures.h"

namespace {

using namespace mergetest;

// A day of snapshots of a share and an index, varied by seed.
void MergeDay(Store& store, int seed) {
  Quote(store.At(kShare));
  for (int i = 0; i < 3000; ++i) {
    QLMarketData_Packet in = store.At(kShare);
    in.nMatch += ((i * 7 + seed) % 5 - 2) * 100;
    in.iVolume += (i + seed) % 3 * 100;
    in.iTurnover += (i + seed) % 3 * 1000000;
    in.ABData.Sec.iAskVol[i % 10] += seed;
    std::snprintf(in.chName, sizeof in.chName, "N%d", i / 1000 + seed);
    store.ProcessMarketData(&in, kShare, 36000 + i);

    QLMarketData_Packet index = store.At(kIndex);
    index.nMatch = 30000000 + (i * 13 + seed) % 7 * 1000;
    index.iVolume += 10;
    index.iTurnover += 1000;
    store.ProcessMarketData(&index, kIndex, 36000 + i);
  }
}

TEST(MergeThreads, StoresMergedAtOnceEndAsOnOneThread) {
  constexpr int kStores = 4;
  std::vector<std::unique_ptr<Store>> alone, together;
  for (int s = 0; s < kStores; ++s) {
    alone.push_back(std::make_unique<Store>(1, 2, 10));
    together.push_back(std::make_unique<Store>(1, 2, 10));
    MergeDay(*alone.back(), s);
  }
  std::vector<std::thread> threads;
  for (int s = 0; s < kStores; ++s) {
    threads.emplace_back([&, s] { MergeDay(*together[s], s); });
  }
  for (std::thread& t : threads) t.join();

  for (int s = 0; s < kStores; ++s) {
    SCOPED_TRACE(s);
    for (int record : {int(kShare), int(kIndex)}) {
      EXPECT_EQ(0, std::memcmp(&alone[s]->At(record), &together[s]->At(record),
                               sizeof(QLMarketData_Packet)));
    }
    const QLMarketData_Head& a = *alone[s]->GetMarketDataHead();
    const QLMarketData_Head& t = *together[s]->GetMarketDataHead();
    EXPECT_EQ(a.nLastDate, t.nLastDate);
    EXPECT_EQ(a.nLastTime, t.nLastTime);
    EXPECT_EQ(a.nStkNameChangeCountForClient, t.nStkNameChangeCountForClient);
    EXPECT_EQ(a.nStkNameChangeCountForClient, 3);
  }
}

}  // namespace
