// The tick store: packet chains of per-security series, and the writers that
// turn a security's change into the records of those series.
#include "QLSave/MemTick.h"

#include <climits>
#include <cstdint>
#include <cstring>

#include "QLSave/MarketIds.h"
#include "QLSave/QLSaveData.h"
#include "QLSave/recording/RecordingFormats.h"
#include "QLSave/recording/TickBlock.h"
#include "common/LittleEndian.h"

namespace {

// A packet ends with the 4-byte number of the packet its series goes on in.
constexpr int kLinkBytes = 4;
// Packet numbers start at 1: 0 is never handed out and means "none".
constexpr int kNoPacket = 0;
constexpr int kFirstPacket = 1;
// At most 6 GiB of packets, plus one block.
constexpr uint64_t kMaxTickMemory = uint64_t(6) << 30;

// Work areas of the writers: the longest record of each encoder and more.
constexpr int kTickArea = 1024;
constexpr int kOrderQueueArea = 512;
constexpr int kBrokerQueueArea = 260;
// The match and order-queue series start with the offset of their first
// record: this one byte.
constexpr char kSeriesLead = 1;

// Book depths of tick records in the markets where they are not the head's.
constexpr int kDepthFive = 5;
constexpr int kDepthTen = 10;
constexpr int kOrderCountsFlag = 0x80;

// The 420 bytes from nOpen to the end of ABData: the day's trade data.
constexpr size_t kTradeDataBegin = offsetof(QLMarketData_Packet, nOpen);
constexpr size_t kTradeDataEnd = offsetof(QLMarketData_Packet, ABData) + sizeof(QL_AskBid);
static_assert(kTradeDataEnd - kTradeDataBegin == 420, "nOpen to the end of ABData");

bool HasTradeData(const QLMarketData_Packet& p) {
  const char* bytes = reinterpret_cast<const char*>(&p);
  for (size_t i = kTradeDataBegin; i < kTradeDataEnd; ++i) {
    if (bytes[i] != 0) return true;
  }
  return false;
}

bool SeriesEmpty(const QLMarketData_Packet& p, int kind) {
  return p.nTickSize[kind] <= 0 || p.nTickItems[kind] <= 0;
}

// The first tick of a day is coded against a packet without its trade data.
void ClearTradeData(QLMarketData_Packet& p) {
  p.nDate = p.nTime = p.nMilliSecond = 0;
  p.nPreClose = p.nOpen = p.nHigh = p.nLow = p.nMatch = 0;
  p.chTradeFlag = 0;
  p.nHighLimit = p.nLowLimit = 0;
  p.iVolume = p.iTurnover = 0;
  p.nMatchItems = 0;
  p.iBuyVolume = p.iSaleVolume = 0;
  std::memset(&p.ABData, 0, sizeof p.ABData);
  if (TypeClass::Of(p.nType) == TypeClass::kFund) QLRecord::ExtraWord(p.Exdata, 1) = 0;
}

// Trading periods of a packet, or of the market when it has none.
struct Periods {
  int count;
  int timeDif;
  short* begin;
  short* end;
};

Periods PeriodsOf(QLMarketData_Packet& p, QLMarketData_Head& head) {
  if (p.nExchItems > 0) return {p.nExchItems, p.nTimeDif, p.nBeginTime, p.nEndTime};
  return {head.nExchItems, head.nTimeDif, head.nBeginTime, head.nEndTime};
}

int32_t ReadLink(const char* at) { return int32_t(LittleEndian::Read32(at)); }

void WriteLink(char* at, int32_t v) { LittleEndian::Write32(at, uint32_t(v)); }

}  // namespace

CMemTick::CMemTick(const char* filename, QLMarketData_Head* pDynHead,
                   QLXMarketExchangeSet* pMarketSet, int /*nProcessorType*/, int nProcessorFlags,
                   bool bSharedMem, int nTickSize)
    : m_BlockMgr(new CBlockMgr),
      m_pMDHead(pDynHead),
      m_pMarketSet(pMarketSet),
      m_nProcessorFlags(nProcessorFlags) {
  const int P = PacketSize();
  if (P <= 0 || nTickSize <= 0) return;  // no geometry: every append is refused
  const uint64_t blockBytes = uint64_t(nTickSize) * uint64_t(P);
  const uint64_t maxBlocks = kMaxTickMemory / blockBytes + 1;
  m_BlockMgr->SetBlockInfo(filename ? filename : "", bSharedMem, uint32_t(P), uint32_t(nTickSize),
                           uint32_t(maxBlocks > UINT32_MAX ? UINT32_MAX : maxBlocks));
  m_BlockMgr->Load();
}

CMemTick::~CMemTick() = default;

int CMemTick::PacketSize() const { return m_pMDHead ? m_pMDHead->nTickPacketSize : 0; }

char* CMemTick::Packet(int nPacket) {
  if (nPacket < kFirstPacket || !m_pMDHead || nPacket >= m_pMDHead->nTickBlocks) return nullptr;
  return m_BlockMgr->GetItem(uint64_t(nPacket));
}

int CMemTick::NewBlock() {
  if (!m_pMDHead) return kNoPacket;
  const int next = m_pMDHead->nTickBlocks < kFirstPacket ? kFirstPacket : m_pMDHead->nTickBlocks;
  if (next == INT_MAX || !m_BlockMgr->GetItem(uint64_t(next))) return kNoPacket;
  m_pMDHead->nTickBlocks = next + 1;
  return next;
}

bool CMemTick::OpenBlock(int nTickBlocks) {
  return nTickBlocks <= 0 || m_BlockMgr->GetItem(uint64_t(nTickBlocks) - 1) != nullptr;
}

int CMemTick::SaveTick(int nTKType, QLMarketData_Packet* pData, const char* pBuffer, int nLen,
                       int nThisItems) {
  const int P = PacketSize();
  const int D = P - kLinkBytes;
  if (nTKType < 0 || nTKType >= kTickSeriesKinds || !pData || !pBuffer || nLen <= 0 || D <= 0) {
    return 0;
  }
  int32_t& items = pData->nTickItems[nTKType];
  int32_t& size = pData->nTickSize[nTKType];
  int32_t& head = pData->nTickHead[nTKType];
  int32_t& tail = pData->nTickTail[nTKType];
  const bool empty = head < kFirstPacket;
  if (empty ? size != 0 : size < 0) return 0;
  if (int64_t(size) + nLen > INT32_MAX || int64_t(items) + nThisItems > INT32_MAX) return 0;

  // Bytes already in the tail packet: a full tail (or a fresh series) takes
  // no more, so the append starts in a new packet.
  const int used = size == 0 ? 0 : (size - 1) % D + 1;
  const int room = empty ? D : D - used;
  const int64_t beyond = nLen > room ? nLen - room : 0;
  const int64_t fresh = (empty ? 1 : 0) + (beyond + D - 1) / D;
  char* tailPacket = empty ? nullptr : Packet(tail);
  if (!empty && !tailPacket) return 0;
  // Every packet the append needs is had before anything is written.
  const int64_t next = m_pMDHead->nTickBlocks < kFirstPacket ? kFirstPacket : m_pMDHead->nTickBlocks;
  if (next + fresh >= INT_MAX) return 0;
  if (fresh > 0 && !m_BlockMgr->GetItem(uint64_t(next + fresh - 1))) return 0;

  int offset = used;
  if (empty) {
    head = tail = NewBlock();
    tailPacket = Packet(tail);
    offset = 0;
  }
  int written = 0;
  while (written < nLen) {
    if (offset == D) {
      const int packet = NewBlock();
      WriteLink(tailPacket + D, packet);
      tail = packet;
      tailPacket = Packet(packet);
      offset = 0;
    }
    const int n = nLen - written < D - offset ? nLen - written : D - offset;
    std::memcpy(tailPacket + offset, pBuffer + written, n);
    written += n;
    offset += n;
  }
  items = int32_t(int64_t(items) + nThisItems);
  size += nLen;
  return 1;
}

char* CMemTick::ReadTick(int nTKType, const QLMarketData_Packet* pData, int& nSize, int& nItems) {
  nSize = nItems = 0;
  const int D = PacketSize() - kLinkBytes;
  if (nTKType < 0 || nTKType >= kTickSeriesKinds || !pData || D <= 0) return nullptr;
  const int size = pData->nTickSize[nTKType];
  if (pData->nTickHead[nTKType] < kFirstPacket || size <= 0) return nullptr;

  char* out = new char[size_t(size) + kLinkBytes]();
  int packet = pData->nTickHead[nTKType];
  for (int done = 0; done < size;) {
    const char* data = Packet(packet);
    if (!data) {
      delete[] out;
      return nullptr;
    }
    const int n = size - done < D ? size - done : D;
    std::memcpy(out + done, data, n);
    done += n;
    packet = ReadLink(data + D);
  }
  nSize = size;
  nItems = pData->nTickItems[nTKType];
  return out;
}

int CMemTick::AppendRecord(int flag, int kind, QLMarketData_Packet* pdata, const char* record,
                           int nLen) {
  if (!(m_nProcessorFlags & flag) || nLen <= 0) return 0;
  return SaveTick(kind, pdata, record, nLen, 1);
}

int CMemTick::WriteTickData(const QLMarketData_Packet* pOldData, QLMarketData_Packet* pdata) {
  if (!pOldData || !pdata || !m_pMDHead) return 0;
  QLMarketData_Packet old = *pOldData;
  const int market = m_pMarketSet ? m_pMarketSet->nMarketID : m_pMDHead->nMarketID;
  const unsigned typeClass = TypeClass::Of(pdata->nType);
  int depth = m_pMDHead->nAskBidDeeps;
  if (market == MarketId::kIndexFutures && typeClass == TypeClass::kFutures) depth = kDepthFive;
  if (market == MarketId::kShanghai) depth = kDepthTen;
  if (market == MarketId::kHongKong) {
    depth = typeClass == TypeClass::kFutures ? kDepthFive : depth | kOrderCountsFlag;
  }
  const Periods periods = PeriodsOf(*pdata, *m_pMDHead);

  int result = 1;
  if (m_nProcessorFlags & kRecordTicks) {
    char area[kTickArea] = {};
    int pos = 0;
    if (SeriesEmpty(*pdata, kTickSeriesTicks)) {
      if (!HasTradeData(*pdata)) return 0;
      ClearTradeData(old);
      pos = compressQLTickHeadData(
          area, market, depth, pdata->nType, pdata->nPreClose, pdata->iPreVolume,
          pdata->nHighLimit, pdata->nLowLimit, QLRecord::ExtraWord(pdata->Exdata, 0),
          QLRecord::ExtraWord(pdata->Exdata, 1), QLRecord::ExtraWord(pdata->Exdata, 2),
          periods.count, periods.timeDif, periods.begin, periods.end);
    }
    const int len = CQLSaveData::CompressNsdDynTickData(&old, pdata, area + pos, depth);
    result = len > 0 ? SaveTick(kTickSeriesTicks, pdata, area, pos + len, 1) : 0;
  }
  if ((m_nProcessorFlags & kRecordMinutes) && pdata->nMatch != 0) {
    char area[kTickArea] = {};
    const int len = CQLSaveData::CompressNsdDynMinuteData(m_pMDHead->nDate, &old, pdata,
                                                          periods.count, periods.timeDif,
                                                          periods.begin, periods.end, area);
    AppendRecord(kRecordMinutes, kTickSeriesMinutes, pdata, area, len);
  }
  if (m_nProcessorFlags & kRecordMatches) {
    char area[kTickArea] = {};
    const int lead = SeriesEmpty(*pdata, kTickSeriesMatches) ? 1 : 0;
    if (lead) {
      // The series' first item is read against zeros: it is coded against a
      // running state of zeros and no date, so it carries its date and time.
      old.nDate = 0;
      std::memset(&old.Match, 0, sizeof old.Match);
    }
    area[0] = kSeriesLead;
    const int len = CQLSaveData::CompressNsdDynMatchData(&old, pdata, area + lead);
    AppendRecord(kRecordMatches, kTickSeriesMatches, pdata, area, len > 0 ? lead + len : 0);
  }
  return result;
}

int CMemTick::WriteOrderQueueData(const QLMarketData_Packet* psData, QLMarketData_Packet* pdata) {
  if (!psData || !pdata || !(m_nProcessorFlags & kRecordOrderQueues)) return 0;
  char area[kOrderQueueArea] = {};
  const int lead = pdata->nTickItems[kTickSeriesOrderQueues] <= 0 ? 1 : 0;
  area[0] = kSeriesLead;
  QL_OrderQueue old = psData->OrderQueue;
  const int len = CQLSaveData::CompressNsdDynTickData_AB50(&old, &pdata->OrderQueue, area + lead);
  return AppendRecord(kRecordOrderQueues, kTickSeriesOrderQueues, pdata, area,
                      len > 0 ? lead + len : 0);
}

int CMemTick::WriteBrokerQueueData(const QLMarketData_Packet* psData, QLMarketData_Packet* pdata) {
  if (!psData || !pdata || !(m_nProcessorFlags & kRecordBrokerQueues)) return 0;
  char area[kBrokerQueueArea] = {};
  QLMarketData_Packet old = *psData;
  const int len = CQLSaveData::CompressNsdDynBrokerData(&old, pdata, area);
  return AppendRecord(kRecordBrokerQueues, kTickSeriesBrokerQueues, pdata, area, len);
}

int CMemTick::GetMemInfo(int& nBlocks, int& nTotalBlocks, int& nBufferBlocks) {
  nBlocks = int(m_BlockMgr->GetBlockCount());
  nTotalBlocks = m_pMDHead ? m_pMDHead->nTickBlocks : 0;
  const uint64_t capacity = m_BlockMgr->GetItemCapacity();
  nBufferBlocks = capacity > uint64_t(INT_MAX) ? INT_MAX : int(capacity);
  return 0;
}

int CMemTick::LoadTickData() { return 1; }

int CMemTick::SaveTickData2File() { return 0; }
