// The processor base class: its state, the default callbacks and the members
// that reach its session. Creation and the registries are in
// NetFrameRegistry.cpp, packets in RZNetFrameProcessorPacket.cpp.
#include "netframe/RZNetFrameProcessor.h"

#include <algorithm>
#include <cstring>

#include "netframe/NetFrameRegistry.h"
#include "netframe/RZTelePacket.h"

// Chains the class's record with CObject as its base; IsProcessorClass rejects this record itself,
// as IsDerivedFrom skips a class's own record, so only subclasses can be registered or created.
IMPLEMENT_DYNCREATE(CRZNetFrameProcessor, CObject)

CRZNetFrameProcessor::CRZNetFrameProcessor()
    : m_bDeleted(false),
      m_bEnded(false),
      m_pProcessorList(nullptr),
      m_pSite(nullptr),
      m_nPort(-1),
      m_nAppFlag(0),
      m_nLinkingStatus(0),
      m_nPacketCount(0),
      m_nReplySeq(0x40000000u),
      m_nSendSeq(0x20000000u),
      m_szDESKey(),
      m_nDESKeyLen(0) {}

// Under the lock, drops this from the live list, a no-op when Destroy already did, so no deleted
// processor stays findable.
CRZNetFrameProcessor::~CRZNetFrameProcessor() {
  MutexLockGuard guard(g_NetFrameRegistryLock);
  RemoveFromList(g_NetFrameClientList, this);
}

void CRZNetFrameProcessor::OnError(int, const char*) {}
void CRZNetFrameProcessor::OnSendFile(const char*, const char*, long, float) {}
void CRZNetFrameProcessor::OnReceiveFile(const char*, const char*, long, float) {}
bool CRZNetFrameProcessor::OnReceiveFileOver(const char*, const char*, char*, long, long, long,
                                             bool bResult) {
  return bResult;
}
void CRZNetFrameProcessor::OnCancelSendFile(const char*, const char*) {}
void CRZNetFrameProcessor::OnCancelReceiveFile(const char*, const char*) {}
int CRZNetFrameProcessor::OnRequestFile(const char*, const char*, bool&) { return 0; }
void CRZNetFrameProcessor::OnSendDataPacket(const char*, unsigned, long, long, int) {}
void CRZNetFrameProcessor::OnSendDataPacketOver(const char*, unsigned, long) {}
void CRZNetFrameProcessor::OnCancelSendPacket(const char*, unsigned) {}
void CRZNetFrameProcessor::OnCancelReceivePacket(const char*, unsigned) {}
bool CRZNetFrameProcessor::OnCreate() { return true; }
bool CRZNetFrameProcessor::IsMyPacket(const char*, const char*) { return true; }
void CRZNetFrameProcessor::OnReceiveDataPacket(const char*, unsigned, long, long, int) {}
int CRZNetFrameProcessor::OnReceiveData(const char*, const char*, std::string&, char*, int,
                                        unsigned, unsigned&, bool&, char**, bool&, int&, int&) {
  return 0;
}
int CRZNetFrameProcessor::OnSendData(std::string&, char**, unsigned&, bool&, int&, int&) {
  return 0;
}
void CRZNetFrameProcessor::OnDataNoAccess(const char*, char*, int, int, unsigned) {}
bool CRZNetFrameProcessor::OnDestroy(bool) { return true; }
int CRZNetFrameProcessor::OnDisconnect(const char*, char*) { return 0; }
int CRZNetFrameProcessor::OnDisconnect(const char*, char*, int) { return 0; }

// The fields are set before OnCreate so an override can read them; the processor joins the live
// list only after OnCreate agrees, so a refused one is deleted without ever being findable, and an
// accepted one makes later creations for its AppFlag, port and address find them taken.
bool CRZNetFrameProcessor::Create(int nPort, const char* pszAddress, const char* pszDescription,
                                  int nAppFlag, const char* pszName) {
  m_nPort = nPort;
  m_strAddress = pszAddress;
  m_strDescription = pszDescription;
  m_nAppFlag = nAppFlag;
  m_strName = pszName;
  if (!OnCreate()) return false;
  MutexLockGuard guard(g_NetFrameRegistryLock);
  g_NetFrameClientList.AddTail(this);
  return true;
}

bool CRZNetFrameProcessor::Destroy(bool bForce) {
  {
    MutexLockGuard guard(g_NetFrameRegistryLock);
    // Leaves the live list before OnDestroy runs, so no lookup finds it during the callback; the
    // receive-file list is cleared after it.
    RemoveFromList(g_NetFrameClientList, this);
  }
  const bool result = OnDestroy(bForce);
  m_lstRecvFile.clear();
  return result;
}

bool CRZNetFrameProcessor::DeleteThisNetFrameProcessor() {
  m_bDeleted = true;
  return true;
}

int CRZNetFrameProcessor::GetLinkingStatus(std::string&) const { return m_nLinkingStatus; }

void CRZNetFrameProcessor::DisconnectSession() {
  // The site pointer is loaded once, so the test and the call use one value; without a session
  // each of these does nothing or returns an empty string.
  if (CSite* pSite = m_pSite.load()) pSite->DisconnectSession();
}

std::string CRZNetFrameProcessor::GetThisDN() const {
  const CSite* pSite = m_pSite.load();
  return pSite != nullptr ? pSite->GetThisDN() : std::string();
}

std::string CRZNetFrameProcessor::GetDesDN() const {
  const CSite* pSite = m_pSite.load();
  return pSite != nullptr ? pSite->GetDesDN() : std::string();
}

std::string CRZNetFrameProcessor::GetIPAddress() const {
  const CSite* pSite = m_pSite.load();
  return pSite != nullptr ? pSite->GetHostName() : std::string();
}

void CRZNetFrameProcessor::SetThisDN(const char* pszDN) {
  // The DN is set on the processor list, not the site; without a list nothing happens.
  if (CRZNetFrameProcessorList* pList = m_pProcessorList.load()) pList->SetThisDN(pszDN);
}

void CRZNetFrameProcessor::SetDESKey(const char* pszKey, int nLen) {
  constexpr int kLargestOwnKey = 2;
  // At most two bytes are kept: nLen 8 stores 2, a null key or negative length stores 0. The copy
  // and the length change together under m_sendLock.
  const int kept = pszKey == nullptr || nLen < 0 ? 0 : std::min(nLen, kLargestOwnKey);
  MutexLockGuard guard(m_sendLock);
  if (kept > 0) std::memcpy(m_szDESKey, pszKey, size_t(kept));
  m_nDESKeyLen = kept;
}

int CRZNetFrameProcessor::GetBufferDataCount() const { return m_pSite.load() != nullptr ? 0 : -1; }

// The count is 0 with a session and -1 without, so with a session n -1 gives true and n 0 false;
// without one, n -2 is the first to give true.
bool CRZNetFrameProcessor::IsSendingBufferData(int n) const { return n < GetBufferDataCount(); }

void CRZNetFrameProcessor::LogMessage(bool, int, const char*) {}

bool CRZNetFrameProcessor::WaitForSessionEnd(apr_interval_time_t limit) {
  std::shared_ptr<CSite> pSite;
  {
    MutexLockGuard guard(g_NetFrameRegistryLock);
    // Copied under the lock UseSession writes it under, then waited on after release, since that
    // lock is never held while waiting; the copy keeps the site alive meanwhile. No session counts
    // as ended.
    pSite = m_pSiteRef;
  }
  return !pSite || pSite->WaitForReceiveEnd(limit);
}

void CRZNetFrameProcessor::UseSession(const std::shared_ptr<CSite>& pSite) {
  MutexLockGuard guard(g_NetFrameRegistryLock);
  // The owning reference keeps the site alive; the raw atomic copy serves the lock-free readers
  // above. ShareSession overwrites the status 1 with the shared session's status.
  m_pSiteRef = pSite;
  m_pSite = pSite.get();
  m_nLinkingStatus = 1;
}
