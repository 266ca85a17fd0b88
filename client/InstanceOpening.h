// What both interfaces (the exported functions and QLXInstance) do to open an
// instance: create it with its formatter, check the settings, log the open
// (passwords masked), start it, and on every refusal remove it again before
// returning; and the installation of the process-wide proxy.
#ifndef CLIENT_INSTANCEOPENING_H_
#define CLIENT_INSTANCEOPENING_H_

#include <functional>

#include "client/QLXAPI.h"

class IFormatMsg;

// Makes the instance's formatter, given the instance's handle.
typedef std::function<IFormatMsg*(QLX_HANDLE)> FormatterMaker;

// Opens an instance: its handle, or null with the reason in *pErr (written
// when pErr is not null): -98 for invalid settings or market list, -99 when
// no server could be opened. A server count above 4 is cut to 4 in
// *pSetting. pszVersion is logged.
QLX_HANDLE OpenWithFormatter(QLX_OPEN_SETTING_EXT* pSetting, const FormatterMaker& makeFormatter,
                             const char* pszVersion, int* pErr);

// Installs the process-wide proxy (kind by QLXAPIUtil::ConvertProxyType, texts
// cut to 30 characters, the port's decimal value). A type outside 0 to 3
// installs kind 0: later connections are direct again.
void InstallProxy(const QLX_PROXY_SETTING& proxy);

// null, with nErr in *pErr when pErr is not null.
QLX_HANDLE Refuse(int nErr, int* pErr);

#endif  // CLIENT_INSTANCEOPENING_H_
