// The exported functions of the callback interface: argument checks, results
// and log lines. No C++ exception leaves them: each reports one as -200
// (QLX_ERR_UNKOWN), logged.
#include "client/QLXAPI.h"

#include <apr_time.h>
#include <glog/logging.h>
#include <google/protobuf/message_lite.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "client/CallbackScope.h"
#include "client/ClientTexts.h"
#include "client/EnvSettings.h"
#include "client/ExceptionBarrier.h"
#include "client/FormatMsgCPP.h"
#include "client/InstanceOpening.h"
#include "client/OpenInstance.h"
#include "client/OpenManager.h"
#include "client/QLXAPIUtil.h"
#include "client/TextFields.h"
#include "netframe/RZNetFrameProcessor.h"

namespace {

// Passed to OpenWithFormatter with each open.
constexpr char kVersion[] = "QLXAPI3.1.2";
// QLX_EXIT's pause before the registrations go.
constexpr apr_interval_time_t kExitPause = 1000000;
// Characters taken from the callers' texts.
constexpr size_t kIpLimit = 30, kPortLimit = 6, kUserLimit = 62, kPasswordLimit = 62;
// Bounds that Prefix applies to the market and code texts given to the code-table and option
// lookups.
constexpr size_t kMarketLimit = 16;
constexpr size_t kCodeLimit = 32;

// The fallback of Guarded for the int functions: what a thrown exception makes them return.
int Unknown() { return QLX_ERR_UNKOWN; }

// pProxy: null, or the proxy a proxy open installs.
QLX_HANDLE OpenExt(QLX_OPEN_SETTING_EXT* pSetting, const QLX_PROXY_SETTING* pProxy, int* pErr) {
  if (pSetting == nullptr) return Refuse(QLX_ERR_INVALID_PARAMS, pErr);
  // The callbacks are copied out before the lambda, which captures by reference and builds one
  // FormatMsgCPP for each handle it is given.
  const QLX_MSG_CALLBACK data = pSetting->pfnDataHandler, system = pSetting->pfnSysHandler;
  return OpenWithFormatter(
      pSetting, pProxy,
      [&](QLX_HANDLE handle) { return new FormatMsgCPP(data, system, handle); }, kVersion, pErr);
}

QLX_HANDLE Open(QLX_OPEN_SETTING* pSetting, const QLX_PROXY_SETTING* pProxy, int* pErr) {
  if (pSetting == nullptr) return Refuse(QLX_ERR_INVALID_PARAMS, pErr);
  QLX_OPEN_SETTING_EXT ext;
  // Zeroing leaves the three unused servers, and every field not copied below, empty or null.
  std::memset(&ext, 0, sizeof ext);
  QLX_SERVER_INFO& server = ext.qlxServerInfo[0];
  CopyTextField(server.szIp, pSetting->szIp, kIpLimit);
  // kPortLimit is 6 of szPort's 8 bytes: only its first six characters are read.
  CopyTextField(server.szPort, pSetting->szPort, kPortLimit);
  CopyTextField(server.szUser, pSetting->szUser, kUserLimit);
  CopyTextField(server.szPwd, pSetting->szPwd, kPasswordLimit);
  ext.nServerNum = 1;
  ext.pfnDataHandler = pSetting->pfnDataHandler;
  ext.pfnSysHandler = pSetting->pfnSysHandler;
  ext.nTypeFlags = pSetting->nTypeFlags;
  ext.nTime = pSetting->nTime;
  ext.nConnectionID = pSetting->nConnectionID;
  // The copies of markets and codes live until this function returns, which is after the whole
  // OpenExt call that reads them.
  const std::unique_ptr<char[]> markets(QLXAPIUtil::DeepCopy(pSetting->szMarkets));
  const std::unique_ptr<char[]> codes(QLXAPIUtil::DeepCopy(pSetting->szSubScriptions));
  ext.szMarkets = markets.get();
  ext.szSubScriptions = codes.get();
  return OpenExt(&ext, pProxy, pErr);
}

template <class SETTING, class OPEN>
QLX_HANDLE OpenProxy(SETTING* pSetting, QLX_PROXY_SETTING* pProxy, int* pErr, OPEN open) {
  // Both records are required here; open is Open or OpenExt, each of which checks pSetting again.
  if (pSetting == nullptr || pProxy == nullptr) return Refuse(QLX_ERR_INVALID_PARAMS, pErr);
  return open(pSetting, pProxy, pErr);
}

// The text's first limit characters.
std::string Prefix(const char* text, size_t limit) {
  // strnlen stops at limit, so a text not terminated within it is not read further; null gives an
  // empty text.
  return text != nullptr ? std::string(text, strnlen(text, limit)) : std::string();
}

}  // namespace

QLX_HANDLE QLX_OpenExt(QLX_OPEN_SETTING_EXT* pSetting, int* pErr) {
  // Guarded names the function for its log line and runs the first lambda when the second throws,
  // so pErr gets -200.
  return Guarded(
      "QLX_OpenExt", [&] { return Refuse(QLX_ERR_UNKOWN, pErr); },
      [&] { return OpenExt(pSetting, nullptr, pErr); });
}

QLX_HANDLE QLX_Open(QLX_OPEN_SETTING* pSetting, int* pErr) {
  return Guarded(
      "QLX_Open", [&] { return Refuse(QLX_ERR_UNKOWN, pErr); },
      [&] { return Open(pSetting, nullptr, pErr); });
}

QLX_HANDLE QLX_OpenProxy(QLX_OPEN_SETTING* pSetting, QLX_PROXY_SETTING* pProxy, int* pErr) {
  return Guarded(
      "QLX_OpenProxy", [&] { return Refuse(QLX_ERR_UNKOWN, pErr); },
      [&] { return OpenProxy(pSetting, pProxy, pErr, Open); });
}

QLX_HANDLE QLX_OpenProxyExt(QLX_OPEN_SETTING_EXT* pSetting, QLX_PROXY_SETTING* pProxy,
                            int* pErr) {
  return Guarded(
      "QLX_OpenProxyExt", [&] { return Refuse(QLX_ERR_UNKOWN, pErr); },
      [&] { return OpenProxy(pSetting, pProxy, pErr, OpenExt); });
}

int QLX_Close(QLX_HANDLE handle) {
  return Guarded("QLX_Close", Unknown, [&] {
    if (handle == nullptr) {
      LOG(INFO) << gbk::kCloseCalled << "NULL";
      return int(QLX_ERR_INVALID_PARAMS);
    }
    LOG(INFO) << gbk::kCloseCalled << handle;
    // closer is the instance in one of whose callbacks this thread runs, or null, so
    // RemoveOpenInstance can refuse a close that would wait for this thread.
    const QLX_HANDLE closer = CallbackScope::Current();
    switch (OpenManager::GetInstance().RemoveOpenInstance(handle, closer)) {
      case OpenManager::CloseOutcome::kClosed:
        return int(QLX_ERR_SUCCESS);
      case OpenManager::CloseOutcome::kNotOpen:
        // A handle never issued, one closed before, or one closed meanwhile by another thread.
        return int(QLX_ERR_INVALID_PARAMS);
      case OpenManager::CloseOutcome::kRefused:
        break;
    }
    // The close would wait for the thread it runs on.
    if (closer == handle)
      LOG(ERROR) << "QLX_Close of " << handle << " refused: called from one of its callbacks";
    else
      LOG(ERROR) << "QLX_Close of " << handle << " refused: called from a callback of " << closer
                 << ", which is being closed from a callback of " << handle
                 << " (directly or through other closes): each close would wait for the other";
    return int(QLX_ERR_INVALID_PARAMS);
  });
}

int QLX_SetSubscription(QLX_HANDLE handle, const char* szCodes, SUBSCRIPTION_STYLE nStyle) {
  return Guarded("QLX_SetSubscription", Unknown, [&] {
    // Null codes pass only with SUBSCRIPTION_FULL, and are sent on as an empty text.
    if (handle == nullptr || (szCodes == nullptr && nStyle != SUBSCRIPTION_FULL))
      return int(QLX_ERR_INVALID_PARAMS);
    // The shared reference keeps the instance alive until this lambda returns, even if another
    // thread closes it meanwhile.
    const std::shared_ptr<OpenInstance> instance = OpenManager::GetInstance().HasOpenInstance(handle);
    if (!instance) return int(QLX_ERR_INVALID_PARAMS);
    return instance->QLX_SetSubscription(szCodes != nullptr ? szCodes : "", nStyle);
  });
}

int QLX_GetCodeTable(QLX_HANDLE handle, const char* szMarket, QLX_CODE** ppTable,
                     unsigned int* pCount) {
  return Guarded("QLX_GetCodeTable", Unknown, [&] {
    if (handle == nullptr || ppTable == nullptr || pCount == nullptr)
      return int(QLX_ERR_INVALID_PARAMS);
    *ppTable = nullptr;
    *pCount = 0;
    // The outputs are already cleared, so every failure from here leaves them null and 0; the
    // market text is cut to 16 characters.
    const std::string market = Prefix(szMarket, kMarketLimit);
    const std::shared_ptr<OpenInstance> instance = OpenManager::GetInstance().HasOpenInstance(handle);
    if (!instance) return int(QLX_ERR_INVALID_PARAMS);
    return instance->QLX_GetCodeTable(market, ppTable, pCount);
  });
}

int QLX_GetOptionCodeInfo(QLX_HANDLE handle, const char* szCode, QLX_OPTION_CODE* pInfo) {
  return Guarded("QLX_GetOptionCodeInfo", Unknown, [&] {
    if (handle == nullptr || szCode == nullptr || pInfo == nullptr)
      return int(QLX_ERR_INVALID_PARAMS);
    const std::string code = Prefix(szCode, kCodeLimit);
    // A code without a point is refused before the instance is looked up.
    if (code.find('.') == std::string::npos) return int(QLX_ERR_INVALID_PARAMS);
    const std::shared_ptr<OpenInstance> instance = OpenManager::GetInstance().HasOpenInstance(handle);
    if (!instance) return int(QLX_ERR_INVALID_PARAMS);
    return instance->QLX_GetOptionCodeInfo(code, pInfo);
  });
}

int QLX_GetConStatInfo(QLX_HANDLE handle, int nIndex, ConStatInfo* pInfo) {
  return Guarded("QLX_GetConStatInfo", Unknown, [&] {
    // Only indexes from 0 to below kMaxConnections get past this check.
    if (handle == nullptr || nIndex < 0 || nIndex >= OpenInstance::kMaxConnections ||
        pInfo == nullptr)
      return int(QLX_ERR_INVALID_PARAMS);
    const std::shared_ptr<OpenInstance> instance = OpenManager::GetInstance().HasOpenInstance(handle);
    if (!instance) return int(QLX_ERR_INVALID_PARAMS);
    return instance->QLX_GetConStatInfo(nIndex, pInfo);
  });
}

int QLX_SetEnv(int nEnvID, unsigned int nValue) {
  return Guarded("QLX_SetEnv", Unknown, [&] {
    // Set answers false for an id it does not know, which becomes -98.
    return EnvSettings::GetInstance().Set(nEnvID, nValue) ? int(QLX_ERR_SUCCESS)
                                                          : int(QLX_ERR_INVALID_PARAMS);
  });
}

// Frees with delete[] the QLX_CODE array that QLX_GetCodeTable handed out; delete[] on null does
// nothing.
void QLX_FreeArr(void* pArray) { delete[] static_cast<QLX_CODE*>(pArray); }

void QLX_EXIT(void) {
  Guarded("QLX_EXIT", Unknown, [] {
    // InsideAny holds on any thread that is running inside a callback of any instance.
    if (CallbackScope::InsideAny()) {
      // Closing the instance of that callback would wait for the thread it
      // runs on, and free the callback's own caller.
      LOG(ERROR) << "QLX_EXIT refused: called from a callback";
      return 0;
    }
    // Every instance ends before the protobuf runtime it uses goes.
    OpenManager::GetInstance().RemoveAll();
    google::protobuf::ShutdownProtobufLibrary();
    // kExitPause is in microseconds, as apr_sleep takes them: one second, at every call.
    apr_sleep(kExitPause);
    // Drops every handler class registration, including the one the manager's constructor made.
    UnRegistAllNetFrameProcessor();
    return 0;
  });
}
