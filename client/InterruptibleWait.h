// A stop flag that one thread waits on for a while: Stop ends the wait at
// once, so that a close never waits out a pause.
#ifndef CLIENT_INTERRUPTIBLEWAIT_H_
#define CLIENT_INTERRUPTIBLEWAIT_H_

#include <apr_time.h>

#include "netframe/BlockingQueue.h"

class InterruptibleWait {
 public:
  InterruptibleWait() : m_cond(m_lock), m_bStopped(false) {}
  InterruptibleWait(const InterruptibleWait&) = delete;
  InterruptibleWait& operator=(const InterruptibleWait&) = delete;

  // Waits for the interval; false when stopped (before or meanwhile).
  bool WaitFor(apr_interval_time_t interval) {
    const apr_time_t until = apr_time_now() + interval;
    MutexLockGuard guard(m_lock);
    for (apr_interval_time_t left = interval; !m_bStopped && left > 0;
         left = until - apr_time_now())
      m_cond.waitFor(left);
    return !m_bStopped;
  }
  void Stop() {
    MutexLockGuard guard(m_lock);
    m_bStopped = true;
    m_cond.notify();
  }
  bool IsStopped() {
    MutexLockGuard guard(m_lock);
    return m_bStopped;
  }

 private:
  MutexLock m_lock;
  ConditionWrapper m_cond;
  bool m_bStopped QLX_GUARDED_BY(m_lock);
};

#endif  // CLIENT_INTERRUPTIBLEWAIT_H_
