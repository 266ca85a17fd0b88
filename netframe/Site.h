// One TCP session of the framework: the socket to a server, opened directly or
// through a SOCKS4, SOCKS5 or HTTP/1.1 CONNECT proxy, the 256-byte name
// handshake that names both ends, the receive thread that reads frames one
// after the other, without a pause between them, and hands them to the
// session's processor list, and the writing of frames.
//
// Lifetime (the rules every thread follows):
// - A session is shared (std::shared_ptr) by its receive thread and by every
//   processor attached to it (RZNetFrameProcessor.h), and freed with the
//   last of them; its destructor closes the socket and deletes the list. So
//   no write can reach a descriptor that another session has reused, and a
//   processor that a thread still holds can always reach its session.
// - Until Run has started the receive thread, only the creator uses it.
// - The receive thread ends the session's life on the wire: after a broken
//   connection, or after its last processor left (DisconnectSession shuts
//   the socket down, which makes the receive fail), it shuts the socket down
//   and hands every processor still attached to the error fan-out, then
//   drops its reference.
// - Exchanges before the receive thread runs (each proxy step, the
//   handshake's send and its receive) each have one deadline, however the
//   peer trickles its bytes.
#ifndef NETFRAME_SITE_H_
#define NETFRAME_SITE_H_

#include <apr_network_io.h>
#include <apr_portable.h>
#include <apr_pools.h>
#include <apr_time.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "netframe/BlockingQueue.h"
#include "netframe/Object.h"

class CRZNetFrameProcessor;
class CRZNetFrameProcessorList;

// Proxy kinds of tagPROXY_DATA.
enum {
  RZ_PROXY_NONE = 0,
  RZ_PROXY_SOCKS4 = 1,
  RZ_PROXY_SOCKS4A = 2,  // not supported: a connect through it fails
  RZ_PROXY_SOCKS5 = 3,
  RZ_PROXY_HTTP11 = 4,
};

// The process-wide proxy setting (CRZNetFrameProcessor::SetProxy).
struct tagPROXY_DATA {
  int32_t nProxyKind;
  char szProxyAddr[32];
  int32_t nProxyPort;  // used as 16 bits
  char szProxyUserName[32];
  char szProxyPassword[32];
};

// Size of the name handshake in each direction, and of its two name fields.
constexpr int kHandshakeLen = 256;
constexpr int kHandshakeServerNameLen = 100;

// A frame announcing a blob shorter than the switch head is read and
// dropped; one beyond the cap breaks the connection.
constexpr uint32_t kMinFrameBlob = 16;
constexpr uint32_t kMaxFrameBlob = 64u << 20;

// An absolute time (apr_time_now() units) by which an exchange must be done.
typedef apr_time_t Deadline;
constexpr Deadline kNoDeadline = 0;

class CSite : public CObject, public std::enable_shared_from_this<CSite> {
 public:
  CSite();
  virtual ~CSite();
  CSite(const CSite&) = delete;
  CSite& operator=(const CSite&) = delete;

  // Time limit of each exchange: each proxy step, the handshake's send and
  // its receive: 20 s. Tests shorten it.
  static std::atomic<apr_interval_time_t> s_nExchangeTimeLimit;
  // The deadline of an exchange that starts now.
  static Deadline ExchangeDeadline();

  // Connects (directly, or through the process-wide proxy as it stands at
  // the start), performs the name handshake and creates the processor list.
  // The creator then attaches its first processor and calls Run, so that the
  // receive thread never meets a session without it. False leaves no socket
  // and a reason in GetConnectFailure.
  bool ConnectServer(const char* pszAddress, unsigned nPort, int nTimeLimitMs);
  // Why the last connect failed, in English: the step (address lookup,
  // direct or proxy connect, proxy exchange, name handshake), the proxy if
  // any, and the system's error text where it gave one. Empty after a
  // success. The creator's, before Run.
  const std::string& GetConnectFailure() const { return m_strConnectFailure; }

  // Socket creation and connection only (directly or through the proxy).
  bool ConnectWithProxy(const char* pszAddress, unsigned nPort, int nTimeLimitMs);

  // The proxy exchanges on a socket already connected to the proxy.
  bool connect_sock4(apr_socket_t* pSocket);
  bool connect_sock5(apr_socket_t* pSocket);
  bool connect_http11(apr_socket_t* pSocket);

  // Starts the receive thread, which shares the session from then on (the
  // session must be owned by a std::shared_ptr). False when no thread could
  // be started.
  bool Run();
  // Waits until the receive thread has ended the session's life on the wire
  // (its last use of the socket), at most limit; true when it has, or never
  // ran. False at once on the receive thread itself.
  bool WaitForReceiveEnd(apr_interval_time_t limit);

  // Frames one application packet and writes it whole. Returns the bytes
  // written, 0 when addressed to this client's own name (nothing is
  // written), or -1 when the write fails.
  virtual int Send(const char* pszSrcDN, const char* pszDesDN, const char* pPacket, int nLen);

  // Shuts the socket down in both directions; the receive thread then ends
  // the session.
  void DisconnectSession();

  void AddNetFrameProcessor(CRZNetFrameProcessor* pProcessor);
  CRZNetFrameProcessorList* GetProcessorList() const { return m_pProcessorList; }

  // The names the handshake gave. This client's is read-only once the
  // receive thread runs; the server's, which is also the top-level name, may
  // be replaced at any time (SetDesDN), under a lock of its own that is
  // taken with no other lock inside it.
  std::string GetThisDN() const { return m_strThisDN; }
  std::string GetDesDN() const;
  std::string GetTopLevelDN() const { return GetDesDN(); }
  void SetDesDN(const char* pszDN);
  std::string GetHostName() const { return m_strHostName; }

  // Receive or send exactly n bytes, looping over partial transfers, by the
  // deadline if there is one (otherwise with the socket's own time limit);
  // a count of 0 or less succeeds at once. A failed receive prints
  // "Recv Error:%s\n" on standard output.
  static bool SafeRecvData(apr_socket_t* pSocket, char* pBuf, int n,
                           Deadline deadline = kNoDeadline);
  static bool SafeSendData(apr_socket_t* pSocket, const char* pBuf, int n,
                           Deadline deadline = kNoDeadline);

  // Checks one received frame blob and routes its packet to the processor
  // list (receive thread). pBlob is the receive buffer, which the processors
  // may change while they decode it.
  void DeliverFrame(char* pBlob, uint32_t cbBlob);

  // How far a proxy's HTTP reply head (the first nLen bytes) has got.
  enum HttpReplyState { kHttpReplyIncomplete, kHttpReplyAccepted, kHttpReplyRefused };
  static HttpReplyState CheckHttpReplyHead(const char* pszText, size_t nLen);

 private:
  // The argument is a heap copy of a reference to the session.
  static void RecvThread(void* pSiteRef);
  // Reads and routes frames until a receive fails.
  void ReceiveFrames();
  // After a broken connection, on the receive thread: the socket is shut
  // down, then the error fan-out.
  void OnSockError();
  bool ConnectThroughProxy(const char* pszAddress, unsigned nPort);
  bool DoHandshake();
  // m_nServerIP from the target's first IPv4 address.
  apr_status_t ResolveTarget(const char* pszAddress);
  // Keeps the reason of a failed connect; false.
  bool ConnectFailed(std::string strReason);
  void CloseSocket();

  std::string m_strHostName;
  int m_nPort;
  std::string m_strThisDN;
  mutable MutexLock m_nameLock;
  std::string m_strDesDN QLX_GUARDED_BY(m_nameLock);
  apr_socket_t* m_pSocket;
  CRZNetFrameProcessorList* m_pProcessorList;
  bool m_bErrorReported;
  std::atomic<bool> m_bSendFailed;
  std::string m_strServerAddr;
  std::string m_strConnectFailure;
  uint32_t m_nServerIP;       // network byte order; proxy connections only
  tagPROXY_DATA m_proxy;      // the proxy setting this connect uses
  apr_pool_t* m_pPool;
  // Frames from several writers (processors sharing the session, system
  // answers from the receive thread) never interleave on the socket.
  MutexLock m_writeLock;
  // Whether the receive thread runs, and its identity.
  MutexLock m_endLock;
  ConditionWrapper m_receiveEnded;
  bool m_bReceiving QLX_GUARDED_BY(m_endLock);
  apr_os_thread_t m_receiveThread QLX_GUARDED_BY(m_endLock);
};

#endif  // NETFRAME_SITE_H_
