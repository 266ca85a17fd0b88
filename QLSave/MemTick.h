// The tick store of a recording market store: per security, append-only
// byte series of ticks, minute bars, matches, transactions, order queues,
// orders and broker queues, each in the format of its codec. A store keeps
// one only when its processor flags ask for tick series; the client role
// never does.
//
// The series live in packets of the head's nTickPacketSize bytes P, items of
// a block manager: a packet holds P - 4 data bytes and then the number of
// the packet the series continues in (little-endian). Packets are numbered
// from 1; the head's nTickBlocks is the next number to hand out. A security's
// packet keeps, per series kind, its records (nTickItems), bytes
// (nTickSize), first packet (nTickHead, below 1 when empty) and the packet
// being filled (nTickTail).
//
// Appends are all or nothing: a series whose packets cannot be had keeps its
// bytes and every counter. Chain links read back are checked against the
// packets handed out. The store takes no lock; its market store's users
// serialise every call. The head and the market settings belong to the
// market store and must outlive the tick store.
#ifndef QLSAVE_MEMTICK_H_
#define QLSAVE_MEMTICK_H_

#include <memory>

#include "QLSave/BlockMgr.h"
#include "QLSave/QLXDataDefine.h"
#include "netframe/QLXAPIExport.h"

// Series kinds: the index into a packet's nTickItems, nTickSize, nTickHead
// and nTickTail.
enum TickSeriesKind {
  kTickSeriesTicks = 0,
  kTickSeriesMinutes = 1,
  kTickSeriesMatches = 2,
  kTickSeriesSteps = 3,
  kTickSeriesOrderQueues = 4,
  kTickSeriesOrders = 5,
  kTickSeriesBrokerQueues = 6,
  kTickSeriesKinds = 8
};

// Processor flags that choose the series recorded. Transactions and orders
// have bits of their own (among those that create a tick store), so that
// what the decoder and the recorder append is what the store reads back.
constexpr int kRecordTicks = 0x01;
constexpr int kRecordMinutes = 0x02;
constexpr int kRecordSteps = 0x04;
constexpr int kRecordOrders = 0x08;
constexpr int kRecordOrderQueues = 0x10;
constexpr int kRecordMatches = 0x20;
constexpr int kRecordBrokerQueues = 0x100;
// Any of these makes a market store keep a tick store.
constexpr int kTickStoreFlags = 0x17F;

class QLXAPI_EXPORT CMemTick {
 public:
  // Sets up the block manager (items of the head's packet size, nTickSize
  // packets a block, at most 6 GiB of blocks) and loads it: one block exists
  // afterwards when its memory could be had. A shared store creates no
  // blocks, and appends to it are refused. The processor type is not used.
  CMemTick(const char* filename, QLMarketData_Head* pDynHead, QLXMarketExchangeSet* pMarketSet,
           int nProcessorType, int nProcessorFlags, bool bSharedMem, int nTickSize);
  ~CMemTick();

  // The number of a fresh packet, its block created; 0 (no packet, the head
  // unchanged) when the block cannot be had.
  int NewBlock();
  // True when the blocks hold packets 0 to nTickBlocks - 1, creating blocks
  // as needed; false when a block cannot be created.
  bool OpenBlock(int nTickBlocks);
  // Appends nLen bytes (nThisItems records) to series nTKType of pData.
  // Returns 1, or 0 when refused: a kind outside 0 to 7, no bytes, a packet
  // size of 4 or less, a series whose counters are unsound or would pass
  // 2^31 - 1, or packets that cannot be had; nothing is then written.
  int SaveTick(int nTKType, QLMarketData_Packet* pData, const char* pBuffer, int nLen,
               int nThisItems);
  // The bytes of series nTKType in a new[] array of nSize + 4 bytes (the
  // caller releases it), nItems its records. Null with nSize and nItems 0 for
  // an empty series, or for one whose chain leaves the packets handed out.
  char* ReadTick(int nTKType, const QLMarketData_Packet* pData, int& nSize, int& nItems);

  // The change from pOldData to pdata as a tick (kind 0, flag 0x01), a
  // minute bar (kind 1, 0x02) and a match (kind 2, 0x20), each appended to
  // pdata's series when its encoder produced a record; a day's first match
  // is coded against zeros, so it carries its date and time. pOldData is not
  // changed. Returns the tick append's result (0 when no tick was written, 1
  // when ticks are not recorded); a security whose day has no trade data yet
  // writes nothing and returns 0.
  int WriteTickData(const QLMarketData_Packet* pOldData, QLMarketData_Packet* pdata);
  // The order-queue (kind 4, flag 0x10) or broker-queue (kind 6, 0x100)
  // change from psData to pdata, appended to pdata's series. Returns the
  // append's result, 0 when nothing was appended.
  int WriteOrderQueueData(const QLMarketData_Packet* psData, QLMarketData_Packet* pdata);
  int WriteBrokerQueueData(const QLMarketData_Packet* psData, QLMarketData_Packet* pdata);

  // Blocks in the list, the head's nTickBlocks and the packets the blocks
  // hold. Returns 0.
  int GetMemInfo(int& nBlocks, int& nTotalBlocks, int& nBufferBlocks);
  // Nothing is kept in files: 1 (nothing to load) and 0 (nothing saved).
  int LoadTickData();
  int SaveTickData2File();

  CMemTick(const CMemTick&) = delete;
  CMemTick& operator=(const CMemTick&) = delete;

 private:
  // The data bytes of a packet (P of them, the link in the last 4), or null.
  char* Packet(int nPacket);
  int PacketSize() const;
  // Appends nLen bytes of `record` as one item of `kind` when `flag` is
  // recorded and the encoder produced bytes (nLen > 0); else 0.
  int AppendRecord(int flag, int kind, QLMarketData_Packet* pdata, const char* record, int nLen);

  std::unique_ptr<CBlockMgr> m_BlockMgr;
  QLMarketData_Head* m_pMDHead;
  QLXMarketExchangeSet* m_pMarketSet;
  int m_nProcessorFlags;
};

#endif  // QLSAVE_MEMTICK_H_
