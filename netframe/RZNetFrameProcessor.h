// The processor: an application's endpoint in the framework. An application
// derives its class from CRZNetFrameProcessor, gives it a runtime-class record
// (DECLARE_DYNCREATE / IMPLEMENT_DYNCREATE) and registers the record under an
// application flag (AppFlag = high part << 16 | low part; 0 is the
// framework's own). The framework then creates, connects and attaches
// processors of that class and calls them only through the virtual
// operations below.
//
// Lifetime (the rules every thread follows):
// - A processor belongs to its creator until CreateClientNetFrameProcessor
//   hands it out; a creation that fails deletes it without Destroy.
// - Handing out, on the creator's thread and before the session's receive
//   thread can reach the processor: it is attached to its session's list,
//   entered into the framework's set of handed-out processors (which keeps
//   one shared reference to it) and given to the creator's binder. So the
//   creator binds its own state before the framework may call or end it.
// - A handed-out processor ends exactly once, by whoever unlinks it from its
//   list under the routing lock: DisconnectIPServer (calling thread), the
//   server's unregister packet or the error fan-out after a broken
//   connection (receive thread). Its end takes it out of the handed-out set
//   and marks it ended, then runs OnError (fan-out and unregister only) and
//   Destroy (OnDestroy) with no framework lock held, then drops the
//   framework's reference. The application forgets its pointer when OnError
//   or OnDestroy runs.
// - The object, and the session it sends through, are freed with the last
//   reference: the framework's, or a hold that a thread took with Hold (or
//   kept from the binder). A thread that holds a processor may call it at
//   any time: once ended, Send fails cleanly (-1) and writes nothing.
// - DisconnectIPServer and Hold look the processor up in the handed-out set
//   under the registry lock and do nothing, or give nothing, once it has
//   ended. A pointer that is not held may be freed at any moment after its
//   end: pass them only pointers you hold (a freed address can be reused by
//   a new processor).
// - Locks: the registry lock (NetFrameRegistry.h), a session's name lock
//   (Site.h) and its list's name lock (RZNetFrameProcessorList.h) are
//   leaves, taken with no other lock taken inside them.
//   Otherwise locks nest in this order: routing, the application's own,
//   processor send lock, session write lock.
#ifndef NETFRAME_RZNETFRAMEPROCESSOR_H_
#define NETFRAME_RZNETFRAMEPROCESSOR_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "netframe/BlockingQueue.h"
#include "netframe/Object.h"
#include "netframe/Site.h"

class CRZNetFrameProcessor;
class CRZNetFrameProcessorList;
class CReassemblyBuffer;
struct RZTELEPACKET_RECVPACKET;
struct RZTELEPACKET_TRANSALTEFILE;

// One registration: an application class under an AppFlag.
struct RZNETFRAMEPROCESSOR_REGIST {
  int32_t nAppFlag;
  std::string strName;
  std::string strDescription;
  CRuntimeClass* pRuntimeClass;  // not owned
};

// What a creator does with its new processor before the framework may call
// or end it: binds its own state, and keeps the reference if it wants a hold.
typedef std::function<void(const std::shared_ptr<CRZNetFrameProcessor>&)> ProcessorBinder;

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
  // port and address); a time limit of 0 or less means none. The binder, if
  // any, runs before the framework may call or end the processor (see
  // Lifetime). Null on failure, after which the processor no longer exists,
  // even when the binder ran; with pFailure, the reason goes there, in
  // English (CSite::GetConnectFailure for a failed connect). The pointer
  // returned may already be freed when the call returns (a connection can
  // break at once): use it only through a hold (the binder's reference, or
  // Hold).
  static CRZNetFrameProcessor* CreateClientNetFrameProcessor(
      int nPort, const char* pszAddress, const char* pszDescription, int nHigh, int nLow,
      CRuntimeClass* pRuntimeClass, bool bRemoveStale, int nTimeLimitMs,
      const ProcessorBinder& bind = ProcessorBinder(), std::string* pFailure = nullptr);
  // Creates the object only (no session).
  static CRZNetFrameProcessor* _CreateClientNetFrameProcessor(int nPort, const char* pszAddress,
                                                              const char* pszDescription,
                                                              int nHigh, int nLow,
                                                              CRuntimeClass* pRuntimeClass);
  // A hold on a handed-out processor that has not ended: while it is kept
  // the processor and its session are not freed. Empty once it has ended.
  static std::shared_ptr<CRZNetFrameProcessor> Hold(CRZNetFrameProcessor* pProcessor);
  // Ends the processor (unlinked, Destroy, freed with its last reference;
  // the session closes with its last processor, shut down before the
  // routing lock is awaited, so that a write blocked on a peer that stopped
  // reading returns). Does nothing for a processor that has already ended.
  // Pass a processor you hold (see Lifetime). Always 0.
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
  // True once the processor's end has begun (see Lifetime).
  bool IsEnded() const { return m_bEnded.load(); }
  // After the processor's end: waits until its session's receive thread has
  // ended the session's life on the wire (when this processor was its last),
  // at most limit. True when it has, or when there is no session; false on
  // the receive thread itself.
  bool WaitForSessionEnd(apr_interval_time_t limit);
  int GetPort() const { return m_nPort; }
  const std::string& GetAddress() const { return m_strAddress; }
  // The list the processor is attached to (null until then). It lives as
  // long as the processor's session, which a held processor keeps.
  CRZNetFrameProcessorList* GetProcessorList() const { return m_pProcessorList.load(); }

  // A DES key of the processor's own: at most its first 2 bytes are kept.
  // How packets enciphered under such a key would carry their lengths is
  // not settled, so a processor with one sends no enciphered packet (Send
  // refuses) and drops every enciphered packet it receives.
  void SetDESKey(const char* pszKey, int nLen);
  // The data its session holds back unwritten: 0, since every write is
  // made before Send returns; -1 without a session.
  int GetBufferDataCount() const;
  // Whether sending is held up. Packets are never queued, so: whether n is
  // below GetBufferDataCount().
  bool IsSendingBufferData(int n) const;
  // Does nothing: the framework keeps no log.
  void LogMessage(bool bShow, int nLevel, const char* pszText);

  // Sends one application packet, from any thread that holds the processor
  // (see Lifetime): sequence 0 takes the next send number;
  // flags may ask for compression and encipherment; a pace of 999999 asks
  // for a video packet, which is refused. The packet is written before the
  // call returns, a payload over 65,535 bytes as segments; there is no
  // queue, so bSynchronous changes nothing. Returns the payload length as
  // sent (after compression or encipherment), the given length when it is 0
  // or less or the processor is deleted (nothing is sent), or -1 when there
  // is no session, the processor has ended or the write fails (the
  // processor then has no session), and when encipherment is asked of a
  // processor with a key of its own (nothing is sent).
  int Send(const char* pszDesDN, const char* pData, int nLen, unsigned nSeq = 0,
           bool bSynchronous = true, int nPace = 0, int nFlags = 0, int nMsgType = 0,
           bool bUnused = false);

  // One received application packet, on the receive thread under the routing
  // lock. Returns the length of a reply packet asked for, else 0.
  int ReceiveData(const char* pszSrcDN, const char* pszDesDN, char* pPacket, int nLen,
                  bool& bFlag);

 private:
  friend class CRZNetFrameProcessorList;

  // _CreateClientNetFrameProcessor, removing stale entries first when asked;
  // the reason of a failure goes to pFailure when it is not null.
  static CRZNetFrameProcessor* CreateObjectFor(int nPort, const char* pszAddress,
                                               const char* pszDescription, int nHigh, int nLow,
                                               CRuntimeClass* pRuntimeClass, bool bRemoveStale,
                                               std::string* pFailure);
  // Attaches a processor held by the caller and handed out to the session of
  // the first other live processor for the same port and address; false when
  // there is none or its session is closing (the processor then stays
  // unattached).
  static bool ShareSession(const std::shared_ptr<CRZNetFrameProcessor>& pProcessor);
  // Makes a connected session the processor's own: linking status 1, the
  // session kept alive while the processor lives.
  void UseSession(const std::shared_ptr<CSite>& pSite);
  // Keeps the bytes all pending reassemblies hold within their cap when
  // pGrowing grows by nGrowth: the oldest others are dropped (segments
  // first, then files). The growing one always fits, being within the cap.
  void MakeRoomToGrow(const CReassemblyBuffer* pGrowing, int64_t nGrowth);
  // Writes one framed packet through the session under the send lock held
  // by the caller; on failure the processor drops its session.
  int WritePacket(const char* pszDesDN, const std::vector<char>& packet)
      QLX_REQUIRES(m_sendLock);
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
  std::atomic<bool> m_bEnded;
  std::atomic<CRZNetFrameProcessorList*> m_pProcessorList;  // set once, when attached
  std::atomic<CSite*> m_pSite;                 // null until connected, again after a failed write
  // Keeps the session alive; set once, under the registry lock, when the
  // processor is given its session.
  std::shared_ptr<CSite> m_pSiteRef;
  int m_nPort;
  int m_nAppFlag;
  std::string m_strAddress;
  std::string m_strDescription;
  std::atomic<int> m_nLinkingStatus;
  int m_nPacketCount QLX_GUARDED_BY(m_sendLock);
  unsigned m_nReplySeq QLX_GUARDED_BY(m_sendLock);
  unsigned m_nSendSeq QLX_GUARDED_BY(m_sendLock);
  char m_szDESKey[64] QLX_GUARDED_BY(m_sendLock);
  std::atomic<int> m_nDESKeyLen;  // 0: no key of its own
  // Reassembly of segmented packets and received files; receive thread only.
  std::vector<std::unique_ptr<RZTELEPACKET_RECVPACKET>> m_lstRecvPacket;
  std::vector<std::unique_ptr<RZTELEPACKET_TRANSALTEFILE>> m_lstRecvFile;
  std::string m_strName;
};

// Deletes every registration; live processors are not touched.
void UnRegistAllNetFrameProcessor();

#endif  // NETFRAME_RZNETFRAMEPROCESSOR_H_
