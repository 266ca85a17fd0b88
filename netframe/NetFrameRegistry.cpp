// The registries of processor classes and live processors, the proxy
// setting, and the creation, sharing and removal of client processors.
#include "netframe/NetFrameRegistry.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "netframe/GBKTexts.h"
#include "netframe/RZDataChannelCtrl.h"

// Built while the library loads: the lists, then their lock.
CList<RZNETFRAMEPROCESSOR_REGIST*, RZNETFRAMEPROCESSOR_REGIST*> g_ClientNetFrameProcessorList(10);
CRZNetFrameProcessorPtrList g_NetFrameClientList(10);
CList<CRZNetFrameProcessorList*, CRZNetFrameProcessorList*> g_NetFrameList(10);
tagPROXY_DATA* g_pProxyData = nullptr;
MutexLock g_NetFrameRegistryLock;
std::map<CRZNetFrameProcessor*, std::shared_ptr<CRZNetFrameProcessor>> g_HandedOutProcessors;

namespace {

// At unload the registrations and the proxy setting still held go with the
// registries (built after them and their lock, so destroyed first).
struct RegistryRelease {
  ~RegistryRelease() {
    UnRegistAllNetFrameProcessor();
    CRZNetFrameProcessor::SetProxy(nullptr);
  }
} g_registryRelease;

int32_t AppFlagOf(int nHigh, int nLow) {
  return int32_t((uint32_t(nHigh) << 16) | uint32_t(nLow));
}

const char* TextOrEmpty(const char* psz) { return psz != nullptr ? psz : ""; }

// printf-style formatting, however long the result.
template <typename... Args>
std::string Format(const char* pszFormat, Args... args) {
  const int n = std::snprintf(nullptr, 0, pszFormat, args...);
  if (n <= 0) return std::string();
  std::vector<char> text(size_t(n) + 1);
  std::snprintf(text.data(), text.size(), pszFormat, args...);
  return std::string(text.data(), size_t(n));
}

// Gives the reason of a failed creation to a caller that asked for it; null.
CRZNetFrameProcessor* CreationFailed(std::string* pFailure, std::string strReason) {
  if (pFailure != nullptr) *pFailure = std::move(strReason);
  return nullptr;
}

bool IsProcessorClass(const CRuntimeClass* pRuntimeClass) {
  return pRuntimeClass != nullptr &&
         pRuntimeClass->IsDerivedFrom(&CRZNetFrameProcessor::classCRZNetFrameProcessor);
}

RZNETFRAMEPROCESSOR_REGIST* FindRegistration(int32_t nAppFlag, const CRuntimeClass* pClass)
    QLX_REQUIRES(g_NetFrameRegistryLock) {
  for (POSITION pos = g_ClientNetFrameProcessorList.GetHeadPosition(); pos != nullptr;) {
    RZNETFRAMEPROCESSOR_REGIST* r = g_ClientNetFrameProcessorList.GetNext(pos);
    if (r->nAppFlag == nAppFlag && (pClass == nullptr || r->pRuntimeClass == pClass)) return r;
  }
  return nullptr;
}

// Live processors of the port and address (and of the AppFlag, unless it is
// 0).
std::vector<CRZNetFrameProcessor*> FindLive(int32_t nAppFlag, int nPort,
                                            const std::string& strAddress)
    QLX_REQUIRES(g_NetFrameRegistryLock) {
  std::vector<CRZNetFrameProcessor*> found;
  for (POSITION pos = g_NetFrameClientList.GetHeadPosition(); pos != nullptr;) {
    CRZNetFrameProcessor* p = g_NetFrameClientList.GetNext(pos);
    if ((nAppFlag == 0 || p->GetAppFlag() == nAppFlag) && p->GetPort() == nPort &&
        p->GetAddress() == strAddress)
      found.push_back(p);
  }
  return found;
}

}  // namespace

void HandOutProcessor(const std::shared_ptr<CRZNetFrameProcessor>& pProcessor) {
  MutexLockGuard guard(g_NetFrameRegistryLock);
  g_HandedOutProcessors[pProcessor.get()] = pProcessor;
}

std::shared_ptr<CRZNetFrameProcessor> TakeBackProcessor(CRZNetFrameProcessor* pProcessor) {
  MutexLockGuard guard(g_NetFrameRegistryLock);
  auto it = g_HandedOutProcessors.find(pProcessor);
  if (it == g_HandedOutProcessors.end()) return nullptr;
  std::shared_ptr<CRZNetFrameProcessor> taken = std::move(it->second);
  g_HandedOutProcessors.erase(it);
  return taken;
}

std::shared_ptr<CRZNetFrameProcessor> CRZNetFrameProcessor::Hold(CRZNetFrameProcessor* pProcessor) {
  MutexLockGuard guard(g_NetFrameRegistryLock);
  auto it = g_HandedOutProcessors.find(pProcessor);
  return it != g_HandedOutProcessors.end() ? it->second : nullptr;
}

tagPROXY_DATA CurrentProxySetting() {
  MutexLockGuard guard(g_NetFrameRegistryLock);
  tagPROXY_DATA copy = {};
  if (g_pProxyData != nullptr) copy = *g_pProxyData;
  return copy;
}

void CRZNetFrameProcessor::SetProxy(const tagPROXY_DATA* pProxy) {
  MutexLockGuard guard(g_NetFrameRegistryLock);
  if (pProxy == nullptr) {
    delete g_pProxyData;
    g_pProxyData = nullptr;
    return;
  }
  if (g_pProxyData == nullptr) g_pProxyData = new tagPROXY_DATA();
  *g_pProxyData = *pProxy;
  // The texts are read as C strings.
  g_pProxyData->szProxyAddr[sizeof g_pProxyData->szProxyAddr - 1] = '\0';
  g_pProxyData->szProxyUserName[sizeof g_pProxyData->szProxyUserName - 1] = '\0';
  g_pProxyData->szProxyPassword[sizeof g_pProxyData->szProxyPassword - 1] = '\0';
}

bool CRZNetFrameProcessor::RegistClientNetFrameProcessor(int nHigh, int nLow, const char* pszName,
                                                         CRuntimeClass* pRuntimeClass,
                                                         const char* pszDescription) {
  pszName = TextOrEmpty(pszName);
  if (pRuntimeClass == nullptr || nHigh <= 0) {
    CRZDataChannelCtrl::SetDebugInfo(
        Format("Regist Failed: AppFlag(%d-%d) Name(%s)", nHigh, nLow, pszName).c_str());
    return false;
  }
  if (!IsProcessorClass(pRuntimeClass)) return false;
  const int32_t appFlag = AppFlagOf(nHigh, nLow);
  {
    MutexLockGuard guard(g_NetFrameRegistryLock);
    if (FindRegistration(appFlag, nullptr) == nullptr) {
      g_ClientNetFrameProcessorList.AddTail(new RZNETFRAMEPROCESSOR_REGIST{
          appFlag, pszName, TextOrEmpty(pszDescription), pRuntimeClass});
      return true;
    }
  }
  CRZDataChannelCtrl::SetDebugInfo(
      Format("Regist Failed: AppFlag(%d-%d) Name(%s) had Registed!", nHigh, nLow, pszName)
          .c_str());
  return false;
}

void UnRegistAllNetFrameProcessor() {
  MutexLockGuard guard(g_NetFrameRegistryLock);
  while (!g_ClientNetFrameProcessorList.IsEmpty()) delete g_ClientNetFrameProcessorList.RemoveHead();
}

CRZNetFrameProcessor* CRZNetFrameProcessor::_CreateClientNetFrameProcessor(
    int nPort, const char* pszAddress, const char* pszDescription, int nHigh, int nLow,
    CRuntimeClass* pRuntimeClass) {
  return CreateObjectFor(nPort, pszAddress, pszDescription, nHigh, nLow, pRuntimeClass, false,
                         nullptr);
}

// With stale-entry removal, the removal and the lookup are one step under the
// registry lock, so that creations for one address on several threads do not
// refuse each other.
CRZNetFrameProcessor* CRZNetFrameProcessor::CreateObjectFor(int nPort, const char* pszAddress,
                                                            const char* pszDescription, int nHigh,
                                                            int nLow, CRuntimeClass* pRuntimeClass,
                                                            bool bRemoveStale,
                                                            std::string* pFailure) {
  if (!IsProcessorClass(pRuntimeClass)) return CreationFailed(pFailure, "not a processor class");
  const int32_t appFlag = AppFlagOf(nHigh, nLow);
  const std::string address = TextOrEmpty(pszAddress);
  pszDescription = TextOrEmpty(pszDescription);
  const char* pszClassName = pRuntimeClass->m_pszClassName;
  std::string name;
  bool registered;
  bool taken = false;
  {
    MutexLockGuard guard(g_NetFrameRegistryLock);
    if (bRemoveStale) {
      // Stale entries are only forgotten by the registry, so that the new
      // processor is not refused; they keep their sessions.
      for (CRZNetFrameProcessor* p : FindLive(appFlag, nPort, address))
        RemoveFromList(g_NetFrameClientList, p);
    }
    const RZNETFRAMEPROCESSOR_REGIST* r = FindRegistration(appFlag, pRuntimeClass);
    registered = r != nullptr;
    if (registered) {
      name = r->strName;
      taken = !FindLive(appFlag, nPort, address).empty();
    }
  }
  if (!registered) {
    CRZDataChannelCtrl::ShowSystemMessageInfo(Format(gbk::kClientConnectFailedAppNotRegistered,
                                                     pszDescription, nHigh, nLow, pszClassName)
                                                  .c_str());
    return CreationFailed(pFailure, Format("no processor class registered under AppFlag %d-%d",
                                           nHigh, nLow));
  }
  if (taken) {
    CRZDataChannelCtrl::ShowSystemMessageInfo(
        Format(gbk::kClientConnectFailedPortAndAddressTaken, pszDescription, pszClassName)
            .c_str());
    return CreationFailed(pFailure, "port and address taken by a live processor of the AppFlag");
  }
  CObject* pObject = pRuntimeClass->CreateObject();
  if (pObject == nullptr) {
    CRZDataChannelCtrl::ShowSystemMessageInfo(
        Format(gbk::kDynamicCreateObjectFailed, pszClassName).c_str());
    return CreationFailed(pFailure, "the processor object could not be created");
  }
  CRZNetFrameProcessor* pProcessor = static_cast<CRZNetFrameProcessor*>(pObject);
  if (!pProcessor->Create(nPort, address.c_str(), pszDescription, appFlag, name.c_str())) {
    delete pProcessor;
    return CreationFailed(pFailure, "the processor refused its creation");
  }
  return pProcessor;
}

CRZNetFrameProcessor* CRZNetFrameProcessor::CreateClientNetFrameProcessor(
    int nPort, const char* pszAddress, const char* pszDescription, int nHigh, int nLow,
    CRuntimeClass* pRuntimeClass, bool bRemoveStale, int nTimeLimitMs,
    const ProcessorBinder& bind, std::string* pFailure) {
  const std::string address = TextOrEmpty(pszAddress);
  std::shared_ptr<CRZNetFrameProcessor> pProcessor(CreateObjectFor(
      nPort, address.c_str(), pszDescription, nHigh, nLow, pRuntimeClass, bRemoveStale,
      pFailure));
  if (!pProcessor) return nullptr;
  CRZNetFrameProcessor* const p = pProcessor.get();

  if (!bRemoveStale) {
    // A running session: handed out and bound before it is attached, after
    // which its receive thread may reach it.
    HandOutProcessor(pProcessor);
    if (bind) bind(pProcessor);
    if (ShareSession(pProcessor)) return p;
    TakeBackProcessor(p);  // unattached, so nothing could end it: a session of its own
  }

  std::shared_ptr<CSite> pSite = std::make_shared<CSite>();
  if (!pSite->ConnectServer(address.c_str(), unsigned(nPort), nTimeLimitMs))
    return CreationFailed(pFailure, pSite->GetConnectFailure());
  p->UseSession(pSite);
  pSite->AddNetFrameProcessor(p);
  HandOutProcessor(pProcessor);
  if (bind && bRemoveStale) bind(pProcessor);
  if (pSite->Run()) return p;
  // No receive thread: the processor ends as a failed creation, unless a
  // DisconnectIPServer has already ended it.
  if (pSite->GetProcessorList()->Unlink(p)) TakeBackProcessor(p);
  return CreationFailed(pFailure, "no receive thread could be started");
}

bool CRZNetFrameProcessor::ShareSession(const std::shared_ptr<CRZNetFrameProcessor>& pProcessor) {
  std::shared_ptr<CSite> pSite;
  int linkingStatus = 0;
  {
    MutexLockGuard guard(g_NetFrameRegistryLock);
    for (CRZNetFrameProcessor* q :
         FindLive(0, pProcessor->m_nPort, pProcessor->m_strAddress)) {
      if (q == pProcessor.get()) continue;
      // The first other processor decides; its session is copied while the
      // processor is known to be live.
      if (g_HandedOutProcessors.count(q) != 0) {
        pSite = q->m_pSiteRef;
        linkingStatus = q->m_nLinkingStatus.load();
      }
      break;
    }
  }
  if (!pSite) return false;
  pProcessor->UseSession(pSite);
  pProcessor->m_nLinkingStatus = linkingStatus;
  if (pSite->GetProcessorList()->AddNetFrameProcessor(pProcessor.get())) return true;
  // That session is closing.
  pProcessor->m_pSite = nullptr;
  pProcessor->m_nLinkingStatus = 0;
  return false;
}

int CRZNetFrameProcessor::DisconnectIPServer(CRZNetFrameProcessor* pProcessor,
                                             const char* pszDesDN) {
  // Held for the call: the processor, its session and its list stay alive
  // even when a receive thread ends it meanwhile.
  const std::shared_ptr<CRZNetFrameProcessor> held = Hold(pProcessor);
  CRZNetFrameProcessorList* pList = held ? held->m_pProcessorList.load() : nullptr;
  if (pList != nullptr) pList->DelNetFrameProcessor(held.get(), false, TextOrEmpty(pszDesDN));
  return 0;
}

bool CRZNetFrameProcessor::DisconnectIPServer(int nPort, const char* pszAddress, int nHigh,
                                              int nLow, const char*) {
  std::vector<std::shared_ptr<CRZNetFrameProcessor>> held;
  {
    MutexLockGuard guard(g_NetFrameRegistryLock);
    for (CRZNetFrameProcessor* p :
         FindLive(AppFlagOf(nHigh, nLow), nPort, TextOrEmpty(pszAddress))) {
      auto it = g_HandedOutProcessors.find(p);
      if (it != g_HandedOutProcessors.end()) held.push_back(it->second);
    }
  }
  bool removed = false;
  for (const std::shared_ptr<CRZNetFrameProcessor>& p : held) {
    CRZNetFrameProcessorList* pList = p->m_pProcessorList.load();
    if (pList != nullptr && pList->EndIfAttached(p.get())) removed = true;
  }
  return removed;
}
