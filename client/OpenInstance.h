// The object behind a QLX_HANDLE: one open with one to four redundant
// market-data servers. It parses the open settings, creates a
// ConnectionInstance per server and opens them all at once, keeps the index
// of the current connection, runs a manager thread that reopens dead
// connections and closes those whose heartbeat expired, routes every decoded
// record of every connection to its formatter once (suppressing what another
// connection already delivered at least as new: snapshots by their content,
// transactions and numbered orders by what the servers send of them; its
// delivery state, DeliveryState.h), and serves subscription changes,
// code-table, option and statistics queries.
//
// Where a connection's records go (its sink, RecordSink.h): with one
// connection, the instance, and the connection's data thread delivers each
// record as it decodes it; with several, the hand-over: the data threads
// decode side by side and hand their records over in runs, which one of
// them at a time routes (RunDelivery.h).
//
// Threads: application threads (open, queries, subscriptions, Destroy), the
// open threads (one DoOpen each), the manager thread, each connection's
// receive thread (notifications, ReSelectCurrentCon, the getters) and data
// thread (records and pack-over notices: its own, or with several
// connections any connection's handed over; ReSelectCurrentCon as a failed
// session ends).
//
// Locks, in the order they may nest:
//   connection-list lock -> query lock -> a connection's store lock ->
//   a connection's connection lock;  query lock -> a handler's subscription
//   and send locks (a subscription change);  notify lock -> query lock (a
//   call from a data callback) and -> a connection's store lock;
//   subscription lock and the hand-over's lock (leaves).
// - The connection-list lock is held for the whole of StartOpen (with its
//   polls), every manager pass (a reconnect included), and Destroy. Data
//   and receive threads never take it, so Destroy, which waits for data
//   threads to stop, cannot wait on them; nor do the queries and
//   subscription changes, which callbacks may make. A manager pass never
//   waits for a data thread: an expired connection's is only told to stop
//   (ConnectionInstance::CloseConnection) and the connection reopened once
//   it has ended, so a slow data callback does not hold up the checks and
//   reopens of the instance's other connections.
// - The query lock covers the connection objects for the queries and the
//   subscription changes: it is held while one uses them (a change from
//   its list update to its last send, so changes go out in order) and while
//   connections are taken out of their slots to be freed, so neither meets
//   a freed one.
// - The notify lock is the delivery lock: whoever delivers records holds it
//   (the formatter, the user's data callback): the data thread of the only
//   connection for a batch (taking its store lock under it to decode each
//   record), or with several connections the data thread that delivers, for
//   a handed run; so the data messages of one instance never overlap. It
//   guards the delivery state (m_pDelivery) and the code tables'
//   per-security records. It is taken holding no store lock.
// - The hand-over's lock (RunDelivery.h) guards its rings' places and who
//   delivers; it is held only for that, never while a record is decoded or
//   delivered or another lock is taken.
// - The subscription lock guards the subscription list, which a receive
//   thread reads after a login while holding framework locks: it is taken
//   last and held only while the list is copied or changed.
// - The slots are atomic pointers and the current connection an atomic
//   index, taken by compare-and-set when a connection has logged in: from
//   -1 by the first, and from a connection that is not connected by one
//   that logs in later; and given up by a failed connection once it has
//   delivered what it received (ReSelectCurrentCon). The open does not move
//   it.
//
// Lifetimes: connections are freed only by Destroy and by a StartOpen that
// failed, after every thread that could reach them has stopped: the manager
// thread and the open threads are joined, the hand-over is closed (after
// the callback in progress; the data threads' waits in it end), every data
// thread is stopped and every handler unbound before the first connection
// is freed.
#ifndef CLIENT_OPENINSTANCE_H_
#define CLIENT_OPENINSTANCE_H_

#include <atomic>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "client/ConnectionOwner.h"
#include "client/DeliveryState.h"
#include "client/InterruptibleWait.h"
#include "client/QLXAPI.h"
#include "client/RunDelivery.h"
#include "netframe/AprThread.h"
#include "netframe/BlockingQueue.h"

class CodeTable;
class ConnectionInstance;
class IFormatMsg;
struct DayTimeInInt;

class OpenInstance : public IConnectionOwner, private RunDelivery::Receiver, private RecordSink {
 public:
  static constexpr int kMaxConnections = 4;
  // The manager thread's pass, and the open's poll.
  static constexpr apr_interval_time_t kManagerPass = 1000000;
  static constexpr apr_interval_time_t kOpenPoll = 100000;
  // The data kinds an open asks for (GetSubDataType).
  static constexpr int kDataKindTransactions = 1;
  static constexpr int kDataKindOrders = 2;
  static constexpr int kDataKindOrderQueues = 4;
  // StartOpen's results.
  static constexpr int kOpenDone = 0;
  static constexpr int kNoConnectionOpened = -1;
  static constexpr int kInvalidMarketList = -2;

  // Starts the manager thread; false in IsStarted when it could not start.
  OpenInstance();
  // Destroy has run.
  ~OpenInstance() override;
  OpenInstance(const OpenInstance&) = delete;
  OpenInstance& operator=(const OpenInstance&) = delete;

  bool IsStarted() const { return m_managerThread.IsStarted(); }
  // Takes ownership.
  void SetFormatIns(IFormatMsg* pFormat);
  int StartOpen(const QLX_OPEN_SETTING_EXT* pSettings);
  // Stops and frees everything the instance owns. Not on a thread of its own.
  void Destroy();

  int QLX_SetSubscription(const std::string& codes, SUBSCRIPTION_STYLE style);
  // The change to send for a style, and the new subscription list.
  std::vector<std::string> CheckSubscription(const std::vector<std::string>& codes,
                                             SUBSCRIPTION_STYLE style);
  int QLX_GetCodeTable(const std::string& market, QLX_CODE** ppCodes, unsigned* pCount);
  static void MergeCodeTable(std::vector<QLX_CODE>& merged, std::set<std::string>& keys,
                             const QLX_CODE* pCodes, unsigned nCount);
  int QLX_GetOptionCodeInfo(const std::string& code, QLX_OPTION_CODE* pInfo);
  int QLX_GetConStatInfo(int nIndex, ConStatInfo* pInfo);

  // Whether a snapshot decoded on connection nIndex beats every other
  // connection's copy; the stamp moves to the latest copy it beat.
  bool shouldNotifyData(const QLXDynData_DataFeed_Packet& packet, const MarketRun& run,
                        int nIndex, DataClassKind kind, DayTimeInInt& stamp)
      QLX_REQUIRES(m_notifyLock);
  int CurrentConnection() const { return m_nCurrentCon.load(); }
  // What the item windows of the instance's markets take (with several
  // connections).
  size_t ItemWindowBytes();

  // --- IConnectionOwner. ---
  std::vector<_MarketInfo> GetSubMarkets() override;
  std::vector<std::string> GetListSubscriptions() override;
  int GetSubDataType() override;
  void InitCurrentCon(int nIndex) override;
  void ReSelectCurrentCon(int nIndex) override;
  void NotifyConnectResult(int nResult, QLX_SERVER_INFO& server) override;
  void NotifyLoginResult(QLX_LOGIN_RESULT& result) override;
  void NotifyCodeTableResult(QLX_CODE_RESULT& result) override;
  void NotifyDisconnect() override;
  void NotifyeHeartBeat() override;
  void NotifyeMarketClose(QLX_MARKET_CLOSE& close) override;
  // With one connection the instance itself (each record delivered as it
  // is decoded); with several the hand-over.
  RecordSink& Sink() override;

  // --- The routing of decoded records (OpenInstanceRouting.cpp). ---
  // The delivery lock (see above).
  MutexLock& DeliveryLock() QLX_RETURN_CAPABILITY(m_notifyLock) { return m_notifyLock; }
  // A run of connection nIndex's records begins: sets the run's delivery
  // state.
  void BeginRun(MarketRun& run, int nIndex) QLX_REQUIRES(m_notifyLock);
  // A decoded record of connection nIndex, of a run that began (the
  // packet's item array stays the caller's, and its items may be
  // rewritten). NotifyBBQDataMsg for a BBQ market. Each returns the data
  // messages delivered.
  int NotifyDataMsg(QLXDynData_DataFeed_Packet& packet, const MarketRun& run, int nIndex)
      QLX_REQUIRES(m_notifyLock);
  int NotifyBBQDataMsg(QLXDynData_DataFeed_Packet packet, const MarketRun& run, int nIndex)
      QLX_REQUIRES(m_notifyLock);
  // Connection nIndex's session has ended and its last records have been
  // delivered.
  void ConnectionEnded(int nIndex) QLX_REQUIRES(m_notifyLock);
  void NotifyPackOver(int nDelivered, int nIndex);

 private:
  static void DoOpenThread(void* pConnection);
  static void SysManagerThread(void* pInstance);
  void RunManager();
  ConnectionInstance* Connection(int nIndex) const;
  // The connection exists and has a processor.
  bool IsConnected(int nIndex) const;
  // Takes the connections out of their slots (under the query lock) and
  // frees them; every thread that could reach them has stopped.
  void FreeConnections();
  void JoinOpenThreads() QLX_REQUIRES(m_connListLock);
  // Of a transaction or order record of connection nIndex, the items to
  // deliver (none when its day does not hold; with several connections
  // those no other copy went out for, MarketItemWindow.h; an order record
  // with an item without its number only from the current connection),
  // moved to the front of its item array, as a packet of their own in *pNew
  // (transactions numbered on from the security's delivered ones of the
  // day); false when there are none.
  bool NewItemsOf(QLXDynData_DataFeed_Packet& packet, const MarketRun& run, int nIndex,
                  QLXDynData_DataFeed_Packet* pNew) QLX_REQUIRES(m_notifyLock);

  // A decoded record of a run that began, by its market: NotifyDataMsg or
  // NotifyBBQDataMsg.
  int Route(QLXDynData_DataFeed_Packet& packet, const MarketRun& run, int nIndex)
      QLX_REQUIRES(m_notifyLock);

  // --- RecordSink, with one connection: its data thread. ---
  void DeliverBatch(int nIndex, MarketRun& run, MutexLock& storeLock,
                    Decoder& decoder) override QLX_EXCLUDES(m_notifyLock);
  void DeliverTaken(int) override {}
  void DeliverSessionEnd(int nIndex, bool deliver) override QLX_EXCLUDES(m_notifyLock);

  // --- RunDelivery::Receiver: one data thread at a time. ---
  size_t DeliverRun(HandedRun& run, int nIndex) override QLX_EXCLUDES(m_notifyLock);
  // Also the only connection's delivery of a whole batch (no bound, no
  // hand-over to close).
  bool DeliverDecoded(int nIndex, MarketRun& run, MutexLock& storeLock,
                      RecordSink::Decoder& decoder, size_t maxRecords, size_t* left) override
      QLX_EXCLUDES(m_notifyLock);
  // The item windows of markets that went quiet forget what is due too,
  // every kExpireEveryMs.
  void ExpireDueItems() QLX_REQUIRES(m_notifyLock);
  // Ends a batch of connection nIndex that delivered messages: its pack-over
  // notice, when enabled.
  void EndBatch(int nDelivered, int nIndex);

  uint32_t m_nTime;
  uint32_t m_nConnectionID;
  MutexLock m_connListLock;
  MutexLock m_queryLock QLX_ACQUIRED_AFTER(m_connListLock);
  std::atomic<ConnectionInstance*> m_pConnections[kMaxConnections];
  std::atomic<int> m_nCurrentCon;
  InterruptibleWait m_stop;
  AprThread m_managerThread;
  std::vector<std::unique_ptr<AprThread>> m_openThreads QLX_GUARDED_BY(m_connListLock);
  std::vector<_MarketInfo> m_vecMarkets;  // set before any thread reads it
  int m_nDataTypes;                       // the same
  MutexLock m_subscriptionLock;
  std::vector<std::string> m_vecSubscriptions QLX_GUARDED_BY(m_subscriptionLock);
  std::atomic<uint32_t> m_nConnections;
  std::unique_ptr<IFormatMsg> m_pFormat;
  MutexLock m_notifyLock;
  // Made by StartOpen, before any connection.
  std::unique_ptr<DeliveryState> m_pDelivery QLX_GUARDED_BY(m_notifyLock);
  // When the item windows last forgot what was due (SteadyMs).
  uint32_t m_nExpiredMs QLX_GUARDED_BY(m_notifyLock) = 0;
  // With several connections, the messages each connection's batch in
  // delivery has delivered so far (its runs are delivered one by one).
  int m_nBatchDelivered[kMaxConnections] QLX_GUARDED_BY(m_notifyLock) = {};
  // With several connections, from StartOpen until every connection is
  // freed.
  std::unique_ptr<RunDelivery> m_pRunDelivery;
};

#endif  // CLIENT_OPENINSTANCE_H_
