// Routing of decoded records to the formatter: snapshots when they beat
// every other connection's copy; transactions and numbered orders from
// whichever connection has them first, each once (ItemMarks.h); unnumbered
// orders, order queues and BBQ records from the current connection only.
// Runs on the connections' data threads, which hold the notify lock (the
// delivery lock) for each record.
#include <glog/logging.h>

#include <algorithm>

#include "client/CodeTables.h"
#include "client/ConnectionInstance.h"
#include "client/DataRecords.h"
#include "client/DuplicateSuppression.h"
#include "client/IFormatMsg.h"
#include "client/OpenInstance.h"

namespace {

bool Deliverable(const QLXDynData_DataFeed_Packet& packet) {
  return packet.nType > 0 && packet.nRecord >= 0 && packet.pMDData != nullptr;
}

// A stored time keeps the seconds of the day in its low 17 bits.
constexpr int32_t kSecondsMask = 0x1FFFF;

template <typename Item>
ItemPlace PlaceOf(int32_t day, const Item& item, int32_t number) {
  return ItemPlace{day, item.nTime & kSecondsMask, item.nMilliSecond, number};
}

// An order without its exchange number cannot be told from another of the
// same time: such records keep to the current connection.
bool AllNumbered(const QLXDynData_DataFeed_Packet& packet) {
  const QL_Order_Packet* orders = DataRecords::ItemsOf<QL_Order_Packet>(packet);
  const int n = DataRecords::ItemCountOf(packet);
  return std::all_of(orders, orders + n, [](const QL_Order_Packet& o) { return o.nOrder != 0; });
}

// The packet's items from index first on, as a packet of their own (the
// decoder's array stays the caller's to release).
QLXDynData_DataFeed_Packet ItemsFrom(const QLXDynData_DataFeed_Packet& packet, int first) {
  QLXDynData_DataFeed_Packet part = packet;
  part.pData = static_cast<char*>(packet.pData) + size_t(first) * size_t(packet.nItemSize);
  part.nItems = packet.nItems - first;
  part.nBegin = int32_t(uint32_t(packet.nBegin) + uint32_t(first));
  return part;
}

}  // namespace

bool OpenInstance::NewItemsOf(const QLXDynData_DataFeed_Packet& packet, CodeTable& codeTable,
                              int32_t day, QLXDynData_DataFeed_Packet* pNew) {
  const int n = DataRecords::ItemCountOf(packet);
  ItemMarks::SecurityMarks& marks =
      codeTable.MarksOf(uint16_t(packet.nRecord), *packet.pMDData, m_itemMarks);
  int first;
  if (packet.nType == DFTYPE_TRANSACTION) {
    const QL_Step_Packet* items = DataRecords::ItemsOf<QL_Step_Packet>(packet);
    first = ItemMarks::Admit(marks, ItemMarks::kTransactions, n, [&](int i) {
      return PlaceOf(day, items[i], int32_t(uint32_t(packet.nBegin) + uint32_t(i)));
    });
  } else {
    const QL_Order_Packet* items = DataRecords::ItemsOf<QL_Order_Packet>(packet);
    first = ItemMarks::Admit(marks, ItemMarks::kOrders, n,
                             [&](int i) { return PlaceOf(day, items[i], items[i].nOrder); });
  }
  if (first == n) return false;
  *pNew = ItemsFrom(packet, first);
  return true;
}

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
      if (shouldNotifyData(market.marketKey, record, nIndex, run.date, kind, stamp)) {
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
      if (NewItemsOf(packet, *codeTable, run.date, &items)) {
        m_pFormat->FormatTransactionData(items, marketCode, codeTable);
        ++delivered;
      }
      break;
    }
    case DFTYPE_ORDER: {
      QLXDynData_DataFeed_Packet items;
      const bool numbered = AllNumbered(packet);
      if (numbered ? NewItemsOf(packet, *codeTable, run.date, &items) : current) {
        m_pFormat->FormatOrderData(numbered ? items : packet, marketCode, codeTable);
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
