// A buffer that holds one fixed head followed by its blob, the head's cbBlob
// saying how many bytes follow it: the shared logic of the outer frame buffer
// CMsg and the routing buffer CSwitchMsg. HeadTraits<HEAD> gives each head's
// check texts and any further rule a received stream of it must meet.
#ifndef NETFRAME_HEADEDMSG_H_
#define NETFRAME_HEADEDMSG_H_

#include <cstdint>
#include <cstring>
#include <new>

#include "netframe/FrameworkAssert.h"

typedef int BOOL;
typedef unsigned char BYTE;
typedef uint32_t DWORD;
#ifndef TRUE
#define TRUE 1
#define FALSE 0
#endif

template <class HEAD>
struct HeadTraits;

template <class HEAD>
class CHeadedMsg {
 public:
  // A zeroed buffer for the head and cbBlob bytes, the head's first word 1.
  explicit CHeadedMsg(DWORD cbBlob = 0);
  ~CHeadedMsg() { delete[] m_pBuf; }
  CHeadedMsg(const CHeadedMsg&) = delete;
  CHeadedMsg& operator=(const CHeadedMsg&) = delete;

  BYTE* GetBuf() const { return m_pBuf; }
  DWORD GetBufLen() const { return m_cbBuf; }
  // The bytes to write: the head and its cbBlob bytes.
  BYTE* GetStream() const { return m_pBuf; }
  DWORD GetStreamLen() const { return DWORD(sizeof(HEAD)) + m_pMsgHead->cbBlob; }
  BYTE* GetBlob() const { return m_pBuf + sizeof(HEAD); }
  DWORD GetBlobLen() const { return m_pMsgHead->cbBlob; }

  void SetHead(const HEAD* pMsgHead) { *m_pMsgHead = *pMsgHead; }
  // Sets the head's cbBlob and copies the blob behind the head; FALSE, copying
  // nothing, when the buffer is too small.
  BOOL SetBlob(const BYTE* pBlob, DWORD cbBlob);
  // Copies raw bytes, a head and its blob, or another message's stream; the
  // buffer must be large enough (a programming error stops the process).
  void Set(const BYTE* pBuf, DWORD cbBuf);
  void Set(const HEAD* pMsgHead, const BYTE* pBlob);
  void Set(const CHeadedMsg* pMsg);
  // Copies a received stream of n bytes and answers whether it is one whole
  // message; FALSE, copying nothing, when it does not fit the buffer.
  BOOL SetStream(const BYTE* pStream, DWORD n);
  void Reset() { std::memset(m_pBuf, 0, m_cbBuf); }

 protected:
  HEAD* m_pMsgHead;
  BYTE* m_pBuf;
  DWORD m_cbBuf;

 private:
  // Whether a head and cbBlob bytes fit the buffer, in 64 bits so that a huge
  // cbBlob cannot wrap around.
  bool Fits(uint64_t cbBlob) const { return sizeof(HEAD) + cbBlob <= m_cbBuf; }
};

template <class HEAD>
CHeadedMsg<HEAD>::CHeadedMsg(DWORD cbBlob) : m_pMsgHead(nullptr), m_pBuf(nullptr), m_cbBuf(0) {
  RZ_ASSERT(cbBlob <= UINT32_MAX - sizeof(HEAD));
  m_cbBuf = DWORD(sizeof(HEAD) + cbBlob);
  m_pBuf = new BYTE[m_cbBuf]();
  m_pMsgHead = new (m_pBuf) HEAD();
  m_pMsgHead->wMark = 1;
}

template <class HEAD>
BOOL CHeadedMsg<HEAD>::SetBlob(const BYTE* pBlob, DWORD cbBlob) {
  if (!Fits(cbBlob)) return FALSE;
  m_pMsgHead->cbBlob = cbBlob;
  if (cbBlob > 0) std::memcpy(GetBlob(), pBlob, cbBlob);
  return TRUE;
}

template <class HEAD>
void CHeadedMsg<HEAD>::Set(const BYTE* pBuf, DWORD cbBuf) {
  RZ_ASSERT_TEXT(cbBuf <= m_cbBuf, HeadTraits<HEAD>::kSetBufCheck);
  std::memcpy(m_pBuf, pBuf, cbBuf);
}

template <class HEAD>
void CHeadedMsg<HEAD>::Set(const HEAD* pMsgHead, const BYTE* pBlob) {
  RZ_ASSERT_TEXT(Fits(pMsgHead->cbBlob), HeadTraits<HEAD>::kSetHeadCheck);
  *m_pMsgHead = *pMsgHead;
  if (pMsgHead->cbBlob > 0) std::memcpy(GetBlob(), pBlob, pMsgHead->cbBlob);
}

template <class HEAD>
void CHeadedMsg<HEAD>::Set(const CHeadedMsg* pMsg) {
  RZ_ASSERT_TEXT(Fits(pMsg->m_pMsgHead->cbBlob), HeadTraits<HEAD>::kSetMsgCheck);
  std::memcpy(m_pBuf, pMsg->m_pBuf, pMsg->GetStreamLen());
}

template <class HEAD>
BOOL CHeadedMsg<HEAD>::SetStream(const BYTE* pStream, DWORD n) {
  if (n > m_cbBuf) return FALSE;
  if (n > 0) std::memcpy(m_pBuf, pStream, n);
  return n >= sizeof(HEAD) && m_pMsgHead->cbBlob <= n - sizeof(HEAD) &&
         HeadTraits<HEAD>::IsWhole(*m_pMsgHead);
}

#endif  // NETFRAME_HEADEDMSG_H_
