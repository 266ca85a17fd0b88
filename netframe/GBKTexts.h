// Every Chinese text the library prints or logs, as GBK bytes. Each constant
// is named by what the text says; the comment gives its meaning in English.
#ifndef NETFRAME_GBKTEXTS_H_
#define NETFRAME_GBKTEXTS_H_

namespace gbk {

// "Client failed to connect to the server! Connection: %s. Error: (%d.%d)
// communication application not registered. Handler: %s"
constexpr char kClientConnectFailedAppNotRegistered[] =
    "\xBF\xCD\xBB\xA7\xC1\xAC\xBD\xD3\xB7\xFE\xCE\xF1\xC6\xF7\xCA\xA7\xB0\xDC!\n\n"
    "\xC1\xAC\xBD\xD3\xCB\xB5\xC3\xF7: %s\n"
    "\xB4\xED\xCE\xF3\xC0\xE0\xD0\xCD: (%d.%d)\xCD\xA8\xD1\xB6\xD3\xA6\xD3\xC3\xC3\xBB\xD3\xD0"
    "\xD7\xA2\xB2\xE1    \n"
    "\xB4\xA6\xC0\xED\xB3\xCC\xD0\xF2: %s";

// "Client failed to connect to the server! Connection: %s. Error: this port
// and address are already taken by the same application! Handler: %s"
constexpr char kClientConnectFailedPortAndAddressTaken[] =
    "\xBF\xCD\xBB\xA7\xC1\xAC\xBD\xD3\xB7\xFE\xCE\xF1\xC6\xF7\xCA\xA7\xB0\xDC!\n\n"
    "\xC1\xAC\xBD\xD3\xCB\xB5\xC3\xF7: %s\n"
    "\xB4\xED\xCE\xF3\xC0\xE0\xD0\xCD: \xB1\xBE\xB6\xCB\xBF\xDA\xBA\xCD\xB5\xD8\xD6\xB7\xD2\xD1"
    "\xB1\xBB\xCF\xE0\xCD\xAC\xB5\xC4\xD3\xA6\xD3\xC3\xB3\xCC\xD0\xF2\xD5\xBC\xD3\xC3!\n"
    "\xB4\xA6\xC0\xED\xB3\xCC\xD0\xF2: %s";

// "Failed to create the %s object dynamically!"
constexpr char kDynamicCreateObjectFailed[] = "\xB6\xAF\xCC\xAC\xB4\xB4\xBD\xA8%s\xB6\xD4\xCF\xF3\xCA\xA7\xB0\xDC!";

// "cannot create" (a market store of a data-source list; the market code
// follows)
constexpr char kCannotCreate[] = "\xB2\xBB\xC4\xDC\xB4\xB4\xBD\xA8";

// "market data!" (ends the message above)
constexpr char kMarketDataExclaimed[] = "\xD0\xD0\xC7\xE9\xCA\xFD\xBE\xDD!";

}  // namespace gbk

#endif  // NETFRAME_GBKTEXTS_H_
