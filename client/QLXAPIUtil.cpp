/*
 * Converts security codes between the dotted client form and the server's form, parses market
 * lists into _MarketInfo records, builds time marks, library message blocks and connect results,
 * and supplies string helpers for trimming, splitting and list set operations. Natural comparison
 * with apr_strnatcmp decides both the known-suffix check and list membership. ExtractKoraCode
 * chains GetStrVecInStr, trim and KoraCode2RZCode to turn a subscription text into server codes.
 */
#include "client/QLXAPIUtil.h"

#include <apr_strings.h>
#include <sys/time.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

namespace {

// The suffixes for which KoraCode2RZCode normalises a code.
const char* const kKnownMarketSuffixes[] = {"SZ", "SH", "PT",  "HZ",  "HK",  "SP",
                                            "FE", "CF", "SHF", "CZC", "DCE", "HKF"};

// Space and tab through carriage return (\t \n \v \f \r), regardless of locale, unlike isspace.
bool IsAsciiSpace(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

bool NaturallyEqual(const std::string& a, const std::string& b) {
  return apr_strnatcmp(a.c_str(), b.c_str()) == 0;
}

bool ContainsNaturally(const std::vector<std::string>& list, const std::string& item) {
  return std::any_of(list.begin(), list.end(),
                     [&item](const std::string& element) { return NaturallyEqual(element, item); });
}

// The value atoi reads (blanks, sign, leading digits; 0 without digits),
// clamped to int instead of overflowing.
int ReadDecimal(const std::string& text) {
  // strtol saturates at LONG_MAX or LONG_MIN on overflow and the clamp then narrows to int:
  // "99999999999" gives INT_MAX, "12ab" gives 12, "x" gives 0.
  const long value = std::strtol(text.c_str(), nullptr, 10);
  return value > INT_MAX ? INT_MAX : value < INT_MIN ? INT_MIN : int(value);
}

// One entry of a market list: MKT-L or MKT-L-N, checked for its ranges.
bool ParseMarketEntry(const std::string& entry, _MarketInfo& info) {
  std::vector<std::string> parts;
  CoreDConfigManager::splitStr(entry, "-", parts);
  // Anything but two or three dash-separated parts, such as "SZ" or "SZ-1-0-0", is refused.
  if (parts.size() != 2 && parts.size() != 3) return false;
  const int level = ReadDecimal(parts[1]);
  const int testFlag = parts.size() == 3 ? ReadDecimal(parts[2]) : 0;
  if (level != 1 && level != 2) return false;
  if (testFlag < 0 || testFlag > 100) return false;
  // The key always has three parts: "SZ-2" becomes "SZ-2-0", while "SH-1-5" is kept as given.
  info.marketKey = parts.size() == 3 ? entry : entry + "-0";
  info.strMarket = parts[0];
  info.nDataLevel = level;
  info.nTestFlag = testFlag;
  return true;
}

// Two entries for one market code and third number at different levels: one
// pass, remembering the first level seen for each code and number.
bool HasConflictingLevels(const std::vector<_MarketInfo>& markets) {
  std::unordered_map<std::string, int> levels;
  levels.reserve(markets.size());
  for (const _MarketInfo& m : markets) {
    // A market code holds no "-", so "code-number" names each pair once.
    const auto seen = levels.emplace(m.strMarket + "-" + std::to_string(m.nTestFlag), m.nDataLevel);
    // emplace keeps the first level stored for a pair, so this compares against it:
    // "SZ-1-0;SZ-2-0" conflicts, while a repeated "SZ-1-0" or "SZ-1-0;SZ-2-1" does not.
    if (seen.first->second != m.nDataLevel) return true;
  }
  return false;
}

// Copies at most size - 1 characters of text (null counts as empty) and a NUL.
void CopyText(char* field, size_t size, const char* text) {
  if (text == nullptr) text = "";
  // size must be at least 1; strnlen stops at size - 1, so a longer text is cut and the NUL always
  // fits.
  const size_t len = strnlen(text, size - 1);
  std::memcpy(field, text, len);
  field[len] = '\0';
}

}  // namespace

namespace QLXAPIUtil {

std::string GetKoraCode(const std::string& code, const std::string& market) {
  // Either part empty yields an empty code; otherwise "000001" and "sz" give "000001.SZ", the
  // whole result upper-cased.
  if (code.empty() || market.empty()) return std::string();
  std::string koraCode = code + "." + market;
  strUpper(koraCode);
  return koraCode;
}

std::string GetCodeFromKoraCode(const std::string& koraCode) {
  // The last dot splits: "a.b.SZ" gives "a.b"; no dot, or a dot first as in ".SZ", gives an empty
  // code.
  const size_t point = koraCode.rfind('.');
  if (point == std::string::npos || point == 0) return std::string();
  return koraCode.substr(0, point);
}

std::string GetMarketFromKoraCode(const std::string& koraCode) {
  const size_t point = koraCode.rfind('.');
  // Also the last dot; a code with no dot or ending in one gives an empty market.
  if (point == std::string::npos || point + 1 == koraCode.size()) return std::string();
  std::string market = koraCode.substr(point + 1);
  strUpper(market);
  return market;
}

std::string KoraCode2RZCode(const std::string& koraCode) {
  // Unlike the two getters this splits at the first dot, and refuses a code with no dot, nothing
  // before it or nothing after it.
  const size_t point = koraCode.find('.');
  if (point == std::string::npos || point == 0 || point + 1 == koraCode.size()) {
    return std::string();
  }
  std::string market = koraCode.substr(point + 1);
  const bool known = std::any_of(std::begin(kKnownMarketSuffixes), std::end(kKnownMarketSuffixes),
                                 [&market](const char* suffix) {
                                   return apr_strnatcmp(market.c_str(), suffix) == 0;
                                 });
  // A suffix not in the list returns the code unchanged, case and all.
  if (!known) return koraCode;

  std::string code = koraCode.substr(0, point);
  strUpper(code);
  strUpper(market);
  // Codes of SHF and DCE go lower-case except IMCI: "CU2401.SHF" becomes "cu2401.SHF", while
  // "IMCI.DCE" stays as is.
  if ((market == "SHF" || market == "DCE") && code != "IMCI") strLower(code);
  return code + "." + market;
}

std::string KoraCode2RZCode(const std::string& code, const std::string& market) {
  return KoraCode2RZCode(code + "." + market);
}

bool CompleteSubMarket(const char* list, std::vector<_MarketInfo>& out) {
  std::vector<std::string> entries;
  CoreDConfigManager::splitStr(list != nullptr ? list : "", ";", entries);
  for (const std::string& entry : entries) {
    _MarketInfo info;
    // On the first bad entry it returns false, leaving the entries parsed before it appended to
    // out.
    if (!ParseMarketEntry(entry, info)) return false;
    out.push_back(info);
  }
  // The conflict check covers all of out, including any entries it held before this call.
  return !HasConflictingLevels(out);
}

int TranslateNsdTimeMinisecond(int nSeconds, int nMilliseconds) {
  // Wrapping 32-bit arithmetic: only the divisions depend on the sign.
  const uint32_t hours = uint32_t(nSeconds / 3600);
  const uint32_t minutes = uint32_t((nSeconds / 60) % 60);
  const uint32_t seconds = uint32_t(nSeconds % 60);
  // 34200 s and 500 ms give hours 9, minutes 30, seconds 0, so (90000 + 3000 + 0) * 1000 + 500 =
  // 93000500, HHMMSSmmm.
  return int((hours * 10000u + minutes * 100u + seconds) * 1000u + uint32_t(nMilliseconds));
}

int TimeMarkOf(time_t seconds, long microseconds) {
  // Every UTC day of the clock has 86,400 seconds (no leap seconds), so the
  // time of day needs no calendar, and no gmtime_r for every data message.
  constexpr int64_t kSecondsPerDay = 86400;
  // The second modulo lifts times before the epoch into the day: -1 s gives 86399, that is
  // 23:59:59.
  const int64_t ofDay = (int64_t(seconds) % kSecondsPerDay + kSecondsPerDay) % kSecondsPerDay;
  // 3661 s into the day and 250000 us give 10000000 + 100000 + 1000 + 250 = 10101250, that is
  // 01:01:01.250.
  return int(ofDay / 3600) * 10000000 + int(ofDay / 60 % 60) * 100000 + int(ofDay % 60) * 1000 +
         int(microseconds / 1000);
}

int64_t TimeAndDateMarkOf(time_t seconds) {
  struct tm utc;
  gmtime_r(&seconds, &utc);
  // Each broken-down field gets its own digit places, seconds in the lowest two, then minutes,
  // hours, day, month and year.
  return int64_t(utc.tm_year) * 10000000000LL + int64_t(utc.tm_mon) * 100000000LL +
         int64_t(utc.tm_mday) * 1000000LL + int64_t(utc.tm_hour) * 10000LL +
         int64_t(utc.tm_min) * 100LL + int64_t(utc.tm_sec);
}

int GetTimeMark() {
  struct timeval now;
  gettimeofday(&now, nullptr);
  return TimeMarkOf(now.tv_sec, now.tv_usec);
}

int64_t GetTimeAndDateMark() {
  struct timeval now;
  gettimeofday(&now, nullptr);
  return TimeAndDateMarkOf(now.tv_sec);
}

int ConvertProxyType(QLX_PROXY_TYPE nProxyType) {
  // The four proxy types map to 1 through 4 in order; any other value falls through to 0.
  switch (nProxyType) {
    case QLX_PROXY_SOCK4: return 1;
    case QLX_PROXY_SOCK4A: return 2;
    case QLX_PROXY_SOCK5: return 3;
    case QLX_PROXY_HTTP11: return 4;
  }
  return 0;
}

QLX_MSG* make_Sys_QLX_MSG(QLX_MSG* block, uint16_t nFlags, int nMsgID, int nBodyLength,
                          int nTimeMark, const char* pBody, int nConnectionID) {
  // The block must hold sizeof(QLX_MSG) + sizeof(QLX_APP_HEAD) + nBodyLength bytes, laid out as
  // record, head, body; a null block or negative length yields nullptr.
  if (block == nullptr || nBodyLength < 0) return nullptr;
  char* bytes = reinterpret_cast<char*>(block);
  const size_t headAt = sizeof(QLX_MSG);
  const size_t bodyAt = headAt + sizeof(QLX_APP_HEAD);
  std::memset(bytes, 0, bodyAt + size_t(nBodyLength));

  QLX_APP_HEAD head = {};
  head.nHeadSize = sizeof(QLX_APP_HEAD);
  // An empty body has no items; any other body counts as one item of nBodyLength bytes.
  head.nItemCount = nBodyLength != 0 ? 1 : 0;
  head.nItemSize = nBodyLength;
  std::memcpy(bytes + headAt, &head, sizeof head);

  block->nFlags = nFlags;
  block->nMsgID = nMsgID;
  block->nDataLen = nBodyLength;
  block->nTimeMark = nTimeMark;
  block->nReserved = 0;
  block->nConnectionID = nConnectionID;
  // Both pointers point into the block itself, so the message is usable only as long as block is.
  block->pAppHead = reinterpret_cast<QLX_APP_HEAD*>(bytes + headAt);
  block->pData = bytes + bodyAt;
  if (pBody != nullptr) std::memcpy(bytes + bodyAt, pBody, size_t(nBodyLength));
  return block;
}

QLX_CONNECT_RESULT& make_QLX_Connect_Result(QLX_CONNECT_RESULT& out, const char* szIp,
                                            const char* szPort, const char* szUser,
                                            const char* szPwd, int nResult,
                                            uint32_t nConnectionID) {
  std::memset(&out, 0, sizeof out);
  CopyText(out.szIp, sizeof out.szIp, szIp);
  CopyText(out.szPort, sizeof out.szPort, szPort);
  CopyText(out.szUser, sizeof out.szUser, szUser);
  CopyText(out.szPwd, sizeof out.szPwd, szPwd);
  // Any nonzero result is reported as 1; texts too long for their fields are cut, and null ones
  // are left empty.
  out.nConnResult = nResult != 0 ? 1 : 0;
  out.nConnectionID = int32_t(nConnectionID);
  return out;
}

char* DeepCopy(const char* text) {
  if (text == nullptr) return nullptr;
  // The copy includes the NUL and is the caller's to delete[]; null gives null.
  const size_t size = std::strlen(text) + 1;
  char* copy = new char[size];
  std::memcpy(copy, text, size);
  return copy;
}

}  // namespace QLXAPIUtil

void strUpper(std::string& text) {
  for (char& c : text) {
    // ASCII letters only; every other byte, including those of 0x80 and up, is kept.
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  }
}

void strLower(std::string& text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  }
}

void ltrim(std::string& text) {
  size_t first = 0;
  while (first < text.size() && IsAsciiSpace(static_cast<unsigned char>(text[first]))) ++first;
  text.erase(0, first);
}

void rtrim(std::string& text) {
  size_t end = text.size();
  while (end > 0 && IsAsciiSpace(static_cast<unsigned char>(text[end - 1]))) --end;
  text.erase(end);
}

void trim(std::string& text) {
  // Trimming the tail first leaves ltrim fewer characters to shift when it erases the head.
  rtrim(text);
  ltrim(text);
}

void GetStrVecInStr(std::vector<std::string>& items, const char* text, const char* separators,
                    bool trimItems) {
  items.clear();
  if (text == nullptr) return;
  if (separators == nullptr) separators = "";
  // apr_strtok writes NULs into the text it splits, so it works on a copy; runs of separators
  // yield no empty items.
  std::vector<char> copy(text, text + std::strlen(text) + 1);
  char* state = nullptr;
  for (char* token = apr_strtok(copy.data(), separators, &state); token != nullptr;
       token = apr_strtok(nullptr, separators, &state)) {
    std::string item(token);
    if (trimItems) {
      trim(item);
      if (item.empty()) continue;
    }
    items.push_back(item);
  }
}

void ExtractKoraCode(std::vector<std::string>& codes, const char* text) {
  GetStrVecInStr(codes, text, ";", true);
  std::vector<std::string> serverForms;
  for (const std::string& code : codes) {
    std::string serverForm = QLXAPIUtil::KoraCode2RZCode(code);
    // Codes KoraCode2RZCode refuses come back empty and are dropped: "600000.SH;;abc" gives just
    // "600000.SH".
    if (!serverForm.empty()) serverForms.push_back(serverForm);
  }
  codes.swap(serverForms);
}

std::vector<std::string> StrVecOr(const std::vector<std::string>& a,
                                  const std::vector<std::string>& b) {
  // The result keeps a in order, duplicates included, then appends each item of b not naturally
  // equal to one in a.
  std::vector<std::string> result = a;
  for (const std::string& item : b) {
    if (!ContainsNaturally(a, item)) result.push_back(item);
  }
  return result;
}

std::vector<std::string> StrVecAnd(const std::vector<std::string>& a,
                                   const std::vector<std::string>& b) {
  std::vector<std::string> result;
  for (const std::string& item : a) {
    if (ContainsNaturally(b, item)) result.push_back(item);
  }
  return result;
}

std::vector<std::string> StrVecSubstraction(const std::vector<std::string>& a,
                                            const std::vector<std::string>& b) {
  std::vector<std::string> result;
  for (const std::string& item : a) {
    if (!ContainsNaturally(b, item)) result.push_back(item);
  }
  return result;
}
