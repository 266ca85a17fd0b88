// Configurations of the market-data test server for the tests, the bridge
// stream writer and the benchmarks: the one builder of them.
#ifndef TESTS_CLIENT_TESTSERVERCONFIGS_H_
#define TESTS_CLIENT_TESTSERVERCONFIGS_H_

#include <cstdint>
#include <string>

#include "testpeers/qlxserver/ServerOptions.h"

namespace clienttest {

// The markets given (KEY:KIND[:COUNT], "," between), streamed as fast as the
// client reads, records incremental records per market and connection (0: no
// end). A list that does not parse is the caller's own mistake: it is
// reported on standard error and the program stops.
qlxserver::ServerConfig ServerConfigOf(const std::string& markets, int64_t records);

}  // namespace clienttest

#endif  // TESTS_CLIENT_TESTSERVERCONFIGS_H_
