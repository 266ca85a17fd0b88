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
// registry only: it is held while the registry is searched or changed, never
// while an instance is destroyed, so a close does not block other calls. A
// handle check yields a shared reference that keeps the instance alive until
// the calling function returns. An instance being closed stays in the
// registry, marked, until its threads have ended: it answers no handle
// check, and a second close waits for the first to finish.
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
  // Destroys and unregisters the instance: true once done. False for an
  // unknown or closed handle, and for one that another thread is closing,
  // once that close has ended.
  bool RemoveOpenInstance(QLX_HANDLE handle);
  // Destroys every registered instance.
  void RemoveAll();

 private:
  struct Entry {
    std::shared_ptr<OpenInstance> instance;
    bool closing = false;
  };

  OpenManager();

  MutexLock m_registryLock;
  ConditionWrapper m_closed;  // an instance's close ended
  std::map<uintptr_t, Entry> m_registry QLX_GUARDED_BY(m_registryLock);
  uintptr_t m_nLastHandle QLX_GUARDED_BY(m_registryLock);
  std::unique_ptr<GLogHelper> m_pLog;
};

#endif  // CLIENT_OPENMANAGER_H_
