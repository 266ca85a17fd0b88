// The ports of the open settings, given as text (a server's szPort, a
// proxy's szProxyPort) or as a number (the message-based interface's
// server_port, checked as its decimal text): a port is decimal digits naming
// 1 to 65535, with no sign, space or leading zero. An open refuses any other
// with -98 (InstanceOpening.h) before it installs a proxy or connects, and
// the connections take their port from the checked text.
//
// Pure functions but for the log line; any thread.
#ifndef CLIENT_PORTTEXT_H_
#define CLIENT_PORTTEXT_H_

#include <string>

namespace PortText {

// What PortNumber answers for a text that names no port.
constexpr int kNoPort = 0;

// The port the text names, or kNoPort.
int PortNumber(const std::string& text);

// Whether the text names a port; when not, an ERROR names the field (with
// the server it belongs to, if any) and the text.
bool Checked(const std::string& field, const std::string& text);

}  // namespace PortText

#endif  // CLIENT_PORTTEXT_H_
