// The undo log of a snapshot record decoded into a security's stored record
// in place: the old values of the fields the record writes. The record-stream
// decoder of a client store decodes a snapshot straight into the stored
// record; when the record is refused (or held back) the log puts every
// written field back, byte for byte, and when it is whole the merge compares
// each written field with its old value here and keeps or puts back what the
// merge's rules say. Nothing else of the stored record is copied.
//
// What it holds: the record's fields from nTranslateFlag up to the book (the
// time step, the base block's values, the flags and the book-ready mark),
// Exdata and the best bid and ask price, saved whole when the record starts;
// of the book, the entries the book block writes, each saved before its
// first write and marked in `book`, or the whole book (`wholeBook`) when the
// record clears it or carries an index block. Beside the old values, what
// the merge needs to know of the new ones: the book entries written with a
// value no merge takes, and whether the record carried flags. Internal to
// the library; one per decoder, used by one record at a time.
#ifndef QLSAVE_SNAPSHOTUNDO_H_
#define QLSAVE_SNAPSHOTUNDO_H_

#include <cstddef>
#include <cstring>

#include "QLSave/AskBidBlocks.h"
#include "QLSave/QLXDataDefine.h"

namespace QLRecord {

struct SnapshotUndo {
  // The old values; of its book only the entries marked in `book` (all of
  // them with wholeBook) hold any.
  QLMarketData_Packet before;
  // The book entries written, whose old values are kept (the marks of the
  // book block decoder, TouchedBook).
  TouchedBook book;
  // Of the prices, volumes and order counts written, those whose new value
  // no merge takes (RefusedPrice, RefusedVolume).
  TouchedBook refused;
  bool wholeBook;
  // The base block carried a flags group.
  bool flags;

  // Starts the log of a record about to be decoded into p.
  void Begin(const QLMarketData_Packet& p) {
    std::memcpy(reinterpret_cast<char*>(&before) + kScalarsBegin,
                reinterpret_cast<const char*>(&p) + kScalarsBegin, kScalarsEnd - kScalarsBegin);
    before.Exdata = p.Exdata;
    // The trade direction is judged against the book as it was.
    before.ABData.Sec.nBidPrice[0] = p.ABData.Sec.nBidPrice[0];
    before.ABData.Sec.nAskPrice[0] = p.ABData.Sec.nAskPrice[0];
    book = TouchedBook{};
    refused = TouchedBook{};
    wholeBook = false;
    flags = false;
  }

  // Keeps the whole book, before a clear or an index block; the entries are
  // then no longer saved one by one.
  void SaveBook(const QLMarketData_Packet& p) {
    if (wholeBook) return;
    before.ABData = p.ABData;
    wholeBook = true;
  }

  // Where the book block decoder saves the entries it writes: nowhere once
  // the whole book is kept.
  QL_AskBid* BookEntries() { return wholeBook ? nullptr : &before.ABData; }

  // Puts every field the record wrote back.
  void Restore(QLMarketData_Packet& p) const;

 private:
  static constexpr size_t kScalarsBegin = offsetof(QLMarketData_Packet, nTranslateFlag);
  static constexpr size_t kScalarsEnd = offsetof(QLMarketData_Packet, ABData);
};

inline void SnapshotUndo::Restore(QLMarketData_Packet& p) const {
  std::memcpy(reinterpret_cast<char*>(&p) + kScalarsBegin,
              reinterpret_cast<const char*>(&before) + kScalarsBegin, kScalarsEnd - kScalarsBegin);
  p.Exdata = before.Exdata;
  if (wholeBook) {
    p.ABData = before.ABData;
  } else {
    RestoreBookEntries(p.ABData, before.ABData, book);
  }
}

}  // namespace QLRecord

#endif  // QLSAVE_SNAPSHOTUNDO_H_
