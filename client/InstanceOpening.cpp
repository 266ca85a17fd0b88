/*
 * Carries out an open in a fixed order, with each refusal returning null and an error code.
 * Settings are checked, the proxy installed and then the instance is created. Refusals found after
 * creation go through one lambda that removes the instance again. The caller's settings are only
 * changed in their server count; the rest is read from a terminated copy that is logged and passed
 * to StartOpen.
 */
#include "client/InstanceOpening.h"

#include <glog/logging.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "client/ClientTexts.h"
#include "client/OpenInstance.h"
#include "client/OpenManager.h"
#include "client/PortText.h"
#include "client/QLXAPIUtil.h"
#include "client/TextFields.h"
#include "netframe/RZNetFrameProcessor.h"

namespace {

// Logged in place of every server's password.
constexpr char kMaskedPassword[] = "******";
constexpr size_t kProxyTextLimit = 30;

// A copy of the settings in which every text field of every server is read
// within its size, terminated.
QLX_OPEN_SETTING_EXT Terminated(const QLX_OPEN_SETTING_EXT& settings) {
  // The last byte of each field becomes a terminator, so a field with none inside its size loses
  // its final character; the caller's fields are untouched.
  QLX_OPEN_SETTING_EXT copy = settings;
  // All server entries are terminated, not only the first nServerNum.
  for (QLX_SERVER_INFO& server : copy.qlxServerInfo) {
    server.szIp[sizeof server.szIp - 1] = '\0';
    server.szPort[sizeof server.szPort - 1] = '\0';
    server.szUser[sizeof server.szUser - 1] = '\0';
    server.szPwd[sizeof server.szPwd - 1] = '\0';
  }
  return copy;
}

bool Empty(const char* text) { return text == nullptr || *text == '\0'; }

// A proxy type that names one of the four proxies.
bool NamesAProxy(int32_t nProxyType) {
  // Relies on the four proxy types lying between QLX_PROXY_SOCK4 and QLX_PROXY_HTTP11 in the enum.
  return nProxyType >= QLX_PROXY_SOCK4 && nProxyType <= QLX_PROXY_HTTP11;
}

// Whether every server's port, and the proxy's when it names one, is a port
// (each that is not is logged).
bool PortsChecked(const QLX_OPEN_SETTING_EXT& settings, const QLX_PROXY_SETTING* pProxy) {
  // Only as many servers as will be kept: with nServerNum 6 and a limit of 4, ports 0 to 3 are
  // checked.
  const uint32_t servers = std::min(settings.nServerNum, uint32_t(OpenInstance::kMaxConnections));
  bool checked = true;
  // The &= evaluates every check, so every bad port is logged rather than only the first.
  for (uint32_t i = 0; i < servers; ++i)
    checked &= PortText::Checked("szPort of server " + std::to_string(i),
                                 FieldText(settings.qlxServerInfo[i].szPort));
  // A proxy type outside the four leaves its port unchecked, as no proxy will use it.
  if (pProxy != nullptr && NamesAProxy(pProxy->nProxyType))
    checked &= PortText::Checked("szProxyPort", FieldText(pProxy->szProxyPort));
  return checked;
}

// The process-wide proxy.
void InstallProxy(const QLX_PROXY_SETTING& proxy) {
  tagPROXY_DATA data;
  // Zeroed so that every field of the proxy data not set below reads as zero.
  std::memset(&data, 0, sizeof data);
  // A type outside the enum (no value of which it may be cast to) is no
  // proxy, as ConvertProxyType answers for any other type.
  data.nProxyKind = NamesAProxy(proxy.nProxyType)
                        ? QLXAPIUtil::ConvertProxyType(QLX_PROXY_TYPE(proxy.nProxyType))
                        : RZ_PROXY_NONE;
  CopyTextField(data.szProxyAddr, proxy.szProxyHostIp, kProxyTextLimit);
  data.nProxyPort = PortText::PortNumber(FieldText(proxy.szProxyPort));
  CopyTextField(data.szProxyUserName, proxy.szProxyUser, kProxyTextLimit);
  CopyTextField(data.szProxyPassword, proxy.szProxyPwd, kProxyTextLimit);
  CRZNetFrameProcessor::SetProxy(&data);
}

}  // namespace

QLX_HANDLE OpenWithFormatter(QLX_OPEN_SETTING_EXT* pSetting, const QLX_PROXY_SETTING* pProxy,
                             const FormatterMaker& makeFormatter, const char* pszVersion,
                             int* pErr) {
  // A null settings pointer is refused before anything else is touched.
  if (pSetting == nullptr) return Refuse(QLX_ERR_INVALID_PARAMS, pErr);
  OpenManager& manager = OpenManager::GetInstance();  // sets the log up
  if (!PortsChecked(*pSetting, pProxy)) return Refuse(QLX_ERR_INVALID_PARAMS, pErr);
  if (pProxy != nullptr) InstallProxy(*pProxy);
  QLX_HANDLE handle = nullptr;
  const std::shared_ptr<OpenInstance> instance = manager.CreateOpenInstance(&handle);
  if (!instance) return Refuse(QLX_ERR_INITIALIZE_FAILURE, pErr);
  // Every refusal from here on must remove the instance just created; earlier ones have none to
  // remove.
  auto refuse = [&](int nErr) {
    manager.RemoveOpenInstance(handle);
    return Refuse(nErr, pErr);
  };
  // The formatter gets the instance's handle and is in place before StartOpen can deliver
  // anything.
  instance->SetFormatIns(makeFormatter(handle));
  LOG(INFO) << gbk::kApiVersion << pszVersion;
  // The cut is written to the caller's settings before the terminated copy is made, so both agree
  // on the count.
  if (pSetting->nServerNum > uint32_t(OpenInstance::kMaxConnections))
    pSetting->nServerNum = OpenInstance::kMaxConnections;
  if (pSetting->nServerNum == 0) {
    LOG(ERROR) << gbk::kNoServer;
    return refuse(QLX_ERR_INVALID_PARAMS);
  }
  // A non-zero nTime is accepted only with a single server.
  if (pSetting->nServerNum > 1 && pSetting->nTime != 0) {
    LOG(ERROR) << gbk::kNoReplayWithSeveralServers;
    return refuse(QLX_ERR_INVALID_PARAMS);
  }
  const QLX_OPEN_SETTING_EXT settings = Terminated(*pSetting);
  // A null szMarkets or szSubScriptions is logged as empty text.
  LOG(INFO) << gbk::kOpenCalled << (settings.szMarkets != nullptr ? settings.szMarkets : "")
            << " szSubScriptions:"
            << (settings.szSubScriptions != nullptr ? settings.szSubScriptions : "")
            << " nTypeFlags:" << settings.nTypeFlags << " nConnectionID:" << settings.nConnectionID;
  for (uint32_t i = 0; i < settings.nServerNum; ++i) {
    const QLX_SERVER_INFO& server = settings.qlxServerInfo[i];
    // The password never reaches the log.
    LOG(INFO) << "nServerNum" << i << ":" << server.szIp << " " << server.szPort << " "
              << server.szUser << " " << kMaskedPassword;
  }
  // At least one of the market list and the subscriptions must be non-empty.
  if (Empty(settings.szMarkets) && Empty(settings.szSubScriptions)) {
    LOG(ERROR) << gbk::kNeedCodesOrMarkets;
    return refuse(QLX_ERR_INVALID_PARAMS);
  }
  // Only kOpenDone keeps the instance; any result other than the two named is treated as a network
  // failure.
  switch (instance->StartOpen(&settings)) {
    case OpenInstance::kOpenDone:
      if (pErr != nullptr) *pErr = QLX_ERR_SUCCESS;
      return handle;
    case OpenInstance::kInvalidMarketList:
      LOG(ERROR) << gbk::kMarketListInvalid;
      return refuse(QLX_ERR_INVALID_PARAMS);
    default:
      LOG(WARNING) << gbk::kConnectFailed;
      return refuse(QLX_ERR_NETWORK_ERROR);
  }
}

QLX_HANDLE Refuse(int nErr, int* pErr) {
  if (pErr != nullptr) *pErr = nErr;
  return nullptr;
}
