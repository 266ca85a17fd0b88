/*
 * Keeps one CDynData handle per market key in an ordered map, each wrapping a CQLXUnSave store set
 * up from the manager's CradeDataManagerConfig. Every open path builds a QLXMarketExchangeSet and
 * a key, then goes through Open. Open reuses an entry whose level and processor type match, or
 * else creates and opens a new store, files it under the key and names its save path. Closing only
 * erases map entries, so a store lives on while other handles share it. Reopening first empties
 * the key's entry so that Open cannot hand back the old store.
 */
#include "QLSave/TradeDataManager.h"

#include <glog/logging.h>

#include <cctype>
#include <cstdio>
#include <cstring>

#include "netframe/GBKTexts.h"

namespace {

// Processor types of the recording stores, which must find an image.
constexpr int kRecorderType = 9;
// For these two types a failed OpenQLDynData (a result of 0 or less) makes Open return empty; for
// any other type the store is filed anyway.
constexpr int kTickRecorderType = 1;
// The characters chMarket holds before its terminator.
constexpr size_t kMarketCodeChars = sizeof(QLXMarketExchangeSet::chMarket) - 1;
// snprintf cuts a longer path to 259 characters and its terminator, without any error.
constexpr int kPathSize = 260;

}  // namespace

CDynData::CDynData(std::shared_ptr<CQLXUnSave> store, int nDataLevel)
    : m_pQLXSave(std::move(store)), m_nDataLevel(nDataLevel) {}

CDynData::~CDynData() = default;

std::shared_ptr<CQLXUnSave> CDynData::GetQLXSave() { return m_pQLXSave; }

bool CDynData::Create(int nDate, QL_Code_Packet* pCodeTable, int nCodeItems) {
  // False also when the handle has no store; only a result of 0 from CreateQLDynData counts as
  // success.
  return m_pQLXSave && m_pQLXSave->CreateQLDynData(nDate, pCodeTable, nCodeItems) == 0;
}

void CDynData::SetProcessedSize(int nSize) {
  QLMarketData_Head* head = m_pQLXSave ? m_pQLXSave->GetMarketDataHead() : nullptr;
  if (head) head->nProcessedSize = nSize;
}

int CDynData::GetProcessedSize() {
  QLMarketData_Head* head = m_pQLXSave ? m_pQLXSave->GetMarketDataHead() : nullptr;
  return head ? head->nProcessedSize : 0;
}

int CDynData::GetDataLevel() { return m_nDataLevel; }

void CDynData::SetSaveDataPath() {
  if (!m_pQLXSave) return;
  const QLXMarketExchangeSet& set = *m_pQLXSave->GetMarketSet();
  char code[sizeof set.chMarket] = {};
  // Lowercases the market code up to the field's capacity and stops at its first NUL, so "SH"
  // gives "sh" in all three places of the path.
  for (size_t i = 0; i < kMarketCodeChars && set.chMarket[i]; ++i) {
    code[i] = char(std::tolower(static_cast<unsigned char>(set.chMarket[i])));
  }
  const QLMarketData_Head* head = m_pQLXSave->GetMarketDataHead();
  // Without a head the date is 0, which gives the folder "sh0" and the file "sh0.sav".
  const int date = head ? head->nDate : 0;
  const std::string base = CoreDConfigManager::GetInstance().GetRZBaseDir();
  // Level 2 switches the tree to data2 and adds the "_l2" suffix; every other level uses the plain
  // form.
  const char* form = m_nDataLevel == 2 ? "%s\\data2\\save\\%s\\%s%d\\%s%d_l2.sav"
                                       : "%s\\data\\save\\%s\\%s%d\\%s%d.sav";
  char path[kPathSize];
  std::snprintf(path, sizeof path, form, base.c_str(), code, code, date / 10000, code, date);
  m_pQLXSave->SetQLSaveDataFile(path);
}

CTradeDataManager::CTradeDataManager(const CradeDataManagerConfig& config) : m_configs(config) {}

CTradeDataManager::~CTradeDataManager() { DestroyAll(); }

std::shared_ptr<CDynData> CTradeDataManager::OpenDynData(const std::string& marketKey) {
  return OpenDynData(CoreDConfigManager::GetInstance().ParseMarketInfo(marketKey), false);
}

std::shared_ptr<CDynData> CTradeDataManager::OpenDynData(const _MarketInfo& info, bool bForce) {
  QLXMarketExchangeSet set;
  std::memset(&set, 0, sizeof set);
  // snprintf cuts an over-long code to fit the field, which is why the id check below measures the
  // original string.
  std::snprintf(set.chMarket, sizeof set.chMarket, "%s", info.strMarket.c_str());
  std::snprintf(set.chExchangeName, sizeof set.chExchangeName, "%s", info.strExchName.c_str());
  set.nDataLevel = info.nDataLevel;
  set.nTestFlag = info.nTestFlag;
  // A code the field cannot hold names no market of the table, rather than
  // the market its first three characters would name.
  set.nMarketID = info.strMarket.size() > kMarketCodeChars
                      ? -1
                      : CoreDConfigManager::GetInstance().String2MarkeID(set.chMarket);
  return Open(info.marketKey, info.nDataLevel, set, bForce);
}

std::shared_ptr<CDynData> CTradeDataManager::OpenDynData(int nMarketID, int nDataLevel,
                                                         int nNumber) {
  QLXMarketExchangeSet set;
  // A market without settings keeps a zeroed set with id, level and number.
  CoreDConfigManager::GetInstance().InitilizeMarketSet(nMarketID, nDataLevel, set, nNumber);
  // The key has the same form that GetDynDataKeyID builds, so GetDynData and CloseDynData by id
  // find this entry.
  return Open(GetDynDataKeyID(nMarketID, nDataLevel, nNumber), nDataLevel, set, false);
}

std::shared_ptr<CDynData> CTradeDataManager::Open(const std::string& key, int nDataLevel,
                                                  const QLXMarketExchangeSet& set, bool bForce) {
  // With bForce the lookup is skipped and the new store replaces the entry; handles already given
  // out keep the old store.
  if (!bForce) {
    auto it = m_DynData.find(key);
    // An entry holding an empty handle, as a reopen leaves it, counts as absent.
    if (it != m_DynData.end() && it->second) {
      const std::shared_ptr<CDynData>& open = it->second;
      const int type = open->GetQLXSave()->GetProcessorType();
      // On a mismatch the existing entry is left in place and the caller gets empty.
      if (open->GetDataLevel() == nDataLevel && type == m_configs.type) return open;
      LOG(ERROR) << "GetDataLevel()=" << open->GetDataLevel() << ",nLevel=" << nDataLevel
                 << ",GetProcessorType()=" << type << ",m_configs.type=" << m_configs.type;
      return nullptr;
    }
  }
  auto store = std::make_shared<CQLXUnSave>();
  store->SetProcessorType(&set, m_configs.type, m_configs.flags, m_configs.inMemory);
  if (m_configs.useTmpDir) {
    store->SetQLDynDataDir((CoreDConfigManager::GetInstance().GetDynDataDir() + "\\tmp").c_str());
  }
  const int r = store->OpenQLDynData();
  if (r <= 0 && (m_configs.type == kRecorderType || m_configs.type == kTickRecorderType)) {
    LOG(ERROR) << "OpenQLDynData return " << r;
    return nullptr;
  }
  // The handle records the requested level, which later opens of the key compare against.
  auto handle = std::make_shared<CDynData>(std::move(store), nDataLevel);
  handle->SetSaveDataPath();
  m_DynData[key] = handle;
  return handle;
}

std::shared_ptr<CDynData> CTradeDataManager::GetDynData(const std::string& marketKey) {
  return FindDynData(marketKey);
}

const std::shared_ptr<CDynData>& CTradeDataManager::FindDynData(const std::string& marketKey) const {
  // A function-local static, so that a key not held still gets a reference that outlives the call.
  static const std::shared_ptr<CDynData> kNone;
  auto it = m_DynData.find(marketKey);
  return it == m_DynData.end() ? kNone : it->second;
}

std::shared_ptr<CDynData> CTradeDataManager::GetDynData(int nMarketID, int nDataLevel,
                                                        int nNumber) {
  return GetDynData(GetDynDataKeyID(nMarketID, nDataLevel, nNumber));
}

void CTradeDataManager::CloseDynData(const std::string& marketKey) { m_DynData.erase(marketKey); }

void CTradeDataManager::CloseDynData(int nMarketID, int nDataLevel, int nNumber) {
  CloseDynData(GetDynDataKeyID(nMarketID, nDataLevel, nNumber));
}

void CTradeDataManager::CloseAllDynData() { m_DynData.clear(); }

// The same as CloseAllDynData; the destructor calls it.
void CTradeDataManager::DestroyAll() { m_DynData.clear(); }

std::string CTradeDataManager::GetDynDataKeyID(int nMarketID, int nDataLevel, int nNumber) {
  // For instance, an id whose code is "SH", level 2 and number 0 give "SH-2-0".
  return CoreDConfigManager::GetInstance().MarkeID2String(nMarketID) + "-" +
         std::to_string(nDataLevel) + "-" + std::to_string(nNumber);
}

void CTradeDataManager::GetAllDynData(std::vector<std::shared_ptr<CDynData>>& all) {
  all.clear();
  for (const auto& entry : m_DynData) all.push_back(entry.second);
}

void CTradeDataManager::GetAllSortedDynData(std::vector<std::shared_ptr<CDynData>>& all) {
  GetAllDynData(all);  // the map keeps its keys in order
}

bool CTradeDataManager::ReOpenDynMarket(const _MarketInfo& info) {
  auto it = m_DynData.find(info.marketKey);
  // A key that is not held at all is simply opened fresh; only an already-empty handle is refused.
  if (it != m_DynData.end() && !it->second) return false;
  // Emptying the entry makes Open skip reuse; if the open then fails, the key keeps this empty
  // handle.
  m_DynData[info.marketKey] = nullptr;
  return OpenDynData(info, false) != nullptr;
}

bool CTradeDataManager::ReOpenDynMarket(int nMarketID, int nDataLevel, int nNumber) {
  auto it = m_DynData.find(GetDynDataKeyID(nMarketID, nDataLevel, nNumber));
  if (it == m_DynData.end() || !it->second) return false;
  // The key was built with nDataLevel, but the new store is opened with the level the old handle
  // recorded.
  const int level = it->second->GetDataLevel();
  it->second = nullptr;
  // Reopened under its own key, whatever its number.
  return OpenDynData(nMarketID, level, nNumber) != nullptr;
}

bool CTradeDataManager::OpenConfigDynMarket(const char* list, std::string& message) {
  std::vector<_DataSourceDesc> descs;
  const CoreDConfigManager& config = CoreDConfigManager::GetInstance();
  config.GetDataSourceDescFromString(list, descs);
  bool all = true;
  for (const _DataSourceDesc& desc : descs) {
    LOG(INFO) << "Opening eid=" << desc.nMarketID << "\t,level=" << desc.nDataLevel;
    // The description's nFlag serves as the market number, and so becomes part of the key.
    std::shared_ptr<CDynData> opened = OpenDynData(desc.nMarketID, desc.nDataLevel, desc.nFlag);
    if (!opened) {
      message += gbk::kCannotCreate + config.MarkeID2String(desc.nMarketID) +
                 gbk::kMarketDataExclaimed;
      LOG(ERROR) << message;
      all = false;
      continue;
    }
    opened->SetSaveDataPath();
  }
  return all;
}

char* ConvertIllegalMutexChar(const char* text) {
  // A null text is treated as empty, which yields a one-byte buffer holding only the terminator.
  if (!text) text = "";
  const size_t n = std::strlen(text);
  char* out = new char[n + 1];
  // The loop runs through index n, so the terminator is copied too; "Local\a:b" becomes
  // "Local_a_b".
  for (size_t i = 0; i <= n; ++i) out[i] = (text[i] == '\\' || text[i] == ':') ? '_' : text[i];
  return out;
}
