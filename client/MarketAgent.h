// One opened market of a server connection: its parsed key, the bytes of
// its record stream not yet decoded, the snapshot being collected (of any
// size up to the framework's largest payload), its current code table and
// the store its latest snapshot rebuilt, the answers it awaits (its code
// table, the snapshot of its data request), the incremental data it dropped
// while its store held no snapshot, its decode-error count, and the data
// version and save position the server last sent.
//
// Threads and locks: the pending bytes, the snapshot, the dropped-data
// counts and the error count belong to the connection's data thread. The
// code table, the snapshot's store and the count of codes left out are
// replaced on the data thread (and the receive thread) and read on every
// thread under the connection's store lock (ConnectionInstance.h). The data
// version, save position and awaited answers are written on the receive
// thread (and the data thread) and read anywhere: the version and position
// atomics, each awaited answer under a lock of its own (AwaitedAnswer.h).
#ifndef CLIENT_MARKETAGENT_H_
#define CLIENT_MARKETAGENT_H_

#include <atomic>
#include <cassert>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "QLSave/ConfigManager.h"
#include "QLSave/DecodeResult.h"
#include "client/AwaitedAnswer.h"
#include "client/ByteBuffer.h"
#include "client/CodeTables.h"
#include "client/ConnectionInstance.h"
#include "client/DroppedData.h"
#include "client/NotifyDataBuffer.h"

class CDynData;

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

  // Data thread: an incremental item, and one snapshot segment. An
  // incremental item of a market whose store no snapshot has rebuilt since
  // it was made is dropped: it belongs to no snapshot the market holds.
  void HandleDynData(const char* pData, int nLen);
  void HandleSnapshotData(const NotifyDataBuffer& item);
  // Data thread: a new data request is sent; the snapshot being collected
  // for an earlier one is dropped, and what is left of it passed over.
  void AbandonSnapshot();

  // Empties the pending bytes and gives the market a new, empty code table;
  // with bSnapshot also drops the snapshot being collected. Ends a run of
  // dropped incremental data (logged).
  void clearData(bool bSnapshot) QLX_REQUIRES(m_pConnection->StoreLock());
  // Counts the bytes it holds received and not decoded (pending bytes and
  // the snapshot being collected) into dropped (data thread).
  void CountUndecoded(DroppedData& dropped) const;

  // The connection, holding its store lock, works on one of its agents:
  // the lock it holds is the one that guards the agent's code table, which
  // the analysis cannot see through m_pConnection.
  void StoreLockHeldBy([[maybe_unused]] ConnectionInstance& connection) const
      QLX_REQUIRES(connection.StoreLock()) QLX_ASSERT_CAPABILITY(m_pConnection->StoreLock()) {
    assert(&connection == m_pConnection);
  }

  const std::string& Key() const { return m_market.marketKey; }
  bool IsBBQ() const { return m_market.marketKey.find("BBQ") != std::string::npos; }

  _MarketInfo m_market;
  ConnectionInstance* const m_pConnection;
  // The snapshot being collected; its memory goes with the snapshot.
  std::vector<char> m_snapshot;
  // A snapshot beyond the cap was dropped, or one given up for a new data
  // request; its other segments are passed over until one at position 0
  // begins the next, or its last one ends it.
  bool m_bSnapDropped;
  ByteBuffer m_pending;
  std::shared_ptr<CodeTable> m_pCodeTable QLX_GUARDED_BY(m_pConnection->StoreLock());
  // The store the latest snapshot rebuilt, under the store lock: while it is
  // the market's store, the store holds a snapshot (a store made anew, from
  // a code table or by a clear, is another one).
  std::weak_ptr<CDynData> m_snapshotStore;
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
  AwaitedAnswer m_codeTableAnswer;
  AwaitedAnswer m_snapshotAnswer;  // the snapshot of the data request
  // Messages of its stream that came after it was cleared, before its new
  // code table, under the store lock: dropped (logged with the table).
  DroppedData m_droppedOldStream QLX_GUARDED_BY(m_pConnection->StoreLock());

 private:
  // Logs a refused record with its reason and counts it; the error beyond
  // the tolerated ones asks for a retransmission and starts the count again.
  void CountDecodeError(QLRecord::Refusal why);
  // The snapshot could not be used: dropped, and the market asked for again.
  void DropSnapshot(const char* pszReason);
  void ReleaseSnapshot();
  // Incremental data without a snapshot: dropped with what is pending, the
  // first of a run logged; the run's end logs what it dropped.
  void DropWithoutSnapshot(int nLen);
  void EndDropping();

  int m_nDroppedMessages;
  int64_t m_nDroppedBytes;
};

#endif  // CLIENT_MARKETAGENT_H_
