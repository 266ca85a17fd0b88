// Who may free a processor and when, as the client core meets it: the
// creator binds before the framework may end its processor, a disconnect and
// a send are safe by themselves against the receive thread's end of the
// processor, and a peer that stops reading cannot keep a disconnect waiting.
// Each runs many rounds; under AddressSanitizer any use of a freed processor
// or session fails, under ThreadSanitizer any unguarded access.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "tests/netframe/NetFrameTestSupport.h"

namespace nftest {
namespace {

using std::chrono::seconds;

struct EarlyEndCase {
  const char* name;
  bool unregister;  // else the peer closes
  const char* error;
};

class EarlyEndTest : public ::testing::TestWithParam<EarlyEndCase> {
 protected:
  Registration registration_;
};

// The server ends the connection the moment the handshake is done: the
// binder has run before the framework's first callback, and the processor
// the creator holds stays readable after its end.
TEST_P(EarlyEndTest, TheCreatorBindsBeforeTheFrameworkEndsTheProcessor) {
  const EarlyEndCase c = GetParam();
  FakeFrameworkPeer::Options options;
  if (c.unregister) {
    options.afterHandshake = FakeFrameworkPeer::Frame(
        "TestServer", "Client01", FakeFrameworkPeer::SystemPacket(0, {0x03, 0x00, 0x01, 0x00}));
  } else {
    options.closeAfterHandshake = true;
  }
  for (int round = 0; round < 50; ++round) {
    SCOPED_TRACE(round);
    Journal::Get().Clear();
    FakeFrameworkPeer peer(options);
    std::shared_ptr<TestProcessor> p = ConnectHeld(peer.Port());
    ASSERT_NE(p, nullptr);
    ASSERT_TRUE(Journal::Get().WaitForEvent("destroy"));
    EXPECT_EQ(Journal::Get().EventsOf(p.get()),
              (std::vector<std::string>{"bind", std::string("error -1 ") + c.error, "destroy"}));
    // Ended: it can no longer be held, sends fail cleanly and a disconnect
    // changes nothing.
    EXPECT_TRUE(p->IsEnded());
    EXPECT_EQ(CRZNetFrameProcessor::Hold(p.get()), nullptr);
    EXPECT_EQ(p->Send("", "late", 4), -1);
    CRZNetFrameProcessor::DisconnectIPServer(p.get(), "");
    EXPECT_EQ(Journal::Get().Count("destroy"), 1u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Peers, EarlyEndTest,
    ::testing::Values(EarlyEndCase{"ClosesAfterTheHandshake", false, "Tcp connection error!"},
                      EarlyEndCase{"UnregistersAfterTheHandshake", true,
                                   "Unregistered by server!"}),
    [](const ::testing::TestParamInfo<EarlyEndCase>& info) { return info.param.name; });

// No lock of the caller's: the disconnect and the server's close race, and
// each processor ends exactly once.
TEST(Lifetime, DisconnectRacesTheServersClose) {
  Registration registration;
  FakeFrameworkPeer peer;
  constexpr int kRounds = 100;
  for (int i = 0; i < kRounds; ++i) {
    std::shared_ptr<TestProcessor> p = ConnectHeld(peer.Port());
    ASSERT_NE(p, nullptr);
    ASSERT_TRUE(peer.WaitForConnections(size_t(i) + 1, 5000));
    std::thread server([&] { peer.Close(size_t(i), i % 2 == 0); });
    CRZNetFrameProcessor::DisconnectIPServer(p.get(), "");
    server.join();
    ASSERT_TRUE(Journal::Get().WaitForEvent("destroy", size_t(i) + 1));
    EXPECT_EQ(Journal::Get().EventsOf(p.get()).back(), "destroy");
    p.reset();
    ASSERT_TRUE(peer.WaitForClose(size_t(i), 5000));
  }
  EXPECT_EQ(Journal::Get().Count("destroy"), size_t(kRounds));
}

// A thread keeps sending while the server breaks the connection: the send
// either completes or fails with -1, on a processor and session that stay
// alive while it is held.
TEST(Lifetime, SendsRaceABrokenConnection) {
  Registration registration;
  FakeFrameworkPeer peer;
  const Bytes payload = Pattern(4000);
  constexpr int kRounds = 50;
  for (int i = 0; i < kRounds; ++i) {
    std::shared_ptr<TestProcessor> p = ConnectHeld(peer.Port());
    ASSERT_NE(p, nullptr);
    ASSERT_TRUE(peer.WaitForConnections(size_t(i) + 1, 5000));
    std::atomic<bool> started(false);
    std::thread sender([&] {
      started = true;
      while (p->Send("", reinterpret_cast<const char*>(payload.data()), int(payload.size())) > 0) {
      }
    });
    while (!started) std::this_thread::yield();
    peer.Close(size_t(i), i % 2 == 0);
    sender.join();
    ASSERT_TRUE(Journal::Get().WaitForEvent("destroy", size_t(i) + 1));
    EXPECT_EQ(p->Send("", "x", 1), -1);
  }
}

struct StallCase {
  const char* name;
  bool blockInReceive;  // else an application thread's send blocks
};

class StalledPeerTest : public ::testing::TestWithParam<StallCase> {
 protected:
  Registration registration_;
};

// The peer stops reading; a 32 MiB send fills the socket and blocks, either
// inside OnReceiveData (the routing lock held) or on an application thread
// while the receive thread answers online checks. A disconnect returns all
// the same, and so does the blocked send.
TEST_P(StalledPeerTest, DisconnectReturnsWhileAWriteIsBlocked) {
  const StallCase c = GetParam();
  FakeFrameworkPeer::Options options;
  options.readFrames = false;
  FakeFrameworkPeer peer(options);
  std::shared_ptr<TestProcessor> p = ConnectHeld(peer.Port());
  ASSERT_NE(p, nullptr);
  ASSERT_TRUE(peer.WaitForConnections(1, 5000));

  const std::vector<char> big(32 << 20, 'x');
  std::promise<int> sent;
  std::atomic<bool> sending(false);
  auto send = [&] {
    sending = true;
    sent.set_value(p->Send("", big.data(), int(big.size())));
  };
  std::thread app;
  if (c.blockInReceive) {
    Journal::Get().SetOnReceive([&](TestProcessor*) { send(); });
    ASSERT_TRUE(peer.Send(0, FakeFrameworkPeer::Frame(
                                 "TestServer", "Client01",
                                 FakeFrameworkPeer::Packet(0, 0, 0, kAppFlag, 0, 1, Text("go")))));
  } else {
    app = std::thread(send);
  }
  while (!sending) std::this_thread::yield();
  for (int i = 0; i < 20; ++i)
    ASSERT_TRUE(peer.Send(0, FakeFrameworkPeer::Frame("TestServer", "Client01",
                                                      FakeFrameworkPeer::SystemPacket(2, {}))));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));

  std::future<void> disconnect = std::async(std::launch::async, [&] {
    CRZNetFrameProcessor::DisconnectIPServer(p.get(), "");
  });
  ASSERT_EQ(disconnect.wait_for(seconds(10)), std::future_status::ready);
  std::future<int> result = sent.get_future();
  ASSERT_EQ(result.wait_for(seconds(10)), std::future_status::ready);
  EXPECT_EQ(result.get(), -1);
  if (app.joinable()) app.join();
  EXPECT_TRUE(Journal::Get().WaitForEvent("destroy"));
  // The last reference closes the socket at once, with 32 MiB still queued
  // for a peer that does not read (no lingering).
  const auto start = std::chrono::steady_clock::now();
  p.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, seconds(5));
}

INSTANTIATE_TEST_SUITE_P(
    Writers, StalledPeerTest,
    ::testing::Values(StallCase{"BlockedInsideOnReceiveData", true},
                      StallCase{"BlockedOnAnApplicationThread", false}),
    [](const ::testing::TestParamInfo<StallCase>& info) { return info.param.name; });

}  // namespace
}  // namespace nftest
