#include "netframe/AprThread.h"

#include <memory>
#include <vector>

#include "netframe/APRInitialize.h"
#include "netframe/FrameworkAssert.h"

namespace {

// A thread started detached: its own record, which it hands to the list of
// finished threads when its function has returned.
struct DetachedThread {
  AprThread thread;
  AprThread::Function fn;
  void* arg;
};

// How long unloading waits for detached threads still running (a receive
// thread whose socket was shut down ends at once).
constexpr apr_interval_time_t kUnloadWait = 5000000;

// Detached threads: how many run, and those whose function has returned,
// waiting to be joined.
class FinishedThreads {
 public:
  FinishedThreads() : ended_(lock_), running_(0) {}
  // Nothing of APR may go while a detached thread still uses it.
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

  void Add(DetachedThread* finished) {
    MutexLockGuard guard(lock_);
    list_.push_back(finished);
    --running_;
    ended_.notify();
  }

  // Joins (a finished thread is at most a few instructions from its end) and
  // frees every thread on the list.
  void Reap() {
    std::vector<DetachedThread*> finished;
    {
      MutexLockGuard guard(lock_);
      finished.swap(list_);
    }
    for (DetachedThread* d : finished) delete d;
  }

 private:
  // Built before the list is registered for destruction, so APR (started by
  // the process's first lock) is ended only after the last reap.
  MutexLock lock_;
  ConditionWrapper ended_;
  int running_ QLX_GUARDED_BY(lock_);
  std::vector<DetachedThread*> list_ QLX_GUARDED_BY(lock_);
};

FinishedThreads& Finished() {
  static FinishedThreads finished;
  return finished;
}

void RunDetached(void* arg) {
  DetachedThread* self = static_cast<DetachedThread*>(arg);
  self->fn(self->arg);
  Finished().Add(self);  // from here on the record belongs to the reaper
}

}  // namespace

AprThread::AprThread() : fn_(nullptr), arg_(nullptr), pool_(nullptr), thread_(nullptr) {}

AprThread::~AprThread() { Join(); }

apr_status_t AprThread::Start(Function fn, void* arg) {
  RZ_ASSERT(thread_ == nullptr);
  Finished().Reap();
  if (aprGlobalPool == nullptr) return APR_ENOPOOL;
  fn_ = fn;
  arg_ = arg;
  MutexLockGuard guard(aprGlobalPoolMutex);
  apr_status_t status = apr_pool_create(&pool_, aprGlobalPool);
  if (status != APR_SUCCESS) {
    pool_ = nullptr;
    return status;
  }
  // Default attributes: a joinable thread.
  status = apr_thread_create(&thread_, nullptr, &AprThread::Run, this, pool_);
  if (status != APR_SUCCESS) {
    apr_pool_destroy(pool_);
    pool_ = nullptr;
    thread_ = nullptr;
  }
  return status;
}

void AprThread::Join() {
  if (thread_ == nullptr) return;
  apr_status_t exit_status;
  apr_thread_join(&exit_status, thread_);
  MutexLockGuard guard(aprGlobalPoolMutex);
  apr_pool_destroy(pool_);
  pool_ = nullptr;
  thread_ = nullptr;
}

// The thread returns instead of calling apr_thread_exit: its own pool is a
// child of pool_ and goes when the joiner destroys pool_.
void* APR_THREAD_FUNC AprThread::Run(apr_thread_t*, void* self) {
  AprThread* thread = static_cast<AprThread*>(self);
  thread->fn_(thread->arg_);
  return nullptr;
}

apr_status_t StartDetachedThread(AprThread::Function fn, void* arg) {
  std::unique_ptr<DetachedThread> detached(new DetachedThread{{}, fn, arg});
  Finished().Started();
  const apr_status_t status = detached->thread.Start(&RunDetached, detached.get());
  if (status == APR_SUCCESS)
    detached.release();  // the thread owns it now
  else
    Finished().Add(detached.release());  // reaped as a thread that never ran
  return status;
}
