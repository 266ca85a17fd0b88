// The locks, condition variables and blocking queue through which the library
// waits and hands work between threads, all of them APR objects; also the
// queue a host drains from a QLXInstance. Header-only, so that a host compiles
// it with nothing but APR's headers and the library's export macro.
#ifndef NETFRAME_BLOCKINGQUEUE_H_
#define NETFRAME_BLOCKINGQUEUE_H_

#include <apr_errno.h>
#include <apr_pools.h>
#include <apr_thread_cond.h>
#include <apr_thread_mutex.h>
#include <apr_time.h>

#include <atomic>
#include <cassert>
#include <cstddef>
#include <deque>
#include <stdexcept>
#include <string>
#include <utility>

#include "netframe/QLXAPIExport.h"
#include "netframe/ThreadAnnotations.h"

// True once APRInitialize has started APR for the process; never reset.
QLXAPI_EXPORT extern std::atomic<bool> isAPRIni;

// Starts APR for the process: apr_initialize, apr_terminate registered to run
// when the process exits or the library is unloaded, then the root pool of the
// library's threads. Runs once, however often and from however many threads it
// is called; isAPRIni stays false when APR cannot be started.
QLXAPI_EXPORT void APRInitialize();

namespace rzfc_detail {

// A lock or condition that APR could not create cannot be used safely, so its
// owner is not built either: the failure becomes an exception.
inline void ThrowUnlessCreated(apr_status_t status, const char* what) {
  if (status != APR_SUCCESS) throw std::runtime_error(what);
}

// A root pool of its own for one lock or condition.
inline apr_pool_t* CreateOwnPool(const char* what) {
  apr_pool_t* pool = nullptr;
  ThrowUnlessCreated(apr_pool_create_ex(&pool, nullptr, nullptr, nullptr), what);
  return pool;
}

}  // namespace rzfc_detail

// A non-recursive mutual-exclusion lock with a pool of its own. The first one
// built in the process starts APR.
class QLX_CAPABILITY("mutex") MutexLock {
 public:
  MutexLock() : pool_(nullptr), mutex_(nullptr) {
    if (!isAPRIni.load(std::memory_order_acquire)) APRInitialize();
    if (!isAPRIni.load(std::memory_order_acquire))
      throw std::runtime_error("MutexLock: APR could not be started");
    pool_ = rzfc_detail::CreateOwnPool("MutexLock: no pool");
    const apr_status_t status =
        apr_thread_mutex_create(&mutex_, APR_THREAD_MUTEX_DEFAULT, pool_);
    if (status != APR_SUCCESS) {
      apr_pool_destroy(pool_);
      rzfc_detail::ThrowUnlessCreated(status, "MutexLock: no mutex");
    }
  }
  ~MutexLock() {
    apr_thread_mutex_destroy(mutex_);
    apr_pool_destroy(pool_);
  }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

  apr_status_t lock() QLX_ACQUIRE() { return apr_thread_mutex_lock(mutex_); }
  apr_status_t unlock() QLX_RELEASE() { return apr_thread_mutex_unlock(mutex_); }
  apr_thread_mutex_t* getPthreadMutex() { return mutex_; }

 private:
  apr_pool_t* pool_;
  apr_thread_mutex_t* mutex_;
};

// Holds a MutexLock from its construction to its destruction.
class QLX_SCOPED_CAPABILITY MutexLockGuard {
 public:
  explicit MutexLockGuard(MutexLock& lock) QLX_ACQUIRE(lock) : lock_(lock) { lock_.lock(); }
  ~MutexLockGuard() QLX_RELEASE() { lock_.unlock(); }
  MutexLockGuard(const MutexLockGuard&) = delete;
  MutexLockGuard& operator=(const MutexLockGuard&) = delete;

 private:
  MutexLock& lock_;
};

// A condition variable bound to one MutexLock, which its waiters hold.
class ConditionWrapper {
 public:
  explicit ConditionWrapper(MutexLock& lock) : lock_(lock), cond_(nullptr), pool_(nullptr) {
    pool_ = rzfc_detail::CreateOwnPool("ConditionWrapper: no pool");
    const apr_status_t status = apr_thread_cond_create(&cond_, pool_);
    if (status != APR_SUCCESS) {
      apr_pool_destroy(pool_);
      rzfc_detail::ThrowUnlessCreated(status, "ConditionWrapper: no condition");
    }
  }
  ~ConditionWrapper() {
    apr_thread_cond_destroy(cond_);
    apr_pool_destroy(pool_);
  }
  ConditionWrapper(const ConditionWrapper&) = delete;
  ConditionWrapper& operator=(const ConditionWrapper&) = delete;

  // Releases the lock, waits for a notification (or a spurious wake-up) and
  // takes the lock again.
  void wait() { apr_thread_cond_wait(cond_, lock_.getPthreadMutex()); }
  // The same for at most timeout microseconds; false when that time passed.
  bool waitFor(apr_interval_time_t timeout) {
    return apr_thread_cond_timedwait(cond_, lock_.getPthreadMutex(), timeout) != APR_TIMEUP;
  }
  // Wakes one waiter.
  void notify() { apr_thread_cond_signal(cond_); }
  // Wakes every waiter.
  void notifyAll() { apr_thread_cond_broadcast(cond_); }

 private:
  MutexLock& lock_;
  apr_thread_cond_t* cond_;
  apr_pool_t* pool_;
};

// An unbounded first-in first-out queue for any number of producing and taking
// threads. There is no closed state: owners stop a taker by putting a stop item
// at the front. Every operation holds the queue's own lock and no other.
template <typename T>
class BlockingQueue {
 public:
  BlockingQueue() : cond_(lock_) {}
  BlockingQueue(const BlockingQueue&) = delete;
  BlockingQueue& operator=(const BlockingQueue&) = delete;

  void put(const T& item) {
    MutexLockGuard guard(lock_);
    queue_.push_back(item);
    cond_.notify();
  }

  // The item is taken before every item already waiting.
  void putFront(const T& item) {
    MutexLockGuard guard(lock_);
    queue_.push_front(item);
    cond_.notify();
  }

  // Appends the item, but first, when more than maxWaiting items wait, removes
  // the oldest into *dropped and answers true: the count test and the removal
  // are one step, so the queue never holds more than maxWaiting + 1 items after
  // a put. The caller releases whatever *dropped owns.
  bool putDroppingOldest(const T& item, std::size_t maxWaiting, T* dropped) {
    MutexLockGuard guard(lock_);
    bool dropped_one = false;
    if (queue_.size() > maxWaiting) {
      *dropped = std::move(queue_.front());
      queue_.pop_front();
      dropped_one = true;
    }
    queue_.push_back(item);
    cond_.notify();
    return dropped_one;
  }

  // Waits without a time limit until an item is there, then removes and
  // returns the front item.
  T take() {
    MutexLockGuard guard(lock_);
    while (queue_.empty()) cond_.wait();
    assert(!queue_.empty());
    T front(std::move(queue_.front()));
    queue_.pop_front();
    return front;
  }

  // The same, waiting at most timeout microseconds: false, with *item
  // untouched, when no item came.
  bool takeFor(apr_interval_time_t timeout, T* item) {
    const apr_time_t deadline = apr_time_now() + timeout;
    MutexLockGuard guard(lock_);
    while (queue_.empty()) {
      const apr_interval_time_t left = deadline - apr_time_now();
      if (left <= 0 || (!cond_.waitFor(left) && queue_.empty())) return false;
    }
    *item = std::move(queue_.front());
    queue_.pop_front();
    return true;
  }

  std::size_t size() const {
    MutexLockGuard guard(lock_);
    return queue_.size();
  }

  // Removes every waiting item and returns them, in their order (so that
  // they are destroyed after the lock is released).
  std::deque<T> clear() {
    std::deque<T> removed;
    MutexLockGuard guard(lock_);
    removed.swap(queue_);
    return removed;
  }

  // Removes every item whose IsIdEqual(id) answers true (the items are
  // pointers, shared or plain) and returns them, in their order; the others
  // keep theirs.
  std::deque<T> removeWhenIDEqual(std::string id) {
    std::deque<T> removed;
    MutexLockGuard guard(lock_);
    for (auto it = queue_.begin(); it != queue_.end();) {
      if ((*it)->IsIdEqual(id)) {
        removed.push_back(std::move(*it));
        it = queue_.erase(it);
      } else {
        ++it;
      }
    }
    return removed;
  }

 private:
  mutable MutexLock lock_;
  ConditionWrapper cond_;
  std::deque<T> queue_ QLX_GUARDED_BY(lock_);
};

#endif  // NETFRAME_BLOCKINGQUEUE_H_
