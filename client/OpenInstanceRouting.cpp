// Routing of decoded records to the formatter: snapshots when they beat
// every other connection's copy; transactions and numbered orders from
// whichever connection has them first, each once (DeliveredItems.h);
// unnumbered orders, order queues and BBQ records from the current
// connection only. Runs on the connections' data threads, which hold the
// notify lock (the delivery lock) for each record.
#include <glog/logging.h>

#include <algorithm>
#include <ctime>

#include "client/CodeTables.h"
#include "client/ConnectionInstance.h"
#include "client/DataRecords.h"
#include "client/DuplicateSuppression.h"
#include "client/IFormatMsg.h"
#include "client/OpenInstance.h"

static_assert(DeliveredItems::kConnections == OpenInstance::kMaxConnections,
              "a bit per connection");

namespace {

bool Deliverable(const QLXDynData_DataFeed_Packet& packet) {
  return packet.nType > 0 && packet.nRecord >= 0 && packet.pMDData != nullptr;
}

// An order without its exchange number cannot be told from another of the
// same time: such records keep to the current connection.
bool AllNumbered(const QLXDynData_DataFeed_Packet& packet) {
  const QL_Order_Packet* orders = DataRecords::ItemsOf<QL_Order_Packet>(packet);
  const int n = DataRecords::ItemCountOf(packet);
  return std::all_of(orders, orders + n, [](const QL_Order_Packet& o) { return o.nOrder != 0; });
}

// A steady clock read cheaply, to a few milliseconds: enough for a window
// of seconds.
uint32_t SteadyMs() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  return uint32_t(now.tv_sec) * 1000u + uint32_t(now.tv_nsec / 1000000);
}

// Moves the items of connection c that the security admits to the front of
// the n items; their number.
template <typename Item>
int KeepAdmitted(void* pItems, int n, DeliveredItems::Security& security, int c) {
  Item* items = static_cast<Item*>(pItems);
  security.Begin(c);
  const uint32_t nowMs = SteadyMs();
  int kept = 0;
  for (int i = 0; i < n; ++i)
    if (security.Admit(ItemIdentity::Of(items[i]), c, nowMs)) items[kept++] = items[i];
  return kept;
}

}  // namespace

bool OpenInstance::TakesDay(DeliveredItems::Market& market, const MarketRun& run, int nIndex) {
  const DeliveredItems::DayCheck check = market.Take(nIndex, run.codeTable->Serial(), run.date);
  if (check.change != DeliveredItems::DayCheck::kSame) {
    const QLX_SERVER_INFO& server = Connection(nIndex)->Server();
    LOG(WARNING) << "server " << server.szIp << ":" << server.szPort << " is on day " << run.date
                 << " of market " << run.market.marketKey
                 << (check.change == DeliveredItems::DayCheck::kFellBehind
                         ? ", behind the day that holds, " + std::to_string(check.nDay) +
                               ": its transactions and orders are not delivered"
                         : " again: its transactions and orders are delivered");
  }
  return check.takes;
}

bool OpenInstance::NewItemsOf(QLXDynData_DataFeed_Packet& packet, const MarketRun& run,
                              int nIndex, QLXDynData_DataFeed_Packet* pNew) {
  DeliveredItems::Security& security =
      run.codeTable->DeliveredOf(uint16_t(packet.nRecord), *packet.pMDData, m_delivered);
  const bool several = m_nConnections > 1;
  if (several && !TakesDay(*security.market, run, nIndex)) return false;
  int kept = DataRecords::ItemCountOf(packet);
  if (packet.nType == DFTYPE_ORDER && !AllNumbered(packet)) {
    if (m_nCurrentCon.load() != nIndex) return false;
  } else if (several) {
    kept = packet.nType == DFTYPE_TRANSACTION
               ? KeepAdmitted<QL_Step_Packet>(packet.pData, kept, security, nIndex)
               : KeepAdmitted<QL_Order_Packet>(packet.pData, kept, security, nIndex);
  }
  if (kept == 0) return false;
  *pNew = packet;
  pNew->nItems = kept;
  if (packet.nType == DFTYPE_TRANSACTION) {
    pNew->nBegin = security.nTransactions;
    security.nTransactions = int32_t(uint32_t(security.nTransactions) + uint32_t(kept));
  }
  return true;
}

bool OpenInstance::shouldNotifyData(const QLXDynData_DataFeed_Packet& packet, const MarketRun& run,
                                    int nIndex, int nKind, DayTimeInInt& stamp) {
  if (m_nConnections == 1) return true;
  const QLMarketData_Packet& record = *packet.pMDData;
  DayTimeInInt other;  // set once for the whole scan
  for (int j = 0; j < int(m_nConnections) && j < kMaxConnections; ++j) {
    ConnectionInstance* connection = Connection(j);
    if (j == nIndex || connection == nullptr) continue;
    StoredElsewhere& where = run.codeTable->StoredElsewhereOf(uint16_t(packet.nRecord), j);
    if (connection->isOldData(run.market.marketKey, record, run.date, nKind, &other, where))
      return false;
    if (stamp.EarlierThan(other)) stamp = other;
  }
  return true;
}

int OpenInstance::NotifyDataMsg(QLXDynData_DataFeed_Packet& packet, const MarketRun& run,
                                int nIndex) {
  if (!Deliverable(packet)) return 0;
  _MarketInfo& market = run.market;
  const std::shared_ptr<CodeTable>& codeTable = run.codeTable;
  const std::string& marketCode = codeTable->GetStrMarket();
  const bool current = m_nCurrentCon.load() == nIndex;
  int delivered = 0;
  switch (packet.nType) {
    case DFTYPE_MARKETDATA: {
      const QLMarketData_Packet& record = *packet.pMDData;
      DayTimeInInt stamp = StampOf(record);
      const DataClassKind kind = DataClassKindOf(record.nType);
      if (shouldNotifyData(packet, run, nIndex, kind, stamp)) {
        if (kind == kIndexKind)
          m_pFormat->FormatIndexData(packet, market, codeTable, stamp);
        else if (kind == kFutureKind)
          m_pFormat->FormatFutureData(packet, market, codeTable, stamp);
        else
          m_pFormat->FormatMarketData(packet, market, codeTable, stamp);
        ++delivered;
      }
      if (current && packet.nSide != 0 && (m_nDataTypes & kDataKindOrderQueues) != 0) {
        m_pFormat->FormatOrderQueueData(packet, marketCode, codeTable);
        ++delivered;
      }
      break;
    }
    case DFTYPE_ORDERQUEUE:
      if (current) {
        m_pFormat->FormatOrderQueueData(packet, marketCode, codeTable);
        ++delivered;
      }
      break;
    case DFTYPE_TRANSACTION: {
      QLXDynData_DataFeed_Packet items;
      if (NewItemsOf(packet, run, nIndex, &items)) {
        m_pFormat->FormatTransactionData(items, marketCode, codeTable);
        ++delivered;
      }
      break;
    }
    case DFTYPE_ORDER: {
      QLXDynData_DataFeed_Packet items;
      if (NewItemsOf(packet, run, nIndex, &items)) {
        m_pFormat->FormatOrderData(items, marketCode, codeTable);
        ++delivered;
      }
      break;
    }
    case DFTYPE_NEWCODE:
    case DFTYPE_NAMECHANGE:
      break;
    default:
      LOG(WARNING) << "Unknown Type: " << packet.nType << ",cons:" << nIndex;
      break;
  }
  return delivered;
}

int OpenInstance::NotifyBBQDataMsg(QLXDynData_DataFeed_Packet packet, const MarketRun& run,
                                   int nIndex) {
  if (!Deliverable(packet) || m_nCurrentCon.load() != nIndex) return 0;
  const std::string& marketCode = run.codeTable->GetStrMarket();
  if (packet.nType == DFTYPE_MARKETDATA && DataClassKindOf(packet.pMDData->nType) == kMarketKind) {
    m_pFormat->FormatBBQBidData(packet.pMDData, marketCode, run.date);
    return 1;
  }
  if (packet.nType == DFTYPE_TRANSACTION) {
    m_pFormat->FormatBBQTransactionData(packet, marketCode, run.date);
    return 1;
  }
  return 0;
}
