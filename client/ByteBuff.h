// One frame of the message-based interface, handed across the library
// boundary by value: [int32 body length][int32 message id][QLXAPIMsgs message],
// all little-endian. The frames of a QLXInstance's bridge queue and the
// replies of its methods are ByteBuffs.
//
// Ownership: a ByteBuff does not own its bytes (copying it copies the pointer;
// its destructor releases nothing). Whoever takes a frame out of the bridge
// queue, or receives one as a reply, owns the bytes and releases them with
// delete[].
#ifndef CLIENT_BYTEBUFF_H_
#define CLIENT_BYTEBUFF_H_

#include <cstdint>

struct ByteBuff {
  int32_t nLen;  // bytes of the whole frame (body length + 8); 0 when empty
  char* pData;   // the frame, made with new[]; null when empty

  ByteBuff() : nLen(0), pData(nullptr) {}
  ByteBuff(char* data, int32_t len) : nLen(len), pData(data) {}
};

#endif  // CLIENT_BYTEBUFF_H_
