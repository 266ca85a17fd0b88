// One frame of a framework session: the outer head MSG_HEAD, whose blob is the
// routing head SWITCH_MSG_HEAD, the source and destination names with their
// NULs, and one application packet. Built by the session's send, read by its
// receive thread.
#ifndef NETFRAME_FRAME_H_
#define NETFRAME_FRAME_H_

#include <cstddef>
#include <memory>

#include "netframe/Msg.h"
#include "netframe/SwitchMsg.h"

// Longest name a frame can carry: its length with the NUL is one byte.
constexpr size_t kMaxFrameNameLen = 254;

// The outer message of one frame (write its GetStream(), GetStreamLen() bytes),
// or null when a name is longer than kMaxFrameNameLen.
std::unique_ptr<CMsg> BuildFrame(const char* pszSrcDN, const char* pszDesDN, const char* pPacket,
                                 DWORD cbPacket);

// What a received frame carries; the pointers point into its blob.
struct FrameContent {
  const char* pszSrcDN;
  const char* pszDesDN;
  const char* pPacket;
  DWORD cbPacket;
};

// Locates the names and the packet in the blob of a received frame (the cbBlob
// bytes after its MSG_HEAD). False for a frame to drop: a blob shorter than
// the switch head, a switch cbBlob beyond the blob, or names that are empty,
// not NUL-terminated or longer than the switch cbBlob allows.
bool ParseFrameBlob(const BYTE* pBlob, DWORD cbBlob, FrameContent* pContent);

#endif  // NETFRAME_FRAME_H_
