// The side record of a best-price order queue, shared by the queue codecs:
// read whole and checked first, then applied, so that a malformed record
// changes nothing.
#ifndef QLSAVE_ORDERQUEUESIDES_H_
#define QLSAVE_ORDERQUEUESIDES_H_

#include <cstdint>

#include "QLSave/DecodeResult.h"
#include "QLSave/QLXDataDefine.h"

namespace QLRecord {

constexpr int kQueueItems = 50;
// Flags and length (2), item count, item mode, first time byte.
constexpr int kQueueSideHead = 5;

// The fields of one side of a queue.
struct QueueSideRef {
  int32_t* time;
  int32_t* price;
  int32_t* orders;
  int32_t* items;  // kQueueItems
};
inline QueueSideRef AskSideOf(QL_OrderQueue_Packet& q) {
  return {&q.nAskTime, &q.nAskPrice, &q.nAskOrders, q.nAskDetail};
}
inline QueueSideRef BidSideOf(QL_OrderQueue_Packet& q) {
  return {&q.nBidTime, &q.nBidPrice, &q.nBidOrders, q.nBidDetail};
}

// A side record as read, before it is applied.
struct QueueSideRecord {
  int length;                   // the record's own length, bytes 0-1
  unsigned flags;               // byte 0
  int items;                    // items of the new queue
  bool moff;                    // advance mode: the head item was replaced
  unsigned mode;                // item mode, byte 3 bits 6-7
  int mcount;                   // advance mode: items kept or replaced at the head
  int64_t time;                 // signed time change
  int64_t price;                // price change (flags bit 7)
  int64_t orders;               // order-count change (flags bit 6)
  int64_t head;                 // advance mode with moff: the new head item
  const unsigned char* bitmap;  // changed-items mode
  int32_t values[kQueueItems];  // item values in payload order
};

// The length that bytes 0-1 of a side record carry.
inline int QueueSideLength(const char* record) {
  const unsigned char* b = reinterpret_cast<const unsigned char*>(record);
  return (b[0] & 0x07) << 8 | b[1];
}

// Reads the side record at `record`, whose whole length (bytes 0-1) the caller
// has checked to be readable. Returns that length, or the refusal: shorter
// than its head (kRecordBelowHead), more than 50 items (kQueueItems), or a
// value beyond its length (kPastEnd).
DecodeResult ReadQueueSide(const char* record, QueueSideRecord& side);

// Applies a side record read by ReadQueueSide to `cur`, against the side
// `old` (which may be cur itself).
void ApplyQueueSide(const QueueSideRecord& side, const QueueSideRef& old, const QueueSideRef& cur);

// Decodes a queue item record (a flag byte and up to two side records) from
// `nAvail` bytes into items[nIndex], which first becomes zeros (`fresh`) or
// a copy of items[nIndex - 1]. Returns the bytes read, or the refusal of a
// malformed item, which changes nothing.
DecodeResult DecodeQueueItem(const char* p, int nAvail, QL_OrderQueue_Packet* items, int nIndex,
                             bool fresh);

}  // namespace QLRecord

#endif  // QLSAVE_ORDERQUEUESIDES_H_
