// The one way the library starts a thread: an APR thread created on a pool of
// its own under aprGlobalPool while aprGlobalPoolMutex is held. A thread that
// cannot be created is reported to its starter, which fails the operation that
// wanted it. Every thread is joined, and its APR records are freed only once
// it has been joined: by its owner, or by the library once the thread has
// ended, for a thread started detached and for one whose AprThread was
// destroyed on the thread itself.
#ifndef NETFRAME_APRTHREAD_H_
#define NETFRAME_APRTHREAD_H_

#include <apr_errno.h>
#include <apr_pools.h>
#include <apr_thread_proc.h>

// A started thread's APR records and function, shared by the thread and
// whoever joins it (AprThread.cpp).
struct AprThreadRecord;

class AprThread {
 public:
  typedef void (*Function)(void* arg);

  AprThread();
  // Joins a thread that was started and not yet joined. On the thread itself,
  // which cannot join itself, the thread is left to the library, which joins
  // it and frees its records once its function has returned.
  ~AprThread();
  AprThread(const AprThread&) = delete;
  AprThread& operator=(const AprThread&) = delete;

  // Runs fn(arg) on a new thread, which finds this object started. Returns
  // APR_SUCCESS, or APR's reason why no thread was started. Not called again
  // before a successful Join.
  apr_status_t Start(Function fn, void* arg);

  // Waits for the thread to end and frees its APR records; APR_SUCCESS, also
  // when no thread was started. On the thread itself it refuses at once
  // (EDEADLK) and changes nothing: the thread stays started and joinable.
  apr_status_t Join();

  bool IsStarted() const { return record_ != nullptr; }

 private:
  AprThreadRecord* record_;  // null when no thread was started
};

// Runs fn(arg) on a thread that nobody waits for. Once fn has returned, the
// thread is joined and its records freed by the next thread start, or when the
// library is unloaded. Returns APR_SUCCESS or why no thread was started.
apr_status_t StartDetachedThread(AprThread::Function fn, void* arg);

#endif  // NETFRAME_APRTHREAD_H_
