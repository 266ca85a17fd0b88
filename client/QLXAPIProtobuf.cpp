// The message-based interface's methods: each parses its request (refusing
// one that does not parse with -98, before anything changes), serves it
// through the paths of the exported functions and frames its reply.
#include "client/QLXAPIProtobuf.h"

#include <glog/logging.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "client/ApiMessages.h"
#include "client/BridgeQueue.h"
#include "client/ClientTexts.h"
#include "client/ExceptionBarrier.h"
#include "client/FormatMsgProtobuf.h"
#include "client/InstanceOpening.h"
#include "client/MessageFrames.h"
#include "client/PortText.h"
#include "client/TextFields.h"
#include "schemas/QLXAPIMsgs.pb.h"

namespace {

// The version text handed to OpenWithFormatter with every open, plain or proxy.
constexpr char kVersion[] = "QLXAPI3.1.1";

ByteBuff Empty() { return ByteBuff(); }

// Frames a reply under its id; when BuildApiFrame yields no frame the caller gets the empty
// ByteBuff, and *pResult keeps whatever the method already set.
ByteBuff Reply(int32_t nMsgID, const google::protobuf::MessageLite& message) {
  int32_t len = 0;
  char* frame = MessageFrames::BuildApiFrame(nMsgID, message, &len);
  return frame != nullptr ? ByteBuff(frame, len) : ByteBuff();
}

// The open settings of an open request (QLXOpenReq or QLXProxyOpenReq): the
// first four servers, no callbacks, connection id 0. The texts stay in the
// request, which outlives the open.
template <typename Request>
QLX_OPEN_SETTING_EXT SettingsOf(const Request& request) {
  QLX_OPEN_SETTING_EXT settings;
  // Zeroing first leaves every field the request does not fill at 0, which is how the settings get
  // no callbacks and connection id 0.
  std::memset(&settings, 0, sizeof settings);
  settings.nServerNum = uint32_t(request.qlxserverinfo_size());
  for (int i = 0; i < request.qlxserverinfo_size() && i < 4; ++i) {
    const QLXAPIMsgs::QLXServerInfo& from = request.qlxserverinfo(i);
    QLX_SERVER_INFO& server = settings.qlxServerInfo[i];
    CopyTextField(server.szIp, from.server_ip());
    // The port number goes in as its decimal text, 443 as "443"; ServerPortsChecked vets this same
    // text before any settings are built.
    CopyTextField(server.szPort, std::to_string(from.server_port()));
    CopyTextField(server.szUser, from.user());
    CopyTextField(server.szPwd, from.password());
  }
  settings.szMarkets = request.sub_markets().c_str();
  settings.szSubScriptions = request.sub_scriptions().c_str();
  settings.nTypeFlags = uint32_t(request.type_flags());
  // trans_mde travels as nTime, the replay time the login sends; 0 asks for live data.
  settings.nTime = uint32_t(request.trans_mde());
  return settings;
}

// Whether the server_port of every server an open uses (the first four) is
// a port; each that is not is logged.
template <typename Request>
bool ServerPortsChecked(const Request& request) {
  bool checked = true;
  // Using &= rather than stopping at the first failure checks and logs each of the first four
  // servers, so one refused open names every bad port.
  for (int i = 0; i < request.qlxserverinfo_size() && i < 4; ++i)
    checked &= PortText::Checked("server_port of server " + std::to_string(i),
                                 std::to_string(request.qlxserverinfo(i).server_port()));
  return checked;
}

QLX_PROXY_SETTING ProxyOf(const QLXAPIMsgs::QLXProxyOpenReq& request) {
  QLX_PROXY_SETTING proxy;
  // Zeroed like the open settings, so any field the request leaves out stays 0.
  std::memset(&proxy, 0, sizeof proxy);
  proxy.nProxyType = request.nproxytype();
  CopyTextField(proxy.szProxyHostIp, request.szproxyhostip());
  CopyTextField(proxy.szProxyPort, request.szproxyport());
  CopyTextField(proxy.szProxyUser, request.szproxyuser());
  CopyTextField(proxy.szProxyPwd, request.szproxypwd());
  return proxy;
}

// Runs a method, answering an exception with -200 and an empty reply.
template <class F>
ByteBuff Served(const char* pszMethod, int* pResult, F body) {
  return Guarded(
      pszMethod,
      [&] {
        *pResult = QLX_ERR_UNKOWN;
        // This handler sets the result itself, so a value the body stored before throwing does not
        // survive the exception.
        return Empty();
      },
      body);
}

}  // namespace

// Hands the frame to BridgeQueue, which applies the queue's size limit and drop reporting.
void QLXInstance::InsertAsynMsg(ByteBuff frame) { BridgeQueue::InsertAsynMsg(m_asynMsgQueue, frame); }

ByteBuff QLXInstance::Open(char* pRequest, int nLen, int* pResult, bool bProxy) {
  *pResult = QLX_ERR_SUCCESS;
  if (m_handle != nullptr) {  // this object holds an open instance already
    *pResult = QLX_ERR_INVALID_PARAMS;
    return Empty();
  }
  QLXAPIMsgs::QLXOpenReq open;
  // Both request types are built but only the one bProxy selects is parsed, so one body serves
  // plain and proxy opens alike.
  QLXAPIMsgs::QLXProxyOpenReq proxyOpen;
  if (!(bProxy ? proxyOpen.ParseFromArray(pRequest, nLen) : open.ParseFromArray(pRequest, nLen))) {
    *pResult = QLX_ERR_INVALID_PARAMS;
    return Empty();
  }
  // A server_port too long for its text in the settings is refused here,
  // named whole.
  if (!(bProxy ? ServerPortsChecked(proxyOpen) : ServerPortsChecked(open))) {
    *pResult = QLX_ERR_INVALID_PARAMS;
    return Empty();
  }
  // The settings point into open or proxyOpen, locals of this method, so their texts are valid
  // only during the OpenWithFormatter call below.
  QLX_OPEN_SETTING_EXT settings = bProxy ? SettingsOf(proxyOpen) : SettingsOf(open);
  // A plain open passes no proxy at all (nullptr below); the value-initialised proxy exists only
  // so both branches yield one type.
  const QLX_PROXY_SETTING proxy = bProxy ? ProxyOf(proxyOpen) : QLX_PROXY_SETTING();
  // The factory captures the queue's address rather than this, so every formatter it makes writes
  // into this object's queue.
  BlockingQueue<ByteBuff>* queue = &m_asynMsgQueue;
  m_handle = OpenWithFormatter(
      &settings, bProxy ? &proxy : nullptr,
      [queue](QLX_HANDLE) { return new FormatMsgProtobuf(queue); }, kVersion, pResult);
  // On failure OpenWithFormatter has set *pResult; m_handle stays null, so a later open on this
  // object is not refused as a second one.
  if (m_handle == nullptr) return Empty();
  LOG(INFO) << (bProxy ? "MSG_SYS_PROXY_OPEN_RES: " : "MSG_SYS_OPEN_RES: ");
  // The two replies differ only in message type and id; both report success with the same info
  // text.
  if (bProxy) {
    QLXAPIMsgs::QLXProxyOpenRes reply;
    reply.set_result(QLX_ERR_SUCCESS);
    reply.set_info(gbk::kProtobufOpenSucceeded);
    return Reply(QLXAPIMsgs::MSG_SYS_PROXY_OPEN_RES, reply);
  }
  QLXAPIMsgs::QLXOpenRes reply;
  reply.set_result(QLX_ERR_SUCCESS);
  reply.set_info(gbk::kProtobufOpenSucceeded);
  return Reply(QLXAPIMsgs::MSG_SYS_OPEN_RES, reply);
}

ByteBuff QLXInstance::open(char* pRequest, int nLen, int* pResult) {
  return Served("QLXInstance::open", pResult, [&] { return Open(pRequest, nLen, pResult, false); });
}

ByteBuff QLXInstance::ProxyOpen(char* pRequest, int nLen, int* pResult) {
  return Served("QLXInstance::ProxyOpen", pResult,
                [&] { return Open(pRequest, nLen, pResult, true); });
}

ByteBuff QLXInstance::SetEnv(char* pRequest, int nLen, int* pResult) {
  return Served("QLXInstance::SetEnv", pResult, [&] {
    QLXAPIMsgs::QLXSetEnvReq request;
    *pResult = request.ParseFromArray(pRequest, nLen)
                   ? QLX_SetEnv(request.env(), uint32_t(uint64_t(request.value())))
                   : QLX_ERR_INVALID_PARAMS;
    return Empty();
  });
}

ByteBuff QLXInstance::CloseQLX(char*, int, int* pResult) {
  return Served("QLXInstance::CloseQLX", pResult, [&] {
    *pResult = QLX_Close(m_handle);
    // The handle is forgotten whatever QLX_Close returned, so the object can open again even after
    // a failed close.
    m_handle = nullptr;
    return Empty();
  });
}

ByteBuff QLXInstance::SetSubscription(char* pRequest, int nLen, int* pResult) {
  return Served("QLXInstance::SetSubscription", pResult, [&] {
    QLXAPIMsgs::QLXSubScription request;
    *pResult = request.ParseFromArray(pRequest, nLen)
                   ? QLX_SetSubscription(m_handle, request.strsubscriptions().c_str(),
                                         SUBSCRIPTION_STYLE(request.nsubstyle()))
                   : QLX_ERR_INVALID_PARAMS;
    return Empty();
  });
}

ByteBuff QLXInstance::GetOptionCode(char* pRequest, int nLen, int* pResult) {
  return Served("QLXInstance::GetOptionCode", pResult, [&] {
    QLXAPIMsgs::QLXGetOptionCodeInfoReq request;
    if (!request.ParseFromArray(pRequest, nLen)) {
      *pResult = QLX_ERR_INVALID_PARAMS;
      return Empty();
    }
    QLX_OPTION_CODE info;
    // Zeroed so any field the lookup leaves unset reaches the reply as 0.
    std::memset(&info, 0, sizeof info);
    *pResult = QLX_GetOptionCodeInfo(m_handle, request.sz_koracode().c_str(), &info);
    // A failed lookup returns no reply; *pResult carries the library's code.
    if (*pResult != QLX_ERR_SUCCESS) return Empty();
    QLXAPIMsgs::QLXGetOptionCodeInfoRes reply;
    ApiMessages::SetBasicCode(reply.mutable_basiccode(), info.basicCode);
    ApiMessages::SetOptionTerms(reply.mutable_excode(), info);
    return Reply(QLXAPIMsgs::MSG_SYS_OPTION_RES, reply);
  });
}

ByteBuff QLXInstance::GetCodeTable(char* pRequest, int nLen, int* pResult) {
  return Served("QLXInstance::GetCodeTable", pResult, [&] {
    QLXAPIMsgs::QLXGetCodeTableReq request;
    if (!request.ParseFromArray(pRequest, nLen)) {
      *pResult = QLX_ERR_INVALID_PARAMS;
      return Empty();
    }
    QLX_CODE* codes = nullptr;
    unsigned count = 0;
    *pResult = QLX_GetCodeTable(m_handle, request.market().c_str(), &codes, &count);
    if (*pResult != QLX_ERR_SUCCESS) return Empty();
    QLXAPIMsgs::QLXGetCodeTableRes reply;
    // Each record is copied into the reply before the array is released; a count of 0 still yields
    // a framed, empty table.
    for (unsigned i = 0; i < count; ++i) ApiMessages::SetBasicCode(reply.add_basiccode(), codes[i]);
    QLX_FreeArr(codes);
    return Reply(QLXAPIMsgs::MSG_SYS_CODE_RES, reply);
  });
}

ByteBuff QLXInstance::TransMsg(char* pFrame, int nLen, int* pResult) {
  return Served("QLXInstance::TransMsg", pResult, [&] {
    *pResult = QLX_ERR_INVALID_PARAMS;
    MessageFrames::ApiFrameHead head;
    if (pFrame == nullptr || !MessageFrames::ReadApiFrameHead(pFrame, nLen, &head)) return Empty();
    // The body begins right after the fixed head, and its length is taken from the head, not from
    // nLen.
    char* body = pFrame + MessageFrames::kApiHeadLen;
    const int32_t bodyLen = head.nBodyLen;
    switch (head.nMsgID) {
      case QLXAPIMsgs::MSG_SYS_OPEN_REQ:
        // Dispatch goes through the public methods, so each request runs inside its own Served
        // barrier just as when called directly.
        return open(body, bodyLen, pResult);
      case QLXAPIMsgs::MSG_SYS_CODE_REQ:
        return GetCodeTable(body, bodyLen, pResult);
      case QLXAPIMsgs::MSG_SYS_OPTION_REQ:
        return GetOptionCode(body, bodyLen, pResult);
      case QLXAPIMsgs::MSG_SYS_SUB:
        return SetSubscription(body, bodyLen, pResult);
      // The close body is passed along but never read.
      case QLXAPIMsgs::MSG_SYS_CLOSE:
        return CloseQLX(body, bodyLen, pResult);
      case QLXAPIMsgs::MSG_SYS_SETENV:
        return SetEnv(body, bodyLen, pResult);
      case QLXAPIMsgs::MSG_SYS_PROXY_OPEN_REQ:
        return ProxyOpen(body, bodyLen, pResult);
      default:
        // An unknown id keeps the preset -98 and returns no reply.
        LOG(ERROR) << gbk::kUnknownRequest;
        return Empty();
    }
  });
}
