// Which texts name a port: decimal digits of 1 to 65535 and nothing else, so
// that no text reaches a connection as another port than it says.
#include "client/PortText.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(PortText, NamesAPortOnlyInDecimalDigitsOfOneTo65535) {
  struct Case {
    std::string text;
    int port;  // PortText::kNoPort: none
  };
  const Case cases[] = {
      {"1", 1},
      {"80", 80},
      {"9100", 9100},
      {"65535", 65535},
      {"65536", PortText::kNoPort},       // one past the range
      {"99999", PortText::kNoPort},       // would wrap to 34463 in 16 bits
      {"165535", PortText::kNoPort},      // six digits
      {"4294967376", PortText::kNoPort},  // 2^32 + 80: would wrap to 80 in 32 bits
      {"0", PortText::kNoPort},
      {"00", PortText::kNoPort},
      {"080", PortText::kNoPort},  // a leading zero
      {"-1", PortText::kNoPort},
      {"+80", PortText::kNoPort},
      {" 80", PortText::kNoPort},
      {"80 ", PortText::kNoPort},
      {"80x", PortText::kNoPort},
      {"abc", PortText::kNoPort},
      {"0x50", PortText::kNoPort},
      {"", PortText::kNoPort},
      {std::string("80\0" "1", 4), PortText::kNoPort},
  };
  for (const Case& c : cases)
    EXPECT_EQ(PortText::PortNumber(c.text), c.port) << '"' << c.text << '"';
}

}  // namespace
