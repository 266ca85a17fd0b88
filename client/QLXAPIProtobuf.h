// The message-based interface: a host drives the library with client-API
// messages (package QLXAPIMsgs: the generated "schemas/QLXAPIMsgs.pb.h", whose
// schema is installed as share/qlxapi/QLXAPIMsgs.proto) instead of records and
// callbacks. The classes and their one registration with the protobuf runtime
// are in the library: never compile the schema into the host. A QLXInstance
// stands for at most one open instance at a time; the facts of the callback
// interface (client/QLXAPI.h: units, threads, redundant servers, stale feeds,
// logging) hold here too.
//
// Frames. A frame is [int32 body length][int32 message id][serialised
// message], little-endian; its ByteBuff length is body length + 8. The ids
// and the message each carries:
//   notifications and data, queued in m_asynMsgQueue:
//     -99 SYSDisConnectNetWork (no body)   -92 IndexData
//     -98 SYSConnectResult                 -91 MarketData (one snapshot)
//     -97 SYSLoginResult                   -90 FutureData (with ex_code_info)
//     -96 SYSCodeTableResult               -89 TransactionData (one decoded
//     -95 SYSQuotationDataChange (never)       record's trades, repeated)
//     -94 SYSMarketClose (never)           -88 OrderQueueData
//     -93 SYSHeartBeat (no body)           -87 OrderData
//                                          -86 BBQTransactionData
//                                          -85 BBQBidData
//   requests, and the replies the methods return:
//     -84 QLXOpenReq -> -83 QLXOpenRes     -78 QLXSubScription
//     -82 QLXGetCodeTableReq -> -81 QLXGetCodeTableRes
//     -80 QLXGetOptionCodeInfoReq -> -79 QLXGetOptionCodeInfoRes
//     -77 QLXClose (no body)               -76 QLXSetEnvReq
//     -75 QLXProxyOpenReq -> -74 QLXProxyOpenRes
// The ids are also those of client/QLXAPI.h's enum QLX_MSG_ID at global scope
// (included here), with the same names: after "using namespace QLXAPIMsgs;"
// a bare MSG_DATA_MARKET is ambiguous; qualify it.
// The data messages mirror the callback records (prices in 1/10000, times
// HHMMSSmmm, GBK in the bytes fields) and carry code_info by value, always
// filled; there is no pack-over notice, and the connection id is always 0.
//
// Methods. TransMsg takes a whole frame and serves it by its id; the other
// methods take the serialised request alone (no frame head) and its length.
// Each sets *pResult and returns the reply frame, or an empty ByteBuff (the
// methods without a reply, and every failure). A reply's bytes are the
// caller's (delete[]). *pResult: 0; -98 for a request that does not parse
// (nothing is done), a frame that does not fit nLen, an id of no request,
// an open whose server_port, or whose proxy's szProxyPort, is not a port;
// otherwise what the exported function of the same work returns
// (client/QLXAPI.h), for example -99 for an open no server accepted, -95 for
// a code table not there, -98 before an open or after a close.
//
// QLXOpenReq: qlxServerInfo (one to four servers; server_port a number, 1
// to 65535; a QLXProxyOpenReq's szProxyPort is a port's decimal text),
// sub_markets ("SZ-2-0;SH-1-0") and sub_scriptions ("000001.SZ;..."), not
// both empty; type_flags (DATA_TYPE_FLAG bits); trans_mde, the replay time
// sent to the server as the login's transfer mode (QLX_OPEN_SETTING's
// nTime): 0 for live data, and 0 with more than one server.
//
// The bridge queue. Every notification and data message of the open instance
// arrives as a frame in m_asynMsgQueue, from the first connect result of the
// open on; the host takes them with take() (waits for ever), takeFor(timeout
// in microseconds, &frame) (false when none came in time) or size(), on any
// thread, also while a method runs, and releases each frame with delete[].
// Past 200,000 waiting frames the oldest is dropped before the next is added:
// a host slower than the data loses the oldest frames. The library's log
// tells (client/BridgeQueue.h): a WARNING at the first frame dropped and then
// at most every 30 s, with the frames dropped since the last report and how
// many were transactions, orders and quotes; another once the host has
// taken the queue down to 100,000 frames (an INFO when none was dropped since
// the last). Every frame dropped is counted in one WARNING.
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

  // QLXOpenReq: reply QLXOpenRes (id -83) once a server has logged in; the
  // connect and login results are in the queue by then. Refused with -98
  // while this object holds an open instance.
  ByteBuff open(char* pRequest, int nLen, int* pResult);
  // QLXProxyOpenReq: the process-wide proxy (as QLX_OpenProxyExt installs
  // it, once the ports are checked), then as open; reply QLXProxyOpenRes
  // (id -74). Its nProxyType
  // carries only the four proxy types, so it cannot clear the proxy: a host
  // clears it as the callback interface does, with QLX_OpenProxyExt and a
  // nProxyType outside 0 to 3 (the proxy goes even when that open is
  // refused, for example for want of a server: nServerNum 0).
  ByteBuff ProxyOpen(char* pRequest, int nLen, int* pResult);
  // QLXSetEnvReq: QLX_SetEnv(env, the low 32 bits of value).
  ByteBuff SetEnv(char* pRequest, int nLen, int* pResult);
  // Closes the open instance (the request is not read) and forgets it, so
  // that the object can open again.
  ByteBuff CloseQLX(char* pRequest, int nLen, int* pResult);
  // QLXSubScription: QLX_SetSubscription(strSubScriptions, nSubStyle).
  ByteBuff SetSubscription(char* pRequest, int nLen, int* pResult);
  // QLXGetOptionCodeInfoReq: reply QLXGetOptionCodeInfoRes (id -79).
  ByteBuff GetOptionCode(char* pRequest, int nLen, int* pResult);
  // QLXGetCodeTableReq (market code, "SZ"): reply QLXGetCodeTableRes (id -81).
  ByteBuff GetCodeTable(char* pRequest, int nLen, int* pResult);
  // A whole frame of nLen bytes, served by the method of its id; -98 for a
  // frame that does not fit nLen and for an id of no request.
  ByteBuff TransMsg(char* pFrame, int nLen, int* pResult);

  // Appends a frame to the bridge queue as the library's formatter does; a
  // frame dropped for one inserted here is logged at once.
  void InsertAsynMsg(ByteBuff frame);

  BlockingQueue<ByteBuff> m_asynMsgQueue;

 private:
  ByteBuff Open(char* pRequest, int nLen, int* pResult, bool bProxy);

  QLX_HANDLE m_handle;
};

#endif  // CLIENT_QLXAPIPROTOBUF_H_
