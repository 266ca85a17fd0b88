/*
 * Turns a market list into a server configuration with rate zero and the given record limit,
 * stopping the program on a list that fails to parse.
 */
#include "tests/client/TestServerConfigs.h"

#include <cstdio>
#include <cstdlib>

namespace clienttest {

qlxserver::ServerConfig ServerConfigOf(const std::string& markets, int64_t records) {
  qlxserver::ServerConfig config;
  std::string error;
  if (!qlxserver::ParseMarkets(markets, &config.markets, &error)) {
    std::fprintf(stderr, "ServerConfigOf(\"%s\"): %s\n", markets.c_str(), error.c_str());
    std::abort();
  }
  config.rate = 0;
  config.maxRecords = records;
  return config;
}

}  // namespace clienttest
