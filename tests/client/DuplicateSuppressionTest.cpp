// The snapshot comparisons of redundant connections, one table: an incoming
// copy against the copy another connection holds, each differing from one
// record in what a row changes, and whether the incoming one is newer for
// each class (market, futures and options, index). Volume decides first,
// then the date; then the time to the millisecond, and for a later time
// whether anything the class compares changed (an index: its last value
// only, or its later time alone).
#include "client/DuplicateSuppression.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

namespace {

// A Change edits a fresh copy of the base record, so each row describes its incoming and held
// copies only by how they differ from Record().
typedef std::function<void(QLMarketData_Packet&)> Change;

// Zeroing first makes every field no row touches equal on both copies, so only the row's change
// can make one copy newer.
QLMarketData_Packet Record() {
  QLMarketData_Packet r;
  std::memset(&r, 0, sizeof r);
  // The volume is nonzero here; the rows that test "no volume" set it to 0 on both copies
  // themselves.
  r.iVolume = 1000000;
  r.iTurnover = 987654321;
  r.nDate = 20240105;
  // OneSecondLaterMsBefore adds 1 here, moving the seconds from 34200 to 34201 while the bits
  // above stay as they are.
  r.nTime = (3 << 17) | 34200;  // 09:30:00, with bits above the seconds
  // Starting at 500 keeps both one-millisecond shifts in range: 501 later, 499 earlier.
  r.nMilliSecond = 500;
  r.nMatch = 101000;
  r.nMatchItems = 55;
  // Every book level gets a distinct nonzero price and volume, so a one-unit change to any of them
  // is a real difference.
  QL_AskBid::QL_AB_Sec& book = r.ABData.Sec;
  for (int i = 0; i < 10; ++i) {
    book.nAskPrice[i] = 101100 + 100 * i;
    book.nBidPrice[i] = 100900 - 100 * i;
    book.iAskVol[i] = 100 * (i + 1);
    book.iBidVol[i] = 200 * (i + 1);
  }
  book.iAskTotalVol = 5500;
  book.iBidTotalVol = 11000;
  book.nAskAvPrice = 101500;
  book.nBidAvPrice = 100500;
  return r;
}

void None(QLMarketData_Packet&) {}
void OneMsLater(QLMarketData_Packet& r) { r.nMilliSecond += 1; }
void OneMsEarlier(QLMarketData_Packet& r) { r.nMilliSecond -= 1; }
// The time grows by a second while the milliseconds fall from 500 to 0, so this copy is later only
// when seconds are compared before milliseconds.
void OneSecondLaterMsBefore(QLMarketData_Packet& r) {
  r.nTime += 1;
  r.nMilliSecond = 0;
}

// The time shift runs before the row's own change, and the change is captured by value so the
// returned function stays valid after the temporary it was built from is gone.
Change LaterAnd(const Change& change) {
  return [change](QLMarketData_Packet& r) {
    OneMsLater(r);
    change(r);
  };
}
// Same as LaterAnd but with the time one millisecond earlier, so a row can pit its change against
// an older time.
Change EarlierAnd(const Change& change) {
  return [change](QLMarketData_Packet& r) {
    OneMsEarlier(r);
    change(r);
  };
}

// The expected answer, one per class, to whether the incoming copy is newer than the held one.
struct Newer {
  bool market;
  bool future;
  bool index;
};

// Every row applies incoming and held to separate fresh copies of Record(); most rows leave the
// held copy as it is.
const struct Row {
  const char* name;
  Change incoming;  // from the record
  Change held;      // from the record
  Newer newer;
} kRows[] = {
    {"identical copies", None, None, {false, false, false}},
    {"a larger volume with an earlier time",
     EarlierAnd([](QLMarketData_Packet& r) { r.iVolume += 1; }), None, {true, true, true}},
    {"a smaller volume with a later time",
     LaterAnd([](QLMarketData_Packet& r) { r.iVolume -= 1; }), None, {false, false, false}},
    {"the same volume, a later date and an earlier time",
     EarlierAnd([](QLMarketData_Packet& r) { r.nDate += 1; }), None, {true, true, true}},
    {"the same volume, an earlier date and a later time",
     LaterAnd([](QLMarketData_Packet& r) { r.nDate -= 1; }), None, {false, false, false}},
    {"a later time, all else the same", OneMsLater, None, {false, false, true}},
    {"a later second with fewer milliseconds, all else the same", OneSecondLaterMsBefore, None,
     {false, false, true}},
    {"a later time and a bid volume changed",
     LaterAnd([](QLMarketData_Packet& r) { r.ABData.Sec.iBidVol[9] += 1; }), None,
     {true, true, true}},
    {"a later time and an ask price changed",
     LaterAnd([](QLMarketData_Packet& r) { r.ABData.Sec.nAskPrice[0] += 1; }), None,
     {true, true, true}},
    {"a later time and the last price changed",
     LaterAnd([](QLMarketData_Packet& r) { r.nMatch += 1; }), None, {true, true, true}},
    {"a later time and the trade count changed",
     LaterAnd([](QLMarketData_Packet& r) { r.nMatchItems += 1; }), None, {true, false, true}},
    {"a later time and the turnover changed",
     LaterAnd([](QLMarketData_Packet& r) { r.iTurnover += 1; }), None, {true, false, true}},
    {"a later time and a total changed",
     LaterAnd([](QLMarketData_Packet& r) { r.ABData.Sec.iAskTotalVol += 1; }), None,
     {true, false, true}},
    {"a later time and an average changed",
     LaterAnd([](QLMarketData_Packet& r) { r.ABData.Sec.nBidAvPrice += 1; }), None,
     {true, false, true}},
    {"a later time and the settlement changed",
     LaterAnd([](QLMarketData_Packet& r) { r.ABData.Sec.Ext.Futures.nSettlement += 1; }), None,
     {false, true, true}},
    {"the same time to the millisecond and the book changed",
     [](QLMarketData_Packet& r) { r.ABData.Sec.iBidVol[0] += 1; }, None, {false, false, false}},
    {"the same time and the last price changed",
     [](QLMarketData_Packet& r) { r.nMatch += 1; }, None, {false, false, true}},
    {"an earlier time and the last price changed",
     EarlierAnd([](QLMarketData_Packet& r) { r.nMatch += 1; }), None, {false, false, true}},
    {"no volume on either, identical", [](QLMarketData_Packet& r) { r.iVolume = 0; },
     [](QLMarketData_Packet& r) { r.iVolume = 0; }, {false, false, false}},
    {"no volume on either, a later time",
     LaterAnd([](QLMarketData_Packet& r) { r.iVolume = 0; }),
     [](QLMarketData_Packet& r) { r.iVolume = 0; }, {false, false, true}},
    {"no volume on either, an earlier time and the last price changed",
     EarlierAnd([](QLMarketData_Packet& r) {
       // Both changes happen after the time shift, so this copy has no volume, an earlier time and
       // a changed last price.
       r.iVolume = 0;
       r.nMatch += 1;
     }),
     [](QLMarketData_Packet& r) { r.iVolume = 0; }, {false, false, false}},
};

TEST(DuplicateSuppression, AnIncomingCopyIsNewerByItsClassesRules) {
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.name);
    // New copies for each row, so no row's changes carry over into the next.
    QLMarketData_Packet incoming = Record(), held = Record();
    row.incoming(incoming);
    row.held(held);
    // The comparisons take SnapshotKeys built from the packets, not the packets themselves.
    const SnapshotKey a = SnapshotKey::Of(incoming), b = SnapshotKey::Of(held);
    EXPECT_EQ(CompareDataMarketGT(a, b), row.newer.market) << "market";
    EXPECT_EQ(CompareDataFutureGT(a, b), row.newer.future) << "futures";
    EXPECT_EQ(CompareDataIndexGT(a, b), row.newer.index) << "index";
    // Choosing the rule by kind must give the same answer as calling that class's comparison
    // directly.
    EXPECT_EQ(IsNewer(kMarketKind, a, b), row.newer.market);
    EXPECT_EQ(IsNewer(kFutureKind, a, b), row.newer.future);
    EXPECT_EQ(IsNewer(kIndexKind, a, b), row.newer.index);
  }
}

}  // namespace
