/*
 * Weighs each charged item as its bytes plus kItemCost and, under one mutex, blocks the receive
 * thread in Charge while that weight would pass the limit. The wait ends when Release brings the
 * weight down to half the limit or when Close is called. Reopen lifts the refusal that Close sets.
 */
#include "client/ReceiveBound.h"

#include <glog/logging.h>

#include <algorithm>
#include <utility>

ReceiveBound::ReceiveBound(int64_t limit, std::string name)
    : m_nLimit(limit),
      m_strName(std::move(name)),
      m_drained(m_lock),
      m_nHeld(0),
      m_nItems(0),
      m_bClosed(false),
      m_bWaiting(false),
      m_nResumedAt(0),
      m_nReportedAt(0) {}

bool ReceiveBound::Charge(int64_t n) {
  MutexLockGuard guard(m_lock);
  // A wait starts only when an item is already held, so a lone item bigger than the limit still
  // goes through: with a limit of 1000 and nothing held, a charge of 5000 succeeds.
  if (m_nItems > 0 && Weight() + n + kItemCost > m_nLimit && !m_bClosed) {
    const apr_time_t start = apr_time_now();
    m_bWaiting = true;
    // It resumes at half the limit: with a limit of 1000, it waits until the weight is 500 or
    // less.
    for (apr_time_t now = start; Weight() > m_nLimit / 2 && !m_bClosed; now = apr_time_now()) {
      ReportPause(start, now);
      // The wait lasts at most until the next WARNING is due, and at least 1, so the log repeats
      // even without a notify.
      m_drained.waitFor(std::max<apr_interval_time_t>(m_nReportedAt + kReportEvery - now, 1));
    }
    m_bWaiting = false;
    m_nResumedAt = apr_time_now();
    LOG(INFO) << m_strName << (m_bClosed ? ": closed after " : ": reading resumed after ")
              << (m_nResumedAt - start) / 1000 << " ms paused";
  }
  if (m_bClosed) return false;
  m_nHeld += n;
  ++m_nItems;
  return true;
}

void ReceiveBound::ReportPause(apr_time_t start, apr_time_t now) {
  // With m_nReportedAt still 0, the first call of a wait warns at once.
  if (m_nReportedAt != 0 && now - m_nReportedAt < kReportEvery) return;
  m_nReportedAt = now;
  LOG(WARNING) << m_strName << ": reading paused for " << (now - start) / 1000 << " ms: "
               << m_nHeld << " bytes in " << m_nItems
               << " items received and not yet decoded, the data thread is behind the server";
}

void ReceiveBound::Release(int64_t n) {
  MutexLockGuard guard(m_lock);
  m_nHeld -= n;
  --m_nItems;
  // This mirrors the loop's exit test, so a notify always lets the waiter leave.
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

apr_time_t ReceiveBound::ReadingSince() {
  MutexLockGuard guard(m_lock);
  return m_bWaiting ? apr_time_now() : m_nResumedAt;
}
