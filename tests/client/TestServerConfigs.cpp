#include "tests/client/TestServerConfigs.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace clienttest {

qlxserver::ServerConfig ServerConfigOf(const std::string& markets, int64_t records) {
  qlxserver::ServerConfig config;
  config.markets.clear();
  for (size_t from = 0; from < markets.size();) {
    const size_t comma = std::min(markets.find(',', from), markets.size());
    streamtest::MarketSetup setup;
    std::string error;
    EXPECT_TRUE(streamtest::ParseMarketSetup(markets.substr(from, comma - from), &setup, &error))
        << error;
    config.markets.push_back(setup);
    from = comma + 1;
  }
  config.rate = 0;
  config.maxRecords = records;
  return config;
}

}  // namespace clienttest
