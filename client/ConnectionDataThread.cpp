// A connection's data thread: it takes the queue's items, appends each
// market's record-stream bytes to what is pending, decodes them record by
// record into the market's store, hands every record to the owner, collects
// and applies snapshots, clears markets, asks for retransmissions and repeats
// refused data requests once due.
#include <glog/logging.h>

#include <cstring>
#include <iterator>
#include <map>

#include "QLSave/TradeDataManager.h"
#include "client/ClientTexts.h"
#include "client/CodeTables.h"
#include "client/ConnectionInstance.h"
#include "client/ConnectionOwner.h"
#include "client/EnvSettings.h"
#include "client/RZNetFrameProcessor_QLXAPI.h"

namespace {

// How long the data thread waits for an item when no refused request is due.
constexpr apr_interval_time_t kNoTimeLimit = -1;

void ForgetRequests(std::multimap<apr_time_t, std::string>& pending, const std::string& key) {
  for (auto it = pending.begin(); it != pending.end();)
    it = it->second == key ? pending.erase(it) : std::next(it);
}
// The decoder's result for a malformed record.
constexpr int kMalformedRecord = -2;

}  // namespace

void ConnectionInstance::DataHandlerThread(void* pConnection) {
  static_cast<ConnectionInstance*>(pConnection)->RunDataThread();
}

void ConnectionInstance::RunDataThread() {
  LOG(INFO) << gbk::kDataThreadStarts;
  // Refused data requests waiting to be sent again, by due time.
  std::multimap<apr_time_t, std::string> requestsAgain;
  for (;;) {
    const apr_interval_time_t wait = SendDueRequests(requestsAgain);
    NotifyDataBufferPtr item;
    if (wait == kNoTimeLimit)
      item = m_dataQueue.take();
    else if (!m_dataQueue.takeFor(wait, &item))
      continue;
    switch (item->dataType) {
      case DATATYPE_DYNDATA:
        if (std::shared_ptr<MarketAgent> agent = GetMarketAgent(item->strExchID))
          agent->HandleDynData(item->data.data(), item->len());
        break;
      case DATATYPE_SNAPSHOT:
        if (std::shared_ptr<MarketAgent> agent = GetMarketAgent(item->strExchID))
          agent->HandleSnapshotData(*item);
        break;
      case DATATYPE_RETRANS:
        LOG(WARNING) << gbk::kRetransRequested << item->strExchID;
        ForgetRequests(requestsAgain, item->strExchID);  // the new code table asks again
        RetransData(item->strExchID);
        break;
      case DATATYPE_REQUEST_AGAIN:
        requestsAgain.emplace(item->due, item->strExchID);
        break;
      case DATATYPE_EXIT:
        LOG(WARNING) << gbk::kDataThreadExitRequested;
        clearAllData();
        return;
    }
  }
}

apr_interval_time_t ConnectionInstance::SendDueRequests(
    std::multimap<apr_time_t, std::string>& pending) {
  while (!pending.empty()) {
    const apr_interval_time_t left = pending.begin()->first - apr_time_now();
    if (left > 0) return left;
    const std::string key = pending.begin()->second;
    pending.erase(pending.begin());
    if (const std::shared_ptr<CRZNetFrameProcessor_QLXAPI> processor = Processor())
      processor->ReqDynData(key, GetDataVersion(key), GetSaveDataPos(key));
  }
  return kNoTimeLimit;
}

// The code-table request goes out and the market is cleared under the store
// lock, so that no segment of the answer can be stored before the clear.
void ConnectionInstance::RetransData(const std::string& key) {
  MutexLockGuard guard(m_storeLock);
  if (const std::shared_ptr<CRZNetFrameProcessor_QLXAPI> processor = Processor())
    processor->RetransData(key);
  m_dataQueue.removeWhenIDEqual(key);
  auto it = m_mapAgents.find(key);
  if (it != m_mapAgents.end()) {
    it->second->clearData(true);
    // The next data request asks for a full snapshot, not for increments to
    // an empty store.
    it->second->m_nSaveDataPos = 0;
  }
  ReopenStore(key);
}

void ConnectionInstance::clearData(const std::string& key, bool bSnapshot) {
  m_dataQueue.removeWhenIDEqual(key);
  MutexLockGuard guard(m_storeLock);
  auto it = m_mapAgents.find(key);
  if (it == m_mapAgents.end()) return;
  it->second->clearData(bSnapshot);
  ReopenStore(key);
}

void ConnectionInstance::clearAllData() {
  m_dataQueue.clear();
  MutexLockGuard guard(m_storeLock);
  for (auto& entry : m_mapAgents) {
    entry.second->clearData(true);
    ReopenStore(entry.first);
  }
}

void ConnectionInstance::ReopenStore(const std::string& key) {
  if (!m_pStoreManager->GetDynData(key)) return;
  m_pStoreManager->CloseDynData(key);
  m_pStoreManager->OpenDynData(key);
}

int ConnectionInstance::UnsavaData(MarketAgent& agent) {
  std::shared_ptr<CDynData> store;
  {
    MutexLockGuard guard(m_storeLock);
    store = m_pStoreManager->GetDynData(agent.Key());
  }
  if (!store) return 0;
  const std::shared_ptr<CQLXUnSave> save = store->GetQLXSave();
  ByteBuffer& pending = agent.m_pending;
  int delivered = 0;
  int done = 0;
  int r = 0;
  while (!m_bExit) {
    QLXDynData_DataFeed_Packet packet;
    std::memset(&packet, 0, sizeof packet);
    int nextDate = 0;
    int nextTime = 0;
    // Decoded and handed over in one step for the owner's connections.
    MutexLockGuard delivery(*m_pDeliveryLock);
    {
      MutexLockGuard guard(m_storeLock);
      r = save->UnSaveQLXData(pending.GetBuffer() + done, pending.GetSize() - done, 0, &packet, -1,
                              -1, &nextDate, &nextTime);
    }
    if (r < 1) break;
    done += r;
    // No store lock while the record is delivered: this thread is the only
    // writer of the store it reads.
    delivered += agent.IsBBQ() ? m_pOwner->NotifyBBQDataMsg(packet, agent.Key(), m_nIndex)
                               : m_pOwner->NotifyDataMsg(packet, agent.m_market, m_nIndex);
    ReleaseDataFeedItems(&packet);
  }
  if (EnvSettings::GetInstance().PackOver() && delivered >= 1)
    m_pOwner->NotifyPackOver(delivered, m_nIndex);
  {
    MutexLockGuard guard(m_storeLock);
    store->SetProcessedSize(store->GetProcessedSize() + done);
  }
  pending.Forward(done);
  // A record that never completes would hold the market's bytes for ever.
  if (r == 0 && pending.GetSize() > kMaxPendingBytes) return kMalformedRecord;
  return r;
}

bool ConnectionInstance::RebuildFromSnapshot(MarketAgent& agent, const char* pSnapshot,
                                             int codeSize) {
  MutexLockGuard guard(m_storeLock);
  const int date = agent.m_pCodeTable->GetDate();
  agent.clearData(false);
  return agent.m_pCodeTable->ReCreateDynDataForSnapshot(pSnapshot, codeSize, date,
                                                        *m_pStoreManager);
}

// --- MarketAgent ---

MarketAgent::MarketAgent(const std::string& key, ConnectionInstance* pConnection)
    : m_pConnection(pConnection),
      m_nSnapLen(0),
      m_pCodeTable(std::make_shared<CodeTable>(key)),
      m_nErrorCount(0),
      m_nDataVersion(0),
      m_nSaveDataPos(0) {
  m_market = CoreDConfigManager::GetInstance().ParseMarketInfo(key);
}

void MarketAgent::clearData(bool bSnapshot) {
  m_pending.Clear();
  m_pCodeTable = std::make_shared<CodeTable>(m_market.marketKey);
  if (bSnapshot) {
    m_pSnapBuffer.reset();
    m_nSnapLen = 0;
  }
}

void MarketAgent::CountDecodeError(int nResult) {
  ++m_nErrorCount;
  LOG(ERROR) << gbk::kDecodeError << nResult << gbk::kErrorCount << m_nErrorCount;
  if (m_nErrorCount > kMaxDecodeErrors) {
    m_pConnection->NotifyRetransData(Key());
    m_nErrorCount = 0;
  }
}

void MarketAgent::HandleDynData(const char* pData, int nLen) {
  m_pending.Append(pData, nLen);
  const int r = m_pConnection->UnsavaData(*this);
  if (r < 0) CountDecodeError(r);
}

void MarketAgent::DropSnapshot(const char* pszReason) {
  LOG(ERROR) << pszReason << " " << Key();
  m_pSnapBuffer.reset();
  m_nSnapLen = 0;
  m_pConnection->NotifyRetransData(Key());
}

void MarketAgent::HandleSnapshotData(const NotifyDataBuffer& item) {
  LOG(INFO) << gbk::kSnapshotSegment << Key() << " Count:" << item.len();
  if (item.pos != kLastSnapshotSegment) {
    if (int64_t(m_nSnapLen) + item.len() > kSnapBufferSize) {
      DropSnapshot(gbk::kSnapshotTooLarge);
      return;
    }
    if (!m_pSnapBuffer) m_pSnapBuffer.reset(new char[kSnapBufferSize]);
    std::memcpy(m_pSnapBuffer.get() + m_nSnapLen, item.data.data(), size_t(item.len()));
    m_nSnapLen += item.len();
    return;
  }
  if (item.codeSize <= 0 || item.codeSize > m_nSnapLen) {
    DropSnapshot(gbk::kSnapshotCodeSizeWrong);
    return;
  }
  if (!m_pConnection->RebuildFromSnapshot(*this, m_pSnapBuffer.get(), item.codeSize)) {
    DropSnapshot("code table of the snapshot cannot be stored:");
    return;
  }
  m_pending.Append(m_pSnapBuffer.get() + item.codeSize, m_nSnapLen - item.codeSize);
  const int r = m_pConnection->UnsavaData(*this);
  if (r < 0 || m_pending.GetSize() > 0)
    LOG(WARNING) << gbk::kSnapshotDecodeError << r << gbk::kPendingSize << m_pending.GetSize();
  LOG(WARNING) << gbk::kSnapshotDone << Key();
  m_pSnapBuffer.reset();
  m_nSnapLen = 0;
}
