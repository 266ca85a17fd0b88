#include "netframe/Site.h"

#include <apr_portable.h>
#include <apr_strings.h>
#include <errno.h>
#include <poll.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "netframe/AprThread.h"
#include "netframe/Frame.h"
#include "netframe/NetFrameRegistry.h"
#include "netframe/RZNetFrameProcessorList.h"

std::atomic<apr_interval_time_t> CSite::s_nExchangeTimeLimit(apr_time_from_sec(20));

Deadline CSite::ExchangeDeadline() { return apr_time_now() + s_nExchangeTimeLimit.load(); }

namespace {

constexpr uint32_t kInitialRecvBuffer = 64 * 1024;

void PrintRecvError(const char* pszText) { std::printf("Recv Error:%s\n", pszText); }

std::string AprErrorText(apr_status_t status) {
  char text[128];
  return apr_strerror(status, text, sizeof text);
}

// " (through the SOCKS5 proxy host:port)", for the reasons of a failed connect.
std::string ThroughProxy(const tagPROXY_DATA& proxy) {
  static const char* const kNames[] = {"", "SOCKS4", "SOCKS4A", "SOCKS5", "HTTP"};
  const bool known = proxy.nProxyKind > RZ_PROXY_NONE && proxy.nProxyKind <= RZ_PROXY_HTTP11;
  return std::string(" (through the ") +
         (known ? std::string(kNames[proxy.nProxyKind]) + " proxy "
                : "proxy of unknown kind " + std::to_string(proxy.nProxyKind) + " at ") +
         proxy.szProxyAddr + ":" + std::to_string(proxy.nProxyPort) + ")";
}

// A name field of the handshake reply: up to its NUL or the field's end.
std::string FieldText(const char* pField, size_t nFieldLen) {
  return std::string(pField, strnlen(pField, nFieldLen));
}

// The time left before a deadline (at least 1 µs while any is left, so that
// it never reads as "no limit"), or 0 once it has passed.
apr_interval_time_t TimeLeft(Deadline deadline) {
  const apr_interval_time_t left = deadline - apr_time_now();
  return left > 0 ? left : 0;
}

// Waits until the descriptor can take more bytes; a negative time limit
// waits for ever.
bool WaitWritable(int fd, apr_interval_time_t timeout) {
  pollfd p = {fd, POLLOUT, 0};
  const int ms = timeout < 0 ? -1 : int((timeout + 999) / 1000);
  int n;
  do {
    n = poll(&p, 1, ms);
  } while (n < 0 && errno == EINTR);
  return n > 0;
}

}  // namespace

CSite::CSite()
    : m_nPort(0),
      m_pSocket(nullptr),
      m_pProcessorList(nullptr),
      m_bErrorReported(false),
      m_bSendFailed(false),
      m_nServerIP(0),
      m_proxy(),
      m_pPool(rzfc_detail::CreateOwnPool("CSite: no pool")),
      m_receiveEnded(m_endLock),
      m_bReceiving(false),
      m_receiveThread() {}

CSite::~CSite() {
  delete m_pProcessorList;
  CloseSocket();
  apr_pool_destroy(m_pPool);
}

void CSite::CloseSocket() {
  if (m_pSocket == nullptr) return;
  // Lingering would make the closing thread wait up to 30 s for a peer that
  // stopped reading; whatever is still queued goes out, or not, without it.
  apr_socket_opt_set(m_pSocket, APR_SO_LINGER, 0);
  apr_socket_close(m_pSocket);
  m_pSocket = nullptr;
}

bool CSite::ConnectServer(const char* pszAddress, unsigned nPort, int nTimeLimitMs) {
  if (!ConnectWithProxy(pszAddress, nPort, nTimeLimitMs)) {
    std::perror("Connet server fail!\n");
    return false;
  }
  if (!DoHandshake()) {
    CloseSocket();
    return ConnectFailed(
        "the server did not complete the name handshake (it closed the connection, or did not "
        "answer in time)");
  }
  if (m_pProcessorList == nullptr) m_pProcessorList = new CRZNetFrameProcessorList(this);
  m_bErrorReported = false;
  return true;
}

bool CSite::ConnectFailed(std::string strReason) {
  m_strConnectFailure = std::move(strReason);
  return false;
}

bool CSite::ConnectWithProxy(const char* pszAddress, unsigned nPort, int nTimeLimitMs) {
  m_strServerAddr = pszAddress;
  m_strConnectFailure.clear();
  m_proxy = CurrentProxySetting();  // one copy for the whole connect
  const apr_status_t created = apr_socket_create(&m_pSocket, APR_INET, SOCK_STREAM, 0, m_pPool);
  if (created != APR_SUCCESS) {
    m_pSocket = nullptr;
    return ConnectFailed("no socket: " + AprErrorText(created));
  }
  apr_socket_opt_set(m_pSocket, APR_SO_LINGER, 1);
  apr_socket_opt_set(m_pSocket, APR_SO_REUSEADDR, 1);
  apr_socket_opt_set(m_pSocket, APR_TCP_NODELAY, 1);
  apr_socket_opt_set(m_pSocket, APR_SO_KEEPALIVE, 1);

  bool connected = false;
  if (m_proxy.nProxyKind == RZ_PROXY_NONE) {
    apr_sockaddr_t* pAddr = nullptr;
    apr_status_t status =
        apr_sockaddr_info_get(&pAddr, pszAddress, APR_INET, apr_port_t(nPort), 0, m_pPool);
    if (status != APR_SUCCESS) {
      ConnectFailed("address not resolved: " + AprErrorText(status));
    } else {
      // A time limit of 0 or less means none: a blocking connect.
      if (nTimeLimitMs > 0) {
        apr_socket_timeout_set(m_pSocket, apr_interval_time_t(nTimeLimitMs) * 1000);
        apr_socket_opt_set(m_pSocket, APR_SO_NONBLOCK, 1);
      }
      status = apr_socket_connect(m_pSocket, pAddr);
      connected = status == APR_SUCCESS;
      if (connected) {
        apr_socket_timeout_set(m_pSocket, -1);
      } else {
        const std::string limit = nTimeLimitMs > 0
                                      ? "time limit " + std::to_string(nTimeLimitMs) + " ms"
                                      : "no time limit";
        ConnectFailed(AprErrorText(status) + " (direct, " + limit + ")");
      }
    }
  } else {
    connected = ConnectThroughProxy(pszAddress, nPort);
  }
  if (!connected) CloseSocket();
  return connected;
}

apr_status_t CSite::ResolveTarget(const char* pszAddress) {
  apr_sockaddr_t* pAddr = nullptr;
  const apr_status_t status = apr_sockaddr_info_get(&pAddr, pszAddress, APR_INET, 0, 0, m_pPool);
  if (status == APR_SUCCESS) m_nServerIP = pAddr->sa.sin.sin_addr.s_addr;
  return status;
}

bool CSite::ConnectThroughProxy(const char* pszAddress, unsigned nPort) {
  const std::string via = ThroughProxy(m_proxy);
  apr_status_t status = ResolveTarget(pszAddress);
  if (status != APR_SUCCESS)
    return ConnectFailed("address not resolved: " + AprErrorText(status) + via);
  m_nPort = int(nPort);
  apr_sockaddr_t* pProxyAddr = nullptr;
  status = apr_sockaddr_info_get(&pProxyAddr, m_proxy.szProxyAddr, APR_INET,
                                 apr_port_t(m_proxy.nProxyPort), 0, m_pPool);
  if (status != APR_SUCCESS)
    return ConnectFailed("proxy address not resolved: " + AprErrorText(status) + via);
  // The system's own limit on the TCP connect; each step of the exchange has
  // a deadline, so a proxy that never answers, or trickles, fails the connect.
  status = apr_socket_connect(m_pSocket, pProxyAddr);
  if (status != APR_SUCCESS)
    return ConnectFailed("proxy not reached: " + AprErrorText(status) + via);
  bool accepted = false;
  bool supported = true;
  switch (m_proxy.nProxyKind) {
    case RZ_PROXY_SOCKS4:
      accepted = connect_sock4(m_pSocket);
      break;
    case RZ_PROXY_SOCKS5:
      accepted = connect_sock5(m_pSocket);
      break;
    case RZ_PROXY_HTTP11:
      accepted = connect_http11(m_pSocket);
      break;
    default:  // SOCKS4A and unknown kinds: nothing is sent
      supported = false;
      break;
  }
  apr_socket_timeout_set(m_pSocket, -1);
  if (!supported) return ConnectFailed("proxy kind not supported" + via);
  if (!accepted)
    return ConnectFailed("the proxy refused the connect, or did not answer in time" + via);
  return true;
}

bool CSite::DoHandshake() {
  char request[kHandshakeLen] = {};
  for (int i = 0; i < kHandshakeServerNameLen; ++i) request[i] = char(i);
  if (!SafeSendData(m_pSocket, request, kHandshakeLen, ExchangeDeadline())) return false;
  char reply[kHandshakeLen];
  if (!SafeRecvData(m_pSocket, reply, kHandshakeLen, ExchangeDeadline())) {
    std::perror("Recv dn fail!");
    return false;
  }
  SetDesDN(FieldText(reply, kHandshakeServerNameLen).c_str());
  m_strThisDN = FieldText(reply + kHandshakeServerNameLen, kHandshakeLen - kHandshakeServerNameLen);
  apr_socket_timeout_set(m_pSocket, -1);
  char host[APRMAXHOSTLEN + 1];
  if (apr_gethostname(host, sizeof host, m_pPool) == APR_SUCCESS) m_strHostName = host;
  apr_socket_opt_set(m_pSocket, APR_SO_NONBLOCK, 0);
  return true;
}

bool CSite::Run() {
  std::shared_ptr<CSite>* pRef = new std::shared_ptr<CSite>(shared_from_this());
  {
    MutexLockGuard guard(m_endLock);
    m_bReceiving = true;
  }
  if (StartDetachedThread(&CSite::RecvThread, pRef) == APR_SUCCESS) return true;
  {
    MutexLockGuard guard(m_endLock);
    m_bReceiving = false;
  }
  delete pRef;
  std::perror("Can not Create Recv Thread!\n");
  return false;
}

std::string CSite::GetDesDN() const {
  MutexLockGuard guard(m_nameLock);
  return m_strDesDN;
}

void CSite::SetDesDN(const char* pszDN) {
  MutexLockGuard guard(m_nameLock);
  m_strDesDN = pszDN;
}

void CSite::AddNetFrameProcessor(CRZNetFrameProcessor* pProcessor) {
  if (m_pProcessorList != nullptr) m_pProcessorList->AddNetFrameProcessor(pProcessor);
}

int CSite::Send(const char* pszSrcDN, const char* pszDesDN, const char* pPacket, int nLen) {
  // The socket stays open while anyone can call here (Site.h).
  if (m_pSocket == nullptr || nLen < 0) return -1;
  if (m_strThisDN == pszDesDN) return 0;
  std::unique_ptr<CMsg> frame = BuildFrame(pszSrcDN, pszDesDN, pPacket, DWORD(nLen));
  if (!frame) return -1;
  bool written;
  {
    MutexLockGuard guard(m_writeLock);
    written = SafeSendData(m_pSocket, reinterpret_cast<const char*>(frame->GetStream()),
                           int(frame->GetStreamLen()));
  }
  if (!written) {
    m_bSendFailed = true;
    return -1;
  }
  return int(frame->GetStreamLen());
}

void CSite::DisconnectSession() {
  if (m_pSocket != nullptr) apr_socket_shutdown(m_pSocket, APR_SHUTDOWN_READWRITE);
}

bool CSite::SafeRecvData(apr_socket_t* pSocket, char* pBuf, int n, Deadline deadline) {
  while (n > 0) {
    if (deadline != kNoDeadline) {
      const apr_interval_time_t left = TimeLeft(deadline);
      if (left == 0) {
        PrintRecvError("the exchange's time limit has passed");
        return false;
      }
      apr_socket_timeout_set(pSocket, left);
    }
    apr_size_t got = apr_size_t(n);
    const apr_status_t status = apr_socket_recv(pSocket, pBuf, &got);
    if (status != APR_SUCCESS) {
      PrintRecvError(AprErrorText(status).c_str());
      return false;
    }
    pBuf += got;
    n -= int(got);
  }
  return true;
}

// Written with send(MSG_NOSIGNAL): a write to a connection the peer has
// closed fails instead of raising SIGPIPE, which would end the host process.
bool CSite::SafeSendData(apr_socket_t* pSocket, const char* pBuf, int n, Deadline deadline) {
  apr_os_sock_t fd;
  apr_interval_time_t timeout;
  if (apr_os_sock_get(&fd, pSocket) != APR_SUCCESS ||
      apr_socket_timeout_get(pSocket, &timeout) != APR_SUCCESS)
    return false;
  while (n > 0) {
    if (deadline != kNoDeadline) {
      timeout = TimeLeft(deadline);
      if (timeout == 0) return false;
    }
    const ssize_t sent = ::send(fd, pBuf, size_t(n), MSG_NOSIGNAL);
    if (sent > 0) {
      pBuf += sent;
      n -= int(sent);
    } else if (sent < 0 && errno == EINTR) {
      continue;
    } else if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && timeout != 0 &&
               WaitWritable(fd, timeout)) {
      continue;
    } else {
      return false;
    }
  }
  return true;
}

void CSite::RecvThread(void* pSiteRef) {
  std::unique_ptr<std::shared_ptr<CSite>> ref(static_cast<std::shared_ptr<CSite>*>(pSiteRef));
  CSite& site = **ref;
  {
    MutexLockGuard guard(site.m_endLock);
    site.m_receiveThread = apr_os_thread_current();
  }
  site.ReceiveFrames();
  MutexLockGuard guard(site.m_endLock);
  site.m_bReceiving = false;
  site.m_receiveEnded.notify();
}

bool CSite::WaitForReceiveEnd(apr_interval_time_t limit) {
  const apr_time_t until = apr_time_now() + limit;
  MutexLockGuard guard(m_endLock);
  if (m_bReceiving && apr_os_thread_equal(m_receiveThread, apr_os_thread_current())) return false;
  for (apr_interval_time_t left = limit; m_bReceiving && left > 0; left = until - apr_time_now())
    m_receiveEnded.waitFor(left);
  return !m_bReceiving;
}

// Frame after frame, without a pause between them: the receive blocks while
// nothing waits, so the loop never spins on an idle socket, and a pause
// would only leave the connection behind a server that sends more frames
// than the pause lets through. A processor that must slow reading down
// holds this thread in OnReceiveData, and TCP then holds the server back.
void CSite::ReceiveFrames() {
  std::unique_ptr<char[]> buffer(new char[kInitialRecvBuffer]);
  uint32_t bufferLen = kInitialRecvBuffer;
  for (;;) {
    MSG_HEAD head;
    if (!SafeRecvData(m_pSocket, reinterpret_cast<char*>(&head), sizeof head)) break;
    if (head.cbBlob > kMaxFrameBlob) {
      PrintRecvError("frame length out of bounds");
      break;
    }
    if (head.cbBlob > bufferLen) {  // replaced, never shrunk
      buffer.reset(new char[head.cbBlob]);
      bufferLen = head.cbBlob;
    }
    if (!SafeRecvData(m_pSocket, buffer.get(), int(head.cbBlob))) break;
    // A blob too short for the switch head is dropped; the stream stays in
    // step.
    if (head.cbBlob >= kMinFrameBlob) DeliverFrame(buffer.get(), head.cbBlob);
  }
  if (!m_bErrorReported) {
    m_bErrorReported = true;
    OnSockError();
  }
}

void CSite::DeliverFrame(char* pBlob, uint32_t cbBlob) {
  FrameContent frame;
  if (!ParseFrameBlob(reinterpret_cast<const BYTE*>(pBlob), cbBlob, &frame)) return;
  char* pPacket = pBlob + (frame.pPacket - pBlob);
  bool bFlag = false;
  m_pProcessorList->ReceiveData(frame.pszSrcDN, frame.pszDesDN, pPacket, int(frame.cbPacket),
                                bFlag);
}

void CSite::OnSockError() {
  apr_socket_shutdown(m_pSocket, APR_SHUTDOWN_READWRITE);
  if (m_pProcessorList != nullptr) m_pProcessorList->OnError(-1, "Tcp connection error!");
}
