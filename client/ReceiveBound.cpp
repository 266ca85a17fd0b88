#include "client/ReceiveBound.h"

#include <apr_time.h>
#include <glog/logging.h>

#include <utility>

ReceiveBound::ReceiveBound(int64_t limit, std::string name)
    : m_nLimit(limit),
      m_strName(std::move(name)),
      m_drained(m_lock),
      m_nHeld(0),
      m_nItems(0),
      m_bClosed(false),
      m_bWaiting(false) {}

bool ReceiveBound::Charge(int64_t n) {
  MutexLockGuard guard(m_lock);
  if (m_nItems > 0 && Weight() + n + kItemCost > m_nLimit && !m_bClosed) {
    const apr_time_t start = apr_time_now();
    LOG(WARNING) << m_strName << ": " << m_nHeld << " bytes in " << m_nItems
                 << " items received and not yet decoded; reading paused until the data thread "
                    "catches up";
    m_bWaiting = true;
    while (Weight() > m_nLimit / 2 && !m_bClosed) m_drained.wait();
    m_bWaiting = false;
    const apr_interval_time_t waitedMs = (apr_time_now() - start) / 1000;
    if (m_bClosed)
      LOG(INFO) << m_strName << ": closed after " << waitedMs << " ms with reading paused";
    else
      LOG(WARNING) << m_strName << ": reading resumed after " << waitedMs << " ms";
  }
  if (m_bClosed) return false;
  m_nHeld += n;
  ++m_nItems;
  return true;
}

void ReceiveBound::Release(int64_t n) {
  MutexLockGuard guard(m_lock);
  m_nHeld -= n;
  --m_nItems;
  if (m_bWaiting && Weight() <= m_nLimit / 2) m_drained.notify();
}

void ReceiveBound::Close() {
  MutexLockGuard guard(m_lock);
  m_bClosed = true;
  m_drained.notify();
}

void ReceiveBound::Reopen() {
  MutexLockGuard guard(m_lock);
  m_bClosed = false;
}

int64_t ReceiveBound::Held() {
  MutexLockGuard guard(m_lock);
  return m_nHeld;
}
