// What the server-protocol handler needs of the connection that owns it:
// the open's markets, codes and data kinds, the notifications for the user,
// the market stores and agents, and the data queue. ConnectionInstance
// implements it; tests implement it with a recording owner.
//
// Threads and locks: the handler calls these on the receive thread (with the
// framework's routing lock held, or, for ServerCloseCon, inside OnError) and
// on the open thread (InitOpen), always holding its owner lock. So none of
// them may wait for anything that itself waits for that owner lock; they
// take the connection's own locks, which are never held while the handler is
// called.
#ifndef CLIENT_PROCESSOROWNER_H_
#define CLIENT_PROCESSOROWNER_H_

#include <cstdint>
#include <string>
#include <vector>

#include "QLSave/ConfigManager.h"
#include "client/NotifyDataBuffer.h"
#include "client/QLXAPI.h"

namespace QLXMsgs {
class CodeTableResV3;
}  // namespace QLXMsgs

class CRZNetFrameProcessor_QLXAPI;

class IProcessorOwner {
 public:
  virtual ~IProcessorOwner() {}

  // The open's market list, subscribed codes (server form) and data-kind
  // flags, as they stand now.
  virtual std::vector<_MarketInfo> GetSubMarkets() = 0;
  virtual std::vector<std::string> GetListSubscriptions() = 0;
  virtual int GetSubDataType() = 0;

  virtual void NotifyConnectResult(int nResult) = 0;
  virtual void NotifyLoginResult(QLX_LOGIN_RESULT& result) = 0;
  virtual void NotifyeHeartBeat() = 0;

  // Opens the market's store (an open one is kept); false when it cannot be
  // opened.
  virtual bool OpenMarketStore(const std::string& key) = 0;
  // A new agent for the market, replacing any agent of the key.
  virtual void CreateMarketAgent(const std::string& key) = 0;
  // One code-table segment; when it completes the market's table the
  // connection requests the market's dynamic data through processor (the
  // handler whose message this is).
  virtual void SavaCodeTable(QLXMsgs::CodeTableResV3& answer,
                             CRZNetFrameProcessor_QLXAPI& processor) = 0;

  virtual void SetDataVersion(const std::string& key, int nVersion) = 0;
  virtual void SetSaveDataPos(const std::string& key, int nPos) = 0;
  virtual int GetDataVersion(const std::string& key) = 0;
  virtual int GetSaveDataPos(const std::string& key) = 0;

  virtual void PushData(const NotifyDataBufferPtr& item) = 0;
  virtual void NotifyRetransData(const std::string& key) = 0;
  // The server refused the market's dynamic data: request it again after
  // nDelayUs, without holding up anything else.
  virtual void RequestDynDataLater(const std::string& key, int64_t nDelayUs) = 0;
  // The TCP connection failed (inside the handler's OnError).
  virtual void ServerCloseCon(int nCode, const char* pszText) = 0;
};

#endif  // CLIENT_PROCESSOROWNER_H_
