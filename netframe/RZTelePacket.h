// Application packets: the 20-byte head in front of everything a processor
// sends or receives, the segment head of the pieces of a large packet, the
// file head of a file-transfer packet, the enciphered form of a payload and
// the reassembly of pieces. All fields are little-endian, as in memory on
// x86-64; received heads are copied out with memcpy before use.
#ifndef NETFRAME_RZTELEPACKET_H_
#define NETFRAME_RZTELEPACKET_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct RZTELEPACKET_HEAD {
  uint8_t nHeadLen;  // 20
  uint8_t nKind;     // RZ_KIND_*
  uint8_t nSubType;  // 0 ordinary; else a file packet (system packets: their subtype)
  uint8_t nFlags;    // RZ_PACKET_COMPRESSED | RZ_PACKET_ENCIPHERED
  int32_t nAppFlag;
  int32_t nDataLen;  // payload bytes after the head
  int32_t nMsgType;
  uint32_t nSeq;
};
static_assert(sizeof(RZTELEPACKET_HEAD) == 20 && offsetof(RZTELEPACKET_HEAD, nSeq) == 16,
              "wire layout");

// Payload flags (nFlags).
enum {
  RZ_PACKET_COMPRESSED = 1,
  RZ_PACKET_ENCIPHERED = 2,
};

// Kinds (nKind).
enum {
  RZ_KIND_COMPLETE = 0,
  RZ_KIND_SEGMENT = 1,
  RZ_KIND_VIDEO = 2,
};

// At the start of the payload of a segment (kind 1).
struct RZTELEPACKET_SEGMENT_HEAD {
  uint8_t nHeadLen;  // 20
  uint8_t nFlags;    // bit 0: the reassembled payload is compressed
  uint8_t nReserved[2];
  int32_t nBufferId;
  int32_t nOffset;
  int32_t nTotal;    // -1 cancels the transfer
  int32_t nChunkLen;
};
static_assert(sizeof(RZTELEPACKET_SEGMENT_HEAD) == 20, "wire layout");

// At the start of the payload of a file-transfer packet; the file name
// (with its NUL) and the chunk follow.
struct RZTELEPACKET_FILE_HEAD {
  int16_t nHeadLen;  // 64
  int16_t nMode;     // 0 from memory, 1 read from disk chunk by chunk
  uint8_t nReserved1[4];
  int64_t nDate;
  int64_t nTime;
  int64_t nFileSize;    // uncompressed; -1 marks a cancel
  int64_t nStoredSize;  // after compression, or the uncompressed size
  int64_t nOffset;      // of this chunk; in a cancel, the cancelling side's flag
  int64_t nChunkLen;
  int32_t nNameLen;     // with its NUL
  uint8_t nReserved2[4];
};
static_assert(sizeof(RZTELEPACKET_FILE_HEAD) == 64 && offsetof(RZTELEPACKET_FILE_HEAD, nNameLen) == 56,
              "wire layout");

constexpr int kMaxWholePacketPayload = 65535;  // larger payloads travel as segments
constexpr int kMaxSegmentChunk = 65536;
// Largest payload reassembled from segments or received as a file; most
// reassemblies one processor keeps pending of each kind (the oldest is
// dropped beyond); most bytes all of them may hold together (a reassembly
// that would grow beyond is dropped).
constexpr int64_t kMaxReassembledLen = 64 << 20;
constexpr size_t kMaxPendingReassemblies = 16;
constexpr int64_t kMaxPendingReassemblyBytes = 64 << 20;
constexpr int kFileKeyCount = 50;

// Sequence counters of a processor: sends from 0x20000000, replies from
// 0x40000000, each running to 0x?FFFFFFF and round again. Answers the
// counter's value and advances it.
unsigned NextTeleSeq(unsigned& nCounter);

// A packet: the head (nDataLen = payload length) followed by the payload.
std::vector<char> BuildTelePacket(const RZTELEPACKET_HEAD& head, const char* pPayload, size_t nLen);

// The enciphered form of a payload: the key index, the plain length (i32),
// then the payload enciphered with DES and the key of RZDefineFileKey at that
// index, over its length rounded up to the next multiple of 8 (a multiple of
// 8 gains a whole block).
std::vector<char> EncipherPayload(const char* pPayload, size_t nLen, int nKeyIndex);

// The plain payload of an enciphered form; false (packet to drop) when the
// form is shorter than 5 bytes, its key index is not 0 to 49, its enciphered
// part is not a positive multiple of 8, or the plain length lies outside it.
bool DecipherPayload(const char* pForm, size_t nLen, std::vector<char>* pPlain);

// The bytes of one payload arriving in pieces at any offsets, in any order,
// with repeats: complete only when every byte has arrived. Its memory grows
// with the pieces (doubling, up to the total), never to an announced total
// at once, and is not filled beforehand, so that untouched pages cost
// nothing.
class CReassemblyBuffer {
 public:
  explicit CReassemblyBuffer(int64_t nTotal);
  // Bytes that a piece at nOffset of nLen bytes would make it allocate.
  int64_t GrowthFor(int64_t nOffset, int64_t nLen) const;
  // Copies a piece that lies within the total.
  void Put(int64_t nOffset, const char* pData, int64_t nLen);
  int64_t Total() const { return m_nTotal; }
  int64_t Allocated() const { return m_nAllocated; }
  int64_t Received() const { return m_nReceived; }
  bool IsComplete() const { return m_nReceived == m_nTotal; }
  // The whole payload (Total() bytes) once complete.
  const char* Bytes() const { return m_data.get(); }

 private:
  int64_t m_nTotal;
  std::unique_ptr<char[]> m_data;
  int64_t m_nAllocated;
  std::vector<bool> m_covered;
  int64_t m_nReceived;
};

// A packet being reassembled from its segments.
struct RZTELEPACKET_RECVPACKET {
  uint8_t nFlags;  // of the first segment's head
  int32_t nBufferId;
  CReassemblyBuffer buffer;
};

// A file being received.
struct RZTELEPACKET_TRANSALTEFILE {
  std::string strPeer;
  std::string strFile;
  int64_t nDate;
  int64_t nTime;
  int64_t nFileSize;         // uncompressed
  CReassemblyBuffer buffer;  // of the stored size
};

#endif  // NETFRAME_RZTELEPACKET_H_
