// How an open instance of several connections delivers their records (its
// record sink, RecordSink.h): each connection's data thread decodes its
// markets' streams outside any lock the connections share and hands the
// records over in runs; one thread at a time, a data thread that finds the
// delivery free when it hands a run over, decides what to deliver and makes
// the data callbacks, taking the published runs of every connection in turn
// until its own are delivered. So no connection's decoding holds back
// another's records, no record waits for a thread to wake, and the
// delivery's state is touched by one thread at a time. Each data thread
// sees its own runs delivered: it delivers them when the delivery is free
// as it hands one over, or when it waits for room or for its runs (it does
// so before it waits for more data), or another thread delivers them
// meanwhile; no thread delivers for ever for another connection whose
// stream keeps it busy. Every call a data thread makes here may therefore
// run user callbacks of any connection: the names of those calls say
// Deliver.
//
// A handed run holds what its delivery needs and its decoder has moved on
// from: a copy of the parts of the stored record a delivery reads of each
// snapshot and order-queue record as that record left it (the store goes on
// changing; IFormatMsg.h says which parts), each record's items, and the
// run's market, code table and store. A transaction or order record is
// delivered with a copy of its security's identity (all it reads of the
// stored record), one a run for all the security's records. A run may also
// say that its connection's session has ended, after its last records, and
// says whether it ends its batch (the records a market's pending bytes
// yielded at once), which the pack-over notice counts.
//
// A data thread that finds the delivery free, and none of its own runs
// waiting, as a batch (or the next run's worth of it) begins takes the
// delivery and delivers the records as it decodes them (after the other
// connections' runs published by then), copying nothing; it hands over in
// runs while another thread delivers.
//
// Each connection has a ring of kRuns runs: its data thread fills one and
// publishes it (one step under the hand-over's lock, per run, never per
// record). While the ring is full the data thread delivers, or waits while
// another thread does, so that a slow application holds the data threads
// back as it would with one connection. Whoever fills a run owns it until it
// is published; whoever delivers owns it from then until it is delivered.
//
// Waits: a data thread waits only while another thread delivers; that
// thread notifies, under the lock, after each run and when it stops
// delivering, and Close notifies; so a wait always has a thread that ends
// it, and a thread whose runs are published when the delivering thread
// stops takes the delivery over.
//
// Threads: the connections' data threads (one producer a ring, and any of
// them delivering) and the instance's close. Close has the delivery in
// progress stop after its record in hand (so after any callback in
// progress), refuses every later run and wakes every waiting data thread;
// what was decoded and never delivered is logged once every data thread
// has stopped (the destructor).
#ifndef CLIENT_RUNDELIVERY_H_
#define CLIENT_RUNDELIVERY_H_

#include <atomic>
#include <cstdint>
#include <vector>

#include "QLSave/QLXUnSave.h"
#include "client/MarketRun.h"
#include "client/RecordSink.h"
#include "netframe/BlockingQueue.h"

struct HandedRun {
  // A run ends when it holds this many records, this many copies of stored
  // records (a copy takes 1,616 bytes), or this many words of items (1 MiB;
  // one record's items may take more, alone in its run). Items taking more
  // than twice that are given back once the run is delivered.
  static constexpr size_t kMaxRecords = 1024;
  static constexpr size_t kMaxCopies = 256;
  static constexpr size_t kMaxItemWords = (size_t(1) << 20) / sizeof(uint64_t);
  // The copies a transaction or order record may share, found by its record
  // number (modulo this) among the run's latest.
  static constexpr size_t kSharedCopies = 1024;
  static constexpr uint32_t kNone = UINT32_MAX;

  struct Record {
    QLXDynData_DataFeed_Packet packet;  // its pData and pMDData are set on delivery
    uint32_t copy;     // its copy of the stored record; kNone: none
    uint32_t itemsAt;  // its items, in words of items; kNone: none
  };

  // Takes the decoded record: copies what it needs (see above) and releases
  // the decoder's item array.
  void Add(QLXDynData_DataFeed_Packet& packet);
  bool Full() const;
  // The record's packet as it is delivered: its items and its copy set.
  QLXDynData_DataFeed_Packet& Packet(Record& record);
  void Clear();

  bool ended = false;      // the connection's session ended: no records
  bool endsBatch = false;  // the last run of its batch
  MarketRun run;
  std::vector<Record> records;
  std::vector<uint64_t> items;

 private:
  struct Shared {
    int32_t nRecord = -1;
    uint32_t place = kNone;
  };
  // A slot for a copy: the run's next. Slots are kept from run to run, and
  // what a copy leaves out of its slot is what was there.
  uint32_t Slot();
  // A copy of the parts of the record's stored record that its delivery
  // reads, or of its security's identity alone (shared by the security's
  // later records in the run, as a snapshot's copy is); its slot.
  uint32_t CopyState(const QLXDynData_DataFeed_Packet& packet);
  uint32_t CopyIdentity(const QLXDynData_DataFeed_Packet& packet);
  void Share(int32_t nRecord, uint32_t place);

  std::vector<QLMarketData_Packet> m_slots;
  size_t m_nSlots = 0;  // the run's, the first m_nSlots
  Shared m_shared[kSharedCopies];  // by record number, modulo
};

class RunDelivery : public RecordSink {
 public:
  static constexpr int kConnections = 4;
  static constexpr int kRuns = 4;

  class Receiver {
   public:
    virtual ~Receiver() {}
    // Delivers a run of connection nIndex (one thread at a time), record by
    // record until it is done or Closing(); the records it delivered.
    virtual size_t DeliverRun(HandedRun& run, int nIndex) = 0;
    // Delivers connection nIndex's records of the run's market as decoder
    // yields them, each decoded under storeLock (one thread at a time), up
    // to maxRecords or until Closing(); a record decoded and not delivered
    // (at a close) is counted in *left. True when more may follow. Ends the
    // batch (its pack-over notice) when none does.
    virtual bool DeliverDecoded(int nIndex, MarketRun& run, MutexLock& storeLock,
                                RecordSink::Decoder& decoder, size_t maxRecords,
                                size_t* left) = 0;
    // A data thread of connection nIndex found another thread delivering
    // and is about to wait for it: a point where tests meet the threads.
    virtual void WaitingBehindDelivery(int /*nIndex*/) {}
  };

  explicit RunDelivery(Receiver& receiver);
  // Logs, a WARNING per connection, the decoded records that never went
  // out: left by Close, cut off in a run, or handed over after it. Every
  // data thread has stopped.
  ~RunDelivery() override;
  RunDelivery(const RunDelivery&) = delete;
  RunDelivery& operator=(const RunDelivery&) = delete;

  // Stops the delivery (see above) and waits for the delivery in progress
  // to end. Not on a data thread of the instance.
  void Close();
  // Close has begun: the delivery in progress is to stop at its next record.
  bool Closing() const { return m_bClosing.load(std::memory_order_relaxed); }

  // --- RecordSink: connection nIndex's data thread; each may deliver. ---
  void DeliverBatch(int nIndex, MarketRun& run, MutexLock& storeLock,
                    Decoder& decoder) override;
  void DeliverTaken(int nIndex) override { DeliverUntilDone(nIndex); }
  void DeliverSessionEnd(int nIndex, bool deliver) override;

  // --- The steps of the sink. ---
  // The run to fill next, cleared, once the ring has room (delivering, or
  // waiting for the thread that delivers, meanwhile); null once closed.
  HandedRun* DeliverUntilRoom(int nIndex);
  // Hands the run being filled over, and delivers (the connection's and
  // others' in turn, until the connection's are done) unless another thread
  // is delivering. After Close the run is refused (and counted).
  void PublishAndDeliver(int nIndex);
  // Delivers, or waits for the thread that delivers, until every run the
  // connection handed over has been delivered; false once closed.
  bool DeliverUntilDone(int nIndex);

 private:
  HandedRun& At(int nIndex, uint64_t place) { return m_runs[nIndex][place % kRuns]; }
  // The next connection, in turn after the last one served, with a run
  // before its place in until; -1 when none.
  int NextWithRun(const uint64_t* until) QLX_REQUIRES(m_lock);
  // Delivers the run at the head of connection c's ring (the delivering
  // thread), counts what it left, and moves the head on.
  void DeliverHead(int c) QLX_EXCLUDES(m_lock);
  // Takes the delivery for connection nIndex's records as they are decoded:
  // when no thread delivers and none of its runs waits (its records keep
  // their order); false otherwise.
  bool TakeDeliveryFor(int nIndex) QLX_EXCLUDES(m_lock);
  // Ends the delivery this thread took, with the records it left.
  void ReleaseDelivery(int nIndex, size_t left) QLX_EXCLUDES(m_lock);
  // Delivers the other connections' runs published by now, in turn.
  void DeliverWaiting() QLX_EXCLUDES(m_lock);
  // Becomes the delivering thread unless another is or Close has begun,
  // and then delivers the published runs, a connection's after another's,
  // until nIndex's are delivered or Close has begun; false when another
  // thread delivers (or closed).
  bool DeliverIfFree(int nIndex) QLX_EXCLUDES(m_lock);
  void DeliverInTurn(int nIndex) QLX_EXCLUDES(m_lock);
  // What a data thread waits for in its connection's ring.
  enum class Until { kRoom, kDelivered };
  bool Reached(int nIndex, Until until) QLX_REQUIRES(m_lock);
  // Delivers, or waits while another thread delivers, until that is
  // reached or Close has begun; false when closed. The wait ends when the
  // delivering thread delivers a run or stops delivering, or at Close:
  // each notifies under the lock, and the wait begins only while a thread
  // delivers.
  bool Await(int nIndex, Until until) QLX_EXCLUDES(m_lock);

  Receiver& m_receiver;
  MutexLock m_lock;
  ConditionWrapper m_delivered;  // a run was delivered, a delivery ended, or closed
  // Each connection's ring: a run is its producer's from when
  // DeliverUntilRoom gives it until it is published (its place reaches the
  // tail), then the delivering thread's until delivered (the head passes
  // it).
  HandedRun m_runs[kConnections][kRuns];
  uint64_t m_heads[kConnections] QLX_GUARDED_BY(m_lock) = {};  // the oldest not delivered
  uint64_t m_tails[kConnections] QLX_GUARDED_BY(m_lock) = {};  // one past the newest published
  // Decoded records that will not go out: cut off in a run by Close, or
  // handed over after it (those still published are counted at the end).
  size_t m_nLeft[kConnections] QLX_GUARDED_BY(m_lock) = {};
  int m_nLastServed QLX_GUARDED_BY(m_lock) = kConnections - 1;
  bool m_bClosed QLX_GUARDED_BY(m_lock) = false;
  bool m_bDelivering QLX_GUARDED_BY(m_lock) = false;  // a thread delivers
  std::atomic<bool> m_bClosing{false};
};

#endif  // CLIENT_RUNDELIVERY_H_
