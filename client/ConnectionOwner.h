// What a server connection needs of the open instance that owns it: the
// open's markets, codes and data kinds, the choice of the current
// connection, the user's notifications and the delivery of decoded records.
// OpenInstance implements it; tests implement it with a recording owner.
//
// Threads: the notifications come on the connection's open or manager thread
// (connect result), its receive thread (login, code-table, heartbeat and
// disconnect results, with the handler's owner lock held) and its data thread
// (records and pack-over notices; with several connections, through the
// hand-over, RunDelivery.h, any of their data threads). A
// connection calls them holding none of its own locks.
#ifndef CLIENT_CONNECTIONOWNER_H_
#define CLIENT_CONNECTIONOWNER_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "QLSave/ConfigManager.h"
#include "QLSave/QLXUnSave.h"
#include "client/MarketRun.h"
#include "client/QLXAPI.h"
#include "netframe/BlockingQueue.h"

class RunDelivery;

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
  // With several connections, the hand-over to which each connection gives
  // its decoded records in runs (RunDelivery.h); null with one: the
  // connection's data thread delivers its records itself, holding the
  // delivery lock for each run, which it begins with BeginRun.
  virtual RunDelivery* HandOver() = 0;
  // The lock under which the owner's records are delivered: the data
  // callbacks of one instance never overlap.
  virtual MutexLock& DeliveryLock() = 0;
  // A run of connection nIndex's records begins (delivery lock held): sets
  // the run's delivery state.
  virtual void BeginRun(MarketRun& run, int nIndex) = 0;
  // A decoded record of connection nIndex, of a run that began (delivery
  // lock held; the packet's item array stays the caller's, and the owner may
  // rewrite its items). NotifyBBQDataMsg for a BBQ market. Each returns the
  // data messages delivered.
  virtual int NotifyDataMsg(QLXDynData_DataFeed_Packet& packet, const MarketRun& run,
                            int nIndex) = 0;
  virtual int NotifyBBQDataMsg(QLXDynData_DataFeed_Packet packet, const MarketRun& run,
                               int nIndex) = 0;
  // Connection nIndex's session has ended and its last records have been
  // delivered (delivery lock held).
  virtual void ConnectionEnded(int nIndex) = 0;
  virtual void NotifyPackOver(int nDelivered, int nIndex) = 0;
};

#endif  // CLIENT_CONNECTIONOWNER_H_
