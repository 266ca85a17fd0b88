// A connection's data thread: it takes the queue's items and hands each to
// its market's agent (MarketAgent.cpp: pending bytes, snapshots), decodes a
// market's pending bytes record by record into its store (once a snapshot
// has rebuilt it) and delivers every record (or hands it over to the
// owner's delivery), clears markets, and sends the re-requests of its
// markets (retransmissions, refused data requests, code tables that do not
// complete, data requests that no complete snapshot answers) as their pacing
// allows.
#include <glog/logging.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "QLSave/TradeDataManager.h"
#include "client/ClientTexts.h"
#include "client/CodeTables.h"
#include "client/ConnectionInstance.h"
#include "client/ConnectionOwner.h"
#include "client/DroppedData.h"
#include "client/EnvSettings.h"
#include "client/MarketAgent.h"
#include "client/RZNetFrameProcessor_QLXAPI.h"
#include "client/RecordSink.h"

using QLRecord::DecodeResult;
using QLRecord::Refusal;

void ConnectionInstance::DataHandlerThread(void* pConnection) {
  ConnectionInstance* connection = static_cast<ConnectionInstance*>(pConnection);
  connection->RunDataThread();
  connection->EndDataThread();
}

// The markets are cleared; what the queue holds after the stop item (data a
// close cut off, a stop item of the other way) goes as the end is marked,
// so that no stop item outlives the thread; what was dropped is logged once.
void ConnectionInstance::EndDataThread() {
  DroppedData dropped;
  clearAllData(dropped);
  std::deque<NotifyDataBufferPtr> left;
  {
    MutexLockGuard guard(m_connLock);
    m_bDataThreadEnded = true;
    m_dataThreadEnd.notifyAll();
    left = m_dataQueue.clear();
  }
  CountReceived(left, dropped);
  dropped.Log(Name(), m_bExit ? "the instance closed" : "the connection stopped");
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
    // Nothing left to decode: what it took goes out before it waits for more.
    if (m_dataQueue.size() == 0) m_pOwner->Sink().DeliverTaken(m_nIndex);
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
        EndSession();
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
    if (!TableOf(agent)->IsReady() &&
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
  DroppedData dropped;
  {
    MutexLockGuard guard(m_storeLock);
    if (const std::shared_ptr<CRZNetFrameProcessor_QLXAPI> processor = Processor())
      processor->RetransData(key);
    DropQueued(key, dropped);
    auto it = m_mapAgents.find(key);
    if (it != m_mapAgents.end()) {
      ClearMarket(*it->second, dropped);
      it->second->m_codeTableAnswer.Asked(apr_time_now());
      it->second->m_snapshotAnswer.Settle();  // asked again once the table is complete
    }
  }
  dropped.Log(Name(), "market " + key + " is cleared and its code table asked for again");
}

void ConnectionInstance::CountReceived(const std::deque<NotifyDataBufferPtr>& items,
                                       DroppedData& dropped) {
  for (const NotifyDataBufferPtr& item : items)
    if (item->dataType == DATATYPE_DYNDATA || item->dataType == DATATYPE_SNAPSHOT)
      dropped.Add(item->strExchID, item->len());
}

void ConnectionInstance::DropQueued(const std::string& key, DroppedData& dropped) {
  CountReceived(m_dataQueue.removeWhenIDEqual(key), dropped);
}

void ConnectionInstance::clearAllData(DroppedData& dropped) {
  CountReceived(m_dataQueue.clear(), dropped);
  MutexLockGuard guard(m_storeLock);
  for (auto& entry : m_mapAgents) ClearMarket(*entry.second, dropped);
}

void ConnectionInstance::ClearMarket(MarketAgent& agent, DroppedData& dropped) {
  agent.StoreLockHeldBy(*this);
  agent.CountUndecoded(dropped);
  agent.clearData(true);
  const std::string& key = agent.Key();
  if (!StoreManager().GetDynData(key)) return;
  StoreManager().CloseDynData(key);
  StoreManager().OpenDynData(key);
}

const std::shared_ptr<CDynData>& ConnectionInstance::SnapshotStore(const MarketAgent& agent) {
  static const std::shared_ptr<CDynData> kNone;
  const std::shared_ptr<CDynData>& store = StoreManager().FindDynData(agent.Key());
  // Compared by owner: no count is touched (the other connections' data
  // threads ask for every snapshot record), and a store freed since cannot
  // pass for one made at its address.
  const std::weak_ptr<CDynData>& rebuilt = agent.m_snapshotStore;
  return store && !store.owner_before(rebuilt) && !rebuilt.owner_before(store) ? store : kNone;
}

bool ConnectionInstance::HoldsSnapshot(const MarketAgent& agent) {
  MutexLockGuard guard(m_storeLock);
  return SnapshotStore(agent) != nullptr;
}

void ConnectionInstance::NoteCodesLeftOut(MarketAgent& agent) {
  const int leftOut = TableOf(agent)->GetCodesLeftOut();
  if (leftOut == agent.m_nCodesLeftOut) return;
  agent.m_nCodesLeftOut = leftOut;
  if (leftOut > 0)
    LOG(WARNING) << "market " << agent.Key() << ": " << leftOut
                 << " of its codes left out: record numbers are 16-bit, a market holds at most "
                 << kQLMaxCodeItems << " codes";
}

// The decoder of one batch: the market's pending bytes from done on, each
// record decoded into the store and passed on, its items released after.
class ConnectionInstance::BatchDecoder : public RecordSink::Decoder {
 public:
  BatchDecoder(ConnectionInstance& connection, CQLXUnSave& save, ByteBuffer& pending)
      : m_connection(connection), m_save(save), m_pending(pending) {}

  bool Decode(MutexLock* lockEach, const RecordSink::Take& take) override
      QLX_NO_THREAD_SAFETY_ANALYSIS {
    for (;;) {
      if (m_connection.ExitRequested()) return false;
      QLXDynData_DataFeed_Packet packet;
      std::memset(&packet, 0, sizeof packet);
      packet.nDFType = DFFLAG_POOLED_ITEMS;
      int nextDate = 0;
      int nextTime = 0;
      if (lockEach != nullptr) lockEach->lock();
      m_result = m_save.DecodeRecord(m_pending.GetBuffer() + m_nDone,
                                     m_pending.GetSize() - m_nDone, 0, &packet, -1, -1,
                                     &nextDate, &nextTime);
      if (lockEach != nullptr) lockEach->unlock();
      if (!m_result.done()) return false;
      m_nDone += m_result.length();
      const bool more = take(packet);
      ReleaseDataFeedItems(&packet);
      if (!more) return true;
    }
  }

  // The bytes decoded, and the decoder's last result.
  int Done() const { return m_nDone; }
  DecodeResult Result() const { return m_result; }

 private:
  ConnectionInstance& m_connection;
  CQLXUnSave& m_save;
  ByteBuffer& m_pending;
  int m_nDone = 0;
  DecodeResult m_result = QLRecord::kIncomplete;
};

DecodeResult ConnectionInstance::UnsavaData(MarketAgent& agent) {
  MarketRun run;
  run.market = agent.m_market;
  run.bbq = agent.IsBBQ();
  {
    MutexLockGuard guard(m_storeLock);
    run.store = SnapshotStore(agent);
    run.codeTable = TableOf(agent);
    run.storeNumber = run.codeTable->StoreNumber();
  }
  if (!run.store) return QLRecord::kIncomplete;
  run.date = run.codeTable->GetDate();
  ByteBuffer& pending = agent.m_pending;
  BatchDecoder decoder(*this, *run.store->GetQLXSave(), pending);
  m_pOwner->Sink().DeliverBatch(m_nIndex, run, m_storeLock, decoder);
  {
    MutexLockGuard guard(m_storeLock);
    run.store->SetProcessedSize(run.store->GetProcessedSize() + decoder.Done());
  }
  pending.Forward(decoder.Done());
  // A record that never completes would hold the market's bytes for ever.
  const DecodeResult r = decoder.Result();
  if (!r.done() && !r.refused() && pending.GetSize() > kMaxPendingBytes)
    return Refusal::kNeverCompletes;
  return r;
}

// A session that failed ends once its last records are delivered; only then
// may another connection take its place as the current one, so that its
// unnumbered orders, order queues and BBQ records go out too.
void ConnectionInstance::EndSession() {
  bool failed;
  {
    MutexLockGuard guard(m_connLock);
    failed = m_dataStop == DataStop::kFinish;
  }
  m_pOwner->Sink().DeliverSessionEnd(m_nIndex, !m_bExit);
  if (failed) m_pOwner->ReSelectCurrentCon(m_nIndex);
}

bool ConnectionInstance::RebuildFromSnapshot(MarketAgent& agent, const char* pSnapshot,
                                             int codeSize) {
  MutexLockGuard guard(m_storeLock);
  agent.StoreLockHeldBy(*this);
  agent.clearData(false);
  if (!TableOf(agent)->ReCreateDynDataForSnapshot(pSnapshot, codeSize, agent.m_nMarketDate,
                                                      StoreManager()))
    return false;
  agent.m_snapshotStore = StoreManager().GetDynData(agent.Key());
  NoteCodesLeftOut(agent);
  return true;
}
