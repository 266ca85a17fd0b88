// A connection's data thread: it takes the queue's items, appends each
// market's record-stream bytes to what is pending, decodes them record by
// record into the market's store (once a snapshot has rebuilt it), hands
// every record to the owner, collects and applies snapshots, clears markets,
// and sends the re-requests of its markets (retransmissions, refused data
// requests, code tables that do not complete, data requests that no
// complete snapshot answers) as their pacing allows.
#include <glog/logging.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "QLSave/TradeDataManager.h"
#include "client/ClientTexts.h"
#include "client/CodeTables.h"
#include "client/ConnectionInstance.h"
#include "client/ConnectionOwner.h"
#include "client/EnvSettings.h"
#include "client/RZNetFrameProcessor_QLXAPI.h"

using QLRecord::DecodeResult;
using QLRecord::Refusal;

namespace {

// The number the decode-error lines print for a refused record: the result
// of the exported decoder for a malformed record.
constexpr int kMalformedRecord = -2;

}  // namespace

void ConnectionInstance::DataHandlerThread(void* pConnection) {
  ConnectionInstance* connection = static_cast<ConnectionInstance*>(pConnection);
  connection->RunDataThread();
  connection->m_bDataThreadEnded = true;
}

void ConnectionInstance::RunDataThread() {
  LOG(INFO) << gbk::kDataThreadStarts;
  m_rerequests.Clear();
  apr_time_t nextAnswerCheck = 0;
  for (;;) {
    apr_time_t now = apr_time_now();
    SendDueRerequests(now);
    if (now >= nextAnswerCheck) {
      CheckAnswers(now);
      nextAnswerCheck = now + kAnswerCheck;
    }
    const apr_time_t due = m_rerequests.NextDue();
    const apr_time_t wake = due != 0 ? std::min(due, nextAnswerCheck) : nextAnswerCheck;
    NotifyDataBufferPtr item;
    if (!m_dataQueue.takeFor(std::max<apr_interval_time_t>(wake - apr_time_now(), 0), &item))
      continue;
    now = apr_time_now();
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
        m_rerequests.Need(item->strExchID, Rerequests::kCodeTable, item->reason, now);
        break;
      case DATATYPE_REQUEST_AGAIN:
        m_rerequests.Need(item->strExchID, Rerequests::kData, "the data request was refused", now,
                          item->due);
        break;
      case DATATYPE_EXIT:
        LOG(WARNING) << gbk::kDataThreadExitRequested;
        clearAllData();
        return;
    }
  }
}

void ConnectionInstance::NeedRetransmission(const std::string& key, const std::string& reason) {
  m_rerequests.Need(key, Rerequests::kCodeTable, reason, apr_time_now());
}

void ConnectionInstance::SendDueRerequests(apr_time_t now) {
  for (const Rerequests::Due& due : m_rerequests.TakeDue(now)) {
    LOG(WARNING) << "re-request of market " << due.key << ": " << due.reason;
    if (due.kind == Rerequests::kCodeTable) {
      LOG(WARNING) << gbk::kRetransRequested << due.key;
      RetransData(due.key);
      continue;
    }
    const std::shared_ptr<MarketAgent> agent = GetMarketAgent(due.key);
    const std::shared_ptr<CRZNetFrameProcessor_QLXAPI> processor = Processor();
    if (!agent || !processor) continue;
    agent->AbandonSnapshot();
    RequestData(*processor, *agent);
  }
}

void ConnectionInstance::CheckAnswers(apr_time_t now) {
  // An answer waiting in the socket while reading is paused has not failed.
  const apr_time_t readingSince = m_receiveBound.ReadingSince();
  MutexLockGuard guard(m_storeLock);
  for (const auto& entry : m_mapAgents) {
    MarketAgent& agent = *entry.second;
    if (!agent.m_pCodeTable->IsReady() &&
        agent.m_codeTableAnswer.TakeOverdue(now, kAnswerLimit, readingSince))
      m_rerequests.Need(agent.Key(), Rerequests::kCodeTable,
                        "the code table did not complete within 10 s of its request or segment",
                        now);
    if (agent.m_snapshotAnswer.TakeOverdue(now, kAnswerLimit, readingSince))
      m_rerequests.Need(agent.Key(), Rerequests::kData,
                        "no complete snapshot within 10 s of the data request or its segment",
                        now);
  }
}

void ConnectionInstance::RequestData(CRZNetFrameProcessor_QLXAPI& processor, MarketAgent& agent) {
  int position = 0;
  {
    MutexLockGuard guard(m_storeLock);
    if (SnapshotStore(agent)) position = agent.m_nSaveDataPos;
  }
  agent.m_snapshotAnswer.Asked(apr_time_now());
  processor.ReqDynData(agent.Key(), agent.m_nDataVersion, position);
}

// The code-table request goes out and the market is cleared under the store
// lock, so that no segment of the answer can be stored before the clear.
void ConnectionInstance::RetransData(const std::string& key) {
  MutexLockGuard guard(m_storeLock);
  if (const std::shared_ptr<CRZNetFrameProcessor_QLXAPI> processor = Processor())
    processor->RetransData(key);
  m_dataQueue.removeWhenIDEqual(key);
  auto it = m_mapAgents.find(key);
  if (it == m_mapAgents.end()) return;
  ClearMarket(*it->second);
  it->second->m_codeTableAnswer.Asked(apr_time_now());
  it->second->m_snapshotAnswer.Settle();  // asked again once the table is complete
}

void ConnectionInstance::clearAllData() {
  m_dataQueue.clear();
  MutexLockGuard guard(m_storeLock);
  for (auto& entry : m_mapAgents) ClearMarket(*entry.second);
}

void ConnectionInstance::ClearMarket(MarketAgent& agent) {
  agent.clearData(true);
  const std::string& key = agent.Key();
  if (!m_pStoreManager->GetDynData(key)) return;
  m_pStoreManager->CloseDynData(key);
  m_pStoreManager->OpenDynData(key);
}

std::shared_ptr<CDynData> ConnectionInstance::SnapshotStore(const MarketAgent& agent) {
  std::shared_ptr<CDynData> store = m_pStoreManager->GetDynData(agent.Key());
  return store && store == agent.m_snapshotStore.lock() ? store : nullptr;
}

bool ConnectionInstance::HoldsSnapshot(const MarketAgent& agent) {
  MutexLockGuard guard(m_storeLock);
  return SnapshotStore(agent) != nullptr;
}

void ConnectionInstance::NoteCodesLeftOut(MarketAgent& agent) {
  const int leftOut = agent.m_pCodeTable->GetCodesLeftOut();
  if (leftOut == agent.m_nCodesLeftOut) return;
  agent.m_nCodesLeftOut = leftOut;
  if (leftOut > 0)
    LOG(WARNING) << "market " << agent.Key() << ": " << leftOut
                 << " of its codes left out: record numbers are 16-bit, a market holds at most "
                 << kQLMaxCodeItems << " codes";
}

DecodeResult ConnectionInstance::UnsavaData(MarketAgent& agent) {
  std::shared_ptr<CDynData> store;
  MarketRun run{agent.m_market, nullptr, 0, agent.IsBBQ()};
  uint64_t storeNumber;
  {
    MutexLockGuard guard(m_storeLock);
    store = SnapshotStore(agent);
    run.codeTable = agent.m_pCodeTable;
    storeNumber = run.codeTable->StoreNumber();
  }
  if (!store) return QLRecord::kIncomplete;
  run.codeTable->ServeStore(storeNumber);
  run.date = run.codeTable->GetDate();
  const std::shared_ptr<CQLXUnSave> save = store->GetQLXSave();
  ByteBuffer& pending = agent.m_pending;
  int delivered = 0;
  int done = 0;
  DecodeResult r = QLRecord::kIncomplete;
  {
    // Each record is decoded and handed over in one step for the owner's
    // connections: the delivery lock is held for the whole run, the store
    // lock for each decode. No store lock while a record is delivered: this
    // thread is the only writer of the store it reads.
    MutexLockGuard delivery(m_pOwner->DeliveryLock());
    while (!ExitRequested()) {
      QLXDynData_DataFeed_Packet packet;
      std::memset(&packet, 0, sizeof packet);
      packet.nDFType = DFFLAG_POOLED_ITEMS;
      int nextDate = 0;
      int nextTime = 0;
      {
        MutexLockGuard guard(m_storeLock);
        r = save->DecodeRecord(pending.GetBuffer() + done, pending.GetSize() - done, 0, &packet,
                               -1, -1, &nextDate, &nextTime);
      }
      if (!r.done()) break;
      done += r.length();
      delivered += run.bbq ? m_pOwner->NotifyBBQDataMsg(packet, run, m_nIndex)
                           : m_pOwner->NotifyDataMsg(packet, run, m_nIndex);
      ReleaseDataFeedItems(&packet);
    }
  }
  if (EnvSettings::GetInstance().PackOver() && delivered >= 1)
    m_pOwner->NotifyPackOver(delivered, m_nIndex);
  {
    MutexLockGuard guard(m_storeLock);
    store->SetProcessedSize(store->GetProcessedSize() + done);
  }
  pending.Forward(done);
  // A record that never completes would hold the market's bytes for ever.
  if (!r.done() && !r.refused() && pending.GetSize() > kMaxPendingBytes)
    return Refusal::kNeverCompletes;
  return r;
}

bool ConnectionInstance::RebuildFromSnapshot(MarketAgent& agent, const char* pSnapshot,
                                             int codeSize) {
  MutexLockGuard guard(m_storeLock);
  agent.clearData(false);
  if (!agent.m_pCodeTable->ReCreateDynDataForSnapshot(pSnapshot, codeSize, agent.m_nMarketDate,
                                                      *m_pStoreManager))
    return false;
  agent.m_snapshotStore = m_pStoreManager->GetDynData(agent.Key());
  NoteCodesLeftOut(agent);
  return true;
}

// --- MarketAgent ---

MarketAgent::MarketAgent(const std::string& key, ConnectionInstance* pConnection)
    : m_pConnection(pConnection),
      m_bSnapDropped(false),
      m_pCodeTable(std::make_shared<CodeTable>(key)),
      m_nCodesLeftOut(0),
      m_nMarketDate(0),
      m_nErrorCount(0),
      m_nDataVersion(0),
      m_nSaveDataPos(0),
      m_nDroppedMessages(0),
      m_nDroppedBytes(0) {
  m_market = CoreDConfigManager::GetInstance().ParseMarketInfo(key);
  m_codeTableAnswer.Asked(apr_time_now());  // an agent is made as its table is asked for
}

void MarketAgent::clearData(bool bSnapshot) {
  EndDropping();
  if (m_pCodeTable->GetDate() != 0) m_nMarketDate = m_pCodeTable->GetDate();
  m_pending.Clear();
  m_pCodeTable = std::make_shared<CodeTable>(m_market.marketKey);
  if (bSnapshot) ReleaseSnapshot();
}

void MarketAgent::CountDecodeError(Refusal why) {
  ++m_nErrorCount;
  LOG(ERROR) << gbk::kDecodeError << kMalformedRecord << " (" << QLRecord::RefusalText(why)
             << ", " << Key() << ")" << gbk::kErrorCount << m_nErrorCount;
  if (m_nErrorCount > kMaxDecodeErrors) {
    m_pConnection->NeedRetransmission(Key(), "more than 10 decode errors");
    m_nErrorCount = 0;
  }
}

void MarketAgent::HandleDynData(const char* pData, int nLen) {
  if (!m_pConnection->HoldsSnapshot(*this)) {
    DropWithoutSnapshot(nLen);
    return;
  }
  m_pending.Append(pData, nLen);
  const DecodeResult r = m_pConnection->UnsavaData(*this);
  if (r.refused()) CountDecodeError(r.reason());
}

void MarketAgent::DropWithoutSnapshot(int nLen) {
  if (m_nDroppedMessages == 0)
    LOG(WARNING) << "market " << Key()
                 << ": no snapshot since its store was made; its incremental data is dropped"
                    " until a snapshot is complete";
  ++m_nDroppedMessages;
  m_nDroppedBytes += nLen + m_pending.GetSize();
  m_pending.Clear();
}

void MarketAgent::EndDropping() {
  if (m_nDroppedMessages == 0) return;
  LOG(WARNING) << "market " << Key() << ": " << m_nDroppedMessages << " messages ("
               << m_nDroppedBytes << " bytes) of incremental data dropped without a snapshot";
  m_nDroppedMessages = 0;
  m_nDroppedBytes = 0;
}

void MarketAgent::ReleaseSnapshot() { std::vector<char>().swap(m_snapshot); }

void MarketAgent::AbandonSnapshot() {
  if (m_snapshot.empty()) return;
  LOG(WARNING) << "market " << Key() << ": " << m_snapshot.size()
               << " bytes of a snapshot that did not complete dropped";
  ReleaseSnapshot();
  m_bSnapDropped = true;
}

void MarketAgent::DropSnapshot(const char* pszReason) {
  LOG(ERROR) << pszReason << " " << Key();
  ReleaseSnapshot();
  m_pConnection->NeedRetransmission(Key(), std::string("the snapshot was dropped: ") + pszReason);
}

void MarketAgent::HandleSnapshotData(const NotifyDataBuffer& item) {
  LOG(INFO) << gbk::kSnapshotSegment << Key() << " Count:" << item.len();
  if (item.pos != kLastSnapshotSegment) {
    // The rest of a snapshot dropped midway is passed over until the next
    // one begins: collected, its bytes would be taken for a snapshot's head.
    if (m_bSnapDropped && item.pos != kFirstSnapshotSegment) return;
    m_bSnapDropped = false;
    if (int64_t(m_snapshot.size()) + item.len() > kMaxSnapshotBytes) {
      DropSnapshot(gbk::kSnapshotTooLarge);
      m_bSnapDropped = true;
      return;
    }
    m_snapshot.insert(m_snapshot.end(), item.data.begin(), item.data.end());
    return;
  }
  if (m_bSnapDropped) {  // the end of a dropped snapshot: already asked for again
    m_bSnapDropped = false;
    return;
  }
  const int collected = int(m_snapshot.size());
  if (item.codeSize <= 0 || item.codeSize > collected) {
    DropSnapshot(gbk::kSnapshotCodeSizeWrong);
    return;
  }
  if (!m_pConnection->RebuildFromSnapshot(*this, m_snapshot.data(), item.codeSize)) {
    DropSnapshot("code table of the snapshot cannot be stored:");
    return;
  }
  m_pending.Append(m_snapshot.data() + item.codeSize, collected - item.codeSize);
  const DecodeResult r = m_pConnection->UnsavaData(*this);
  if (!r.refused() && m_pending.GetSize() > 0 && m_pConnection->ExitRequested())
    // A close stopped the decoder: the bytes left are not malformed.
    LOG(INFO) << "snapshot of " << Key() << " stopped by a close, " << m_pending.GetSize()
              << " bytes not decoded";
  else if (r.refused() || m_pending.GetSize() > 0)
    LOG(WARNING) << gbk::kSnapshotDecodeError << r.Or(kMalformedRecord) << gbk::kPendingSize
                 << m_pending.GetSize();
  else
    m_pConnection->SnapshotDelivered(Key());
  LOG(WARNING) << gbk::kSnapshotDone << Key();
  ReleaseSnapshot();
}
