// The two codes that every data record of a security carries: its
// exchange-suffixed code and its own code. They depend only on the
// security's code and the market code, so a market's CodeTable keeps them
// once per security instead of building them for every record.
#ifndef CLIENT_RECORDCODES_H_
#define CLIENT_RECORDCODES_H_

#include <cstring>
#include <string>

#include "QLSave/QLXDataDefine.h"

namespace DataRecords {

// The text of a fixed field: its bytes up to the first NUL, at most N.
template <std::size_t N>
std::size_t TextLength(const char (&field)[N]) {
  return strnlen(field, N);
}
template <std::size_t N>
std::string TextOf(const char (&field)[N]) {
  return std::string(field, TextLength(field));
}

struct RecordCodes {
  std::string koraCode;  // exchange-suffixed, upper case
  std::string code;      // the exchange's own code
};
RecordCodes CodesOf(const QLMarketData_Packet& security, const std::string& market);

}  // namespace DataRecords

#endif  // CLIENT_RECORDCODES_H_
