// What both interfaces (the exported functions and QLXInstance) do to open an
// instance: check the ports, install the process-wide proxy of a proxy open,
// create the instance with its formatter, check the other settings, log the
// open (passwords masked), start it, and on every refusal remove it again
// before returning.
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
//
// The servers' ports, and a proxy's port when pProxy names one of the four
// proxy types, are checked first (PortText.h): a text that is no port
// refuses the open with -98 before anything else, the proxy in force left
// as it was. Then pProxy, when given, becomes the process-wide proxy (kind
// by QLXAPIUtil::ConvertProxyType, texts cut to 30 characters; a type
// outside 0 to 3 installs none: later connections are direct again), in
// force even when a later check refuses the open.
QLX_HANDLE OpenWithFormatter(QLX_OPEN_SETTING_EXT* pSetting, const QLX_PROXY_SETTING* pProxy,
                             const FormatterMaker& makeFormatter, const char* pszVersion,
                             int* pErr);

// null, with nErr in *pErr when pErr is not null.
QLX_HANDLE Refuse(int nErr, int* pErr);

#endif  // CLIENT_INSTANCEOPENING_H_
