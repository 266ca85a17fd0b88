/*
 * Builds and numbers application packets, converts payloads to and from their enciphered form, and
 * collects pieces of a segmented packet or file in a CReassemblyBuffer. A processor takes a number
 * from NextTeleSeq and frames with BuildTelePacket, enciphering the payload beforehand when asked;
 * on receipt DecipherPayload undoes that before decompression. The owner asks a buffer for
 * GrowthFor a piece before calling Put, so it can free memory elsewhere first; Put then grows by
 * that same amount.
 */
#include "netframe/RZTelePacket.h"

#include <algorithm>
#include <cstring>

#include "common/LittleEndian.h"
#include "netframe/FrameworkAssert.h"
#include "netframe/RZDataChannelCtrl.h"

namespace {
// Key index byte and plain length in front of the enciphered bytes.
constexpr size_t kEncipheredPrefix = 5;
}  // namespace

unsigned NextTeleSeq(unsigned& nCounter) {
  const unsigned value = nCounter;
  // Only the low 28 bits count; the top four bits, which select the range, are kept. For example,
  // 0x2FFFFFFF is returned and the counter becomes 0x20000000.
  nCounter = (value & 0x0FFFFFFFu) == 0x0FFFFFFFu ? (value & 0xF0000000u) : value + 1;
  return value;
}

std::vector<char> BuildTelePacket(const RZTELEPACKET_HEAD& head, const char* pPayload,
                                  size_t nLen) {
  RZ_ASSERT(nLen <= size_t(INT32_MAX));
  RZTELEPACKET_HEAD h = head;
  // The head length and data length are always overwritten here, so the head matches the bytes
  // that follow whatever the caller set.
  h.nHeadLen = sizeof(RZTELEPACKET_HEAD);
  h.nDataLen = int32_t(nLen);
  std::vector<char> packet(sizeof h + nLen);
  std::memcpy(packet.data(), &h, sizeof h);
  if (nLen > 0) std::memcpy(packet.data() + sizeof h, pPayload, nLen);
  return packet;
}

std::vector<char> EncipherPayload(const char* pPayload, size_t nLen, int nKeyIndex) {
  RZ_ASSERT(nKeyIndex >= 0 && nKeyIndex < kFileKeyCount && nLen < size_t(INT32_MAX) - 8);
  // Padding is always added. For example, 10 bytes round to 16, giving a 21-byte form, while 16
  // bytes round to 24.
  const size_t rounded = (nLen / 8 + 1) * 8;
  std::vector<char> form(kEncipheredPrefix + rounded, 0);
  form[0] = char(nKeyIndex);
  LittleEndian::Write32(&form[1], uint32_t(nLen));
  std::vector<unsigned char> plain(rounded, 0);
  if (nLen > 0) std::memcpy(plain.data(), pPayload, nLen);
  CRZDataChannelCtrl::RZSafeDesEncrypt(RZDefineFileKey[nKeyIndex], plain.data(), int(rounded),
                                       reinterpret_cast<unsigned char*>(&form[kEncipheredPrefix]));
  return form;
}

bool DecipherPayload(const char* pForm, size_t nLen, std::vector<char>* pPlain) {
  if (nLen < kEncipheredPrefix) return false;
  // Reading the byte as unsigned makes a high value fail the range check instead of becoming a
  // negative index.
  const unsigned keyIndex = static_cast<unsigned char>(pForm[0]);
  const int32_t plainLen = int32_t(LittleEndian::Read32(pForm + 1));
  const size_t cipherLen = nLen - kEncipheredPrefix;
  if (keyIndex >= unsigned(kFileKeyCount) || cipherLen == 0 || cipherLen % 8 != 0 ||
      cipherLen > size_t(INT32_MAX) || plainLen < 0 || size_t(plainLen) > cipherLen)
    return false;
  // The decryption works on its input in place: decipher a copy.
  std::vector<unsigned char> cipher(pForm + kEncipheredPrefix, pForm + nLen);
  std::vector<unsigned char> plain(cipherLen);
  CRZDataChannelCtrl::RZSafeDesDecrypt(RZDefineFileKey[keyIndex], cipher.data(), int(cipherLen),
                                       plain.data());
  // Only the announced plain length is kept, which drops the zero padding.
  pPlain->assign(plain.begin(), plain.begin() + plainLen);
  return true;
}

CReassemblyBuffer::CReassemblyBuffer(int64_t nTotal)
    : m_nTotal(nTotal), m_nAllocated(0), m_nReceived(0) {}

int64_t CReassemblyBuffer::GrowthFor(int64_t nOffset, int64_t nLen) const {
  const int64_t needed = nOffset + nLen;
  if (nLen <= 0 || needed <= m_nAllocated) return 0;
  // For example, with a total of 100000 and nothing allocated, a piece at 0 of 65536 grows by
  // 65536. The next piece, ending at 100000, would double to 131072, but is capped at the total,
  // so it grows by 34464.
  return std::min(m_nTotal, std::max(needed, 2 * m_nAllocated)) - m_nAllocated;
}

void CReassemblyBuffer::Put(int64_t nOffset, const char* pData, int64_t nLen) {
  RZ_ASSERT(nOffset >= 0 && nLen >= 0 && nOffset + nLen <= Total());
  if (nLen == 0) return;
  if (const int64_t growth = GrowthFor(nOffset, nLen)) {
    std::unique_ptr<char[]> grown(new char[size_t(m_nAllocated + growth)]);
    if (m_nAllocated > 0) std::memcpy(grown.get(), m_data.get(), size_t(m_nAllocated));
    m_data.swap(grown);
    m_nAllocated += growth;
    m_covered.resize(size_t(m_nAllocated), false);
  }
  std::memcpy(&m_data[size_t(nOffset)], pData, size_t(nLen));
  // Each byte is counted once, so repeated or overlapping pieces cannot push Received past Total.
  for (size_t i = size_t(nOffset); i < size_t(nOffset + nLen); ++i) {
    if (!m_covered[i]) {
      m_covered[i] = true;
      ++m_nReceived;
    }
  }
}
