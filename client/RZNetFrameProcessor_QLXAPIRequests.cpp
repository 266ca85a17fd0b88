// The requests the handler sends: login, subscriptions (data kinds and
// codes), heartbeat, code tables, dynamic data and retransmissions. Each is
// one packet, the 12-byte head and the body in one buffer of exactly their
// length, sent synchronously to the empty name.
#include <glog/logging.h>

#include <algorithm>

#include "client/ClientTexts.h"
#include "client/EnvSettings.h"
#include "client/MessageFrames.h"
#include "client/QLXAPIUtil.h"
#include "client/RZNetFrameProcessor_QLXAPI.h"
#include "schemas/QLXMsgs.pb.h"

namespace {

// The head flag of every request except subscriptions, which use MessageFrames::kSubscriptionFlag.
constexpr int16_t kNoFlag = 0;
// Callers that must tell a build failure from a failed send pass pBuilt to SendRequest.
constexpr int kSendFailed = -1;

// Only a positive send result counts as sent; 0 and negatives are failures.
bool Sent(int nResult) { return nResult > 0; }

}  // namespace

// *pBuilt is set before the send is attempted. The packet goes to m_strDesDN, which is always
// empty.
int CRZNetFrameProcessor_QLXAPI::SendRequest(int32_t nMsgID, int16_t nFlag,
                                             const google::protobuf::MessageLite& body,
                                             bool* pBuilt) {
  std::string packet;
  const bool built = MessageFrames::BuildServerPacket(nMsgID, nFlag, body, &packet);
  if (pBuilt != nullptr) *pBuilt = built;
  return built ? Send(m_strDesDN.c_str(), packet.data(), int(packet.size())) : kSendFailed;
}

// Returns the raw send result, which InitOpen ignores.
int CRZNetFrameProcessor_QLXAPI::ReqLoginServer(const std::string& user,
                                                const std::string& password, int nTransMode) {
  QLXMsgs::LoginReq request;
  request.set_username(user);
  request.set_password(password);
  request.set_transmode(nTransMode);
  request.set_version(kLoginVersion);
  request.set_transprotocolver(kTransProtocolVer);
  return SendRequest(ID_QLXAPI_LOGIN, kNoFlag, request);
}

// A data-kind mask of 0 always sends Reset, whatever the style. Otherwise the cast relies on
// SUBSCRIPTION_STYLE values matching the eOperatorType numbers.
int CRZNetFrameProcessor_QLXAPI::SendDataTypeSubscription(int nDataTypes,
                                                          SUBSCRIPTION_STYLE style) {
  LOG(INFO) << "SendDataTypeSubscription(DataType:" << nDataTypes << ",SubStype:" << style;
  QLXMsgs::SubscriptionReq request;
  request.set_operatortype(nDataTypes != 0
                               ? QLXMsgs::SubscriptionReq::eOperatorType(style)
                               : QLXMsgs::SubscriptionReq::Reset);
  request.set_subscriptiondatatype(nDataTypes);
  return Sent(SendRequest(ID_QLXAPI_SUBSCRIPTION, MessageFrames::kSubscriptionFlag, request))
             ? QLX_ERR_SUCCESS
             : QLX_ERR_NETWORK_ERROR;
}

// The live flag is tested and the send made under one lock. Before the login answer, nothing is
// sent and success is returned.
int CRZNetFrameProcessor_QLXAPI::SendCodeSubscription(std::vector<std::string>& codes,
                                                      SUBSCRIPTION_STYLE style) {
  MutexLockGuard subscriptions(m_subscriptionLock);
  if (!m_bSubscriptionsLive) {
    LOG(INFO) << "code subscription kept for the login answer, which sends the whole list";
    return QLX_ERR_SUCCESS;
  }
  return SendCodes(codes, style);
}

int CRZNetFrameProcessor_QLXAPI::SendCodes(std::vector<std::string>& codes,
                                           SUBSCRIPTION_STYLE style) {
  // An empty list is sent only for SUBSCRIPTION_FULL; otherwise nothing goes out and the result is
  // success.
  if (codes.empty() && style != SUBSCRIPTION_FULL) {
    LOG(INFO) << gbk::kNoCodesToSubscribe;
    return QLX_ERR_SUCCESS;
  }
  // This clears the caller's own vector, so a full subscription always goes out with no codes.
  if (style == SUBSCRIPTION_FULL) codes.clear();
  QLXMsgs::SubscriptionReq request;
  request.set_operatortype(QLXMsgs::SubscriptionReq::eOperatorType(style));
  for (const std::string& code : codes) {
    // A code without a server form still adds an entry, with empty market and code.
    const std::string serverForm = QLXAPIUtil::KoraCode2RZCode(code);
    QLXMsgs::SubscriptionReq::CodeSubscription* entry = request.add_codesub();
    entry->set_market(QLXAPIUtil::GetMarketFromKoraCode(serverForm));
    entry->set_chcode(QLXAPIUtil::GetCodeFromKoraCode(serverForm));
    LOG(INFO) << "Add one CodeSubscription:strMarket " << entry->market() << ",strCode "
              << entry->chcode() << ",SubStype " << style;
    // Counted per entry, whether or not the send later succeeds. ReceiveLoginAnswer reads the
    // count.
    ++m_nSubscribedCodes;
  }
  bool built = false;
  const int sent =
      SendRequest(ID_QLXAPI_SUBSCRIPTION, MessageFrames::kSubscriptionFlag, request, &built);
  // A build failure gives QLX_ERR_UNKOWN; a failed send gives QLX_ERR_NETWORK_ERROR.
  if (!built) {
    LOG(WARNING) << gbk::kCodeSubscriptionNotBuilt;
    return QLX_ERR_UNKOWN;
  }
  return Sent(sent) ? QLX_ERR_SUCCESS : QLX_ERR_NETWORK_ERROR;
}

void CRZNetFrameProcessor_QLXAPI::ReqHeartBeat() {
  const EnvSettings& env = EnvSettings::GetInstance();
  QLXMsgs::HeartbeatReq request;
  request.set_nflags(env.HeartbeatMode());
  request.set_nbeattime(int32_t(env.HeartbeatInterval()));
  LOG(INFO) << gbk::kRequestingHeartbeat << request.nbeattime();
  SendRequest(ID_QLXAPI_HEARTBEATREQ, kNoFlag, request);
  // Set even when the send failed, so IsHeartBeatExpired starts timing from then.
  m_bHeartBeatRequested = true;
}

int CRZNetFrameProcessor_QLXAPI::ReqCodeTable(const std::string& key) {
  QLXMsgs::CodeTableReqV3 request;
  request.set_market_key(key);
  request.set_data_version(0);
  LOG(INFO) << gbk::kRequestingCodeTable << key;
  // The raw send result; RetransData and ReqMarketData ignore it.
  return SendRequest(ID_QLXAPI_CODETABLEREQ, kNoFlag, request);
}

int CRZNetFrameProcessor_QLXAPI::ReqDynData(const std::string& key, int nDataVersion,
                                            int nCurrentDataPos) {
  QLXMsgs::DynDataReqV3 request;
  request.set_market_key(key);
  request.set_data_version(nDataVersion);
  request.set_current_data_pos(nCurrentDataPos);
  const int result = SendRequest(ID_QLXAPI_DYNDATAREQ, kNoFlag, request);
  std::string user;
  {
    // The user name is read only for the log line, after the send.
    MutexLockGuard state(m_stateLock);
    user = m_strUserName;
  }
  LOG(INFO) << gbk::kRequestingDynData << key << "User:" << user;
  return result;
}

void CRZNetFrameProcessor_QLXAPI::RetransData(const std::string& key) {
  // Works on a copy and takes no owner lock, which the data thread must never wait for. Only
  // markets opened through ReqMarketData qualify.
  const std::vector<std::string> opened = OpenedMarkets();
  if (std::find(opened.begin(), opened.end(), key) == opened.end()) {
    LOG(WARNING) << gbk::kRetransMarketUnknown << key;
    return;
  }
  LOG(INFO) << "RetransData:" << key;
  ReqCodeTable(key);
}

// Nothing in the system calls this; it keeps one pending request and merges
// later lists into it.
int CRZNetFrameProcessor_QLXAPI::AddCodeSubscription(std::vector<std::string>& codes,
                                                     SUBSCRIPTION_STYLE style) {
  // Example: pending DEL {a}, then ADD {b}: DEL {a} is sent and ADD {b} becomes pending. Pending
  // ADD {a}, then ADD {b}: pending ADD {b, a}. Pending FULL, then DEL: no change. Any other style
  // replaces the pending request.
  enum Merge { kStore, kEmpty, kPutInFront, kSendThenStore, kNothing };
  std::vector<std::string> toSend;
  SUBSCRIPTION_STYLE sendStyle = SUBSCRIPTION_SET;
  {
    MutexLockGuard state(m_stateLock);
    Merge merge = kStore;
    if (!m_bPending) {
      m_bPending = true;
    } else if (style == SUBSCRIPTION_FULL) {
      merge = kEmpty;
    } else if (style == SUBSCRIPTION_ADD) {
      merge = m_nPendingStyle == SUBSCRIPTION_DEL    ? kSendThenStore
              : m_nPendingStyle == SUBSCRIPTION_FULL ? kStore
                                                     : kPutInFront;
    } else if (style == SUBSCRIPTION_DEL) {
      merge = m_nPendingStyle == SUBSCRIPTION_DEL    ? kPutInFront
              : m_nPendingStyle == SUBSCRIPTION_FULL ? kNothing
                                                     : kSendThenStore;
    }
    switch (merge) {
      case kSendThenStore:
        toSend.swap(m_vecPendingCodes);
        sendStyle = m_nPendingStyle;
        [[fallthrough]];
      case kStore:
        m_vecPendingCodes = codes;
        m_nPendingStyle = style;
        break;
      case kEmpty:
        m_vecPendingCodes.clear();
        m_nPendingStyle = style;
        break;
      case kPutInFront:  // the pending style stays
        m_vecPendingCodes.insert(m_vecPendingCodes.begin(), codes.begin(), codes.end());
        break;
      case kNothing:
        break;
    }
    // Only the send-then-store case sends. The send happens after the state lock is released,
    // because it takes the subscription lock.
    if (merge != kSendThenStore) return QLX_ERR_SUCCESS;
  }
  // The send result is ignored, and success is always returned.
  SendCodeSubscription(toSend, sendStyle);
  return QLX_ERR_SUCCESS;
}
