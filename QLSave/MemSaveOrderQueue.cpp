// The order-queue record of the stream (the ask and bid side records of a
// security's best-price order queues) and the order-queue item of a stored
// series.
#include <algorithm>
#include <climits>

#include "QLSave/MemSave.h"
#include "QLSave/OrderQueueSides.h"
#include "QLSave/QLSaveData.h"
#include "QLSave/RecordCursor.h"
#include "QLSave/StreamRecordKinds.h"
#include "QLSave/StreamRecords.h"

namespace QLRecord {
namespace {

// Type byte (StreamRecord::kOrderQueueType and these bits): which side
// records follow, and whether each side present is cleared before its record
// is applied.
constexpr unsigned kAskPart = 0x01;
constexpr unsigned kBidPart = 0x02;
constexpr unsigned kClearSides = 0x08;
// The ask part is complete only once this many bytes are available.
constexpr int kMinQueueAvail = 4;
// Queues are recorded only for securities whose type's low byte is above it.
constexpr int kNoQueueTypes = 15;

void ClearSide(const QueueSideRef& side) {
  *side.time = *side.price = *side.orders = 0;
  std::fill(side.items, side.items + kQueueItems, 0);
}

}  // namespace

DecodeResult DecodeQueueRecord(QLMarketData_Packet* priceBuffer, const char* pSend, int nLen,
                               int nUnsaveFlags) {
  if (!pSend || nLen < 1) return kIncomplete;
  const unsigned type = static_cast<BYTE>(pSend[0]);
  int pos = 1;
  int at[2] = {0, 0};  // ask, bid
  if (type & kAskPart) {
    if (nLen < kMinQueueAvail) return kIncomplete;
    const int len = QueueSideLength(pSend + pos);
    if (len < kQueueSideHead) return Refusal::kRecordBelowHead;
    if (len > nLen - pos) return kIncomplete;
    at[0] = pos;
    pos += len;
  }
  if (type & kBidPart) {
    if (pos + 2 >= nLen) return kIncomplete;
    const int len = QueueSideLength(pSend + pos);
    if (len < kQueueSideHead) return Refusal::kRecordBelowHead;
    if (len > nLen - pos) return kIncomplete;
    at[1] = pos;
    pos += len;
  }
  if (nUnsaveFlags) return Took(pos);
  if (!priceBuffer) return Refusal::kNoRecord;

  QueueSideRecord sides[2];
  for (int i = 0; i < 2; ++i) {
    if (!at[i]) continue;
    const DecodeResult side = ReadQueueSide(pSend + at[i], sides[i]);
    if (side.refused()) return side;
  }
  QL_OrderQueue_Packet& queue = priceBuffer->OrderQueue.Order;
  const QueueSideRef refs[2] = {AskSideOf(queue), BidSideOf(queue)};
  for (int i = 0; i < 2; ++i) {
    if (!at[i]) continue;
    if (type & kClearSides) ClearSide(refs[i]);
    ApplyQueueSide(sides[i], refs[i], refs[i]);
  }
  return Took(pos);
}

}  // namespace QLRecord

using namespace QLRecord;

int CMemSave::DecompressDynData_AB50(QLMarketData_Packet* priceBuffer, char* pSend, int nLen,
                                     int nUnsaveFlags) {
  return DecodeQueueRecord(priceBuffer, pSend, nLen, nUnsaveFlags).Or(-1);
}

int CMemSave::DecompressNsdDynAB50Data(char* pbuffer, int nIndex, QL_OrderQueue_Packet* pAB50,
                                       int nFlagBlock) {
  if (!pbuffer || !pAB50 || nIndex < 0) return -1;
  const bool fresh = nIndex == 0 || (nFlagBlock > 0 && nIndex % nFlagBlock == 0);
  // The item's side records carry their own lengths; the framing is trusted.
  return DecodeQueueItem(pbuffer, INT_MAX, pAB50, nIndex, fresh).Or(-1);
}

int CMemSave::CompressDynData_AB50(int record, QLMarketData_Packet* priceBuffer,
                                   QLMarketData_Packet* pSave, char* pSend) {
  if (!priceBuffer || !pSend) return -1;
  if ((priceBuffer->nType & 0xFF) <= kNoQueueTypes) return 0;
  static const QL_OrderQueue kZero = {};
  // The encoder only reads the old queue.
  QL_OrderQueue* old = const_cast<QL_OrderQueue*>(pSave ? &pSave->OrderQueue : &kZero);
  unsigned type = StreamRecord::kOrderQueueType | (pSave ? 0 : kClearSides);
  int pos = 3;
  const struct {
    char side;
    unsigned part;
  } parts[] = {{'A', kAskPart}, {'B', kBidPart}};
  for (const auto& part : parts) {
    const int len = CQLSaveData::CompressNsdDynTickData_AB50(part.side, old,
                                                             &priceBuffer->OrderQueue, pSend + pos);
    if (len < 0) return len;
    if (len == 0) continue;
    type |= part.part;
    pos += len;
  }
  if (!(type & (kAskPart | kBidPart))) return 0;
  Writer w(pSend, 0);
  w.UInt16(unsigned(record));
  w.Byte(type);
  return pos;
}
