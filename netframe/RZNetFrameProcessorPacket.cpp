// Application packets of a processor: sending (head, sequence numbers,
// compression, encipherment, segments) and receiving (deciphering,
// decompression, reassembly of segments, file packets, delivery).
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>

#include "common/LittleEndian.h"
#include "netframe/CTime.h"
#include "netframe/RZDataChannelCtrl.h"
#include "netframe/RZNetFrameProcessor.h"
#include "netframe/RZNetFrameProcessorList.h"
#include "netframe/RZTelePacket.h"

namespace {

constexpr int kVideoPace = 999999;
// Payloads of this length or less are never compressed.
constexpr int kMinCompressedLen = 32;
// Longest file name taken from a file packet.
constexpr size_t kMaxFileNameLen = 255;

// The payload to send: compressed when asked for, when it is long enough and
// when that makes it shorter; otherwise plain, with the flag cleared.
std::vector<char> PreparePayload(const char* pData, int nLen, int& nFlags) {
  // A payload of kMaxCompressedLen bytes or less skips compression; a compressed block is kept
  // only if strictly shorter than the input, otherwise the flag is cleared so the receiver does
  // not try to decompress plain bytes.
  if ((nFlags & RZ_PACKET_COMPRESSED) != 0 && nLen > kMinCompressedLen) {
    long nBlockLen = 0;
    std::unique_ptr<char[]> block(CRZDataChannelCtrl::CompressData(pData, nLen, nBlockLen));
    if (block && nBlockLen < nLen) return std::vector<char>(block.get(), block.get() + nBlockLen);
  }
  nFlags &= ~RZ_PACKET_COMPRESSED;
  return std::vector<char>(pData, pData + nLen);
}

// Returns false when decompression yields nothing; every caller then drops the packet or
// reassembly without delivering anything.
bool DecompressPayload(const char* pBlock, size_t nLen, std::vector<char>* pOut) {
  long nDataLen = 0;
  std::unique_ptr<char[]> data(CRZDataChannelCtrl::DecompressData(pBlock, long(nLen), nDataLen));
  if (!data) return false;
  pOut->assign(data.get(), data.get() + nDataLen);
  return true;
}

// The key of an enciphered packet: (minute x second of the local time) mod 50.
int KeyIndexNow() {
  // For example, at 12:07:09 the index is 7 × 9 = 63, and 63 mod 50 = 13.
  const CTime now = CTime::GetCurrentTime();
  return now.GetMinute() * now.GetSecond() % kFileKeyCount;
}

RZTELEPACKET_HEAD PacketHead(int nKind, int nFlags, int32_t nAppFlag, int nMsgType,
                             unsigned nSeq) {
  RZTELEPACKET_HEAD head = {};
  head.nKind = uint8_t(nKind);
  head.nFlags = uint8_t(nFlags);
  head.nAppFlag = nAppFlag;
  head.nMsgType = nMsgType;
  head.nSeq = nSeq;
  return head;
}

// Writes the sequence number in place at its wire offset. This lets a packet be built outside the
// send lock and numbered inside it.
void SetPacketSeq(std::vector<char>& packet, unsigned nSeq) {
  LittleEndian::Write32(packet.data() + offsetof(RZTELEPACKET_HEAD, nSeq), nSeq);
}

// Keeps at most kMaxPendingReassemblies records, dropping the oldest.
template <class T>
void MakeRoom(std::vector<std::unique_ptr<T>>& records) {
  // Called before a new record is appended, so the list holds at most kMaxPendingReassemblies
  // records afterwards. The front is the oldest because records are only ever appended.
  if (records.size() >= kMaxPendingReassemblies) records.erase(records.begin());
}

// Sums the memory actually allocated, not the announced totals. A reassembly that has announced 64
// MiB but received one piece counts only that piece's allocation.
int64_t AllocatedBy(const std::vector<std::unique_ptr<RZTELEPACKET_RECVPACKET>>& packets,
                    const std::vector<std::unique_ptr<RZTELEPACKET_TRANSALTEFILE>>& files) {
  int64_t held = 0;
  for (const auto& r : packets) held += r->buffer.Allocated();
  for (const auto& f : files) held += f->buffer.Allocated();
  return held;
}

// Where a record is in its list (after others were dropped).
template <class T>
typename std::vector<std::unique_ptr<T>>::iterator Locate(std::vector<std::unique_ptr<T>>& records,
                                                          const T* pRecord) {
  // Dropping other records moves the unique_ptrs within the vector and invalidates iterators, but
  // the records they own stay where they are. Searching by address finds the growing record again.
  return std::find_if(records.begin(), records.end(),
                      [&](const std::unique_ptr<T>& r) { return r.get() == pRecord; });
}

// Drops the oldest records other than the one growing until the growth fits.
template <class T>
void DropOldestUntil(std::vector<std::unique_ptr<T>>& records, const CReassemblyBuffer* pGrowing,
                     const std::function<bool()>& fits) {
  // Records are dropped from the front until the growth fits. The record whose buffer is growing
  // is stepped over, so the loop may end with it as the only survivor even though the growth still
  // does not fit.
  for (auto it = records.begin(); it != records.end() && !fits();) {
    if (&(*it)->buffer == pGrowing)
      ++it;
    else
      it = records.erase(it);
  }
}

}  // namespace

int CRZNetFrameProcessor::Send(const char* pszDesDN, const char* pData, int nLen, unsigned nSeq,
                               bool, int nPace, int nFlags, int nMsgType, bool) {
  // An empty payload or a deleted processor reports the length as if it were sent, without sending
  // anything. A zero or negative length comes back unchanged.
  if (nLen <= 0 || m_bDeleted) return nLen;
  // Ending the processor, or a failed write that cleared m_pSite, makes every send fail.
  if (m_bEnded || m_pSite.load() == nullptr) return -1;
  // A pace of kVideoPace marks video data. It is refused, but reported as sent.
  if (nPace == kVideoPace) {
    std::printf("Current Version Not Support Video Data Send!\n");
    return nLen;
  }
  // Enciphering uses only the shared file keys, so an enciphered send is refused while the
  // processor has a DES key length set. ReceiveData applies the same rule.
  if ((nFlags & RZ_PACKET_ENCIPHERED) != 0 && m_nDESKeyLen.load() > 0) return -1;
  // Framing, compression and encipherment before the send lock.
  std::vector<char> payload = PreparePayload(pData, nLen, nFlags);
  const int keyIndex = KeyIndexNow();
  // Compression comes before encipherment; ReceiveData undoes them in the reverse order.
  std::vector<char> form = (nFlags & RZ_PACKET_ENCIPHERED) != 0
                               ? EncipherPayload(payload.data(), payload.size(), keyIndex)
                               : payload;
  // The size test uses the enciphered form. SendSegments, however, gets the unenciphered payload,
  // because it enciphers each segment separately.
  if (form.size() > size_t(kMaxWholePacketPayload))
    return SendSegments(pszDesDN, payload, nFlags, nMsgType, nSeq, keyIndex);

  // Sequence 0 is a placeholder; the real number is written under the lock, so numbers follow the
  // order in which packets are written.
  std::vector<char> packet = BuildTelePacket(
      PacketHead(RZ_KIND_COMPLETE, nFlags, m_nAppFlag, nMsgType, 0), form.data(), form.size());
  MutexLockGuard guard(m_sendLock);
  // A caller's nonzero sequence is used as is; otherwise the send counter supplies the next
  // number.
  SetPacketSeq(packet, nSeq != 0 ? nSeq : NextTeleSeq(m_nSendSeq));
  ++m_nPacketCount;
  // On success the result is the size of the sent form, after compression and encipherment, not
  // nLen.
  return WritePacket(pszDesDN, packet) < 0 ? -1 : int(form.size());
}

// A large payload goes out at once, as pieces of at most 65,536 bytes in the
// segment format; the whole payload is compressed (flag in the segment head),
// each segment enciphered on its own (flag in its packet head).
int CRZNetFrameProcessor::SendSegments(const char* pszDesDN, const std::vector<char>& payload,
                                       int nFlags, int nMsgType, unsigned nSeq, int nKeyIndex) {
  const int32_t total = int32_t(payload.size());
  // The packet heads lose the compressed flag because compression covers the whole reassembled
  // payload, not one segment. That fact travels in each segment head instead.
  const int packetFlags = nFlags & ~RZ_PACKET_COMPRESSED;
  MutexLockGuard guard(m_sendLock);
  // Every segment of one payload carries the same sequence number. The whole send holds the lock,
  // so segments of different payloads are not interleaved.
  const unsigned seq = nSeq != 0 ? nSeq : NextTeleSeq(m_nSendSeq);
  ++m_nPacketCount;
  // The buffer id comes from the packet counter, which is advanced twice here, so consecutive
  // large sends get different ids.
  const int32_t bufferId = m_nPacketCount++;
  // For example, a total of 150000 bytes goes as chunks of 65536, 65536 and 18928 at offsets 0,
  // 65536 and 131072.
  for (int32_t offset = 0; offset < total; offset += kMaxSegmentChunk) {
    const int32_t chunk = std::min(total - offset, kMaxSegmentChunk);
    RZTELEPACKET_SEGMENT_HEAD segment = {};
    segment.nHeadLen = sizeof segment;
    segment.nFlags = uint8_t(nFlags & RZ_PACKET_COMPRESSED);
    segment.nBufferId = bufferId;
    segment.nOffset = offset;
    segment.nTotal = total;
    segment.nChunkLen = chunk;
    std::vector<char> body(sizeof segment + size_t(chunk));
    std::memcpy(body.data(), &segment, sizeof segment);
    std::memcpy(body.data() + sizeof segment, payload.data() + offset, size_t(chunk));
    // The segment head is enciphered together with its chunk, so the receiver must decipher before
    // it can read the head.
    if ((packetFlags & RZ_PACKET_ENCIPHERED) != 0)
      body = EncipherPayload(body.data(), body.size(), nKeyIndex);
    const std::vector<char> packet = BuildTelePacket(
        PacketHead(RZ_KIND_SEGMENT, packetFlags, m_nAppFlag, nMsgType, seq), body.data(),
        body.size());
    // A write failure stops the loop with -1; segments already written stay sent.
    if (WritePacket(pszDesDN, packet) < 0) return -1;
  }
  return total;
}

void CRZNetFrameProcessor::MakeRoomToGrow(const CReassemblyBuffer* pGrowing, int64_t nGrowth) {
  const auto fits = [&] {
    // Both lists count against one limit. Old segment reassemblies are dropped before old file
    // transfers.
    return AllocatedBy(m_lstRecvPacket, m_lstRecvFile) + nGrowth <= kMaxPendingReassemblyBytes;
  };
  DropOldestUntil(m_lstRecvPacket, pGrowing, fits);
  DropOldestUntil(m_lstRecvFile, pGrowing, fits);
}

int CRZNetFrameProcessor::WritePacket(const char* pszDesDN, const std::vector<char>& packet) {
  CSite* pSite = m_pSite.load();
  if (pSite == nullptr) return -1;
  const int written =
      pSite->Send(pSite->GetThisDN().c_str(), pszDesDN, packet.data(), int(packet.size()));
  // WritePacket reads m_pSite once, so a concurrent reset does not leave it with a null site
  // mid-call.
  if (written < 0) m_pSite = nullptr;  // every later send fails at once
  return written;
}

int CRZNetFrameProcessor::ReceiveData(const char* pszSrcDN, const char* pszDesDN, char* pPacket,
                                      int, bool& bFlag) {
  if (m_bDeleted) return 0;
  // The list has checked the head against the packet's length.
  RZTELEPACKET_HEAD head;
  std::memcpy(&head, pPacket, sizeof head);
  // The payload starts after the head's own length field, not after sizeof head.
  char* pPayload = pPacket + head.nHeadLen;
  size_t nLen = size_t(head.nDataLen);
  std::vector<char> owned;  // a payload this call made
  // Swapping moves the decoded bytes into owned, which keeps them alive while pPayload points into
  // them. Each decoding step reads the previous step's output.
  auto Own = [&](std::vector<char>& made) {
    owned.swap(made);
    if (!owned.empty()) pPayload = owned.data();  // an empty payload keeps a valid pointer
    nLen = owned.size();
  };

  if ((head.nFlags & RZ_PACKET_ENCIPHERED) != 0) {
    // Matches the refusal in Send: enciphered packets are dropped while the processor has its own
    // key length.
    if (m_nDESKeyLen.load() > 0) return 0;  // no form under a key of its own
    std::vector<char> plain;
    if (!DecipherPayload(pPayload, nLen, &plain)) return 0;
    Own(plain);
  }
  if ((head.nFlags & RZ_PACKET_COMPRESSED) != 0) {
    std::vector<char> data;
    if (!DecompressPayload(pPayload, nLen, &data)) return 0;
    Own(data);
  }
  // A nonzero subtype is checked after deciphering and decompression, so file packets get the same
  // treatment, but they never reach OnReceiveData.
  if (head.nSubType != 0) {
    ReceiveFilePacket(pszSrcDN, pPayload, nLen);
    return 0;
  }
  if (head.nKind == RZ_KIND_SEGMENT) {
    std::vector<char> whole;
    // False both for an incomplete packet and for a rejected segment. Only a finished reassembly
    // is passed on.
    if (!ReceiveSegment(pszSrcDN, head.nSeq, pPayload, nLen, &whole)) return 0;
    Own(whole);
  } else if (head.nKind != RZ_KIND_COMPLETE) {
    std::fprintf(stderr, "receive data with type(%d) that current version not supported.\n",
                 head.nKind);
    return 0;
  }

  std::string strReplyDN;
  unsigned nReplySeq = 0;
  char* pReply = nullptr;
  // OnReceiveData may clear this flag to keep ownership of its reply buffer. Otherwise the buffer
  // is freed here with delete[].
  bool bReleaseReply = true;
  int nReplyFlags = 0;
  int nReplyMsgType = 0;
  const int nReplyLen =
      OnReceiveData(pszSrcDN, pszDesDN, strReplyDN, pPayload, int(nLen), head.nSeq, nReplySeq,
                    bFlag, &pReply, bReleaseReply, nReplyFlags, nReplyMsgType);
  int result = 0;
  // A reply needs both a positive length and a buffer; a handler that returns a length but no
  // buffer sends nothing.
  if (nReplyLen > 0 && pReply != nullptr)
    result = SendReply(strReplyDN, pReply, nReplyLen, nReplySeq, nReplyFlags);
  if (bReleaseReply) delete[] pReply;
  return result;
}

// A reply would be sent peer to peer, which this version refuses; its packet
// is built for its length and numbered all the same.
int CRZNetFrameProcessor::SendReply(const std::string&, char* pReply, int nReplyLen,
                                    unsigned nReplySeq, int nReplyFlags) {
  // Only the compressed flag of the handler's flags is honoured; a reply is never enciphered.
  int flags = nReplyFlags & RZ_PACKET_COMPRESSED;
  const std::vector<char> payload = PreparePayload(pReply, nReplyLen, flags);
  unsigned seq = nReplySeq;
  // The reply counter shares the send lock with the send counter. A nonzero sequence from the
  // handler is used unchanged.
  if (seq == 0) {
    MutexLockGuard guard(m_sendLock);
    seq = NextTeleSeq(m_nReplySeq);
  }
  const std::vector<char> packet = BuildTelePacket(
      PacketHead(RZ_KIND_COMPLETE, flags, m_nAppFlag, 0, seq), payload.data(), payload.size());
  std::printf("Current Version Not Support P2P SendData.\n");
  return int(packet.size());
}

bool CRZNetFrameProcessor::ReceiveSegment(const char* pszSrcDN, unsigned nSeq,
                                          const char* pPayload, size_t nLen,
                                          std::vector<char>* pOut) {
  RZTELEPACKET_SEGMENT_HEAD segment;
  if (nLen < sizeof segment) return false;
  std::memcpy(&segment, pPayload, sizeof segment);
  const char* pChunk = pPayload + sizeof segment;
  // The subtraction cannot wrap, because the length was checked against the head size just above.
  const int64_t available = int64_t(nLen - sizeof segment);
  auto it = std::find_if(m_lstRecvPacket.begin(), m_lstRecvPacket.end(),
                         [&](const std::unique_ptr<RZTELEPACKET_RECVPACKET>& r) {
                           return r->nBufferId == segment.nBufferId;
                         });
  if (segment.nTotal == -1) {  // the sender cancelled
    if (it != m_lstRecvPacket.end()) m_lstRecvPacket.erase(it);
    // The offset field is reused in a cancel: only a nonzero value is reported to
    // OnCancelSendPacket.
    if (segment.nOffset != 0) OnCancelSendPacket(pszSrcDN, unsigned(segment.nBufferId));
    return false;
  }
  // The end is summed in 64 bits so that two large int32 values cannot wrap. For example, an
  // offset of 0x7FFFFFFF plus a chunk of 1 is rejected rather than overflowing.
  if (segment.nTotal < 0 || segment.nTotal > kMaxReassembledLen || segment.nOffset < 0 ||
      segment.nChunkLen < 0 || segment.nChunkLen > available ||
      int64_t(segment.nOffset) + segment.nChunkLen > segment.nTotal)
    return false;
  // Same buffer id but a different total means the id was reused, so the old partial data is
  // discarded.
  if (it != m_lstRecvPacket.end() && (*it)->buffer.Total() != segment.nTotal) {
    m_lstRecvPacket.erase(it);  // a stale record of an earlier packet
    it = m_lstRecvPacket.end();
  }
  if (it == m_lstRecvPacket.end()) {
    MakeRoom(m_lstRecvPacket);
    m_lstRecvPacket.emplace_back(new RZTELEPACKET_RECVPACKET{segment.nFlags, segment.nBufferId,
                                                CReassemblyBuffer(segment.nTotal)});
    it = m_lstRecvPacket.end() - 1;
  }
  RZTELEPACKET_RECVPACKET& record = **it;
  // The allocation a piece would cause is made room for first. This may drop other records, so the
  // iterator is refreshed afterwards; the reference to record remains valid.
  MakeRoomToGrow(&record.buffer, record.buffer.GrowthFor(segment.nOffset, segment.nChunkLen));
  it = Locate(m_lstRecvPacket, &record);
  record.buffer.Put(segment.nOffset, pChunk, segment.nChunkLen);
  const long received = long(record.buffer.Received());
  OnReceiveDataPacket(pszSrcDN, nSeq, segment.nTotal, received,
                      segment.nChunkLen > 0 ? int(received / segment.nChunkLen - 1) : 0);
  if (!record.buffer.IsComplete()) return false;

  // The record is moved out before it is erased, so its buffer outlives the list entry while it is
  // copied or decompressed.
  const std::unique_ptr<RZTELEPACKET_RECVPACKET> done = std::move(*it);
  m_lstRecvPacket.erase(it);
  // The compressed flag is the one recorded from the first segment's head.
  if ((done->nFlags & RZ_PACKET_COMPRESSED) != 0)
    return DecompressPayload(done->buffer.Bytes(), size_t(done->buffer.Total()), pOut);
  pOut->assign(done->buffer.Bytes(), done->buffer.Bytes() + done->buffer.Total());
  return true;
}

void CRZNetFrameProcessor::ReceiveFilePacket(const char* pszSrcDN, const char* pPayload,
                                             size_t nLen) {
  RZTELEPACKET_FILE_HEAD file;
  if (nLen < sizeof file) return;
  std::memcpy(&file, pPayload, sizeof file);
  const int64_t available = int64_t(nLen - sizeof file);
  // The name (with its NUL) and the chunk must fill the rest exactly. For example, a 174-byte
  // payload leaves 110 bytes, so a 10-byte name requires a chunk of exactly 100.
  if (file.nNameLen <= 0 || file.nNameLen > available ||
      file.nChunkLen != available - file.nNameLen)
    return;  // head, name and chunk do not add up to the payload
  const char* pName = pPayload + sizeof file;
  // The name stops at the first NUL, at nNameLen or at 255 characters, whichever comes first, so a
  // name without its NUL is still read within bounds.
  const std::string name(pName, strnlen(pName, std::min(size_t(file.nNameLen), kMaxFileNameLen)));
  const char* pChunk = pName + file.nNameLen;
  // A refusal of a file this processor sends: it sends none.
  if (file.nFileSize == -1 && file.nOffset == 0) return;

  const bool cancel = file.nFileSize == -1;
  // Transfers are keyed by peer and file name, so the same name from two peers is reassembled
  // separately.
  auto it = std::find_if(m_lstRecvFile.begin(), m_lstRecvFile.end(),
                         [&](const std::unique_ptr<RZTELEPACKET_TRANSALTEFILE>& t) {
                           return t->strPeer == pszSrcDN && t->strFile == name;
                         });
  if (cancel) {
    if (it != m_lstRecvFile.end()) {
      m_lstRecvFile.erase(it);
      OnCancelSendFile(pszSrcDN, name.c_str());
    }
    return;
  }
  // Comparing the offset with nStoredSize minus nChunkLen checks that the chunk ends within the
  // stored size without having to add the two values.
  if (file.nStoredSize < 0 || file.nStoredSize > kMaxReassembledLen || file.nFileSize < 0 ||
      file.nFileSize > kMaxReassembledLen || file.nOffset < 0 ||
      file.nOffset > file.nStoredSize - file.nChunkLen)
    return;
  // A transfer already under way whose stored size, date or time differs is treated as an earlier
  // version and restarted.
  if (it != m_lstRecvFile.end() &&
      ((*it)->buffer.Total() != file.nStoredSize || (*it)->nDate != file.nDate ||
       (*it)->nTime != file.nTime)) {
    m_lstRecvFile.erase(it);  // a stale transfer of an earlier version of the file
    it = m_lstRecvFile.end();
  }
  if (it == m_lstRecvFile.end()) {
    MakeRoom(m_lstRecvFile);
    m_lstRecvFile.emplace_back(new RZTELEPACKET_TRANSALTEFILE{pszSrcDN, name, file.nDate, file.nTime, file.nFileSize,
                                            CReassemblyBuffer(file.nStoredSize)});
    it = m_lstRecvFile.end() - 1;
  }
  RZTELEPACKET_TRANSALTEFILE& transfer = **it;
  MakeRoomToGrow(&transfer.buffer, transfer.buffer.GrowthFor(file.nOffset, file.nChunkLen));
  it = Locate(m_lstRecvFile, &transfer);
  transfer.buffer.Put(file.nOffset, pChunk, file.nChunkLen);
  // The percentage refers to where this chunk ends, not to the bytes received. For example, offset
  // 65536 with a 65536-byte chunk of 262144 gives 50. A stored size of 0 gives 100, and that empty
  // buffer is complete at once.
  const float percent =
      file.nStoredSize > 0 ? float(double(file.nOffset + file.nChunkLen) * 100.0 / file.nStoredSize)
                           : 100.0f;
  OnReceiveFile(pszSrcDN, name.c_str(), long(file.nFileSize), percent);
  if (!transfer.buffer.IsComplete()) return;

  const std::unique_ptr<RZTELEPACKET_TRANSALTEFILE> done = std::move(*it);
  m_lstRecvFile.erase(it);
  std::vector<char> data(done->buffer.Bytes(), done->buffer.Bytes() + done->buffer.Total());
  // A stored size smaller than the file size means the sender compressed the file. If
  // decompression fails, the file is dropped without notice, since its record is already gone.
  if (done->buffer.Total() < done->nFileSize) {
    std::vector<char> plain;
    if (!DecompressPayload(data.data(), data.size(), &plain)) return;
    data.swap(plain);
  }
  OnReceiveFileOver(pszSrcDN, name.c_str(), data.data(), long(data.size()), long(done->nDate),
                    long(done->nTime), true);
}
