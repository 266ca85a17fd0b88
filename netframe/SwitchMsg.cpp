/*
 * Instantiates the switch-head message buffer once, and checks that a blob holds both of its
 * NUL-ended names.
 */
#include "netframe/SwitchMsg.h"

template class CHeadedMsg<SWITCH_MSG_HEAD>;

bool SwitchHeadNamesAreWhole(const SWITCH_MSG_HEAD& head, const unsigned char* pBlob) {
  const uint32_t cbSrc = head.cbSrcDN;
  const uint32_t cbDes = head.cbDesDN;
  return cbSrc > 0 && cbDes > 0 && cbSrc + cbDes <= head.cbBlob && pBlob[cbSrc - 1] == '\0' &&
         pBlob[cbSrc + cbDes - 1] == '\0';
}
