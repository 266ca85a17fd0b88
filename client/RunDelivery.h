// How an open instance of several connections delivers their records: each
// connection's data thread decodes its markets' streams outside any lock the
// connections share and hands the records over in runs, and one thread of
// the instance's own, the delivery thread, decides what to deliver and
// makes the data callbacks, taking the runs of the connections in turn. So
// no connection's decoding holds back another's records, and the delivery's
// state is touched by one thread.
//
// A handed run holds what its delivery needs and its decoder has moved on
// from: a copy of the stored record of each snapshot and order-queue record
// as that record left it (the store goes on changing), each record's items,
// and the run's market, code table and store. A transaction or order record
// is delivered with a copy of its security's stored record too, one a run
// for all the security's records (they read its identity only, IFormatMsg.h).
// A run may also say that its connection's session has ended, after its last
// records.
//
// Each connection has a ring of kRuns runs: its data thread fills one and
// publishes it (one step under the hand-over's lock, per run, never per
// record), waiting for room while the ring is full, so that a slow
// application holds the data threads back as it would with one connection;
// the delivery thread takes the published runs in order. Whoever fills a run
// owns it until it is published, the delivery thread from then until it has
// delivered it.
//
// Threads: the connections' data threads (one producer a ring), the
// delivery thread, and the instance's open and close. Close stops the
// delivery thread after the run in hand (so after any callback in
// progress), refuses every later run, wakes every waiting data thread and
// logs what it leaves undelivered.
#ifndef CLIENT_RUNDELIVERY_H_
#define CLIENT_RUNDELIVERY_H_

#include <atomic>
#include <cstdint>
#include <vector>

#include "QLSave/QLXUnSave.h"
#include "client/MarketRun.h"
#include "netframe/AprThread.h"
#include "netframe/BlockingQueue.h"

struct HandedRun {
  // A run ends when it holds this many records, or this many copies of
  // stored records (a copy is 1,616 bytes).
  static constexpr size_t kMaxRecords = 1024;
  static constexpr size_t kMaxCopies = 256;
  // The copies a transaction or order record may share, found by its record
  // number (modulo this) among the run's latest.
  static constexpr size_t kSharedCopies = 1024;

  struct Record {
    QLXDynData_DataFeed_Packet packet;  // its pData and a copy's pMDData are set on delivery
    int32_t copy;                       // its stored record's copy, or -1
    uint32_t itemsAt;                   // its items, in words of items
  };

  // Takes the decoded record: copies what it needs (see above) and releases
  // the decoder's item array.
  void Add(QLXDynData_DataFeed_Packet& packet);
  bool Full() const { return records.size() >= kMaxRecords || copies.size() >= kMaxCopies; }
  // The record's packet as it is delivered: its items and its copy set.
  QLXDynData_DataFeed_Packet& Packet(Record& record);
  void Clear();

  bool ended = false;  // the connection's session ended: no records
  MarketRun run;
  std::vector<Record> records;
  std::vector<QLMarketData_Packet> copies;
  std::vector<uint64_t> items;

 private:
  // A new copy of the record's stored record, which later item records of
  // its security in the run may share; its place.
  int32_t Copy(const QLXDynData_DataFeed_Packet& packet);

  std::vector<int32_t> m_copyRecords;   // of each copy, its record number
  int32_t m_shared[kSharedCopies] = {};  // a copy's place + 1; 0: none
};

class RunDelivery {
 public:
  static constexpr int kConnections = 4;
  static constexpr int kRuns = 4;
  // How often the delivery thread, without runs, tells its receiver so.
  static constexpr apr_interval_time_t kIdleEvery = 1000000;

  class Receiver {
   public:
    virtual ~Receiver() {}
    // Delivers a run of connection nIndex (the delivery thread).
    virtual void DeliverRun(HandedRun& run, int nIndex) = 0;
    // No run came for kIdleEvery (the delivery thread).
    virtual void Idle() = 0;
  };

  explicit RunDelivery(Receiver& receiver);
  // Close has run.
  ~RunDelivery();
  RunDelivery(const RunDelivery&) = delete;
  RunDelivery& operator=(const RunDelivery&) = delete;

  // Starts the delivery thread; false when it could not start.
  bool Start();
  // Stops and joins the delivery thread (see above). Not on that thread.
  void Close();
  // Close has begun: the run in hand is to be cut short (the delivery
  // thread).
  bool Closing() const { return m_bClosing.load(std::memory_order_relaxed); }

  // --- Connection nIndex's data thread. ---
  // The run to fill next, cleared, once the ring has room; null once closed.
  HandedRun* Filling(int nIndex);
  // Hands the run being filled over.
  void Publish(int nIndex);
  // Hands over that the connection's session has ended, once the ring has
  // room; false once closed.
  bool PublishEnd(int nIndex);
  // Waits until every run the connection handed over has been delivered;
  // false once closed.
  bool WaitDelivered(int nIndex);

 private:
  static void DeliveryThread(void* pDelivery);
  void RunThread();
  HandedRun& At(int nIndex, uint64_t place) { return m_runs[nIndex][place % kRuns]; }
  // The next connection, in turn after the last one served, with a run;
  // -1 when none.
  int NextWithRun() QLX_REQUIRES(m_lock);

  Receiver& m_receiver;
  MutexLock m_lock;
  ConditionWrapper m_work;  // a run was published, or closed
  ConditionWrapper m_room;  // a run was delivered, or closed
  // Each connection's ring: a run is its producer's from when Filling gives
  // it until it is published (its place reaches the tail), then the
  // delivery thread's until delivered (the head passes it).
  HandedRun m_runs[kConnections][kRuns];
  uint64_t m_heads[kConnections] QLX_GUARDED_BY(m_lock) = {};  // the oldest not delivered
  uint64_t m_tails[kConnections] QLX_GUARDED_BY(m_lock) = {};  // one past the newest published
  int m_nLastServed QLX_GUARDED_BY(m_lock) = kConnections - 1;
  bool m_bClosed QLX_GUARDED_BY(m_lock) = false;
  std::atomic<bool> m_bClosing{false};
  AprThread m_thread;
};

#endif  // CLIENT_RUNDELIVERY_H_
