// An open instance's life: the open, the manager thread, the choice of the
// current connection, subscriptions, queries and Destroy. The routing of
// decoded records is in OpenInstanceRouting.cpp.
#include "client/OpenInstance.h"

#include <glog/logging.h>

#include "client/ClientTexts.h"
#include "client/ConnectionInstance.h"
#include "client/EnvSettings.h"
#include "client/IFormatMsg.h"
#include "client/QLXAPIUtil.h"

namespace {

constexpr int kNoCurrent = -1;

}  // namespace

OpenInstance::OpenInstance()
    : m_nTime(0),
      m_nConnectionID(0),
      m_nCurrentCon(kNoCurrent),
      m_nDataTypes(0),
      m_nConnections(0) {
  for (auto& slot : m_pConnections) slot = nullptr;
  m_managerThread.Start(&OpenInstance::SysManagerThread, this);
}

OpenInstance::~OpenInstance() = default;

void OpenInstance::SetFormatIns(IFormatMsg* pFormat) { m_pFormat.reset(pFormat); }

ConnectionInstance* OpenInstance::Connection(int nIndex) const {
  return nIndex >= 0 && nIndex < kMaxConnections ? m_pConnections[nIndex].load() : nullptr;
}

int OpenInstance::StartOpen(const QLX_OPEN_SETTING_EXT* pSettings) {
  std::vector<_MarketInfo> markets;
  if (!QLXAPIUtil::CompleteSubMarket(pSettings->szMarkets != nullptr ? pSettings->szMarkets : "",
                                     markets))
    return kInvalidMarketList;
  m_vecMarkets = markets;
  m_nDataTypes = 0;
  if (pSettings->nTypeFlags & DATA_TYPE_TRANSACTION) m_nDataTypes |= kDataKindTransactions;
  if (pSettings->nTypeFlags & DATA_TYPE_ORDER) m_nDataTypes |= kDataKindOrders;
  if (pSettings->nTypeFlags & DATA_TYPE_ORDERQUEUE) m_nDataTypes |= kDataKindOrderQueues;
  {
    std::vector<std::string> codes;
    ExtractKoraCode(codes, pSettings->szSubScriptions);
    MutexLockGuard guard(m_subscriptionLock);
    m_vecSubscriptions = codes;
  }
  m_nConnections = std::min<uint32_t>(pSettings->nServerNum, kMaxConnections);
  m_nConnectionID = pSettings->nConnectionID;
  m_pFormat->SetConID(m_nConnectionID);
  m_nTime = pSettings->nTime;
  {
    MutexLockGuard guard(m_notifyLock);
    m_pDelivery.reset(new DeliveryState(m_nConnections > 1));
  }
  if (m_nConnections > 1) m_pRunDelivery.reset(new RunDelivery(*this));

  MutexLockGuard guard(m_connListLock);
  for (uint32_t i = 0; i < m_nConnections; ++i) {
    ConnectionInstance* connection =
        new ConnectionInstance(this, pSettings->qlxServerInfo[i], int(i), int(m_nTime));
    m_pConnections[i] = connection;
    std::unique_ptr<AprThread> thread(new AprThread);
    if (thread->Start(&OpenInstance::DoOpenThread, connection) == APR_SUCCESS)
      m_openThreads.push_back(std::move(thread));
    else
      connection->DoOpen();  // no thread to be had: the attempt runs here
  }
  for (;;) {
    apr_sleep(kOpenPoll);
    bool inProgress = false;
    for (uint32_t i = 0; i < m_nConnections; ++i) {
      const ConnectionInstance::OpenOutcome outcome = m_pConnections[i].load()->LastOpenOutcome();
      // The first connection to log in made itself current
      // (InitCurrentCon); moving the place now would drop what it has
      // handed over and repeat it from the other server.
      if (outcome == ConnectionInstance::OpenOutcome::kOpened) return kOpenDone;
      if (outcome == ConnectionInstance::OpenOutcome::kPending) inProgress = true;
    }
    if (!inProgress) break;
  }
  JoinOpenThreads();
  FreeConnections();
  return kNoConnectionOpened;
}

void OpenInstance::DoOpenThread(void* pConnection) {
  static_cast<ConnectionInstance*>(pConnection)->DoOpen();
}

void OpenInstance::JoinOpenThreads() {
  for (std::unique_ptr<AprThread>& thread : m_openThreads) thread->Join();
  m_openThreads.clear();
}

void OpenInstance::FreeConnections() {
  std::vector<std::unique_ptr<ConnectionInstance>> taken;
  {
    MutexLockGuard guard(m_queryLock);
    for (auto& slot : m_pConnections) taken.emplace_back(slot.exchange(nullptr));
  }
  taken.clear();  // each destructor unbinds and removes its handler
}

void OpenInstance::SysManagerThread(void* pInstance) {
  static_cast<OpenInstance*>(pInstance)->RunManager();
}

void OpenInstance::RunManager() {
  LOG(INFO) << gbk::kManagerThreadStarts;
  while (m_stop.WaitFor(kManagerPass)) {
    MutexLockGuard guard(m_connListLock);
    for (uint32_t i = 0; i < m_nConnections && i < uint32_t(kMaxConnections); ++i) {
      ConnectionInstance* connection = m_pConnections[i].load();
      if (connection == nullptr || m_stop.IsStopped()) continue;
      if (connection->needReConnect()) {
        LOG(WARNING) << gbk::kConnection << i << gbk::kReconnecting;
        connection->DoOpen();
      }
      if (EnvSettings::GetInstance().HeartbeatMode() != 0 && connection->IsHeartBeatExpired()) {
        LOG(WARNING) << gbk::kConnection << i << gbk::kHeartbeatExpired;
        connection->CloseConnection();
      }
    }
  }
  LOG(WARNING) << gbk::kManagerThreadExits;
}

void OpenInstance::Destroy() {
  LOG(INFO) << gbk::kOpenInstanceReleased << this;
  m_stop.Stop();
  // An attempt that waits for its login ends at once.
  for (auto& slot : m_pConnections)
    if (ConnectionInstance* connection = slot.load()) connection->RequestExit();
  m_managerThread.Join();
  // No callback after the one in progress; data threads waiting for it go
  // on.
  if (m_pRunDelivery) m_pRunDelivery->Close();
  {
    MutexLockGuard guard(m_connListLock);
    JoinOpenThreads();
    // No data thread may hand over to a connection about to go, and no
    // receive thread may be inside one.
    for (auto& slot : m_pConnections)
      if (ConnectionInstance* connection = slot.load()) connection->StopDataThread();
    for (auto& slot : m_pConnections)
      if (ConnectionInstance* connection = slot.load()) connection->Shutdown();
    FreeConnections();
  }
  m_pRunDelivery.reset();
  m_vecMarkets.clear();
  m_pFormat.reset();
}

// --- The current connection. ---

// A connection that opens takes over when none is current, and also when the
// current one is dead: otherwise its transactions and orders would stop until
// the dead one came back.
void OpenInstance::InitCurrentCon(int nIndex) {
  int current = m_nCurrentCon.load();
  while (current != nIndex &&
         (current == kNoCurrent || !IsConnected(current)) &&
         !m_nCurrentCon.compare_exchange_weak(current, nIndex)) {
  }
}

bool OpenInstance::IsConnected(int nIndex) const {
  ConnectionInstance* connection = Connection(nIndex);
  return connection != nullptr && connection->isConnected();
}

void OpenInstance::ReSelectCurrentCon(int nIndex) {
  if (m_nCurrentCon.load() != nIndex) return;
  for (int j = 0; j < int(m_nConnections) && j < kMaxConnections; ++j) {
    if (j == nIndex || !IsConnected(j)) continue;
    int failed = nIndex;
    m_nCurrentCon.compare_exchange_strong(failed, j);
    return;
  }
}

// --- Subscriptions. ---

std::vector<_MarketInfo> OpenInstance::GetSubMarkets() { return m_vecMarkets; }

std::vector<std::string> OpenInstance::GetListSubscriptions() {
  MutexLockGuard guard(m_subscriptionLock);
  return m_vecSubscriptions;
}

int OpenInstance::GetSubDataType() { return m_nDataTypes; }

std::vector<std::string> OpenInstance::CheckSubscription(const std::vector<std::string>& codes,
                                                         SUBSCRIPTION_STYLE style) {
  MutexLockGuard guard(m_subscriptionLock);
  std::vector<std::string> delta;
  switch (style) {
    case SUBSCRIPTION_SET:
      delta = codes;
      m_vecSubscriptions = codes;
      break;
    case SUBSCRIPTION_ADD:
      delta = StrVecSubstraction(codes, m_vecSubscriptions);
      m_vecSubscriptions = StrVecOr(delta, m_vecSubscriptions);
      break;
    case SUBSCRIPTION_DEL:
      delta = StrVecAnd(codes, m_vecSubscriptions);
      m_vecSubscriptions = StrVecSubstraction(m_vecSubscriptions, delta);
      break;
    case SUBSCRIPTION_FULL:
      m_vecSubscriptions.clear();
      break;
  }
  return delta;
}

int OpenInstance::QLX_SetSubscription(const std::string& codes, SUBSCRIPTION_STYLE style) {
  if (style < SUBSCRIPTION_SET || style > SUBSCRIPTION_FULL) return QLX_ERR_INVALID_PARAMS;
  std::vector<std::string> list;
  ExtractKoraCode(list, codes.c_str());
  // Changes go out in the order they change the list. The query lock, not
  // the connection-list lock: a data callback may make a change while a
  // manager pass, under the connection-list lock, waits for its thread.
  MutexLockGuard guard(m_queryLock);
  const std::vector<std::string> delta = CheckSubscription(list, style);
  for (auto& slot : m_pConnections) {
    if (ConnectionInstance* connection = slot.load()) {
      std::vector<std::string> sent = delta;
      connection->SendCodeSubscription(sent, style);
    }
  }
  return QLX_ERR_SUCCESS;
}

// --- Queries. ---

void OpenInstance::MergeCodeTable(std::vector<QLX_CODE>& merged, std::set<std::string>& keys,
                                  const QLX_CODE* pCodes, unsigned nCount) {
  for (unsigned i = 0; i < nCount; ++i)
    if (keys.insert(pCodes[i].szKoraCode).second) merged.push_back(pCodes[i]);
}

// Every connection that has the market's complete table adds the codes it
// alone knows; a connection without the market (a server down since the
// open, one that did not authorise it) or with a table not complete yet does
// not hide the others'.
int OpenInstance::QLX_GetCodeTable(const std::string& market, QLX_CODE** ppCodes,
                                   unsigned* pCount) {
  std::vector<QLX_CODE> merged;
  std::set<std::string> keys;
  {
    MutexLockGuard guard(m_queryLock);
    for (int i = 0; i < int(m_nConnections) && i < kMaxConnections; ++i) {
      ConnectionInstance* connection = Connection(i);
      if (connection == nullptr) continue;
      QLX_CODE* codes = nullptr;
      unsigned count = 0;
      if (connection->ExportCodeTable(market, &codes, &count)) {
        MergeCodeTable(merged, keys, codes, count);
        delete[] codes;
      }
    }
  }
  if (merged.empty()) return QLX_ERR_NO_CODE_TABLE;
  QLX_CODE* out = new QLX_CODE[merged.size()];
  std::copy(merged.begin(), merged.end(), out);
  *ppCodes = out;
  *pCount = unsigned(merged.size());
  return QLX_ERR_SUCCESS;
}

int OpenInstance::QLX_GetOptionCodeInfo(const std::string& code, QLX_OPTION_CODE* pInfo) {
  MutexLockGuard guard(m_queryLock);
  for (int i = 0; i < int(m_nConnections) && i < kMaxConnections; ++i) {
    ConnectionInstance* connection = Connection(i);
    if (connection != nullptr && connection->GetOptionCodeInfo(code, pInfo)) return QLX_ERR_SUCCESS;
  }
  return QLX_ERR_NO_CODE_TABLE;
}

int OpenInstance::QLX_GetConStatInfo(int nIndex, ConStatInfo* pInfo) {
  if (unsigned(nIndex) >= m_nConnections) return QLX_ERR_INVALID_PARAMS;
  MutexLockGuard guard(m_queryLock);
  ConnectionInstance* connection = Connection(nIndex);
  if (connection == nullptr) return QLX_ERR_INVALID_PARAMS;
  return connection->GetConStatInfo(pInfo);
}

// --- Notifications: passed to the formatter on the calling thread. ---

void OpenInstance::NotifyConnectResult(int nResult, QLX_SERVER_INFO& server) {
  m_pFormat->NotifyConnectResult(nResult, server);
}
void OpenInstance::NotifyLoginResult(QLX_LOGIN_RESULT& result) { m_pFormat->NotifyLoginResult(result); }
void OpenInstance::NotifyCodeTableResult(QLX_CODE_RESULT& result) {
  m_pFormat->NotifyCodeTableResult(result);
}
void OpenInstance::NotifyDisconnect() { m_pFormat->NotifyDisconnect(); }
void OpenInstance::NotifyeHeartBeat() { m_pFormat->NotifyeHeartBeat(); }
void OpenInstance::NotifyeMarketClose(QLX_MARKET_CLOSE& close) {
  m_pFormat->NotifyeMarketClose(close);
}
void OpenInstance::NotifyPackOver(int nDelivered, int nIndex) {
  m_pFormat->NotifyPackOver(nDelivered, nIndex);
}
