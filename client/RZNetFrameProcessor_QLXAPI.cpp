// The handler's state, its binding to the connection, the dispatch of every
// received message and the login. The requests are in
// RZNetFrameProcessor_QLXAPIRequests.cpp.
#include "client/RZNetFrameProcessor_QLXAPI.h"

#include <apr_time.h>
#include <glog/logging.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "client/ClientTexts.h"
#include "client/EnvSettings.h"
#include "client/MessageFrames.h"
#include "client/NotifyDataBuffer.h"
#include "client/ProcessorOwner.h"
#include "client/QLXAPIUtil.h"
#include "client/TextFields.h"
#include "schemas/QLXMsgs.pb.h"

// Dispatches each packet the framework hands in by the message id in its 12-byte head, after
// counting it and checking that head and body lie inside the packet, and turns each answer into
// calls on the bound owner under the owner lock. InitOpen waits briefly for the link, reports the
// connect result and sends the login. ReceiveLoginAnswer then records the authorised markets,
// sends the data-kind and code subscriptions, requests heartbeats, opens each requested market and
// sets the open status the connection polls. Markets the server asks for later go through the same
// ReqMarketData. While the status is OPEN_STATUS_FAILED, packets are dropped before dispatch.
IMPLEMENT_DYNCREATE(CRZNetFrameProcessor_QLXAPI, CRZNetFrameProcessor)

namespace {

// How long InitOpen waits for the framework's link status to leave 0.
constexpr apr_interval_time_t kLinkWait = apr_time_from_sec(1);
// Microseconds, so 10 ms: about 100 polls fit in the one-second wait.
constexpr apr_interval_time_t kLinkPoll = 10000;

// The place a login answer's market key takes in QLX_LOGIN_RESULT.
constexpr size_t kMarketKeyPlace = sizeof(QLX_LOGIN_RESULT{}.szMarket[0]);
// The number of market slots in the login result: the array's size over one slot's size. Keys
// beyond that count are still authorised but left out of the record.
constexpr int kLoginResultPlaces = int(sizeof(QLX_LOGIN_RESULT{}.szMarket) / kMarketKeyPlace);
// Any other result from the server refuses the login.
constexpr int32_t kLoginAccepted = 1;
// Returned by ReceiveLoginAnswer and passed on as OnReceiveData's result.
constexpr int kLoginRefused = -1;

// Exact string equality, linear in the list's length.
bool Contains(const std::vector<std::string>& list, const std::string& key) {
  return std::find(list.begin(), list.end(), key) != list.end();
}

}  // namespace

// Heartbeats are not requested until a login answer is accepted, so IsHeartBeatExpired returns
// false until then.
CRZNetFrameProcessor_QLXAPI::CRZNetFrameProcessor_QLXAPI()
    : m_pBelongedInstanse(nullptr),
      m_bSubscriptionsLive(false),
      m_bPending(false),
      m_nPendingStyle(SUBSCRIPTION_SET),
      m_nSubscribedCodes(0),
      m_nLastRecvTime(int64_t(apr_time_now())),  // a handler never heard from expires too
      m_bHeartBeatRequested(false),
      m_nOpenStatus(OPEN_STATUS_OPENING),
      m_nRecvPackets(0),
      m_nRecvBytes(0),
      m_nLoginTime(0),
      m_nMalformed(0) {}

CRZNetFrameProcessor_QLXAPI::~CRZNetFrameProcessor_QLXAPI() { LOG(INFO) << gbk::kProcessorExit; }

bool CRZNetFrameProcessor_QLXAPI::OnCreate() { return true; }

bool CRZNetFrameProcessor_QLXAPI::OnDestroy(bool) { return true; }

// Produces nothing and leaves every output untouched; requests go out through Send in SendRequest.
int CRZNetFrameProcessor_QLXAPI::OnSendData(std::string&, char**, unsigned&, bool&, int&, int&) {
  return 0;
}

void CRZNetFrameProcessor_QLXAPI::RegisterConInstance(IProcessorOwner* pOwner) {
  MutexLockGuard guard(m_ownerLock);
  m_pBelongedInstanse = pOwner;
}

void CRZNetFrameProcessor_QLXAPI::UnRegisterConInstance() {
  MutexLockGuard guard(m_ownerLock);
  m_pBelongedInstanse = nullptr;
}

// Returns a copy, so the caller iterates without holding the state lock, which stays a leaf.
std::vector<std::string> CRZNetFrameProcessor_QLXAPI::OpenedMarkets() {
  MutexLockGuard guard(m_stateLock);
  return m_vecOpenedMarkets;
}

// The status turns to TCP failure even when no owner is bound, so a connection polling the open
// still sees it.
void CRZNetFrameProcessor_QLXAPI::OnError(int nCode, const char* pszText) {
  MutexLockGuard guard(m_ownerLock);
  m_nOpenStatus = OPEN_STATUS_TCP_FAILED;
  if (m_pBelongedInstanse != nullptr) m_pBelongedInstanse->ServerCloseCon(nCode, pszText);
}

// Example: interval 10 and missed count 3 give 10 x 3 x 1,000,000 + 5,000,000 = 35,000,000 µs,
// i.e. 35 s of silence past the later of the two times.
bool CRZNetFrameProcessor_QLXAPI::IsHeartBeatExpired(int64_t readingSince) const {
  if (!m_bHeartBeatRequested) return false;
  const EnvSettings& env = EnvSettings::GetInstance();
  const int64_t limit = int64_t(env.HeartbeatInterval()) * env.HeartbeatMissed() * 1000000 + 5000000;
  return int64_t(apr_time_now()) - std::max(m_nLastRecvTime.load(), readingSince) > limit;
}

// nConnectTimes is always 0, and the login time is the date-time mark taken when the login was
// accepted.
int CRZNetFrameProcessor_QLXAPI::GetConStatInfo(ConStatInfo* pStat) const {
  if (m_nOpenStatus != OPEN_STATUS_LOGGED_IN) return -2;
  pStat->nRecvPackets = m_nRecvPackets;
  pStat->nRecvBytes = m_nRecvBytes;
  pStat->nConnectTimes = 0;
  pStat->nLoginTime = m_nLoginTime;
  return 0;
}

int CRZNetFrameProcessor_QLXAPI::OnReceiveData(const char*, const char*, std::string&,
                                               char* pData, int nLen, unsigned, unsigned&, bool&,
                                               char**, bool&, int&, int&) {
  // Counted before any check, so the statistics and the heartbeat clock include packets dropped
  // below.
  ++m_nRecvPackets;
  m_nRecvBytes += nLen;
  m_nLastRecvTime = int64_t(apr_time_now());

  QLXAPIPROTOCOL_HEAD head;
  // The head is copied out rather than cast, so the alignment of pData does not matter.
  if (nLen < int(sizeof head)) {
    ++m_nMalformed;
    return 0;
  }
  std::memcpy(&head, pData, sizeof head);
  // A bad flag is logged but not counted as malformed.
  if (head.nFlag < 0 || head.nFlag > kMaxHeadFlag) {
    LOG(ERROR) << gbk::kBadData;
    return 0;
  }
  // The body must lie inside the packet: 12 <= head length <= total length
  // <= packet length.
  if (head.nHeadLen < sizeof head || head.nTotalLen < head.nHeadLen || head.nTotalLen > nLen) {
    ++m_nMalformed;
    return 0;
  }
  // A login answer that failed the open ends what this connection tells its
  // owner: the application hears nothing more of that open.
  if (m_nOpenStatus == OPEN_STATUS_FAILED) return 0;
  const char* pBody = pData + head.nHeadLen;
  const int nBodyLen = head.nTotalLen - head.nHeadLen;
  switch (head.nMsgID) {
    case ID_QLXAPI_LOGINANSWER:
      LOG(INFO) << gbk::kLoginAnswerReceived;
      // Only the login answer's result becomes OnReceiveData's result (-1 on refusal); every other
      // message returns 0.
      return ReceiveLoginAnswer(pBody, nBodyLen);
    case ID_QLXAPI_CODETABLE:
      ReceiveCodeTable(pBody, nBodyLen);
      break;
    case ID_QLXAPI_DYNDATA:
      ReceiveDynData(pBody, nBodyLen);
      break;
    case ID_QLXAPI_SUBSCRIPTIONRSP:
      ReceiveSubScriptionRsp(pBody, nBodyLen);
      break;
    case ID_QLXAPI_HEARTBEAT: {
      MutexLockGuard guard(m_ownerLock);
      if (m_pBelongedInstanse != nullptr) m_pBelongedInstanse->NotifyeHeartBeat();
      break;
    }
    case ID_QLXAPI_CODEUPDATE:
      ReceiveCodeUpdate(pBody, nBodyLen);
      break;
    case ID_QLXAPI_DYNDATARSP:
      ReceiveDynDataRefusal(pBody, nBodyLen);
      break;
    // Unknown ids are logged with the id and dropped.
    default:
      LOG(WARNING) << gbk::kUnknownMessage << head.nMsgID;
      break;
  }
  return 0;
}

// The owner lock is held for the whole open, including the wait of up to one second for the link.
void CRZNetFrameProcessor_QLXAPI::InitOpen(const QLX_SERVER_INFO& server, int nTime) {
  MutexLockGuard guard(m_ownerLock);
  if (m_pBelongedInstanse == nullptr) return;
  {
    MutexLockGuard state(m_stateLock);
    m_vecSubMarkets = m_pBelongedInstanse->GetSubMarkets();
  }
  // Reset so that a handler whose earlier open failed stops dropping packets at the
  // OPEN_STATUS_FAILED check in OnReceiveData.
  m_nOpenStatus = OPEN_STATUS_OPENING;
  std::string text;
  int linked = GetLinkingStatus(text);
  // Polls while the framework reports 0, until a second has passed. After that, any value but 1
  // (still 0, or an error) fails the open.
  for (apr_time_t until = apr_time_now() + kLinkWait; linked == 0 && apr_time_now() < until;) {
    apr_sleep(kLinkPoll);
    linked = GetLinkingStatus(text);
  }
  if (linked != 1) {
    LOG(WARNING) << gbk::kLinkFailed << linked << ",str=" << text;
    m_pBelongedInstanse->NotifyConnectResult(0);
    m_nOpenStatus = OPEN_STATUS_FAILED;
    return;
  }
  m_pBelongedInstanse->NotifyConnectResult(1);
  // strnlen bounds the read by the field, so an unterminated field is not read past its end. The
  // full name goes into the login; only 31 characters are kept for the log in ReqDynData.
  const std::string user(server.szUser, strnlen(server.szUser, sizeof server.szUser));
  {
    MutexLockGuard state(m_stateLock);
    m_strUserName = user.substr(0, kMaxUserName);
  }
  LOG(INFO) << gbk::kLoggingIn;
  // nTime is sent as the transmission mode.
  ReqLoginServer(user, std::string(server.szPwd, strnlen(server.szPwd, sizeof server.szPwd)),
                 nTime);
}

int CRZNetFrameProcessor_QLXAPI::ReceiveLoginAnswer(const char* pBody, int nLen) {
  QLXMsgs::LoginAnswerResV3 answer;
  // An unparsable answer leaves the status at OPENING and returns 0.
  if (!answer.ParseFromArray(pBody, nLen)) {
    std::printf("WARNING:Receive Unknown Login Answer Msg!\n");
    return 0;
  }
  QLX_LOGIN_RESULT result;
  // Zeroing starts nMarkets at 0 and leaves unused slots empty.
  std::memset(&result, 0, sizeof result);
  result.nLoginResult = uint32_t(answer.result());
  CopyTextField(result.szInfo, answer.info());

  MutexLockGuard guard(m_ownerLock);
  if (m_pBelongedInstanse == nullptr) return kLoginRefused;
  // The owner gets the server's info text, and the FAILED status makes OnReceiveData drop every
  // later packet.
  if (answer.result() != kLoginAccepted) {
    LOG(INFO) << gbk::kLoginRefused << result.szInfo;
    m_pBelongedInstanse->NotifyLoginResult(result);
    m_nOpenStatus = OPEN_STATUS_FAILED;
    return kLoginRefused;
  }

  std::string info = answer.info() + " AuthMarkets:";
  std::vector<std::string> authorised;
  // szInfo becomes, for example, "ok AuthMarkets:A;B;OpenedMarkets:C;". It overwrites the info
  // copied at the top.
  for (const QLXMsgs::LoginAnswerResV3::MarketDate& market : answer.marketdate()) {
    const std::string& key = market.market_key();
    authorised.push_back(key);  // authorised even when the record has no place for it
    info += key + ";";
    if (key.size() >= kMarketKeyPlace) {
      LOG(WARNING) << "market key " << key << " does not fit the login result; left out of it";
      continue;
    }
    if (result.nMarkets >= kLoginResultPlaces) continue;
    CopyTextField(result.szMarket[result.nMarkets], key);
    result.nDynDate[result.nMarkets] = market.ndyndate();
    ++result.nMarkets;
  }
  info += "OpenedMarkets:";
  for (const std::string& key : answer.opened_markets()) info += key + ";";
  CopyTextField(result.szInfo, info);

  // Lists are exchanged under the state lock and released before any send, since that lock is a
  // leaf.
  std::vector<_MarketInfo> requested;
  {
    MutexLockGuard state(m_stateLock);
    m_vecAuthMarkets = authorised;
    requested = m_vecSubMarkets;
  }
  SendDataTypeSubscription(m_pBelongedInstanse->GetSubDataType(), SUBSCRIPTION_SET);
  {
    // The code list is read and sent, and the live flag set, in one critical section. A concurrent
    // SendCodeSubscription therefore waits and sends after this whole list.
    MutexLockGuard subscriptions(m_subscriptionLock);
    std::vector<std::string> codes = m_pBelongedInstanse->GetListSubscriptions();
    SendCodes(codes, SUBSCRIPTION_SET);
    m_bSubscriptionsLive = true;
  }
  ReqHeartBeat();
  // Requested markets that were not authorised are logged and skipped by ReqMarketData.
  for (const _MarketInfo& market : requested) ReqMarketData(market.marketKey);

  // Fails the open when no market was opened and no code was ever added to a subscription request.
  // The counter is never reset.
  if (OpenedMarkets().empty() && m_nSubscribedCodes == 0) {
    CopyTextField(result.szInfo, gbk::kNoMarketOpened);
    m_pBelongedInstanse->NotifyLoginResult(result);
    m_nOpenStatus = OPEN_STATUS_FAILED;
    return kLoginRefused;
  }
  // The user hears of the login before the open thread sees the status.
  m_pBelongedInstanse->NotifyLoginResult(result);
  m_nOpenStatus = OPEN_STATUS_LOGGED_IN;
  m_nLoginTime = QLXAPIUtil::GetTimeAndDateMark();
  return 0;
}

// The two checks and the final push are separate state-lock sections. Callers hold the owner lock,
// which keeps two of them from opening the same key twice.
void CRZNetFrameProcessor_QLXAPI::ReqMarketData(const std::string& key) {
  {
    MutexLockGuard state(m_stateLock);
    if (Contains(m_vecOpenedMarkets, key)) return;
    if (!Contains(m_vecAuthMarkets, key)) {
      LOG(ERROR) << "Fail to Req MarketData(No Auth):" << key;
      return;
    }
  }
  // A store that cannot be opened stops here: no agent, no code-table request, and the key is not
  // recorded, so a later request tries again.
  if (!m_pBelongedInstanse->OpenMarketStore(key)) return;
  m_pBelongedInstanse->CreateMarketAgent(key);
  // The request's send result is ignored; the market counts as opened either way.
  ReqCodeTable(key);
  MutexLockGuard state(m_stateLock);
  m_vecOpenedMarkets.push_back(key);
}

void CRZNetFrameProcessor_QLXAPI::ReceiveSubScriptionRsp(const char* pBody, int nLen) {
  LOG(INFO) << "ReceiveSubScriptionRsp!";
  QLXMsgs::SubscriptionRes answer;
  if (!answer.ParseFromArray(pBody, nLen)) {
    LOG(ERROR) << gbk::kSubscriptionAnswerUnparsable;
    return;
  }
  // On a nonzero result no market is opened.
  if (answer.result() != 0) {
    LOG(ERROR) << gbk::kSubscriptionRefused;
    return;
  }
  MutexLockGuard guard(m_ownerLock);
  if (m_pBelongedInstanse == nullptr) return;
  // Markets already opened are skipped inside ReqMarketData.
  for (const std::string& key : answer.needreqmarkets()) ReqMarketData(key);
}

void CRZNetFrameProcessor_QLXAPI::ReceiveCodeTable(const char* pBody, int nLen) {
  // Absent fields read as empty or 0; bytes that are not a message at all
  // are dropped.
  QLXMsgs::CodeTableResV3 answer;
  if (!answer.ParsePartialFromArray(pBody, nLen)) {
    ++m_nMalformed;
    return;
  }
  // A message without a segment is logged and not passed to the owner.
  if (!answer.has_code_table_seg()) {
    LOG(INFO) << gbk::kEmptyCodeTableSegment;
    return;
  }
  LOG(INFO) << gbk::kCodeTableSegment << answer.code_table_seg().size();
  MutexLockGuard guard(m_ownerLock);
  if (m_pBelongedInstanse != nullptr) m_pBelongedInstanse->SavaCodeTable(answer, *this);
}

void CRZNetFrameProcessor_QLXAPI::ReceiveDynData(const char* pBody, int nLen) {
  QLXMsgs::DynDataV3 message;
  if (!message.ParsePartialFromArray(pBody, nLen)) {
    ++m_nMalformed;
    return;
  }
  // A data_type of 0 marks a snapshot; any other value marks incremental data.
  const bool incremental = message.data_type() != 0;
  NotifyDataBufferPtr item = std::make_shared<NotifyDataBuffer>(
      incremental ? DATATYPE_DYNDATA : DATATYPE_SNAPSHOT, message.market_key());
  item->data.swap(*message.mutable_data_seg());  // the parsed bytes, moved
  // Example: incremental data with data_pos 500 gives the item pos 1 and codeSize 0, and sets the
  // owner's save position to 500. A snapshot takes pos and codeSize from the message and leaves
  // the save position alone.
  item->pos = incremental ? 1 : message.data_pos();
  item->codeSize = incremental ? 0 : message.code_size();

  // The item is built before the owner lock is taken, so parsing and the move happen outside it.
  MutexLockGuard guard(m_ownerLock);
  if (m_pBelongedInstanse == nullptr) return;
  // The data version is recorded for both kinds.
  m_pBelongedInstanse->SetDataVersion(item->strExchID, message.data_version());
  if (incremental) m_pBelongedInstanse->SetSaveDataPos(item->strExchID, message.data_pos());
  m_pBelongedInstanse->PushData(item);
}

void CRZNetFrameProcessor_QLXAPI::ReceiveCodeUpdate(const char* pBody, int nLen) {
  QLXMsgs::QuotationDataChangeNotificationV3 update;
  if (!update.ParseFromArray(pBody, nLen)) {
    std::printf("WARNING:Receive Unknown dataChangeMsg Msg!\n");
    return;
  }
  LOG(WARNING) << gbk::kCodeUpdateReceived << update.market_key();
  MutexLockGuard guard(m_ownerLock);
  // The owner gets the market key of the update to retransmit.
  if (m_pBelongedInstanse != nullptr) m_pBelongedInstanse->NotifyRetransData(update.market_key());
}

// The request goes out again later from the connection's data thread, so that
// nothing else of the session waits meanwhile.
void CRZNetFrameProcessor_QLXAPI::ReceiveDynDataRefusal(const char* pBody, int nLen) {
  QLXMsgs::DynDataRspV3 answer;
  if (!answer.ParseFromArray(pBody, nLen)) {
    LOG(WARNING) << "Receive Unknown DynDataRspV3 Msg";
    return;
  }
  // A result of 0 means accepted, and nothing is scheduled.
  if (answer.result() == 0) return;
  LOG(WARNING) << gbk::kDynDataRefused << answer.result() << ",marketKey:" << answer.market_key()
               << gbk::kRequestAgainIn3s;
  MutexLockGuard guard(m_ownerLock);
  if (m_pBelongedInstanse != nullptr)
    m_pBelongedInstanse->RequestDynDataLater(answer.market_key(), kDynDataRetryDelayUs);
}
