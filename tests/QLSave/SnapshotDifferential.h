// The record-stream decoder's snapshot path against a reference: a snapshot
// record decoded into a whole copy of the stored record by the decoder as it
// stood before its rework (SnapshotReference.h), then merged by the
// published ProcessMarketData, which looks at every entry of the book. The
// record-stream decoder merges only the book entries that decoding marked;
// both must leave the same store, give the same result and deliver the
// stored record. Shared by the differential test and the decoders' fuzz
// target.
#ifndef TESTS_QLSAVE_SNAPSHOTDIFFERENTIAL_H_
#define TESTS_QLSAVE_SNAPSHOTDIFFERENTIAL_H_

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "QLSave/MemSave.h"
#include "QLSave/QLXUnSave.h"
#include "common/LittleEndian.h"
#include "tests/QLSave/MergeFixtures.h"
#include "tests/QLSave/SnapshotReference.h"

namespace snapshotdiff {

// A level-2 market of mergetest's securities (records 2 to 9, one of each
// class the merge treats apart) with the given book depth and flags.
class Market : public CQLXUnSave {
 public:
  Market(int market, int depth, int bookFlags) {
    QLXMarketExchangeSet set = mergetest::MarketSet(market, 2, depth);
    set.nAskBidFlags = bookFlags;
    SetProcessorType(&set, 2, 0, 0);
    const std::vector<QL_Code_Packet> codes = mergetest::Codes();
    CreateQLDynData(mergetest::kDate, codes.data(), int(codes.size()));
    // A random number of each store: the stores compare equal without it.
    m_MDHead.nBreakPointID = m_pMDHead->nBreakPointID = 0;
    created_ = m_MDHead;
    for (int r = 2; r <= mergetest::kRecords + 1; ++r) packets_.push_back(At(r));
  }
  // Back to the store as created.
  void Reset() {
    m_MDHead = *m_pMDHead = created_;
    for (int r = 2; r <= mergetest::kRecords + 1; ++r) At(r) = packets_[size_t(r - 2)];
  }
  QLMarketData_Packet& At(int record) { return *GetMarketData(record); }
  const QLMarketData_Head& Head() const { return *m_pMDHead; }
  const QLMarketData_Head& MemberHead() const { return m_MDHead; }

 private:
  QLMarketData_Head created_;
  std::vector<QLMarketData_Packet> packets_;
};

// The snapshot codecs of a market with the given book depth and flags (the
// encoder uses them).
class Codec : public CMemSave {
 public:
  Codec(int depth, int bookFlags) {
    m_nAskBidDeeps = depth;
    m_nAskBidFlags = bookFlags;
  }
};

inline bool SameBytes(const void* a, const void* b, size_t n) {
  return std::memcmp(a, b, n) == 0;
}

// The offset of the first byte that differs, or -1.
inline int FirstDifference(const void* a, const void* b, size_t n) {
  const char* x = static_cast<const char*>(a);
  const char* y = static_cast<const char*>(b);
  for (size_t i = 0; i < n; ++i) {
    if (x[i] != y[i]) return int(i);
  }
  return -1;
}

// Both heads and the packet of `record` (every packet when record is 0).
// Says in *why what differs.
inline bool SameStores(Market& a, Market& b, int record, std::string* why) {
  if (!SameBytes(&a.Head(), &b.Head(), sizeof(QLMarketData_Head)) ||
      !SameBytes(&a.MemberHead(), &b.MemberHead(), sizeof(QLMarketData_Head))) {
    if (why) {
      *why = "the heads differ at byte " +
             std::to_string(FirstDifference(&a.Head(), &b.Head(), sizeof(QLMarketData_Head))) +
             " (member copies: " +
             std::to_string(FirstDifference(&a.MemberHead(), &b.MemberHead(),
                                            sizeof(QLMarketData_Head))) +
             ")";
    }
    return false;
  }
  const int first = record != 0 ? record : 2;
  const int last = record != 0 ? record : mergetest::kRecords + 1;
  for (int r = first; r <= last; ++r) {
    const int at = FirstDifference(&a.At(r), &b.At(r), sizeof(QLMarketData_Packet));
    if (at >= 0) {
      if (why) *why = "packet " + std::to_string(r) + " differs at byte " + std::to_string(at);
      return false;
    }
  }
  return true;
}

// Decodes the security record at p (n bytes from its record number, which
// names one of the market's securities, and a snapshot's type byte) into
// `decoded` through the record-stream decoder and into `reference` through
// the published codecs. Returns whether results, delivery and the stores
// agree afterwards (every packet compared when wholeStore is set, else the
// record's own); says in *why what does not.
inline bool DecodeBoth(Market& decoded, Market& reference, const char* p, int n,
                       bool wholeStore = false, std::string* why = nullptr) {
  // The bytes alone on the heap: any read beyond them is reported.
  std::unique_ptr<char[]> bytes(new char[size_t(n > 0 ? n : 1)]);
  std::memcpy(bytes.get(), p, size_t(n));
  QLXDynData_DataFeed_Packet feed;
  std::memset(&feed, 0, sizeof feed);
  const int got =
      decoded.UnSaveQLXData(bytes.get(), n, 0, &feed, -1, -1, nullptr, nullptr);
  ReleaseDataFeedItems(&feed);

  int expected = 0;
  const int record = n >= 2 ? int(LittleEndian::Read16(p)) : 0;
  if (n > 4) {
    const QLMarketData_Head& head = reference.Head();
    QLMarketData_Packet copy = reference.At(record);
    const QLRecord::DecodeResult body =
        snapshotref::DecodeSnapshotRecord(&copy, bytes.get() + 2, n - 2, head.nAskBidDeeps,
                                          head.nAskBidFlags, 0, QLRecord::OnRefusal::kUnchanged);
    if (body.done()) reference.ProcessMarketData(&copy, record, copy.nTime);
    expected = body.done() ? body.length() + 2 : body.refused() ? -1 : 0;
  }
  if ((got > 0 || expected > 0) ? got != expected : (got < 0) != (expected < 0)) {
    if (why) *why = "result " + std::to_string(got) + ", expected " + std::to_string(expected);
    return false;
  }
  if (got > 0) {
    const int tag = record | decoded.GetMarketSet()->nMarketID << 16;
    if (feed.nType != DFTYPE_MARKETDATA || feed.nRecord != tag ||
        feed.pMDData != &decoded.At(record)) {
      if (why) *why = "the delivery differs";
      return false;
    }
  }
  return SameStores(decoded, reference, wholeStore ? 0 : record, why);
}

}  // namespace snapshotdiff

#endif  // TESTS_QLSAVE_SNAPSHOTDIFFERENTIAL_H_
