// The routing head inside every frame (it names the source and destination)
// and the buffer that holds it with its blob: the two NUL-terminated names,
// then one application packet. Multi-byte fields are little-endian.
#ifndef NETFRAME_SWITCHMSG_H_
#define NETFRAME_SWITCHMSG_H_

#include <cstddef>
#include <cstdint>

#include "netframe/HeadedMsg.h"

typedef struct tagSWITCH_MSG_HEAD {
  uint16_t wMark;       // 0 in every frame sent; a new buffer starts it at 1
  uint16_t wReserved;   // 0
  uint32_t dwReserved;  // 0
  uint8_t cbSrcDN;      // source name length, its NUL included
  uint8_t cbDesDN;      // destination name length, its NUL included
  uint16_t wReserved2;  // 0
  uint32_t cbBlob;      // both names and the application packet
} SWITCH_MSG_HEAD;
static_assert(sizeof(SWITCH_MSG_HEAD) == 16 && offsetof(SWITCH_MSG_HEAD, cbSrcDN) == 8 &&
                  offsetof(SWITCH_MSG_HEAD, cbBlob) == 12,
              "wire layout");

// Whether the blob that a switch head announces (already known to be there)
// holds its two names: each at least its NUL long and ending with it, both
// together within cbBlob.
bool SwitchHeadNamesAreWhole(const SWITCH_MSG_HEAD& head, const unsigned char* pBlob);

template <>
struct HeadTraits<SWITCH_MSG_HEAD> {
  static constexpr const char* kSetBufCheck = "cbBuf<=m_cbBuf";
  static constexpr const char* kSetHeadCheck =
      "(pMsgHead->cbBlob+sizeof(SWITCH_MSG_HEAD))<=m_cbBuf";
  static constexpr const char* kSetMsgCheck =
      "(pMsg->m_pMsgHead->cbBlob+sizeof(SWITCH_MSG_HEAD))<=m_cbBuf";
  static bool IsWhole(const SWITCH_MSG_HEAD& head) {
    return SwitchHeadNamesAreWhole(head, reinterpret_cast<const unsigned char*>(&head + 1));
  }
};

// Instantiated once, in SwitchMsg.cpp.
extern template class CHeadedMsg<SWITCH_MSG_HEAD>;

class CSwitchMsg : public CHeadedMsg<SWITCH_MSG_HEAD> {
 public:
  using CHeadedMsg<SWITCH_MSG_HEAD>::CHeadedMsg;
};

#endif  // NETFRAME_SWITCHMSG_H_
