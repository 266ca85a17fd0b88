// The message-based interface: a host drives the library with client-API
// messages (QLXAPIMsgs) instead of records and callbacks. A QLXInstance
// stands for at most one open instance at a time. Each method takes a
// serialised request (TransMsg a whole frame [int32 body length][int32 id]
// [body]), serves it synchronously through the same paths as the exported
// functions, sets *pResult to a QLX_ERR value (or the exported function's
// result), and returns the reply frame, or an empty ByteBuff for a failure
// and for the methods without a reply. A reply's bytes belong to the caller
// (delete[]). Every notification and data message of the open instance
// arrives as a frame in m_asynMsgQueue, which the host drains with take and
// size and whose frames it releases with delete[].
//
// Threads: the host calls the methods one at a time on one object; the
// library's threads touch only the queue. The object must outlive its open
// instance: its destructor closes the instance, then drains and releases the
// queue.
#ifndef CLIENT_QLXAPIPROTOBUF_H_
#define CLIENT_QLXAPIPROTOBUF_H_

#include "client/ByteBuff.h"
#include "client/QLXAPI.h"
#include "netframe/BlockingQueue.h"
#include "netframe/QLXAPIExport.h"

class QLXAPI_EXPORT QLXInstance {
 public:
  QLXInstance() : m_handle(nullptr) {}
  ~QLXInstance() {
    int result = 0;
    if (m_handle != nullptr) CloseQLX(nullptr, 0, &result);
    while (m_asynMsgQueue.size() > 0) delete[] m_asynMsgQueue.take().pData;
  }
  QLXInstance(const QLXInstance&) = delete;
  QLXInstance& operator=(const QLXInstance&) = delete;

  // QLXOpenReq: reply QLXOpenRes (id -83). Refused with -98 while an
  // instance is open.
  ByteBuff open(char* pRequest, int nLen, int* pResult);
  // QLXProxyOpenReq: the process-wide proxy, then as open; reply
  // QLXProxyOpenRes (id -74). Its nProxyType carries only the four proxy
  // types, so it cannot clear the proxy: a host clears it as the callback
  // interface does, with QLX_OpenProxyExt and a nProxyType outside 0 to 3
  // (the proxy goes even when that open is refused, for example for want of
  // a server: nServerNum 0).
  ByteBuff ProxyOpen(char* pRequest, int nLen, int* pResult);
  // QLXSetEnvReq.
  ByteBuff SetEnv(char* pRequest, int nLen, int* pResult);
  // Closes the open instance (the request is not read) and forgets it.
  ByteBuff CloseQLX(char* pRequest, int nLen, int* pResult);
  // QLXSubScription.
  ByteBuff SetSubscription(char* pRequest, int nLen, int* pResult);
  // QLXGetOptionCodeInfoReq: reply QLXGetOptionCodeInfoRes (id -79).
  ByteBuff GetOptionCode(char* pRequest, int nLen, int* pResult);
  // QLXGetCodeTableReq: reply QLXGetCodeTableRes (id -81).
  ByteBuff GetCodeTable(char* pRequest, int nLen, int* pResult);
  // A whole frame of nLen bytes, served by the method of its id; -98 for a
  // frame that does not fit nLen and for an id of no request.
  ByteBuff TransMsg(char* pFrame, int nLen, int* pResult);

  // The library's way into the bridge queue.
  void InsertAsynMsg(ByteBuff frame);

  BlockingQueue<ByteBuff> m_asynMsgQueue;

 private:
  ByteBuff Open(char* pRequest, int nLen, int* pResult, bool bProxy);

  QLX_HANDLE m_handle;
};

#endif  // CLIENT_QLXAPIPROTOBUF_H_
