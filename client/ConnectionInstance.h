// One server of an open instance: it makes the open attempts through a
// protocol handler (CRZNetFrameProcessor_QLXAPI), owns one store manager
// with a store per market and one MarketAgent per opened market, and runs a
// data thread that takes the connection's queue items and decodes each
// market's record stream, handing every decoded record to its owner (with
// one connection it delivers them itself; with several it hands them to the
// owner's delivery in runs, RunDelivery.h). It answers the manager
// thread's reconnect and heartbeat tests, closes itself on a heartbeat
// expiry or a TCP failure, completes each market's code table and reports
// the code-table result, and serves statistics, code-table and option-code
// queries.
//
// Threads: an open thread or the manager thread (DoOpen, reconnect and
// heartbeat tests, CloseConnection), the receive thread of the current TCP
// connection (every IProcessorOwner call, ServerCloseCon), the data thread
// and application threads (queries, subscriptions, Destroy).
//
// Locks, in the order they may nest:
//   the handler's owner lock (taken by the handler before calling in here)
//   -> the store lock -> the handler's state lock, send lock (a request sent
//   while a market is cleared) -> the connection lock;
//   the owner's delivery lock (its notify lock) -> the store lock.
// - The data thread puts its records into the owner's sink
//   (IConnectionOwner::Sink, RecordSink.h), holding none of this
//   connection's locks: the sink takes the store lock around the decoding.
//   With one connection the sink holds the owner's delivery lock for a
//   batch and the store lock for each record's decode, delivering each
//   record between. With several the data thread takes no lock the
//   connections share while it decodes: the store lock for a run of
//   records, which it then hands over (RunDelivery.h). No thread takes the
//   delivery lock while it holds a store lock.
// - The receive thread may wait in the receive bound (PushData, before it
//   takes the store lock) for the data thread to make room, and it does so
//   holding the handler's owner lock and the framework's routing lock: the
//   data thread never waits for either, and a close ends the wait.
// - The connection lock is a leaf. It guards the processor (a weak
//   reference to the current handler), the data-thread handle with its
//   stop flag, and the attempt flag, and is held only to read or change
//   them: never while the handler is called, a thread is waited for, or a
//   user callback runs. So the handler's error path (owner lock, then this
//   lock) and an open attempt (which calls the handler) cannot wait on each
//   other.
// - The store lock guards the store manager, every store's contents while
//   they are written, the agent map and each agent's code table and
//   snapshot store. The data thread holds it while it decodes (a record,
//   or with several connections a run), and while it clears or rebuilds a
//   market; the receive thread while it
//   opens a market, stores a code table (always into a store opened anew)
//   or queues a market's data; queries while they read. The data thread
//   reads the stores it decodes into without it: it is their only writer.
//   It is never held while a thread waits for the delivery lock or for room
//   to hand records over, or while a user callback runs.
// - Counters, flags and times read by other threads are atomics.
//
// Lifetimes:
// - A handler is bound (RegisterConInstance) by the framework's binder,
//   before the framework can call it, and unbound before this connection
//   forgets it or is freed, so no handler path is ever inside a freed
//   connection. The connection reaches its handler only through a hold taken
//   from its weak reference, so a handler the framework ends meanwhile is
//   never freed under it.
// - The data thread is told to stop (under the connection lock) in one of
//   two ways. To finish: a stop item at the back of the queue, so that
//   everything received before it is decoded and delivered, after which the
//   connection's session ends in the owner's delivery state (with several
//   connections once the last of its runs has been delivered) and it gives
//   up its place as the current connection; a failed connection stops so,
//   a TCP failure (ServerCloseCon, which then reports the disconnect) or an
//   expiry (CloseConnection). At once: a stop item at
//   the front, which also cuts a finish short; what was received and not
//   decoded is dropped (logged); a close stops so (with RequestExit, the
//   decode run ends at its next record). The thread clears the markets and
//   ends. It is joined by whoever takes its handle under the connection
//   lock, outside every lock. StopDataThread stops it at once and joins:
//   the owner's way to stop it before any connection of the instance is
//   freed. CloseConnection only tells, so that the manager is not held up;
//   the connection is not reopened before that thread has ended, and the
//   reopening attempt joins it.
#ifndef CLIENT_CONNECTIONINSTANCE_H_
#define CLIENT_CONNECTIONINSTANCE_H_

#include <apr_time.h>

#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "QLSave/ConfigManager.h"
#include "QLSave/DecodeResult.h"
#include "client/NotifyDataBuffer.h"
#include "client/ProcessorOwner.h"
#include "client/QLXAPI.h"
#include "client/ReceiveBound.h"
#include "client/Rerequests.h"
#include "netframe/AprThread.h"
#include "netframe/BlockingQueue.h"

class ByteBuffer;
class CDynData;
class CodeTable;
class CQLXUnSave;
class CRZNetFrameProcessor_QLXAPI;
class CTradeDataManager;
class DroppedData;
class IConnectionOwner;
class MarketAgent;
class RunDelivery;
struct MarketRun;

class ConnectionInstance : public IProcessorOwner {
 public:
  // A connection without a processor is reopened this long after its last
  // attempt ended or its TCP connection failed.
  static constexpr apr_interval_time_t kReconnectDelay = 4000000;
  // How long a close waits for its session's receive thread to end.
  static constexpr apr_interval_time_t kSessionEndWait = 5000000;
  // How often an open attempt looks at the login's progress.
  static constexpr apr_interval_time_t kLoginPoll = 50000;
  // Pending record-stream bytes of a market that decode to nothing count as
  // a decode error beyond this size (a record that never completes).
  static constexpr int kMaxPendingBytes = 64 << 20;
  // A code table not complete, or a data request not answered by a
  // complete snapshot, this long after the request or the answer's latest
  // segment has failed; the data thread looks this often.
  static constexpr apr_interval_time_t kAnswerLimit = apr_time_from_sec(10);
  static constexpr apr_interval_time_t kAnswerCheck = apr_time_from_sec(1);

  // receiveBound: the most bytes held received but not yet decoded.
  ConnectionInstance(IConnectionOwner* pOwner, const QLX_SERVER_INFO& server, int nIndex,
                     int nTime, int64_t receiveBound = ReceiveBound::kDefaultLimit);
  // Stops the data thread, shuts down and releases the markets. Not called
  // on a thread of this connection.
  ~ConnectionInstance() override;
  ConnectionInstance(const ConnectionInstance&) = delete;
  ConnectionInstance& operator=(const ConnectionInstance&) = delete;

  // How the last open attempt ended, for the owner's open loop to poll:
  // kPending while none has ended (before the first, and during each).
  enum class OpenOutcome { kPending, kOpened, kFailed };

  // --- The owner's calls. ---
  // One open attempt on the calling thread: 1 opened, 0 failed (logged as
  // a WARNING naming the server and the reason).
  int DoOpen();
  OpenOutcome LastOpenOutcome() const { return m_lastOpenOutcome.load(); }
  int Index() const { return m_nIndex; }
  const QLX_SERVER_INFO& Server() const { return m_server; }
  bool isConnected();
  // No processor, no attempt running, no data thread still stopping, and
  // more than kReconnectDelay since the last stop.
  bool needReConnect();
  // The handler's heartbeat expiry; a pause of reading at the receive bound
  // is not taken for the server's silence.
  bool IsHeartBeatExpired();
  // After a heartbeat expiry: the handler is removed (no disconnect message)
  // and the data thread told to finish what it received, without waiting
  // for it; the connection gives up its place as the current one once that
  // is delivered.
  void CloseConnection();
  // Stops the data thread at once and waits for it to end.
  void StopDataThread();
  // Ends a running open attempt's wait and a running decode loop early.
  void RequestExit() { m_bExit = true; }
  // The running decode loop is to end at its next record: a close.
  bool ExitRequested() const { return m_bExit; }
  // Unbinds and removes the handler: afterwards no thread enters this
  // connection through it (a receive thread waiting on the byte bound gives
  // up its item).
  void Shutdown();
  void SendCodeSubscription(std::vector<std::string>& codes, SUBSCRIPTION_STYLE style);
  // The handler's statistics (0, -1 without a processor, -2 not logged in);
  // the attempt count goes into nConnectTimes in every case.
  int GetConStatInfo(ConStatInfo* pStat);
  // Bytes received and queued, not yet decoded.
  int64_t UndecodedBytes() { return m_receiveBound.Held(); }
  bool GetOptionCodeInfo(const std::string& code, QLX_OPTION_CODE* pInfo);
  // The code table of the first agent (in key order) of the market code:
  // true with a new array when exported; false without the market or while
  // its table is not complete.
  bool ExportCodeTable(const std::string& marketCode, QLX_CODE** ppCodes, unsigned* pCount);
  std::shared_ptr<CodeTable> GetCodeTableIns(const std::string& key);

  // --- IProcessorOwner: the handler's calls. ---
  std::vector<_MarketInfo> GetSubMarkets() override;
  std::vector<std::string> GetListSubscriptions() override;
  int GetSubDataType() override;
  void NotifyConnectResult(int nResult) override;
  void NotifyLoginResult(QLX_LOGIN_RESULT& result) override;
  void NotifyeHeartBeat() override;
  bool OpenMarketStore(const std::string& key) override;
  void CreateMarketAgent(const std::string& key) override;
  void SavaCodeTable(QLXMsgs::CodeTableResV3& answer,
                     CRZNetFrameProcessor_QLXAPI& processor) override;
  void SetDataVersion(const std::string& key, int nVersion) override;
  void SetSaveDataPos(const std::string& key, int nPos) override;
  int GetDataVersion(const std::string& key) override;
  int GetSaveDataPos(const std::string& key) override;
  void PushData(const NotifyDataBufferPtr& item) override;
  void NotifyRetransData(const std::string& key) override;
  void RequestDynDataLater(const std::string& key, int64_t nDelayUs) override;
  void ServerCloseCon(int nCode, const char* pszText) override;

  // --- The data thread's steps (MarketAgent calls them). ---
  // The market is to be asked for its code table again (and cleared), as
  // the re-request pacing allows (Rerequests.h).
  void NeedRetransmission(const std::string& key, const std::string& reason);
  // The market delivered a complete snapshot: its re-requests may start
  // again from no wait.
  void SnapshotDelivered(const std::string& key) { m_rerequests.SnapshotDelivered(key); }
  // Decodes the market's pending bytes record by record, delivers each (or
  // hands it over) and drops the bytes decoded; the decoder's last result: a
  // length or 0 when the rest is incomplete, or the refusal that stopped it.
  // Into a store that holds a snapshot only: otherwise nothing is decoded
  // (0).
  QLRecord::DecodeResult UnsavaData(MarketAgent& agent);
  // Rebuilds the market's store from the code table heading a snapshot.
  bool RebuildFromSnapshot(MarketAgent& agent, const char* pSnapshot, int codeSize);
  // Whether a snapshot has rebuilt the market's store since it was made.
  bool HoldsSnapshot(const MarketAgent& agent);
  // Clears every market and drops what the queue holds, counting what was
  // received and not decoded into dropped.
  void clearAllData(DroppedData& dropped);
  // The store lock, which also guards each agent's code table.
  MutexLock& StoreLock() QLX_RETURN_CAPABILITY(m_storeLock) { return m_storeLock; }

 private:
  // How the data thread is told to stop (see the lifetimes above), in the
  // order in which a later way overrides an earlier one.
  enum class DataStop { kNone, kFinish, kAtOnce };

  static void DataHandlerThread(void* pConnection);
  void RunDataThread();
  void EndDataThread();
  // Counts the data among the queue items into dropped.
  static void CountReceived(const std::deque<NotifyDataBufferPtr>& items, DroppedData& dropped);
  // Decodes a market's pending bytes for the sink (a close cuts it short).
  class BatchDecoder;
  // The session has ended: its last records are delivered (unless the
  // instance closes), then, when the connection failed, another connection
  // may become current.
  void EndSession();
  // Tells the data thread to stop so, unless it was told as much already or
  // has ended; false when it was not told (none runs, or it was told so).
  bool TellDataThreadToStop(DataStop how);
  // Waits for the data thread to end (when this thread takes its handle).
  void JoinDataThread();
  // Who this connection is, for log lines.
  std::string Name() const;
  // Sends the re-requests that are due.
  void SendDueRerequests(apr_time_t now);
  // Markets whose code table has not completed in time, or whose data
  // request no complete snapshot has answered in time, are asked again.
  void CheckAnswers(apr_time_t now);
  // Sends the market's data request, from its save position when its store
  // holds a snapshot and from 0 (a full snapshot) when it does not: the
  // stream's records are deltas against a snapshot. Its snapshot is awaited
  // from now on.
  void RequestData(CRZNetFrameProcessor_QLXAPI& processor, MarketAgent& agent);
  // Queues a retransmission for the data thread.
  void QueueRetransmission(const std::string& key, const std::string& reason);
  void RetransData(const std::string& key);
  // The current handler while it lives and has not ended, held.
  std::shared_ptr<CRZNetFrameProcessor_QLXAPI> Processor();
  // Unbinds the handler of the last attempt, if any still lives.
  void UnbindProcessor();
  void StartDataThread(const std::shared_ptr<CRZNetFrameProcessor_QLXAPI>& processor);
  bool IsAllCodeTableReady();
  void NotifyCodeTableResult();
  std::shared_ptr<MarketAgent> GetMarketAgent(const std::string& key);
  // The agent of a market that takes incremental data and their positions:
  // one whose code table is ready; null otherwise. A market cleared for a
  // retransmission takes none until its new table has completed, so the
  // rest of its old stream (still arriving) neither reaches the new store
  // nor moves the position the next data request asks from.
  MarketAgent* StreamingAgent(const std::string& key) QLX_REQUIRES(m_storeLock);
  std::shared_ptr<MarketAgent> GetMarketAgentFromCJ(const std::string& marketCode)
      QLX_REQUIRES(m_storeLock);
  // Empties the market (pending bytes, snapshot, a new code table) and
  // reopens its store empty, when it has one; counts what it drops.
  void ClearMarket(MarketAgent& agent, DroppedData& dropped) QLX_REQUIRES(m_storeLock);
  // Removes the market's items from the queue, counted in dropped.
  void DropQueued(const std::string& key, DroppedData& dropped);
  // The market's store when a snapshot has rebuilt it since it was made;
  // empty otherwise. The reference holds under the store lock.
  const std::shared_ptr<CDynData>& SnapshotStore(const MarketAgent& agent)
      QLX_REQUIRES(m_storeLock);
  // The code table of one of this connection's agents.
  const std::shared_ptr<CodeTable>& TableOf(const MarketAgent& agent) QLX_REQUIRES(m_storeLock);
  // Warns when the codes the market's new table left out change in number.
  void NoteCodesLeftOut(MarketAgent& agent) QLX_REQUIRES(m_storeLock);

  IConnectionOwner* const m_pOwner;
  QLX_SERVER_INFO m_server;
  const int m_nIndex;
  const int m_nTime;

  MutexLock m_storeLock;
  std::map<std::string, std::shared_ptr<MarketAgent>> m_mapAgents QLX_GUARDED_BY(m_storeLock);
  // Used only through StoreManager(), under the store lock.
  const std::shared_ptr<CTradeDataManager> m_pStoreManager;
  CTradeDataManager& StoreManager() QLX_REQUIRES(m_storeLock) { return *m_pStoreManager; }

  ReceiveBound m_receiveBound;  // outlives the queue's items
  BlockingQueue<NotifyDataBufferPtr> m_dataQueue;
  Rerequests m_rerequests;  // the data thread's
  std::atomic<bool> m_bExit;

  MutexLock m_connLock;
  std::weak_ptr<CRZNetFrameProcessor_QLXAPI> m_pProcessor QLX_GUARDED_BY(m_connLock);
  // The data thread, from its start until it is joined.
  std::unique_ptr<AprThread> m_pDataThread QLX_GUARDED_BY(m_connLock);
  ConditionWrapper m_dataThreadEnd;  // on m_connLock: the data thread ended
  DataStop m_dataStop QLX_GUARDED_BY(m_connLock);  // how it was told to stop
  // No data thread runs: none started, or the last one took its last step.
  bool m_bDataThreadEnded QLX_GUARDED_BY(m_connLock);
  bool m_bAttempting QLX_GUARDED_BY(m_connLock);

  std::atomic<int64_t> m_nLastStopTime;
  std::atomic<OpenOutcome> m_lastOpenOutcome;
  std::atomic<int> m_nAttempts;
};

#endif  // CLIENT_CONNECTIONINSTANCE_H_
