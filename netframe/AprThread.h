// The one way the library starts a thread: an APR thread created on a pool of
// its own under aprGlobalPool while aprGlobalPoolMutex is held. A thread that
// cannot be created is reported to its starter, which fails the operation that
// wanted it. Every thread is joined: by its owner, or, for a thread started
// detached, by the library once the thread has ended.
#ifndef NETFRAME_APRTHREAD_H_
#define NETFRAME_APRTHREAD_H_

#include <apr_errno.h>
#include <apr_pools.h>
#include <apr_thread_proc.h>

class AprThread {
 public:
  typedef void (*Function)(void* arg);

  AprThread();
  // Joins a thread that was started and not yet joined.
  ~AprThread();
  AprThread(const AprThread&) = delete;
  AprThread& operator=(const AprThread&) = delete;

  // Runs fn(arg) on a new thread. Returns APR_SUCCESS, or APR's reason why no
  // thread was started. Not called again before Join.
  apr_status_t Start(Function fn, void* arg);

  // Waits for the thread to end and frees its APR records; does nothing when
  // no thread is running. Never called on the thread itself.
  void Join();

  bool IsStarted() const { return thread_ != nullptr; }

 private:
  static void* APR_THREAD_FUNC Run(apr_thread_t* thread, void* self);

  Function fn_;
  void* arg_;
  apr_pool_t* pool_;  // holds the thread's APR record and the thread's own pool
  apr_thread_t* thread_;
};

// Runs fn(arg) on a thread that nobody waits for. Once fn has returned, the
// thread is joined and its records freed by the next thread start, or when the
// library is unloaded. Returns APR_SUCCESS or why no thread was started.
apr_status_t StartDetachedThread(AprThread::Function fn, void* arg);

#endif  // NETFRAME_APRTHREAD_H_
