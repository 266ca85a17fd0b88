// A callback application for the formatter tests: its two callbacks copy
// every message they receive (head, application head and body bytes), since
// the library reuses the memory once a callback returns. The recorder's
// address is the handle the formatter passes back.
#ifndef TESTS_CLIENT_CALLBACKRECORDER_H_
#define TESTS_CLIENT_CALLBACKRECORDER_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "client/QLXAPI.h"

// A delivered message with its head fields unpacked (gtest binds references,
// for which packed fields may be misaligned). Fields of the packed records
// that At returns are read with a unary plus, which copies them.
struct DeliveredMsg {
  void* handle;
  uint16_t nFlags;
  int32_t nMsgID, nDataLen, nTimeMark, nReserved, nConnectionID;
  int32_t nHeadSize, nItemCount, nItemSize;  // the QLX_APP_HEAD
  std::vector<char> body;                    // nDataLen bytes
  // System messages: the head and body follow the QLX_MSG in one block.
  bool oneBlock;

  int Count() const { return nItemCount; }
  // Record i of the body, copied out of the packed array.
  template <typename T>
  T At(int i) const {
    EXPECT_EQ(size_t(nItemSize), sizeof(T));
    T record;
    std::memcpy(&record, body.data() + size_t(i) * sizeof(T), sizeof(T));
    return record;
  }
};

// A copy of a delivered message: head, application head and body bytes.
inline DeliveredMsg CopyDelivered(void* handle, const QLX_MSG* msg) {
  DeliveredMsg copy;
  copy.handle = handle;
  copy.nFlags = msg->nFlags;
  copy.nMsgID = msg->nMsgID;
  copy.nDataLen = msg->nDataLen;
  copy.nTimeMark = msg->nTimeMark;
  copy.nReserved = msg->nReserved;
  copy.nConnectionID = msg->nConnectionID;
  QLX_APP_HEAD head;
  std::memcpy(&head, msg->pAppHead, sizeof head);
  copy.nHeadSize = head.nHeadSize;
  copy.nItemCount = head.nItemCount;
  copy.nItemSize = head.nItemSize;
  const char* block = reinterpret_cast<const char*>(msg);
  const char* body = static_cast<const char*>(msg->pData);
  copy.oneBlock = reinterpret_cast<const char*>(msg->pAppHead) == block + sizeof(QLX_MSG) &&
                  body == block + sizeof(QLX_MSG) + sizeof(QLX_APP_HEAD);
  copy.body.assign(body, body + size_t(copy.nDataLen));
  return copy;
}

class CallbackRecorder {
 public:
  std::vector<DeliveredMsg> data;
  std::vector<DeliveredMsg> sys;

  static void OnData(QLX_HANDLE handle, QLX_MSG* msg) {
    static_cast<CallbackRecorder*>(handle)->data.push_back(CopyDelivered(handle, msg));
  }
  static void OnSys(QLX_HANDLE handle, QLX_MSG* msg) {
    static_cast<CallbackRecorder*>(handle)->sys.push_back(CopyDelivered(handle, msg));
  }
};

#endif  // TESTS_CLIENT_CALLBACKRECORDER_H_
