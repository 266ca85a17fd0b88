#include "client/OpenManager.h"

#include <glog/logging.h>
#include <google/protobuf/message_lite.h>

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

OpenManager::OpenManager() {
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
  RemoveAll();
  m_pLog.reset();
  google::protobuf::ShutdownProtobufLibrary();
}

std::shared_ptr<OpenInstance> OpenManager::CreateOpenInstance() {
  std::shared_ptr<OpenInstance> instance = std::make_shared<OpenInstance>();
  if (!instance->IsStarted()) {
    instance->Destroy();
    return nullptr;
  }
  {
    MutexLockGuard guard(m_registryLock);
    m_registry[instance.get()] = instance;
  }
  LOG(INFO) << gbk::kOpenInstanceCreated << instance.get();
  return instance;
}

std::shared_ptr<OpenInstance> OpenManager::HasOpenInstance(const void* pHandle) {
  MutexLockGuard guard(m_registryLock);
  auto it = m_registry.find(pHandle);
  return it != m_registry.end() ? it->second : nullptr;
}

void OpenManager::RemoveOpenInstance(const void* pHandle) {
  std::shared_ptr<OpenInstance> instance;
  {
    MutexLockGuard guard(m_registryLock);
    auto it = m_registry.find(pHandle);
    if (it == m_registry.end()) return;
    instance = std::move(it->second);
    m_registry.erase(it);
  }
  LOG(INFO) << gbk::kOpenInstanceDeleted << pHandle;
  instance->Destroy();
}

void OpenManager::RemoveAll() {
  std::vector<const void*> handles;
  {
    MutexLockGuard guard(m_registryLock);
    for (const auto& entry : m_registry) handles.push_back(entry.first);
  }
  for (const void* handle : handles) RemoveOpenInstance(handle);
}
