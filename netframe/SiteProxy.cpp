// The proxy exchanges of a session: SOCKS4, SOCKS5 (with user name and
// password) and HTTP/1.1 CONNECT (with Basic authorisation), each on a socket
// already connected to the proxy. Every step (a request sent, a reply read
// whole) has its own deadline, however slowly the proxy trickles.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "netframe/CBase64Coding.h"
#include "netframe/FrameworkAssert.h"
#include "netframe/RZNetFrameProcessorList.h"
#include "netframe/Site.h"

namespace {

// These are the SOCKS protocols' own codes: versions, the connect command, SOCKS4's granted reply,
// SOCKS5's methods and address types.
constexpr unsigned char kSocks4Version = 4;
constexpr unsigned char kSocks4Granted = 90;
constexpr unsigned char kSocks5Version = 5;
constexpr unsigned char kSocksConnect = 1;
constexpr unsigned char kSocks5NoAuth = 0;
constexpr unsigned char kSocks5UserPass = 2;
constexpr unsigned char kSocks5AddrIPv4 = 1;
constexpr unsigned char kSocks5AddrName = 3;
constexpr unsigned char kSocks5AddrIPv6 = 4;
// Room for the proxy's HTTP reply head and its terminating NUL.
constexpr size_t kHttpReplyBuffer = 256;

typedef std::vector<unsigned char> Bytes;

// Each send takes a fresh deadline, so sending a request is an exchange step of its own.
bool SendBytes(apr_socket_t* pSocket, const Bytes& bytes) {
  return CSite::SafeSendData(pSocket, reinterpret_cast<const char*>(bytes.data()),
                             int(bytes.size()), CSite::ExchangeDeadline());
}

// The deadline comes from the caller, so the two reads of one SOCKS5 reply share a single one.
bool RecvBytes(apr_socket_t* pSocket, unsigned char* pBuf, int n, Deadline deadline) {
  return CSite::SafeRecvData(pSocket, reinterpret_cast<char*>(pBuf), n, deadline);
}

// Writes the port big-endian, low 16 bits only: 8080 (0x1F90) appends 0x1F, then 0x90.
void AppendPort(Bytes& bytes, int nPort) {
  bytes.push_back(static_cast<unsigned char>((unsigned(nPort) >> 8) & 0xFF));
  bytes.push_back(static_cast<unsigned char>(unsigned(nPort) & 0xFF));
}

// A SOCKS5 length-prefixed text.
void AppendCountedText(Bytes& bytes, const std::string& text) {
  // The count is one byte; connect_sock5 rejects a longer server name before it gets here.
  RZ_ASSERT_TEXT(text.size() <= 255, "strlen(text)<=255");
  bytes.push_back(static_cast<unsigned char>(text.size()));
  bytes.insert(bytes.end(), text.begin(), text.end());
}

}  // namespace

// Needs m_nPort and m_nServerIP set by ConnectThroughProxy; the 8-byte reply grants the connect
// only when its first byte is 0 and its second 90.
bool CSite::connect_sock4(apr_socket_t* pSocket) {
  Bytes request = {kSocks4Version, kSocksConnect};
  AppendPort(request, m_nPort);
  const unsigned char* ip = reinterpret_cast<const unsigned char*>(&m_nServerIP);
  request.insert(request.end(), ip, ip + 4);
  request.push_back(0);  // empty user id
  unsigned char reply[8];
  if (!SendBytes(pSocket, request) ||
      !RecvBytes(pSocket, reply, sizeof reply, ExchangeDeadline()))
    return false;
  return reply[0] == 0 && reply[1] == kSocks4Granted;
}

bool CSite::connect_sock5(apr_socket_t* pSocket) {
  // Offers two methods, user name and password first; the proxy answers with its version and the
  // method it chose.
  const Bytes greeting = {kSocks5Version, 2, kSocks5UserPass, kSocks5NoAuth};
  unsigned char choice[2];
  if (!SendBytes(pSocket, greeting) || !RecvBytes(pSocket, choice, 2, ExchangeDeadline()))
    return false;
  if (choice[0] != kSocks5Version) return false;
  if (choice[1] == kSocks5UserPass) {
    // Sub-negotiation version 1 with the counted user name and password; only the second reply
    // byte, 0 for success, is checked.
    Bytes auth = {1};
    AppendCountedText(auth, m_proxy.szProxyUserName);
    AppendCountedText(auth, m_proxy.szProxyPassword);
    unsigned char status[2];
    if (!SendBytes(pSocket, auth) || !RecvBytes(pSocket, status, 2, ExchangeDeadline()))
      return false;
    if (status[1] != 0) return false;
  } else if (choice[1] != kSocks5NoAuth) {
    return false;
  }

  Bytes request = {kSocks5Version, kSocksConnect, 0};
  // A held IPv4 address goes as four bytes; otherwise the server name goes as counted text, for
  // the proxy to resolve.
  if (m_nServerIP != 0) {
    request.push_back(kSocks5AddrIPv4);
    const unsigned char* ip = reinterpret_cast<const unsigned char*>(&m_nServerIP);
    request.insert(request.end(), ip, ip + 4);
  } else {
    if (m_strServerAddr.size() > 255) return false;
    request.push_back(kSocks5AddrName);
    AppendCountedText(request, m_strServerAddr);
  }
  AppendPort(request, m_nPort);
  // The reply: version, status, reserved, address type, then the bound
  // address (its first byte already read here) and port.
  unsigned char reply[5 + 255 + 2];
  if (!SendBytes(pSocket, request)) return false;
  const Deadline deadline = ExchangeDeadline();
  if (!RecvBytes(pSocket, reply, 5, deadline)) return false;
  if (reply[0] != kSocks5Version || reply[1] != 0) return false;
  // rest counts what follows the five bytes already read: IPv4 4 - 1 + 2 = 5, IPv6 17, a name its
  // length byte (reply[4]) plus the 2-byte port; at most 257, which fits the buffer.
  int rest;
  switch (reply[3]) {
    case kSocks5AddrIPv4:
      rest = 4 - 1 + 2;
      break;
    case kSocks5AddrIPv6:
      rest = 16 - 1 + 2;
      break;
    case kSocks5AddrName:
      rest = reply[4] + 2;
      break;
    default:
      return false;
  }
  // The bound address and port are read and not used, so that the tunnel's data starts right after
  // them.
  return RecvBytes(pSocket, reply + 5, rest, deadline);
}

// The version prefix is compared only as far as nLen reaches, so "HTT" still counts as incomplete;
// "HTTP/1.1 407 x\r\n" is refused, and "HTTP/1.1 200 OK\r\n\r\n" is accepted.
CSite::HttpReplyState CSite::CheckHttpReplyHead(const char* pszText, size_t nLen) {
  static const char kVersion[] = "HTTP/";
  if (std::strncmp(pszText, kVersion, std::min(nLen, sizeof kVersion - 1)) != 0)
    return kHttpReplyRefused;
  const std::string text(pszText, nLen);
  const size_t lineEnd = text.find("\r\n");
  if (lineEnd != std::string::npos) {
    const size_t space = text.find(' ');
    if (space == std::string::npos || space > lineEnd || space + 1 >= nLen ||
        text[space + 1] != '2')
      return kHttpReplyRefused;
  }
  if (nLen > 3 && text.compare(nLen - 4, 4, "\r\n\r\n") == 0) return kHttpReplyAccepted;
  return kHttpReplyIncomplete;
}

bool CSite::connect_http11(apr_socket_t* pSocket) {
  // m_strServerAddr is set by ConnectWithProxy; only when it is empty is the dotted form of
  // m_nServerIP used.
  std::string target = m_strServerAddr;
  if (target.empty())
    target = _rzfc_IPToString(reinterpret_cast<const unsigned char*>(&m_nServerIP));
  std::string request = "CONNECT " + target + ":" + std::to_string(m_nPort) +
                        " HTTP/1.1\r\nHost: " + m_proxy.szProxyAddr + ":" +
                        std::to_string(m_proxy.nProxyPort) + "\r\n";
  // The same Basic credentials go in both Authorization and Proxy-Authorization, and only when a
  // user name is set.
  if (m_proxy.szProxyUserName[0] != '\0') {
    const std::string credentials =
        std::string(m_proxy.szProxyUserName) + ":" + m_proxy.szProxyPassword;
    // One header line, however long the credentials are.
    std::vector<char> encoded(4 * ((credentials.size() + 2) / 3) + 1);
    // The buffer holds 4 characters for every 3 bytes, rounded up, plus the NUL: "user:pass" (9
    // bytes) needs 12 + 1.
    CBase64Coding().EncodeUnwrapped(credentials.data(), int(credentials.size()), encoded.data());
    request += std::string("Authorization: Basic ") + encoded.data() +
               "\r\nProxy-Authorization: Basic " + encoded.data() + "\r\n";
  }
  request += "\r\n";
  if (!SafeSendData(pSocket, request.data(), int(request.size()), ExchangeDeadline()))
    return false;

  // The head is read up to its empty line and not beyond: what follows
  // belongs to the tunnel.
  const Deadline deadline = ExchangeDeadline();
  char reply[kHttpReplyBuffer] = {};
  // 8 bytes is the length of "HTTP/1.1", shorter than any whole head, so the first read cannot
  // take tunnel bytes; after it, bytes are read one at a time.
  size_t len = 8;
  if (!SafeRecvData(pSocket, reply, int(len), deadline)) return false;
  for (;;) {
    switch (CheckHttpReplyHead(reply, len)) {
      case kHttpReplyAccepted:
        return true;
      case kHttpReplyRefused:
        return false;
      case kHttpReplyIncomplete:
        break;
    }
    // The zero-filled buffer keeps its last byte as the NUL, so at most 255 head bytes are read.
    if (len + 1 >= kHttpReplyBuffer) return false;  // head longer than the buffer
    if (!SafeRecvData(pSocket, reply + len, 1, deadline)) return false;
    ++len;
  }
}
