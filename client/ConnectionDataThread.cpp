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
#include "client/RunDelivery.h"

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
    // Nothing left to decode: its runs go out before it waits for more.
    if (RunDelivery* handOver = m_pOwner->HandOver())
      if (m_dataQueue.size() == 0) handOver->WaitDelivered(m_nIndex);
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

template <typename Take>
DecodeResult ConnectionInstance::DecodeRecords(CQLXUnSave& save, ByteBuffer& pending, int& done,
                                               MutexLock* lockEach, const Take& take) {
  DecodeResult r = QLRecord::kIncomplete;
  for (bool more = true; more && !ExitRequested();) {
    QLXDynData_DataFeed_Packet packet;
    std::memset(&packet, 0, sizeof packet);
    packet.nDFType = DFFLAG_POOLED_ITEMS;
    int nextDate = 0;
    int nextTime = 0;
    if (lockEach != nullptr) lockEach->lock();
    r = save.DecodeRecord(pending.GetBuffer() + done, pending.GetSize() - done, 0, &packet, -1, -1,
                          &nextDate, &nextTime);
    if (lockEach != nullptr) lockEach->unlock();
    if (!r.done()) break;
    done += r.length();
    more = take(packet);
  }
  return r;
}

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
  const std::shared_ptr<CQLXUnSave> save = run.store->GetQLXSave();
  ByteBuffer& pending = agent.m_pending;
  int done = 0;
  DecodeResult r = QLRecord::kIncomplete;
  if (RunDelivery* handOver = m_pOwner->HandOver()) {
    // Handed over in runs, each decoded and taken under one hold of the
    // store lock, then published (this thread or another delivers it).
    bool full = true;
    while (full && !ExitRequested()) {
      HandedRun* filling = handOver->Filling(m_nIndex);
      full = false;
      {
        MutexLockGuard guard(m_storeLock);
        if (filling != nullptr) filling->run = run;
        r = DecodeRecords(*save, pending, done, nullptr, [&](QLXDynData_DataFeed_Packet& packet) {
          if (filling == nullptr || packet.nType <= 0) {  // closing, or nothing to deliver
            ReleaseDataFeedItems(&packet);
            return true;
          }
          filling->Add(packet);
          return !(full = filling->Full());
        });
      }
      if (filling != nullptr && !filling->records.empty()) handOver->Publish(m_nIndex);
    }
  } else {
    // Each record is decoded and delivered in one step: the delivery lock
    // is held for the whole run, the store lock for each decode. No store
    // lock while a record is delivered: this thread is the only writer of
    // the store it reads.
    int delivered = 0;
    {
      MutexLockGuard delivery(m_pOwner->DeliveryLock());
      m_pOwner->BeginRun(run, m_nIndex);
      r = DecodeRecords(*save, pending, done, &m_storeLock,
                        [&](QLXDynData_DataFeed_Packet& packet) {
                          delivered += run.bbq ? m_pOwner->NotifyBBQDataMsg(packet, run, m_nIndex)
                                               : m_pOwner->NotifyDataMsg(packet, run, m_nIndex);
                          ReleaseDataFeedItems(&packet);
                          return true;
                        });
    }
    if (EnvSettings::GetInstance().PackOver() && delivered >= 1)
      m_pOwner->NotifyPackOver(delivered, m_nIndex);
  }
  {
    MutexLockGuard guard(m_storeLock);
    run.store->SetProcessedSize(run.store->GetProcessedSize() + done);
  }
  pending.Forward(done);
  // A record that never completes would hold the market's bytes for ever.
  if (!r.done() && !r.refused() && pending.GetSize() > kMaxPendingBytes)
    return Refusal::kNeverCompletes;
  return r;
}

void ConnectionInstance::EndSession() {
  if (RunDelivery* handOver = m_pOwner->HandOver()) {
    if (handOver->PublishEnd(m_nIndex) && !m_bExit) handOver->WaitDelivered(m_nIndex);
    return;
  }
  MutexLockGuard delivery(m_pOwner->DeliveryLock());
  m_pOwner->ConnectionEnded(m_nIndex);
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
