// A host of the message-based interface for tests: a thread that drains a
// QLXInstance's bridge queue as frames come, keeping each frame (its bytes
// released, as a host does) in arrival order; and the framing of requests
// for TransMsg, written with the test peers' little-endian helper.
#ifndef TESTS_CLIENT_BRIDGEHOST_H_
#define TESTS_CLIENT_BRIDGEHOST_H_

#include <google/protobuf/message_lite.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "client/QLXAPIProtobuf.h"
#include "common/LittleEndian.h"
#include "tests/client/BridgeFrames.h"

// [int32 body length][int32 message id][body], little-endian.
inline std::string Framed(int32_t id, const std::string& body) {
  testpeers::Bytes head;
  LittleEndian::Append32(head, uint32_t(body.size()));
  LittleEndian::Append32(head, uint32_t(id));
  return std::string(head.begin(), head.end()) + body;
}

inline std::string Framed(int32_t id, const google::protobuf::MessageLite& message) {
  return Framed(id, message.SerializeAsString());
}

class BridgeHost {
 public:
  explicit BridgeHost(QLXInstance& instance) : instance_(instance), thread_([this] { Drain(); }) {}
  ~BridgeHost() { Stop(); }
  BridgeHost(const BridgeHost&) = delete;
  BridgeHost& operator=(const BridgeHost&) = delete;

  // Stops draining (frames still waiting stay in the queue).
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  std::vector<TakenFrame> Frames() {
    std::lock_guard<std::mutex> lock(mutex_);
    return frames_;
  }
  int CountOf(int32_t id) {
    std::lock_guard<std::mutex> lock(mutex_);
    int n = 0;
    for (const TakenFrame& f : frames_) n += f.id == id;
    return n;
  }
  size_t Count() {
    std::lock_guard<std::mutex> lock(mutex_);
    return frames_.size();
  }

 private:
  static constexpr apr_interval_time_t kPoll = 20000;

  void Drain() {
    while (!stop_) {
      ByteBuff buff;
      if (!instance_.m_asynMsgQueue.takeFor(kPoll, &buff)) continue;
      TakenFrame frame = FrameOf(buff);
      std::lock_guard<std::mutex> lock(mutex_);
      frames_.push_back(std::move(frame));
    }
  }

  QLXInstance& instance_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<TakenFrame> frames_;
  std::thread thread_;  // last: starts once the rest is built
};

#endif  // TESTS_CLIENT_BRIDGEHOST_H_
