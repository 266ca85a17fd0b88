// What a server connection needs of the open instance that owns it: the
// open's markets, codes and data kinds, the choice of the current
// connection, the user's notifications and the delivery of decoded records.
// OpenInstance implements it; tests implement it with a recording owner.
//
// Threads: the notifications come on the connection's open or manager thread
// (connect result), its receive thread (login, code-table, heartbeat and
// disconnect results, with the handler's owner lock held) and its data thread
// (the sink's calls: records and pack-over notices, with several
// connections any of their data threads' records). A connection calls them
// holding none of its own locks.
#ifndef CLIENT_CONNECTIONOWNER_H_
#define CLIENT_CONNECTIONOWNER_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "QLSave/ConfigManager.h"
#include "client/QLXAPI.h"
#include "netframe/BlockingQueue.h"

class RecordSink;

class IConnectionOwner {
 public:
  virtual ~IConnectionOwner() {}

  virtual std::vector<_MarketInfo> GetSubMarkets() = 0;
  virtual std::vector<std::string> GetListSubscriptions() = 0;
  virtual int GetSubDataType() = 0;

  // Connection nIndex logged in (before its data thread starts): it becomes
  // current when none is, or when the current one is not connected.
  virtual void InitCurrentCon(int nIndex) = 0;
  // Connection nIndex failed and delivered what it had received: when it is
  // current, another connected one becomes current.
  virtual void ReSelectCurrentCon(int nIndex) = 0;

  virtual void NotifyConnectResult(int nResult, QLX_SERVER_INFO& server) = 0;
  virtual void NotifyLoginResult(QLX_LOGIN_RESULT& result) = 0;
  virtual void NotifyCodeTableResult(QLX_CODE_RESULT& result) = 0;
  virtual void NotifyDisconnect() = 0;
  virtual void NotifyeHeartBeat() = 0;
  virtual void NotifyeMarketClose(QLX_MARKET_CLOSE& close) = 0;
  // Where the connection's data thread puts its decoded records
  // (RecordSink.h): the owner's delivery.
  virtual RecordSink& Sink() = 0;
};

#endif  // CLIENT_CONNECTIONOWNER_H_
