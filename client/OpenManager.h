// The process-wide instance manager: it owns every open instance (a
// QLX_HANDLE is an instance's address), sets up logging and registers the
// protocol handler's class with the network framework. Created on first use
// and destroyed when the library is unloaded or the process exits, after the
// instances it still holds are destroyed.
//
// Threads and locks: any application thread. The registry lock guards the
// registry only: it is held while the registry is searched or changed, never
// while an instance is destroyed, so a close does not block other calls. A
// handle check yields a shared reference that keeps the instance alive until
// the calling function returns.
#ifndef CLIENT_OPENMANAGER_H_
#define CLIENT_OPENMANAGER_H_

#include <map>
#include <memory>

#include "netframe/BlockingQueue.h"

class GLogHelper;
class OpenInstance;

class OpenManager {
 public:
  static OpenManager& GetInstance();
  ~OpenManager();
  OpenManager(const OpenManager&) = delete;
  OpenManager& operator=(const OpenManager&) = delete;

  // A new registered instance (its manager thread started), or null when it
  // could not start.
  std::shared_ptr<OpenInstance> CreateOpenInstance();
  // The registered instance of a handle, or null.
  std::shared_ptr<OpenInstance> HasOpenInstance(const void* pHandle);
  // Destroys and unregisters the instance; nothing for an unknown handle.
  void RemoveOpenInstance(const void* pHandle);
  // Destroys every registered instance.
  void RemoveAll();

 private:
  OpenManager();

  MutexLock m_registryLock;
  std::map<const void*, std::shared_ptr<OpenInstance>> m_registry QLX_GUARDED_BY(m_registryLock);
  std::unique_ptr<GLogHelper> m_pLog;
};

#endif  // CLIENT_OPENMANAGER_H_
