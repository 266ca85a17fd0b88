// One opened market of a server connection: its parsed key, the bytes of
// its record stream not yet decoded, the snapshot being collected (of any
// size up to the framework's largest payload), its current code table and
// when it was asked for, its decode-error count, and the data version and
// save position the server last sent.
//
// Threads and locks: the pending bytes, the snapshot and the error count
// belong to the connection's data thread. The code table and the count of
// codes left out are replaced on the data thread (and the receive thread)
// and read on every thread under the connection's store lock
// (ConnectionInstance.h). The data version, save position and the code
// table's times are written on the receive thread (and the data thread) and
// read anywhere: atomics.
#ifndef CLIENT_MARKETAGENT_H_
#define CLIENT_MARKETAGENT_H_

#include <apr_time.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "QLSave/ConfigManager.h"
#include "QLSave/DecodeResult.h"
#include "client/ByteBuffer.h"
#include "client/CodeTables.h"
#include "client/NotifyDataBuffer.h"

class ConnectionInstance;

class MarketAgent {
 public:
  // Most bytes of snapshot segments collected before the last one: the
  // framework's largest payload.
  static constexpr int kMaxSnapshotBytes = 64 << 20;
  // Decode errors tolerated since the last retransmission request.
  static constexpr int kMaxDecodeErrors = 10;

  MarketAgent(const std::string& key, ConnectionInstance* pConnection);
  MarketAgent(const MarketAgent&) = delete;
  MarketAgent& operator=(const MarketAgent&) = delete;

  // Data thread: an incremental item, and one snapshot segment.
  void HandleDynData(const char* pData, int nLen);
  void HandleSnapshotData(const NotifyDataBuffer& item);

  // Empties the pending bytes and gives the market a new, empty code table;
  // with bSnapshot also drops the snapshot being collected. REQUIRES the
  // connection's store lock (for the code table).
  void clearData(bool bSnapshot);

  const std::string& Key() const { return m_market.marketKey; }
  bool IsBBQ() const { return m_market.marketKey.find("BBQ") != std::string::npos; }

  _MarketInfo m_market;
  ConnectionInstance* const m_pConnection;
  // The snapshot being collected; its memory goes with the snapshot.
  std::vector<char> m_snapshot;
  // A snapshot beyond the cap was dropped; its other segments are passed
  // over until one at position 0 begins the next, or its last one ends it.
  bool m_bSnapDropped;
  ByteBuffer m_pending;
  std::shared_ptr<CodeTable> m_pCodeTable;  // under the connection's store lock
  // Codes the market's latest table left out (more than record numbers can
  // number), under the store lock: warned of when the number changes.
  int m_nCodesLeftOut;
  // The date of the market's latest dated code table, under the store lock.
  // A clear keeps it: a snapshot already on its way when a retransmission
  // cleared the market is rebuilt with its day, not with the new table's 0.
  int m_nMarketDate;
  int m_nErrorCount;
  std::atomic<int> m_nDataVersion;
  std::atomic<int> m_nSaveDataPos;
  // When the code table was last asked for and its latest segment came;
  // asked-for is 0 once the table is complete, or asked for again.
  std::atomic<apr_time_t> m_nTableAskedAt;
  std::atomic<apr_time_t> m_nLastSegmentAt;

 private:
  // Logs a refused record with its reason and counts it; the error beyond
  // the tolerated ones asks for a retransmission and starts the count again.
  void CountDecodeError(QLRecord::Refusal why);
  // The snapshot could not be used: dropped, and the market asked for again.
  void DropSnapshot(const char* pszReason);
  void ReleaseSnapshot();
};

#endif  // CLIENT_MARKETAGENT_H_
