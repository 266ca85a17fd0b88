// Processors over loopback sockets: the registry and its refusals, a
// processor class of the tests' own and its callbacks, system packets, and
// application packets both ways (compressed, enciphered, segmented, files),
// with the peer's bytes written by hand from the wire tables.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <future>
#include <memory>

#include "common/LittleEndian.h"
#include "netframe/RZDataChannelCtrl.h"
#include "netframe/RZNetFrameProcessorList.h"
#include "tests/netframe/NetFrameTestSupport.h"

namespace nftest {
namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

Bytes ServerFrame(const Bytes& packet, const std::string& dst = "Client01") {
  return FakeFrameworkPeer::Frame("TestServer", dst, packet);
}

Bytes AppPacket(const Bytes& payload, uint8_t flags = 0, uint8_t kind = 0, uint32_t seq = 1) {
  return FakeFrameworkPeer::Packet(kind, 0, flags, kAppFlag, 0, seq, payload);
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST(Registry, RegistrationRules) {
  Registration registration;  // (1, 3)
  CaptureStdout();
  EXPECT_FALSE(CRZNetFrameProcessor::RegistClientNetFrameProcessor(
      kHigh, kLow, "QLXAPI", &TestProcessor::classTestProcessor, ""));
  EXPECT_FALSE(CRZNetFrameProcessor::RegistClientNetFrameProcessor(
      0, 3, "Zero", &TestProcessor::classTestProcessor, ""));
  EXPECT_FALSE(CRZNetFrameProcessor::RegistClientNetFrameProcessor(5, 3, "Null", nullptr, ""));
  const std::string refusals = GetCapturedStdout();
  EXPECT_EQ(refusals,
            "Regist Failed: AppFlag(1-3) Name(QLXAPI) had Registed!\n"
            "Regist Failed: AppFlag(0-3) Name(Zero)\n"
            "Regist Failed: AppFlag(5-3) Name(Null)\n");
  // The base class itself is refused without a message; the same class under
  // another AppFlag is accepted.
  CaptureStdout();
  EXPECT_FALSE(CRZNetFrameProcessor::RegistClientNetFrameProcessor(
      2, 5, "Base", &CRZNetFrameProcessor::classCRZNetFrameProcessor, ""));
  EXPECT_TRUE(CRZNetFrameProcessor::RegistClientNetFrameProcessor(
      2, 5, "Other", &TestProcessor::classTestProcessor, ""));
  EXPECT_EQ(GetCapturedStdout(), "");
}

TEST(Registry, CreationRules) {
  Registration registration;
  FakeFrameworkPeer peer;
  CaptureStdout();
  EXPECT_EQ(Connect(peer.Port(), true, 7, 7), nullptr);  // not registered
  const std::string notRegistered = GetCapturedStdout();
  EXPECT_TRUE(Contains(notRegistered, "test")) << notRegistered;
  EXPECT_TRUE(Contains(notRegistered, "(7.7)")) << notRegistered;
  EXPECT_TRUE(Contains(notRegistered, "TestProcessor")) << notRegistered;

  TestProcessor* first = Connect(peer.Port(), false);
  ASSERT_NE(first, nullptr);
  CaptureStdout();
  EXPECT_EQ(Connect(peer.Port(), false), nullptr);  // the same AppFlag, port and address
  EXPECT_TRUE(Contains(GetCapturedStdout(), "TestProcessor"));

  // With stale-entry removal the new one gets a session of its own.
  TestProcessor* second = Connect(peer.Port(), true);
  ASSERT_NE(second, nullptr);
  EXPECT_TRUE(peer.WaitForConnections(2, 5000));

  // Another AppFlag without stale-entry removal shares the session of the
  // first live processor for the address (the stale one is forgotten): no
  // new connection, its packets go out on the second processor's one.
  ASSERT_TRUE(CRZNetFrameProcessor::RegistClientNetFrameProcessor(
      2, 5, "Other", &TestProcessor::classTestProcessor, ""));
  TestProcessor* shared = Connect(peer.Port(), false, 2, 5);
  ASSERT_NE(shared, nullptr);
  std::string ignored;
  EXPECT_EQ(shared->GetLinkingStatus(ignored), 1);
  EXPECT_EQ(shared->Send("", "shared", 6), 6);
  ASSERT_TRUE(peer.WaitForFrames(1, 3, 5000));  // peer addresses twice, then the packet
  EXPECT_EQ(peer.Frames(1)[2].AppFlag(), 0x00020005u);
  EXPECT_EQ(peer.ConnectionCount(), 2u);

  // The last processor of a session closes it; one of two keeps it.
  CRZNetFrameProcessor::DisconnectIPServer(first, "");
  EXPECT_TRUE(peer.WaitForClose(0, 5000));
  EXPECT_TRUE(CRZNetFrameProcessor::DisconnectIPServer(peer.Port(), "127.0.0.1", 2, 5, ""));
  EXPECT_FALSE(CRZNetFrameProcessor::DisconnectIPServer(peer.Port(), "127.0.0.1", 2, 5, ""));
  EXPECT_EQ(second->Send("", "still", 5), 5);
  ASSERT_TRUE(peer.WaitForFrames(1, 4, 5000));
  CRZNetFrameProcessor::DisconnectIPServer(second, "");
  EXPECT_TRUE(peer.WaitForClose(1, 5000));
  EXPECT_EQ(Journal::Get().Count("destroy"), 3u);
}

TEST(Registry, OnCreateRefusalCreatesNothing) {
  Registration registration;
  FakeFrameworkPeer peer;
  Journal::Get().allowCreate = false;
  EXPECT_EQ(Connect(peer.Port()), nullptr);
  EXPECT_EQ(peer.ConnectionCount(), 0u);
  EXPECT_EQ(Journal::Get().Count("destroy"), 0u);
}

// A connected processor of the tests' class and the peer it talks to.
class ConnectedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    p_ = Connect(peer_.Port());
    ASSERT_NE(p_, nullptr);
    ASSERT_TRUE(peer_.WaitForFrames(0, 1, 5000));  // the peer addresses
  }
  void TearDown() override {
    if (Journal::Get().Count("destroy") == 0) CRZNetFrameProcessor::DisconnectIPServer(p_, "");
    peer_.WaitForClose(0, 5000);
  }
  void Receive(const Bytes& packet) { ASSERT_TRUE(peer_.Send(0, ServerFrame(packet))); }
  // The next frame the client sends, after `count` frames.
  ReceivedFrame FrameAt(size_t index) {
    EXPECT_TRUE(peer_.WaitForFrames(0, index + 1, 5000));
    std::vector<ReceivedFrame> frames = peer_.Frames(0);
    return frames.size() > index ? frames[index] : ReceivedFrame{"", "", Bytes(20, 0xEE)};
  }
  // That frame is the packet, written from src to dst.
  void ExpectFrameAt(size_t index, const std::string& src, const std::string& dst,
                     const Bytes& packet) {
    const ReceivedFrame f = FrameAt(index);
    EXPECT_EQ(f.src, src) << index;
    EXPECT_EQ(f.dst, dst) << index;
    EXPECT_EQ(f.packet, packet) << index;
  }

  Registration registration_;
  FakeFrameworkPeer peer_;
  TestProcessor* p_ = nullptr;
};

typedef ConnectedTest SystemPacketTest;

TEST_F(SystemPacketTest, AnswersOnlineAndSpeedChecks) {
  // Online check: a 20-byte answer of subtype 3, from and to the empty name.
  Receive(FakeFrameworkPeer::SystemPacket(2, {}));
  ReceivedFrame answer = FrameAt(1);
  EXPECT_EQ(answer.src, "");
  EXPECT_EQ(answer.dst, "");
  EXPECT_EQ(answer.packet, (Bytes{20, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));

  // A speed-check request to this list's name (the empty one) is answered to
  // its source with marker 1 and the same stamp; one to another name, one
  // too short and the P2P invitations are not.
  const Bytes request = {0, 1, 2, 3, 4, 5, 6, 7, 8};
  ASSERT_TRUE(peer_.Send(0, ServerFrame(FakeFrameworkPeer::SystemPacket(7, request), "Other")));
  ASSERT_TRUE(peer_.Send(0, ServerFrame(FakeFrameworkPeer::SystemPacket(7, Bytes(8, 0)), "")));
  ASSERT_TRUE(peer_.Send(0, ServerFrame(FakeFrameworkPeer::SystemPacket(4, Text("x")), "")));
  ASSERT_TRUE(peer_.Send(0, ServerFrame(FakeFrameworkPeer::SystemPacket(5, Text("x")), "")));
  ASSERT_TRUE(peer_.Send(0, ServerFrame(FakeFrameworkPeer::SystemPacket(9, Text("x")), "")));
  ASSERT_TRUE(peer_.Send(0, ServerFrame(FakeFrameworkPeer::SystemPacket(7, request), "")));
  ReceivedFrame speed = FrameAt(2);
  EXPECT_EQ(speed.src, "");
  EXPECT_EQ(speed.dst, "TestServer");
  EXPECT_EQ(speed.packet, FakeFrameworkPeer::SystemPacket(7, {1, 1, 2, 3, 4, 5, 6, 7, 8}));
  Receive(FakeFrameworkPeer::SystemPacket(2, {}));
  EXPECT_EQ(FrameAt(3).SubType(), 3);
  EXPECT_EQ(Journal::Get().Deliveries().size(), 0u);
}

// The answer to a speed check of the stamp 1 to 8: marker 1, that stamp.
const Bytes kStampAnswer = {1, 1, 2, 3, 4, 5, 6, 7, 8};

// An application writes online checks and speed checks itself through the
// processor's list, from the list's source name.
TEST_F(SystemPacketTest, AnApplicationSendsOnlineAndSpeedChecks) {
  CRZNetFrameProcessorList* list = p_->GetProcessorList();
  ASSERT_NE(list, nullptr);
  p_->SetThisDN("Me");
  EXPECT_EQ(list->SendCheckClientIsOnlinePacket(nullptr, 2), 0);
  const Bytes stamp = {1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(list->SendSpeedCheckPacket("TestServer", reinterpret_cast<const char*>(stamp.data())),
            1);
  const int64_t before = int64_t(time(nullptr));
  EXPECT_EQ(list->SendSpeedCheckPacket("TestServer", nullptr), 1);
  const int64_t after = int64_t(time(nullptr));

  ExpectFrameAt(1, "Me", "", FakeFrameworkPeer::SystemPacket(2, {}));
  ExpectFrameAt(2, "Me", "TestServer", FakeFrameworkPeer::SystemPacket(7, kStampAnswer));
  // A request: marker 0, then the time in seconds, little-endian.
  const ReceivedFrame request = FrameAt(3);
  EXPECT_EQ(request.dst, "TestServer");
  EXPECT_EQ(request.SubType(), 7);
  const Bytes payload = request.Payload();
  ASSERT_EQ(payload.size(), 9u);
  EXPECT_EQ(payload[0], 0);
  const int64_t sent = int64_t(LittleEndian::Read64(&payload[1]));
  EXPECT_GE(sent, before);
  EXPECT_LE(sent, after);
}

// The same from inside OnReceiveData, where the routing lock is held: the
// source name and the peer addresses have a lock of their own, so no call
// waits on that one.
TEST_F(SystemPacketTest, OnlineAndSpeedChecksCanBeSentFromOnReceiveData) {
  std::promise<Bytes> peer;
  Journal::Get().SetOnReceive([&peer](TestProcessor* p) {
    p->SetThisDN("Me");
    const char stamp[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    p->GetProcessorList()->SendSpeedCheckPacket("TestServer", stamp);
    p->GetProcessorList()->SendCheckClientIsOnlinePacket(nullptr, 3);
    unsigned char addresses[8];
    p->GetProcessorList()->GetPeerAddr(addresses);
    peer.set_value(Bytes(addresses, addresses + 8));
  });
  const Bytes addresses = {10, 1, 2, 3, 0, 0, 0, 9};
  Receive(FakeFrameworkPeer::SystemPacket(6, addresses));
  Receive(AppPacket(Text("go")));
  ExpectFrameAt(1, "Me", "TestServer", FakeFrameworkPeer::SystemPacket(7, kStampAnswer));
  ExpectFrameAt(2, "Me", "", FakeFrameworkPeer::SystemPacket(3, {}));
  std::future<Bytes> got = peer.get_future();
  ASSERT_EQ(got.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(got.get(), addresses);
}

TEST_F(SystemPacketTest, UnregisterEndsTheProcessorLikeABrokenConnection) {
  Bytes otherFlag, shortPayload = {3, 0};
  LittleEndian::Append32(otherFlag, 0x00020005);
  Receive(FakeFrameworkPeer::SystemPacket(0, otherFlag));
  Receive(FakeFrameworkPeer::SystemPacket(0, shortPayload));
  Receive(AppPacket(Text("alive")));
  ASSERT_TRUE(Journal::Get().WaitForDeliveries(1));
  EXPECT_EQ(Journal::Get().EventsOf(p_), std::vector<std::string>{});

  Bytes ours;
  LittleEndian::Append32(ours, kAppFlag);
  Receive(FakeFrameworkPeer::SystemPacket(0, ours));
  ASSERT_TRUE(Journal::Get().WaitForEvent("destroy"));
  EXPECT_EQ(Journal::Get().EventsOf(p_),
            (std::vector<std::string>{"error -1 Unregistered by server!", "destroy"}));
  // It was the session's last processor: the session closes.
  EXPECT_TRUE(peer_.WaitForClose(0, 5000));
}

typedef ConnectedTest ReceivePacketTest;

// The enciphered form, built here from its table: key index, plain length,
// then DES with that key of RZDefineFileKey (all zero) over the length
// rounded up to the next multiple of 8.
Bytes Enciphered(const Bytes& plain, uint8_t keyIndex = 7) {
  const size_t rounded = (plain.size() / 8 + 1) * 8;
  Bytes padded(plain);
  padded.resize(rounded, 0);
  Bytes form = {keyIndex};
  LittleEndian::Append32(form, uint32_t(plain.size()));
  const char zeroKey[8] = {};
  Bytes cipher(rounded);
  CRZDataChannelCtrl::RZSafeDesEncrypt(zeroKey, padded.data(), int(rounded), cipher.data());
  testpeers::Append(form, cipher);
  return form;
}

Bytes Compressed(const Bytes& data) {
  long n = 0;
  std::unique_ptr<char[]> block(
      CRZDataChannelCtrl::CompressData(reinterpret_cast<const char*>(data.data()), long(data.size()), n));
  return Bytes(block.get(), block.get() + n);
}

TEST_F(ReceivePacketTest, DeliversCompressedAndEncipheredPayloads) {
  const Bytes text = Text("market data, market data, market data, market data");
  const struct {
    Bytes payload;
    uint8_t flags;
  } cases[] = {
      {text, 0},
      {FakeFrameworkPeer::StoredCompressedPayload(text), 1},
      {Compressed(Bytes(5000, 'z')), 1},
      {Enciphered(text), 2},
      {Enciphered(Bytes(16, 'e'), 49), 2},
      {Enciphered(FakeFrameworkPeer::StoredCompressedPayload(text)), 3},
  };
  const Bytes expected[] = {text, text, Bytes(5000, 'z'), text, Bytes(16, 'e'), text};
  for (const auto& c : cases) Receive(AppPacket(c.payload, c.flags));
  ASSERT_TRUE(Journal::Get().WaitForDeliveries(6));
  const std::vector<Delivery> d = Journal::Get().Deliveries();
  for (size_t i = 0; i < 6; ++i) EXPECT_EQ(d[i].data, expected[i]) << i;
}

TEST_F(ReceivePacketTest, DropsMalformedPayloads) {
  const Bytes good = Enciphered(Text("12345678"));  // 5 + 16 bytes
  Bytes badKey = good, badPlainLen = good, negativePlainLen = good;
  badKey[0] = 50;
  badPlainLen[1] = 17;  // beyond the 16 enciphered bytes
  negativePlainLen[4] = 0x80;
  Bytes badHead = FakeFrameworkPeer::StoredCompressedPayload(Text("abc"));
  badHead[4] = 0;  // magic
  const struct {
    Bytes payload;
    uint8_t flags;
    uint8_t kind;
  } cases[] = {
      {Bytes(4, 0), 2, 0},                                      // shorter than the prefix
      {Bytes(good.begin(), good.end() - 1), 2, 0},              // 15 enciphered bytes
      {Bytes(good.begin(), good.begin() + 5), 2, 0},            // none
      {badKey, 2, 0},
      {badPlainLen, 2, 0},
      {negativePlainLen, 2, 0},
      {badHead, 1, 0},
      {Text("video"), 0, 2},
      {Text("unknown"), 0, 3},
  };
  for (const auto& c : cases) Receive(AppPacket(c.payload, c.flags, c.kind));
  Receive(AppPacket(Text("good")));
  ASSERT_TRUE(Journal::Get().WaitForDeliveries(1));
  EXPECT_EQ(Journal::Get().Deliveries()[0].data, Text("good"));
  EXPECT_EQ(Journal::Get().Deliveries().size(), 1u);
}

Bytes Segment(int32_t id, int32_t offset, int32_t total, const Bytes& chunk, uint8_t flags = 0) {
  return AppPacket(FakeFrameworkPeer::SegmentPayload(flags, id, offset, total, chunk), 0, 1, 77);
}

Bytes Slice(const Bytes& b, size_t from, size_t n) {
  return Bytes(b.begin() + from, b.begin() + from + n);
}

TEST_F(ReceivePacketTest, ReassemblesSegments) {
  const Bytes whole = Pattern(2 * 65536 + 100);
  for (int32_t offset : {0, 65536, 131072})
    Receive(Segment(1, offset, int32_t(whole.size()),
                    Slice(whole, offset, std::min<size_t>(65536, whole.size() - offset))));
  ASSERT_TRUE(Journal::Get().WaitForDeliveries(1));
  EXPECT_EQ(Journal::Get().Deliveries()[0].data, whole);
  EXPECT_EQ(Journal::Get().Deliveries()[0].seq, 77u);
  EXPECT_EQ(Journal::Get().EventsOf(p_),
            (std::vector<std::string>{"segment seq 77 total 131172 received 65536 index 0",
                                      "segment seq 77 total 131172 received 131072 index 1",
                                      "segment seq 77 total 131172 received 131172 index 1310"}));

  // Out of order, with a repeat that must not count twice; then a
  // compressed whole in two pieces.
  const Bytes ten = Text("0123456789");
  Receive(Segment(2, 5, 10, Slice(ten, 5, 5)));
  Receive(Segment(2, 5, 10, Slice(ten, 5, 5)));
  Receive(Segment(2, 0, 10, Slice(ten, 0, 5)));
  const Bytes packed = FakeFrameworkPeer::StoredCompressedPayload(Text("packed text"));
  Receive(Segment(3, 0, int32_t(packed.size()), Slice(packed, 0, 10), 1));
  Receive(Segment(3, 10, int32_t(packed.size()), Slice(packed, 10, packed.size() - 10), 1));
  ASSERT_TRUE(Journal::Get().WaitForDeliveries(3));
  EXPECT_EQ(Journal::Get().Deliveries()[1].data, ten);
  EXPECT_EQ(Journal::Get().Deliveries()[2].data, Text("packed text"));
}

TEST_F(ReceivePacketTest, RefusesBadSegmentsAndEndsStaleOnes) {
  Bytes longChunk = FakeFrameworkPeer::SegmentPayload(0, 9, 0, 10, Text("abc"));
  longChunk[16] = 4;  // chunk length beyond the packet
  Receive(AppPacket(longChunk, 0, 1));
  Receive(Segment(9, 8, 10, Text("abc")));                  // beyond the total
  Receive(Segment(9, -1, 10, Text("abc")));                 // negative offset
  Receive(Segment(9, 0, (64 << 20) + 1, Text("abc")));      // over the cap
  Receive(AppPacket(Bytes(19, 0), 0, 1));                   // no segment head
  // An empty packet in one empty segment (no division by a zero chunk).
  Receive(Segment(10, 0, 0, {}));
  ASSERT_TRUE(Journal::Get().WaitForDeliveries(1));
  EXPECT_EQ(Journal::Get().Deliveries()[0].data, Bytes());

  // A record of another total is stale and replaced; a cancel ends one.
  Receive(Segment(11, 0, 100, Text("old")));
  Receive(Segment(11, 0, 6, Text("new")));
  Receive(Segment(11, 3, 6, Text("est")));
  Receive(Segment(12, 0, 6, Text("abc")));
  Receive(Segment(12, 1, -1, {}));  // cancelled by the sender
  Receive(Segment(12, 3, 6, Text("def")));
  // Beyond 16 pending records the oldest goes.
  for (int32_t id = 100; id < 117; ++id) Receive(Segment(id, 0, 2, Text("a")));
  Receive(Segment(100, 1, 2, Text("b")));
  Receive(Segment(116, 1, 2, Text("z")));
  ASSERT_TRUE(Journal::Get().WaitForDeliveries(3));
  Receive(AppPacket(Text("end")));
  ASSERT_TRUE(Journal::Get().WaitForDeliveries(4));
  const std::vector<Delivery> d = Journal::Get().Deliveries();
  ASSERT_EQ(d.size(), 4u);
  EXPECT_EQ(d[1].data, Text("newest"));
  EXPECT_EQ(d[2].data, Text("az"));
  EXPECT_EQ(d[3].data, Text("end"));
  EXPECT_EQ(Journal::Get().Count("cancel packet 12"), 1u);
}

Bytes FilePacket(const Bytes& payload) { return FakeFrameworkPeer::Packet(0, 1, 0, kAppFlag, 0, 1, payload); }

int64_t ResidentBytes() {
  long pages = 0, resident = 0;
  FILE* f = std::fopen("/proc/self/statm", "r");
  if (f == nullptr || std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
  if (f != nullptr) std::fclose(f);
  return int64_t(resident) * sysconf(_SC_PAGESIZE);
}

// Thirty-two packets of a few hundred bytes each announce 64 MiB transfers
// (16 segmented packets, 16 files) and send their last 64 bytes: together
// the pending reassemblies keep to their 64 MiB, and transfers that follow
// still complete.
TEST_F(ReceivePacketTest, PendingReassembliesKeepToTheirCap) {
  constexpr int32_t kTotal = 64 << 20;
  const Bytes tail = Pattern(64);
  const int64_t before = ResidentBytes();
  for (int32_t id = 200; id < 216; ++id) Receive(Segment(id, kTotal - 64, kTotal, tail));
  for (int i = 0; i < 16; ++i)
    Receive(FilePacket(FakeFrameworkPeer::FilePayload(kTotal, kTotal, kTotal - 64,
                                                      "big" + std::to_string(i), tail)));
  const Bytes ten = Text("0123456789");
  Receive(Segment(300, 0, 10, Slice(ten, 0, 5)));
  Receive(Segment(300, 5, 10, Slice(ten, 5, 5)));
  Receive(FilePacket(FakeFrameworkPeer::FilePayload(10, 10, 0, "small.txt", ten)));
  // Each large transfer fills 64 MiB with zeros: slow under the sanitizers.
  ASSERT_TRUE(Journal::Get().WaitForDeliveries(1, 60000));
  ASSERT_TRUE(Journal::Get().WaitForEvent("file over small.txt 0123456789"));
  EXPECT_EQ(Journal::Get().Deliveries()[0].data, ten);
  EXPECT_LT(ResidentBytes() - before, int64_t(100) << 20);
}

TEST_F(ReceivePacketTest, ReceivesFiles) {
  const Bytes content = Text("0123456789");
  Receive(FilePacket(FakeFrameworkPeer::FilePayload(10, 10, 0, "a.txt", Slice(content, 0, 6))));
  Receive(FilePacket(FakeFrameworkPeer::FilePayload(10, 10, 6, "a.txt", Slice(content, 6, 4))));
  // Stored compressed: the stored size is below the file's.
  const std::string text(300, 'f');
  const Bytes packed = Compressed(Text(text));
  ASSERT_LT(packed.size(), text.size());
  Receive(FilePacket(FakeFrameworkPeer::FilePayload(300, int64_t(packed.size()), 0, "b.txt", packed)));
  // A transfer the sender cancels, and packets whose parts do not add up.
  Receive(FilePacket(FakeFrameworkPeer::FilePayload(10, 10, 0, "c.txt", Slice(content, 0, 5))));
  Receive(FilePacket(FakeFrameworkPeer::FilePayload(-1, -1, 1, "c.txt", {})));
  Receive(FilePacket(FakeFrameworkPeer::FilePayload(10, 10, 5, "c.txt", Slice(content, 5, 5))));
  Bytes wrongName = FakeFrameworkPeer::FilePayload(10, 10, 0, "d.txt", content);
  wrongName[56] = 100;
  Receive(FilePacket(wrongName));
  Receive(FilePacket(FakeFrameworkPeer::FilePayload(10, 10, 8, "d.txt", content)));  // past the end
  Receive(AppPacket(Text("end")));
  ASSERT_TRUE(Journal::Get().WaitForDeliveries(1));
  EXPECT_EQ(Journal::Get().EventsOf(p_),
            (std::vector<std::string>{"file a.txt size 10 percent 60",
                                      "file a.txt size 10 percent 100",
                                      "file over a.txt 0123456789",
                                      "file b.txt size 300 percent 100",
                                      "file over b.txt " + text,
                                      "file c.txt size 10 percent 50",
                                      "file cancelled c.txt",
                                      "file c.txt size 10 percent 100"}));
}

typedef ConnectedTest SendPacketTest;

TEST_F(SendPacketTest, LargePayloadsGoOutAsSegments) {
  const Bytes big = Pattern(150000);
  const char* data = reinterpret_cast<const char*>(big.data());
  EXPECT_EQ(p_->Send("", data, 65535), 65535);
  EXPECT_EQ(p_->Send("", data, 65536), 65536);
  EXPECT_EQ(p_->Send("", data, 150000), 150000);
  ReceivedFrame whole = FrameAt(1);
  EXPECT_EQ(whole.Kind(), 0);
  EXPECT_EQ(whole.Payload(), Slice(big, 0, 65535));

  // Kind 1, each segment head {20, flags 0, 0, 0, buffer id, offset, total,
  // chunk}; the buffer id is the packet count (two per segmented send).
  struct {
    int32_t id, offset, total, chunk;
  } expected[] = {{2, 0, 65536, 65536}, {4, 0, 150000, 65536}, {4, 65536, 150000, 65536},
                  {4, 131072, 150000, 18928}};
  for (size_t i = 0; i < 4; ++i) {
    ReceivedFrame f = FrameAt(2 + i);
    EXPECT_EQ(f.Kind(), 1);
    EXPECT_EQ(f.Flags(), 0);
    EXPECT_EQ(f.Seq(), i == 0 ? 0x20000001u : 0x20000002u);
    Bytes head = {20, 0, 0, 0};
    LittleEndian::Append32(head, uint32_t(expected[i].id));
    LittleEndian::Append32(head, uint32_t(expected[i].offset));
    LittleEndian::Append32(head, uint32_t(expected[i].total));
    LittleEndian::Append32(head, uint32_t(expected[i].chunk));
    testpeers::Append(head, Slice(big, size_t(expected[i].offset), size_t(expected[i].chunk)));
    EXPECT_EQ(f.Payload(), head) << i;
  }
}

TEST_F(SendPacketTest, CompressesOnlyWhatShrinks) {
  const Bytes small(32, 'a');
  EXPECT_EQ(p_->Send("", reinterpret_cast<const char*>(small.data()), 32, 0, true, 0, 1), 32);
  ReceivedFrame plain = FrameAt(1);
  EXPECT_EQ(plain.Flags(), 0);
  EXPECT_EQ(plain.Payload(), small);

  const Bytes zeros(1000, 0);
  const int sent = p_->Send("", reinterpret_cast<const char*>(zeros.data()), 1000, 0, true, 0, 1);
  ReceivedFrame packed = FrameAt(2);
  EXPECT_EQ(packed.Flags(), 1);
  EXPECT_EQ(int(packed.PayloadLen()), sent);
  ASSERT_GE(sent, 16);
  EXPECT_LT(sent, 1000);
  const Bytes payload = packed.Payload();
  EXPECT_EQ(LittleEndian::Read32(&payload[0]), 16u);
  EXPECT_EQ(LittleEndian::Read32(&payload[4]), 0x23981116u);
  EXPECT_EQ(LittleEndian::Read32(&payload[8]), 1000u);
  EXPECT_EQ(LittleEndian::Read32(&payload[12]), uint32_t(sent));
}

TEST_F(SendPacketTest, EnciphersUnderAKeyIndex) {
  for (const Bytes& plain : {Text("secret!"), Bytes(16, 's')}) {
    const size_t index = peer_.Frames(0).size();
    const int sent = p_->Send("", reinterpret_cast<const char*>(plain.data()), int(plain.size()),
                              0, true, 0, 2);
    const size_t rounded = (plain.size() / 8 + 1) * 8;
    EXPECT_EQ(sent, int(5 + rounded));
    ReceivedFrame f = FrameAt(index);
    EXPECT_EQ(f.Flags(), 2);
    Bytes form = f.Payload();
    ASSERT_EQ(form.size(), 5 + rounded);
    EXPECT_LT(form[0], 50);
    EXPECT_EQ(LittleEndian::Read32(&form[1]), plain.size());
    Bytes out(rounded);
    const char zeroKey[8] = {};
    CRZDataChannelCtrl::RZSafeDesDecrypt(zeroKey, &form[5], int(rounded), out.data());
    Bytes expected(plain);
    expected.resize(rounded, 0);
    EXPECT_EQ(out, expected);
  }
}

// With a key of its own (of which two bytes are kept) a processor neither
// sends nor accepts enciphered packets, whose form under such a key is not
// settled; plain packets pass both ways. A key of no bytes is none.
TEST_F(SendPacketTest, AKeyOfItsOwnStopsEncipheredPackets) {
  p_->SetDESKey("key", 3);
  EXPECT_EQ(p_->Send("", "secret", 6, 0, true, 0, 2), -1);
  EXPECT_EQ(p_->Send("", "plain", 5), 5);
  EXPECT_EQ(FrameAt(1).Payload(), Text("plain"));
  Receive(AppPacket(Enciphered(Text("hidden")), 2));
  Receive(AppPacket(Text("open")));
  ASSERT_TRUE(Journal::Get().WaitForDeliveries(1));
  EXPECT_EQ(Journal::Get().Deliveries()[0].data, Text("open"));

  p_->SetDESKey(nullptr, 0);
  EXPECT_EQ(p_->Send("", "secret", 6, 0, true, 0, 2), 13);
  EXPECT_EQ(FrameAt(2).Flags(), 2);
  Receive(AppPacket(Enciphered(Text("hidden")), 2));
  ASSERT_TRUE(Journal::Get().WaitForDeliveries(2));
  EXPECT_EQ(Journal::Get().Deliveries()[1].data, Text("hidden"));
  EXPECT_EQ(Journal::Get().Deliveries().size(), 2u);
}

// Nothing is ever held back: a connected processor's session has no data
// waiting, one without a session answers -1; LogMessage writes nothing.
TEST_F(SendPacketTest, NothingWaitsToBeSent) {
  EXPECT_EQ(p_->GetBufferDataCount(), 0);
  EXPECT_FALSE(p_->IsSendingBufferData(0));
  EXPECT_TRUE(p_->IsSendingBufferData(-1));
  const TestProcessor unconnected;
  EXPECT_EQ(unconnected.GetBufferDataCount(), -1);
  EXPECT_FALSE(unconnected.IsSendingBufferData(-1));
  EXPECT_TRUE(unconnected.IsSendingBufferData(-2));
  CaptureStdout();
  testing::internal::CaptureStderr();
  p_->LogMessage(true, 1, "message");
  EXPECT_EQ(GetCapturedStdout(), "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(SendPacketTest, RefusesVideoEmptySendsAndReplies) {
  CaptureStdout();
  EXPECT_EQ(p_->Send("", "video", 5, 0, true, 999999), 5);
  EXPECT_EQ(p_->Send("", "", 0), 0);
  EXPECT_EQ(p_->Send("", "x", -1), -1);
  // A reply asked for by OnReceiveData is refused (and its data released).
  Journal::Get().replyLen = 10;
  Receive(AppPacket(Text("ask")));
  ASSERT_TRUE(Journal::Get().WaitForDeliveries(1));
  Journal::Get().replyLen = 0;
  Receive(AppPacket(Text("then")));  // delivered once the refusal is printed
  ASSERT_TRUE(Journal::Get().WaitForDeliveries(2));
  EXPECT_EQ(p_->Send("", "after", 5), 5);
  EXPECT_EQ(FrameAt(1).Payload(), Text("after"));
  const std::string out = GetCapturedStdout();
  EXPECT_TRUE(Contains(out, "Current Version Not Support Video Data Send!\n")) << out;
  EXPECT_TRUE(Contains(out, "Current Version Not Support P2P SendData.\n")) << out;
}

}  // namespace
}  // namespace nftest
