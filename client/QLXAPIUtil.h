// Stateless helpers of the client core: exchange-suffixed codes and their
// server form, the market list of an open, time marks, the proxy-kind
// conversion, the system messages of the callback interface, and the string
// and string-list functions of the subscription code. Nothing here keeps
// state, locks or logs; any thread may call it.
//
// Case mapping and white space are ASCII only, whatever the process locale,
// so GBK bytes pass through every function unchanged.
#ifndef CLIENT_QLXAPIUTIL_H_
#define CLIENT_QLXAPIUTIL_H_

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "QLSave/ConfigManager.h"
#include "client/QLXAPI.h"

namespace QLXAPIUtil {

// Exchange-suffixed code: code + "." + market in upper case; empty when either
// part is empty.
std::string GetKoraCode(const std::string& code, const std::string& market);
// The part before the last "."; empty without a point or when it comes first.
std::string GetCodeFromKoraCode(const std::string& koraCode);
// The part after the last ".", in upper case; empty without a point or when
// it comes last.
std::string GetMarketFromKoraCode(const std::string& koraCode);
// The form in which the server expects a subscribed code. For one of the
// known market suffixes (compared as written, before any case mapping) the
// code and suffix are upper-cased, and the code is lower-cased again for
// "SHF" and "DCE" unless it is "IMCI"; other suffixes pass unchanged. Empty
// when the text has no "." or one at either end.
std::string KoraCode2RZCode(const std::string& koraCode);
std::string KoraCode2RZCode(const std::string& code, const std::string& market);

// Parses the market list of an open: ";"-separated entries MKT-L or MKT-L-N
// with L 1 or 2 and N 0 to 100 (MKT-L stands for MKT-L-0). Appends one entry
// per list entry to out (the market id is not filled) and returns true when
// the whole list is valid; an empty piece, a bad entry, or one market code
// and third number with two different levels give false, and the entries
// appended up to then stay. A null list counts as empty.
bool CompleteSubMarket(const char* list, std::vector<_MarketInfo>& out);

// Time of day HHMMSSmmm from seconds since midnight and milliseconds.
int TranslateNsdTimeMinisecond(int nSeconds, int nMilliseconds);
// The current UTC time of day, HHMMSSmmm.
int GetTimeMark();
// The current UTC date-time mark: years since 1900 x 10^10 + month 0-11 x
// 10^8 + day x 10^6 + hour x 10^4 + minute x 100 + second.
int64_t GetTimeAndDateMark();
// The same two marks for a given UTC time.
int TimeMarkOf(time_t seconds, long microseconds);
int64_t TimeAndDateMarkOf(time_t seconds);

// The network framework's proxy kind: 1 to 4 for the four proxy types, 0 (a
// direct connection) for any other value.
int ConvertProxyType(QLX_PROXY_TYPE nProxyType);

// Fills a system-message block of bodyLength + 50 bytes: the QLX_MSG at 0,
// its QLX_APP_HEAD at 38 and a copy of the body (when not null) at 50.
// Returns the block, or null for a null block or a negative length.
QLX_MSG* make_Sys_QLX_MSG(QLX_MSG* block, uint16_t nFlags, int nMsgID, int nBodyLength,
                          int nTimeMark, const char* pBody, int nConnectionID);
// Fills out with the server's texts (cut to their fields, a null text counts
// as empty), 1 or 0 for the result and the connection id; returns out.
QLX_CONNECT_RESULT& make_QLX_Connect_Result(QLX_CONNECT_RESULT& out, const char* szIp,
                                            const char* szPort, const char* szUser,
                                            const char* szPwd, int nResult,
                                            uint32_t nConnectionID);
// A new array holding a copy of the text (release with delete[]), or null.
char* DeepCopy(const char* text);

}  // namespace QLXAPIUtil

void strUpper(std::string& text);
void strLower(std::string& text);
void ltrim(std::string& text);
void rtrim(std::string& text);
void trim(std::string& text);

// Replaces items by the tokens of text between any of the separators, empty
// tokens skipped; with trimItems each token is trimmed and kept only when it
// is not empty. A null text leaves items empty.
void GetStrVecInStr(std::vector<std::string>& items, const char* text, const char* separators,
                    bool trimItems);
// Replaces codes by the server forms of the ";"-separated codes of text, in
// order, dropping blank pieces and codes without a server form.
void ExtractKoraCode(std::vector<std::string>& codes, const char* text);

// Set operations on code lists. Elements are equal when apr_strnatcmp says so
// (case-sensitive, white space skipped). Each candidate is compared against
// the other list only, so duplicates pass through as they stand.
// a, then each element of b equal to no element of a.
std::vector<std::string> StrVecOr(const std::vector<std::string>& a,
                                  const std::vector<std::string>& b);
// The elements of a equal to some element of b.
std::vector<std::string> StrVecAnd(const std::vector<std::string>& a,
                                   const std::vector<std::string>& b);
// The elements of a equal to no element of b.
std::vector<std::string> StrVecSubstraction(const std::vector<std::string>& a,
                                            const std::vector<std::string>& b);

#endif  // CLIENT_QLXAPIUTIL_H_
