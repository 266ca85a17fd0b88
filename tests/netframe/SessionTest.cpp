// Sessions over real loopback sockets against the fake framework peer: the
// handshake and the first bytes on the wire, frames however they are split,
// malformed and oversized frames, time limits, and how a session ends.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>

#include "common/LittleEndian.h"
#include "netframe/RZNetFrameProcessorList.h"
#include "netframe/Site.h"
#include "tests/netframe/NetFrameTestSupport.h"
#include "testpeers/PeerSocket.h"

namespace nftest {
namespace {

class SessionTest : public ::testing::Test {
 protected:
  Registration registration_;
  FakeFrameworkPeer peer_;
};

// The 12-byte outer head of a frame announcing cbBlob bytes.
Bytes OuterHeadOnly(uint32_t cbBlob) {
  Bytes head;
  LittleEndian::Append16(head, 1);
  LittleEndian::Append16(head, 0);
  LittleEndian::Append32(head, 0);
  LittleEndian::Append32(head, cbBlob);
  return head;
}

Bytes AppFrame(const std::string& text, uint32_t seq) {
  return FakeFrameworkPeer::Frame("TestServer", "Client01",
                                  FakeFrameworkPeer::Packet(0, 0, 0, kAppFlag, 7, seq, Text(text)));
}

TEST_F(SessionTest, ConnectsAndWritesTheExactBytes) {
  TestProcessor* p = Connect(peer_.Port());
  ASSERT_NE(p, nullptr);
  std::string ignored;
  EXPECT_EQ(p->GetLinkingStatus(ignored), 1);
  EXPECT_EQ(p->GetThisDN(), "Client01");
  EXPECT_EQ(p->GetDesDN(), "TestServer");
  ExpectHandshakeAddressAndFirstPacket(peer_, 0, p);

  // Sequence numbers count up from 0x20000000; a given one is kept.
  EXPECT_EQ(p->Send("", "x", 1), 1);
  EXPECT_EQ(p->Send("", "y", 1, 0x12345678), 1);
  ASSERT_TRUE(peer_.WaitForFrames(0, 4, 5000));
  EXPECT_EQ(peer_.Frames(0)[2].Seq(), 0x20000001u);
  EXPECT_EQ(peer_.Frames(0)[3].Seq(), 0x12345678u);
  CRZNetFrameProcessor::DisconnectIPServer(p, "");
}

TEST_F(SessionTest, ReceivesFramesHoweverTheyAreSplit) {
  TestProcessor* p = Connect(peer_.Port());
  ASSERT_NE(p, nullptr);
  ASSERT_TRUE(peer_.WaitForFrames(0, 1, 5000));
  // Two frames in one write, then one frame a byte at a time.
  Bytes two = AppFrame("first", 1);
  testpeers::Append(two, AppFrame("second", 2));
  ASSERT_TRUE(peer_.Send(0, two));
  ASSERT_TRUE(peer_.Send(0, AppFrame("third", 3), true));
  ASSERT_TRUE(Journal::Get().WaitForDeliveries(3));
  const std::vector<Delivery> d = Journal::Get().Deliveries();
  ASSERT_EQ(d.size(), 3u);
  const char* texts[] = {"first", "second", "third"};
  for (unsigned i = 0; i < 3; ++i) {
    EXPECT_EQ(d[i].processor, p);
    EXPECT_EQ(d[i].src, "TestServer");
    EXPECT_EQ(d[i].dst, "Client01");
    EXPECT_EQ(d[i].data, Text(texts[i]));
    EXPECT_EQ(d[i].seq, i + 1);
  }
  CRZNetFrameProcessor::DisconnectIPServer(p, "");
}

TEST_F(SessionTest, DropsMalformedFramesAndPacketsAndStaysUp) {
  TestProcessor* p = Connect(peer_.Port());
  ASSERT_NE(p, nullptr);
  ASSERT_TRUE(peer_.WaitForFrames(0, 1, 5000));
  const Bytes packet = FakeFrameworkPeer::Packet(0, 0, 0, kAppFlag, 0, 1, Text("bad"));
  Bytes namesTooLong = FakeFrameworkPeer::Frame("S", "C", packet);
  namesTooLong[12 + 8] = 200;  // source name length beyond the switch blob
  Bytes noNul = FakeFrameworkPeer::Frame("S", "C", packet);
  noNul[12 + 16 + 1] = 'x';  // the source name's NUL
  Bytes lengthDisagrees = FakeFrameworkPeer::Frame("S", "C", packet);
  lengthDisagrees[12 + 16 + 4 + 8] = 4;  // payload length 4 in a packet that carries 3
  Bytes shortHead = FakeFrameworkPeer::Frame("S", "C", packet);
  shortHead[12 + 16 + 4] = 19;  // head length below 20
  const Bytes tooShort = FakeFrameworkPeer::Frame("S", "C", Bytes(19, 0));
  // Blobs of 0 and 15 bytes cannot hold the switch head: read and dropped,
  // so the next frame is still found.
  const Bytes emptyBlob = OuterHeadOnly(0);
  Bytes blob15 = OuterHeadOnly(15);
  testpeers::Append(blob15, Bytes(15, 0xAB));
  for (const Bytes& bad :
       {namesTooLong, noNul, lengthDisagrees, shortHead, tooShort, emptyBlob, blob15})
    ASSERT_TRUE(peer_.Send(0, bad));
  ASSERT_TRUE(peer_.Send(0, AppFrame("good", 9)));
  ASSERT_TRUE(Journal::Get().WaitForDeliveries(1));
  EXPECT_EQ(Journal::Get().Deliveries()[0].data, Text("good"));
  EXPECT_EQ(Journal::Get().Deliveries().size(), 1u);
  EXPECT_EQ(Journal::Get().Count("destroy"), 0u);
  CRZNetFrameProcessor::DisconnectIPServer(p, "");
}

TEST_F(SessionTest, FramesBeyondTheCapBreakTheConnection) {
  for (uint32_t cbBlob : {(64u << 20) + 1, 0xFFFFFFFFu}) {
    SCOPED_TRACE(cbBlob);
    Journal::Get().Clear();
    FakeFrameworkPeer peer;
    TestProcessor* p = Connect(peer.Port());
    ASSERT_NE(p, nullptr);
    ASSERT_TRUE(peer.Send(0, OuterHeadOnly(cbBlob)));
    ASSERT_TRUE(Journal::Get().WaitForEvent("destroy"));
    EXPECT_EQ(Journal::Get().EventsOf(p),
              (std::vector<std::string>{"error -1 Tcp connection error!", "destroy"}));
    EXPECT_TRUE(peer.WaitForClose(0, 5000));
  }
}

TEST_F(SessionTest, ServerCloseReportsTheErrorBeforeTheEnd) {
  for (bool reset : {true, false}) {
    SCOPED_TRACE(reset);
    Journal::Get().Clear();
    FakeFrameworkPeer peer;
    TestProcessor* p = Connect(peer.Port());
    ASSERT_NE(p, nullptr);
    peer.Close(0, reset);
    ASSERT_TRUE(Journal::Get().WaitForEvent("destroy"));
    EXPECT_EQ(Journal::Get().EventsOf(p),
              (std::vector<std::string>{"error -1 Tcp connection error!", "destroy"}));
  }
}

TEST_F(SessionTest, DisconnectEndsTheProcessorAndClosesTheSession) {
  TestProcessor* p = Connect(peer_.Port());
  ASSERT_NE(p, nullptr);
  ASSERT_TRUE(peer_.WaitForFrames(0, 1, 5000));
  EXPECT_EQ(CRZNetFrameProcessor::DisconnectIPServer(p, ""), 0);
  EXPECT_EQ(Journal::Get().EventsOf(nullptr), std::vector<std::string>{"destroy"});
  EXPECT_TRUE(peer_.WaitForClose(0, 5000));
}

// A failed write is reported: the peer has gone while the application still
// holds its processor (its OnError has not returned yet).
TEST_F(SessionTest, SendAfterTheConnectionBrokeFails) {
  std::promise<void> errorSeen, sendsDone;
  std::shared_future<void> done = sendsDone.get_future().share();
  Journal::Get().SetOnError([&](TestProcessor*, int, const char*) {
    errorSeen.set_value();
    done.wait();
  });
  TestProcessor* p = Connect(peer_.Port());
  ASSERT_NE(p, nullptr);
  peer_.Close(0, true);
  errorSeen.get_future().wait();
  EXPECT_EQ(p->Send("", "lost", 4), -1);
  EXPECT_EQ(p->Send("", "lost", 4), -1);  // no session any more
  EXPECT_EQ(p->Send("", "", 0), 0);       // nothing to send
  sendsDone.set_value();
  ASSERT_TRUE(Journal::Get().WaitForEvent("destroy"));
}

TEST_F(SessionTest, SendToTheClientsOwnNameWritesNothing) {
  TestProcessor* p = Connect(peer_.Port());
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->Send("Client01", "self", 4), 4);
  EXPECT_EQ(p->Send("", "other", 5), 5);
  ASSERT_TRUE(peer_.WaitForFrames(0, 2, 5000));
  EXPECT_EQ(peer_.Frames(0)[1].Payload(), Text("other"));
  CRZNetFrameProcessor::DisconnectIPServer(p, "");
}

// Each failure says why, to the system's error text.
TEST_F(SessionTest, ConnectFailuresLeaveNothingBehindAndSayWhy) {
  // Nothing listens on the port.
  const uint16_t closedPort = testpeers::FreeLoopbackPort();
  EXPECT_EQ(ConnectFailure(closedPort), "Connection refused (direct, time limit 1000 ms)");
  // No class registered under the AppFlag.
  EXPECT_EQ(ConnectFailure(peer_.Port(), 1000, kHigh + 1),
            "no processor class registered under AppFlag " + std::to_string(kHigh + 1) + "-" +
                std::to_string(kLow));

  // A listener whose queue is full never completes the connect: the time
  // limit ends it.
  uint16_t fullPort = 0;
  const int listener = testpeers::ListenOnLoopback(&fullPort);
  ASSERT_GE(listener, 0);
  ASSERT_EQ(listen(listener, 0), 0);
  std::vector<int> fillers;
  for (int i = 0; i < 8; ++i) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(fullPort);
    connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    fillers.push_back(fd);
  }
  EXPECT_EQ(ConnectFailure(fullPort, 100),
            "The timeout specified has expired (direct, time limit 100 ms)");
  for (int fd : fillers) close(fd);
  close(listener);

  // A server that never answers the handshake: its time limit ends it.
  CSite::s_nExchangeTimeLimit = 100 * 1000;
  FakeFrameworkPeer::Options silent;
  silent.answerHandshake = false;
  FakeFrameworkPeer mute(silent);
  EXPECT_EQ(ConnectFailure(mute.Port()),
            "the server did not complete the name handshake (it closed the connection, or did "
            "not answer in time)");
  CSite::s_nExchangeTimeLimit = apr_time_from_sec(20);
  EXPECT_TRUE(mute.WaitForClose(0, 5000));
  // Failed creations run no callback but the constructor's OnCreate.
  EXPECT_EQ(Journal::Get().EventsOf(nullptr), std::vector<std::string>{});
}

// The handshake's receive has one deadline: a server that sends its 256
// bytes one every 20 ms (5 s in all) fails a 200 ms limit in about that.
TEST_F(SessionTest, ATricklingHandshakeFailsByItsDeadline) {
  CSite::s_nExchangeTimeLimit = 200 * 1000;
  FakeFrameworkPeer::Options trickling;
  trickling.trickleMs = 20;
  FakeFrameworkPeer slow(trickling);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(ConnectHeld(slow.Port()), nullptr);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  CSite::s_nExchangeTimeLimit = apr_time_from_sec(20);
}

// A connect limit of 0 or less means none: a blocking connect.
TEST_F(SessionTest, ConnectsWithoutATimeLimit) {
  for (int limitMs : {0, -1}) {
    SCOPED_TRACE(limitMs);
    std::shared_ptr<TestProcessor> p = ConnectHeld(peer_.Port(), limitMs);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->Send("", "x", 1), 1);
    CRZNetFrameProcessor::DisconnectIPServer(p.get(), "");
  }
}

// The server's name from the handshake can be replaced: it is the session's
// top-level name too, to which an unregister packet with no destination of
// its own goes.
TEST_F(SessionTest, TheServersNameCanBeReplaced) {
  CSite site;
  ASSERT_TRUE(site.ConnectServer("127.0.0.1", peer_.Port(), 1000));
  EXPECT_EQ(site.GetDesDN(), "TestServer");
  site.SetDesDN("Relay");
  EXPECT_EQ(site.GetDesDN(), "Relay");
  EXPECT_EQ(site.GetTopLevelDN(), "Relay");
  EXPECT_EQ(site.GetThisDN(), "Client01");

  TestProcessor p;
  ASSERT_TRUE(p.Create(peer_.Port(), "127.0.0.1", "test", int(kAppFlag), "Test"));
  site.AddNetFrameProcessor(&p);
  EXPECT_EQ(site.GetProcessorList()->DelNetFrameProcessor(&p, true, ""), 0);
  ASSERT_TRUE(peer_.WaitForFrames(0, 2, 5000));  // the peer addresses, the unregister
  const ReceivedFrame unregister = peer_.Frames(0)[1];
  EXPECT_EQ(unregister.dst, "Relay");
  Bytes flag;
  LittleEndian::Append32(flag, kAppFlag);
  EXPECT_EQ(unregister.packet, FakeFrameworkPeer::SystemPacket(0, flag));
}

}  // namespace
}  // namespace nftest
