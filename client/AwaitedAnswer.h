// A request of a market that awaits an answer coming in segments: its code
// table, or the snapshot that answers its data request. The request has
// failed once an answer is awaited and neither the request, nor the answer's
// latest segment, nor the moment the connection was last free to read is
// younger than a limit (an answer waiting in the socket while the library
// itself paused reading has not failed); the connection's data thread looks
// (TakeOverdue) and asks again.
//
// Threads: asked, answered and given segments on the receive thread or the
// data thread; looked at on the data thread. Each call is one step under the
// answer's own lock, so the late end of an answer given up cannot settle a
// request made between its test and its settling. The lock is a leaf: it is
// taken with or without the connection's store lock held, and no other lock
// is taken under it.
#ifndef CLIENT_AWAITEDANSWER_H_
#define CLIENT_AWAITEDANSWER_H_

#include <apr_time.h>

#include <algorithm>

#include "netframe/BlockingQueue.h"
#include "netframe/ThreadAnnotations.h"

class AwaitedAnswer {
 public:
  // The request went at now; no segment of its answer has come yet.
  void Asked(apr_time_t now) QLX_EXCLUDES(m_lock) {
    MutexLockGuard guard(m_lock);
    m_nAskedAt = now;
    m_nLastSegmentAt = 0;
    m_bBegun = false;
  }
  // A segment came; first: the one that begins an answer.
  void SegmentCame(apr_time_t now, bool first = false) QLX_EXCLUDES(m_lock) {
    MutexLockGuard guard(m_lock);
    m_nLastSegmentAt = now;
    if (first) m_bBegun = true;
  }
  // The segment that ends an answer came: it settles the request only when
  // an answer began after it. The end of an answer begun before (one the
  // request gave up, still on its way) answers nothing.
  void LastSegmentCame() QLX_EXCLUDES(m_lock) {
    MutexLockGuard guard(m_lock);
    if (m_bBegun) m_nAskedAt = 0;
  }
  // Answered, or no longer awaited.
  void Settle() QLX_EXCLUDES(m_lock) {
    MutexLockGuard guard(m_lock);
    m_nAskedAt = 0;
  }
  // True when an answer is awaited and neither the request, its latest
  // segment nor readingSince (ReceiveBound::ReadingSince) is younger than
  // limit at now: the answer is then no longer awaited (the caller asks
  // again).
  bool TakeOverdue(apr_time_t now, apr_interval_time_t limit, apr_time_t readingSince)
      QLX_EXCLUDES(m_lock) {
    MutexLockGuard guard(m_lock);
    if (m_nAskedAt == 0 || now - std::max({m_nAskedAt, m_nLastSegmentAt, readingSince}) <= limit)
      return false;
    m_nAskedAt = 0;
    return true;
  }

 private:
  MutexLock m_lock;
  apr_time_t m_nAskedAt QLX_GUARDED_BY(m_lock) = 0;  // 0: no answer awaited
  apr_time_t m_nLastSegmentAt QLX_GUARDED_BY(m_lock) = 0;
  bool m_bBegun QLX_GUARDED_BY(m_lock) = false;  // an answer began after the request
};

#endif  // CLIENT_AWAITEDANSWER_H_
