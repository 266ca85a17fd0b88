// A connection's side of the duplicate suppression: whether it already holds
// a security's record at least as new as the one another connection decoded.
#include "QLSave/TradeDataManager.h"
#include "client/CodeTables.h"
#include "client/ConnectionInstance.h"
#include "client/DuplicateSuppression.h"
#include "client/MarketAgent.h"

bool ConnectionInstance::isOldData(const std::string& key, const QLMarketData_Packet& record,
                                   int nDate, int nKind, DayTimeInInt* pOther,
                                   StoredElsewhere& where) {
  if (!isConnected()) return false;
  MutexLockGuard guard(m_storeLock);
  auto agent = m_mapAgents.find(key);
  if (agent == m_mapAgents.end()) return false;
  // A store no snapshot has rebuilt holds nothing to compare with.
  const std::shared_ptr<CDynData>& store = SnapshotStore(*agent->second);
  if (!store) return false;
  // A connection on another trading day decides by the day alone.
  const CodeTable& table = *TableOf(*agent->second);
  const int date = table.GetDate();
  if (date != nDate) return date > nDate;
  const std::shared_ptr<CQLXUnSave> save = store->GetQLXSave();
  // A code not found is searched for again: the store may add it.
  if (where.nTable != table.Serial() || where.nStore != table.StoreNumber() || where.nRecord < 0)
    where = StoredElsewhere{table.Serial(), table.StoreNumber(), save->RecordOfCode(record.chCode)};
  const QLMarketData_Packet* stored =
      where.nRecord >= 2 ? save->GetMarketData(where.nRecord) : nullptr;
  if (stored == nullptr) return false;
  bool newer;
  switch (nKind) {
    case kMarketKind:
      newer = CompareDataMarketGT(record, *stored);
      break;
    case kFutureKind:
      newer = CompareDataFutureGT(record, *stored);
      break;
    case kIndexKind:
      newer = CompareDataIndexGT(record, *stored);
      break;
    default:
      return false;
  }
  if (newer) *pOther = StampOf(*stored);
  return !newer;
}
