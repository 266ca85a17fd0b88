// Every Chinese text the client core logs or delivers, as GBK bytes. Each
// constant is named by what the text says; the comment gives it in English.
#ifndef CLIENT_CLIENTTEXTS_H_
#define CLIENT_CLIENTTEXTS_H_

namespace gbk {

// " error count: "
constexpr char kErrorCount[] = " \xB3\xF6\xB4\xED\xB4\xCE\xCA\xFD\xCE\xAA\xA3\xBA";
// ", requesting again in 3 s"
constexpr char kRequestAgainIn3s[] = ",3\xC3\xEB\xBA\xF3\xD6\xD8\xD0\xC2\xC7\xEB\xC7\xF3";
// ", bytes left: "
constexpr char kPendingSize[] = ",\xCA\xA3\xD3\xE0size\xA3\xBA";
// "API version: "
constexpr char kApiVersion[] = "API\xB0\xE6\xB1\xBE\xA3\xBA";
// "CRZNetFrameProcessor_QLXAPI exits"
constexpr char kProcessorExit[] = "CRZNetFrameProcessor_QLXAPI \xCD\xCB\xB3\xF6";
// "DataHandlerThread starts!"
constexpr char kDataThreadStarts[] = "DataHandlerThread \xCF\xDF\xB3\xCC\xBF\xAA\xCA\xBC\xA3\xA1";
// "ReceiveSubScriptionRsp: cannot parse!"
constexpr char kSubscriptionAnswerUnparsable[] =
    "ReceiveSubScriptionRsp:\xBD\xE2\xCE\xF6\xCA\xA7\xB0\xDC\xA3\xA1";
// "ReceiveSubScriptionRsp: subscription failed!"
constexpr char kSubscriptionRefused[] =
    "ReceiveSubScriptionRsp:\xB6\xA9\xD4\xC4\xCA\xA7\xB0\xDC\xA3\xA1";
// "Save data larger than snapBufferSize!"
constexpr char kSnapshotTooLarge[] = "Save\xCA\xFD\xBE\xDD\xB4\xF3\xD3\xDAsnapBufferSize!";
// "SendCodeSubscription(WARNING): cannot build the message, no subscription request sent!"
constexpr char kCodeSubscriptionNotBuilt[] =
    "SendCodeSubscription(WARNING):\xB9\xB9\xD4\xEC\xCF\xFB\xCF\xA2\xCA\xA7\xB0\xDC\xA3\xAC\xCE\xDE\xB7\xA8\xB7\xA2\xCB\xCD\xB6\xA9\xD4\xC4\xC7\xEB\xC7\xF3\xA3\xA1";
// "SysManagerThread starts!"
constexpr char kManagerThreadStarts[] = "SysManagerThread \xCF\xDF\xB3\xCC\xBF\xAA\xCA\xBC\xA3\xA1";
// "SysManagerThread exits!"
constexpr char kManagerThreadExits[] = "SysManagerThread \xCF\xDF\xB3\xCC\xCD\xCB\xB3\xF6\xA3\xA1";
// "open failed!"
constexpr char kOpenFailed[] = "open\xCA\xA7\xB0\xDC!";
// "open succeeded!"
constexpr char kOpenSucceeded[] = "open\xB3\xC9\xB9\xA6!";
// "created a ConnectionInstance"
constexpr char kConnectionCreated[] = "\xB4\xB4\xBD\xA8\xD2\xBB\xB8\xF6" "ConnectionInstance";
// "created an Open instance: "
constexpr char kOpenInstanceCreated[] =
    "\xB4\xB4\xBD\xA8\xD2\xBB\xB8\xF6Open\xCA\xB5\xC0\xFD\xA3\xBA";
// "deleted an Open instance: "
constexpr char kOpenInstanceDeleted[] =
    "\xC9\xBE\xB3\xFD\xD2\xBB\xB8\xF6Open\xCA\xB5\xC0\xFD\xA3\xBA";
// "wrong code-table length in the last snapshot packet!"
constexpr char kSnapshotCodeSizeWrong[] =
    "\xD1\xB9\xCB\xF5\xBF\xEC\xD5\xD5\xBD\xE1\xCA\xF8\xB0\xFC\xB4\xFA\xC2\xEB\xB1\xED\xB3\xA4\xB6\xC8\xB4\xED\xCE\xF3\xA3\xA1";
// "dual-active opens cannot replay data: set nTime to 0 or use one server!"
constexpr char kNoReplayWithSeveralServers[] =
    "\xCB\xAB\xBB\xEE\xB2\xBB\xD6\xA7\xB3\xD6\xD6\xD8\xB7\xC5\xCA\xFD\xBE\xDD\xA3\xAC\xC7\xEB\xC9\xE8\xD6\xC3nTime\xCE\xAA" "0\xBB\xF2\xB8\xC4\xD3\xC3\xB5\xA5\xBB\xEE\xA3\xA1";
// " has failed, reconnecting"
constexpr char kReconnecting[] = "\xCA\xA7\xD0\xA7\xA3\xAC\xB3\xA2\xCA\xD4\xD6\xD8\xC1\xAC";
// "wrong market, cannot request the code table again:"
constexpr char kRetransMarketUnknown[] =
    "\xCA\xD0\xB3\xA1ID\xB4\xED\xCE\xF3\xA3\xAC\xCE\xDE\xB7\xA8\xD6\xD8\xD0\xC2\xC7\xEB\xC7\xF3\xB4\xFA\xC2\xEB\xB1\xED:";
// "invalid market list"
constexpr char kMarketListInvalid[] =
    "\xCA\xD0\xB3\xA1\xB6\xA9\xD4\xC4\xB8\xF1\xCA\xBD\xB4\xED\xCE\xF3";
// "trying to connect to the server!"
constexpr char kConnecting[] =
    "\xBF\xAA\xCA\xBC\xB3\xA2\xCA\xD4\xC1\xAC\xBD\xD3\xB7\xFE\xCE\xF1\xC6\xF7\xA3\xA1";
// " heartbeat expired, closing the connection"
constexpr char kHeartbeatExpired[] =
    "\xD0\xC4\xCC\xF8\xB3\xAC\xCA\xB1\xA3\xAC\xB9\xD8\xB1\xD5\xC1\xAC\xBD\xD3";
// "codes or markets must be subscribed!"
constexpr char kNeedCodesOrMarkets[] =
    "\xB1\xD8\xD0\xEB\xB6\xA9\xD4\xC4\xB4\xFA\xC2\xEB\xBB\xF2\xCA\xD0\xB3\xA1\xA3\xA1";
// "snapshot received, ExchId:"
constexpr char kSnapshotDone[] =
    "\xBF\xEC\xD5\xD5\xBD\xD3\xCA\xD5\xCD\xEA\xB1\xCF\xA3\xAC" "ExchId:";
// "snapshot decode error! nRet="
constexpr char kSnapshotDecodeError[] =
    "\xBF\xEC\xD5\xD5\xBD\xE2\xD1\xB9\xB4\xED\xCE\xF3\xA3\xA1 nRet=";
// "failed to open the markets, or the server's markets and the requested ones have nothing in common!"
constexpr char kNoMarketOpened[] =
    "\xB4\xF2\xBF\xAA\xCA\xD0\xB3\xA1\xCA\xA7\xB0\xDC,\xBB\xF2\xD5\xDF\xB7\xFE\xCE\xF1\xC6\xF7\xB7\xB5\xBB\xD8\xB5\xC4\xCA\xD0\xB3\xA1\xBA\xCD\xB6\xA9\xD4\xC4\xB5\xC4\xCA\xD0\xB3\xA1\xC3\xBB\xD3\xD0\xBD\xBB\xBC\xAF\xA3\xA1";
// "received the %d code table!" (the %d is part of the text)
constexpr char kCodeTableReceived[] =
    "\xBD\xD3\xCA\xD5%d\xB4\xFA\xC2\xEB\xB1\xED\xCD\xEA\xB1\xCF\xA3\xA1";
// "received every code table, telling the user"
constexpr char kAllCodeTablesReceived[] =
    "\xBD\xD3\xCA\xD5\xCB\xF9\xD3\xD0\xB4\xFA\xC2\xEB\xB1\xED\xCD\xEA\xB1\xCF,\xCD\xA8\xD6\xAA\xD3\xC3\xBB\xA7";
// "receiving snapshot data Market:"
constexpr char kSnapshotSegment[] =
    "\xBD\xD3\xCA\xD5\xD0\xD0\xC7\xE9\xBF\xEC\xD5\xD5\xCA\xFD\xBE\xDD Market:";
// "received ID_QLXAPI_CODEUPDATE: "
constexpr char kCodeUpdateReceived[] = "\xCA\xD5\xB5\xBDID_QLXAPI_CODEUPDATE\xA3\xBA";
// "received code-table data of length 0, ignored!"
constexpr char kEmptyCodeTableSegment[] =
    "\xCA\xD5\xB5\xBD\xB4\xFA\xC2\xEB\xB1\xED\xCA\xFD\xBE\xDD\xA3\xAC\xCA\xFD\xBE\xDD\xB3\xA4\xB6\xC8\xCE\xAA" "0, \xBA\xF6\xC2\xD4\xA3\xA1";
// "received code-table data, length: "
constexpr char kCodeTableSegment[] =
    "\xCA\xD5\xB5\xBD\xB4\xFA\xC2\xEB\xB1\xED\xCA\xFD\xBE\xDD\xA3\xAC\xCA\xFD\xBE\xDD\xB3\xA4\xB6\xC8\xA3\xBA";
// "received an unknown message: "
constexpr char kUnknownMessage[] = "\xCA\xD5\xB5\xBD\xCE\xB4\xD6\xAA\xCF\xFB\xCF\xA2\xA3\xBA";
// "received the login answer!"
constexpr char kLoginAnswerReceived[] = "\xCA\xD5\xB5\xBD\xB5\xC7\xC2\xBD\xCF\xEC\xD3\xA6\xA3\xA1";
// "received bad data!"
constexpr char kBadData[] = "\xCA\xD5\xB5\xBD\xB4\xED\xCE\xF3\xB5\xC4\xCA\xFD\xBE\xDD\xA3\xA1";
// "cannot request dynamic data, error code: "
constexpr char kDynDataRefused[] =
    "\xCE\xDE\xB7\xA8\xC7\xEB\xC7\xF3\xB6\xAF\xCC\xAC\xCA\xFD\xBE\xDD,\xB4\xED\xCE\xF3\xB4\xFA\xC2\xEB\xA3\xBA";
// "the server closed the connection: errorno=%d, szErrDes = %s"
constexpr char kServerClosed[] =
    "\xB7\xFE\xCE\xF1\xC6\xF7\xB9\xD8\xB1\xD5\xC1\xAC\xBD\xD3\xA3\xBA" "errorno=%d, szErrDes = %s";
// "no server address set!"
constexpr char kNoServer[] =
    "\xCE\xB4\xC9\xE8\xD6\xC3\xB7\xFE\xCE\xF1\xC6\xF7\xB5\xD8\xD6\xB7\xA3\xA1";
// "logging in..."
constexpr char kLoggingIn[] = "\xD5\xFD\xD4\xDA\xD7\xA2\xB2\xE1...";
// "no codes to subscribe, no request sent"
constexpr char kNoCodesToSubscribe[] =
    "\xC3\xBB\xD3\xD0\xBE\xDF\xCC\xE5\xB6\xA9\xD4\xC4\xB4\xFA\xC2\xEB\xA3\xAC\xB2\xBB\xB7\xA2\xCB\xCD\xC7\xEB\xC7\xF3";
// "login failed: "
constexpr char kLoginRefused[] = "\xB5\xC7\xC2\xBC\xCA\xA7\xB0\xDC\xA3\xBA";
// "decode error! result:"
constexpr char kDecodeError[] = "\xBD\xE2\xD1\xB9\xB3\xF6\xB4\xED! \xB7\xB5\xBB\xD8\xD6\xB5:";
// "requesting the code table, strExchID="
constexpr char kRequestingCodeTable[] = "\xC7\xEB\xC7\xF3\xB4\xFA\xC2\xEB\xB1\xED, strExchID=";
// "requesting dynamic data: mkt="
constexpr char kRequestingDynData[] = "\xC7\xEB\xC7\xF3\xB6\xAF\xCC\xAC\xCA\xFD\xBE\xDD: mkt=";
// "requested dynamic quotes: "
constexpr char kRequestedDynData[] = "\xC7\xEB\xC7\xF3\xB6\xAF\xCC\xAC\xD0\xD0\xC7\xE9: ";
// "requesting heartbeats, time="
constexpr char kRequestingHeartbeat[] = "\xC7\xEB\xC7\xF3\xD0\xC4\xCC\xF8, time=";
// "asked to end the data thread!"
constexpr char kDataThreadExitRequested[] =
    "\xC7\xEB\xC7\xF3\xCD\xCB\xB3\xF6\xCA\xFD\xBE\xDD\xB4\xA6\xC0\xED\xCF\xDF\xB3\xCC\xA3\xA1";
// "requesting retransmission: "
constexpr char kRetransRequested[] = "\xC7\xEB\xC7\xF3\xD6\xD8\xB4\xAB\xCA\xFD\xBE\xDD\xA3\xBA";
// "QLX_Close called: "
constexpr char kCloseCalled[] = "\xB5\xF7\xD3\xC3QLX_Close\xA3\xBA";
// "QLX_Open called! szMarkets:"
constexpr char kOpenCalled[] = "\xB5\xF7\xD3\xC3QLX_Open! szMarkets:";
// "connection"
constexpr char kConnection[] = "\xC1\xAC\xBD\xD3";
// "connection failed!"
constexpr char kConnectFailed[] = "\xC1\xAC\xBD\xD3\xCA\xA7\xB0\xDC\xA3\xA1";
// "connection failed! k="
constexpr char kLinkFailed[] = "\xC1\xAC\xBD\xD3\xCA\xA7\xB0\xDC\xA3\xA1k=";
// "failed to connect to the server!"
constexpr char kServerUnreachable[] =
    "\xC1\xAC\xBD\xD3\xB7\xFE\xCE\xF1\xC6\xF7\xCA\xA7\xB0\xDC\xA3\xA1";
// "connected to the server, logging in and fetching code tables!"
constexpr char kConnectedLoggingIn[] =
    "\xC1\xAC\xBD\xD3\xB7\xFE\xCE\xF1\xC6\xF7\xB3\xC9\xB9\xA6\xA3\xAC\xBF\xAA\xCA\xBC\xB5\xC7\xC2\xBD\xBA\xCD\xC8\xA1\xB4\xFA\xC2\xEB\xB1\xED\xA3\xA1";
// "releasing an OpenInstance: "
constexpr char kOpenInstanceReleased[] = "\xCA\xCD\xB7\xC5\xD2\xBB\xB8\xF6OpenInstance\xA3\xBA";
// "destroying a ConnectionInstance"
constexpr char kConnectionDestroyed[] = "\xCF\xFA\xBB\xD9\xD2\xBB\xB8\xF6" "ConnectionInstance";
// "Open succeeded!!"
constexpr char kProtobufOpenSucceeded[] = "Open\xB3\xC9\xB9\xA6!!";
// "pABQueue->nAskOrders <0 : "
constexpr char kNegativeAskOrders[] = "pABQueue->nAskOrders <0 \xA3\xBA";
// "code tables received!"
constexpr char kCodeTablesDone[] = "\xCD\xEA\xB3\xC9\xB4\xFA\xC2\xEB\xB1\xED\xBD\xD3\xCA\xD5!";
// "received an unknown request"
constexpr char kUnknownRequest[] = "\xCA\xD5\xB5\xBD\xCE\xB4\xD6\xAA\xC7\xEB\xC7\xF3";

}  // namespace gbk

#endif  // CLIENT_CLIENTTEXTS_H_
