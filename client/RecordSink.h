// Where a connection's data thread puts the records it decodes: its owner's
// delivery. The data thread has one decode loop; the sink decides how a
// batch (the records one market's pending bytes yield at once) reaches the
// application:
// - with one connection (the open instance itself), each record is decoded
//   and delivered in one step, the delivery lock held for the batch and the
//   connection's store lock for each record's decode;
// - with several (the hand-over, RunDelivery.h), the records are decoded
//   under one hold of the store lock a run and handed over; whichever data
//   thread delivers routes them.
//
// Every call may run user callbacks, of any connection of the instance: the
// data thread makes them holding none of its connection's locks.
#ifndef CLIENT_RECORDSINK_H_
#define CLIENT_RECORDSINK_H_

#include <functional>

#include "QLSave/QLXUnSave.h"
#include "client/MarketRun.h"
#include "netframe/BlockingQueue.h"

class RecordSink {
 public:
  // Takes one decoded record; false when the sink takes no more for now (a
  // run is full). The record's item array stays the caller's to release.
  typedef std::function<bool(QLXDynData_DataFeed_Packet&)> Take;

  // A market's pending bytes, decoded on demand.
  class Decoder {
   public:
    virtual ~Decoder() {}
    // Decodes records one at a time, each passed to take, until take
    // answers false, the rest is incomplete or refused, or a close ends the
    // decoding; holds lockEach around each record's decode when given
    // (otherwise the caller holds the store lock). True when take stopped
    // it: more records may follow.
    virtual bool Decode(MutexLock* lockEach, const Take& take) = 0;
  };

  virtual ~RecordSink() {}
  // Delivers, or hands over to be delivered, a batch of connection nIndex's
  // records of the run's market, as decoder yields them (the run's delivery
  // state is set as its delivery begins); storeLock is the connection's
  // store lock, which guards the decode. Ends with a
  // pack-over notice when enabled and the batch delivered a message.
  virtual void DeliverBatch(int nIndex, MarketRun& run, MutexLock& storeLock,
                            Decoder& decoder) = 0;
  // Connection nIndex's data thread is about to wait for more data: the
  // records it took are delivered first.
  virtual void DeliverTaken(int nIndex) = 0;
  // Connection nIndex's session has ended after its last records: they are
  // delivered (unless deliver is false: a close, which delivers nothing
  // more), then the owner's delivery state forgets the session.
  virtual void DeliverSessionEnd(int nIndex, bool deliver) = 0;
};

#endif  // CLIENT_RECORDSINK_H_
