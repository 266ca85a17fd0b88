// The client's end of the market-data server protocol: a processor of the
// network framework (AppFlag 1-3) that frames every request with the 12-byte
// QLXAPIPROTOCOL_HEAD and a QLXMsgs body, parses every message the server
// sends, and turns the protocol into calls on the connection that owns it
// (IProcessorOwner): login, subscriptions, heartbeats, each market's code
// table and dynamic data, refusals and code updates. It keeps the open status
// its connection polls during an open, the heartbeat clock the manager thread
// reads, and the connection's statistics. Nothing but the login goes out
// before the login answer has been handled, and once an answer has failed
// the open, nothing more reaches the owner.
//
// Threads and locks:
// - The framework creates the handler, and its creator binds it
//   (RegisterConInstance) before the framework can call it. Its receive
//   thread calls OnReceiveData (with the routing lock held) and OnError
//   (without it). The open thread calls InitOpen; the data thread
//   RetransData and ReqDynData; application threads SendCodeSubscription and
//   GetConStatInfo; the manager thread IsHeartBeatExpired. Threads other than
//   the receive thread reach the handler through a hold the connection took
//   (RZNetFrameProcessor.h), so it is never freed under them.
// - The owner lock guards the bound owner. Every call into the owner is made
//   under it after the pointer is tested; UnRegisterConInstance takes it, so
//   once unbinding returns no thread is inside the owner through this
//   handler. OnError keeps it for the whole of the owner's ServerCloseCon.
//   The owner lock is taken after the framework's routing lock and before
//   the owner's own locks and the send lock.
// - The subscription lock orders code subscriptions after the login's whole
//   list: taken after the owner lock, before the owner's own locks and the
//   send lock.
// - The state lock guards the market lists and the pending subscription; it
//   is a leaf, never held while anything else is called, so the data thread
//   (which must never wait for the owner lock: a TCP failure waits for it
//   under that lock) can use the lists.
// - Counters, times, flags and the open status are atomics.
#ifndef CLIENT_RZNETFRAMEPROCESSOR_QLXAPI_H_
#define CLIENT_RZNETFRAMEPROCESSOR_QLXAPI_H_

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "QLSave/ConfigManager.h"
#include "client/QLXAPI.h"
#include "netframe/RZNetFrameProcessor.h"

namespace google {
namespace protobuf {
class MessageLite;
}  // namespace protobuf
}  // namespace google

class IProcessorOwner;

// The AppFlag parts the client registers its handler under.
constexpr int APPTYPE = 1;
constexpr int CLASSTYPE = 3;

// Server message ids.
enum QLXAPI_SERVER_MSG_ID {
  ID_QLXAPI_LOGIN = 1001,
  ID_QLXAPI_LOGINANSWER = 1002,
  ID_QLXAPI_CODETABLEREQ = 1003,
  ID_QLXAPI_CODETABLE = 1004,
  ID_QLXAPI_DYNDATAREQ = 1005,
  ID_QLXAPI_DYNDATA = 1006,
  ID_QLXAPI_HEARTBEATREQ = 1007,
  ID_QLXAPI_HEARTBEAT = 1008,
  ID_QLXAPI_SUBSCRIPTION = 1009,
  ID_QLXAPI_CODEUPDATE = 1011,
  ID_QLXAPI_DYNDATARSP = 1012,
  ID_QLXAPI_SUBSCRIPTIONRSP = 1013,
};

// The open status a connection polls.
enum QLXAPI_OPEN_STATUS {
  OPEN_STATUS_TCP_FAILED = -2,
  OPEN_STATUS_FAILED = -1,  // link, login, or neither market nor code
  OPEN_STATUS_OPENING = 0,
  OPEN_STATUS_LOGGED_IN = 1,
};

class CRZNetFrameProcessor_QLXAPI : public CRZNetFrameProcessor {
  DECLARE_DYNCREATE(CRZNetFrameProcessor_QLXAPI)

 public:
  // Login request values.
  static constexpr int32_t kLoginVersion = 12289;
  static constexpr int32_t kTransProtocolVer = 3;
  // A refused dynamic-data request is sent again this long after.
  static constexpr int64_t kDynDataRetryDelayUs = 3000000;
  // Valid values of the head's 16-bit field (offset 2).
  static constexpr int16_t kMaxHeadFlag = 19999;
  // Longest user name kept for the log.
  static constexpr size_t kMaxUserName = 31;

  CRZNetFrameProcessor_QLXAPI();
  ~CRZNetFrameProcessor_QLXAPI() override;

  // --- Framework callbacks. ---
  void OnError(int nCode, const char* pszText) override;
  bool OnCreate() override;
  int OnReceiveData(const char* pszSrcDN, const char* pszDesDN, std::string& strReplyDN,
                    char* pData, int nLen, unsigned nSeq, unsigned& nReplySeq, bool& bFlag,
                    char** ppReplyData, bool& bReleaseReply, int& nReplyFlags,
                    int& nReplyMsgType) override;
  int OnSendData(std::string& strDesDN, char** ppData, unsigned& nLen, bool& bRelease,
                 int& nFlags, int& nMsgType) override;
  bool OnDestroy(bool bForce) override;

  // --- Called by the owning connection. ---
  void RegisterConInstance(IProcessorOwner* pOwner);
  void UnRegisterConInstance();
  // Sends the login: the connect result goes to the user first (1 linked, 0
  // not, and then no login is sent).
  void InitOpen(const QLX_SERVER_INFO& server, int nTime);
  int InitOpenStatus() const { return m_nOpenStatus.load(); }
  // Once heartbeats were requested: no packet for longer than interval x
  // missed count + 5 s, counted from the last packet or from readingSince
  // (when the connection last let the receive thread read again after
  // pausing it), whichever is later: while the connection does not read,
  // the server's bytes wait in the socket and its silence cannot be told.
  bool IsHeartBeatExpired(int64_t readingSince) const;
  // 0 with the statistics when logged in, else -2 and the record untouched.
  int GetConStatInfo(ConStatInfo* pStat) const;
  // 0, -99 when the send failed, -200 when the request cannot be built.
  // SUBSCRIPTION_FULL empties the list first. Before the login answer has
  // been handled nothing is sent (0): the answer sends the whole list.
  int SendCodeSubscription(std::vector<std::string>& codes, SUBSCRIPTION_STYLE style)
      QLX_EXCLUDES(m_subscriptionLock);
  // The result of the send.
  int ReqDynData(const std::string& key, int nDataVersion, int nCurrentDataPos);
  // Requests the market's code table again when the market was opened here.
  void RetransData(const std::string& key);

  // --- Steps of the protocol, also reached from the dispatch. ---
  int ReqLoginServer(const std::string& user, const std::string& password, int nTransMode);
  int SendDataTypeSubscription(int nDataTypes, SUBSCRIPTION_STYLE style);
  void ReqHeartBeat();
  int ReqCodeTable(const std::string& key);
  // Merges codes into a pending subscription request; nothing calls it.
  int AddCodeSubscription(std::vector<std::string>& codes, SUBSCRIPTION_STYLE style);

  // Messages dropped because their head did not fit the packet.
  int64_t MalformedMessages() const { return m_nMalformed.load(); }
  std::vector<std::string> OpenedMarkets();

 private:
  // Frames and sends one request; the send's result, or -1 when it cannot
  // be built (a required field unset), which *pBuilt tells apart.
  int SendRequest(int32_t nMsgID, int16_t nFlag, const google::protobuf::MessageLite& body,
                  bool* pBuilt = nullptr);
  // Sends a code subscription whatever the login's state.
  int SendCodes(std::vector<std::string>& codes, SUBSCRIPTION_STYLE style);
  int ReceiveLoginAnswer(const char* pBody, int nLen);
  void ReceiveCodeTable(const char* pBody, int nLen);
  void ReceiveDynData(const char* pBody, int nLen);
  void ReceiveSubScriptionRsp(const char* pBody, int nLen);
  void ReceiveCodeUpdate(const char* pBody, int nLen);
  void ReceiveDynDataRefusal(const char* pBody, int nLen);
  // Under the owner lock, bound: the market's store, agent and code-table
  // request, once per key and only when authorised.
  void ReqMarketData(const std::string& key) QLX_REQUIRES(m_ownerLock);

  MutexLock m_ownerLock;
  IProcessorOwner* m_pBelongedInstanse QLX_GUARDED_BY(m_ownerLock);

  // Code subscriptions go out only once the login answer has sent the whole
  // list, which it reads and sends under this lock: a change made meanwhile
  // is either in that list or sent after it.
  MutexLock m_subscriptionLock QLX_ACQUIRED_AFTER(m_ownerLock);
  bool m_bSubscriptionsLive QLX_GUARDED_BY(m_subscriptionLock);

  MutexLock m_stateLock;
  std::vector<_MarketInfo> m_vecSubMarkets QLX_GUARDED_BY(m_stateLock);
  std::vector<std::string> m_vecAuthMarkets QLX_GUARDED_BY(m_stateLock);
  std::vector<std::string> m_vecOpenedMarkets QLX_GUARDED_BY(m_stateLock);
  std::string m_strUserName QLX_GUARDED_BY(m_stateLock);
  bool m_bPending QLX_GUARDED_BY(m_stateLock);
  std::vector<std::string> m_vecPendingCodes QLX_GUARDED_BY(m_stateLock);
  SUBSCRIPTION_STYLE m_nPendingStyle QLX_GUARDED_BY(m_stateLock);

  const std::string m_strDesDN;  // always empty
  std::atomic<int> m_nSubscribedCodes;
  std::atomic<int64_t> m_nLastRecvTime;  // microseconds
  std::atomic<bool> m_bHeartBeatRequested;
  std::atomic<int> m_nOpenStatus;
  std::atomic<int64_t> m_nRecvPackets;
  std::atomic<int64_t> m_nRecvBytes;
  std::atomic<int64_t> m_nLoginTime;
  std::atomic<int64_t> m_nMalformed;
};

#endif  // CLIENT_RZNETFRAMEPROCESSOR_QLXAPI_H_
