/*
 * Maps counted handles to open instances under one lock. A close marks its entry, destroys the
 * instance with the lock released, then erases the entry and wakes any second close waiting on
 * m_closed. Closes made from callbacks are kept as edges, and ClosesReach refuses one that would
 * complete a cycle.
 */
#include "client/OpenManager.h"

#include <glog/logging.h>
#include <google/protobuf/message_lite.h>

#include <set>
#include <vector>

#include "QLSave/ConfigManager.h"
#include "client/ClientTexts.h"
#include "client/EnvSettings.h"
#include "client/GLogHelper.h"
#include "client/MarketManager.h"
#include "client/OpenInstance.h"
#include "client/RZNetFrameProcessor_QLXAPI.h"

namespace {

constexpr char kHandlerName[] = "QLXAPI";

}  // namespace

OpenManager& OpenManager::GetInstance() {
  static OpenManager manager;
  return manager;
}

OpenManager::OpenManager() : m_closed(m_registryLock), m_nLastHandle(0) {
  // The singletons that the instances' threads use are made first, so that
  // they are destroyed after this manager (and its instances).
  EnvSettings::GetInstance();
  CoreDConfigManager::GetInstance();
  MarketManager::GetInstance();
  m_pLog.reset(new GLogHelper(""));
  CRZNetFrameProcessor::RegistClientNetFrameProcessor(
      APPTYPE, CLASSTYPE, kHandlerName,
      &CRZNetFrameProcessor_QLXAPI::classCRZNetFrameProcessor_QLXAPI, "");
}

OpenManager::~OpenManager() {
  // Instances are destroyed before the log helper and the protobuf runtime that their threads use.
  RemoveAll();
  m_pLog.reset();
  google::protobuf::ShutdownProtobufLibrary();
}

std::shared_ptr<OpenInstance> OpenManager::CreateOpenInstance(QLX_HANDLE* pHandle) {
  std::shared_ptr<OpenInstance> instance = std::make_shared<OpenInstance>();
  // An instance that did not start is destroyed and never registered: no handle is used up and
  // *pHandle is left unwritten.
  if (!instance->IsStarted()) {
    instance->Destroy();
    return nullptr;
  }
  uintptr_t handle;
  {
    MutexLockGuard guard(m_registryLock);
    // Pre-increment makes the first handle 1, so no instance gets 0, which is the value of a null
    // handle and of a closer that means no callback.
    handle = ++m_nLastHandle;
    m_registry[handle].instance = instance;
  }
  *pHandle = reinterpret_cast<QLX_HANDLE>(handle);
  LOG(INFO) << gbk::kOpenInstanceCreated << *pHandle;
  return instance;
}

std::shared_ptr<OpenInstance> OpenManager::HasOpenInstance(QLX_HANDLE handle) {
  MutexLockGuard guard(m_registryLock);
  auto it = m_registry.find(reinterpret_cast<uintptr_t>(handle));
  return it != m_registry.end() && !it->second.closing ? it->second.instance : nullptr;
}

OpenManager::CloseOutcome OpenManager::RemoveOpenInstance(QLX_HANDLE handle, QLX_HANDLE closer) {
  const uintptr_t key = reinterpret_cast<uintptr_t>(handle);
  const uintptr_t from = reinterpret_cast<uintptr_t>(closer);
  std::shared_ptr<OpenInstance> instance;
  std::multimap<uintptr_t, uintptr_t>::iterator edge;
  {
    MutexLockGuard guard(m_registryLock);
    auto it = m_registry.find(key);
    if (it == m_registry.end()) return CloseOutcome::kNotOpen;
    if (from != 0) {
      // Refused when the handle's closes reach the caller's instance. With A's callback already
      // closing B, a close of A from B's callback calls ClosesReach(A, B), finds the edge A -> B
      // and is refused.
      if (ClosesReach(key, from)) return CloseOutcome::kRefused;
      edge = m_closesFromCallbacks.emplace(from, key);
    }
    // The edge stays registered while this call waits, so a later close through it still sees the
    // cycle.
    if (it->second.closing) {
      // No callback may run once a close has returned: wait for the one
      // that runs.
      while (m_registry.count(key) != 0) m_closed.wait();
      if (from != 0) m_closesFromCallbacks.erase(edge);
      return CloseOutcome::kNotOpen;
    }
    it->second.closing = true;
    instance = it->second.instance;
  }
  LOG(INFO) << gbk::kOpenInstanceDeleted << handle;
  // Destroyed outside the lock so other calls go on; meanwhile the closing mark keeps the entry
  // out of HasOpenInstance.
  instance->Destroy();
  MutexLockGuard guard(m_registryLock);
  if (from != 0) m_closesFromCallbacks.erase(edge);
  m_registry.erase(key);
  m_closed.notifyAll();
  return CloseOutcome::kClosed;
}

bool OpenManager::ClosesReach(uintptr_t from, uintptr_t to) {
  std::vector<uintptr_t> next = {from};
  std::set<uintptr_t> seen;
  while (!next.empty()) {
    const uintptr_t at = next.back();
    next.pop_back();
    if (at == to) return true;
    // The seen set stops the walk on cycles and on instances reached twice.
    if (!seen.insert(at).second) continue;
    const auto closes = m_closesFromCallbacks.equal_range(at);
    for (auto it = closes.first; it != closes.second; ++it) next.push_back(it->second);
  }
  return false;
}

void OpenManager::RemoveAll() {
  std::vector<QLX_HANDLE> handles;
  {
    MutexLockGuard guard(m_registryLock);
    // Handles are copied under the lock and closed afterwards, since each close takes the lock
    // itself; a handle closed meanwhile by another thread just answers kNotOpen.
    for (const auto& entry : m_registry) handles.push_back(reinterpret_cast<QLX_HANDLE>(entry.first));
  }
  for (QLX_HANDLE handle : handles) RemoveOpenInstance(handle);
}
