#include "client/BridgeQueue.h"

namespace BridgeQueue {

void InsertAsynMsg(BlockingQueue<ByteBuff>& queue, const ByteBuff& frame) {
  ByteBuff dropped;
  if (queue.putDroppingOldest(frame, kMaxWaitingFrames, &dropped)) delete[] dropped.pData;
}

}  // namespace BridgeQueue
