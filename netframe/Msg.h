// The outer head of every frame and the buffer that holds it with its blob.
// Multi-byte fields are little-endian on the wire, as in memory on x86-64.
#ifndef NETFRAME_MSG_H_
#define NETFRAME_MSG_H_

#include <cstddef>
#include <cstdint>

#include "netframe/HeadedMsg.h"

typedef struct tagMSG_HEAD {
  uint16_t wMark;       // 1
  uint16_t wReserved;   // 0
  uint32_t dwReserved;  // 0
  uint32_t cbBlob;      // bytes that follow this head
} MSG_HEAD;
static_assert(sizeof(MSG_HEAD) == 12 && offsetof(MSG_HEAD, cbBlob) == 8, "wire layout");

template <>
struct HeadTraits<MSG_HEAD> {
  static constexpr const char* kSetBufCheck = "cbBuf<=m_cbBuf";
  static constexpr const char* kSetHeadCheck = "(pMsgHead->cbBlob+sizeof(MSG_HEAD)) <= m_cbBuf";
  static constexpr const char* kSetMsgCheck =
      "(pMsg->m_pMsgHead->cbBlob+sizeof(MSG_HEAD)) <= m_cbBuf";
  static bool IsWhole(const MSG_HEAD&) { return true; }
};

// Instantiated once, in Msg.cpp.
extern template class CHeadedMsg<MSG_HEAD>;

class CMsg : public CHeadedMsg<MSG_HEAD> {
 public:
  using CHeadedMsg<MSG_HEAD>::CHeadedMsg;
};

#endif  // NETFRAME_MSG_H_
