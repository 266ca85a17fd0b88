// An open instance over test servers whose records its own routing hands to
// a recording formatter: for tests of what reaches the application from
// redundant servers that lag, are rebuilt, die or disagree.
#ifndef TESTS_CLIENT_INSTANCEFIXTURE_H_
#define TESTS_CLIENT_INSTANCEFIXTURE_H_

#include <cstddef>
#include <vector>

#include "client/OpenInstance.h"
#include "tests/client/RecordingFormat.h"
#include "tests/client/SessionFixture.h"

namespace clienttest {

// The market the tests open.
constexpr char kInstanceMarket[] = "SZ-2-0";

// A server of that market, 100 shares, streaming without end: 2,000 records
// a second, 500 under ThreadSanitizer (where the client and the reading of
// the servers' logs run many times slower, a slower stream keeps the runs
// short and small).
qlxserver::ServerConfig StreamingConfig();

class InstanceTest : public SessionTest {
 protected:
  // An instance of the servers' market, transactions and orders (or the
  // data kinds given, DATA_TYPE_ flags).
  void Open(const std::vector<const TestServer*>& servers,
            uint32_t kinds = DATA_TYPE_TRANSACTION | DATA_TYPE_ORDER);
  void TearDown() override;

  size_t TransactionRecords();
  // Waits until the formatter has had at least n transaction records.
  bool AwaitTransactions(size_t n);
  // Waits until nothing more reaches the formatter for a while.
  void AwaitSettled(int timeoutS);

  FormatRecord formatted_;
  OpenInstance instance_;
};

}  // namespace clienttest

#endif  // TESTS_CLIENT_INSTANCEFIXTURE_H_
