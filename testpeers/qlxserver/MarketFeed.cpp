/*
 * MarketFeed drives a MarketSimulator and turns the bytes its builder appends into protobuf
 * messages. CodeTableAnswer and StartStream both stop any stream first. They then slice the code
 * table, or the code table followed by snapshot records, into segments, and StartStream switches
 * streaming on. After that, Due, MalformedRecords and LateTrades drain the builder through
 * TakeStream. part_ and partBase_ track where builder bytes land, so the observer set in the
 * constructor can report each record's position to the sink. version_ is stamped on every message
 * and grows with CodeUpdate.
 */
#include "testpeers/qlxserver/MarketFeed.h"

#include <algorithm>
#include <climits>

namespace qlxserver {

namespace {
constexpr int kSnapshotData = 0;
constexpr int kIncrementalData = 1;
constexpr int kLastSnapshotSegment = -2;
constexpr size_t kMarkerLen = 2;  // the FF FF in front of a code-table block
constexpr size_t kCodeTableHead = 104;  // the block's head, before its entries
constexpr int64_t kMicrosPerSecond = 1000000;
}  // namespace

MarketFeed::MarketFeed(const streamtest::MarketSetup& setup, uint32_t seed, uint32_t cutSeed,
                       const FeedSettings& settings, RecordSink sink)
    : setup_(setup),
      settings_(settings),
      simulator_(setup, settings.date, seed),
      cutRng_(cutSeed),
      sink_(std::move(sink)) {
  // With a null sink no observer is installed at all.
  if (!sink_) return;
  simulator_.Builder().SetObserver([this](const streamtest::AppendedRecord& r) {
    const bool code = r.kind == streamtest::RecordKind::kCode;
    // Code records are placed after the FF FF marker. Other records are placed at partBase_ plus
    // their builder offset; for example, with a 500-byte code table, a snapshot record at builder
    // offset 20 is reported at 520.
    sink_(r, part_, code ? kMarkerLen + r.offset : partBase_ + r.offset);
  });
}

std::vector<QLXMsgs::CodeTableResV3> MarketFeed::CodeTableAnswer(CodeTableFault fault) {
  StopStream();
  // Set before the table is built, so the sink names anything it hears meanwhile as code table.
  part_ = kPartCodeTable;
  std::vector<char> table = simulator_.CodeTable();
  if (fault == CodeTableFault::kUndecodable)
    std::fill(table.begin() + kMarkerLen + kCodeTableHead, table.end(), char(0xFF));
  std::vector<QLXMsgs::CodeTableResV3> segments;
  if (fault == CodeTableFault::kBadSegmentsFirst) {
    // This opens with three segments: one at 0 with its bytes cleared, then one at -1 and one at
    // the table's size. CodeSegment attaches no bytes at those two positions, so their single byte
    // is set here.
    segments.push_back(CodeSegment(table, 0, 0));
    segments.back().clear_code_table_seg();
    segments.push_back(CodeSegment(table, -1, 1));
    segments.back().set_code_table_seg(table.data(), 1);
    segments.push_back(CodeSegment(table, int(table.size()), 1));
    segments.back().set_code_table_seg(table.data(), 1);
  }
  // codeSegment must be above zero for the loop to advance. A 1000-byte table with codeSegment 400
  // gives segments at 0, 400 and 800, of 400, 400 and 200 bytes.
  for (size_t offset = 0; offset < table.size(); offset += settings_.codeSegment) {
    const size_t n = std::min(settings_.codeSegment, table.size() - offset);
    segments.push_back(CodeSegment(table, int(offset), n));
  }
  if (fault == CodeTableFault::kLastSegmentLost) {
    QLXMsgs::CodeTableResV3& last = segments.back();
    // The last segment keeps its bytes but moves to position -1.
    last.set_code_data_pos(-1);
  }
  return segments;
}

std::vector<QLXMsgs::DynDataV3> MarketFeed::StartStream(int kinds, int64_t nowUs,
                                                        SnapshotFault fault) {
  StopStream();
  part_ = kPartSnapshot;
  std::vector<char> snapshot = simulator_.CodeTable();
  const size_t codeSize = snapshot.size();
  // Snapshot records are reported after the code table that opens the snapshot's bytes.
  partBase_ = codeSize;
  simulator_.AppendSnapshot(kinds);
  std::vector<char>& records = simulator_.Builder().MutableBytes();
  snapshot.insert(snapshot.end(), records.begin(), records.end());
  // Cleared so that snapshot bytes never reach the stream, which starts from an empty builder.
  records.clear();
  std::vector<QLXMsgs::DynDataV3> segments;
  int index = 0;
  // A 2500-byte snapshot with snapshotSegment 1000 gives indexes 0, 1 and 2, then the -2 segment
  // with no bytes.
  for (size_t offset = 0; offset < snapshot.size(); offset += settings_.snapshotSegment) {
    const size_t n = std::min(settings_.snapshotSegment, snapshot.size() - offset);
    segments.push_back(Message(kSnapshotData, index++));
    segments.back().set_data_seg(snapshot.data() + offset, n);
  }
  if (fault != SnapshotFault::kLastSegmentLost) {
    segments.push_back(Message(kSnapshotData, kLastSnapshotSegment));
    segments.back().set_code_size(
        int32_t(fault == SnapshotFault::kCodeSizeBeyond ? snapshot.size() + 1 : codeSize));
  }
  // The stream state is reset even under a fault. part_ switches to stream, and partBase_ 0
  // matches streamPos_ 0.
  streaming_ = true;
  streamStartUs_ = nowUs;
  streamRecords_ = 0;
  streamPos_ = 0;
  part_ = kPartStream;
  partBase_ = 0;
  return segments;
}

void MarketFeed::StopStream() {
  streaming_ = false;
  // Bytes the builder holds but no message has taken yet are dropped.
  simulator_.Builder().MutableBytes().clear();
}

bool MarketFeed::Finished() const {
  // With maxRecords 0 the feed never finishes.
  return settings_.maxRecords > 0 && totalRecords_ >= settings_.maxRecords;
}

void MarketFeed::StepOnce(int kinds) {
  const int64_t before = simulator_.Builder().Records();
  simulator_.Step(kinds);
  const int64_t made = simulator_.Builder().Records() - before;
  streamRecords_ += made;
  totalRecords_ += made;
}

std::vector<QLXMsgs::DynDataV3> MarketFeed::Due(int kinds, int64_t nowUs) {
  if (!streaming_) return {};
  // The target counts records of the current stream. At rate 0 it is batchRecords more than have
  // been made; otherwise, at 2000 a second and 1.5 s after the start, it is 3000. A single step
  // may make several records, so the count can pass the target.
  const int64_t target = settings_.rate == 0
                             ? streamRecords_ + settings_.batchRecords
                             : settings_.rate * (nowUs - streamStartUs_) / kMicrosPerSecond;
  while (streamRecords_ < target && !Finished()) StepOnce(kinds);
  return TakeStream(false);
}

int64_t MarketFeed::NextDueUs() const {
  if (!streaming_ || Finished()) return INT64_MAX;
  if (settings_.rate == 0) return 0;
  // Integer time of record streamRecords_+1: at 2000 a second with 3000 made, that is the start
  // plus 3001×1,000,000/2000 = 1,500,500 µs.
  return streamStartUs_ + (streamRecords_ + 1) * kMicrosPerSecond / settings_.rate;
}

std::vector<QLXMsgs::DynDataV3> MarketFeed::MalformedRecords(int count) {
  // Pending bytes are taken, possibly cut, before any malformed record is made. Each malformed
  // record is then taken whole, so its messages hold that record alone.
  std::vector<QLXMsgs::DynDataV3> messages = TakeStream(false);
  for (int i = 0; i < count; ++i) {
    simulator_.Builder().Malformed();
    for (QLXMsgs::DynDataV3& m : TakeStream(true)) messages.push_back(std::move(m));
  }
  return messages;
}

std::vector<QLXMsgs::DynDataV3> MarketFeed::LateTrades(int kinds) {
  std::vector<QLXMsgs::DynDataV3> messages = TakeStream(false);
  simulator_.LateTrades(kinds);
  for (QLXMsgs::DynDataV3& m : TakeStream(true)) messages.push_back(std::move(m));
  return messages;
}

QLXMsgs::QuotationDataChangeNotificationV3 MarketFeed::CodeUpdate() {
  simulator_.ListNewSecurity();
  // The version grows before the notice is built, so every later message carries the new version.
  ++version_;
  QLXMsgs::QuotationDataChangeNotificationV3 notice;
  notice.set_market_key(setup_.key);
  notice.set_ndataversion(version_);
  notice.set_nnewquotationdate(settings_.date);
  return notice;
}

std::vector<QLXMsgs::DynDataV3> MarketFeed::TakeStream(bool whole) {
  std::vector<char>& bytes = simulator_.Builder().MutableBytes();
  std::vector<QLXMsgs::DynDataV3> messages;
  for (size_t offset = 0; offset < bytes.size();) {
    size_t n = bytes.size() - offset;
    // Each piece is 1..dynCut bytes. data_pos is the stream byte count at the piece's end; for
    // example, 1000 taken plus a 60-byte piece gives 1060.
    if (!whole && settings_.dynCut > 0) n = std::min(n, 1 + cutRng_() % settings_.dynCut);
    streamPos_ += n;
    messages.push_back(Message(kIncrementalData, int32_t(streamPos_)));
    messages.back().set_data_seg(bytes.data() + offset, n);
    offset += n;
  }
  // The next records are positioned after the bytes just taken.
  partBase_ += bytes.size();
  bytes.clear();
  return messages;
}

// A segment of n bytes at pos; the bytes of a position outside the table
// are set by the caller.
QLXMsgs::CodeTableResV3 MarketFeed::CodeSegment(const std::vector<char>& table, int pos,
                                                size_t n) const {
  QLXMsgs::CodeTableResV3 m;
  m.set_market_key(setup_.key);
  m.set_data_version(version_);
  m.set_code_table_size(int32_t(table.size()));
  m.set_code_data_pos(pos);
  m.set_code_date(settings_.date);
  m.set_error_code(0);
  // Bytes are attached only when the whole span lies inside the table; other positions leave the
  // segment empty.
  if (pos >= 0 && size_t(pos) + n <= table.size()) m.set_code_table_seg(table.data() + pos, n);
  return m;
}

QLXMsgs::DynDataV3 MarketFeed::Message(int type, int pos) const {
  QLXMsgs::DynDataV3 m;
  m.set_market_key(setup_.key);
  m.set_data_version(version_);
  m.set_data_type(type);
  m.set_data_pos(pos);
  m.set_error_code(0);
  m.set_data_seg(std::string());
  return m;
}

}  // namespace qlxserver
