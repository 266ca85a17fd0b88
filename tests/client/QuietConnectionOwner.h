// A connection owner that asks for one open's markets and otherwise does
// nothing: each notification is dropped and each record, decoded as with one
// connection (the store lock held for each), is passed to OnRecord, which
// drops it. Fuzz targets and benchmarks derive from it and override what
// they look at.
#ifndef TESTS_CLIENT_QUIETCONNECTIONOWNER_H_
#define TESTS_CLIENT_QUIETCONNECTIONOWNER_H_

#include <string>
#include <utility>
#include <vector>

#include "client/ConnectionOwner.h"
#include "client/RecordSink.h"

class QuietConnectionOwner : public IConnectionOwner, private RecordSink {
 public:
  QuietConnectionOwner(std::vector<std::string> keys, std::vector<std::string> codes, int dataTypes)
      : codes_(std::move(codes)), dataTypes_(dataTypes) {
    for (const std::string& key : keys) {
      _MarketInfo market;
      market.marketKey = key;
      markets_.push_back(market);
    }
  }

  std::vector<_MarketInfo> GetSubMarkets() override { return markets_; }
  std::vector<std::string> GetListSubscriptions() override { return codes_; }
  int GetSubDataType() override { return dataTypes_; }
  void InitCurrentCon(int) override {}
  void ReSelectCurrentCon(int) override {}
  void NotifyConnectResult(int, QLX_SERVER_INFO&) override {}
  void NotifyLoginResult(QLX_LOGIN_RESULT&) override {}
  void NotifyCodeTableResult(QLX_CODE_RESULT&) override {}
  void NotifyDisconnect() override {}
  void NotifyeHeartBeat() override {}
  void NotifyeMarketClose(QLX_MARKET_CLOSE&) override {}
  RecordSink& Sink() override { return *this; }

  // Each decoded record, on the data thread.
  virtual void OnRecord(QLXDynData_DataFeed_Packet&) {}

 private:
  void DeliverBatch(int, MarketRun&, MutexLock& storeLock, Decoder& decoder) override {
    decoder.Decode(&storeLock, [this](QLXDynData_DataFeed_Packet& packet) {
      OnRecord(packet);
      return true;
    });
  }
  void DeliverTaken(int) override {}
  void DeliverSessionEnd(int, bool) override {}

  std::vector<_MarketInfo> markets_;
  std::vector<std::string> codes_;
  int dataTypes_;
};

#endif  // TESTS_CLIENT_QUIETCONNECTIONOWNER_H_
