// The record-stream decoder on the merge tests' market (one security of
// each class), and calls that hand it exactly the bytes given, so that any
// read beyond them is reported under AddressSanitizer.
#ifndef TESTS_QLSAVE_UNSAVEFIXTURES_H_
#define TESTS_QLSAVE_UNSAVEFIXTURES_H_

#include <cstring>
#include <vector>

#include "QLSave/QLXUnSave.h"
#include "tests/QLSave/DecodeResultPrinting.h"
#include "tests/QLSave/MergeFixtures.h"
#include "tests/common/TestBytes.h"

namespace unsavetest {

using testbytes::Bytes;

inline Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// Order queue of record 2, type 0x8B: both sides, each cleared first. Ask:
// a full list of 3 orders (500, 200, 1000), price +100, time +3. Bid: 49
// orders cleared, time +1.
const Bytes kQueue = {0x02, 0x00, 0x8B, 0x80, 0x09, 0x03, 0x00, 0x03, 0x41,
                      0x45, 0x42, 0x61, 0x00, 0x05, 0x31, 0xC0, 0x01};

// The securities are mergetest's records 2 to 9 (nItems 8).
class DecoderStore : public CQLXUnSave {
 public:
  // A store without a head until Create is called.
  DecoderStore(int market, int level, int depth, bool create = true) {
    const QLXMarketExchangeSet set = mergetest::MarketSet(market, level, depth);
    SetProcessorType(&set, 2, 0, 0);
    if (create) Create();
  }
  void Create() {
    const std::vector<QL_Code_Packet> codes = mergetest::Codes();
    CreateQLDynData(mergetest::kDate, codes.data(), int(codes.size()));
  }

  QLMarketData_Packet& At(int record) { return *GetMarketData(record); }
  const QLMarketData_Head& MemberHead() const { return m_MDHead; }

  // Every byte a record could change: both heads, the packets of records 0
  // to nItems + 3, the code table.
  std::vector<char> Image() {
    std::vector<char> image;
    auto add = [&image](const void* p, size_t n) {
      const char* c = static_cast<const char*>(p);
      image.insert(image.end(), c, c + n);
    };
    add(&m_MDHead, sizeof m_MDHead);
    const int items = m_pMDHead ? m_pMDHead->nItems : 0;
    for (int r = 0; r <= items + 3; ++r) {
      if (const QLMarketData_Packet* p = GetMarketData(r)) add(p, sizeof *p);
    }
    int count = 0;
    const QL_Code_Packet* codes = GetCodeTable(count);
    add(&count, sizeof count);
    if (codes) add(codes, sizeof *codes * count);
    return image;
  }
};

// A feed packet that releases what it was handed.
struct Feed {
  explicit Feed(int filter = 0) {
    std::memset(&packet, 0xA5, sizeof packet);  // unset fields are noticed
    packet.nDFType = filter;
    packet.pData = nullptr;
  }
  ~Feed() { ReleaseDataFeedItems(&packet); }
  QLXDynData_DataFeed_Packet* operator->() { return &packet; }
  QLXDynData_DataFeed_Packet packet;
};

struct Options {
  int nLen = -1;  // the bytes available; -1: all of them
  int flags = 0;  // nUnSaveFlags
  int nDate = -1;
  int nTime = -1;
  int* nextDate = nullptr;
  int* nextTime = nullptr;
};

// Only the first n bytes are available.
inline Options Avail(int n) {
  Options o;
  o.nLen = n;
  return o;
}

// A length-finding call (nUnSaveFlags 1) on all the bytes: nothing is stored.
inline Options LengthsOnly() {
  Options o;
  o.flags = 1;
  return o;
}

// Decodes the front of `bytes`, given as a heap area of exactly the bytes
// available, with the exported decoder or with the library's own form.
template <typename Decoder>
auto CallOnCopy(const Bytes& bytes, const Options& o, Decoder decode) {
  const int n = o.nLen < 0 ? int(bytes.size()) : o.nLen;
  testbytes::ExactCopy copy(bytes.data(), size_t(n));
  return decode(copy.get(), copy.size());
}

inline int UnSave(CQLXUnSave& store, const Bytes& bytes, QLXDynData_DataFeed_Packet* feed,
                  const Options& o = Options()) {
  return CallOnCopy(bytes, o, [&](char* p, int n) {
    return store.UnSaveQLXData(p, n, o.flags, feed, o.nDate, o.nTime, o.nextDate, o.nextTime);
  });
}

inline int UnSave(CQLXUnSave& store, const Bytes& bytes, Feed& feed, const Options& o = Options()) {
  ReleaseDataFeedItems(&feed.packet);
  return UnSave(store, bytes, &feed.packet, o);
}

// Why the record at the front of `bytes` is refused (Refusal::kNone when it
// is not).
inline QLRecord::Refusal RefusalOf(CQLXUnSave& store, const Bytes& bytes, Feed& feed,
                                   const Options& o = Options()) {
  ReleaseDataFeedItems(&feed.packet);
  return CallOnCopy(bytes, o, [&](char* p, int n) {
    return store.DecodeRecord(p, n, o.flags, &feed.packet, o.nDate, o.nTime, o.nextDate,
                              o.nextTime).reason();
  });
}

// The tag of a delivery: market id above the record number.
inline int Tag(int market, int record) { return market << 16 | record; }

}  // namespace unsavetest

#endif  // TESTS_QLSAVE_UNSAVEFIXTURES_H_
