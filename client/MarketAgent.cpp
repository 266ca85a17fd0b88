// A market of a connection on its data thread: incremental data appended to
// what is pending and decoded (only into a store a snapshot rebuilt),
// snapshot segments collected and applied, decode errors counted, and the
// market cleared.
#include "client/MarketAgent.h"

#include <glog/logging.h>

#include <string>
#include <vector>

#include "client/ClientTexts.h"
#include "client/ConnectionInstance.h"

using QLRecord::DecodeResult;
using QLRecord::Refusal;

namespace {

// The number the decode-error lines print for a refused record: the result
// of the exported decoder for a malformed record.
constexpr int kMalformedRecord = -2;

}  // namespace

MarketAgent::MarketAgent(const std::string& key, ConnectionInstance* pConnection)
    : m_pConnection(pConnection),
      m_bSnapDropped(false),
      m_pCodeTable(std::make_shared<CodeTable>(key)),
      m_nCodesLeftOut(0),
      m_nMarketDate(0),
      m_nErrorCount(0),
      m_nDataVersion(0),
      m_nSaveDataPos(0),
      m_nDroppedMessages(0),
      m_nDroppedBytes(0) {
  m_market = CoreDConfigManager::GetInstance().ParseMarketInfo(key);
  m_codeTableAnswer.Asked(apr_time_now());  // an agent is made as its table is asked for
}

void MarketAgent::clearData(bool bSnapshot) {
  EndDropping();
  if (m_pCodeTable->GetDate() != 0) m_nMarketDate = m_pCodeTable->GetDate();
  m_pending.Clear();
  m_pCodeTable = std::make_shared<CodeTable>(m_market.marketKey);
  if (bSnapshot) ReleaseSnapshot();
}

void MarketAgent::CountUndecoded(DroppedData& dropped) const {
  dropped.AddTakenUp(Key(), m_pending.GetSize(), int64_t(m_snapshot.size()));
}

void MarketAgent::CountDecodeError(Refusal why) {
  ++m_nErrorCount;
  LOG(ERROR) << gbk::kDecodeError << kMalformedRecord << " (" << QLRecord::RefusalText(why)
             << ", " << Key() << ")" << gbk::kErrorCount << m_nErrorCount;
  if (m_nErrorCount > kMaxDecodeErrors) {
    m_pConnection->NeedRetransmission(Key(), "more than 10 decode errors");
    m_nErrorCount = 0;
  }
}

void MarketAgent::HandleDynData(const char* pData, int nLen) {
  if (!m_pConnection->HoldsSnapshot(*this)) {
    DropWithoutSnapshot(nLen);
    return;
  }
  m_pending.Append(pData, nLen);
  const DecodeResult r = m_pConnection->UnsavaData(*this);
  if (r.refused()) CountDecodeError(r.reason());
}

void MarketAgent::DropWithoutSnapshot(int nLen) {
  if (m_nDroppedMessages == 0)
    LOG(WARNING) << "market " << Key()
                 << ": no snapshot since its store was made; its incremental data is dropped"
                    " until a snapshot is complete";
  ++m_nDroppedMessages;
  m_nDroppedBytes += nLen + m_pending.GetSize();
  m_pending.Clear();
}

void MarketAgent::EndDropping() {
  if (m_nDroppedMessages == 0) return;
  LOG(WARNING) << "market " << Key() << ": " << m_nDroppedMessages << " messages ("
               << m_nDroppedBytes << " bytes) of incremental data dropped without a snapshot";
  m_nDroppedMessages = 0;
  m_nDroppedBytes = 0;
}

void MarketAgent::ReleaseSnapshot() { std::vector<char>().swap(m_snapshot); }

void MarketAgent::AbandonSnapshot() {
  if (m_snapshot.empty()) return;
  LOG(WARNING) << "market " << Key() << ": " << m_snapshot.size()
               << " bytes of a snapshot that did not complete dropped";
  ReleaseSnapshot();
  m_bSnapDropped = true;
}

void MarketAgent::DropSnapshot(const char* pszReason) {
  LOG(ERROR) << pszReason << " " << Key();
  ReleaseSnapshot();
  m_pConnection->NeedRetransmission(Key(), std::string("the snapshot was dropped: ") + pszReason);
}

void MarketAgent::HandleSnapshotData(const NotifyDataBuffer& item) {
  LOG(INFO) << gbk::kSnapshotSegment << Key() << " Count:" << item.len();
  if (item.pos != kLastSnapshotSegment) {
    // The rest of a snapshot dropped midway is passed over until the next
    // one begins: collected, its bytes would be taken for a snapshot's head.
    if (m_bSnapDropped && item.pos != kFirstSnapshotSegment) return;
    m_bSnapDropped = false;
    if (int64_t(m_snapshot.size()) + item.len() > kMaxSnapshotBytes) {
      DropSnapshot(gbk::kSnapshotTooLarge);
      m_bSnapDropped = true;
      return;
    }
    m_snapshot.insert(m_snapshot.end(), item.data.begin(), item.data.end());
    return;
  }
  if (m_bSnapDropped) {  // the end of a dropped snapshot: already asked for again
    m_bSnapDropped = false;
    return;
  }
  const int collected = int(m_snapshot.size());
  if (item.codeSize <= 0 || item.codeSize > collected) {
    DropSnapshot(gbk::kSnapshotCodeSizeWrong);
    return;
  }
  if (!m_pConnection->RebuildFromSnapshot(*this, m_snapshot.data(), item.codeSize)) {
    DropSnapshot("code table of the snapshot cannot be stored:");
    return;
  }
  m_pending.Append(m_snapshot.data() + item.codeSize, collected - item.codeSize);
  const DecodeResult r = m_pConnection->UnsavaData(*this);
  if (!r.refused() && m_pending.GetSize() > 0 && m_pConnection->ExitRequested())
    // A close stopped the decoder: the bytes left are not malformed.
    LOG(INFO) << "snapshot of " << Key() << " stopped by a close, " << m_pending.GetSize()
              << " bytes not decoded";
  else if (r.refused() || m_pending.GetSize() > 0)
    LOG(WARNING) << gbk::kSnapshotDecodeError << r.Or(kMalformedRecord) << gbk::kPendingSize
                 << m_pending.GetSize();
  else
    m_pConnection->SnapshotDelivered(Key());
  LOG(WARNING) << gbk::kSnapshotDone << Key();
  ReleaseSnapshot();
}
