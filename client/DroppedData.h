// What a connection drops of the data it received and did not decode (a
// close, a market cleared for a new code table), counted by market, so that
// one WARNING says what went: the markets, the messages and the bytes.
#ifndef CLIENT_DROPPEDDATA_H_
#define CLIENT_DROPPEDDATA_H_

#include <cstdint>
#include <map>
#include <string>

class DroppedData {
 public:
  // One message (or a run of pending bytes) of the market, of bytes bytes.
  void Add(const std::string& market, int64_t bytes, int messages = 1);
  void Add(const DroppedData& other);
  bool Empty() const { return m_markets.empty(); }
  // "<who>: <n> messages (<b> bytes) received and not decoded dropped, of
  // <market> (<n>, <b> bytes), ...: <why>" as one WARNING, when anything was
  // dropped; then counts anew.
  void Log(const std::string& who, const std::string& why);

 private:
  struct Count {
    int64_t messages = 0;
    int64_t bytes = 0;
  };
  std::map<std::string, Count> m_markets;
};

#endif  // CLIENT_DROPPEDDATA_H_
