// What a server connection needs of the open instance that owns it: the
// open's markets, codes and data kinds, the choice of the current
// connection, the user's notifications and the delivery of decoded records.
// OpenInstance implements it; tests implement it with a recording owner.
//
// Threads: the notifications come on the connection's open or manager thread
// (connect result), its receive thread (login, code-table, heartbeat and
// disconnect results, with the handler's owner lock held) and its data thread
// (records and pack-over notices). A connection calls them holding none of
// its own locks.
#ifndef CLIENT_CONNECTIONOWNER_H_
#define CLIENT_CONNECTIONOWNER_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "QLSave/ConfigManager.h"
#include "QLSave/QLXUnSave.h"
#include "client/QLXAPI.h"
#include "netframe/BlockingQueue.h"

class CodeTable;

// One decode run of a connection's market: what the delivery of its records
// needs of the market, looked up once for all of them.
struct MarketRun {
  _MarketInfo& market;                   // the parsed key
  std::shared_ptr<CodeTable> codeTable;  // the market's code table on the connection
  int32_t date;                          // that table's date
  bool bbq;                              // the key holds "BBQ"
};

class IConnectionOwner {
 public:
  virtual ~IConnectionOwner() {}

  virtual std::vector<_MarketInfo> GetSubMarkets() = 0;
  virtual std::vector<std::string> GetListSubscriptions() = 0;
  virtual int GetSubDataType() = 0;

  // Connection nIndex logged in (before its data thread starts): it becomes
  // current when none is, or when the current one is not connected.
  virtual void InitCurrentCon(int nIndex) = 0;
  // Connection nIndex failed: when it is current, another connected one
  // becomes current.
  virtual void ReSelectCurrentCon(int nIndex) = 0;

  virtual void NotifyConnectResult(int nResult, QLX_SERVER_INFO& server) = 0;
  virtual void NotifyLoginResult(QLX_LOGIN_RESULT& result) = 0;
  virtual void NotifyCodeTableResult(QLX_CODE_RESULT& result) = 0;
  virtual void NotifyDisconnect() = 0;
  virtual void NotifyeHeartBeat() = 0;
  virtual void NotifyeMarketClose(QLX_MARKET_CLOSE& close) = 0;
  // The lock under which the owner's connections decode their records and
  // hand them over (a connection holds it for a whole decode run), so that
  // no connection's duplicate check meets a record another has decoded but
  // not yet handed over (each would find the other's copy at least as new,
  // and the update would reach the user from neither).
  virtual MutexLock& DeliveryLock() = 0;
  // A decoded record of connection nIndex, of the market of a decode run
  // (data thread, holding the delivery lock; the packet's item array stays
  // the caller's, and the owner may rewrite its items). NotifyBBQDataMsg for
  // a BBQ market. Each returns the data messages delivered.
  virtual int NotifyDataMsg(QLXDynData_DataFeed_Packet& packet, const MarketRun& run,
                            int nIndex) = 0;
  virtual int NotifyBBQDataMsg(QLXDynData_DataFeed_Packet packet, const MarketRun& run,
                               int nIndex) = 0;
  virtual void NotifyPackOver(int nDelivered, int nIndex) = 0;
};

#endif  // CLIENT_CONNECTIONOWNER_H_
