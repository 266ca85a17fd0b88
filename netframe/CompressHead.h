// The 16-byte head in front of every LZRW3-A stream, written and checked alike
// by the store's pqz blocks and the framework's data channel.
#ifndef NETFRAME_COMPRESSHEAD_H_
#define NETFRAME_COMPRESSHEAD_H_

#include <cstdint>

struct RZFC_COMPRESSDATAHEAD {
  int32_t nHeadSize;     // 16: the stream starts here
  int32_t nFlag;         // RZFC_COMPRESSDATAHEAD_FLAG
  int32_t nDataLen;      // length of the uncompressed data
  int32_t nCompressLen;  // length of the whole block, head included
};
static_assert(sizeof(RZFC_COMPRESSDATAHEAD) == 16, "wire layout");

constexpr int32_t RZFC_COMPRESSDATAHEAD_FLAG = 0x23981116;
// Largest uncompressed length a received block may announce.
constexpr int32_t RZFC_MAX_UNCOMPRESSED_LEN = 64 << 20;

// Compresses nDataLen bytes into a new[] block (head and stream) and sets
// nBlockLen to the block's length. Never fails: data that does not shrink is
// stored in LZRW3-A's copy form.
char* CompressBlock(const char* pData, long nDataLen, long& nBlockLen);

// Returns a new[] buffer holding the block's data followed by one NUL byte and
// sets nDataLen to the data length. Returns null and leaves nDataLen untouched
// when the head is not valid for a block of nBlockLen bytes (head size below
// 16 or beyond the block, wrong magic, total length different from nBlockLen,
// data length negative, above the cap or beyond what the stream can hold);
// returns null with nDataLen 0 when the stream does not decode to exactly the
// announced length.
char* DecompressBlock(const char* pBlock, long nBlockLen, long& nDataLen);

#endif  // NETFRAME_COMPRESSHEAD_H_
