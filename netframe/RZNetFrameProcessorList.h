// The processors of one session, in the order they were attached: routes
// every application packet the session's receive thread reads to the first
// processor of its AppFlag, answers the framework's system packets (AppFlag
// 0), removes processors, and closes the session when its last one is gone.
//
// The routing lock guards the processor list; it is held while a packet is
// routed and delivered (so OnReceiveData runs under it) and while processors
// are attached or unlinked, and never while the list itself writes (peer
// addresses, system answers), so that a peer that stops reading cannot keep
// it. Unlinked processors are ended outside it (RZNetFrameProcessor.h).
// Once closed (last processor removed, or connection broken) the list
// refuses every packet and every new processor. The list lives as long as
// its session, which lives as long as its receive thread and every
// processor attached to it.
#ifndef NETFRAME_RZNETFRAMEPROCESSORLIST_H_
#define NETFRAME_RZNETFRAMEPROCESSORLIST_H_

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "netframe/BlockingQueue.h"
#include "netframe/clist.h"

class CRZNetFrameProcessor;
class CSite;
struct RZTELEPACKET_HEAD;

// Subtypes of system packets (byte 2 of the head, AppFlag 0).
enum {
  RZ_SYS_UNREGISTER = 0,
  RZ_SYS_ONLINE_CHECK = 2,
  RZ_SYS_ONLINE_ANSWER = 3,
  RZ_SYS_P2P_INVITE = 4,
  RZ_SYS_P2P_INVITE_ANSWER = 5,
  RZ_SYS_PEER_ADDRESS = 6,
  RZ_SYS_SPEED_CHECK = 7,
};

typedef CList<CRZNetFrameProcessor*, CRZNetFrameProcessor*> CRZNetFrameProcessorPtrList;

class CRZNetFrameProcessorList {
 public:
  explicit CRZNetFrameProcessorList(CSite* pSite);
  virtual ~CRZNetFrameProcessorList();
  CRZNetFrameProcessorList(const CRZNetFrameProcessorList&) = delete;
  CRZNetFrameProcessorList& operator=(const CRZNetFrameProcessorList&) = delete;

  // Attaches a processor (and announces the peer addresses). False when the
  // list is closed; the processor then still belongs to the caller.
  bool AddNetFrameProcessor(CRZNetFrameProcessor* pProcessor);

  // Ends the processor when it is still attached: unlinked (after writing
  // an unregister packet to pszDesDN, or to the session's top-level name
  // when it is empty, when asked to), then Destroy, then the framework's
  // reference is dropped. When it is the last one the session is shut down,
  // before the routing lock is awaited unless an unregister packet must go
  // out first. Returns the number of processors left. The caller holds the
  // processor (RZNetFrameProcessor.h).
  int DelNetFrameProcessor(CRZNetFrameProcessor* pProcessor, bool bSendUnregister,
                           const char* pszDesDN);
  // The same without an unregister packet; true when it was attached.
  bool EndIfAttached(CRZNetFrameProcessor* pProcessor);

  // Unlinks the processor when it is attached, without ending it (the caller
  // then owns its end), shutting the session down when it was the last one.
  bool Unlink(CRZNetFrameProcessor* pProcessor);

  // The end of processors unlinked by the caller, with no lock held: out of
  // the handed-out set, marked ended, OnError (when pszError is set),
  // Destroy, and the framework's reference dropped.
  static void EndProcessors(const std::vector<CRZNetFrameProcessor*>& processors, int nCode,
                            const char* pszError);

  // Routes one received application packet (receive thread): packets whose
  // lengths disagree with their head, or that arrive once the list is
  // closed, are dropped. System packets are answered after the routing lock
  // is released.
  void ReceiveData(const char* pszSrcDN, const char* pszDesDN, char* pPacket, int nLen,
                  bool& bFlag);

  // The error fan-out after a broken connection (receive thread): closes the
  // list, then for each processor OnError, Destroy and deletion (except the
  // one whose removal closed the session).
  virtual void OnError(int nCode, const char* pszText);

  // Sets the source name of system packets. The name and the peer
  // addresses have a lock of their own, a leaf, so this, the two below and
  // GetPeerAddr may be called with the routing lock held (from
  // OnReceiveData, for one).
  void SetThisDN(const char* pszDN) QLX_EXCLUDES(m_nameLock);

  // System packets written through the list's session from the source name
  // of system packets; the list writes its own answers with them too.
  // A head-only packet of the subtype to the empty name; the session given
  // is not read (the list's own is used). Always 0.
  int SendCheckClientIsOnlinePacket(CSite* pSite, int nSubType) QLX_EXCLUDES(m_nameLock);
  // A speed check to the name: with the 8 bytes of a stamp, the answer
  // (marker 1, that stamp); with none (null), a request (marker 0, the
  // current time in seconds). Always 1.
  int SendSpeedCheckPacket(const char* pszDesDN, const char* pStamp) QLX_EXCLUDES(m_nameLock);

  // Seconds between the last answered speed check and its request.
  int64_t GetSpeedCheck() const { return m_nSpeedCheck.load(); }
  // The addresses of the last peer-address packet received.
  void GetPeerAddr(unsigned char addr[8]) QLX_EXCLUDES(m_nameLock);

 private:
  // A system packet to write once the routing lock is released.
  struct SystemAnswer {
    int nSubType = -1;     // -1: none
    std::string strDesDN;  // of a speed-check answer
    char stamp[8] = {};    // of a speed-check answer
  };

  bool Remove(CRZNetFrameProcessor* pProcessor, bool bSendUnregister, const char* pszDesDN,
              int* pLeft);
  // Unlinks the processor, writing an unregister packet first when asked;
  // shuts the session down when the list became empty. False when the
  // processor was not attached.
  bool UnlinkLocked(CRZNetFrameProcessor* pProcessor, bool bSendUnregister,
                    const char* pszDesDN) QLX_REQUIRES(m_routingLock);
  // Refuses every packet and processor from now on.
  void CloseLocked() QLX_REQUIRES(m_routingLock);
  // Handles one system packet; an unregistered processor is handed out in
  // *pRemoved, and what to answer in *pAnswer.
  void RZNetFrameSystemProcessor(const char* pszSrcDN, const char* pszDesDN,
                                 const RZTELEPACKET_HEAD& head, const char* pPayload,
                                 CRZNetFrameProcessor** pRemoved, SystemAnswer* pAnswer)
      QLX_REQUIRES(m_routingLock);
  // Frames a system packet of the subtype and writes it from the source name.
  void SendSystemPacket(const std::string& strSrcDN, const char* pszDesDN, int nSubType,
                        const char* pPayload, int nLen);
  std::string ThisDN() QLX_EXCLUDES(m_nameLock);

  std::atomic<bool> m_bDeleting;  // closed for good
  MutexLock m_routingLock;
  std::atomic<int64_t> m_nSpeedCheck;
  MutexLock m_nameLock;  // a leaf: no other lock is taken inside it
  std::string m_strThisDN QLX_GUARDED_BY(m_nameLock);
  unsigned char m_PeerAddr[8] QLX_GUARDED_BY(m_nameLock);
  CSite* const m_pSite;  // the owner; it outlives the list
  std::atomic<int> m_nProcessors;  // the count of m_lstProcessor, read without the lock
  // The last processor, whose removal shut the session down before taking
  // the routing lock: the error fan-out that the shutdown starts leaves it
  // to its remover (so it gets no OnError).
  std::atomic<CRZNetFrameProcessor*> m_pLastRemoved;
  CRZNetFrameProcessorPtrList m_lstProcessor QLX_GUARDED_BY(m_routingLock);
};

// Dotted decimal text to 4 bytes: each of at most 4 parts as atoi reads it
// (low 8 bits); missing parts stay 0.
void _rzfc_StringToIP(const char* pszText, unsigned char ip[4]);
// "%d.%d.%d.%d" of 4 bytes, first byte first.
std::string _rzfc_IPToString(const unsigned char ip[4]);

#endif  // NETFRAME_RZNETFRAMEPROCESSORLIST_H_
