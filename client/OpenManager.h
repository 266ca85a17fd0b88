// The process-wide instance manager: it owns every open instance, sets up
// logging and registers the protocol handler's class with the network
// framework. Created on first use and destroyed when the library is unloaded
// or the process exits, after the instances it still holds are destroyed.
//
// Handles: a QLX_HANDLE is a number the manager counts up, never given twice
// in a process, so a handle kept after its close never names a later
// instance (an address could be reused).
//
// Threads and locks: any application thread. The registry lock guards the
// registry and the closes made from callbacks (below) only: it is held while
// they are searched or changed, never while an instance is destroyed, so a
// close does not block other calls. A
// handle check yields a shared reference that keeps the instance alive until
// the calling function returns. An instance being closed stays in the
// registry, marked, until its threads have ended: it answers no handle
// check, and a second close waits for the first to finish.
//
// Closes made from callbacks. A close waits for every thread of its
// instance, and user code runs on those threads only inside callbacks. So a
// close made from a callback of X that closes (or waits for another
// thread's close of) Y is an edge X -> Y of a graph the registry keeps, and
// X's own threads wait on it while it lasts. A close that would complete a
// cycle (Y is X, or Y's callbacks are closing X through such edges) would
// wait for the calling thread itself: it is refused instead. The check and
// the edge's registration are one step under the registry lock, so of two
// instances closing each other from their callbacks at once exactly one is
// refused and the other close goes through.
#ifndef CLIENT_OPENMANAGER_H_
#define CLIENT_OPENMANAGER_H_

#include <cstdint>
#include <map>
#include <memory>

#include "client/QLXAPI.h"
#include "netframe/BlockingQueue.h"

class GLogHelper;
class OpenInstance;

class OpenManager {
 public:
  static OpenManager& GetInstance();
  ~OpenManager();
  OpenManager(const OpenManager&) = delete;
  OpenManager& operator=(const OpenManager&) = delete;

  // A new registered instance (its manager thread started) and its handle in
  // *pHandle, or null when it could not start.
  std::shared_ptr<OpenInstance> CreateOpenInstance(QLX_HANDLE* pHandle);
  // The registered instance of a handle, or null for a handle that is
  // unknown, closed or being closed.
  std::shared_ptr<OpenInstance> HasOpenInstance(QLX_HANDLE handle);
  enum class CloseOutcome {
    kClosed,   // destroyed and unregistered by this call
    kNotOpen,  // unknown or closed; or closed by another thread, once that close ended
    kRefused,  // it would wait for the calling thread (a cycle of closes from callbacks)
  };
  // Destroys and unregisters the instance of handle. closer: the instance
  // in one of whose callbacks the calling thread runs, or null.
  CloseOutcome RemoveOpenInstance(QLX_HANDLE handle, QLX_HANDLE closer = nullptr);
  // Destroys every registered instance.
  void RemoveAll();

 private:
  struct Entry {
    std::shared_ptr<OpenInstance> instance;
    bool closing = false;
  };

  OpenManager();

  // from is to, or a callback of from is closing to, directly or through
  // closes made from callbacks of the instances it closes: a close of from
  // waits for to's threads.
  bool ClosesReach(uintptr_t from, uintptr_t to) QLX_REQUIRES(m_registryLock);

  MutexLock m_registryLock;
  ConditionWrapper m_closed;  // an instance's close ended
  std::map<uintptr_t, Entry> m_registry QLX_GUARDED_BY(m_registryLock);
  // The closes in progress made from callbacks: the instance of the
  // callback -> the instance being closed, one entry a close.
  std::multimap<uintptr_t, uintptr_t> m_closesFromCallbacks QLX_GUARDED_BY(m_registryLock);
  uintptr_t m_nLastHandle QLX_GUARDED_BY(m_registryLock);
  std::unique_ptr<GLogHelper> m_pLog;
};

#endif  // CLIENT_OPENMANAGER_H_
