// The system's knowledge of markets: the table of market ids and codes, the
// parsing of market keys (code-level[-number], as SZ-2-0) and data-source
// lists, the built-in settings of every market and the directories a market
// store would use. One process-wide, read-only object; no locks needed.
#ifndef QLSAVE_CONFIGMANAGER_H_
#define QLSAVE_CONFIGMANAGER_H_

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "QLSave/MarketIds.h"
#include "QLSave/QLXDataDefine.h"

// A parsed market key.
struct _MarketInfo {
  std::string marketKey;    // the whole key, unchanged
  std::string strMarket;    // the code before the first "-"
  int32_t nMarketID = -1;   // -1 when the code is unknown (or the key empty)
  int32_t nDataLevel = 0;
  int32_t nTestFlag = 0;
  std::string strExchName;  // never set by a parser
};

// One entry of a parsed data-source list.
struct _DataSourceDesc {
  int32_t nMarketID;
  int32_t nDataLevel;
  int32_t nFlag;
};

class CoreDConfigManager {
 public:
  static CoreDConfigManager& GetInstance();

  // Market id of a code (matched byte for byte), -1 when unknown.
  int String2MarkeID(const std::string& strMarket) const;
  // Code of a market id, empty when the id has none.
  std::string MarkeID2String(int nMarketID) const;

  // Appends every piece before an occurrence of `separator` (empty pieces
  // included) and then the rest if it is not empty; does not clear `parts`.
  // An empty separator yields the whole text as one piece.
  static void splitStr(const std::string& text, const std::string& separator,
                       std::vector<std::string>& parts);

  _MarketInfo ParseMarketInfo(const std::string& key) const;

  // Fills `set` from the built-in settings of a market: 0, or -1 for an id
  // without settings (the record then holds only id, level and number).
  int InitilizeMarketSet(int nMarketID, int nDataLevel, QLXMarketExchangeSet& set,
                         int nTestFlag) const;

  // Parses a list such as "SH2;sz;HK1;" (every item ends with ";" or ",");
  // a null list leaves `descs` untouched.
  void GetDataSourceDescFromString(const char* list,
                                   std::vector<_DataSourceDesc>& descs) const;

  // The parent of the executable's directory; empty when it cannot be known.
  std::string GetRZBaseDir() const;
  std::string GetQLBDataDir() const;
  std::string GetDynDataDir() const;
  std::string GetHisCodeTablePath(int nMarketID, int nDataLevel) const;

 private:
  CoreDConfigManager();
  CoreDConfigManager(const CoreDConfigManager&) = delete;
  CoreDConfigManager& operator=(const CoreDConfigManager&) = delete;

  void InitilizeMarketIDMap();

  std::map<std::string, int32_t> m_mapCode2ID;
  std::map<int32_t, std::string> m_mapID2Code;
};

// Stores the path of the running executable (at most size - 1 bytes and a
// terminator) and returns its length; an empty text and 0 on failure. The
// module argument is ignored.
int GetModuleFileName(void* hModule, char* pBuffer, int nSize);

#endif  // QLSAVE_CONFIGMANAGER_H_
