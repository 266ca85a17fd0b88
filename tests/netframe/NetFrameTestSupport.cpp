/*
 * Gives the netframe tests one process-wide, mutex-guarded journal. TestProcessor's framework
 * callbacks, running on framework threads, append deliveries and text events to it. Tests read
 * snapshots of it or block on its condition variable until enough has arrived. Hooks stored in the
 * journal let a test run its own code inside a callback, and flags in it decide creation, packet
 * acceptance and reply size. Registration brackets each test: it registers TestProcessor, and on
 * teardown waits for the thread count to fall back before unregistering. The remaining helpers
 * connect to a local peer and build the exact bytes a client is expected to send.
 */
#include "tests/netframe/NetFrameTestSupport.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include <gtest/gtest.h>

namespace nftest {

IMPLEMENT_DYNCREATE(TestProcessor, CRZNetFrameProcessor)

using testpeers::Append;

// A function-local static, so one journal serves every test and thread, and its construction is
// thread-safe on first use.
Journal& Journal::Get() {
  static Journal journal;
  return journal;
}

// Restores the defaults: creation allowed, packets accepted, no reply, and no hooks.
void Journal::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  deliveries_.clear();
  events_.clear();
  allowCreate = true;
  acceptPackets = true;
  replyLen = 0;
  onError_ = nullptr;
  onReceive_ = nullptr;
}

void Journal::SetOnReceive(const ReceiveHook& hook) {
  std::lock_guard<std::mutex> lock(mutex_);
  onReceive_ = hook;
}

// Returns a copy so that the caller runs the hook after the lock is released. A hook may block for
// long, as in a stalled send, or may call back into the journal. Neither is possible while this
// non-recursive mutex is held.
Journal::ReceiveHook Journal::OnReceiveHook() {
  std::lock_guard<std::mutex> lock(mutex_);
  return onReceive_;
}

void Journal::SetOnError(const ErrorHook& hook) {
  std::lock_guard<std::mutex> lock(mutex_);
  onError_ = hook;
}

Journal::ErrorHook Journal::OnErrorHook() {
  std::lock_guard<std::mutex> lock(mutex_);
  return onError_;
}

void Journal::Deliver(const Delivery& d) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    deliveries_.push_back(d);
  }
  // Notifies after the lock is released. Waiters re-evaluate their predicates under the lock
  // themselves.
  changed_.notify_all();
}

void Journal::Record(TestProcessor* p, const std::string& what) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back({p, what});
  }
  changed_.notify_all();
}

std::vector<Delivery> Journal::Deliveries() {
  std::lock_guard<std::mutex> lock(mutex_);
  return deliveries_;
}

std::vector<Event> Journal::Events() {
  std::lock_guard<std::mutex> lock(mutex_);
  return events_;
}

// Passing nullptr returns the text of every event, in recording order.
std::vector<std::string> Journal::EventsOf(TestProcessor* p) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> out;
  for (const Event& e : events_)
    if (p == nullptr || e.processor == p) out.push_back(e.what);
  return out;
}

// The caller must hold mutex_. Count takes it, and WaitForEvent's predicate runs under the lock
// held by the condition-variable wait.
size_t Journal::CountLocked(const std::string& what) {
  size_t n = 0;
  for (const Event& e : events_)
    if (e.what == what) ++n;
  return n;
}

size_t Journal::Count(const std::string& what) {
  std::lock_guard<std::mutex> lock(mutex_);
  return CountLocked(what);
}

bool Journal::WaitFor(const std::function<bool()>& pred, int timeoutMs) {
  std::unique_lock<std::mutex> lock(mutex_);
  // The predicate is evaluated with mutex_ held, first at once and then after each notification or
  // spurious wake. The result is its last value, so false means the timeout passed first.
  return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), pred);
}

bool Journal::WaitForDeliveries(size_t n, int timeoutMs) {
  return WaitFor([&] { return deliveries_.size() >= n; }, timeoutMs);
}

bool Journal::WaitForEvent(const std::string& what, size_t n, int timeoutMs) {
  return WaitFor([&] { return CountLocked(what) >= n; }, timeoutMs);
}

bool TestProcessor::OnCreate() { return Journal::Get().allowCreate; }

bool TestProcessor::IsMyPacket(const char*, const char*) { return Journal::Get().acceptPackets; }

// Each packet becomes one delivery, and the hook is called after the delivery is recorded.
// replyLen is read on entry, so a change made by a hook applies to the next packet. With replyLen
// > 0 the reply goes back to the sender as replyLen zero bytes, allocated with new[] and handed to
// the caller through ppReplyData. This code never frees that buffer.
int TestProcessor::OnReceiveData(const char* pszSrcDN, const char* pszDesDN, std::string& strReplyDN,
                                 char* pData, int nLen, unsigned nSeq, unsigned&, bool&,
                                 char** ppReplyData, bool&, int&, int&) {
  Journal& j = Journal::Get();
  const int replyLen = j.replyLen;
  j.Deliver({this, pszSrcDN, pszDesDN, Bytes(pData, pData + nLen), nSeq});
  if (const Journal::ReceiveHook hook = j.OnReceiveHook()) hook(this);
  if (replyLen <= 0) return 0;
  strReplyDN = pszSrcDN;
  *ppReplyData = new char[replyLen]();
  return replyLen;
}

void TestProcessor::OnError(int nCode, const char* pszText) {
  Journal& j = Journal::Get();
  // The hook runs before the event is recorded, so a test that waits for the event sees whatever
  // the hook did. The text reads like "error -1 Tcp connection error!".
  if (const Journal::ErrorHook hook = j.OnErrorHook()) hook(this, nCode, pszText);
  j.Record(this, "error " + std::to_string(nCode) + " " + pszText);
}

bool TestProcessor::OnDestroy(bool) {
  Journal::Get().Record(this, "destroy");
  return true;
}

void TestProcessor::OnReceiveDataPacket(const char*, unsigned nSeq, long nTotal, long nReceived,
                                        int nIndex) {
  // For example "segment seq 5 total 100 received 50 index 1".
  Journal::Get().Record(this, "segment seq " + std::to_string(nSeq) + " total " +
                                  std::to_string(nTotal) + " received " +
                                  std::to_string(nReceived) + " index " + std::to_string(nIndex));
}

void TestProcessor::OnCancelSendPacket(const char*, unsigned nBufferId) {
  Journal::Get().Record(this, "cancel packet " + std::to_string(nBufferId));
}

void TestProcessor::OnReceiveFile(const char*, const char* pszFile, long nSize, float fPercent) {
  Journal::Get().Record(this, std::string("file ") + pszFile + " size " + std::to_string(nSize) +
                                  " percent " + std::to_string(int(fPercent)));
}

bool TestProcessor::OnReceiveFileOver(const char*, const char* pszFile, char* pData, long nSize,
                                      long, long, bool bResult) {
  // Takes exactly nSize bytes of pData, NULs included, and passes the framework's bResult back as
  // the return value.
  Journal::Get().Record(this, std::string("file over ") + pszFile + " " +
                                  std::string(pData, size_t(nSize)));
  return bResult;
}

void TestProcessor::OnCancelSendFile(const char*, const char* pszFile) {
  Journal::Get().Record(this, std::string("file cancelled ") + pszFile);
}

Registration::Registration() {
  // A first thread, so that helper threads a sanitizer starts with it are
  // part of the baseline.
  std::thread([] {}).join();
  // The baseline is counted after that extra thread has come and gone, so the destructor waits
  // only for threads the test itself started.
  threadsBefore_ = ThreadsOfThisProcess();
  Journal::Get().Clear();
  // Registers TestProcessor's class under kHigh/kLow, and clears the journal first so the test
  // starts from its defaults.
  CRZNetFrameProcessor::RegistClientNetFrameProcessor(kHigh, kLow, "QLXAPI",
                                                      &TestProcessor::classTestProcessor, "");
}

Registration::~Registration() {
  // Every receive thread of the test ends before the next test (or the
  // process exit) tears anything down.
  WaitUntil([&] { return ThreadsOfThisProcess() <= threadsBefore_; }, 5000);
  UnRegistAllNetFrameProcessor();
  // Also clears any proxy a test set and resets the journal, so nothing carries over to the next
  // test.
  CRZNetFrameProcessor::SetProxy(nullptr);
  Journal::Get().Clear();
}

TestProcessor* Connect(uint16_t port, bool removeStale, int high, int low) {
  return static_cast<TestProcessor*>(CRZNetFrameProcessor::CreateClientNetFrameProcessor(
      port, "127.0.0.1", "test", high, low, &TestProcessor::classTestProcessor, removeStale,
      1000));
}

std::string ConnectFailure(uint16_t port, int timeLimitMs, int high) {
  std::string failure;
  CRZNetFrameProcessor* p = CRZNetFrameProcessor::CreateClientNetFrameProcessor(
      port, "127.0.0.1", "test", high, kLow, &TestProcessor::classTestProcessor, true,
      timeLimitMs, ProcessorBinder(), &failure);
  EXPECT_EQ(p, nullptr) << "connected";
  // A processor that connected anyway is disconnected, so it does not outlive the test.
  if (p != nullptr) CRZNetFrameProcessor::DisconnectIPServer(p, "");
  return failure;
}

std::shared_ptr<TestProcessor> ConnectHeld(uint16_t port, int timeLimitMs) {
  std::shared_ptr<CRZNetFrameProcessor> held;
  // The binder runs inside the creation call. It records "bind", which lifetime tests expect
  // before any error event, and stores the shared pointer. The raw return value is only checked
  // against null, and the caller's reference comes from `held`.
  const bool created = CRZNetFrameProcessor::CreateClientNetFrameProcessor(
                           port, "127.0.0.1", "test", kHigh, kLow,
                           &TestProcessor::classTestProcessor, true, timeLimitMs,
                           [&](const std::shared_ptr<CRZNetFrameProcessor>& p) {
                             Journal::Get().Record(static_cast<TestProcessor*>(p.get()), "bind");
                             held = p;
                           }) != nullptr;
  if (!created) return nullptr;
  return std::static_pointer_cast<TestProcessor>(held);
}

int ThreadsOfThisProcess() {
  // Each entry of /proc/self/task is one thread of this process, besides "." and "..", which the
  // dot check skips.
  DIR* dir = opendir("/proc/self/task");
  int n = 0;
  while (dirent* entry = readdir(dir))
    if (entry->d_name[0] != '.') ++n;
  closedir(dir);
  return n;
}

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

Bytes Pattern(size_t n) {
  Bytes b(n);
  // Values 0 to 250 repeat every 251 bytes, so b[251] is 0 and b[252] is 1.
  for (size_t i = 0; i < n; ++i) b[i] = uint8_t(i % 251);
  return b;
}

Bytes PeerAddressPacket() {
  char host[256] = {};
  gethostname(host, sizeof host - 1);
  Bytes payload(8, 0);
  const char* part = host;
  for (int i = 0; i < 4 && part != nullptr; ++i) {
    payload[i] = uint8_t(std::strtol(part, nullptr, 10));
    part = std::strchr(part, '.');
    if (part != nullptr) ++part;
  }
  return FakeFrameworkPeer::SystemPacket(6, payload);
}

void ExpectHandshakeAddressAndFirstPacket(FakeFrameworkPeer& peer, size_t conn,
                                          TestProcessor* p) {
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->Send("", "hello", 5), 5);
  // Two frames are awaited, the peer-address packet and "hello". The raw bytes also begin with the
  // handshake, hence the expected buffer below starts with it.
  ASSERT_TRUE(peer.WaitForFrames(conn, 2, 5000));
  EXPECT_TRUE(peer.HandshakeWasValid(conn));
  Bytes expected = HandshakeRequest();
  // The peer-address packet, from and to the empty name: outer head (blob
  // 46), switch head (names 1 + 1, blob 30), the two NULs, then the 28-byte
  // system packet of subtype 6.
  Append(expected, {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x2E, 0x00, 0x00, 0x00,
                    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x01, 0x00, 0x00,
                    0x1E, 0x00, 0x00, 0x00, 0x00, 0x00});
  // Size check for this frame: outer blob 46 = 16 + 2 + 28, and switch blob 30 = 2 + 28. For
  // "hello": 20 + 5 = 25, switch blob 10 + 25 = 35, and outer blob 16 + 35 = 51.
  Append(expected, PeerAddressPacket());
  // The first application packet, from the client's name "Client01" to the
  // empty name: outer head (blob 51), switch head (names 9 + 1, blob 35),
  // the names, then head 20, kind 0, subtype 0, flags 0, AppFlag 0x00010003,
  // payload length 5, message type 0, sequence 0x20000000, and "hello".
  Append(expected, {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x33, 0x00, 0x00, 0x00,
                    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x09, 0x01, 0x00, 0x00,
                    0x23, 0x00, 0x00, 0x00, 'C',  'l',  'i',  'e',  'n',  't',  '0',  '1',
                    0x00, 0x00, 0x14, 0x00, 0x00, 0x00, 0x03, 0x00, 0x01, 0x00, 0x05, 0x00,
                    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x20, 'h',  'e',
                    'l',  'l',  'o'});
  // Compares hex renderings, so a mismatch shows as readable text.
  EXPECT_EQ(testpeers::Hex(peer.RawReceived(conn)), testpeers::Hex(expected));
}

Bytes HandshakeRequest() {
  // 256 bytes: 0 to 99 in the first 100, then zeros.
  Bytes b(256, 0);
  for (int i = 0; i < 100; ++i) b[i] = uint8_t(i);
  return b;
}

}  // namespace nftest
