/*
 * Parses a port as strict decimal text, and logs an ERROR naming the field when the text is not
 * one.
 */
#include "client/PortText.h"

#include <glog/logging.h>

namespace PortText {

namespace {

constexpr int kHighestPort = 65535;
constexpr size_t kMostDigits = 5;  // of 65535, and so of any port without leading zero

}  // namespace

int PortNumber(const std::string& text) {
  // More than five digits or a leading zero (which also covers "0") is refused first, so the loop
  // stays within int: "65536" parses, then fails the range test.
  if (text.empty() || text.size() > kMostDigits || text[0] == '0') return kNoPort;
  int port = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return kNoPort;
    port = port * 10 + (c - '0');
  }
  return port <= kHighestPort ? port : kNoPort;
}

bool Checked(const std::string& field, const std::string& text) {
  if (PortNumber(text) != kNoPort) return true;
  LOG(ERROR) << "open refused: " << field << " \"" << text
             << "\" is not a port (decimal 1 to 65535, no sign, space or leading zero)";
  return false;
}

}  // namespace PortText
