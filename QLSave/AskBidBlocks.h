// The two second blocks of a snapshot delta, shared by the record codecs: the
// book block (ten-level order book) and the index block (index statistics).
// Both are bounded by their own length byte, which the caller has checked to
// lie inside the received data.
#ifndef QLSAVE_ASKBIDBLOCKS_H_
#define QLSAVE_ASKBIDBLOCKS_H_

#include <algorithm>
#include <cstdint>

#include "QLSave/DecodeResult.h"
#include "QLSave/QLXDataDefine.h"
#include "QLSave/TypeClasses.h"

namespace QLRecord {

// Levels a side of the book holds.
constexpr int kBookLevels = 10;

// The book depth a codec works with, whatever a server byte says.
inline int ClampDepth(int nMMPItems) { return std::clamp(nMMPItems, 0, kBookLevels); }

// The entries of a security's book that decoding a block may have changed:
// by side (0 bid, 1 ask), bit 1 << level of each array, and the extension
// values and each side's average price and total volume. An entry without
// its mark holds what it held before the block, so a merge of the decoded
// book into the stored one need look at the marked entries alone.
struct TouchedBook {
  uint16_t price[2], volume[2], orders[2];
  bool extension, askAverage, bidAverage;
};
constexpr uint16_t kAllLevels = (1u << kBookLevels) - 1;
// Every entry: a book cleared or copied whole.
constexpr TouchedBook kWholeBook = {{kAllLevels, kAllLevels}, {kAllLevels, kAllLevels},
                                    {kAllLevels, kAllLevels}, true, true, true};

// Whether any entry is marked.
inline bool Marks(const TouchedBook& t) {
  return (t.price[0] | t.price[1] | t.volume[0] | t.volume[1] | t.orders[0] | t.orders[1]) != 0 ||
         t.extension || t.askAverage || t.bidAverage;
}

// Puts the entries that `marked` names back into `book` from `before`.
void RestoreBookEntries(QL_AskBid& book, const QL_AskBid& before, const TouchedBook& marked);

// Book values that no merge takes: a negative price or order count
// (RefusedPrice), and a negative volume or the 32-bit -1 read as unsigned,
// an absent volume (RefusedVolume).
constexpr int64_t kAbsentVolume32 = 4294967295LL;
inline bool RefusedPrice(int32_t v) { return v < 0; }
inline bool RefusedVolume(int64_t v) { return (v < 0) | (v == kAbsentVolume32); }

// What decoding a book block in place keeps, for a caller that may take the
// block back or merge it there.
struct BookLog {
  // Where the value each entry marked as touched held before the block goes
  // (to the same entry); null when the caller keeps the whole book itself.
  QL_AskBid* saved;
  // The price, volume and order-count entries the block wrote with a value
  // no merge takes, each marked by the last value it got.
  TouchedBook refused;
  // False: the order counts are read and left as they stand, as a merge that
  // does not take them would leave them.
  bool orderCounts;
};

// Results of DecodeBookBlock.
constexpr int kBookWhole = 0;
// A value ends beyond the block: the values before it are applied.
constexpr int kBookCut = 1;
// The block cannot hold its head or its change bits (the extension values
// before them may be applied).
constexpr int kBookMalformed = -1;

// Decodes a book block into cur, which starts as a copy of prev (prev may be
// cur itself); a first block is decoded against zeros. nPrice is the last
// price the block's prices are coded against. Values are applied as they
// are read; the result says whether the block was whole. When `touched` is
// given, the entries of cur that the block may have changed are marked in it
// (it is not cleared first); with `log` too, the block keeps there what
// BookLog says (log->refused is set whole), so that it can be taken back by
// the entries marked in `touched`.
int DecodeBookBlock(const char* block, QL_AskBid& cur, const QL_AskBid& prev, bool first,
                    int32_t nPrice, int nType, int nPreClose, int mindec, int nMMPItems,
                    int nMMPOrderFlag, TouchedBook* touched = nullptr, BookLog* log = nullptr);

// Decodes an index block into cur, adding the inside and outside volume
// changes to *inside and *outside and the markups to the two five-entry
// arrays. Returns the bytes read, or the refusal of a malformed block (cur
// is then partly updated).
DecodeResult DecodeIndexBlock(const char* block, QL_AskBid::QL_AB_Index& cur, int64_t& inside,
                     int64_t& outside, int32_t* firstMarkup, int32_t* lastMarkup);

// Applies the book or index block of a security of type nType to `book`,
// its decoded ABData, in place: the live form, which drops the markups and
// volume sums of an index block. A first block decodes against zeros (the
// caller has cleared `book`). Returns the block's length byte, or the
// refusal of a malformed block; `book` is then partly updated, so callers
// keep a copy to restore. A book block marks the entries it may have changed
// in `touched` and keeps what `log` asks, as DecodeBookBlock does; an index
// block marks and keeps nothing.
DecodeResult DecodeAskBidBlock(const char* block, int nType, int32_t nMatch, int32_t nPreClose,
                               bool first, int mindec, int nMMPItems, int nMMPOrderFlag,
                               QL_AskBid& book, TouchedBook* touched = nullptr,
                               BookLog* log = nullptr);

}  // namespace QLRecord

#endif  // QLSAVE_ASKBIDBLOCKS_H_
