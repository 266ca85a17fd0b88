/*
 * Keeps a built-in table of markets and answers questions from it. The singleton's constructor
 * fills two maps between market codes and ids, and the string parsers use them to turn keys such
 * as "SZ-2" and lists such as "sh;HK2," into ids, levels and flags. InitilizeMarketSet copies one
 * market's names, depth, flags and trading periods into an exchange set. Every directory getter
 * starts from the running executable's path, read through /proc/self/exe, and goes two levels up
 * from it.
 */
#include "QLSave/ConfigManager.h"

#include <unistd.h>

#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>

// The ids the code maps are built from. Ids 3, 4, 5 and 7 have no entry in kBuiltInMarkets, so
// they stay out of both maps and only 21 markets get codes.
const int32_t g_AllMarkerID[25] = {0,  1,  2,  3,  4,  5,  6,  7,  8,
                                   9,  10, 11, 12, 13, 14, 15, 16, 17,
                                   18, 19, 20, 21, 22, 23, 30};

namespace {

// One trading period, as its begin and end values. An end below its begin occurs in the table for
// periods that run past midnight.
struct TradingPeriod {
  int16_t nBegin;
  int16_t nEnd;
};

// Built-in settings of every market that has a code. Names are GBK.
struct BuiltInMarket {
  int32_t nMarketID;
  const char* chMarket;
  const char* chExchangeName;
  const char* chExchangeNameCJ;
  const char* chExchangeNameCJ2;
  int32_t nAskBidDeeps;
  int32_t nAskBidFlags;
  int32_t nExchItems;
  // Only the first nExchItems periods are read. Aggregate initialisation leaves the periods not
  // written as {0, 0}.
  TradingPeriod periods[3];
};

const BuiltInMarket kBuiltInMarkets[] = {
    // Shenzhen Stock Exchange (depth 10 at level 2)
    {0, "SZ", "\xC9\xEE\xDB\xDA\xD6\xA4\xC8\xAF\xBD\xBB\xD2\xD7\xCB\xF9", "\xC9\xEE", "\xC9\xEE\xDB\xDA", 5, 0, 2, {{570, 690}, {780, 900}}},
    // Shanghai Stock Exchange
    {1, "SH", "\xC9\xCF\xBA\xA3\xD6\xA4\xC8\xAF\xBD\xBB\xD2\xD7\xCB\xF9", "\xBB\xA6", "\xC9\xCF\xBA\xA3", 10, 0, 2, {{570, 690}, {780, 900}}},
    // Shenzhen special transfer shares
    {2, "PT", "\xC9\xEE\xDB\xDA\xCC\xD8\xB1\xF0\xD7\xAA\xC8\xC3\xB9\xC9", "\xCC\xD8", "\xC9\xEE\xCC\xD8", 3, 0, 2, {{570, 690}, {780, 900}}},
    // Hong Kong Exchanges
    {6, "HK", "\xCF\xE3\xB8\xDB\xC1\xAA\xBA\xCF\xBD\xBB\xD2\xD7\xCB\xF9", "\xB8\xDB", "\xB8\xDB\xB9\xC9", 10, 128, 2, {{570, 720}, {780, 960}}},
    // Foreign exchange
    {8, "FE", "\xCD\xE2\xBB\xE3", "\xBB\xE3", "\xCD\xE2\xBB\xE3", 1, 0, 1, {{0, 1440}}},
    // Hong Kong financial market
    {9, "KF", "\xCF\xE3\xB8\xDB\xBD\xF0\xC8\xDA\xCA\xD0\xB3\xA1", "", "", 5, 128, 2, {{600, 750}, {870, 960}}},
    // China financial index futures
    {10, "CF", "\xD6\xD0\xB9\xFA\xBD\xF0\xC8\xDA\xD6\xB8\xCA\xFD\xC6\xDA\xBB\xF5", "\xD6\xB8", "\xC6\xDA\xD6\xB8", 5, 0, 2, {{555, 690}, {780, 915}}},
    // Shanghai metal futures
    {11, "SHF", "\xC9\xCF\xBA\xA3\xBD\xF0\xCA\xF4\xC6\xDA\xBB\xF5", "\xC9\xCF", "\xC9\xCF\xBA\xA3\xBD\xF0\xCA\xF4", 1, 0, 3, {{540, 615}, {630, 690}, {810, 900}}},
    // Zhengzhou commodity futures
    {12, "CZC", "\xD6\xA3\xD6\xDD\xC9\xCC\xC6\xB7\xC6\xDA\xBB\xF5", "\xD6\xA3", "\xD6\xA3\xD6\xDD\xC9\xCC\xC6\xB7", 1, 0, 3, {{540, 615}, {630, 690}, {810, 900}}},
    // Dalian commodity futures
    {13, "DCE", "\xB4\xF3\xC1\xAC\xC9\xCC\xC6\xB7\xC6\xDA\xBB\xF5", "\xB4\xF3", "\xB4\xF3\xC1\xAC\xC9\xCC\xC6\xB7", 1, 0, 3, {{540, 615}, {630, 690}, {810, 900}}},
    // Chicago Mercantile Exchange (the period runs past midnight and ends at 0)
    {14, "CME", "\xD6\xA5\xBC\xD3\xB8\xE7\xC9\xCC\xD2\xB5\xBD\xBB\xD2\xD7\xCB\xF9", "CME", "\xD6\xA5\xC9\xCC", 5, 0, 1, {{1005, 0}}},
    // Chicago Board of Trade
    {15, "CBT", "\xD6\xA5\xBC\xD3\xB8\xE7\xC6\xDA\xBB\xF5\xBD\xBB\xD2\xD7\xCB\xF9", "CBT", "\xD6\xA5\xC6\xDA", 5, 0, 1, {{1005, 960}}},
    // New York commodity futures exchange
    {16, "CMX", "\xC5\xA6\xD4\xBC\xC9\xCC\xC6\xB7\xC6\xDA\xBB\xF5\xBD\xBB\xD2\xD7\xCB\xF9", "CMX", "\xC5\xA6\xC9\xCC\xC6\xDA", 5, 0, 1, {{1060, 1035}}},
    // New York Mercantile Exchange
    {17, "NYM", "\xC5\xA6\xD4\xBC\xC9\xCC\xC6\xB7\xBD\xBB\xD2\xD7\xCB\xF9", "NYM", "\xC5\xA6\xC9\xCC", 5, 0, 1, {{1065, 1035}}},
    // New York Board of Trade
    {18, "NYB", "\xC5\xA6\xD4\xBC\xC6\xDA\xBB\xF5\xBD\xBB\xD2\xD7\xCB\xF9", "NYB", "\xC5\xA6\xC6\xDA", 5, 0, 1, {{1080, 855}}},
    // International Petroleum Exchange, London
    {19, "IPE", "\xC2\xD7\xB6\xD8\xB9\xFA\xBC\xCA\xCA\xAF\xD3\xCD\xBD\xBB\xD2\xD7\xCB\xF9", "IPE", "\xC2\xD7\xD3\xCD", 5, 0, 1, {{0, 1380}}},
    // London Metal Exchange
    {20, "LME", "\xC2\xD7\xB6\xD8\xBD\xF0\xCA\xF4\xBD\xBB\xD2\xD7\xCB\xF9", "LME", "\xC2\xD7\xBD\xF0", 5, 0, 1, {{60, 1140}}},
    // New York Stock Exchange
    {21, "N", "\xC5\xA6\xD4\xBC\xBD\xBB\xD2\xD7\xCB\xF9", "\xC5\xA6", "\xC5\xA6\xBD\xBB", 5, 0, 1, {{570, 960}}},
    // NASDAQ
    {22, "O", "\xC4\xC9\xCB\xB9\xB4\xEF\xBF\xCB\xBD\xBB\xD2\xD7\xCB\xF9", "\xC4\xC9", "\xC4\xC9\xCB\xB9", 5, 0, 1, {{570, 960}}},
    // Hong Kong Exchanges, futures
    {23, "HKF", "\xCF\xE3\xB8\xDB\xC1\xAA\xBA\xCF\xBD\xBB\xD2\xD7\xCB\xF9", "\xB8\xDB", "\xB8\xDB\xB9\xC9", 5, 128, 2, {{555, 720}, {780, 975}}},
    // Brokers' virtual exchange
    {30, "BBQ", "\xD6\xD0\xBD\xE9\xD0\xE9\xC4\xE2\xBD\xBB\xD2\xD7\xCB\xF9", "\xBD\xE9", "\xD6\xD0\xBD\xE9", 5, 0, 1, {{0, 0}}},
};

// This is a linear scan of the 21 entries. It returns null for an id the table lacks.
const BuiltInMarket* FindBuiltInMarket(int nMarketID) {
  for (const BuiltInMarket& m : kBuiltInMarkets)
    if (m.nMarketID == nMarketID) return &m;
  return nullptr;
}

// Copies a text into a fixed field, NUL-padded and always terminated.
template <size_t N>
void CopyField(char (&field)[N], const char* text) {
  // strncpy pads the rest of the field with NULs. A text of N - 1 bytes or more is cut, and the
  // next line then terminates it.
  std::strncpy(field, text, N - 1);
  field[N - 1] = '\0';
}

// atoi's reading (blanks, sign, digits; 0 without digits), clamped to int.
int ReadDecimal(const std::string& text) {
  // strtol returns a long, which can exceed int where long is 64 bits. Hence the clamp, e.g.
  // "99999999999" gives INT_MAX. Text without leading digits gives 0.
  const long v = std::strtol(text.c_str(), nullptr, 10);
  return v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : static_cast<int>(v);
}

// The last and the last-but-one "/" cut away: the parent of the directory.
std::string ParentOfDirectory(const std::string& path) {
  // For example, "/opt/app/bin/prog" has its last "/" before "prog" and the one before that before
  // "bin", which gives "/opt/app".
  const size_t last = path.rfind('/');
  // A path with a single "/" at its start has no parent of its directory here and gives an empty
  // string.
  if (last == std::string::npos || last == 0) return std::string();
  const size_t before = path.rfind('/', last - 1);
  // A relative path with only one "/", such as "bin/prog", also gives an empty string.
  if (before == std::string::npos) return std::string();
  return path.substr(0, before);
}

}  // namespace

CoreDConfigManager& CoreDConfigManager::GetInstance() {
  // A function-local static is built on the first call, and C++11 makes that construction happen
  // once even across threads.
  static CoreDConfigManager instance;
  return instance;
}

CoreDConfigManager::CoreDConfigManager() { InitilizeMarketIDMap(); }

void CoreDConfigManager::InitilizeMarketIDMap() {
  for (int32_t id : g_AllMarkerID) {
    const BuiltInMarket* market = FindBuiltInMarket(id);
    if (market == nullptr) continue;
    // Both maps are keyed one to one, since every code and id in the table is distinct.
    m_mapCode2ID[market->chMarket] = id;
    m_mapID2Code[id] = market->chMarket;
  }
}

int CoreDConfigManager::String2MarkeID(const std::string& strMarket) const {
  auto it = m_mapCode2ID.find(strMarket);
  // An unknown code gives -1. MarkeID2String likewise gives an empty string for an unknown id.
  return it == m_mapCode2ID.end() ? -1 : it->second;
}

std::string CoreDConfigManager::MarkeID2String(int nMarketID) const {
  auto it = m_mapID2Code.find(nMarketID);
  return it == m_mapID2Code.end() ? std::string() : it->second;
}

void CoreDConfigManager::splitStr(const std::string& text,
                                  const std::string& separator,
                                  std::vector<std::string>& parts) {
  // With no separator there is nothing to split on, so the whole text becomes one part, or no part
  // when the text is empty.
  if (separator.empty()) {
    if (!text.empty()) parts.push_back(text);
    return;
  }
  size_t start = 0;
  // Parts are appended to whatever parts already holds. Adjacent separators give an empty part,
  // e.g. "a--b" gives "a", "", "b".
  for (size_t pos; (pos = text.find(separator, start)) != std::string::npos;
       start = pos + separator.size()) {
    parts.push_back(text.substr(start, pos - start));
  }
  // A trailing separator adds no empty last part: "a-" gives just "a".
  if (start < text.size()) parts.push_back(text.substr(start));
}

_MarketInfo CoreDConfigManager::ParseMarketInfo(const std::string& key) const {
  _MarketInfo info;
  info.marketKey = key;
  std::vector<std::string> parts;
  splitStr(key, "-", parts);
  // For "SZ-2", this gives strMarket "SZ", nMarketID 0 and nDataLevel 2, while nTestFlag keeps
  // _MarketInfo's own value. An empty key leaves every field but marketKey as constructed.
  if (parts.size() >= 1) {
    info.strMarket = parts[0];
    info.nMarketID = String2MarkeID(info.strMarket);
  }
  if (parts.size() >= 2) info.nDataLevel = ReadDecimal(parts[1]);
  if (parts.size() >= 3) info.nTestFlag = ReadDecimal(parts[2]);
  return info;
}

int CoreDConfigManager::InitilizeMarketSet(int nMarketID, int nDataLevel,
                                           QLXMarketExchangeSet& set,
                                           int nTestFlag) const {
  // The set is cleared before the lookup. Even on the -1 return it holds the three given values
  // and zeros, and time slots beyond nExchItems stay 0.
  std::memset(&set, 0, sizeof set);
  set.nMarketID = nMarketID;
  set.nDataLevel = nDataLevel;
  set.nTestFlag = nTestFlag;
  const BuiltInMarket* market = FindBuiltInMarket(nMarketID);
  if (market == nullptr) return -1;
  CopyField(set.chExchangeName, market->chExchangeName);
  CopyField(set.chExchangeNameCJ, market->chExchangeNameCJ);
  CopyField(set.chExchangeNameCJ2, market->chExchangeNameCJ2);
  CopyField(set.chMarket, market->chMarket);
  set.nAskBidDeeps =
      (nMarketID == MarketId::kShenzhen && nDataLevel == 2) ? 10 : market->nAskBidDeeps;
  set.nAskBidFlags = market->nAskBidFlags;
  set.nExchItems = market->nExchItems;
  for (int i = 0; i < market->nExchItems; ++i) {
    set.nBeginTime[i] = market->periods[i].nBegin;
    set.nEndTime[i] = market->periods[i].nEnd;
  }
  return 0;
}

void CoreDConfigManager::GetDataSourceDescFromString(
    const char* list, std::vector<_DataSourceDesc>& descs) const {
  // A null list leaves descs as it was. Any other list replaces its contents.
  if (list == nullptr) return;
  descs.clear();
  constexpr size_t kMaxItemLen = 29;
  const char* p = list;
  for (;;) {
    while (*p == ' ') ++p;
    const char* end = std::strpbrk(p, ";,");
    // Only items that a ';' or ',' closes are read, so "SH;HK" yields SH alone.
    if (end == nullptr) break;  // the text after the last separator
    size_t len = 0;
    // The length counts only non-blank characters. An item with none, or with more than 29, is
    // skipped.
    for (const char* q = p; q < end; ++q)
      if (*q != ' ') ++len;
    if (len > 0 && len <= kMaxItemLen) {
      std::string item(p, len);
      int level;
      // A trailing digit is taken as the level and removed, and the code keeps its case. For
      // example, "SZ1" gives id 0 with level 1, but "sz1" looks up "sz" and gets -1.
      if (item.back() >= '0' && item.back() <= '9') {
        level = item.back() - '0';
        item.pop_back();
      } else {
        for (char& c : item)
          if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        // Without a digit, the code is upper-cased, and SH and SZ default to level 2, e.g. "sh"
        // gives SH at level 2 and "hk" gives HK at level 1.
        level = (item == "SH" || item == "SZ") ? 2 : 1;
      }
      descs.push_back({String2MarkeID(item), level, 0});
    }
    p = end + 1;
  }
}

std::string CoreDConfigManager::GetRZBaseDir() const {
  char path[4096];
  // If the path cannot be read, the buffer is left empty, and ParentOfDirectory then returns an
  // empty string.
  GetModuleFileName(nullptr, path, sizeof path);
  return ParentOfDirectory(path);
}

std::string CoreDConfigManager::GetQLBDataDir() const { return GetRZBaseDir(); }

std::string CoreDConfigManager::GetDynDataDir() const { return GetRZBaseDir(); }

std::string CoreDConfigManager::GetHisCodeTablePath(int nMarketID,
                                                    int nDataLevel) const {
  std::string path = GetQLBDataDir();
  // Levels other than 1 and 2 add no subdirectory, so the file name is joined straight onto the
  // base directory.
  if (nDataLevel == 1) {
    path += "\\data\\";
  } else if (nDataLevel == 2) {
    path += "\\data2\\";
  }
  // For example, market SH at level 2 gives the base directory followed by "\data2\SHcode.dbf". An
  // unknown market gives just "code.dbf" after the directory part.
  return path + MarkeID2String(nMarketID) + "code.dbf";
}

int GetModuleFileName(void* /*hModule*/, char* pBuffer, int nSize) {
  if (pBuffer == nullptr || nSize <= 0) return 0;
  // readlink writes no terminating NUL, so one byte is kept free for it. A longer path is cut to
  // nSize - 1 bytes.
  const ssize_t n = readlink("/proc/self/exe", pBuffer, size_t(nSize) - 1);
  // A failed readlink gives an empty string and a return of 0.
  const int len = n < 0 ? 0 : static_cast<int>(n);
  pBuffer[len] = '\0';
  return len;
}
