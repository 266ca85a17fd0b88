// One market on one connection of the test server: its simulator (the
// market and what this connection's client holds of it), its data version,
// and the server protocol's messages that carry it: the code table in
// segments, a snapshot in segments, then the incremental stream, produced at
// the configured rate and cut into messages. Only the connection's session
// thread uses a feed.
//
// Positions: code-table segments carry their offset in the table (FF FF and
// the block). Snapshot segments carry their index (0, 1, ...) and a last one
// at -2 with no bytes and code_size, the length of the code table at the
// snapshot's head. Incremental messages carry as data_pos the bytes of the
// stream sent since the snapshot, up to the message's end. A data request is
// always answered with a new snapshot, whatever position it names.
#ifndef TESTPEERS_QLXSERVER_MARKETFEED_H_
#define TESTPEERS_QLXSERVER_MARKETFEED_H_

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "schemas/QLXMsgs.pb.h"
#include "testpeers/marketdata/MarketSimulator.h"

namespace qlxserver {

struct FeedSettings {
  int date = 0;
  size_t codeSegment = 0;
  size_t snapshotSegment = 0;
  size_t dynCut = 0;  // largest incremental message, 0: one a batch
  int64_t rate = 0;   // records a second, 0: a batch each call
  int batchRecords = 0;
  int64_t maxRecords = 0;  // incremental records of the feed's life, 0: no end
};

// Parts of the bytes a record travels in.
constexpr const char* kPartCodeTable = "code_table";
constexpr const char* kPartSnapshot = "snapshot";
constexpr const char* kPartStream = "stream";

// Hears of every record the feed appends: its part and its position in it.
using RecordSink =
    std::function<void(const streamtest::AppendedRecord&, const char* part, size_t pos)>;

class MarketFeed {
 public:
  // seed: the simulator's; cutSeed: the cut points'. A null sink hears
  // nothing (and costs nothing).
  MarketFeed(const streamtest::MarketSetup& setup, uint32_t seed, uint32_t cutSeed,
             const FeedSettings& settings, RecordSink sink);
  MarketFeed(const MarketFeed&) = delete;
  MarketFeed& operator=(const MarketFeed&) = delete;

  const std::string& Key() const { return setup_.key; }
  // The market time (ms of the day) of the last record made.
  int ClockMs() const { return simulator_.ClockMs(); }
  bool Streaming() const { return streaming_; }

  // How a code-table answer goes wrong.
  enum class CodeTableFault {
    kNone,
    // It opens with a segment without bytes, one at position -1 and one past
    // the table's end, then the table.
    kBadSegmentsFirst,
    // Its entries are bytes that no code table holds.
    kUndecodable,
    // Its last segment goes at position -1: the table never completes.
    kLastSegmentLost,
  };
  // The answer to a code-table request; it stops the stream.
  std::vector<QLXMsgs::CodeTableResV3> CodeTableAnswer(CodeTableFault fault = CodeTableFault::kNone);
  // How a snapshot goes wrong.
  enum class SnapshotFault {
    kNone,
    // Its last segment (position -2) is not sent: it never completes.
    kLastSegmentLost,
    // Its last segment names a code table longer than the snapshot.
    kCodeSizeBeyond,
  };
  // The answer to a data request: the snapshot's segments; the stream of
  // the given data kinds starts at nowUs, whatever the fault.
  std::vector<QLXMsgs::DynDataV3> StartStream(int kinds, int64_t nowUs,
                                              SnapshotFault fault = SnapshotFault::kNone);
  void StopStream();
  // The incremental messages due at nowUs: at rate 0 one batch, otherwise
  // the records due since the stream started.
  std::vector<QLXMsgs::DynDataV3> Due(int kinds, int64_t nowUs);
  // When the next record is due (nowUs at rate 0); INT64_MAX when the feed
  // is not streaming or has sent its last record.
  int64_t NextDueUs() const;
  // Messages of one malformed record each (the stream's pending records go
  // first), which a client keeps refusing.
  std::vector<QLXMsgs::DynDataV3> MalformedRecords(int count);
  // Messages of a transaction record stamped in the past (the stream's
  // pending records go first; MarketSimulator::LateTrades).
  std::vector<QLXMsgs::DynDataV3> LateTrades(int kinds);
  // A code update: a new security is listed and the data version grows.
  QLXMsgs::QuotationDataChangeNotificationV3 CodeUpdate();

 private:
  bool Finished() const;
  void StepOnce(int kinds);
  // The stream's bytes taken so far, as messages; cut at the random points
  // of --dyn-cut unless whole.
  std::vector<QLXMsgs::DynDataV3> TakeStream(bool whole);
  QLXMsgs::DynDataV3 Message(int type, int pos) const;
  QLXMsgs::CodeTableResV3 CodeSegment(const std::vector<char>& table, int pos, size_t n) const;

  const streamtest::MarketSetup setup_;
  const FeedSettings settings_;
  streamtest::MarketSimulator simulator_;
  std::mt19937 cutRng_;
  RecordSink sink_;
  int version_ = 1;
  bool streaming_ = false;
  int64_t streamStartUs_ = 0;
  int64_t streamRecords_ = 0;  // records of the current stream
  int64_t totalRecords_ = 0;   // incremental records of the feed's life
  size_t streamPos_ = 0;       // stream bytes taken since the snapshot
  const char* part_ = kPartStream;
  size_t partBase_ = 0;  // position of the builder's first byte in the part
};

}  // namespace qlxserver

#endif  // TESTPEERS_QLXSERVER_MARKETFEED_H_
