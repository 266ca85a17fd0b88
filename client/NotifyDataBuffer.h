// One item of a connection's data queue, the only channel from the receive
// thread (and the connection's closers) to its data thread. An item owns its
// bytes: received data is moved into it, never copied again on the way.
#ifndef CLIENT_NOTIFYDATABUFFER_H_
#define CLIENT_NOTIFYDATABUFFER_H_

#include <apr_time.h>

#include "client/ReceiveBound.h"

#include <memory>
#include <string>
#include <utility>

enum DATATYPE {
  DATATYPE_DYNDATA = 0,   // incremental record-stream bytes of a market
  DATATYPE_SNAPSHOT = 1,  // one snapshot segment; pos -2 on the last
  DATATYPE_RETRANS = 2,   // request the market's code table again and clear it
  DATATYPE_EXIT = 3,      // stop the data thread (always put at the front)
  // Send a refused dynamic-data request again once due (the data thread
  // paces it without stalling the other items).
  DATATYPE_REQUEST_AGAIN = 4,
};

// pos of the first and of the last segment of a snapshot.
constexpr int kFirstSnapshotSegment = 0;
constexpr int kLastSnapshotSegment = -2;

struct NotifyDataBuffer {
  std::string data;
  int pos = 0;
  int codeSize = 0;  // the last snapshot segment: length of the code table heading it
  std::string strExchID;
  DATATYPE dataType = DATATYPE_DYNDATA;
  apr_time_t due = 0;  // DATATYPE_REQUEST_AGAIN only: not before
  std::string reason;  // DATATYPE_RETRANS only: why, for the log
  HeldBytes held;      // received bytes, counted against the connection's bound

  NotifyDataBuffer(DATATYPE type, std::string key) : strExchID(std::move(key)), dataType(type) {}

  int len() const { return int(data.size()); }
  // For BlockingQueue::removeWhenIDEqual.
  bool IsIdEqual(const std::string& key) const { return strExchID == key; }
};

typedef std::shared_ptr<NotifyDataBuffer> NotifyDataBufferPtr;

static_assert(sizeof(NotifyDataBuffer) < ReceiveBound::kItemCost,
              "the receive bound weighs an item at least at its own size");

#endif  // CLIENT_NOTIFYDATABUFFER_H_
