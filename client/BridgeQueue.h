// The bridge queue of the message-based interface: the frames of every
// notification and data message of one open instance, waiting for the host
// that owns the QLXInstance to take them. The library adds frames and, past
// the cap, drops the oldest; the host takes them.
//
// Threads: any number of producing threads (data, receive, open and manager
// threads) and the host's taking threads meet only in the queue's own lock.
#ifndef CLIENT_BRIDGEQUEUE_H_
#define CLIENT_BRIDGEQUEUE_H_

#include <cstddef>

#include "client/ByteBuff.h"
#include "netframe/BlockingQueue.h"

namespace BridgeQueue {

// When more than this many frames wait, the oldest is dropped before the next
// is added, so at most kMaxWaitingFrames + 1 frames ever wait.
constexpr std::size_t kMaxWaitingFrames = 200000;

// Appends the frame, which the queue owns from then on. When more than
// kMaxWaitingFrames frames wait, the oldest is first removed, in the same
// step under the queue's lock, and its bytes are released: the host is not
// told (a host that stops taking frames costs a bounded amount of memory).
void InsertAsynMsg(BlockingQueue<ByteBuff>& queue, const ByteBuff& frame);

}  // namespace BridgeQueue

#endif  // CLIENT_BRIDGEQUEUE_H_
