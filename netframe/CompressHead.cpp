/*
 * Wraps LZRW3-A streams in the 16-byte RZFC head. CompressBlock compresses into the space behind a
 * reserved head and fills the head once the stream length is known. DecompressBlock checks the
 * head against the block length and the size caps before it allocates anything. It then decodes
 * with the bounded decoder into a buffer sized from the announced length and accepts only an exact
 * length match.
 */
#include "netframe/CompressHead.h"

#include <cstring>
#include <memory>

#include "netframe/LZRW.h"

namespace {

// An LZRW3-A stream of n bytes decodes to fewer than 9 * n bytes: its densest
// group is a 2-byte control word and 16 two-byte items of 18 bytes each.
constexpr long kMaxExpansion = 9;

RZFC_COMPRESSDATAHEAD ReadHead(const char* pBlock) {
  RZFC_COMPRESSDATAHEAD head;
  // memcpy puts no alignment requirement on pBlock.
  std::memcpy(&head, pBlock, sizeof head);  // little-endian on this platform
  return head;
}

}  // namespace

char* CompressBlock(const char* pData, long nDataLen, long& nBlockLen) {
  // Clamping to zero keeps the allocation and the head lengths non-negative. An empty input still
  // yields a 20-byte block: the head plus the 4-byte copy form.
  if (nDataLen < 0) nDataLen = 0;
  std::unique_ptr<UBYTE[]> wrk(new UBYTE[LZRW_WORK_MEMORY]);
  // Room for the head, the copy form's flag bytes and the compressor's
  // once-per-pass overrun check.
  char* block = new char[sizeof(RZFC_COMPRESSDATAHEAD) + nDataLen + 256];
  ULONG stream_len = 0;
  compress_compress(wrk.get(),
                    reinterpret_cast<UBYTE*>(const_cast<char*>(pData)),
                    ULONG(nDataLen),
                    reinterpret_cast<UBYTE*>(block) + sizeof(RZFC_COMPRESSDATAHEAD),
                    &stream_len);
  // For example, 100 bytes that do not shrink are stored in the copy form of 104 bytes, so
  // nBlockLen is 120.
  nBlockLen = long(stream_len) + long(sizeof(RZFC_COMPRESSDATAHEAD));
  const RZFC_COMPRESSDATAHEAD head = {int32_t(sizeof(RZFC_COMPRESSDATAHEAD)),
                                      RZFC_COMPRESSDATAHEAD_FLAG,
                                      int32_t(nDataLen), int32_t(nBlockLen)};
  // The head is written last because nCompressLen depends on the stream length produced above.
  std::memcpy(block, &head, sizeof head);
  return block;
}

char* DecompressBlock(const char* pBlock, long nBlockLen, long& nDataLen) {
  if (pBlock == nullptr || nBlockLen < long(sizeof(RZFC_COMPRESSDATAHEAD)))
    return nullptr;
  const RZFC_COMPRESSDATAHEAD head = ReadHead(pBlock);
  if (head.nHeadSize < int32_t(sizeof(RZFC_COMPRESSDATAHEAD)) ||
      head.nHeadSize > nBlockLen || head.nFlag != RZFC_COMPRESSDATAHEAD_FLAG ||
      head.nCompressLen != nBlockLen)
    return nullptr;
  const long stream_len = nBlockLen - head.nHeadSize;
  // The expansion bound rejects an impossible length before allocating: a 10-byte stream may
  // announce at most 90 bytes.
  if (head.nDataLen < 0 || head.nDataLen > RZFC_MAX_UNCOMPRESSED_LEN ||
      head.nDataLen > kMaxExpansion * stream_len)
    return nullptr;

  const ULONG expected = ULONG(head.nDataLen);
  std::unique_ptr<UBYTE[]> wrk(new UBYTE[LZRW_WORK_MEMORY]);
  // The decoder may finish a pass up to LZRW_LIMIT_OVERRUN bytes past the limit; the extra byte
  // holds the trailing NUL.
  std::unique_ptr<char[]> out(new char[expected + LZRW_LIMIT_OVERRUN + 1]);
  ULONG produced = 0;
  const bool ok = compress_decompress_bounded(
      wrk.get(), reinterpret_cast<const UBYTE*>(pBlock) + head.nHeadSize,
      ULONG(stream_len), reinterpret_cast<UBYTE*>(out.get()),
      expected + LZRW_LIMIT_OVERRUN, expected, &produced);
  // Requiring exactly the announced length rejects streams that end early or decode to more.
  if (!ok || produced != expected) {
    nDataLen = 0;
    return nullptr;
  }
  out[expected] = '\0';
  nDataLen = head.nDataLen;
  // Ownership passes to the caller, who frees the buffer with delete[].
  return out.release();
}
