// The record-stream decoder merges a snapshot's book by the entries that
// decoding marked; the published decoder and merge look at every entry. Over
// many records of every kind (full images, first books, every side mode,
// values the merge refuses, stored books no merge would leave, corrupted and
// cut records) in markets of each book rule, both must leave the same store.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>

#include "tests/QLSave/SnapshotDifferential.h"

namespace {

using snapshotdiff::Codec;
using snapshotdiff::DecodeBoth;
using snapshotdiff::Market;

constexpr int kSecurities = mergetest::kRecords;

int32_t Pick(std::mt19937& rng, int32_t lo, int32_t hi) {
  return lo + int32_t(rng() % uint32_t(hi - lo + 1));
}

// A book volume: mostly lots, sometimes 0 or a value the merge refuses.
int64_t AnyVolume(std::mt19937& rng) {
  switch (rng() % 16) {
    case 0:
      return 0;
    case 1:
      return -5;
    case 2:
      return 4294967295LL;
    case 3:
      return int64_t(rng()) << 8;
    default:
      return int64_t(Pick(rng, 1, 900)) * 100;
  }
}

// A book price: near the last price, sometimes 0 or below 0.
int32_t AnyPrice(std::mt19937& rng, int32_t match) {
  switch (rng() % 12) {
    case 0:
      return 0;
    case 1:
      return -Pick(rng, 1, 5000);
    default:
      return match + Pick(rng, -20, 20) * 100;
  }
}

// Word i of a union of four 32-bit words (the book's extension, Exdata).
template <typename Words>
void SetWord(Words& words, unsigned i, int32_t v) {
  static_assert(sizeof(Words) == 16, "four words");
  std::memcpy(reinterpret_cast<char*>(&words) + 4 * i, &v, sizeof v);
}

void Shift(int32_t* price, int64_t* volume, int32_t* orders, bool removeTop, int32_t newPrice,
           int64_t newVolume) {
  if (removeTop) {
    std::copy(price + 1, price + 10, price);
    std::copy(volume + 1, volume + 10, volume);
    std::copy(orders + 1, orders + 10, orders);
    price[9] = newPrice;
    volume[9] = newVolume;
  } else {
    std::copy_backward(price, price + 9, price + 10);
    std::copy_backward(volume, volume + 9, volume + 10);
    std::copy_backward(orders, orders + 9, orders + 10);
    price[0] = newPrice;
    volume[0] = newVolume;
  }
}

void VaryBook(std::mt19937& rng, QLMarketData_Packet& p) {
  QL_AskBid::QL_AB_Sec& b = p.ABData.Sec;
  for (int ops = Pick(rng, 0, 4); ops > 0; --ops) {
    const bool bid = rng() % 2;
    int32_t* price = bid ? b.nBidPrice : b.nAskPrice;
    int64_t* volume = bid ? b.iBidVol : b.iAskVol;
    int32_t* orders = bid ? b.nBidOrders : b.nAskOrders;
    const int level = Pick(rng, 0, 9);
    switch (rng() % 9) {
      case 0:
        Shift(price, volume, orders, rng() % 2, AnyPrice(rng, p.nMatch), AnyVolume(rng));
        break;
      case 1:  // a ladder of one-tick steps from near the last price
        price[0] = p.nMatch + Pick(rng, -3, 3) * 100;
        for (int l = 1; l < 10; ++l) price[l] = price[l - 1] + (bid ? -100 : 100);
        break;
      case 2:
        price[level] = AnyPrice(rng, p.nMatch);
        break;
      case 3:
        orders[level] = rng() % 8 ? Pick(rng, 0, 40) : -1;
        break;
      case 4:
        (bid ? b.nBidAvPrice : b.nAskAvPrice) = AnyPrice(rng, p.nMatch);
        (bid ? b.iBidTotalVol : b.iAskTotalVol) += AnyVolume(rng);
        break;
      case 5:
        SetWord(b.Ext, rng() % 4, AnyPrice(rng, p.nMatch));
        break;
      default:
        volume[level] = AnyVolume(rng);
        break;
    }
  }
}

// The next state of a security as a server would send it.
void Vary(std::mt19937& rng, QLMarketData_Packet& p) {
  p.nTime += rng() % 10 ? Pick(rng, 0, 3) : Pick(rng, -100, 5000);
  if (rng() % 200 == 0) p.nDate += 1;
  if (rng() % 2) p.nMilliSecond = rng() % 10 ? Pick(rng, 0, 99) * 10 : Pick(rng, 0, 20000);
  if (rng() % 2) {
    p.nMatch = rng() % 20 ? p.nMatch + Pick(rng, -2, 2) * 100 : AnyPrice(rng, p.nMatch);
    p.nHigh = std::max(p.nHigh, p.nMatch);
    p.nLow = std::min(p.nLow, p.nMatch);
    p.iVolume += rng() % 20 ? Pick(rng, 1, 50) * 100 : -Pick(rng, 1, 500);
    p.iTurnover += int64_t(Pick(rng, 1, 50)) * p.nMatch;
    p.nMatchItems += rng() % 20 ? Pick(rng, 1, 5) : -Pick(rng, 1, 5);
  }
  if (rng() % 30 == 0) p.nPreClose = AnyPrice(rng, p.nMatch);
  if (rng() % 30 == 0) p.nOpen = rng() % 4 ? AnyPrice(rng, p.nMatch) : -1;
  if (rng() % 30 == 0) p.nHighLimit = AnyPrice(rng, p.nMatch);
  if (rng() % 30 == 0) p.nAuctionPrice = AnyPrice(rng, p.nMatch);
  if (rng() % 30 == 0) p.nAuctionQty = Pick(rng, -1, 100000);
  if (rng() % 10 == 0) SetWord(p.Exdata, rng() % 4, rng() % 4 ? AnyPrice(rng, p.nMatch) : -1);
  if (rng() % 40 == 0) p.chTradeFlag = char(rng());
  if (rng() % 40 == 0) p.chStatusFlag = char(rng());
  if (rng() % 80 == 0) std::snprintf(p.chFreeText, sizeof p.chFreeText, "T%u", unsigned(rng() % 1000));
  VaryBook(rng, p);
}

// What the stream does to a record: bit flips, bytes replaced, a cut, or a
// body of random bytes. The type byte stays a snapshot's.
void Corrupt(std::mt19937& rng, std::vector<char>& bytes) {
  switch (rng() % 4) {
    case 0:
      bytes[2 + rng() % (bytes.size() - 2)] ^= char(1u << (rng() % 8));
      break;
    case 1:
      for (int n = Pick(rng, 1, 4); n > 0; --n) bytes[2 + rng() % (bytes.size() - 2)] = char(rng());
      break;
    case 2:
      bytes.resize(3 + rng() % (bytes.size() - 2));
      break;
    default:
      for (size_t i = 3; i < bytes.size(); ++i) {
        if (rng() % 3 == 0) bytes[i] = char(rng());
      }
      break;
  }
  bytes[2] = char(bytes[2] & 0x7F);
}

// A stored book that no merge leaves, such as a best-price security's or
// one restored from elsewhere: both stores get it.
void Scramble(std::mt19937& rng, QLMarketData_Packet& a, QLMarketData_Packet& b) {
  QL_AskBid::QL_AB_Sec& book = a.ABData.Sec;
  for (int l = 0; l < 10; ++l) {
    if (rng() % 3 == 0) book.nAskPrice[l] = AnyPrice(rng, a.nMatch);
    if (rng() % 3 == 0) book.iBidVol[l] = AnyVolume(rng);
  }
  if (rng() % 2) a.nTranslateFlag = 0;
  b = a;
}

struct MarketCase {
  int market, depth, bookFlags;
};

// Runs `records` snapshot records of the market's securities through both
// paths. Returns the number that changed the store.
int64_t RunMarket(const MarketCase& c, uint32_t seed, int records) {
  std::mt19937 rng(seed);
  Market decoded(c.market, c.depth, c.bookFlags), reference(c.market, c.depth, c.bookFlags);
  Codec codec(c.depth, c.bookFlags);
  struct Security {
    QLMarketData_Packet now, sent;
    bool started = false;
  };
  std::vector<Security> securities(kSecurities + 2);
  for (int r = 2; r < kSecurities + 2; ++r) {
    securities[r].now = decoded.At(r);
    mergetest::Quote(securities[r].now);
    securities[r].now.nTranslateFlag = 0;
  }
  int64_t stored = 0;
  char buffer[2048];
  for (int n = 0; n < records; ++n) {
    const int record = Pick(rng, 2, kSecurities + 1);
    Security& s = securities[record];
    QLMarketData_Packet next = s.now;
    Vary(rng, next);
    // A full image now and then; now and then a delta against a state the
    // receiver does not hold.
    const bool full = !s.started || rng() % 64 == 0;
    QLMarketData_Packet other = securities[Pick(rng, 2, kSecurities + 1)].sent;
    QLMarketData_Packet* old = full ? nullptr : rng() % 32 == 0 ? &other : &s.sent;
    const int len = codec.CompressLevel2SvrDynHQ(record, &next, old, buffer);
    if (len <= 0) continue;  // a value the record cannot carry
    s.now = s.sent = next;
    s.started = true;
    std::vector<char> bytes(buffer, buffer + len);
    if (rng() % 5 == 0) Corrupt(rng, bytes);
    if (rng() % 500 == 0) Scramble(rng, decoded.At(record), reference.At(record));
    const bool whole = n % 512 == 0;
    std::string why;
    if (!DecodeBoth(decoded, reference, bytes.data(), int(bytes.size()), whole, &why)) {
      ADD_FAILURE() << "market " << c.market << " record " << n << " (security " << record
                    << ", " << bytes.size() << " bytes): " << why;
      return stored;
    }
    stored += decoded.At(record).nTickItems[0] != 0;
  }
  return stored;
}

// Mainland rules (Shenzhen and Shanghai level 2, an "H" code in Shanghai),
// market 12, and the Hong Kong rules with order counts at two depths.
TEST(SnapshotMergeDifferential, MarkedEntriesMergeAsEveryEntry) {
  const MarketCase cases[] = {{1, 10, 0}, {0, 10, 0}, {12, 5, 0}, {6, 10, 0x80}, {6, 5, 0x80},
                              {1, 5, 0x80}};
  uint32_t seed = 34;
  for (const MarketCase& c : cases) {
    SCOPED_TRACE(c.market);
    EXPECT_GT(RunMarket(c, seed++, 250000), 0);
    if (::testing::Test::HasFailure()) return;
  }
}

}  // namespace
