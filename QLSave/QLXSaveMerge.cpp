// Merging a decoded packet into the stored packet of its security: which
// incoming values replace the stored ones, the values derived from them
// (trade direction, the volume and price of the latest trade, up and down
// marks, an index's direction history), the security's counters and the
// head's latest date and time.
//
// A client-role store stores every merge whole, so its checks work on the
// stored packet itself and a merge copies no packet. Only the recording role
// (type 0), which may drop a merge or keep part of it, and a store with a
// tick store, whose series record the change, work on a copy.
//
// A snapshot record that the record-stream decoder of a client store decoded
// into the stored packet in place is merged by MergeSnapshotInPlace: the
// same rules, with the old value of each field the record wrote taken from
// the decoder's undo log, and the fields the rules refuse put back.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <ctime>

#include "QLSave/AskBidBlocks.h"
#include "QLSave/MarketIds.h"
#include "QLSave/QLXSave.h"
#include "QLSave/SnapshotUndo.h"
#include "QLSave/TypeClasses.h"

using QLRecord::kAllLevels;
using QLRecord::kWholeBook;
using QLRecord::SnapshotUndo;
using QLRecord::TouchedBook;

namespace {

// Change bits.
constexpr int kChanged = 0x01;
constexpr int kTradeChanged = 0x03;  // a trade field changed, and so a field
constexpr int kQueueChanged = 0x04;
constexpr int kTradeSeen = 0x08;
constexpr int kClientStart = 0x13;

constexpr int kMaxLevels = QLRecord::kBookLevels;
// Sides of a TouchedBook.
constexpr int kBid = 0;
constexpr int kAsk = 1;
constexpr int kNameBytes = 16;
// A free text differs when its first 42 bytes do; the first 43 are taken.
constexpr size_t kComparedFreeText = 42;
constexpr size_t kCopiedFreeText = 43;
constexpr int32_t kAbsent = -1;
// A missing best ask never stops a trade from counting as buyer-initiated.
constexpr int32_t kNoAsk = 99999999;

// Match-flag bits.
constexpr int kBuyerBit = 0x80;
constexpr int kSellerBit = 0x40;
constexpr int kRoseBit = 0x20;
constexpr int kFellBit = 0x10;

// The mainland stock exchanges.
bool ShenzhenOrShanghai(int market) {
  return market == MarketId::kShenzhen || market == MarketId::kShanghai;
}

enum class Move { kNone, kUp, kDown };
enum class Side { kNone, kBuyer, kSeller };

Move Compare(int32_t before, int32_t after) {
  if (before < after) return Move::kUp;
  if (before > after) return Move::kDown;
  return Move::kNone;
}

// Volumes are 64-bit counters that may wrap on hostile input: compute in
// unsigned arithmetic.
int64_t Minus(int64_t a, int64_t b) { return int64_t(uint64_t(a) - uint64_t(b)); }
void Add(int64_t& field, int64_t delta) { field = int64_t(uint64_t(field) + uint64_t(delta)); }
int32_t Low32(int64_t v) { return int32_t(uint32_t(uint64_t(v))); }

// The checks gather their change bits in a local and OR them into the
// caller's once: the compiler must assume that every store to a packet field
// may change an int the caller passed by reference, and would write the bits
// back to memory after each field.
template <typename T>
void TakeIfDiffers(T& field, T incoming, int bits, int& flags) {
  if (field != incoming) {
    field = incoming;
    flags |= bits;
  }
}

void TakeIfPresent(int32_t& field, int32_t incoming, int bits, int& flags) {
  if (incoming != kAbsent) TakeIfDiffers(field, incoming, bits, flags);
}

void TakeIfNotNegative(int32_t& field, int32_t incoming, int bits, int& flags) {
  if (incoming >= 0) TakeIfDiffers(field, incoming, bits, flags);
}

void TakeVolumeIfPresent(int64_t& field, int64_t incoming, int& flags) {
  if (!QLRecord::RefusedVolume(incoming)) TakeIfDiffers(field, incoming, kChanged, flags);
}

// The entries of a book array marked (bit 1 << level) that differ, visited
// one by one. A decoded record marks the few entries it changed; a whole
// book is first sifted for the entries that differ, without a branch: which
// levels a record changed is as random as the market, and a branch an
// entry would be mispredicted at each of them.
template <typename T, typename Take>
void TakeMarkedEntries(T* field, const T* incoming, unsigned marked, int& flags, Take take) {
  if (marked == kAllLevels) {
    unsigned differing = 0;
    for (int i = 0; i < kMaxLevels; ++i) differing |= unsigned(field[i] != incoming[i]) << i;
    marked = differing;
  }
  for (; marked != 0; marked &= marked - 1) {
    const int i = __builtin_ctz(marked);
    take(field[i], incoming[i], flags);
  }
}

void TakeNotNegatives(int32_t* field, const int32_t* incoming, unsigned marked, int& flags) {
  TakeMarkedEntries(field, incoming, marked, flags, [](int32_t& f, int32_t in, int& bits) {
    TakeIfNotNegative(f, in, kChanged, bits);
  });
}

void TakeVolumesIfPresent(int64_t* field, const int64_t* incoming, unsigned marked, int& flags) {
  TakeMarkedEntries(field, incoming, marked, flags, TakeVolumeIfPresent);
}

// Prices and volumes of the marked entries among `levels`; order counts are
// the caller's.
void TakeLevels(QL_AskBid::QL_AB_Sec& book, const QL_AskBid::QL_AB_Sec& in,
                const TouchedBook& touched, unsigned levels, int& flags) {
  TakeVolumesIfPresent(book.iAskVol, in.iAskVol, touched.volume[kAsk] & levels, flags);
  TakeVolumesIfPresent(book.iBidVol, in.iBidVol, touched.volume[kBid] & levels, flags);
  TakeNotNegatives(book.nAskPrice, in.nAskPrice, touched.price[kAsk] & levels, flags);
  TakeNotNegatives(book.nBidPrice, in.nBidPrice, touched.price[kBid] & levels, flags);
}

// The mainland rules of a book merge: the marked entries of all ten levels,
// no order counts; the extension values of futures and options, and of a
// Shanghai code starting with "H"; each side's average price and total.
void MergeBookCN(QLMarketData_Packet& work, const QLMarketData_Packet& incoming, int market,
                 const TouchedBook& touched, int& flags) {
  QL_AskBid::QL_AB_Sec& book = work.ABData.Sec;
  const QL_AskBid::QL_AB_Sec& in = incoming.ABData.Sec;
  if (touched.extension && TypeClass::IsDerivative(work.nType)) {
    QL_AB_Ext::QL_AB_Futures& ext = book.Ext.Futures;
    const QL_AB_Ext::QL_AB_Futures& inExt = in.Ext.Futures;
    TakeIfDiffers(ext.nSettlement, inExt.nSettlement, kChanged, flags);
    TakeIfDiffers(ext.nCurDelta, inExt.nCurDelta, kChanged, flags);
    TakeIfDiffers(ext.nUnderlingPrice, inExt.nUnderlingPrice, kChanged, flags);
    // Open interest is taken with the extra data.
    if (ext.nPositions != inExt.nPositions) flags |= kChanged;
  } else if (touched.extension && market == MarketId::kShanghai && work.chCode[0] == 'H') {
    TakeIfDiffers(book.Ext.Sec.nIEP, in.Ext.Sec.nIEP, kChanged, flags);
    TakeIfDiffers(book.Ext.Sec.nIEV, in.Ext.Sec.nIEV, kChanged, flags);
  }
  if (touched.askAverage &&
      (book.nAskAvPrice != in.nAskAvPrice || book.iAskTotalVol != in.iAskTotalVol)) {
    book.nAskAvPrice = in.nAskAvPrice;
    book.iAskTotalVol = in.iAskTotalVol;
    flags |= kChanged;
  }
  if (touched.bidAverage &&
      (book.nBidAvPrice != in.nBidAvPrice || book.iBidTotalVol != in.iBidTotalVol)) {
    book.nBidAvPrice = in.nBidAvPrice;
    book.iBidTotalVol = in.iBidTotalVol;
    flags |= kChanged;
  }
  TakeLevels(book, in, touched, kAllLevels, flags);
}

// The Hong Kong rules: the extension values, and the marked entries of the
// market's depth, order counts included; no averages or totals.
void MergeBookHK(QL_AskBid::QL_AB_Sec& book, const QL_AskBid::QL_AB_Sec& in, int depth,
                 const TouchedBook& touched, int& flags) {
  if (touched.extension) {
    TakeIfDiffers(book.Ext.Sec.nAskDelta, in.Ext.Sec.nAskDelta, kChanged, flags);
    TakeIfDiffers(book.Ext.Sec.nBidDelta, in.Ext.Sec.nBidDelta, kChanged, flags);
    TakeIfDiffers(book.Ext.Sec.nIEP, in.Ext.Sec.nIEP, kChanged, flags);
    TakeIfDiffers(book.Ext.Sec.nIEV, in.Ext.Sec.nIEV, kChanged, flags);
  }
  const unsigned levels = (1u << depth) - 1;
  TakeNotNegatives(book.nAskOrders, in.nAskOrders, touched.orders[kAsk] & levels, flags);
  TakeNotNegatives(book.nBidOrders, in.nBidOrders, touched.orders[kBid] & levels, flags);
  TakeLevels(book, in, touched, levels, flags);
}

// The book depth of the Hong Kong rules: the head's, at most ten levels.
int DepthOf(const QLMarketData_Head* head) {
  return std::clamp(head ? head->nAskBidDeeps : 0, 0, kMaxLevels);
}

// Texts compared as strings of at most n bytes. Fields are nearly always
// byte-identical, which settles it without scanning for the end.
bool SameText(const char* a, const char* b, size_t n) {
  return std::memcmp(a, b, n) == 0 || std::strncmp(a, b, n) == 0;
}

// Takes a fixed text field when its first n bytes differ as strings; the
// copy covers `copied` bytes.
template <size_t N>
void TakeText(char (&field)[N], const char (&incoming)[N], size_t compared, size_t copied,
              int& flags) {
  if (!SameText(field, incoming, compared)) {
    std::memcpy(field, incoming, copied);
    flags |= kChanged;
  }
}

Side JudgeSide(int32_t bid, int32_t ask, int32_t price, Move move) {
  if (bid != 0 && bid == ask && ask == price) return Side::kNone;
  if (price >= (ask == 0 ? kNoAsk : ask)) return Side::kBuyer;
  if (bid < price || bid <= 0) {
    return move == Move::kUp ? Side::kBuyer : move == Move::kDown ? Side::kSeller : Side::kNone;
  }
  return Side::kSeller;
}

char MatchFlag(Side side, Move move) {
  int flag = move == Move::kUp ? kRoseBit : move == Move::kDown ? kFellBit : 0;
  if (side == Side::kBuyer) flag |= kBuyerBit;
  if (side == Side::kSeller) flag |= kSellerBit;
  return static_cast<char>(flag);
}

// The derived roles' account of a trade: the volume since the last record,
// the price before it, and the volume's side. `work` still holds the old
// volume and already the new price.
void SplitVolume(QLMarketData_Packet& work, int64_t volume, Side side) {
  const int64_t delta = Minus(volume, work.iVolume);
  if (delta > 0) {
    work.nCurrentVol = Low32(delta);
    work.nPrePrice = work.nMatch;
  } else {
    if (work.iVolume == 0) work.nCurrentVol = 0;
    work.nPrePrice = work.nMatch;
  }
  if (side == Side::kBuyer) {
    Add(work.iBuyVolume, delta);
  } else if (side == Side::kSeller) {
    Add(work.iSaleVolume, delta);
  } else {
    Add(work.iBuyVolume, delta / 2);
    Add(work.iSaleVolume, delta / 2);
  }
}

// The extra-data words of a security of class `type` (an index has its own
// rule).
void MergeExdata(unsigned type, QL_Exdata& ex, const QL_Exdata& in, int& flags) {
  switch (type) {
    case TypeClass::kFutures:
    case TypeClass::kOptions:
      TakeIfNotNegative(ex.Futures.nPrePosition, in.Futures.nPrePosition, kChanged, flags);
      TakeIfPresent(ex.Futures.nPreSettlement, in.Futures.nPreSettlement, kTradeChanged, flags);
      break;
    case TypeClass::kFund:
      TakeIfPresent(ex.ETF.nIOPV, in.ETF.nIOPV, kTradeChanged, flags);
      TakeIfPresent(ex.ETF.nNetValue, in.ETF.nNetValue, kChanged, flags);
      break;
    case TypeClass::kBond:
      // Only the bond gage counts as a change, yet all four words are taken.
      if (in.Bond.nBondGage != kAbsent && in.Bond.nBondGage != ex.Bond.nBondGage) {
        flags |= kChanged;
      }
      ex.Bond = in.Bond;
      break;
    case TypeClass::kUnmergedExtra:
      break;
    default:
      TakeIfPresent(ex.Shares.nPERation1, in.Shares.nPERation1, kChanged, flags);
      TakeIfPresent(ex.Shares.nPERation2, in.Shares.nPERation2, kChanged, flags);
      TakeIfPresent(ex.Shares.nStockDividend, in.Shares.nStockDividend, kChanged, flags);
      break;
  }
}

void TakeIndexStatistics(QL_AskBid::QL_AB_Index& to, const QL_AskBid::QL_AB_Index& from) {
  // preSZ, lastmgsy, lastseason, laststocks and mmb keep their values.
  to.nZgb = from.nZgb;
  to.nKlt = from.nKlt;
  to.nLtg = from.nLtg;
  to.nFxl = from.nFxl;
  to.bbzsy = from.bbzsy;
  to.bbzzc = from.bbzzc;
  to.bbjzc = from.bbjzc;
  to.bbxjll = from.bbxjll;
  to.bbgdsl = from.bbgdsl;
  to.nStocks = from.nStocks;
  std::memcpy(to.nZDP, from.nZDP, sizeof to.nZDP);
  to.nFxsz = from.nFxsz;
  to.nLtsz = from.nLtsz;
  to.nKltsz = from.nKltsz;
  to.nZsz = from.nZsz;
  to.nAvPrice = from.nAvPrice;
  to.nIndex = from.nIndex;
  to.nAskMoney = from.nAskMoney;
  to.nBidMoney = from.nBidMoney;
  // Codes hold up to 7 characters; their eighth byte is left alone.
  for (int i = 0; i < 5; ++i) {
    std::memcpy(to.chFirstCode[i], from.chFirstCode[i], 7);
    std::memcpy(to.chLastCode[i], from.chLastCode[i], 7);
    to.nFirstMarkup[i] = from.nFirstMarkup[i];
    to.nLastMarkup[i] = from.nLastMarkup[i];
  }
}

// The head keeps the latest date merged and, for that date, the latest time.
void RaiseLastTime(QLMarketData_Head& head, int32_t date, int32_t time) {
  if (head.nLastDate < date) {
    head.nLastDate = date;
    head.nLastTime = time;
  } else if (head.nLastDate == date && head.nLastTime < time) {
    head.nLastTime = time;
  }
}

// The time field's unit: seconds since midnight.
int32_t UtcSecondsOfDay() { return int32_t(std::time(nullptr) % 86400); }

// A name from a name change: at most 16 bytes, the rest of the field cleared
// so that no tail of a longer old name survives.
void TakeName(char (&name)[48], const char (&incoming)[48]) {
  const size_t length = strnlen(incoming, kNameBytes);
  char fresh[48] = {};
  std::memcpy(fresh, incoming, length);
  std::memcpy(name, fresh, sizeof name);
}

// The first 32 bytes from nPreClose: the day's prices and trade count.
constexpr size_t kPriceBlockBytes = 32;
static_assert(offsetof(QLMarketData_Packet, nMatchItems) + sizeof(int32_t) -
                      offsetof(QLMarketData_Packet, nPreClose) ==
                  kPriceBlockBytes,
              "nPreClose to nMatchItems");

bool SamePrices(const QLMarketData_Packet& a, const QLMarketData_Packet& b) {
  return std::memcmp(&a.nPreClose, &b.nPreClose, kPriceBlockBytes) == 0;
}

// The write-back of a working copy: whole for any change but the order
// queue's, only the queue and its tick-store bookkeeping for a queue change
// alone, nothing without a change.
void WriteBack(QLMarketData_Packet& stored, QLMarketData_Packet& work, int flags) {
  if ((flags & ~kQueueChanged) != 0) {
    if (!(flags & kQueueChanged) && stored.nTickItems[4] == 0) work.OrderQueue = stored.OrderQueue;
    stored = work;
  } else if (flags == kQueueChanged) {
    // The tail too: the next append goes on where this one ended.
    std::memcpy(stored.nTickHead, work.nTickHead, sizeof stored.nTickHead);
    std::memcpy(stored.nTickTail, work.nTickTail, sizeof stored.nTickTail);
    stored.OrderQueue = work.OrderQueue;
    stored.nTickItems[4] = work.nTickItems[4];
    stored.nTickSize[4] = work.nTickSize[4];
  }
}

// ---- Merging a snapshot decoded in place ----

// What a snapshot record brought to the fields whose old values the in-place
// merge puts back first, since only the trade and index rules take them.
struct Brought {
  int32_t match, preClose, high, low, items;
  int64_t volume, turnover;
  QL_Exdata exdata;
};

// TakeIfPresent on a field that holds the incoming value already.
void KeepIfAbsent(int32_t& field, int32_t old) {
  if (field == kAbsent) field = old;
}

// The book rules on a book decoded in place: the entries the record wrote
// keep their decoded values where MergeBook would take them and get their
// old values back where it would not.
void SettleBook(QLMarketData_Packet& p, const SnapshotUndo& undo, int market,
                const QLMarketData_Head* head) {
  QL_AskBid::QL_AB_Sec& book = p.ABData.Sec;
  const QL_AskBid& old = undo.before.ABData;
  const TouchedBook& written = undo.book;
  if (TypeClass::Of(p.nType) == TypeClass::kBestPrice) {
    // The best bid and ask alone are taken, whatever they are.
    const int32_t bid = book.nBidPrice[0], ask = book.nAskPrice[0];
    QLRecord::RestoreBookEntries(p.ABData, old, written);
    book.nBidPrice[0] = bid;
    book.nAskPrice[0] = ask;
    return;
  }
  // The decoder marked the values no merge takes; levels beyond the Hong
  // Kong depth are written only when the record clears the book.
  TouchedBook refused = {};
  unsigned outside = 0;
  if (market == MarketId::kHongKong) {
    // The extension values are taken; averages and totals are not.
    outside = kAllLevels & ~((1u << DepthOf(head)) - 1);
    refused.askAverage = written.askAverage;
    refused.bidAverage = written.bidAverage;
  } else if (written.extension) {
    // Averages and totals are taken; of the extension values, as MergeBookCN
    // and Check_Exdata say.
    QL_AB_Ext& ext = book.Ext;
    const QL_AB_Ext& was = old.Sec.Ext;
    if (TypeClass::IsDerivative(p.nType)) {
      if (ext.Futures.nPositions < 0) ext.Futures.nPositions = was.Futures.nPositions;
    } else if (market == MarketId::kShanghai && p.chCode[0] == 'H') {
      ext.Sec.nAskDelta = was.Sec.nAskDelta;
      ext.Sec.nBidDelta = was.Sec.nBidDelta;
    } else {
      refused.extension = true;
    }
  }
  for (int side = 0; side < 2; ++side) {
    const TouchedBook& bad = undo.refused;
    refused.price[side] = uint16_t(written.price[side] & (outside | bad.price[side]));
    refused.volume[side] = uint16_t(written.volume[side] & (outside | bad.volume[side]));
    // Order counts: the Hong Kong rules alone merge them.
    refused.orders[side] = market == MarketId::kHongKong
                               ? uint16_t(written.orders[side] & (outside | bad.orders[side]))
                               : written.orders[side];
  }
  if (QLRecord::Marks(refused)) QLRecord::RestoreBookEntries(p.ABData, old, refused);
}

// ProcessorNsdDynamicData_Index for a client store, on a record decoded in
// place (the stored packet is both the old and the working packet there).
void MergeIndex(QLMarketData_Packet& p, const SnapshotUndo& undo, const Brought& in, int market) {
  const QLMarketData_Packet& o = undo.before;
  p.nPreClose = in.preClose;
  const int32_t lprice = p.nTickItems[0] != 0 ? o.nMatch : in.preClose;
  const Move move = Compare(lprice, in.match);
  const int64_t delta = Minus(in.turnover, o.iTurnover);
  if (delta < 0) {
    if (undo.wholeBook) p.ABData = o.ABData;
    return;
  }
  if (delta > 0) {
    p.nCurrentVol = Low32(delta);
    p.nPrePrice = o.nMatch;
  } else if (o.iVolume == 0) {
    p.nCurrentVol = 0;
  }
  if (undo.wholeBook) {
    QL_AskBid taken = o.ABData;
    TakeIndexStatistics(taken.Indexs, p.ABData.Indexs);
    p.ABData = taken;
  }
  // The trade flag is the record's: Check_Flags takes it after the rule
  // clears it.
  if (in.volume != 0 || p.nTickItems[0] > 1 || !ShenzhenOrShanghai(market)) {
    p.nMatch = in.match;
    p.iVolume = in.volume;
    p.iTurnover = in.turnover;
    p.nMatchItems = in.items;
    if (move == Move::kNone) {
      p.chMatchFlag = 0;
    } else {
      const uint32_t history = ((uint32_t(p.nTickFlag) & 0xFFFF) >> 2) & 0xFF;
      p.nTickFlag = int32_t(history | (move == Move::kUp ? 0x200 : 0x100));
      p.chMatchFlag = MatchFlag(Side::kNone, move);
    }
    return;
  }
  p.nMatch = in.match;
  p.nHigh = in.high;
  p.nLow = in.low;
  std::memset(p.nTickItems, 0, sizeof p.nTickItems);
  std::memset(p.nTickSize, 0, sizeof p.nTickSize);
  p.iVolume = 0;
  p.iTurnover = 0;
  p.nTickFlag = 0;
  p.Exdata = in.exdata;
}

// Check_Flags on a record decoded in place: the single flags are taken as
// decoded; a text stays as it was when it is the same string, and the free
// text's last two bytes and its count are never taken.
void SettleFlags(QLMarketData_Packet& p, const QLMarketData_Packet& o) {
  p.chFreeTextCount = o.chFreeTextCount;
  if (SameText(p.chDividenIndicator, o.chDividenIndicator, 4)) {
    std::memcpy(p.chDividenIndicator, o.chDividenIndicator, 4);
  }
  if (SameText(p.chPrefix, o.chPrefix, 4)) std::memcpy(p.chPrefix, o.chPrefix, 4);
  const size_t taken =
      SameText(p.chFreeText, o.chFreeText, kComparedFreeText) ? 0 : kCopiedFreeText;
  std::memcpy(p.chFreeText + taken, o.chFreeText + taken, sizeof p.chFreeText - taken);
}

}  // namespace

int CQLXSave::ProcessMarketData(const QLMarketData_Packet* psData, int record, int atime) {
  if (!psData || !m_pMDHead || record < 2 || record - 1 > m_pMDHead->nItems) return 0;
  QLMarketData_Packet* stored = GetMarketData(record);
  if (!stored) return 0;
  return MergeMarketData(psData, stored, record, atime, Decoded::kWholeRecord, kWholeBook);
}

int CQLXSave::MergeMarketData(const QLMarketData_Packet* psData, QLMarketData_Packet* stored,
                              int record, int atime, Decoded decoded,
                              const TouchedBook& touched) {
  const bool whole = decoded == Decoded::kWholeRecord;
  const bool recording = m_nProcessorType == kRecordingRole;
  QLMarketData_Packet incomingCopy, workingCopy;
  if (psData == stored) {  // the checks compare against the packet they change
    incomingCopy = *psData;
    psData = &incomingCopy;
  }
  QLMarketData_Packet* work = stored;
  // The recording role and a tick store compare against the packet as it
  // was before this merge.
  if (recording || m_pTick) {
    workingCopy = *stored;
    work = &workingCopy;
  }
  const int64_t startVolume = stored->iVolume;
  int flags = recording ? 0 : kClientStart;
  int result = 0;

  work->nTime = atime == -1 ? UtcSecondsOfDay() : atime;
  work->nMilliSecond = uint32_t(psData->nMilliSecond) <= 999 ? psData->nMilliSecond : 0;
  work->nTimeDif = psData->nTimeDif;
  work->nDate = psData->nDate;
  if (psData->nExchItems != work->nExchItems) {
    work->nExchItems = psData->nExchItems;
    std::memcpy(work->nBeginTime, psData->nBeginTime, sizeof work->nBeginTime);
    std::memcpy(work->nEndTime, psData->nEndTime, sizeof work->nEndTime);
  }

  if (whole && (m_nProcessorType == kRecordingRole || m_nProcessorType == kClientRole) &&
      psData->chName[0] != '\0' &&
      !SameText(psData->chName, work->chName, sizeof work->chName)) {
    int32_t& count = m_pMDHead->nStkNameChangeCountForClient;
    count = int32_t(uint32_t(count) + 1);
    TakeName(work->chName, psData->chName);
    RecordNameChange(record, work);
    if (work != stored) std::memcpy(stored->chName, work->chName, sizeof stored->chName);
  }

  Check_BasePrice(work, psData, flags);

  if (TypeClass::IsIndex(work->nType)) {
    if (ProcessorNsdDynamicData_Index(stored, work, psData, record, flags) == 1) {
      flags |= kChanged;
      // The next index block decodes as a delta against the stored values.
      if (work->nTranslateFlag == 0) work->nTranslateFlag = kBookReady;
      Check_Flags(work, psData, flags);
      result = 1;
    }
  } else if (recording && psData->iVolume < work->iVolume) {
    flags = 0;  // a falling volume: the record is ignored
  } else {
    const int market = m_MarketSet.nMarketID;
    if ((psData->nMatch != kAbsent && psData->nMatch != work->nMatch) ||
        (psData->iVolume != kAbsent && psData->iVolume != work->iVolume) ||
        (market == MarketId::kZhengzhou && psData->iTurnover != kAbsent &&
         psData->iTurnover != work->iTurnover)) {
      flags |= kTradeSeen;
      Check_Match(work, psData, flags);
    }
    MergeBook(work, psData, touched, flags);
    if (flags != 0 && work->nTranslateFlag == 0) work->nTranslateFlag = kBookReady;
    if (ShenzhenOrShanghai(market) && m_MarketSet.nDataLevel == 2 && whole) {
      Check_OrderQueue(record, work, psData, flags);
    }
    Check_Exdata(work, psData, Low32(Minus(work->iVolume, startVolume)), flags);
    Check_Flags(work, psData, flags);
    // Without a tick store the packet counts its stored changes itself.
    if (flags != 0 && m_pTick) {
      RecordTick(stored, work);
    } else if (flags != 0) {
      work->nTickItems[0] = int32_t(uint32_t(work->nTickItems[0]) + 1);
    }
  }

  // A snapshot's parts carry no broker queue.
  if (recording && (flags & ~kQueueChanged) != 0)
    RecordChange(record, *stored, *work, whole ? psData : nullptr);
  if (work != stored) WriteBack(*stored, *work, flags);
  if ((flags & ~kQueueChanged) != 0) {
    RaiseLastTime(*m_pMDHead, stored->nDate, stored->nTime);
    RaiseLastTime(m_MDHead, stored->nDate, stored->nTime);
  }
  return result;
}

void CQLXSave::MergeSnapshotInPlace(QLMarketData_Packet& p, const SnapshotUndo& undo) {
  const QLMarketData_Packet& o = undo.before;
  const Brought in = {p.nMatch,      p.nPreClose, p.nHigh,     p.nLow,
                      p.nMatchItems, p.iVolume,   p.iTurnover, p.Exdata};
  // MergeMarketData's frame and Check_BasePrice.
  if (p.nTime == kAbsent) p.nTime = UtcSecondsOfDay();
  if (uint32_t(p.nMilliSecond) > 999) p.nMilliSecond = 0;
  KeepIfAbsent(p.nPreClose, o.nPreClose);
  KeepIfAbsent(p.nOpen, o.nOpen);
  KeepIfAbsent(p.nHigh, o.nHigh);
  KeepIfAbsent(p.nLow, o.nLow);
  KeepIfAbsent(p.nHighLimit, o.nHighLimit);
  KeepIfAbsent(p.nLowLimit, o.nLowLimit);
  // What no rule takes from a snapshot, and what the trade and index rules
  // alone take, start from their old values.
  p.iPreVolume = o.iPreVolume;
  p.nTranslateFlag = o.nTranslateFlag != 0 ? o.nTranslateFlag : kBookReady;
  p.chMatchFlag = o.chMatchFlag;
  p.nMatch = o.nMatch;
  p.iVolume = o.iVolume;
  p.iTurnover = o.iTurnover;
  p.nMatchItems = o.nMatchItems;
  p.Exdata = o.Exdata;

  const int market = m_MarketSet.nMarketID;
  if (TypeClass::IsIndex(p.nType)) {
    MergeIndex(p, undo, in, market);
  } else {
    if ((in.match != kAbsent && in.match != o.nMatch) ||
        (in.volume != kAbsent && in.volume != o.iVolume) ||
        (market == MarketId::kZhengzhou && in.turnover != kAbsent && in.turnover != o.iTurnover)) {
      // Check_Match: the direction judged against the book as it was.
      const int32_t previous = p.nTickItems[0] != 0 ? o.nMatch : p.nPreClose;
      const Move move = Compare(previous, in.match);
      const Side side =
          JudgeSide(o.ABData.Sec.nBidPrice[0], o.ABData.Sec.nAskPrice[0], in.match, move);
      p.nMatch = in.match;
      if (in.volume != o.iVolume) {
        p.chMatchFlag = MatchFlag(side, move);
        SplitVolume(p, in.volume, side);
        p.iVolume = in.volume;
      }
      p.iTurnover = in.turnover;
      if (in.items >= 0) p.nMatchItems = in.items;
    }
    SettleBook(p, undo, market, m_pMDHead);
    // Extra data the record did not change merges to what it was.
    if (std::memcmp(&in.exdata, &o.Exdata, sizeof in.exdata) != 0) {
      int unused = 0;
      MergeExdata(TypeClass::Of(p.nType), p.Exdata, in.exdata, unused);
    }
    p.nTickItems[0] = int32_t(uint32_t(p.nTickItems[0]) + 1);
  }
  if (undo.flags) SettleFlags(p, o);
  RaiseLastTime(*m_pMDHead, p.nDate, p.nTime);
  RaiseLastTime(m_MDHead, p.nDate, p.nTime);
}

int CQLXSave::ProcessorNsdDynamicData_Index(const QLMarketData_Packet* pOldData,
                                            QLMarketData_Packet* pfdata,
                                            const QLMarketData_Packet* psData, int /*record*/,
                                            int& nChangeFlags) {
  if (m_nProcessorType == kRecordingRole && psData->nTime == pOldData->nTime &&
      psData->nMatch == pOldData->nMatch && psData->iVolume == pOldData->iVolume) {
    return 0;
  }
  if (!(nChangeFlags & kChanged) && SamePrices(*psData, *pOldData) &&
      (int64_t(psData->nTime) < int64_t(pOldData->nTime) + 7 ||
       psData->iTurnover == pfdata->iTurnover)) {
    return 0;
  }

  pfdata->nPreClose = psData->nPreClose;
  const int32_t lprice = pfdata->nTickItems[0] != 0 ? pfdata->nMatch : psData->nPreClose;
  const Move move = Compare(lprice, psData->nMatch);
  const int64_t delta = Minus(psData->iTurnover, pfdata->iTurnover);
  if (delta < 0) return 1;

  if (m_nProcessorType != kRecordingRole && m_nProcessorType != kClientRole) {
    pfdata->nCurrentVol = psData->nCurrentVol;
    pfdata->nPrePrice = psData->nPrePrice;
  } else if (delta > 0) {
    pfdata->nCurrentVol = Low32(delta);
    pfdata->nPrePrice = pOldData->nMatch;
  } else {
    if (pfdata->iVolume == 0) pfdata->nCurrentVol = 0;
    if (pfdata->nMatch != pOldData->nMatch) pfdata->nPrePrice = pOldData->nMatch;
  }
  TakeIndexStatistics(pfdata->ABData.Indexs, psData->ABData.Indexs);

  const int market = m_MarketSet.nMarketID;
  if (psData->iVolume != 0 || pfdata->nTickItems[0] > 1 || !ShenzhenOrShanghai(market)) {
    pfdata->chTradeFlag = 0;
    pfdata->nMatch = psData->nMatch;
    pfdata->iVolume = psData->iVolume;
    pfdata->iTurnover = psData->iTurnover;
    pfdata->nMatchItems = psData->nMatchItems;
    pfdata->iBuyVolume = psData->iBuyVolume;
    pfdata->iSaleVolume = psData->iSaleVolume;
    if (move == Move::kNone) {
      pfdata->chMatchFlag = 0;
    } else {
      // Two bits a price move, newest in bits 8-9: 2 up, 1 down.
      const uint32_t history = ((uint32_t(pfdata->nTickFlag) & 0xFFFF) >> 2) & 0xFF;
      pfdata->nTickFlag = int32_t(history | (move == Move::kUp ? 0x200 : 0x100));
      pfdata->chMatchFlag = MatchFlag(Side::kNone, move);
    }
    RecordTick(pOldData, pfdata);
    return 1;
  }

  // A mainland index before the opening: no volume yet, at most one tick.
  pfdata->nMatch = psData->nMatch;
  pfdata->nHigh = psData->nHigh;
  pfdata->nLow = psData->nLow;
  std::memset(pfdata->nTickItems, 0, sizeof pfdata->nTickItems);
  std::memset(pfdata->nTickSize, 0, sizeof pfdata->nTickSize);
  pfdata->iVolume = 0;
  pfdata->iTurnover = 0;
  pfdata->nTickFlag = 0;
  pfdata->Exdata = psData->Exdata;
  return 1;
}

int CQLXSave::Check_BasePrice(QLMarketData_Packet* pfdata, const QLMarketData_Packet* psData,
                              int& nChangeFlags) {
  int flags = 0;
  TakeIfPresent(pfdata->nPreClose, psData->nPreClose, kChanged, flags);
  TakeIfPresent(pfdata->nOpen, psData->nOpen, kTradeChanged, flags);
  TakeIfPresent(pfdata->nHigh, psData->nHigh, kTradeChanged, flags);
  TakeIfPresent(pfdata->nLow, psData->nLow, kTradeChanged, flags);
  TakeIfPresent(pfdata->nHighLimit, psData->nHighLimit, kChanged, flags);
  TakeIfPresent(pfdata->nLowLimit, psData->nLowLimit, kChanged, flags);
  TakeIfDiffers(pfdata->nAuctionPrice, psData->nAuctionPrice, kChanged, flags);
  TakeIfDiffers(pfdata->nAuctionQty, psData->nAuctionQty, kChanged, flags);
  nChangeFlags |= flags;
  return nChangeFlags & kChanged;
}

int CQLXSave::Check_Match(QLMarketData_Packet* pfdata, const QLMarketData_Packet* psData,
                          int& nChangeFlags) {
  int flags = 0;
  const int32_t price = psData->nMatch;
  const int32_t previous = pfdata->nTickItems[0] != 0 ? pfdata->nMatch : pfdata->nPreClose;
  Move move = Compare(previous, price);
  Side side;
  const bool derived = m_nProcessorType == kRecordingRole || m_nProcessorType == kClientRole;
  if (derived) {
    // Judged against the book before this record's book is merged.
    side = JudgeSide(pfdata->ABData.Sec.nBidPrice[0], pfdata->ABData.Sec.nAskPrice[0], price,
                     move);
  } else {
    const int marks = static_cast<unsigned char>(psData->chMatchFlag);
    side = (marks & kBuyerBit) ? Side::kBuyer : (marks & kSellerBit) ? Side::kSeller : Side::kNone;
    move = (marks & kRoseBit) ? Move::kUp : (marks & kFellBit) ? Move::kDown : Move::kNone;
  }

  TakeIfDiffers(pfdata->nMatch, price, kTradeChanged, flags);
  pfdata->chTradeFlag = psData->chTradeFlag;

  if (psData->iVolume != pfdata->iVolume) {
    flags |= kTradeChanged;
    pfdata->chMatchFlag = MatchFlag(side, move);
    if (!derived) {
      pfdata->iSaleVolume = psData->iSaleVolume;
      pfdata->iBuyVolume = psData->iBuyVolume;
      pfdata->nCurrentVol = psData->nCurrentVol;
    } else {
      SplitVolume(*pfdata, psData->iVolume, side);
    }
    pfdata->iVolume = psData->iVolume;
  }

  TakeIfDiffers(pfdata->iTurnover, psData->iTurnover, kTradeChanged, flags);
  TakeIfNotNegative(pfdata->nMatchItems, psData->nMatchItems, kTradeChanged, flags);
  nChangeFlags |= flags;
  return nChangeFlags & kChanged;
}

int CQLXSave::Check_AskBid(int /*record*/, QLMarketData_Packet* pfdata,
                           const QLMarketData_Packet* psData, int& nChangeFlags) {
  return MergeBook(pfdata, psData, kWholeBook, nChangeFlags);
}

int CQLXSave::MergeBook(QLMarketData_Packet* pfdata, const QLMarketData_Packet* psData,
                        const TouchedBook& touched, int& nChangeFlags) {
  if (TypeClass::Of(pfdata->nType) == TypeClass::kBestPrice) {
    TakeIfDiffers(pfdata->ABData.Sec.nBidPrice[0], psData->ABData.Sec.nBidPrice[0], kChanged,
                  nChangeFlags);
    TakeIfDiffers(pfdata->ABData.Sec.nAskPrice[0], psData->ABData.Sec.nAskPrice[0], kChanged,
                  nChangeFlags);
    return 0;
  }
  int flags = 0;
  if (m_MarketSet.nMarketID == MarketId::kHongKong) {
    MergeBookHK(pfdata->ABData.Sec, psData->ABData.Sec, DepthOf(m_pMDHead), touched, flags);
  } else {
    MergeBookCN(*pfdata, *psData, m_MarketSet.nMarketID, touched, flags);
  }
  nChangeFlags |= flags;
  return nChangeFlags & kChanged;
}

int CQLXSave::Check_AskBid_CN(int /*record*/, QLMarketData_Packet* pfdata,
                              const QLMarketData_Packet* psData, int& nChangeFlags) {
  int flags = 0;
  MergeBookCN(*pfdata, *psData, m_MarketSet.nMarketID, kWholeBook, flags);
  nChangeFlags |= flags;
  return nChangeFlags & kChanged;
}

int CQLXSave::Check_AskBid_HK(int /*record*/, QLMarketData_Packet* pfdata,
                              const QLMarketData_Packet* psData, int& nChangeFlags) {
  int flags = 0;
  MergeBookHK(pfdata->ABData.Sec, psData->ABData.Sec, DepthOf(m_pMDHead), kWholeBook, flags);
  nChangeFlags |= flags;
  return nChangeFlags & kChanged;
}

int CQLXSave::Check_OrderQueue(int record, QLMarketData_Packet* pfdata,
                               const QLMarketData_Packet* psData, int& nChangeFlags) {
  if (std::memcmp(&pfdata->OrderQueue, &psData->OrderQueue, sizeof pfdata->OrderQueue) != 0) {
    RecordOrderQueue(record, pfdata, psData);
    pfdata->OrderQueue = psData->OrderQueue;
    nChangeFlags |= kQueueChanged;
  }
  return nChangeFlags & kQueueChanged;
}

int CQLXSave::Check_Exdata(QLMarketData_Packet* pfdata, const QLMarketData_Packet* psData,
                           int /*nCurrentVol*/, int& nChangeFlags) {
  int flags = 0;
  // Open interest, the book's extension word of futures and options.
  if (TypeClass::IsDerivative(pfdata->nType)) {
    TakeIfNotNegative(pfdata->ABData.Sec.Ext.Futures.nPositions,
                      psData->ABData.Sec.Ext.Futures.nPositions, kTradeChanged, flags);
  }
  MergeExdata(TypeClass::Of(pfdata->nType), pfdata->Exdata, psData->Exdata, flags);
  nChangeFlags |= flags;
  return nChangeFlags & kChanged;
}

int CQLXSave::Check_Flags(QLMarketData_Packet* pfdata, const QLMarketData_Packet* psData,
                          int& nChangeFlags) {
  // The flag fields nearly always come unchanged, which one comparison of
  // the bytes that the checks below compare settles.
  constexpr size_t kFirst = offsetof(QLMarketData_Packet, chStatusFlag);
  constexpr size_t kEnd = offsetof(QLMarketData_Packet, chFreeText) + kComparedFreeText;
  if (std::memcmp(reinterpret_cast<const char*>(pfdata) + kFirst,
                  reinterpret_cast<const char*>(psData) + kFirst, kEnd - kFirst) == 0) {
    return 1;
  }
  int flags = 0;
  TakeIfDiffers(pfdata->chTradeFlag, psData->chTradeFlag, kChanged, flags);
  TakeIfDiffers(pfdata->chOrderIndicator, psData->chOrderIndicator, kChanged, flags);
  TakeIfDiffers(pfdata->chVolaIndicator, psData->chVolaIndicator, kChanged, flags);
  TakeIfDiffers(pfdata->chStatusFlag, psData->chStatusFlag, kChanged, flags);
  TakeText(pfdata->chDividenIndicator, psData->chDividenIndicator, 4, 4, flags);
  TakeText(pfdata->chPrefix, psData->chPrefix, 4, 4, flags);
  TakeText(pfdata->chFreeText, psData->chFreeText, kComparedFreeText, kCopiedFreeText, flags);
  nChangeFlags |= flags;
  return 1;
}
