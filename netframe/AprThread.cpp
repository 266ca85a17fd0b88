#include "netframe/AprThread.h"

#include <apr_portable.h>

#include <cerrno>
#include <memory>
#include <vector>

#include "netframe/APRInitialize.h"
#include "netframe/FrameworkAssert.h"

struct AprThreadRecord {
  AprThread::Function fn;
  void* arg;
  apr_pool_t* pool = nullptr;  // holds the thread's APR record and the thread's own pool
  apr_thread_t* thread = nullptr;
  // Whether the thread hands this record to the library when its function
  // has returned. Set before the start (detached threads) or on the thread
  // itself, and read there: no other thread touches it.
  bool leftToLibrary = false;
};

namespace {

// How long unloading waits for threads left to the library that still run
// (a receive thread whose socket was shut down ends at once).
constexpr apr_interval_time_t kUnloadWait = 5000000;

bool IsThreadItself(const AprThreadRecord& r) {
  apr_os_thread_t* os = nullptr;
  return apr_os_thread_get(&os, r.thread) == APR_SUCCESS && os != nullptr &&
         apr_os_thread_equal(*os, apr_os_thread_current());
}

// Joins the thread, then frees its records. On the thread itself, or when
// the join fails, nothing is touched: records are never freed under a
// thread that runs.
apr_status_t JoinAndFree(AprThreadRecord* r) {
  if (r->thread != nullptr) {
    if (IsThreadItself(*r)) return APR_FROM_OS_ERROR(EDEADLK);
    apr_status_t exitStatus;
    const apr_status_t status = apr_thread_join(&exitStatus, r->thread);
    if (status != APR_SUCCESS) return status;
    MutexLockGuard guard(aprGlobalPoolMutex);
    apr_pool_destroy(r->pool);
  }
  delete r;
  return APR_SUCCESS;
}

// The threads left to the library: how many still run, and those whose
// function has returned, waiting to be joined.
class FinishedThreads {
 public:
  FinishedThreads() : ended_(lock_), running_(0) {}
  // Nothing of APR may go while such a thread still uses it.
  ~FinishedThreads() {
    const apr_time_t until = apr_time_now() + kUnloadWait;
    {
      MutexLockGuard guard(lock_);
      for (apr_interval_time_t left = kUnloadWait; running_ > 0 && left > 0;
           left = until - apr_time_now())
        ended_.waitFor(left);
    }
    Reap();
  }

  void Started() {
    MutexLockGuard guard(lock_);
    ++running_;
  }

  void Add(AprThreadRecord* finished) {
    MutexLockGuard guard(lock_);
    list_.push_back(finished);
    --running_;
    ended_.notify();
  }

  // Joins (a finished thread is at most a few instructions from its end) and
  // frees every thread on the list. One that cannot be joined, which a
  // thread of ours never is, keeps its records.
  void Reap() {
    std::vector<AprThreadRecord*> finished;
    {
      MutexLockGuard guard(lock_);
      finished.swap(list_);
    }
    for (AprThreadRecord* r : finished) JoinAndFree(r);
  }

 private:
  // Built before the list is registered for destruction, so APR (started by
  // the process's first lock) is ended only after the last reap.
  MutexLock lock_;
  ConditionWrapper ended_;
  int running_ QLX_GUARDED_BY(lock_);
  std::vector<AprThreadRecord*> list_ QLX_GUARDED_BY(lock_);
};

FinishedThreads& Finished() {
  static FinishedThreads finished;
  return finished;
}

// The thread returns instead of calling apr_thread_exit: its own pool is a
// child of the record's pool and goes when the joiner destroys that.
void* APR_THREAD_FUNC Run(apr_thread_t*, void* arg) {
  AprThreadRecord* r = static_cast<AprThreadRecord*>(arg);
  r->fn(r->arg);
  if (r->leftToLibrary) Finished().Add(r);  // from here on the record belongs to the reaper
  return nullptr;
}

apr_status_t StartThread(AprThreadRecord* r) {
  Finished().Reap();
  if (aprGlobalPool == nullptr) return APR_ENOPOOL;
  MutexLockGuard guard(aprGlobalPoolMutex);
  apr_status_t status = apr_pool_create(&r->pool, aprGlobalPool);
  if (status != APR_SUCCESS) {
    r->pool = nullptr;
    return status;
  }
  // Default attributes: a joinable thread.
  status = apr_thread_create(&r->thread, nullptr, &Run, r, r->pool);
  if (status != APR_SUCCESS) {
    apr_pool_destroy(r->pool);
    r->pool = nullptr;
    r->thread = nullptr;
  }
  return status;
}

}  // namespace

AprThread::AprThread() : record_(nullptr) {}

AprThread::~AprThread() {
  if (record_ == nullptr || Join() == APR_SUCCESS) return;
  if (IsThreadItself(*record_)) {
    // Its function is still running (this is inside it): the thread hands
    // its record to the library once it returns.
    Finished().Started();
    record_->leftToLibrary = true;
  }
}

apr_status_t AprThread::Start(Function fn, void* arg) {
  RZ_ASSERT(record_ == nullptr);
  // Set before the thread exists, so that the thread finds itself started.
  record_ = new AprThreadRecord{fn, arg};
  const apr_status_t status = StartThread(record_);
  if (status != APR_SUCCESS) {
    delete record_;
    record_ = nullptr;
  }
  return status;
}

apr_status_t AprThread::Join() {
  if (record_ == nullptr) return APR_SUCCESS;
  const apr_status_t status = JoinAndFree(record_);
  if (status == APR_SUCCESS) record_ = nullptr;
  return status;
}

apr_status_t StartDetachedThread(AprThread::Function fn, void* arg) {
  std::unique_ptr<AprThreadRecord> r(new AprThreadRecord{fn, arg});
  r->leftToLibrary = true;
  Finished().Started();
  const apr_status_t status = StartThread(r.get());
  // A thread that never ran is reaped as one that has ended.
  if (status != APR_SUCCESS) Finished().Add(r.get());
  r.release();
  return status;
}
