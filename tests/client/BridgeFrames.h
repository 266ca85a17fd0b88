// Taking frames off a bridge queue as a host does: the 8-byte head read
// little-endian (by the test peers' helper, not the library's), the body
// copied, the bytes released.
#ifndef TESTS_CLIENT_BRIDGEFRAMES_H_
#define TESTS_CLIENT_BRIDGEFRAMES_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "client/ByteBuff.h"
#include "common/LittleEndian.h"
#include "netframe/BlockingQueue.h"
#include "testpeers/PeerSocket.h"

struct TakenFrame {
  int32_t nLen;     // the ByteBuff's length
  int32_t bodyLen;  // from the frame's head
  int32_t id;
  std::string bytes;  // the whole frame

  std::string Body() const { return bytes.substr(8); }
  template <typename Message>
  Message Parsed() const {
    Message message;
    EXPECT_TRUE(message.ParseFromString(Body())) << "missing required fields in frame " << id;
    return message;
  }
};

// The frame of a ByteBuff taken from a queue or returned as a reply; its
// bytes are released.
inline TakenFrame FrameOf(const ByteBuff& buff) {
  TakenFrame frame = {0, 0, 0, std::string()};
  if (buff.pData == nullptr) return frame;
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(buff.pData);
  frame.nLen = buff.nLen;
  frame.bodyLen = int32_t(LittleEndian::Read32(bytes));
  frame.id = int32_t(LittleEndian::Read32(bytes + 4));
  frame.bytes.assign(buff.pData, size_t(buff.nLen));
  EXPECT_EQ(frame.nLen, frame.bodyLen + 8);
  delete[] buff.pData;
  return frame;
}

// The oldest waiting frame; an empty one (id 0) when none waits.
inline TakenFrame TakeFrame(BlockingQueue<ByteBuff>& queue) {
  ByteBuff buff;
  if (!queue.takeFor(0, &buff)) ADD_FAILURE() << "no frame waiting";
  return FrameOf(buff);
}

// Releases every waiting frame.
inline void DrainFrames(BlockingQueue<ByteBuff>& queue) {
  ByteBuff buff;
  while (queue.takeFor(0, &buff)) delete[] buff.pData;
}

#endif  // TESTS_CLIENT_BRIDGEFRAMES_H_
