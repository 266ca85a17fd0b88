// A request of a market that awaits an answer coming in segments: its code
// table, or the snapshot that answers its data request. The request has
// failed once an answer is awaited and neither the request, nor the answer's
// latest segment, nor the moment the connection was last free to read is
// younger than a limit (an answer waiting in the socket while the library
// itself paused reading has not failed); the connection's data thread looks
// (TakeOverdue) and asks again.
//
// Threads: asked, answered and given segments on the receive thread or the
// data thread; looked at on the data thread. Atomics.
#ifndef CLIENT_AWAITEDANSWER_H_
#define CLIENT_AWAITEDANSWER_H_

#include <apr_time.h>

#include <algorithm>
#include <atomic>

class AwaitedAnswer {
 public:
  // The request went at now; no segment of its answer has come yet.
  void Asked(apr_time_t now) {
    m_nLastSegmentAt = 0;
    m_bBegun = false;
    m_nAskedAt = now;
  }
  // A segment came; first: the one that begins an answer.
  void SegmentCame(apr_time_t now, bool first = false) {
    m_nLastSegmentAt = now;
    if (first) m_bBegun = true;
  }
  // The segment that ends an answer came: it settles the request only when
  // an answer began after it. The end of an answer begun before (one the
  // request gave up, still on its way) answers nothing.
  void LastSegmentCame() {
    if (m_bBegun) Settle();
  }
  // Answered, or no longer awaited.
  void Settle() { m_nAskedAt = 0; }
  // True when an answer is awaited and neither the request, its latest
  // segment nor readingSince (ReceiveBound::ReadingSince) is younger than
  // limit at now: the answer is then no longer awaited (the caller asks
  // again). A request made meanwhile is kept.
  bool TakeOverdue(apr_time_t now, apr_interval_time_t limit, apr_time_t readingSince) {
    apr_time_t asked = m_nAskedAt;
    if (asked == 0 ||
        now - std::max({asked, m_nLastSegmentAt.load(), readingSince}) <= limit)
      return false;
    return m_nAskedAt.compare_exchange_strong(asked, 0);
  }

 private:
  std::atomic<apr_time_t> m_nAskedAt{0};
  std::atomic<apr_time_t> m_nLastSegmentAt{0};
  std::atomic<bool> m_bBegun{false};
};

#endif  // CLIENT_AWAITEDANSWER_H_
