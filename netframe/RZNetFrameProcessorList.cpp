/*
 * Keeps the processors of one session and routes what its receive thread reads. Each list enters
 * the global list registry for its lifetime. Attaching links a processor under the routing lock,
 * then writes a peer-address packet outside it. Removal unlinks under that lock and ends the
 * processor outside it, through EndProcessors. ReceiveData checks each packet's head against its
 * length, then passes AppFlag 0 to the system handler or other packets to the first processor of
 * their AppFlag. System answers are gathered under the lock and written after it is released.
 */
#include "netframe/RZNetFrameProcessorList.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "common/LittleEndian.h"
#include "netframe/NetFrameRegistry.h"
#include "netframe/RZNetFrameProcessor.h"
#include "netframe/RZTelePacket.h"
#include "netframe/Site.h"

namespace {

// Payload bytes that system packets of each subtype need.
constexpr int kUnregisterPayload = 4;
constexpr int kPeerAddressPayload = 8;
constexpr int kSpeedCheckPayload = 9;  // marker, then an i64 stamp in seconds
constexpr char kSpeedCheckRequest = 0;
constexpr char kSpeedCheckAnswer = 1;

// What a processor that the server unregistered is told before it ends, so
// that its owner forgets it as after a broken connection.
constexpr char kUnregisteredText[] = "Unregistered by server!";

// Whole seconds since the epoch, not milliseconds, so speed checks are measured in seconds.
int64_t GetTickCount() { return int64_t(time(nullptr)); }

}  // namespace

CRZNetFrameProcessorList::CRZNetFrameProcessorList(CSite* pSite)
    : m_bDeleting(false),
      m_nSpeedCheck(0),
      m_PeerAddr(),
      m_pSite(pSite),
      m_nProcessors(0),
      m_pLastRemoved(nullptr),
      m_lstProcessor(10) {
  // The registry lock is a leaf, so nothing else is locked here; the destructor takes the list
  // back out under the same lock.
  MutexLockGuard guard(g_NetFrameRegistryLock);
  g_NetFrameList.AddTail(this);
}

CRZNetFrameProcessorList::~CRZNetFrameProcessorList() {
  MutexLockGuard guard(g_NetFrameRegistryLock);
  RemoveFromList(g_NetFrameList, this);
}

bool CRZNetFrameProcessorList::AddNetFrameProcessor(CRZNetFrameProcessor* pProcessor) {
  {
    MutexLockGuard guard(m_routingLock);
    if (m_bDeleting) return false;
    // Attaching an already attached processor succeeds, but it is not counted again and no
    // peer-address packet is written.
    if (m_lstProcessor.Find(pProcessor) != nullptr) return true;
    pProcessor->m_pProcessorList = this;
    m_lstProcessor.AddTail(pProcessor);
    ++m_nProcessors;
  }
  // _rzfc_StringToIP fills only the first 4 bytes; the zero initialiser keeps the other 4 at 0.
  unsigned char addresses[kPeerAddressPayload] = {};
  _rzfc_StringToIP(m_pSite->GetHostName().c_str(), addresses);
  // Written after the routing lock is released, so a peer that stops reading cannot keep that
  // lock.
  SendSystemPacket(ThisDN(), "", RZ_SYS_PEER_ADDRESS, reinterpret_cast<const char*>(addresses),
                   kPeerAddressPayload);
  return true;
}

int CRZNetFrameProcessorList::DelNetFrameProcessor(CRZNetFrameProcessor* pProcessor,
                                                   bool bSendUnregister, const char* pszDesDN) {
  int left = 0;
  Remove(pProcessor, bSendUnregister, pszDesDN, &left);
  return left;
}

bool CRZNetFrameProcessorList::EndIfAttached(CRZNetFrameProcessor* pProcessor) {
  int left = 0;
  return Remove(pProcessor, false, nullptr, &left);
}

bool CRZNetFrameProcessorList::Remove(CRZNetFrameProcessor* pProcessor, bool bSendUnregister,
                                      const char* pszDesDN, int* pLeft) {
  // The receive thread may be blocked writing to a peer that stopped reading
  // while it holds the routing lock; removing the last processor closes the
  // session anyway, so shut it down first and that write returns.
  if (!bSendUnregister && m_nProcessors.load() == 1 && pProcessor->m_pProcessorList == this) {
    m_pLastRemoved = pProcessor;  // ended here, not by the fan-out the shutdown starts
    m_bDeleting = true;
    m_pSite->DisconnectSession();
  }
  bool unlinked;
  {
    MutexLockGuard guard(m_routingLock);
    unlinked = UnlinkLocked(pProcessor, bSendUnregister, pszDesDN);
    *pLeft = m_lstProcessor.GetCount();
  }
  // The end runs with no framework lock held, so OnError and OnDestroy may take the application's
  // own locks.
  if (unlinked) EndProcessors({pProcessor}, 0, nullptr);
  return unlinked;
}

bool CRZNetFrameProcessorList::Unlink(CRZNetFrameProcessor* pProcessor) {
  MutexLockGuard guard(m_routingLock);
  return UnlinkLocked(pProcessor, false, nullptr);
}

bool CRZNetFrameProcessorList::UnlinkLocked(CRZNetFrameProcessor* pProcessor,
                                            bool bSendUnregister, const char* pszDesDN) {
  const POSITION pos = m_lstProcessor.Find(pProcessor);
  if (pos == nullptr) return false;
  // A closed list writes no unregister packet.
  if (bSendUnregister && !m_bDeleting) {
    const int32_t appFlag = pProcessor->m_nAppFlag;
    // A null or empty name sends the unregister to the session's top-level name.
    const std::string desDN =
        pszDesDN != nullptr && *pszDesDN != '\0' ? pszDesDN : m_pSite->GetTopLevelDN();
    SendSystemPacket(ThisDN(), desDN.c_str(), RZ_SYS_UNREGISTER,
                     reinterpret_cast<const char*>(&appFlag), kUnregisterPayload);
  }
  m_lstProcessor.RemoveAt(pos);
  --m_nProcessors;
  // When the last processor goes, the session is shut down and the list closed. Later packets and
  // attachments are then refused.
  if (m_lstProcessor.IsEmpty()) {
    // The receive thread then ends the session.
    m_pSite->DisconnectSession();
    CloseLocked();
  }
  return true;
}

void CRZNetFrameProcessorList::CloseLocked() { m_bDeleting = true; }

void CRZNetFrameProcessorList::EndProcessors(
    const std::vector<CRZNetFrameProcessor*>& processors, int nCode, const char* pszError) {
  for (CRZNetFrameProcessor* p : processors) {
    // The framework's reference: the object is freed when it is dropped,
    // unless another thread holds the processor.
    const std::shared_ptr<CRZNetFrameProcessor> reference = TakeBackProcessor(p);
    // The processor is marked ended before any callback runs, so a concurrent Send from a holder
    // already fails with -1.
    p->m_bEnded = true;
    if (pszError != nullptr) p->OnError(nCode, pszError);
    p->Destroy(false);
  }
}

void CRZNetFrameProcessorList::OnError(int nCode, const char* pszText) {
  std::vector<CRZNetFrameProcessor*> processors;
  {
    MutexLockGuard guard(m_routingLock);
    // The list is closed first, so ReceiveData and AddNetFrameProcessor refuse everything from
    // here on.
    CloseLocked();
    for (POSITION pos = m_lstProcessor.GetHeadPosition(); pos != nullptr;) {
      const POSITION at = pos;
      CRZNetFrameProcessor* p = m_lstProcessor.GetNext(pos);
      // Example: Remove ends the only processor A. It records A and shuts the session down before
      // taking the routing lock. This fan-out then skips A and leaves it in the list, so Remove
      // unlinks and ends it without OnError.
      if (p == m_pLastRemoved.load()) continue;
      m_lstProcessor.RemoveAt(at);
      --m_nProcessors;
      processors.push_back(p);
    }
  }
  EndProcessors(processors, nCode, pszText);
}

void CRZNetFrameProcessorList::ReceiveData(const char* pszSrcDN, const char* pszDesDN,
                                           char* pPacket, int nLen, bool& bFlag) {
  RZTELEPACKET_HEAD head;
  if (pPacket == nullptr || nLen < int(sizeof head) || m_bDeleting) return;
  std::memcpy(&head, pPacket, sizeof head);
  // The sum is taken in 64 bits so that a large data length cannot overflow. For example, with
  // nLen 100 and a head length of 40, the data length must be exactly 60.
  if (head.nHeadLen < sizeof head || head.nDataLen < 0 ||
      int64_t(head.nHeadLen) + head.nDataLen != nLen)
    return;

  if (head.nAppFlag == 0) {
    CRZNetFrameProcessor* pRemoved = nullptr;
    SystemAnswer answer;
    {
      MutexLockGuard guard(m_routingLock);
      // Checked again under the lock, because the list may have closed after the unlocked check
      // above.
      if (m_bDeleting) return;
      RZNetFrameSystemProcessor(pszSrcDN, pszDesDN, head, pPacket + head.nHeadLen, &pRemoved,
                                &answer);
    }
    // Answers are written only now, with the routing lock released.
    if (answer.nSubType == RZ_SYS_ONLINE_ANSWER)
      SendCheckClientIsOnlinePacket(m_pSite, RZ_SYS_ONLINE_ANSWER);
    else if (answer.nSubType == RZ_SYS_SPEED_CHECK)
      SendSpeedCheckPacket(answer.strDesDN.c_str(), answer.stamp);
    // The unregistered processor is told the code -1 and the text, as after a broken connection.
    if (pRemoved != nullptr) EndProcessors({pRemoved}, -1, kUnregisteredText);
    return;
  }

  // The application packet is delivered with the routing lock held, so OnReceiveData runs under
  // it.
  MutexLockGuard guard(m_routingLock);
  for (POSITION pos = m_lstProcessor.GetHeadPosition(); pos != nullptr;) {
    CRZNetFrameProcessor* p = m_lstProcessor.GetNext(pos);
    if (p->m_nAppFlag != head.nAppFlag) continue;
    // Only the first processor of the AppFlag is asked.
    if (p->IsMyPacket(pszSrcDN, pszDesDN)) p->ReceiveData(pszSrcDN, pszDesDN, pPacket, nLen, bFlag);
    // If IsMyPacket refuses, the packet is dropped and not offered to later processors; a packet
    // with no processor of its AppFlag is dropped as well.
    return;
  }
}

void CRZNetFrameProcessorList::RZNetFrameSystemProcessor(const char* pszSrcDN,
                                                         const char* pszDesDN,
                                                         const RZTELEPACKET_HEAD& head,
                                                         const char* pPayload,
                                                         CRZNetFrameProcessor** pRemoved,
                                                         SystemAnswer* pAnswer) {
  const int n = head.nDataLen;
  switch (head.nSubType) {
    case RZ_SYS_UNREGISTER: {
      // A payload shorter than 4 bytes is ignored.
      if (n < kUnregisterPayload) return;
      const int32_t appFlag = int32_t(LittleEndian::Read32(pPayload));
      for (POSITION pos = m_lstProcessor.GetHeadPosition(); pos != nullptr;) {
        CRZNetFrameProcessor* p = m_lstProcessor.GetNext(pos);
        if (p->m_nAppFlag == appFlag) {
          // Only the first processor of that AppFlag is unlinked. If it was the last one, the list
          // closes. It is ended by the caller after the lock is released.
          UnlinkLocked(p, false, nullptr);
          *pRemoved = p;
          return;
        }
      }
      return;
    }
    case RZ_SYS_ONLINE_CHECK:
      // Only the answer is recorded here; ReceiveData writes it once the lock is released.
      pAnswer->nSubType = RZ_SYS_ONLINE_ANSWER;
      return;
    case RZ_SYS_P2P_INVITE:
      std::perror("Current Version Not support P2P invite!\n");
      return;
    case RZ_SYS_P2P_INVITE_ANSWER:
      std::perror("Current Version Not support P2P On_invite!\n");
      return;
    case RZ_SYS_PEER_ADDRESS:
      if (n >= kPeerAddressPayload) {
        // The name lock is a leaf, so it may be taken while the routing lock is held.
        MutexLockGuard guard(m_nameLock);
        std::memcpy(m_PeerAddr, pPayload, kPeerAddressPayload);
      }
      return;
    case RZ_SYS_SPEED_CHECK: {
      // Only speed checks addressed to this list's name, with the full 9-byte payload, are
      // handled.
      if (ThisDN() != pszDesDN || n < kSpeedCheckPayload) return;
      if (pPayload[0] == kSpeedCheckRequest) {
        // Answered with the request's own stamp.
        pAnswer->nSubType = RZ_SYS_SPEED_CHECK;
        pAnswer->strDesDN = pszSrcDN;
        std::memcpy(pAnswer->stamp, pPayload + 1, sizeof pAnswer->stamp);
      } else {
        const uint64_t stamp = LittleEndian::Read64(pPayload + 1);
        // The unsigned difference is cast back to signed. For example, a stamp of 1000 answered at
        // 1003 stores 3, and a stamp later than now gives a negative value.
        m_nSpeedCheck = int64_t(uint64_t(GetTickCount()) - stamp);
      }
      return;
    }
    default:  // online answers and unlisted subtypes need nothing
      return;
  }
}

void CRZNetFrameProcessorList::SendSystemPacket(const std::string& strSrcDN,
                                                const char* pszDesDN, int nSubType,
                                                const char* pPayload, int nLen) {
  // A zeroed head leaves AppFlag 0, which is what marks a system packet to the receiver.
  RZTELEPACKET_HEAD head = {};
  head.nSubType = uint8_t(nSubType);
  const std::vector<char> packet = BuildTelePacket(head, pPayload, size_t(nLen));
  m_pSite->Send(strSrcDN.c_str(), pszDesDN, packet.data(), int(packet.size()));
}

// The session argument is ignored; the packet goes through m_pSite.
int CRZNetFrameProcessorList::SendCheckClientIsOnlinePacket(CSite*, int nSubType) {
  SendSystemPacket(ThisDN(), "", nSubType, nullptr, 0);
  return 0;
}

int CRZNetFrameProcessorList::SendSpeedCheckPacket(const char* pszDesDN, const char* pStamp) {
  char payload[kSpeedCheckPayload];
  payload[0] = pStamp != nullptr ? kSpeedCheckAnswer : kSpeedCheckRequest;
  if (pStamp != nullptr) {
    // The 8 stamp bytes are copied as they arrived, so the requester reads back its own stamp.
    std::memcpy(payload + 1, pStamp, kSpeedCheckPayload - 1);
  } else {
    LittleEndian::Write64(payload + 1, uint64_t(GetTickCount()));
  }
  SendSystemPacket(ThisDN(), pszDesDN, RZ_SYS_SPEED_CHECK, payload, kSpeedCheckPayload);
  return 1;
}

std::string CRZNetFrameProcessorList::ThisDN() {
  MutexLockGuard guard(m_nameLock);
  return m_strThisDN;
}

void CRZNetFrameProcessorList::SetThisDN(const char* pszDN) {
  MutexLockGuard guard(m_nameLock);
  m_strThisDN = pszDN;
}

void CRZNetFrameProcessorList::GetPeerAddr(unsigned char addr[8]) {
  MutexLockGuard guard(m_nameLock);
  std::memcpy(addr, m_PeerAddr, kPeerAddressPayload);
}

// Example: "1.2.3" gives {1, 2, 3, 0}. A part of 300 keeps its low 8 bits, giving 44. The loop
// stops after the part that follows the last dot.
void _rzfc_StringToIP(const char* pszText, unsigned char ip[4]) {
  std::memset(ip, 0, 4);
  const char* part = pszText;
  for (int i = 0; i < 4 && part != nullptr; ++i) {
    // strtol rather than atoi: the same digits, without overflow.
    ip[i] = static_cast<unsigned char>(static_cast<unsigned long>(std::strtol(part, nullptr, 10)));
    part = std::strchr(part, '.');
    if (part != nullptr) ++part;
  }
}

std::string _rzfc_IPToString(const unsigned char ip[4]) {
  char text[16];
  std::snprintf(text, sizeof text, "%d.%d.%d.%d", ip[0], ip[1], ip[2], ip[3]);
  return text;
}
