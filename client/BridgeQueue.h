// The bridge queue of the message-based interface: the frames of every
// notification and data message of one open instance, waiting for the host
// that owns the QLXInstance to take them. The library adds frames and, past
// the bound, drops the oldest; the host takes them.
//
// A drop is never silent. A run of drops begins at the first frame dropped
// and ends once an insertion finds the host has taken the queue down to half
// its bound (kBackUnderFrames waiting). Each report gives the frames dropped
// since the one before it, and how many of them were transactions, orders
// and quotes (market, index and futures snapshots) by the frame's message
// id, the rest being order queues, BBQ records and notifications:
//   WARNING at the first drop of a run, and then at a drop at most every
//           kWarningInterval;
//   WARNING when the run ends, with the frames of the whole run as well, if
//           frames were dropped since the last report; INFO if none were;
//   WARNING at the destruction (the instance's close), when drops are left
//           unreported.
// Every frame dropped is thus counted in exactly one WARNING, so that a log
// kept at WARNING and above (GLOG_minloglevel=1) still counts every one.
//
// Threads: any number of producing threads (data, receive, open and manager
// threads) and the host's taking threads meet in the queue's own lock; a drop
// is counted after that lock is released, under the report's own lock, a
// leaf, and logged after both. Inserting costs one relaxed atomic load more
// than the queue's put while no run is on.
#ifndef CLIENT_BRIDGEQUEUE_H_
#define CLIENT_BRIDGEQUEUE_H_

#include <apr_time.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "client/ByteBuff.h"
#include "netframe/BlockingQueue.h"
#include "netframe/ThreadAnnotations.h"

class BridgeQueue {
 public:
  // When more than this many frames wait, the oldest is dropped before the
  // next is added, so at most kMaxWaitingFrames + 1 frames ever wait.
  static constexpr std::size_t kMaxWaitingFrames = 200000;
  // A run of drops ends at an insertion that leaves at most this many.
  static constexpr std::size_t kBackUnderFrames = kMaxWaitingFrames / 2;
  static constexpr apr_interval_time_t kWarningInterval = apr_time_from_sec(30);

  // The frames dropped in a span, by the kind of their message.
  struct Dropped {
    int64_t frames = 0;
    int64_t transactions = 0;
    int64_t orders = 0;
    int64_t quotes = 0;

    // Counts one frame of message id nMsgID.
    void Add(int32_t nMsgID);
    // "N (transactions T, orders O, quotes Q, other X)".
    std::string Text() const;
  };

  typedef apr_time_t (*Clock)();

  // pQueue: the QLXInstance's queue, which outlives this object; not owned.
  // clock: the time the warnings are spaced by (the tests' own).
  explicit BridgeQueue(BlockingQueue<ByteBuff>* pQueue, Clock clock = apr_time_now);
  // Reports the drops not yet reported.
  ~BridgeQueue();
  BridgeQueue(const BridgeQueue&) = delete;
  BridgeQueue& operator=(const BridgeQueue&) = delete;

  // Appends the frame, which the queue owns from then on; past the bound the
  // oldest frame is first removed, in the same step under the queue's lock,
  // its bytes released and the drop reported as above.
  void Insert(const ByteBuff& frame) QLX_EXCLUDES(m_lock);

  // One frame inserted with no report state (QLXInstance::InsertAsynMsg, a
  // host's own insertion): a frame dropped for it is reported at once, in a
  // WARNING of its own.
  static void InsertAsynMsg(BlockingQueue<ByteBuff>& queue, const ByteBuff& frame);

 private:
  void CountDrop(int32_t nMsgID) QLX_EXCLUDES(m_lock);
  void EndRun() QLX_EXCLUDES(m_lock);

  BlockingQueue<ByteBuff>* const m_pQueue;
  const Clock m_clock;
  MutexLock m_lock;
  // A run of drops is on: written under m_lock, read by the insertions
  // without it.
  std::atomic<bool> m_bRunOn{false};
  apr_time_t m_lastWarningAt QLX_GUARDED_BY(m_lock) = 0;
  Dropped m_sinceReport QLX_GUARDED_BY(m_lock);
  Dropped m_run QLX_GUARDED_BY(m_lock);
};

#endif  // CLIENT_BRIDGEQUEUE_H_
