/*
 * Client-side test helpers: a fixed store-manager configuration, and a loop that decodes complete
 * records from the front of a byte buffer and then drops the consumed bytes.
 */
#include "testpeers/marketdata/ClientSide.h"

#include <cstring>

namespace streamtest {

CradeDataManagerConfig ClientManagerConfig() {
  CradeDataManagerConfig config;
  config.type = 2;
  config.flags = 0;
  config.inMemory = 0;
  config.useTmpDir = config.switch2 = config.switch3 = false;
  return config;
}

int DecodePending(CQLXUnSave& store, std::vector<char>& pending, const OnDelivery& onDelivery) {
  size_t done = 0;
  int r = 0;
  for (;;) {
    QLXDynData_DataFeed_Packet feed;
    std::memset(&feed, 0, sizeof feed);
    int nextDate = 0, nextTime = 0;
    r = store.UnSaveQLXData(pending.data() + done, int(pending.size() - done), 0, &feed, -1, -1,
                            &nextDate, &nextTime);
    if (r < 1) break;
    done += size_t(r);
    if (onDelivery) onDelivery(feed);
    ReleaseDataFeedItems(&feed);
  }
  // Consumed bytes are erased once after the loop rather than per record, so pending keeps any
  // incomplete tail.
  pending.erase(pending.begin(), pending.begin() + long(done));
  return r;
}

}  // namespace streamtest
