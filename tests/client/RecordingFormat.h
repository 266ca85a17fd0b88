// A formatter for tests of an open instance's routing: it records every data
// record routed to it as a Delivery (the values a real formatter would read,
// copied during the call) of one of four streams, with the stamp of a
// snapshot, and every notification as a line. What it records lives in a
// FormatRecord the test owns, since the instance owns and frees the
// formatter.
#ifndef TESTS_CLIENT_RECORDINGFORMAT_H_
#define TESTS_CLIENT_RECORDINGFORMAT_H_

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "client/DuplicateSuppression.h"
#include "client/IFormatMsg.h"
#include "tests/client/RecordingConnectionOwner.h"

namespace clienttest {

struct Formatted {
  enum Stream { kSnapshots, kOrderQueues, kTransactions, kOrders };
  Stream stream;
  Delivery delivery;  // market: the market code; index -1 (a formatter is not
                      // told the connection)
  DayTimeInInt stamp;
  int32_t day = 0;  // the date of the record's code table (0 without one)
};

class FormatRecord {
 public:
  // Each data record takes this long before it is recorded: a slow user.
  std::atomic<int> pauseUs{0};

  void Add(const Formatted& f);
  void Line(const std::string& line);
  std::vector<Formatted> Records();
  // The records from the one numbered first on.
  std::vector<Formatted> RecordsFrom(size_t first);
  std::vector<std::string> Lines();
  // For each time the line was recorded, how many records came before it.
  std::vector<size_t> RecordsBefore(const std::string& line);

 private:
  std::mutex mutex_;
  std::vector<Formatted> records_;
  std::vector<std::string> lines_;
  std::vector<size_t> linePlaces_;  // the records before each line
};

class RecordingFormat : public IFormatMsg {
 public:
  explicit RecordingFormat(FormatRecord& into) : into_(into) {}

  void FormatIndexData(const QLXDynData_DataFeed_Packet& packet, const _MarketInfo& market,
                       const std::shared_ptr<CodeTable>& codeTable, DayTimeInInt& stamp) override {
    Add(Formatted::kSnapshots, packet, market.strMarket, stamp, codeTable.get());
  }
  void FormatFutureData(const QLXDynData_DataFeed_Packet& packet, const _MarketInfo& market,
                        const std::shared_ptr<CodeTable>& codeTable, DayTimeInInt& stamp) override {
    Add(Formatted::kSnapshots, packet, market.strMarket, stamp, codeTable.get());
  }
  void FormatMarketData(const QLXDynData_DataFeed_Packet& packet, const _MarketInfo& market,
                        const std::shared_ptr<CodeTable>& codeTable, DayTimeInInt& stamp) override {
    Add(Formatted::kSnapshots, packet, market.strMarket, stamp, codeTable.get());
  }
  void FormatOrderQueueData(const QLXDynData_DataFeed_Packet& packet, const std::string& marketCode,
                            const std::shared_ptr<CodeTable>& codeTable) override {
    Add(Formatted::kOrderQueues, packet, marketCode, DayTimeInInt(), codeTable.get());
  }
  void FormatOrderData(const QLXDynData_DataFeed_Packet& packet, const std::string& marketCode,
                       const std::shared_ptr<CodeTable>& codeTable) override {
    Add(Formatted::kOrders, packet, marketCode, DayTimeInInt(), codeTable.get());
  }
  void FormatTransactionData(const QLXDynData_DataFeed_Packet& packet,
                             const std::string& marketCode,
                             const std::shared_ptr<CodeTable>& codeTable) override {
    Add(Formatted::kTransactions, packet, marketCode, DayTimeInInt(), codeTable.get());
  }
  void FormatBBQBidData(const QLMarketData_Packet*, const std::string& marketCode, int) override {
    into_.Line("bbq bid " + marketCode);
  }
  void FormatBBQTransactionData(QLXDynData_DataFeed_Packet, const std::string& marketCode,
                                int) override {
    into_.Line("bbq transactions " + marketCode);
  }

  void NotifyCodeTableResult(QLX_CODE_RESULT&) override { into_.Line("code tables"); }
  void NotifyDisconnect() override { into_.Line("disconnect"); }
  void NotifyConnectResult(int nResult, QLX_SERVER_INFO&) override {
    into_.Line("connect " + std::to_string(nResult));
  }
  void NotifyLoginResult(QLX_LOGIN_RESULT& result) override {
    into_.Line("login " + std::to_string(int32_t(result.nLoginResult)));
  }
  void NotifyeHeartBeat() override {}
  void NotifyeMarketClose(QLX_MARKET_CLOSE&) override { into_.Line("market close"); }
  void NotifyPackOver(int, int) override {}

 private:
  void Add(Formatted::Stream stream, const QLXDynData_DataFeed_Packet& packet,
           const std::string& market, const DayTimeInInt& stamp, const CodeTable* codeTable);

  FormatRecord& into_;
};

}  // namespace clienttest

#endif  // TESTS_CLIENT_RECORDINGFORMAT_H_
