// Writes the seed corpora of the fuzz targets, each a valid input of its
// target built with the test peers' encoders, so that fuzzing starts past
// the checks that random bytes rarely pass (a switch head, names and a
// packet head; a protocol head and a message that parses; a record stream):
//   framework  frames as the fake framework peer builds them: plain,
//              compressed, enciphered, segmented, compressed and segmented,
//              files, system packets, and a mix
//   client     the test server's messages of a session (login answer, code
//              table, snapshot and stream, the other messages) and the
//              queue items a data thread takes
//   decoders   the synthetic markets' record streams, code tables and
//              records, and the library's own compressed forms
// Every run writes the same bytes: qlx_fuzz_seeds DIR writes DIR/framework,
// DIR/client and DIR/decoders (fuzz/seeds in the source tree, where a test
// checks that they are current).
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "QLSave/QLBaseFunctions.h"
#include "common/LittleEndian.h"
#include "netframe/LZRW.h"
#include "netframe/RZDataChannelCtrl.h"
#include "netframe/RZTelePacket.h"
#include "schemas/QLXMsgs.pb.h"
#include "testpeers/FakeFrameworkPeer.h"
#include "testpeers/marketdata/MarketSimulator.h"
#include "testpeers/qlxserver/FrameworkLink.h"
#include "testpeers/qlxserver/MarketFeed.h"
#include "testpeers/qlxserver/ProtocolHead.h"

namespace {

using testpeers::Bytes;
using testpeers::FakeFrameworkPeer;

using qlxserver::kClientAppFlag;
using qlxserver::kFlagCompressed;
using qlxserver::kFlagEnciphered;
using qlxserver::kSysOnlineCheck;
using qlxserver::kSysUnregister;
// The subtypes of system packets that the test server does not send.
enum : uint8_t {
  kInvitation = 4,
  kInvitationAnswer = 5,
  kPeerAddresses = 6,
  kSpeedCheck = 7,
};
constexpr int kDate = 20261211;
constexpr int kAllKinds = streamtest::kAllDataKinds;

// A directory of seeds, one file per seed.
class Corpus {
 public:
  explicit Corpus(const std::string& dir) : dir_(dir) { mkdir(dir.c_str(), 0755); }
  bool Write(const std::string& name, const Bytes& bytes) {
    std::FILE* f = std::fopen((dir_ + "/" + name).c_str(), "wb");
    if (f == nullptr) return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
  }

 private:
  std::string dir_;
};

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes b;
  for (const Bytes& p : parts) testpeers::Append(b, p);
  return b;
}

Bytes Of(const std::string& text) { return Bytes(text.begin(), text.end()); }
Bytes Of(const std::vector<char>& v) { return Bytes(v.begin(), v.end()); }
Bytes Of(const char* p, size_t n) { return Bytes(p, p + n); }

Bytes Text(size_t n) {
  Bytes b;
  const std::string words = "market data for the fuzz seeds, ";
  while (b.size() < n) b.push_back(uint8_t(words[b.size() % words.size()]));
  return b;
}

// The library's compressed form (compression head and LZRW3-A stream).
Bytes Compressed(const Bytes& data) {
  long n = 0;
  std::unique_ptr<char[]> block(CRZDataChannelCtrl::CompressData(
      reinterpret_cast<const char*>(data.data()), long(data.size()), n));
  return Of(block.get(), size_t(n));
}

// ---- framework ----

// One frame as the target reads it: the blob length and the blob (the fake
// peer's frame without the first 8 bytes of its outer head).
Bytes FuzzFrame(const Bytes& packet, const std::string& dst = "") {
  const Bytes frame = FakeFrameworkPeer::Frame("QLXTestServer", dst, packet);
  return Bytes(frame.begin() + 8, frame.end());
}

Bytes AppPacket(const Bytes& payload, uint8_t flags = 0, uint8_t kind = 0, uint8_t subType = 0) {
  return FuzzFrame(FakeFrameworkPeer::Packet(kind, subType, flags, kClientAppFlag, 0, 1, payload));
}

Bytes SystemPacket(uint8_t subType, const Bytes& payload, const std::string& dst = "") {
  return FuzzFrame(FakeFrameworkPeer::SystemPacket(subType, payload), dst);
}

// A payload in kind-1 packets of three segments.
Bytes Segmented(const Bytes& payload, uint8_t segmentFlags, int32_t bufferId) {
  const size_t third = payload.size() / 3;
  Bytes frames;
  for (size_t offset = 0; offset < payload.size();) {
    const size_t n = offset + 2 * third >= payload.size() ? payload.size() - offset : third;
    const Bytes chunk(payload.begin() + long(offset), payload.begin() + long(offset + n));
    testpeers::Append(frames, AppPacket(FakeFrameworkPeer::SegmentPayload(
                                            segmentFlags, bufferId, int32_t(offset),
                                            int32_t(payload.size()), chunk),
                                        0, 1));
    offset += n;
  }
  return frames;
}

// A file in two chunks; stored compressed when that is asked for.
Bytes File(const std::string& name, const Bytes& data, bool compressed) {
  const Bytes stored = compressed ? Compressed(data) : data;
  const size_t half = stored.size() / 2;
  const auto chunk = [&](size_t from, size_t to) {
    const Bytes part(stored.begin() + long(from), stored.begin() + long(to));
    return AppPacket(FakeFrameworkPeer::FilePayload(int64_t(data.size()), int64_t(stored.size()),
                                                    int64_t(from), name, part),
                     0, 0, 1);
  };
  return Cat({chunk(0, half), chunk(half, stored.size())});
}

Bytes Enciphered(const Bytes& plain) {
  constexpr int kKeyIndex = 7;
  return Of(EncipherPayload(reinterpret_cast<const char*>(plain.data()), plain.size(), kKeyIndex));
}

Bytes LittleEndian32(uint32_t v) {
  Bytes b;
  LittleEndian::Append32(b, v);
  return b;
}

bool WriteFramework(Corpus& c) {
  const Bytes message = qlxserver::ProtocolMessage(qlxserver::ID_QLXAPI_HEARTBEAT, Bytes());
  const Bytes payload = Text(300);
  const Bytes stamp = {0x10, 0x27, 0, 0, 0, 0, 0, 0};
  const std::map<std::string, Bytes> seeds = {
      {"plain", AppPacket(message)},
      {"compressed", AppPacket(Compressed(payload), kFlagCompressed)},
      {"compressed_stored",
       AppPacket(FakeFrameworkPeer::StoredCompressedPayload(payload), kFlagCompressed)},
      {"enciphered", AppPacket(Enciphered(payload), kFlagEnciphered)},
      {"segmented", Segmented(payload, 0, 5)},
      {"compressed_segmented", Segmented(Compressed(payload), kFlagCompressed, 6)},
      {"segment_cancelled",
       Cat({AppPacket(FakeFrameworkPeer::SegmentPayload(0, 8, 0, 300, Text(100)), 0, 1),
            AppPacket(FakeFrameworkPeer::SegmentPayload(0, 8, 1, -1, Bytes()), 0, 1)})},
      {"file", File("a.txt", Text(200), false)},
      {"file_compressed", File("b.txt", Text(2000), true)},
      {"online_check", SystemPacket(kSysOnlineCheck, Bytes())},
      {"unregister",
       Cat({AppPacket(message), SystemPacket(kSysUnregister, LittleEndian32(kClientAppFlag))})},
      {"subtype4", SystemPacket(kInvitation, Text(16))},
      {"subtype5", SystemPacket(kInvitationAnswer, Text(16))},
      {"subtype6", SystemPacket(kPeerAddresses, {127, 0, 0, 1, 0, 0, 0, 0})},
      {"speed_check", Cat({SystemPacket(kSpeedCheck, Cat({{0}, stamp})),
                           SystemPacket(kSpeedCheck, Cat({{1}, stamp}))})},
  };
  // Everything in one input, the unregister (which ends the processor) last.
  Bytes mix;
  for (const auto& seed : seeds)
    if (seed.first != "unregister") testpeers::Append(mix, seed.second);
  testpeers::Append(mix, seeds.at("unregister"));
  bool ok = c.Write("mix", mix);
  for (const auto& seed : seeds) ok = c.Write(seed.first, seed.second) && ok;
  return ok;
}

// ---- client ----

// One packet of the client target: its 16-bit length (bit 15 for a queue
// item), then its bytes; false when it does not fit.
bool AddPacket(Bytes& input, const Bytes& packet, bool item = false) {
  constexpr size_t kItemFlag = 0x8000;
  if (packet.size() >= kItemFlag) return false;
  LittleEndian::Append16(input, uint16_t(packet.size() | (item ? kItemFlag : 0)));
  testpeers::Append(input, packet);
  return true;
}

Bytes Message(int32_t id, const google::protobuf::MessageLite& body) {
  return qlxserver::ProtocolMessage(id, body);
}

Bytes LoginAnswer() {
  QLXMsgs::LoginAnswerResV3 answer;
  answer.set_info("login accepted");
  answer.set_result(1);
  for (const char* key : {"SZ-2-0", "HK-2-0"}) {
    QLXMsgs::LoginAnswerResV3::MarketDate* date = answer.add_marketdate();
    date->set_market_key(key);
    date->set_ndyndate(kDate);
  }
  return Message(qlxserver::ID_QLXAPI_LOGINANSWER, answer);
}

qlxserver::MarketFeed Feed(const std::string& setupText) {
  streamtest::MarketSetup setup;
  std::string error;
  streamtest::ParseMarketSetup(setupText, &setup, &error);
  qlxserver::FeedSettings settings;
  settings.date = kDate;
  settings.codeSegment = 2048;
  settings.snapshotSegment = 4096;
  settings.batchRecords = 40;
  return qlxserver::MarketFeed(setup, 1, 1, settings, nullptr);
}

// The queue item of a data message, as the target reads one: incremental
// data after an even byte; a snapshot segment after an odd byte, its
// position and code size.
Bytes QueueItem(const QLXMsgs::DynDataV3& m) {
  Bytes item;
  if (m.data_type() != 0) {
    item.push_back(0);
  } else {
    item.push_back(1);
    LittleEndian::Append16(item, uint16_t(m.data_pos()));
    LittleEndian::Append32(item, uint32_t(m.has_code_size() ? m.code_size() : 0));
  }
  testpeers::Append(item, Of(m.data_seg()));
  return item;
}

bool WriteClient(Corpus& c) {
  qlxserver::MarketFeed feed = Feed("SZ-2-0:shares:12");
  Bytes session, items, tables;
  bool fits = AddPacket(session, LoginAnswer());
  for (const QLXMsgs::CodeTableResV3& segment : feed.CodeTableAnswer()) {
    fits = AddPacket(session, Message(qlxserver::ID_QLXAPI_CODETABLE, segment)) && fits;
    fits = AddPacket(tables, Message(qlxserver::ID_QLXAPI_CODETABLE, segment)) && fits;
  }
  std::vector<QLXMsgs::DynDataV3> data = feed.StartStream(kAllKinds, 0);
  for (const QLXMsgs::DynDataV3& m : feed.Due(kAllKinds, 0)) data.push_back(m);
  for (const QLXMsgs::DynDataV3& m : data) {
    fits = AddPacket(session, Message(qlxserver::ID_QLXAPI_DYNDATA, m)) && fits;
    fits = AddPacket(items, QueueItem(m), true) && fits;
  }
  // A table, then its snapshot and stream as the data thread takes them.
  Bytes decoded = tables;
  testpeers::Append(decoded, items);

  QLXMsgs::SubscriptionRes subscribed;
  subscribed.set_result(0);
  subscribed.add_needreqmarkets("SZ-2-0");
  QLXMsgs::DynDataRspV3 refused;
  refused.set_market_key("SZ-2-0");
  refused.set_result(1);
  Bytes others;
  fits = AddPacket(others, LoginAnswer()) && fits;
  const Bytes heartbeat = qlxserver::ProtocolMessage(qlxserver::ID_QLXAPI_HEARTBEAT, Bytes());
  fits = AddPacket(others, heartbeat) && fits;
  fits = AddPacket(others, Message(qlxserver::ID_QLXAPI_SUBSCRIPTIONRSP, subscribed)) && fits;
  fits = AddPacket(others, Message(qlxserver::ID_QLXAPI_CODEUPDATE, feed.CodeUpdate())) && fits;
  fits = AddPacket(others, Message(qlxserver::ID_QLXAPI_DYNDATARSP, refused)) && fits;
  for (const Bytes& malformed : qlxserver::MalformedHeadMessages())
    fits = AddPacket(others, malformed) && fits;

  QLXMsgs::LoginAnswerResV3 refusedLogin;
  refusedLogin.set_info("login refused");
  refusedLogin.set_result(0);
  Bytes login;
  fits = AddPacket(login, Message(qlxserver::ID_QLXAPI_LOGINANSWER, refusedLogin)) && fits;

  return fits && c.Write("session", session) && c.Write("queue_items", decoded) &&
         c.Write("other_messages", others) && c.Write("login_refused", login);
}

// ---- decoders ----

// The target's selector byte, then its input.
Bytes Selected(int selector, const Bytes& input) { return Cat({{uint8_t(selector)}, input}); }

enum DecoderTarget {
  kLZRW3a = 0,
  kPqz = 1,
  kValueCodes = 2,
  kCodeTable = 3,
  kStepOrder = 4,
  kBrokerQueue = 5,
  kSecurityRecords = 6,
  kSelfSizedBlocks = 7,
  kQueueBlock = 8,
  kRecordStream = 9,
  kCodeIndex = 10,
  kRecordingSeries = 11,
};

// A market's code table and a stream of a snapshot and steps, with each
// record's place in the stream by kind.
struct MarketStream {
  Bytes codeTable;
  Bytes stream;
  std::multimap<streamtest::RecordKind, Bytes> records;  // from their type byte
};

MarketStream Stream(const std::string& setupText, int steps) {
  streamtest::MarketSetup setup;
  std::string error;
  streamtest::ParseMarketSetup(setupText, &setup, &error);
  streamtest::MarketSimulator market(setup, kDate, 1);
  MarketStream s;
  s.codeTable = Of(market.CodeTable());
  std::vector<streamtest::AppendedRecord> appended;
  market.Builder().SetObserver(
      [&appended](const streamtest::AppendedRecord& r) { appended.push_back(r); });
  market.AppendSnapshot(kAllKinds);
  for (int i = 0; i < steps; ++i) market.Step(kAllKinds);
  s.stream = Of(market.Builder().Bytes());
  constexpr size_t kRecordNumber = 2;  // the 16-bit record number before the type byte
  for (const streamtest::AppendedRecord& r : appended) {
    if (r.kind == streamtest::RecordKind::kCode || r.length <= kRecordNumber) continue;
    const auto from = s.stream.begin() + long(r.offset + kRecordNumber);
    s.records.emplace(r.kind, Bytes(from, s.stream.begin() + long(r.offset + r.length)));
  }
  return s;
}

// The first record of a kind, or none.
Bytes First(const MarketStream& s, streamtest::RecordKind kind) {
  const auto found = s.records.find(kind);
  return found != s.records.end() ? found->second : Bytes();
}

Bytes Lzrw3aStream(const Bytes& data) {
  std::vector<UBYTE> work(LZRW_WORK_MEMORY);
  Bytes in(data);
  std::vector<UBYTE> out(data.size() + 256);
  ULONG n = 0;
  compress(COMPRESS_ACTION_COMPRESS, work.data(), in.data(), ULONG(in.size()), out.data(), &n);
  return Bytes(out.begin(), out.begin() + long(n));
}

Bytes PqzBlock(const Bytes& data) {
  Bytes in(data);
  int n = 0;
  std::unique_ptr<char[]> block(
      QLCODE::pqz_CompressData(reinterpret_cast<char*>(in.data()), int(in.size()), n));
  return Of(block.get(), size_t(n));
}

Bytes ValueCodes() {
  Bytes b(64);
  int n = QLCODE::Encode_INT32(b.data(), 1234567);
  char text[] = "000001";
  n += QLCODE::Encode_ASCIIString(b.data() + n, text, 16);
  b.resize(size_t(n));
  return b;
}

bool WriteDecoders(Corpus& c) {
  using streamtest::RecordKind;
  // Small markets and short streams: a long input slows every execution of
  // the target down more than its records add.
  const MarketStream shares = Stream("SZ-2-0:shares:3", 8);
  const MarketStream index = Stream("SH-1-0:index:2", 4);
  const MarketStream hk = Stream("HK-2-0:hk:3", 10);
  const Bytes text = Text(600);
  const Bytes snapshot = First(shares, RecordKind::kSnapshot);
  const Bytes queue = First(shares, RecordKind::kOrderQueue);
  const Bytes codes(shares.codeTable.begin() + 2, shares.codeTable.end());  // past FF FF
  const std::map<std::string, Bytes> seeds = {
      {"lzrw3a", Selected(kLZRW3a, Cat({{uint8_t(text.size() / 64 + 1)}, Lzrw3aStream(text)}))},
      {"pqz", Selected(kPqz, PqzBlock(text))},
      {"value_codes", Selected(kValueCodes, ValueCodes())},
      {"code_table", Selected(kCodeTable, shares.codeTable)},
      {"code_table_block", Selected(kCodeTable, codes)},
      {"transactions", Selected(kStepOrder, First(shares, RecordKind::kTransactions))},
      {"orders", Selected(kStepOrder, First(shares, RecordKind::kOrders))},
      {"broker_queue", Selected(kBrokerQueue, First(hk, RecordKind::kBrokerQueue))},
      {"snapshot", Selected(kSecurityRecords, Cat({{0x04, 10}, snapshot}))},
      {"flags", Selected(kSecurityRecords, Cat({{0x20, 10}, First(shares, RecordKind::kFlags)}))},
      {"book_block", Selected(kSelfSizedBlocks, Cat({{0x04, 10}, snapshot}))},
      {"queue_block", Selected(kQueueBlock, Cat({{0x4A}, queue}))},
      {"stream_shares", Selected(kRecordStream, Cat({{0x00}, shares.stream}))},
      {"stream_index", Selected(kRecordStream, Cat({{0x01}, index.stream}))},
      {"stream_hk", Selected(kRecordStream, Cat({{0x03}, hk.stream}))},
      {"stream_filtered", Selected(kRecordStream, Cat({{0x2C}, shares.stream}))},
      {"code_index", Selected(kCodeIndex, Of("000001000002600000A0B0C0D0E000"))},
      {"recording_series", Selected(kRecordingSeries, Cat({{0x08}, snapshot}))},
  };
  bool ok = true;
  for (const auto& seed : seeds) ok = c.Write(seed.first, seed.second) && ok;
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIR (writes DIR/framework, DIR/client, DIR/decoders)\n",
                 argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  mkdir(dir.c_str(), 0755);
  Corpus framework(dir + "/framework"), client(dir + "/client"), decoders(dir + "/decoders");
  const bool ok = WriteFramework(framework) && WriteClient(client) && WriteDecoders(decoders);
  if (!ok) std::fprintf(stderr, "%s: could not write every seed\n", argv[0]);
  return ok ? 0 : 1;
}
