// A connection's life: open attempts, closes, the handler's calls and the
// queries. The data thread is in ConnectionDataThread.cpp, the duplicate
// check in ConnectionDuplicateCheck.cpp.
#include "client/ConnectionInstance.h"

#include <glog/logging.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "QLSave/TradeDataManager.h"
#include "QLSave/TypeClasses.h"
#include "client/ClientTexts.h"
#include "client/CodeTables.h"
#include "client/ConnectionOwner.h"
#include "client/DroppedData.h"
#include "client/EnvSettings.h"
#include "client/MarketAgent.h"
#include "client/MarketManager.h"
#include "client/PortText.h"
#include "client/QLXAPIUtil.h"
#include "client/RZNetFrameProcessor_QLXAPI.h"
#include "client/TextFields.h"
#include "schemas/QLXMsgs.pb.h"

namespace {

// The framework's connect time limit of a direct connection.
constexpr int kConnectTimeLimitMs = 1000;
constexpr char kDescription[] = "QLXAPI";
constexpr int kNoProcessor = -1;

// The open checked the port text.
int PortOf(const QLX_SERVER_INFO& server) { return PortText::PortNumber(FieldText(server.szPort)); }

// Why an attempt that made its connection did not open, by the handler's
// open status.
std::string LoginFailure(int status, uint32_t openTimeLimit) {
  switch (status) {
    case OPEN_STATUS_OPENING:
      return "no login within " + std::to_string(openTimeLimit) + " s";
    case OPEN_STATUS_FAILED:
      return "the login was refused or opened no market (the login result tells)";
    case OPEN_STATUS_TCP_FAILED:
      return "the connection broke during the login";
    default:  // logged in, and the connection broke at once
      return "the connection broke as the login ended";
  }
}

}  // namespace

ConnectionInstance::ConnectionInstance(IConnectionOwner* pOwner, const QLX_SERVER_INFO& server,
                                       int nIndex, int nTime, int64_t receiveBound)
    : m_pOwner(pOwner),
      m_server(server),
      m_nIndex(nIndex),
      m_nTime(nTime),
      m_pStoreManager(MarketManager::GetInstance().GetNewTradeDataManager()),
      m_receiveBound(receiveBound, "connection " + std::to_string(nIndex)),
      m_bExit(false),
      m_dataThreadEnd(m_connLock),
      m_dataStop(DataStop::kNone),
      m_bDataThreadEnded(true),
      m_bAttempting(false),
      m_nLastStopTime(0),
      m_lastOpenOutcome(OpenOutcome::kPending),
      m_nAttempts(0) {
  LOG(INFO) << gbk::kConnectionCreated;
}

ConnectionInstance::~ConnectionInstance() {
  LOG(INFO) << gbk::kConnectionDestroyed;
  m_bExit = true;
  StopDataThread();
  Shutdown();
  MutexLockGuard guard(m_storeLock);
  m_mapAgents.clear();
}

void ConnectionInstance::Shutdown() {
  m_receiveBound.Close();
  std::shared_ptr<CRZNetFrameProcessor_QLXAPI> processor;
  {
    MutexLockGuard guard(m_connLock);
    processor = m_pProcessor.lock();
  }
  UnbindProcessor();
  if (!processor) return;
  CRZNetFrameProcessor::DisconnectIPServer(processor.get(), "");
  // The session's receive thread ends at once; once it has, nothing of this
  // connection is left running.
  processor->WaitForSessionEnd(kSessionEndWait);
}

std::shared_ptr<CRZNetFrameProcessor_QLXAPI> ConnectionInstance::Processor() {
  MutexLockGuard guard(m_connLock);
  std::shared_ptr<CRZNetFrameProcessor_QLXAPI> processor = m_pProcessor.lock();
  if (processor && processor->IsEnded()) processor.reset();
  return processor;
}

void ConnectionInstance::UnbindProcessor() {
  std::shared_ptr<CRZNetFrameProcessor_QLXAPI> previous;
  {
    MutexLockGuard guard(m_connLock);
    previous = m_pProcessor.lock();
    m_pProcessor.reset();
  }
  // Waits until no call of that handler is inside this connection.
  if (previous) previous->UnRegisterConInstance();
}

bool ConnectionInstance::isConnected() { return Processor() != nullptr; }

std::string ConnectionInstance::Name() const {
  return "connection " + std::to_string(m_nIndex) + " (server " + FieldText(m_server.szIp) + ":" +
         FieldText(m_server.szPort) + ")";
}

bool ConnectionInstance::needReConnect() {
  {
    MutexLockGuard guard(m_connLock);
    if (m_bAttempting || (m_dataStop != DataStop::kNone && !m_bDataThreadEnded)) return false;
  }
  return !isConnected() &&
         int64_t(apr_time_now()) - m_nLastStopTime.load() > int64_t(kReconnectDelay);
}

bool ConnectionInstance::IsHeartBeatExpired() {
  const std::shared_ptr<CRZNetFrameProcessor_QLXAPI> processor = Processor();
  return processor && processor->IsHeartBeatExpired(m_receiveBound.ReadingSince());
}

int ConnectionInstance::DoOpen() {
  {
    MutexLockGuard guard(m_connLock);
    if (m_bAttempting) return 0;  // another thread's attempt is running
    m_bAttempting = true;
  }
  ++m_nAttempts;
  LOG(INFO) << gbk::kConnecting;
  m_lastOpenOutcome = OpenOutcome::kPending;
  UnbindProcessor();  // the handler of an earlier attempt, ended by now
  StopDataThread();   // the data thread of an earlier session, ended by now
  m_receiveBound.Reopen();

  const ProcessorBinder bind = [this](const std::shared_ptr<CRZNetFrameProcessor>& p) {
    std::shared_ptr<CRZNetFrameProcessor_QLXAPI> handler =
        std::static_pointer_cast<CRZNetFrameProcessor_QLXAPI>(p);
    handler->RegisterConInstance(this);
    MutexLockGuard guard(m_connLock);
    m_pProcessor = handler;
  };
  std::shared_ptr<CRZNetFrameProcessor_QLXAPI> processor;
  std::string failure;
  if (CRZNetFrameProcessor::CreateClientNetFrameProcessor(
          PortOf(m_server), m_server.szIp, kDescription, APPTYPE, CLASSTYPE,
          &CRZNetFrameProcessor_QLXAPI::classCRZNetFrameProcessor_QLXAPI, true,
          kConnectTimeLimitMs, bind, &failure) != nullptr) {
    MutexLockGuard guard(m_connLock);
    processor = m_pProcessor.lock();
  }
  int status = OPEN_STATUS_TCP_FAILED;
  const uint32_t openTimeLimit = EnvSettings::GetInstance().OpenTimeLimit();
  if (!processor) {
    m_nLastStopTime = int64_t(apr_time_now());
    LOG(WARNING) << gbk::kServerUnreachable;
    failure = "could not connect: " + (failure.empty() ? "the connection broke at once" : failure);
  } else {
    LOG(INFO) << gbk::kConnectedLoggingIn;
    processor->InitOpen(m_server, m_nTime);
    const apr_time_t start = apr_time_now();
    const apr_interval_time_t limit = apr_interval_time_t(openTimeLimit) * 1000000;
    while ((status = processor->InitOpenStatus()) == OPEN_STATUS_OPENING &&
           apr_time_now() - start < limit && !m_bExit)
      apr_sleep(kLoginPoll);
    if (status > 0) {
      LOG(INFO) << gbk::kOpenSucceeded;
      // Current once logged in, before its data thread hands anything over:
      // a connection still logging in never holds the place, so the first
      // server to open delivers its transactions and orders from the start.
      m_pOwner->InitCurrentCon(m_nIndex);
      StartDataThread(processor);
    }
  }
  const bool opened = status > 0 && isConnected();
  if (processor && !opened) {
    LOG(WARNING) << gbk::kOpenFailed;
    failure =
        m_bExit ? "the instance closed during the login" : LoginFailure(status, openTimeLimit);
    Shutdown();
    StopDataThread();
    DroppedData dropped;
    clearAllData(dropped);
    dropped.Log(Name(), "the open attempt failed");
  }
  // The system's own lines name neither the server nor the cause.
  if (!opened)
    LOG(WARNING) << "server " << FieldText(m_server.szIp) << ":" << FieldText(m_server.szPort)
                 << " (connection " << m_nIndex << "), open attempt " << m_nAttempts
                 << " failed: " << failure;
  m_nLastStopTime = int64_t(apr_time_now());
  m_lastOpenOutcome = opened ? OpenOutcome::kOpened : OpenOutcome::kFailed;
  MutexLockGuard guard(m_connLock);
  m_bAttempting = false;
  return opened ? 1 : 0;
}

void ConnectionInstance::StartDataThread(
    const std::shared_ptr<CRZNetFrameProcessor_QLXAPI>& processor) {
  MutexLockGuard guard(m_connLock);
  // A TCP failure that came first has found no thread to stop: none starts.
  if (processor->IsEnded() || m_pDataThread) return;
  std::unique_ptr<AprThread> thread(new AprThread);
  m_dataStop = DataStop::kNone;
  m_bDataThreadEnded = false;
  if (thread->Start(&ConnectionInstance::DataHandlerThread, this) == APR_SUCCESS)
    m_pDataThread = std::move(thread);
}

// The thread ends once it has taken a stop item; it clears what the queue
// holds after it under this lock as it ends, so no stop item outlives it.
bool ConnectionInstance::TellDataThreadToStop(DataStop how) {
  MutexLockGuard guard(m_connLock);
  if (!m_pDataThread || m_bDataThreadEnded || how <= m_dataStop) return false;
  m_dataStop = how;
  const NotifyDataBufferPtr stop = std::make_shared<NotifyDataBuffer>(DATATYPE_EXIT, std::string());
  if (how == DataStop::kAtOnce)
    m_dataQueue.putFront(stop);
  else
    m_dataQueue.put(stop);
  return true;
}

void ConnectionInstance::JoinDataThread() {
  std::unique_ptr<AprThread> thread;
  {
    MutexLockGuard guard(m_connLock);
    thread = std::move(m_pDataThread);
    // Another thread joins it: its end is awaited all the same.
    while (!thread && !m_bDataThreadEnded) m_dataThreadEnd.wait();
  }
  if (thread) thread->Join();
}

void ConnectionInstance::StopDataThread() {
  TellDataThreadToStop(DataStop::kAtOnce);
  JoinDataThread();
}

// The manager thread goes on at once: the data thread delivers what the
// connection received (a slow user callback included), gives up the
// current place, then ends. Without a data thread to tell, the place goes
// now.
void ConnectionInstance::CloseConnection() {
  Shutdown();
  if (!TellDataThreadToStop(DataStop::kFinish)) m_pOwner->ReSelectCurrentCon(m_nIndex);
}

void ConnectionInstance::ServerCloseCon(int nCode, const char* pszText) {
  std::printf(gbk::kServerClosed, nCode, pszText);
  std::printf("\n");
  bool stopped;
  {
    MutexLockGuard guard(m_connLock);
    stopped = m_pDataThread != nullptr;
  }
  // Every record received goes out before the disconnect message, and none
  // after it: the data thread finishes first (a close cuts it short), as
  // the current connection (its end gives the place up).
  TellDataThreadToStop(DataStop::kFinish);
  JoinDataThread();
  if (stopped) m_nLastStopTime = int64_t(apr_time_now());
  m_pOwner->ReSelectCurrentCon(m_nIndex);  // had it no data thread
  m_pOwner->NotifyDisconnect();
  LOG(INFO) << "Server close socket, waiting to reconnect!";
}

void ConnectionInstance::SendCodeSubscription(std::vector<std::string>& codes,
                                              SUBSCRIPTION_STYLE style) {
  if (const std::shared_ptr<CRZNetFrameProcessor_QLXAPI> processor = Processor())
    processor->SendCodeSubscription(codes, style);
}

int ConnectionInstance::GetConStatInfo(ConStatInfo* pStat) {
  const std::shared_ptr<CRZNetFrameProcessor_QLXAPI> processor = Processor();
  const int result = processor ? processor->GetConStatInfo(pStat) : kNoProcessor;
  pStat->nConnectTimes = m_nAttempts;
  return result;
}

// --- The handler's calls. ---

std::vector<_MarketInfo> ConnectionInstance::GetSubMarkets() { return m_pOwner->GetSubMarkets(); }

std::vector<std::string> ConnectionInstance::GetListSubscriptions() {
  return m_pOwner->GetListSubscriptions();
}

int ConnectionInstance::GetSubDataType() { return m_pOwner->GetSubDataType(); }

void ConnectionInstance::NotifyConnectResult(int nResult) {
  m_pOwner->NotifyConnectResult(nResult, m_server);
}

void ConnectionInstance::NotifyLoginResult(QLX_LOGIN_RESULT& result) {
  m_pOwner->NotifyLoginResult(result);
}

void ConnectionInstance::NotifyeHeartBeat() { m_pOwner->NotifyeHeartBeat(); }

bool ConnectionInstance::OpenMarketStore(const std::string& key) {
  MutexLockGuard guard(m_storeLock);
  return StoreManager().OpenDynData(key) != nullptr;
}

void ConnectionInstance::CreateMarketAgent(const std::string& key) {
  std::shared_ptr<MarketAgent> agent = std::make_shared<MarketAgent>(key, this);
  MutexLockGuard guard(m_storeLock);
  m_mapAgents[key] = agent;
}

std::shared_ptr<MarketAgent> ConnectionInstance::GetMarketAgent(const std::string& key) {
  MutexLockGuard guard(m_storeLock);
  auto it = m_mapAgents.find(key);
  return it != m_mapAgents.end() ? it->second : nullptr;
}

void ConnectionInstance::SetDataVersion(const std::string& key, int nVersion) {
  if (std::shared_ptr<MarketAgent> agent = GetMarketAgent(key)) agent->m_nDataVersion = nVersion;
}

const std::shared_ptr<CodeTable>& ConnectionInstance::TableOf(const MarketAgent& agent) {
  agent.StoreLockHeldBy(*this);
  return agent.m_pCodeTable;
}

MarketAgent* ConnectionInstance::StreamingAgent(const std::string& key) {
  auto it = m_mapAgents.find(key);
  return it != m_mapAgents.end() && TableOf(*it->second)->IsReady() ? it->second.get() : nullptr;
}

void ConnectionInstance::SetSaveDataPos(const std::string& key, int nPos) {
  MutexLockGuard guard(m_storeLock);
  if (MarketAgent* agent = StreamingAgent(key)) agent->m_nSaveDataPos = nPos;
}

int ConnectionInstance::GetDataVersion(const std::string& key) {
  const std::shared_ptr<MarketAgent> agent = GetMarketAgent(key);
  return agent ? agent->m_nDataVersion.load() : 0;
}

int ConnectionInstance::GetSaveDataPos(const std::string& key) {
  const std::shared_ptr<MarketAgent> agent = GetMarketAgent(key);
  return agent ? agent->m_nSaveDataPos.load() : 0;
}

// The wait for room comes first, outside every lock of this connection; the
// test of the market and the queueing are one step under the store lock, so
// that a market cleared meanwhile for a retransmission gets none of its old
// stream. A snapshot's segments count as it is received: a snapshot whose
// last segment came has answered its data request, however long the data
// thread takes to reach it.
void ConnectionInstance::PushData(const NotifyDataBufferPtr& item) {
  if (!m_receiveBound.Charge(item->len())) return;
  item->held.Hold(&m_receiveBound, item->len());
  MutexLockGuard guard(m_storeLock);
  if (item->dataType == DATATYPE_DYNDATA && StreamingAgent(item->strExchID) == nullptr) {
    // The rest of a cleared market's old stream: counted, and logged once
    // its new table has come.
    const auto it = m_mapAgents.find(item->strExchID);
    if (it == m_mapAgents.end()) return;
    MarketAgent& agent = *it->second;
    agent.StoreLockHeldBy(*this);
    agent.m_droppedOldStream.Add(item->strExchID, item->len());
    return;
  }
  if (item->dataType == DATATYPE_SNAPSHOT) {
    const auto it = m_mapAgents.find(item->strExchID);
    if (it != m_mapAgents.end()) {
      AwaitedAnswer& answer = it->second->m_snapshotAnswer;
      if (item->pos == kLastSnapshotSegment)
        answer.LastSegmentCame();
      else
        answer.SegmentCame(apr_time_now(), item->pos == kFirstSnapshotSegment);
    }
  }
  m_dataQueue.put(item);
}

void ConnectionInstance::NotifyRetransData(const std::string& key) {
  QueueRetransmission(key, "the server updated the market's codes");
}

void ConnectionInstance::QueueRetransmission(const std::string& key, const std::string& reason) {
  NotifyDataBufferPtr item = std::make_shared<NotifyDataBuffer>(DATATYPE_RETRANS, key);
  item->reason = reason;
  m_dataQueue.put(item);
}

// A refusal answers the data request: its repetition is awaited instead.
void ConnectionInstance::RequestDynDataLater(const std::string& key, int64_t nDelayUs) {
  if (std::shared_ptr<MarketAgent> agent = GetMarketAgent(key)) agent->m_snapshotAnswer.Settle();
  NotifyDataBufferPtr item = std::make_shared<NotifyDataBuffer>(DATATYPE_REQUEST_AGAIN, key);
  item->due = apr_time_now() + nDelayUs;
  m_dataQueue.put(item);
}

void ConnectionInstance::SavaCodeTable(QLXMsgs::CodeTableResV3& answer,
                                       CRZNetFrameProcessor_QLXAPI& processor) {
  const std::string& key = answer.market_key();
  std::shared_ptr<MarketAgent> agent;
  CodeTable::SegmentResult result;
  DroppedData dropped;
  {
    MutexLockGuard guard(m_storeLock);
    auto it = m_mapAgents.find(key);
    if (it == m_mapAgents.end()) return;
    agent = it->second;
    agent->m_nDataVersion = answer.data_version();
    agent->m_codeTableAnswer.SegmentCame(apr_time_now());
    result = TableOf(*agent)->SavaCodeTable(answer, StoreManager());
    if (result == CodeTable::kCompleted || result == CodeTable::kMalformed)
      agent->m_codeTableAnswer.Settle();
    if (result == CodeTable::kCompleted) {
      NoteCodesLeftOut(*agent);
      agent->StoreLockHeldBy(*this);
      dropped.Add(agent->m_droppedOldStream);
      agent->m_droppedOldStream = DroppedData();
    }
  }
  if (result == CodeTable::kMalformed) {
    QueueRetransmission(key, "its code table cannot be decoded");
    return;
  }
  // Only the segment that completes a table acts.
  if (result != CodeTable::kCompleted) return;
  LOG(INFO) << gbk::kCodeTableReceived << key;
  DropQueued(key, dropped);
  dropped.Log(Name(), "market " + key + " has a new code table, of which they are not");
  // The table made the market's store anew: a full snapshot is asked for.
  RequestData(processor, *agent);
  LOG(INFO) << gbk::kRequestedDynData << key;
  if (IsAllCodeTableReady()) {
    LOG(INFO) << gbk::kAllCodeTablesReceived;
    NotifyCodeTableResult();
  }
}

bool ConnectionInstance::IsAllCodeTableReady() {
  MutexLockGuard guard(m_storeLock);
  for (const auto& entry : m_mapAgents)
    if (!TableOf(*entry.second)->IsReady()) return false;
  return true;
}

void ConnectionInstance::NotifyCodeTableResult() {
  QLX_CODE_RESULT result;
  std::memset(&result, 0, sizeof result);
  {
    MutexLockGuard guard(m_storeLock);
    constexpr int kPlaces = int(sizeof result.szMarket / sizeof result.szMarket[0]);
    for (const auto& entry : m_mapAgents) {
      if (result.nMarkets >= kPlaces) break;
      const CodeTable& table = *TableOf(*entry.second);
      CopyTextField(result.szMarket[result.nMarkets], table.GetStrMarket(), 7);
      result.nCodeCount[result.nMarkets] = table.GetCount();
      result.nCodeDate[result.nMarkets] = table.GetDate();
      ++result.nMarkets;
    }
  }
  m_pOwner->NotifyCodeTableResult(result);
}

// --- Queries. ---

std::shared_ptr<CodeTable> ConnectionInstance::GetCodeTableIns(const std::string& key) {
  MutexLockGuard guard(m_storeLock);
  auto it = m_mapAgents.find(key);
  return it != m_mapAgents.end() ? TableOf(*it->second) : nullptr;
}

std::shared_ptr<MarketAgent> ConnectionInstance::GetMarketAgentFromCJ(
    const std::string& marketCode) {
  for (const auto& entry : m_mapAgents)
    if (entry.second->m_market.strMarket == marketCode) return entry.second;
  return nullptr;
}

bool ConnectionInstance::ExportCodeTable(const std::string& marketCode, QLX_CODE** ppCodes,
                                         unsigned* pCount) {
  MutexLockGuard guard(m_storeLock);
  const std::shared_ptr<MarketAgent> agent = GetMarketAgentFromCJ(marketCode);
  return agent && TableOf(*agent)->GetCodeTable(ppCodes, pCount, StoreManager());
}

bool ConnectionInstance::GetOptionCodeInfo(const std::string& code, QLX_OPTION_CODE* pInfo) {
  const std::string marketCode = QLXAPIUtil::GetMarketFromKoraCode(code);
  const std::string securityCode = QLXAPIUtil::GetCodeFromKoraCode(code);
  MutexLockGuard guard(m_storeLock);
  const std::shared_ptr<MarketAgent> agent = GetMarketAgentFromCJ(marketCode);
  if (!agent) return false;
  const std::shared_ptr<CDynData> store = StoreManager().GetDynData(agent->Key());
  if (!store) return false;
  const std::shared_ptr<CQLXUnSave> save = store->GetQLXSave();
  const QL_Code_Packet* entry = save->SearchCode(securityCode.c_str());
  if (entry == nullptr) return false;

  std::memset(pInfo, 0, sizeof *pInfo);
  QLX_CODE& basic = pInfo->basicCode;
  CopyTextField(basic.szKoraCode, code, 30);
  CopyTextField(basic.szMarket, marketCode, 6);
  CopyTextField(basic.szCode, entry->chCode, 30);
  CopyTextField(basic.szCNName, entry->chName, 30);
  basic.nType = entry->nType;
  if (TypeClass::Of(entry->nType) != TypeClass::kOptions) return true;
  const QLMarketData_Packet* record = save->GetMarketData(entry->nRecord);
  if (record == nullptr) return true;
  const auto& option = record->Info.Options;
  CopyTextField(pInfo->chContractID, option.chContractID, 31);
  CopyTextField(pInfo->chUnderlyingSecurityID, option.chUnderlyingSecurityID, 31);
  pInfo->chUnderlyingType = option.chUnderlyingType;
  pInfo->chOptionType = option.chOptionType;
  pInfo->chCallOrPut = option.chCallOrPut;
  pInfo->chPriceLimitType = option.chPriceLimitType;
  pInfo->nContractMultiplierUnit = option.nContractMultiplierUnit;
  pInfo->nExercisePrice = option.nExercisePrice;
  pInfo->nStartDate = option.nStartDate;
  pInfo->nEndDate = option.nEndDate;
  pInfo->nExerciseDate = option.nExerciseDate;
  pInfo->nExpireDate = option.nExpireDate;
  return true;
}
