// Routing of decoded records to the formatter: snapshots when they beat
// every other connection's copy; transactions and numbered orders of the day
// that holds, from whichever connection has them first, each once;
// unnumbered orders, order queues and BBQ records from the current
// connection only (DeliveryState.h). Runs where the instance delivers, under
// its notify lock: the only connection's data thread, or with several
// connections the data thread that delivers the handed runs (here too).
#include <glog/logging.h>

#include <algorithm>
#include <cstdint>
#include <ctime>

#include "client/CodeTables.h"
#include "client/ConnectionInstance.h"
#include "client/DataRecords.h"
#include "client/DuplicateSuppression.h"
#include "client/EnvSettings.h"
#include "client/IFormatMsg.h"
#include "client/OpenInstance.h"

static_assert(MarketDelivery::kConnections == OpenInstance::kMaxConnections,
              "a bit per connection");
static_assert(RunDelivery::kConnections == OpenInstance::kMaxConnections, "a ring per connection");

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

// How often every market's window forgets what is due, beside the market's
// own items.
constexpr uint32_t kExpireEveryMs = 1000;

// A steady clock read cheaply, to a few milliseconds: enough for a window
// of seconds.
uint32_t SteadyMs() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  return uint32_t(now.tv_sec) * 1000u + uint32_t(now.tv_nsec / 1000000);
}

// Moves the items of connection c that the window admits to the front of
// the n items; their number.
template <typename Item>
int KeepAdmitted(void* pItems, int n, MarketItemWindow& window, uint32_t security, int c) {
  Item* items = static_cast<Item*>(pItems);
  const uint32_t nowMs = SteadyMs();
  int kept = 0;
  for (int i = 0; i < n; ++i)
    if (window.Admit(security, ItemIdentity::Of(items[i]), c, nowMs)) items[kept++] = items[i];
  return kept;
}

}  // namespace

void OpenInstance::BeginRun(MarketRun& run, int nIndex) {
  MarketDelivery& market = m_pDelivery->MarketOf(run.market.marketKey);
  run.delivery = &market;
  run.codeTable->ServeStore(run.storeNumber);
  const MarketDelivery::DayCheck check =
      market.BeginRun(nIndex, run.codeTable->Serial(), run.storeNumber, run.date);
  if (check.change == MarketDelivery::DayCheck::kSame) return;
  const QLX_SERVER_INFO& server = Connection(nIndex)->Server();
  LOG(WARNING) << "server " << server.szIp << ":" << server.szPort << " is on day " << run.date
               << " of market " << run.market.marketKey
               << (check.change == MarketDelivery::DayCheck::kFellBehind
                       ? ", behind the day that holds, " + std::to_string(check.nDay) +
                             ": its transactions and orders are not delivered"
                       : " again: its transactions and orders are delivered");
}

void OpenInstance::ConnectionEnded(int nIndex) {
  for (const std::string& key : m_pDelivery->EndConnection(nIndex)) {
    const int32_t held = m_pDelivery->MarketOf(key).HeldDay();
    if (held != 0)
      LOG(WARNING) << "market " << key << ": day " << held
                   << " holds now, the last server on a later day is gone";
  }
}

bool OpenInstance::NewItemsOf(QLXDynData_DataFeed_Packet& packet, const MarketRun& run,
                              int nIndex, QLXDynData_DataFeed_Packet* pNew) {
  MarketDelivery& market = *run.delivery;
  if (!market.Takes(nIndex)) return false;
  const bool transactions = packet.nType == DFTYPE_TRANSACTION;
  const bool numbered = transactions || AllNumbered(packet);
  if (!numbered && m_nCurrentCon.load() != nIndex) return false;
  // Unnumbered orders are not compared; with one connection nothing is.
  const bool compared = numbered && m_nConnections > 1;
  const uint32_t security =
      compared || transactions
          ? market.SecurityOf(nIndex, uint16_t(packet.nRecord), *packet.pMDData)
          : 0;
  int kept = DataRecords::ItemCountOf(packet);
  if (compared)
    kept = transactions
               ? KeepAdmitted<QL_Step_Packet>(packet.pData, kept, market.Items(), security, nIndex)
               : KeepAdmitted<QL_Order_Packet>(packet.pData, kept, market.Items(), security,
                                               nIndex);
  if (kept == 0) return false;
  *pNew = packet;
  pNew->nItems = kept;
  if (transactions) pNew->nBegin = market.TakeTransactions(security, kept);
  return true;
}

bool OpenInstance::shouldNotifyData(const QLXDynData_DataFeed_Packet& packet, const MarketRun& run,
                                    int nIndex, DataClassKind kind, DayTimeInInt& stamp) {
  if (m_nConnections == 1) return true;
  MarketDelivery& market = *run.delivery;
  const QLMarketData_Packet& record = *packet.pMDData;
  return market.TakeSnapshot(nIndex, market.SecurityOf(nIndex, uint16_t(packet.nRecord), record),
                             kind, SnapshotKey::Of(record), stamp);
}

int OpenInstance::NotifyDataMsg(QLXDynData_DataFeed_Packet& packet, const MarketRun& run,
                                int nIndex) {
  if (!Deliverable(packet)) return 0;
  const _MarketInfo& market = run.market;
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

// --- Where the connections' records go. ---

int OpenInstance::Route(QLXDynData_DataFeed_Packet& packet, const MarketRun& run, int nIndex) {
  return run.bbq ? NotifyBBQDataMsg(packet, run, nIndex) : NotifyDataMsg(packet, run, nIndex);
}

RecordSink& OpenInstance::Sink() {
  if (m_pRunDelivery) return *m_pRunDelivery;
  return *this;
}

void OpenInstance::EndBatch(int nDelivered, int nIndex) {
  if (EnvSettings::GetInstance().PackOver() && nDelivered >= 1) NotifyPackOver(nDelivered, nIndex);
}

// One connection: each record is decoded and delivered in one step, the
// delivery lock held for the batch and the store lock for each decode. No
// store lock while a record is delivered: the data thread is the only
// writer of the store it reads.
void OpenInstance::DeliverBatch(int nIndex, MarketRun& run, MutexLock& storeLock,
                                Decoder& decoder) {
  size_t left = 0;
  DeliverDecoded(nIndex, run, storeLock, decoder, SIZE_MAX, &left);
}

void OpenInstance::DeliverSessionEnd(int nIndex, bool) {
  MutexLockGuard delivery(m_notifyLock);
  ConnectionEnded(nIndex);
}

// Several connections: the runs handed over, or records delivered as they
// are decoded (DeliverDecoded, which the only connection's batches take
// too), one data thread at a time. A batch's messages are counted across
// its runs for its pack-over notice.
size_t OpenInstance::DeliverRun(HandedRun& handed, int nIndex) {
  size_t records = 0;
  int batchDelivered = 0;
  {
    MutexLockGuard guard(m_notifyLock);
    ExpireDueItems();
    if (handed.ended) {
      ConnectionEnded(nIndex);
      return 0;
    }
    MarketRun& run = handed.run;
    BeginRun(run, nIndex);
    int& delivered = m_nBatchDelivered[nIndex];
    for (HandedRun::Record& record : handed.records) {
      if (m_pRunDelivery->Closing()) return records;
      delivered += Route(handed.Packet(record), run, nIndex);
      ++records;
    }
    if (!handed.endsBatch) return records;
    batchDelivered = delivered;
    delivered = 0;
  }
  EndBatch(batchDelivered, nIndex);
  return records;
}

bool OpenInstance::DeliverDecoded(int nIndex, MarketRun& run, MutexLock& storeLock,
                                  RecordSink::Decoder& decoder, size_t maxRecords,
                                  size_t* left) {
  bool more;
  int batchDelivered = 0;
  {
    MutexLockGuard guard(m_notifyLock);
    ExpireDueItems();
    BeginRun(run, nIndex);
    int& delivered = m_nBatchDelivered[nIndex];
    size_t records = 0;
    // Called within the hold above (the lock analysis does not follow the
    // call into the lambda).
    more = decoder.Decode(
        &storeLock, [&](QLXDynData_DataFeed_Packet& packet) QLX_NO_THREAD_SAFETY_ANALYSIS {
          if (m_pRunDelivery && m_pRunDelivery->Closing()) {
            *left += packet.nType > 0;
            return false;
          }
          delivered += Route(packet, run, nIndex);
          return ++records < maxRecords;
        });
    if (!more) {
      batchDelivered = delivered;
      delivered = 0;
    }
  }
  EndBatch(batchDelivered, nIndex);
  return more;
}

void OpenInstance::ExpireDueItems() {
  const uint32_t nowMs = SteadyMs();
  if (nowMs - m_nExpiredMs < kExpireEveryMs) return;
  m_nExpiredMs = nowMs;
  m_pDelivery->Expire(nowMs);
}

size_t OpenInstance::ItemWindowBytes() {
  MutexLockGuard guard(m_notifyLock);
  return m_pDelivery ? m_pDelivery->ItemBytes() : 0;
}
