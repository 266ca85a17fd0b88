// A byte bound on what a connection holds received but not yet decoded: the
// bytes of its queued items, from the moment the receive thread queues one
// until the item is done with (decoded, or dropped). Each item also weighs
// what it costs beside its bytes (kItemCost), so that a server sending many
// tiny messages cannot make the queue hold many times the bound.
//
// When the bound is reached the receive thread waits before it queues more,
// so it stops reading its socket and TCP pushes back on the server, as with
// any slow reader. It reads again once the data thread has worked the held
// bytes down to half the bound, so that a consumer that stays slow makes
// the reader pause now and then rather than at every item. While it waits
// the bytes the server sends wait in the socket: the time paused is not the
// server's silence (ReadingSince). A WARNING tells of a pause, with the
// bytes held and how long it has lasted, at most once every kReportEvery;
// the end of each pause is logged as INFO.
//
// Threads: the receive thread charges; whoever lets an item go releases
// (the data thread, or a thread that empties the queue); a closer ends a
// wait (Close) so that the receive thread can leave the connection; the
// manager thread asks ReadingSince.
#ifndef CLIENT_RECEIVEBOUND_H_
#define CLIENT_RECEIVEBOUND_H_

#include <apr_time.h>

#include <cstdint>
#include <string>

#include "netframe/BlockingQueue.h"

class ReceiveBound {
 public:
  // 64 MiB, the framework's largest payload: one item always fits.
  static constexpr int64_t kDefaultLimit = int64_t(64) << 20;
  // What a queued item holds beside its bytes: the item object, its shared
  // pointer's block, its queue slot and the allocator's heads.
  static constexpr int64_t kItemCost = 256;
  // Least time between two WARNINGs of a pause.
  static constexpr apr_interval_time_t kReportEvery = apr_time_from_sec(30);

  // name: the connection, for the log lines.
  ReceiveBound(int64_t limit, std::string name);
  ReceiveBound(const ReceiveBound&) = delete;
  ReceiveBound& operator=(const ReceiveBound&) = delete;

  // Holds one more item of n bytes, first waiting while the bound is reached
  // (an item alone is always let through); false, holding nothing, once
  // closed.
  bool Charge(int64_t n);
  // Lets go of one item of n bytes.
  void Release(int64_t n);
  // Ends a wait and refuses every charge until Reopen.
  void Close();
  void Reopen();
  // The bytes of the items held (without their kItemCost).
  int64_t Held();
  // Since when the receive thread has been free to read: now while it waits
  // for room, else the end of its last wait (0 before the first).
  apr_time_t ReadingSince();

 private:
  // The held bytes and items, as weighed against the bound.
  int64_t Weight() const QLX_REQUIRES(m_lock) { return m_nHeld + m_nItems * kItemCost; }
  // The WARNING of a pause that began at start, when the last one is
  // kReportEvery old.
  void ReportPause(apr_time_t start, apr_time_t now) QLX_REQUIRES(m_lock);

  const int64_t m_nLimit;
  const std::string m_strName;
  MutexLock m_lock;
  ConditionWrapper m_drained;  // the weight fell to the resume mark, or closed
  int64_t m_nHeld QLX_GUARDED_BY(m_lock);
  int64_t m_nItems QLX_GUARDED_BY(m_lock);
  bool m_bClosed QLX_GUARDED_BY(m_lock);
  bool m_bWaiting QLX_GUARDED_BY(m_lock);
  apr_time_t m_nResumedAt QLX_GUARDED_BY(m_lock);  // the end of the last wait
  apr_time_t m_nReportedAt QLX_GUARDED_BY(m_lock);  // the last WARNING; 0: none yet
};

// One queued item's hold on the bound, released when the item goes.
class HeldBytes {
 public:
  HeldBytes() = default;
  // Once, on a charge that succeeded.
  void Hold(ReceiveBound* bound, int64_t n) {
    m_pBound = bound;
    m_nBytes = n;
  }
  ~HeldBytes() {
    if (m_pBound != nullptr) m_pBound->Release(m_nBytes);
  }
  HeldBytes(HeldBytes&& other) noexcept : m_pBound(other.m_pBound), m_nBytes(other.m_nBytes) {
    other.m_pBound = nullptr;
  }
  HeldBytes& operator=(HeldBytes&&) = delete;

 private:
  ReceiveBound* m_pBound = nullptr;
  int64_t m_nBytes = 0;
};

#endif  // CLIENT_RECEIVEBOUND_H_
