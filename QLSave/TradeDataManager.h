// The store manager of one server connection: its market stores (each a
// CQLXUnSave, the decoder on its store) by market key, reached through
// small shared handles. Takes no lock: the client core serialises every call
// on one manager and every use of a store obtained from it.
#ifndef QLSAVE_TRADEDATAMANAGER_H_
#define QLSAVE_TRADEDATAMANAGER_H_

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "QLSave/ConfigManager.h"
#include "QLSave/QLXUnSave.h"

// What every store the manager opens is given. The client core uses type 2
// (the client role), flags 0, inMemory 0 and all switches off.
struct CradeDataManagerConfig {
  int32_t type = 9;      // the stores' processor type
  int32_t flags = 0;     // the stores' processor flags
  int32_t inMemory = 1;  // the stores' shared-memory flag
  bool useTmpDir = true;  // stores get the directory GetDynDataDir + "\tmp"
  // Read by no operation.
  bool switch2 = true;
  bool switch3 = false;
  std::string text;
  int32_t number = 0;
};

// The handle of one market store and the data level of the key that opened
// it. The store lives as long as its last shared reference.
class CDynData {
 public:
  CDynData(std::shared_ptr<CQLXUnSave> store, int nDataLevel);
  ~CDynData();

  std::shared_ptr<CQLXUnSave> GetQLXSave();
  // Builds the store from a code table; false when the store could not get
  // its first block of records.
  bool Create(int nDate, QL_Code_Packet* pCodeTable, int nCodeItems);
  // The stream bytes already decoded into the store, kept in its head;
  // without a head the write does nothing and the read gives 0.
  void SetProcessedSize(int nSize);
  int GetProcessedSize();
  int GetDataLevel();
  // Names the save file a recording store would use (no file is opened).
  void SetSaveDataPath();

 private:
  std::shared_ptr<CQLXUnSave> m_pQLXSave;
  int m_nDataLevel;
};

class CTradeDataManager {
 public:
  explicit CTradeDataManager(const CradeDataManagerConfig& config);
  ~CTradeDataManager();

  // Opens the store of a market key; an open store of the key is returned
  // when its level and type fit. Empty on failure.
  std::shared_ptr<CDynData> OpenDynData(const std::string& marketKey);
  // The same for a parsed key; with bForce a new store always replaces the
  // entry.
  std::shared_ptr<CDynData> OpenDynData(const _MarketInfo& info, bool bForce);
  // The same for the key of a market id, level and number.
  std::shared_ptr<CDynData> OpenDynData(int nMarketID, int nDataLevel, int nNumber);

  // The key's handle; empty when the key is not held.
  std::shared_ptr<CDynData> GetDynData(const std::string& marketKey);
  // The same as the manager holds it, without a copy: the reference holds
  // until a store of the key is opened or closed.
  const std::shared_ptr<CDynData>& FindDynData(const std::string& marketKey) const;
  std::shared_ptr<CDynData> GetDynData(int nMarketID, int nDataLevel, int nNumber);
  // Forget a key (the store lives on while others hold it), or all keys.
  void CloseDynData(const std::string& marketKey);
  void CloseDynData(int nMarketID, int nDataLevel, int nNumber);
  void CloseAllDynData();
  void DestroyAll();

  // "code-level-number" of a market id (an empty code for an id without one).
  std::string GetDynDataKeyID(int nMarketID, int nDataLevel, int nNumber);
  // Every handle held, in ascending key order; a key whose reopen failed
  // holds an empty handle.
  void GetAllDynData(std::vector<std::shared_ptr<CDynData>>& all);
  void GetAllSortedDynData(std::vector<std::shared_ptr<CDynData>>& all);

  // Replaces the store of a key by a new empty one. False when the key holds
  // an empty handle, or when the new store cannot be opened.
  bool ReOpenDynMarket(const _MarketInfo& info);
  // The same by market id, level and number, keeping the open store's level;
  // false when the key is not held or holds an empty handle.
  bool ReOpenDynMarket(int nMarketID, int nDataLevel, int nNumber);
  // Opens every market of a data-source list such as "SH2;sz;"; for each
  // that fails, message grows by a GBK line. True when all opened.
  bool OpenConfigDynMarket(const char* list, std::string& message);

  CTradeDataManager(const CTradeDataManager&) = delete;
  CTradeDataManager& operator=(const CTradeDataManager&) = delete;

 private:
  // Returns the open store of key when it fits, or opens a new store of the
  // market set and files it under key.
  std::shared_ptr<CDynData> Open(const std::string& key, int nDataLevel,
                                 const QLXMarketExchangeSet& set, bool bForce);

  CradeDataManagerConfig m_configs;
  std::map<std::string, std::shared_ptr<CDynData>> m_DynData;
};

// A new[] copy of text with every backslash and colon replaced by "_"; the
// caller releases it with delete[].
char* ConvertIllegalMutexChar(const char* text);

#endif  // QLSAVE_TRADEDATAMANAGER_H_
