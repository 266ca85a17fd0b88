// What the session, proxy, processor and race tests share: a processor class
// of the tests' own that records every callback in a journal, and small
// helpers to wait, count threads and build bytes.
#ifndef TESTS_NETFRAME_NETFRAMETESTSUPPORT_H_
#define TESTS_NETFRAME_NETFRAMETESTSUPPORT_H_

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "netframe/RZNetFrameProcessor.h"
#include "testpeers/FakeFrameworkPeer.h"
#include "tests/common/TestBytes.h"
#include "tests/common/WaitUntil.h"

namespace nftest {

using testbytes::Bytes;
using testpeers::FakeFrameworkPeer;
using testpeers::ReceivedFrame;

// The AppFlag parts the client core uses, and its AppFlag.
constexpr int kHigh = 1;
constexpr int kLow = 3;
constexpr uint32_t kAppFlag = 0x00010003;

class TestProcessor;

// One packet handed to OnReceiveData.
struct Delivery {
  TestProcessor* processor;
  std::string src;
  std::string dst;
  Bytes data;
  unsigned seq;
};

// One other callback: its name and what it was told.
struct Event {
  TestProcessor* processor;
  std::string what;
};

// Every callback of every TestProcessor, in order.
class Journal {
 public:
  static Journal& Get();

  void Clear();
  void Deliver(const Delivery& d);
  void Record(TestProcessor* p, const std::string& what);
  std::vector<Delivery> Deliveries();
  std::vector<Event> Events();
  // Events of one processor, or of all with null.
  std::vector<std::string> EventsOf(TestProcessor* p);
  size_t Count(const std::string& what);
  // Waits until pred() holds (checked under the journal's lock).
  bool WaitFor(const std::function<bool()>& pred, int timeoutMs = 5000);
  bool WaitForDeliveries(size_t n, int timeoutMs = 5000);
  bool WaitForEvent(const std::string& what, size_t n = 1, int timeoutMs = 5000);

  // What the callbacks answer or do; reset by Clear.
  std::atomic<bool> allowCreate{true};
  std::atomic<bool> acceptPackets{true};
  std::atomic<int> replyLen{0};  // > 0: OnReceiveData asks for a reply
  // Runs inside OnError, before it is recorded.
  typedef std::function<void(TestProcessor*, int, const char*)> ErrorHook;
  void SetOnError(const ErrorHook& hook);
  ErrorHook OnErrorHook();
  // Runs inside OnReceiveData (receive thread, routing lock held), after the
  // delivery is recorded.
  typedef std::function<void(TestProcessor*)> ReceiveHook;
  void SetOnReceive(const ReceiveHook& hook);
  ReceiveHook OnReceiveHook();

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Delivery> deliveries_;
  std::vector<Event> events_;
  ErrorHook onError_;
  ReceiveHook onReceive_;
  size_t CountLocked(const std::string& what);
};

class TestProcessor : public CRZNetFrameProcessor {
  DECLARE_DYNCREATE(TestProcessor)

 public:
  bool OnCreate() override;
  bool IsMyPacket(const char* pszSrcDN, const char* pszDesDN) override;
  int OnReceiveData(const char* pszSrcDN, const char* pszDesDN, std::string& strReplyDN,
                    char* pData, int nLen, unsigned nSeq, unsigned& nReplySeq, bool& bFlag,
                    char** ppReplyData, bool& bReleaseReply, int& nReplyFlags,
                    int& nReplyMsgType) override;
  void OnError(int nCode, const char* pszText) override;
  bool OnDestroy(bool bForce) override;
  void OnReceiveDataPacket(const char* pszDN, unsigned nSeq, long nTotal, long nReceived,
                           int nIndex) override;
  void OnCancelSendPacket(const char* pszDN, unsigned nBufferId) override;
  void OnReceiveFile(const char* pszDN, const char* pszFile, long nSize, float fPercent) override;
  bool OnReceiveFileOver(const char* pszDN, const char* pszFile, char* pData, long nSize,
                         long nDate, long nTime, bool bResult) override;
  void OnCancelSendFile(const char* pszDN, const char* pszFile) override;
};

// Registers TestProcessor under (1, 3) for one test; afterwards waits until
// the test's threads have ended, then clears the journal, the registrations
// and the proxy setting.
class Registration {
 public:
  Registration();
  ~Registration();

 private:
  int threadsBefore_;
};

// A processor of the tests' class connected to 127.0.0.1:port (stale
// entries removed, as the client core creates them).
TestProcessor* Connect(uint16_t port, bool removeStale = true, int high = kHigh, int low = kLow);
// The same, bound as the client core binds it: the binder records "bind" in
// the journal and keeps the framework's reference, which is returned (empty
// when the creation failed).
std::shared_ptr<TestProcessor> ConnectHeld(uint16_t port, int timeLimitMs = 1000);
// A creation as Connect's that must fail (a failure of the test otherwise),
// and the reason it gives.
std::string ConnectFailure(uint16_t port, int timeLimitMs = 1000, int high = kHigh);

int ThreadsOfThisProcess();

// The shared wait (tests/common/WaitUntil.h), as the netframe tests call it.
using testwait::WaitUntil;

Bytes Text(const std::string& s);
Bytes Pattern(size_t n);  // n bytes 0, 1, 2, ... (mod 251)

// The peer-address packet a client sends when attached: the dotted parts of
// this host's name (as the system names it), then four zero bytes.
Bytes PeerAddressPacket();
// Asserts the exact bytes a connected processor's peer has received: the
// handshake request, the peer-address packet, and the packet "hello" that
// this sends as the first application packet.
void ExpectHandshakeAddressAndFirstPacket(FakeFrameworkPeer& peer, size_t conn, TestProcessor* p);

// The 256-byte handshake request.
Bytes HandshakeRequest();

}  // namespace nftest

#endif  // TESTS_NETFRAME_NETFRAMETESTSUPPORT_H_
