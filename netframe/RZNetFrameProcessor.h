// The processor: an application's endpoint in the framework. An application
// derives its class from CRZNetFrameProcessor, gives it a runtime-class record
// (DECLARE_DYNCREATE / IMPLEMENT_DYNCREATE) and registers the record under an
// application flag (AppFlag = high part << 16 | low part; 0 is the
// framework's own). The framework then creates, connects and attaches
// processors of that class and calls them only through the virtual
// operations below.
//
// Lifetime (the rules every thread follows):
// - Until it is attached to a session's list, a processor belongs to its
//   creator, which deletes it (without Destroy) when creation fails.
// - Once attached, the list owns it. Whoever unlinks it from the list under
//   the list's routing lock owns its end: DisconnectIPServer (on the calling
//   thread), the server's unregister packet and the error fan-out after a
//   broken connection (both on the receive thread). The owner runs OnError
//   (fan-out and unregister only), then Destroy (OnDestroy), then deletes it,
//   all without the routing lock, so OnError may take the application's own
//   locks. The application forgets its pointer when OnError returns or
//   OnDestroy runs, and does not call DisconnectIPServer for a processor
//   while its OnError may be running (the client core serialises both under
//   one lock).
// - The registries and the proxy setting have one lock (NetFrameRegistry.h),
//   never held across a connect; it may be taken before a routing lock,
//   never after. Locks nest in this order: registry, routing, the
//   application's own, processor send lock, session write lock.
#ifndef NETFRAME_RZNETFRAMEPROCESSOR_H_
#define NETFRAME_RZNETFRAMEPROCESSOR_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "netframe/BlockingQueue.h"
#include "netframe/Object.h"
#include "netframe/Site.h"

class CRZNetFrameProcessorList;
struct RZTELEPACKET_RECVPACKET;
struct RZTELEPACKET_TRANSALTEFILE;

// One registration: an application class under an AppFlag.
struct RZNETFRAMEPROCESSOR_REGIST {
  int32_t nAppFlag;
  std::string strName;
  std::string strDescription;
  CRuntimeClass* pRuntimeClass;  // not owned
};

class CRZNetFrameProcessor : public CObject {
  DECLARE_DYNCREATE(CRZNetFrameProcessor)

 public:
  CRZNetFrameProcessor();
  // Leaves the live-processor registry and frees every reassembly record.
  virtual ~CRZNetFrameProcessor();
  CRZNetFrameProcessor(const CRZNetFrameProcessor&) = delete;
  CRZNetFrameProcessor& operator=(const CRZNetFrameProcessor&) = delete;

  // --- Callbacks; the base class does nothing. ---
  // The connection broke, or the server unregistered this processor; the
  // processor is destroyed and deleted right after.
  virtual void OnError(int nCode, const char* pszText);
  virtual void OnSendFile(const char* pszDN, const char* pszFile, long nSize, float fPercent);
  virtual void OnReceiveFile(const char* pszDN, const char* pszFile, long nSize, float fPercent);
  // A received file is complete; pData is released after the call.
  virtual bool OnReceiveFileOver(const char* pszDN, const char* pszFile, char* pData, long nSize,
                                 long nDate, long nTime, bool bResult);
  virtual void OnCancelSendFile(const char* pszDN, const char* pszFile);
  virtual void OnCancelReceiveFile(const char* pszDN, const char* pszFile);
  virtual int OnRequestFile(const char* pszDN, const char* pszFile, bool& bAccept);
  virtual void OnSendDataPacket(const char* pszDN, unsigned nSeq, long nTotal, long nSent,
                                int nIndex);
  virtual void OnSendDataPacketOver(const char* pszDN, unsigned nSeq, long nTotal);
  virtual void OnCancelSendPacket(const char* pszDN, unsigned nBufferId);
  virtual void OnCancelReceivePacket(const char* pszDN, unsigned nBufferId);
  // Answers whether the processor may be created; false deletes it.
  virtual bool OnCreate();
  // Asked before a packet is delivered; false drops it.
  virtual bool IsMyPacket(const char* pszSrcDN, const char* pszDesDN);
  // Progress of a segmented packet being received.
  virtual void OnReceiveDataPacket(const char* pszDN, unsigned nSeq, long nTotal, long nReceived,
                                   int nIndex);
  // Every received application packet, on the receive thread with the
  // routing lock held. A positive result with *ppReplyData set asks for a
  // reply packet (the framework refuses to send it: peer-to-peer sends are
  // not supported); bReleaseReply lets the framework delete[] the reply data.
  virtual int OnReceiveData(const char* pszSrcDN, const char* pszDesDN, std::string& strReplyDN,
                            char* pData, int nLen, unsigned nSeq, unsigned& nReplySeq,
                            bool& bFlag, char** ppReplyData, bool& bReleaseReply,
                            int& nReplyFlags, int& nReplyMsgType);
  virtual int OnSendData(std::string& strDesDN, char** ppData, unsigned& nLen, bool& bRelease,
                         int& nFlags, int& nMsgType);
  virtual void OnDataNoAccess(const char* pszDN, char* pData, int nLen, int nSeq,
                              unsigned nHeadLen);
  virtual bool OnDestroy(bool bForce);
  virtual int OnDisconnect(const char* pszDN, char* pszText);
  virtual int OnDisconnect(const char* pszDN, char* pszText, int nCode);

  // --- Registry and connections (any application thread). ---
  static bool RegistClientNetFrameProcessor(int nHigh, int nLow, const char* pszName,
                                            CRuntimeClass* pRuntimeClass,
                                            const char* pszDescription);
  // Creates a processor of the registered class and connects it (or, without
  // stale-entry removal, shares the session of a live processor for the same
  // port and address). Null on failure.
  static CRZNetFrameProcessor* CreateClientNetFrameProcessor(
      int nPort, const char* pszAddress, const char* pszDescription, int nHigh, int nLow,
      CRuntimeClass* pRuntimeClass, bool bRemoveStale, int nTimeLimitMs);
  // Creates the object only (no session).
  static CRZNetFrameProcessor* _CreateClientNetFrameProcessor(int nPort, const char* pszAddress,
                                                              const char* pszDescription,
                                                              int nHigh, int nLow,
                                                              CRuntimeClass* pRuntimeClass);
  // Removes the processor from its session (destroyed and deleted; the
  // session closes with its last processor). Always 0.
  static int DisconnectIPServer(CRZNetFrameProcessor* pProcessor, const char* pszDesDN);
  // Removes every live processor of that AppFlag, port and address; true when
  // one was removed.
  static bool DisconnectIPServer(int nPort, const char* pszAddress, int nHigh, int nLow,
                                 const char* pszDesDN);
  // Sets (a copy) or, with null, clears the process-wide proxy; later
  // connections use it, existing ones are unaffected.
  static void SetProxy(const tagPROXY_DATA* pProxy);

  // --- Members. ---
  // Stores the values and asks OnCreate; true enters the live registry.
  bool Create(int nPort, const char* pszAddress, const char* pszDescription, int nAppFlag,
              const char* pszName);
  // Leaves the live registry, runs OnDestroy and drops file transfers.
  bool Destroy(bool bForce);
  bool DeleteThisNetFrameProcessor();
  // 1 once connected, else 0; the text is not touched.
  int GetLinkingStatus(std::string& strText) const;
  void DisconnectSession();
  std::string GetThisDN() const;
  std::string GetDesDN() const;
  std::string GetIPAddress() const;
  // The name the processor's list uses as source of system packets.
  void SetThisDN(const char* pszDN);
  void SetTopLevelDesDN(const char* pszDN) { m_strName = pszDN; }
  std::string GetTopLevelDesDN() const { return m_strName; }
  int GetAppFlag() const { return m_nAppFlag; }
  int GetPort() const { return m_nPort; }
  const std::string& GetAddress() const { return m_strAddress; }

  // Sends one application packet: sequence 0 takes the next send number;
  // flags may ask for compression and encipherment; a pace of 999999 asks
  // for a video packet, which is refused. The packet is written before the
  // call returns, a payload over 65,535 bytes as segments; there is no
  // queue, so bSynchronous changes nothing. Returns the payload length as
  // sent (after compression or encipherment), the given length when it is 0
  // or less or the processor is deleted (nothing is sent), or -1 when there
  // is no session or the write fails (the processor then has no session).
  int Send(const char* pszDesDN, const char* pData, int nLen, unsigned nSeq = 0,
           bool bSynchronous = true, int nPace = 0, int nFlags = 0, int nMsgType = 0,
           bool bUnused = false);

  // One received application packet, on the receive thread under the routing
  // lock. Returns the length of a reply packet asked for, else 0.
  int ReceiveData(const char* pszSrcDN, const char* pszDesDN, char* pPacket, int nLen,
                  bool& bFlag);

 private:
  friend class CRZNetFrameProcessorList;

  // _CreateClientNetFrameProcessor, removing stale entries first when asked.
  static CRZNetFrameProcessor* CreateObjectFor(int nPort, const char* pszAddress,
                                               const char* pszDescription, int nHigh, int nLow,
                                               CRuntimeClass* pRuntimeClass, bool bRemoveStale);
  // Attaches to the session of the first other live processor for the same
  // port and address; false when there is none or its session is closing.
  bool ShareSession();
  // Writes one framed packet through the session under the send lock held
  // by the caller; on failure the processor drops its session.
  int WritePacket(const char* pszDesDN, const std::vector<char>& packet);
  int SendSegments(const char* pszDesDN, const std::vector<char>& payload, int nFlags,
                   int nMsgType, unsigned nSeq, int nKeyIndex);
  // A segment; answers whether the reassembled payload is ready in *pOut.
  bool ReceiveSegment(const char* pszSrcDN, unsigned nSeq, const char* pPayload, size_t nLen,
                      std::vector<char>* pOut);
  void ReceiveFilePacket(const char* pszSrcDN, const char* pPayload, size_t nLen);
  int SendReply(const std::string& strReplyDN, char* pReply, int nReplyLen, unsigned nReplySeq,
                int nReplyFlags);

  MutexLock m_sendLock;  // serialises this processor's writes and counters
  std::atomic<bool> m_bDeleted;
  CRZNetFrameProcessorList* m_pProcessorList;  // set once, when attached
  std::atomic<CSite*> m_pSite;                 // null until connected, again after a failed write
  int m_nPort;
  int m_nAppFlag;
  std::string m_strAddress;
  std::string m_strDescription;
  std::atomic<int> m_nLinkingStatus;
  int m_nPacketCount;  // under m_sendLock
  unsigned m_nReplySeq;  // under m_sendLock
  unsigned m_nSendSeq;   // under m_sendLock
  // Reassembly of segmented packets and received files; receive thread only.
  std::vector<std::unique_ptr<RZTELEPACKET_RECVPACKET>> m_lstRecvPacket;
  std::vector<std::unique_ptr<RZTELEPACKET_TRANSALTEFILE>> m_lstRecvFile;
  std::string m_strName;
};

// Deletes every registration; live processors are not touched.
void UnRegistAllNetFrameProcessor();

#endif  // NETFRAME_RZNETFRAMEPROCESSOR_H_
