// Feeds arbitrary server messages to the protocol handler as its receive
// thread would, bound to a real connection: the 12-byte head checks, the
// parse of every message body, the login answer, subscription answers, and
// code-table segments assembled and decoded into the market's store. The
// input is a run of packets, each a 16-bit little-endian length (cut to what
// is left) and the packet; every packet is copied to a heap area of exactly
// its length. Nothing is sent: the handler has no session.
#include <glog/logging.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "client/ConnectionInstance.h"
#include "client/ConnectionOwner.h"
#include "client/RZNetFrameProcessor_QLXAPI.h"

namespace {

// An open of one server asking for two markets and a code.
class FuzzOwner : public IConnectionOwner {
 public:
  std::vector<_MarketInfo> GetSubMarkets() override {
    _MarketInfo sz, hk;
    sz.marketKey = "SZ-2-0";
    hk.marketKey = "HK-2-0";
    return {sz, hk};
  }
  std::vector<std::string> GetListSubscriptions() override { return {"000001.SZ"}; }
  int GetSubDataType() override { return 7; }
  void InitCurrentCon(int) override {}
  void ReSelectCurrentCon(int) override {}
  void NotifyConnectResult(int, QLX_SERVER_INFO&) override {}
  void NotifyLoginResult(QLX_LOGIN_RESULT&) override {}
  void NotifyCodeTableResult(QLX_CODE_RESULT&) override {}
  void NotifyDisconnect() override {}
  void NotifyeHeartBeat() override {}
  void NotifyeMarketClose(QLX_MARKET_CLOSE&) override {}
  int NotifyDataMsg(QLXDynData_DataFeed_Packet&, _MarketInfo&, int) override { return 0; }
  int NotifyBBQDataMsg(QLXDynData_DataFeed_Packet, const std::string&, int) override { return 0; }
  void NotifyPackOver(int, int) override {}
};

}  // namespace

// The handler logs every message it drops; that would drown the run.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FLAGS_minloglevel = google::GLOG_FATAL;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzOwner owner;
  QLX_SERVER_INFO server = {};
  ConnectionInstance connection(&owner, server, 0, 0);
  connection.OpenMarketStore("SZ-2-0");
  connection.CreateMarketAgent("SZ-2-0");
  CRZNetFrameProcessor_QLXAPI handler;
  handler.RegisterConInstance(&connection);

  size_t at = 0;
  while (at + 2 <= size) {
    size_t len = size_t(data[at]) | size_t(data[at + 1]) << 8;
    at += 2;
    if (len > size - at) len = size - at;
    std::unique_ptr<char[]> packet(new char[len]);
    std::memcpy(packet.get(), data + at, len);
    at += len;
    std::string replyDN;
    unsigned replySeq = 0;
    bool flag = false;
    char* reply = nullptr;
    bool release = true;
    int replyFlags = 0, replyType = 0;
    handler.OnReceiveData("S", "C", replyDN, packet.get(), int(len), 0, replySeq, flag, &reply,
                          release, replyFlags, replyType);
  }
  handler.UnRegisterConInstance();
  return 0;
}
