// A formatter for tests of an open instance's routing: it records every data
// record routed to it as a Delivery (the values a real formatter would read,
// copied during the call) of one of four streams, with the stamp of a
// snapshot, and every notification as a line. What it records lives in a
// FormatRecord the test owns, since the instance owns and frees the
// formatter.
#ifndef TESTS_CLIENT_RECORDINGFORMAT_H_
#define TESTS_CLIENT_RECORDINGFORMAT_H_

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
};

class FormatRecord {
 public:
  void Add(const Formatted& f);
  void Line(const std::string& line);
  std::vector<Formatted> Records();
  // The records from the one numbered first on.
  std::vector<Formatted> RecordsFrom(size_t first);
  std::vector<std::string> Lines();

 private:
  std::mutex mutex_;
  std::vector<Formatted> records_;
  std::vector<std::string> lines_;
};

class RecordingFormat : public IFormatMsg {
 public:
  explicit RecordingFormat(FormatRecord& into) : into_(into) {}

  void FormatIndexData(const QLXDynData_DataFeed_Packet& packet, _MarketInfo& market,
                       const std::shared_ptr<CodeTable>&, DayTimeInInt& stamp) override {
    Snapshot(packet, market, stamp);
  }
  void FormatFutureData(const QLXDynData_DataFeed_Packet& packet, _MarketInfo& market,
                        const std::shared_ptr<CodeTable>&, DayTimeInInt& stamp) override {
    Snapshot(packet, market, stamp);
  }
  void FormatMarketData(const QLXDynData_DataFeed_Packet& packet, _MarketInfo& market,
                        const std::shared_ptr<CodeTable>&, DayTimeInInt& stamp) override {
    Snapshot(packet, market, stamp);
  }
  void FormatOrderQueueData(const QLXDynData_DataFeed_Packet& packet, const std::string& marketCode,
                            const std::shared_ptr<CodeTable>&) override {
    Add(Formatted::kOrderQueues, packet, marketCode, DayTimeInInt());
  }
  void FormatOrderData(const QLXDynData_DataFeed_Packet& packet, const std::string& marketCode,
                       const std::shared_ptr<CodeTable>&) override {
    Add(Formatted::kOrders, packet, marketCode, DayTimeInInt());
  }
  void FormatTransactionData(const QLXDynData_DataFeed_Packet& packet,
                             const std::string& marketCode,
                             const std::shared_ptr<CodeTable>&) override {
    Add(Formatted::kTransactions, packet, marketCode, DayTimeInInt());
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
  void Snapshot(const QLXDynData_DataFeed_Packet& packet, const _MarketInfo& market,
                const DayTimeInInt& stamp) {
    Add(Formatted::kSnapshots, packet, market.strMarket, stamp);
  }
  void Add(Formatted::Stream stream, const QLXDynData_DataFeed_Packet& packet,
           const std::string& market, const DayTimeInInt& stamp);

  FormatRecord& into_;
};

}  // namespace clienttest

#endif  // TESTS_CLIENT_RECORDINGFORMAT_H_
