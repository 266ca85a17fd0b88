// An owner for a connection in tests: it answers with the markets, codes and
// data kinds a test gives it and records what the connection hands over:
// notifications as lines, and every decoded record (of every kind, with or
// without a stored record) as a Delivery holding the values a formatter
// would read (copied while the record is handed over).
#ifndef TESTS_CLIENT_RECORDINGCONNECTIONOWNER_H_
#define TESTS_CLIENT_RECORDINGCONNECTIONOWNER_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "QLSave/QLXDataDefine.h"
#include "client/ConnectionOwner.h"
#include "client/RecordSink.h"

namespace clienttest {

struct Delivery {
  int index;  // the connection
  std::string market;
  int type;  // DFTYPE_
  int recordNumber;
  int side;
  int begin;
  int items;
  int itemSize;
  QLMarketData_Packet record;  // the security's stored record then (zeros: none)
  std::vector<QL_Step_Packet> steps;
  std::vector<QL_Order_Packet> orders;
};

// The values of a decoded record, copied while it is handed over.
Delivery DeliveryOf(const QLXDynData_DataFeed_Packet& packet, const std::string& market,
                    int index);

class RecordingConnectionOwner : public IConnectionOwner, private RecordSink {
 public:
  std::vector<_MarketInfo> markets;
  std::vector<std::string> codes;
  int dataTypes = 7;

  std::vector<_MarketInfo> GetSubMarkets() override { return markets; }
  std::vector<std::string> GetListSubscriptions() override { return codes; }
  int GetSubDataType() override { return dataTypes; }
  void InitCurrentCon(int nIndex) override { Record("current " + std::to_string(nIndex)); }
  void ReSelectCurrentCon(int nIndex) override { Record("reselect " + std::to_string(nIndex)); }
  void NotifyConnectResult(int nResult, QLX_SERVER_INFO&) override {
    Record("connect " + std::to_string(nResult));
  }
  void NotifyLoginResult(QLX_LOGIN_RESULT& result) override {
    Record("login " + std::to_string(int32_t(result.nLoginResult)));
  }
  void NotifyCodeTableResult(QLX_CODE_RESULT& result) override;
  void NotifyDisconnect() override;
  void NotifyeHeartBeat() override;
  void NotifyeMarketClose(QLX_MARKET_CLOSE&) override { Record("market close"); }
  // Records each decoded record as it is decoded (the store lock held for
  // each decode, as with one connection).
  RecordSink& Sink() override { return *this; }

  std::vector<std::string> Lines();
  std::vector<Delivery> Deliveries();
  size_t DeliveryCount();
  void ForgetDeliveries();
  bool WaitFor(const std::string& line, int timeoutMs = 10000);
  // Waits until pred(deliveries) holds, checked at each delivery.
  bool WaitForDeliveries(const std::function<bool(const std::vector<Delivery>&)>& pred,
                         int timeoutMs = 20000);

  // The deliveries made before the disconnect notice.
  size_t DeliveriesAtDisconnect();
  // The heartbeats received strictly between two times, in microseconds
  // since the epoch (the test server's log stamps).
  int HeartbeatsBetween(int64_t fromUs, int64_t toUs);

  std::atomic<int> heartbeats{0};
  // Each delivery takes this long before it is recorded: a slow user.
  std::atomic<int> deliveryPauseUs{0};
  // Run at each delivery once it is recorded (set before the deliveries).
  std::function<void()> onDelivery;

 private:
  void DeliverBatch(int nIndex, MarketRun& run, MutexLock& storeLock, Decoder& decoder) override;
  void DeliverTaken(int) override {}
  void DeliverSessionEnd(int nIndex, bool) override { Record("ended " + std::to_string(nIndex)); }

  void Record(const std::string& line);
  void Deliver(const QLXDynData_DataFeed_Packet& packet, const std::string& market, int nIndex);

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
  std::vector<Delivery> deliveries_;
  std::vector<int64_t> heartbeatTimes_;
  size_t deliveriesAtDisconnect_ = 0;
};

}  // namespace clienttest

#endif  // TESTS_CLIENT_RECORDINGCONNECTIONOWNER_H_
