// Routing of decoded records to the formatter: snapshots when they beat
// every other connection's copy, transactions, orders, order queues and BBQ
// records from the current connection only. Runs on the connections' data
// threads, which hold the notify lock (the delivery lock) for each record.
#include <glog/logging.h>

#include "client/CodeTables.h"
#include "client/ConnectionInstance.h"
#include "client/DuplicateSuppression.h"
#include "client/IFormatMsg.h"
#include "client/OpenInstance.h"
#include "client/SecurityClasses.h"

namespace {

bool Deliverable(const QLXDynData_DataFeed_Packet& packet) {
  return packet.nType > 0 && packet.nRecord >= 0 && packet.pMDData != nullptr;
}

}  // namespace

bool OpenInstance::shouldNotifyData(const std::string& key, const QLMarketData_Packet& record,
                                    int nIndex, int nDate, int nKind, DayTimeInInt& stamp) {
  if (m_nConnections == 1) return true;
  DayTimeInInt other;  // set once for the whole scan
  for (int j = 0; j < int(m_nConnections) && j < kMaxConnections; ++j) {
    ConnectionInstance* connection = Connection(j);
    if (j == nIndex || connection == nullptr) continue;
    if (connection->isOldData(key, record, nDate, nKind, &other)) return false;
    if (stamp.EarlierThan(other)) stamp = other;
  }
  return true;
}

int OpenInstance::NotifyDataMsg(QLXDynData_DataFeed_Packet& packet, _MarketInfo& market,
                                int nIndex) {
  if (!Deliverable(packet)) return 0;
  ConnectionInstance* connection = Connection(nIndex);
  std::shared_ptr<CodeTable> codeTable =
      connection != nullptr ? connection->GetCodeTableIns(market.marketKey) : nullptr;
  if (!codeTable) return 0;
  const int date = codeTable->GetDate();
  std::string marketCode = codeTable->GetStrMarket();
  const bool current = m_nCurrentCon.load() == nIndex;
  int delivered = 0;
  switch (packet.nType) {
    case DFTYPE_MARKETDATA: {
      const QLMarketData_Packet& record = *packet.pMDData;
      DayTimeInInt stamp = StampOf(record);
      const DataClassKind kind = DataClassKindOf(record.nType);
      if (shouldNotifyData(market.marketKey, record, nIndex, date, kind, stamp)) {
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
    case DFTYPE_TRANSACTION:
      if (current) {
        m_pFormat->FormatTransactionData(packet, marketCode, codeTable);
        ++delivered;
      }
      break;
    case DFTYPE_ORDER:
      if (current) {
        m_pFormat->FormatOrderData(packet, marketCode, codeTable);
        ++delivered;
      }
      break;
    case DFTYPE_NEWCODE:
    case DFTYPE_NAMECHANGE:
      break;
    default:
      LOG(WARNING) << "Unknown Type: " << packet.nType << ",cons:" << nIndex;
      break;
  }
  return delivered;
}

int OpenInstance::NotifyBBQDataMsg(QLXDynData_DataFeed_Packet packet, const std::string& key,
                                   int nIndex) {
  if (!Deliverable(packet)) return 0;
  ConnectionInstance* connection = Connection(nIndex);
  std::shared_ptr<CodeTable> codeTable =
      connection != nullptr ? connection->GetCodeTableIns(key) : nullptr;
  if (!codeTable) return 0;
  std::string marketCode = codeTable->GetStrMarket();
  const int date = codeTable->GetDate();
  if (m_nCurrentCon.load() != nIndex) return 0;
  if (packet.nType == DFTYPE_MARKETDATA && DataClassKindOf(packet.pMDData->nType) == kMarketKind) {
    m_pFormat->FormatBBQBidData(packet.pMDData, marketCode, date);
    return 1;
  }
  if (packet.nType == DFTYPE_TRANSACTION) {
    m_pFormat->FormatBBQTransactionData(packet, marketCode, date);
    return 1;
  }
  return 0;
}
