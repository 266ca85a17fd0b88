/*
 * Builds and parses framework frames. BuildFrame lays out both names and the packet in a
 * CSwitchMsg blob, then copies that switch stream in as the blob of a new CMsg. ParseFrameBlob
 * reads a received blob the other way and returns pointers into it without copying.
 */
#include "netframe/Frame.h"

#include <cstring>

std::unique_ptr<CMsg> BuildFrame(const char* pszSrcDN, const char* pszDesDN, const char* pPacket,
                                 DWORD cbPacket) {
  // The +1 counts the NUL, so a 254-character name gives 255, which fits the head's one-byte
  // length.
  const size_t cbSrc = std::strlen(pszSrcDN) + 1;
  const size_t cbDes = std::strlen(pszDesDN) + 1;
  if (cbSrc > kMaxFrameNameLen + 1 || cbDes > kMaxFrameNameLen + 1) return nullptr;
  // This keeps the combined frame length from wrapping a 32-bit DWORD.
  RZ_ASSERT(cbPacket <= UINT32_MAX - sizeof(MSG_HEAD) - sizeof(SWITCH_MSG_HEAD) - cbSrc - cbDes);
  const DWORD cbSwitchBlob = DWORD(cbSrc + cbDes + cbPacket);

  CSwitchMsg switchMsg(cbSwitchBlob);
  SWITCH_MSG_HEAD head = {};
  head.cbSrcDN = uint8_t(cbSrc);
  head.cbDesDN = uint8_t(cbDes);
  head.cbBlob = cbSwitchBlob;
  switchMsg.SetHead(&head);
  BYTE* p = switchMsg.GetBlob();
  std::memcpy(p, pszSrcDN, cbSrc);
  std::memcpy(p + cbSrc, pszDesDN, cbDes);
  if (cbPacket > 0) std::memcpy(p + cbSrc + cbDes, pPacket, cbPacket);

  std::unique_ptr<CMsg> msg(new CMsg(switchMsg.GetStreamLen()));
  msg->SetBlob(switchMsg.GetStream(), switchMsg.GetStreamLen());
  return msg;
}

bool ParseFrameBlob(const BYTE* pBlob, DWORD cbBlob, FrameContent* pContent) {
  if (cbBlob < sizeof(SWITCH_MSG_HEAD)) return false;
  SWITCH_MSG_HEAD head;
  std::memcpy(&head, pBlob, sizeof head);
  const BYTE* pNames = pBlob + sizeof head;
  // The subtraction cannot underflow, because the earlier check guarantees cbBlob is at least the
  // head size.
  if (head.cbBlob > cbBlob - sizeof head || !SwitchHeadNamesAreWhole(head, pNames)) return false;
  pContent->pszSrcDN = reinterpret_cast<const char*>(pNames);
  pContent->pszDesDN = reinterpret_cast<const char*>(pNames + head.cbSrcDN);
  pContent->pPacket = reinterpret_cast<const char*>(pNames + head.cbSrcDN + head.cbDesDN);
  // For names "A" and "B" (two bytes each) and a switch cbBlob of 10, cbPacket is 6.
  pContent->cbPacket = head.cbBlob - head.cbSrcDN - head.cbDesDN;
  return true;
}
