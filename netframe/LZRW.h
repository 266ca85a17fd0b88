// LZRW3-A block compressor (version 1.0, 15-Jul-1990), shared by the store's
// pqz blocks and the framework's data channel.
#ifndef NETFRAME_LZRW_H_
#define NETFRAME_LZRW_H_

#include <cstdint>

#include "netframe/QLXAPIExport.h"

typedef unsigned char UBYTE;
typedef unsigned int UWORD;
typedef uint64_t ULONG;

// Identity of the algorithm, returned by compress() with action 0.
struct compress_identity {
  ULONG id;
  ULONG memory;
  const char* name;
  const char* version;
  const char* date;
  const char* copyright;
  const char* author;
  const char* affiliation;
  const char* vendor;
};

enum {
  COMPRESS_ACTION_IDENTITY = 0,
  COMPRESS_ACTION_COMPRESS = 1,
  COMPRESS_ACTION_DECOMPRESS = 2,
};

// Size of the work area every caller passes. The hash table of 4,096 pointers
// fills it exactly when it is pointer-aligned (any new[] area is); the
// identity's `memory` figure leaves room for aligning an unaligned one.
constexpr ULONG LZRW_WORK_MEMORY = 32768;
// Bytes a compressed stream may decode beyond the output limit (one pass).
constexpr ULONG LZRW_LIMIT_OVERRUN = 287;

QLXAPI_EXPORT extern const compress_identity identity;

// action 0: *p_dst_len = address of `identity`; 1: compress; 2: decompress
// with *p_dst_len as the output limit on entry. Other actions do nothing.
QLXAPI_EXPORT void compress(UWORD action, UBYTE* wrk_mem, UBYTE* src_adr,
                            ULONG src_len, UBYTE* dst_adr, ULONG* p_dst_len);

// Compresses src_len bytes; the output area needs src_len + 34 bytes.
QLXAPI_EXPORT void compress_compress(UBYTE* p_wrk_mem, UBYTE* p_src_first,
                                     ULONG src_len, UBYTE* p_dst_first,
                                     ULONG* p_dst_len);

// Decompresses a stream of src_len bytes, stopping after the pass in which
// the limit *p_dst_len is reached; the output area must hold the limit plus
// LZRW_LIMIT_OVERRUN bytes. A stream that would read past src_len or write
// past that area is refused and *p_dst_len is the length produced before the
// offending item (0 for an oversize copy form); callers compare the length
// with the one they expect.
QLXAPI_EXPORT void compress_decompress(UBYTE* p_wrk_mem, UBYTE* p_src_first,
                                       ULONG src_len, UBYTE* p_dst_first,
                                       ULONG* p_dst_len);

// Byte-by-byte forward copy (source and destination may overlap).
QLXAPI_EXPORT void fast_copy(UBYTE* p_src, UBYTE* p_dst, ULONG len);

// Bounded decompression used by the library's own callers: decodes at most
// until `limit` bytes are produced (finishing the current pass), never reads
// past src_len, never writes past dst_capacity. Returns false for a stream
// that would; *p_out_len is the length produced either way.
bool compress_decompress_bounded(UBYTE* p_wrk_mem, const UBYTE* p_src_first,
                                 ULONG src_len, UBYTE* p_dst_first,
                                 ULONG dst_capacity, ULONG limit,
                                 ULONG* p_out_len);

#endif  // NETFRAME_LZRW_H_
