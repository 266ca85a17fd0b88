// What a connection drops of the data it received and did not decode (a
// close, a market cleared for a new code table), counted by market, so that
// one WARNING says what went: the markets, and of each the messages still
// queued and the bytes its agent had taken from the queue and not decoded
// (the rest of its record stream, a snapshot being collected).
#ifndef CLIENT_DROPPEDDATA_H_
#define CLIENT_DROPPEDDATA_H_

#include <cstdint>
#include <map>
#include <string>

class DroppedData {
 public:
  // One message of the market, of bytes bytes, not yet taken from the queue
  // (or held aside for the market).
  void Add(const std::string& market, int64_t bytes);
  // What the market's agent held: streamBytes of its record stream, from the
  // first record not decoded on (a record not yet complete, or what a close
  // stopped the decoder before), and snapshotBytes of a snapshot not yet
  // complete.
  void AddTakenUp(const std::string& market, int64_t streamBytes, int64_t snapshotBytes);
  void Add(const DroppedData& other);
  bool Empty() const { return m_markets.empty(); }
  // "<who>: <all> bytes received and not decoded dropped, of <market> (<n>
  // queued messages of <b> bytes, <s> bytes of its record stream, <p> bytes
  // of a snapshot not complete), ...: <why>" as one WARNING, each part only
  // when there is something to it, when anything was dropped; then counts
  // anew.
  void Log(const std::string& who, const std::string& why);

 private:
  struct Count {
    int64_t messages = 0;
    int64_t messageBytes = 0;
    int64_t streamBytes = 0;
    int64_t snapshotBytes = 0;

    int64_t Bytes() const { return messageBytes + streamBytes + snapshotBytes; }
    void Add(const Count& other);
    // "<n> queued messages of <b> bytes, <s> bytes of its record stream, ...".
    std::string Text() const;
  };
  std::map<std::string, Count> m_markets;
};

#endif  // CLIENT_DROPPEDDATA_H_
