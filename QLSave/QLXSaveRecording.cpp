// Members of the market store that serve the recording role: the save
// buffer, the tick store and its read-back, what a merge hands to both, and
// the preparation of transactions and orders for them. A store of the client
// role keeps neither buffer nor tick store, so there each gives its result
// for a missing buffer or store. The store image is never kept in a file.
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "QLSave/MarketIds.h"
#include "QLSave/QLSaveData.h"
#include "QLSave/QLXSave.h"
#include "QLSave/TypeClasses.h"
#include "QLSave/recording/MinuteBars.h"

namespace {

// A reserved word of the save head: 0 to 2.
constexpr int kResvWords = 3;
// Bytes FillInvalidData writes.
constexpr int kInvalidByte = 254;
// The version byte of a tick block head that CreateSaveTickVer2 widens.
constexpr int kTickVersionOffset = 3;
// Only a tick block whose version byte equals this goes through CreateSaveTickVer2 in
// ReadDynSaveData; a block with any other version is handed back as stored.
constexpr char kTickVersion2 = 2;
// Transaction and order series start with a one-byte head: its length.
constexpr char kItemSeriesLead = 1;
// Room beyond one raw item per input in the ProcessItems buffer; the one-byte lead of a new series
// takes part of it.
constexpr int kItemSeriesSlack = 256;

// The empty result of the read-backs: the count is set to zero and no array is returned.
template <typename T>
T* NoSeries(int& nItems) {
  nItems = 0;
  return nullptr;
}

// A null or empty name gives -1 and leaves the field as it was; any other name is copied, cut to
// 259 characters plus the terminator, and gives 0.
int SetFileName(char (&field)[260], const char* pchName) {
  if (!pchName || pchName[0] == '\0') return -1;
  std::snprintf(field, sizeof field, "%s", pchName);
  return 0;
}

// Transactions and orders, which differ only in these.
template <typename Item>
struct ItemSeries;

// kKind indexes the packet's nTickItems and picks the tick store series, kFlag is tested against
// m_nProcessorFlags, and Last picks the packet member that holds the last item coded.
template <>
struct ItemSeries<QL_Step_Packet> {
  static constexpr int kKind = kTickSeriesSteps;
  static constexpr int kFlag = kRecordSteps;
  static QL_Step_Packet& Last(QLMarketData_Packet& p) { return p.Step; }
  // The result is the byte count written to out; ProcessItems drops an item whose result is zero
  // or less.
  static int Compress(QLMarketData_Packet* running, QL_Step_Packet* item, char* out) {
    return CQLSaveData::CompressNsdDynStepData(running, item, out);
  }
  static int Save(CMemSave& save, int record, char* items, int count, int size) {
    return save.SaveStepData(record, items, count, size);
  }
};

template <>
struct ItemSeries<QL_Order_Packet> {
  static constexpr int kKind = kTickSeriesOrders;
  static constexpr int kFlag = kRecordOrders;
  static QL_Order_Packet& Last(QLMarketData_Packet& p) { return p.Order; }
  static int Compress(QLMarketData_Packet* running, QL_Order_Packet* item, char* out) {
    return CQLSaveData::CompressNsdDynOrderData(running, item, out);
  }
  static int Save(CMemSave& save, int record, char* items, int count, int size) {
    return save.SaveOrderData(record, items, count, size);
  }
};

}  // namespace

// Only the low 16 bits of the record are kept, so a record of 70000 gives 4464; an unknown code
// gives -1.
int CQLXSave::RecordOfCode(const char* pchCode) {
  const QL_Code_Packet* entry = SearchCode(pchCode);
  return entry ? entry->nRecord % 65536 : -1;
}

// The counts are zeroed first, so a store without a tick store reports zeros with -1.
int CQLXSave::GetTKMemInfo(int& nBlocks, int& nTotalItems, int& nBufferItems) {
  nBlocks = nTotalItems = nBufferItems = 0;
  return m_pTick ? m_pTick->GetMemInfo(nBlocks, nTotalItems, nBufferItems) : -1;
}

// With a buffer the result is 0 whatever GetMemInfo finds; without one it is -1 and the counts
// stay zero.
int CQLXSave::GetSVMemInfo(int& nBlocks, int& nTotalSize, int& nBufferSize) {
  nBlocks = nTotalSize = nBufferSize = 0;
  if (!m_pSave) return -1;
  m_pSave->GetMemInfo(nBlocks, nTotalSize, nBufferSize);
  return 0;
}

int CQLXSave::OpenQLSaveData() {
  // Any existing buffer goes first, so a role that gets no new buffer is left with none and
  // reports 0.
  m_pSave.reset();
  if (!m_bInSharedMem && m_nProcessorType != kRecordingRole) return 0;
  m_pSave.reset(new CMemSave(m_MarketSet.nMarketID, m_MarketSet.chMarket, m_MarketSet.nDataLevel,
                             m_MarketSet.nTestFlag, m_chSVFile, m_chDynDir));
  // The result is whatever the new buffer's LoadConfigs returns.
  return m_pSave->LoadConfigs(this);
}

int CQLXSave::InitQLSaveData(std::vector<AddFileInfo>& fileList) {
  // Other roles, and a recording store without a buffer, report 0 without building anything.
  if (m_nProcessorType != kRecordingRole || !m_pSave) return 0;
  return m_pSave->InitSaveData(this, fileList);
}

int CQLXSave::SetQLSaveDataFile(const char* pchSVFile) {
  const int result = SetFileName(m_chSVFile, pchSVFile);
  // The buffer's copy changes only when the store accepted the name, so a rejected name leaves
  // both copies unchanged.
  if (result == 0 && m_pSave) SetFileName(m_pSave->m_chSaveFile, pchSVFile);
  return result;
}

int CQLXSave::SetQLDBFDataFile(const char* pDBFFile) { return SetFileName(m_chDBFFile, pDBFFile); }

int CQLXSave::HasSavedSaveData() {
  // Only the recording and client roles with a buffer ask it; every other case reads as 0.
  if ((m_nProcessorType != kRecordingRole && m_nProcessorType != kClientRole) || !m_pSave) return 0;
  return m_pSave->HasSavedToFile();
}

int CQLXSave::SaveSaveDataAndDBF2File() {
  if ((m_nProcessorType != kRecordingRole && m_nProcessorType != kClientRole) || !m_pSave) return 0;
  // The code table goes first, then the buffer.
  SaveCodeTable(m_chDBFFile);
  m_pSave->SaveToFile();
  // Nothing reaches a file, and the result says so.
  return m_pSave->HasSavedToFile();
}

// Null when there is no buffer; every head-based method below tests this before touching m_pSave.
QLXSaveData_Head* CQLXSave::GetQLXSaveDataHead() { return m_pSave ? m_pSave->m_pSaveHead : nullptr; }

int CQLXSave::GetDResvValue(int nIndex) {
  QLXSaveData_Head* head = GetQLXSaveDataHead();
  // An index outside 0 to 2, or no head, reads as 0.
  return head && nIndex >= 0 && nIndex < kResvWords ? head->nResv[nIndex] : 0;
}

int CQLXSave::SetResvValue(int nIndex, int nValue) {
  QLXSaveData_Head* head = GetQLXSaveDataHead();
  // A rejected index or a missing head also gives 0, so 0 cannot tell a rejection from a stored
  // zero.
  if (!head || nIndex < 0 || nIndex >= kResvWords) return 0;
  const int previous = head->nResv[nIndex];
  head->nResv[nIndex] = nValue;
  return previous;
}

int CQLXSave::GetSaveDataSize() {
  const QLXSaveData_Head* head = GetQLXSaveDataHead();
  if (!head) return 0;
  // The sum is taken in 64 bits and clamped: a code offset of 2,000,000,000 with 500,000,000 data
  // bytes gives INT_MAX.
  const int64_t size = int64_t(head->nCodeOffset) + head->nDataSize;
  return size > INT_MAX ? INT_MAX : int(size);
}

int CQLXSave::ReadSaveData(unsigned long nOffset, char* pBuf, int nLen) {
  const QLXSaveData_Head* head = GetQLXSaveDataHead();
  if (!head || head->nCodeOffset < 0) return -1;
  // Offsets count from the code offset, so offset 0 reads the buffer byte at nCodeOffset; the
  // result is Read's.
  return m_pSave->Read(nOffset + unsigned(head->nCodeOffset), pBuf, nLen);
}

int CQLXSave::WriteSaveData(unsigned long nOffset, const char* pBuf, int nLen) {
  const QLXSaveData_Head* head = GetQLXSaveDataHead();
  if (!head || head->nCodeOffset < 0) return -1;
  // Offsets count from nCodeOffset as in ReadSaveData; the result is Write's.
  return m_pSave->Write(nOffset + unsigned(head->nCodeOffset), pBuf, nLen);
}

int CQLXSave::FillInvalidData(unsigned long nOffset, int nLen) {
  const QLXSaveData_Head* head = GetQLXSaveDataHead();
  if (!head || head->nCodeOffset < 0) return -1;
  // The given range, counted from nCodeOffset, is set to kInvalidByte.
  return m_pSave->MemSetData(nOffset + unsigned(head->nCodeOffset), kInvalidByte, nLen);
}

int CQLXSave::WriteSaveHead(const char* pBuf, int nLen) {
  QLXSaveData_Head* head = GetQLXSaveDataHead();
  // The head is written from byte 0 and counts as done only when all nLen bytes are written; any
  // failure gives 0.
  if (!head || !pBuf || nLen < 0 || m_pSave->Write(0, pBuf, nLen) != nLen) return 0;
  // The data size becomes what lies past the code offset: 1000 bytes with an offset of 200 give
  // 800, and 150 bytes give 0.
  head->nDataSize = nLen > head->nCodeOffset ? nLen - head->nCodeOffset : 0;
  return 1;
}

// ---- The tick store's read-back ----

CQLXSave::TickSeries CQLXSave::ReadSeries(const char* pchCode, int nTKType, int& nItems) {
  // The packet is looked up only when a tick store exists; a null packet means nothing is read and
  // the series stays empty with zero items.
  TickSeries series{nullptr, 0, m_pTick ? GetMarketData(pchCode) : nullptr};
  nItems = 0;
  // ReadTick fills size and nItems, and the series owns the returned bytes.
  if (series.packet) series.bytes.reset(m_pTick->ReadTick(nTKType, series.packet, series.size, nItems));
  return series;
}

template <typename T, typename Decode>
T* CQLXSave::DecodeSeries(const TickSeries& series, int& nItems, Decode decode) {
  // The decoder runs only when bytes were read; a null decode result forces the count back to
  // zero.
  T* decoded = series.bytes ? decode(series.bytes.get(), series.size, *series.packet) : nullptr;
  if (!decoded) nItems = 0;
  return decoded;
}

QL_Tick_Packet* CQLXSave::GetDynTickData(const char* pchCode, int& nItems) {
  // Stored blocks have no period table: a negative date says so.
  const int date = m_pMDHead && m_pMDHead->nDate > 0 ? m_pMDHead->nDate : 1;
  return DecodeSeries<QL_Tick_Packet>(
      ReadSeries(pchCode, kTickSeriesTicks, nItems), nItems,
      [&](char* bytes, int size, const QLMarketData_Packet&) {
        // The decoder's extra outputs are not used here.
        int type = 0, preClose = 0, depth = 0;
        int64_t preVolume = 0;
        return CQLSaveData::DecompressTickData(bytes, -date, size, nItems, type, preClose,
                                               preVolume, depth, nullptr, nullptr, nullptr,
                                               nullptr);
      });
}

QL_Minute_Packet* CQLXSave::GetDynMinuteData(const char* pchCode, int& nItems) {
  // Without a head the decoder is given a date of 0.
  const int date = m_pMDHead ? m_pMDHead->nDate : 0;
  return DecodeSeries<QL_Minute_Packet>(
      ReadSeries(pchCode, kTickSeriesMinutes, nItems), nItems,
      [&](char* bytes, int size, const QLMarketData_Packet& packet) {
        int preClose = 0, preSettlement = 0, prePosition = 0;
        int64_t preVolume = 0;
        return CQLSaveData::DecompressNsdDynMinuteData(bytes, size, nItems, date, packet.nType,
                                                       preClose, preVolume, preSettlement,
                                                       prePosition);
      });
}

QL_BrokerQueue_Packet* CQLXSave::GetDynBrokerQueueData(const char* pchCode, int& nItems) {
  return DecodeSeries<QL_BrokerQueue_Packet>(
      ReadSeries(pchCode, kTickSeriesBrokerQueues, nItems), nItems,
      [&](char* bytes, int size, const QLMarketData_Packet& packet) {
        // The decoder takes the code's type from the packet read with the series.
        return CQLSaveData::DecompressNsdDynBrokerData(bytes, packet.nType, size, nItems);
      });
}

QL_Match_Packet* CQLXSave::GetDynMatchData(const char* pchCode, int& nItems) {
  return DecodeSeries<QL_Match_Packet>(
      ReadSeries(pchCode, kTickSeriesMatches, nItems), nItems,
      [&](char* bytes, int size, const QLMarketData_Packet& packet) {
        return CQLSaveData::DecompressNsdDynMatchData(bytes, packet.nType, size, nItems);
      });
}

QL_Step_Packet* CQLXSave::GetDynStepData(const char* pchCode, int& nItems) {
  return DecodeSeries<QL_Step_Packet>(
      ReadSeries(pchCode, kTickSeriesSteps, nItems), nItems,
      [&](char* bytes, int size, const QLMarketData_Packet&) {
        // The packet is not used; the decoder's last argument is 0, as for order queues and orders
        // below.
        return CQLSaveData::DecompressStepData(bytes, size, nItems, 0);
      });
}

QL_OrderQueue_Packet* CQLXSave::GetDynOrderQueueData(const char* pchCode, int& nItems) {
  return DecodeSeries<QL_OrderQueue_Packet>(
      ReadSeries(pchCode, kTickSeriesOrderQueues, nItems), nItems,
      [&](char* bytes, int size, const QLMarketData_Packet&) {
        return CQLSaveData::DecompressOrderQueueData(bytes, size, nItems, 0);
      });
}

QL_Order_Packet* CQLXSave::GetDynOrderData(const char* pchCode, int& nItems) {
  return DecodeSeries<QL_Order_Packet>(
      ReadSeries(pchCode, kTickSeriesOrders, nItems), nItems,
      [&](char* bytes, int size, const QLMarketData_Packet&) {
        return CQLSaveData::DecompressOrderData(bytes, size, nItems, 0);
      });
}

char* CQLXSave::ReadDynSaveData(const char* pchCode, int nTKType, int& nSize, int& nItems) {
  if (nTKType == kTickSeriesMinutes) {
    // Minutes are built from the day's ticks.
    nSize = 0;
    // The decoded ticks are freed when this branch returns, whether or not a minute block is
    // built.
    std::unique_ptr<QL_Tick_Packet[]> ticks(GetDynTickData(pchCode, nItems));
    // The packet is looked up only when ticks were decoded; without both the result is empty.
    QLMarketData_Packet* packet = ticks ? GetMarketData(pchCode) : nullptr;
    if (!packet) return NoSeries<char>(nItems);
    return CreateMinuteSaveDataFromTick(m_pMDHead ? m_pMDHead->nDate : 0, ticks.get(), nSize,
                                        nItems, packet, &m_MarketSet);
  }
  TickSeries series = ReadSeries(pchCode, nTKType, nItems);
  // The size is the stored block's size.
  nSize = series.size;
  if (!series.bytes || nTKType != kTickSeriesTicks || nSize <= kTickVersionOffset ||
      series.bytes[kTickVersionOffset] != kTickVersion2) {
    // Other kinds, and tick blocks of other versions, are handed back as read, and the caller then
    // owns them.
    return series.bytes.release();
  }
  // The widened block is built from the packet's pre-close and pre-volume and the market's
  // settings; the raw block is freed when the series goes out of scope.
  return CreateSaveTickVer2(series.bytes.get(), nSize, series.packet->nPreClose,
                            series.packet->iPreVolume, m_MarketSet.nExchItems,
                            m_MarketSet.nTimeDif, m_MarketSet.nBeginTime, m_MarketSet.nEndTime);
}

// ---- What a recording merge hands to the tick store and the save buffer ----

void CQLXSave::RecordTick(const QLMarketData_Packet* pOldData, QLMarketData_Packet* pdata) {
  // Old and new packets pass to the tick store only when there is one.
  if (m_pTick) m_pTick->WriteTickData(pOldData, pdata);
}

void CQLXSave::RecordNameChange(int record, QLMarketData_Packet* pdata) {
  // Only the recording role with a buffer saves a name change.
  if (m_nProcessorType == kRecordingRole && m_pSave) m_pSave->SaveDynData_NameChanged(record, pdata);
}

void CQLXSave::RecordOrderQueue(int record, QLMarketData_Packet* pfdata,
                                const QLMarketData_Packet* psData) {
  const bool save = m_nProcessorType == kRecordingRole && m_pSave;
  // With neither sink the packet keeps its old queue.
  if (!m_pTick && !save) return;
  // The copy must come before the queue is replaced, since both sinks are given the old packet
  // next to the new one.
  QLMarketData_Packet before = *pfdata;
  pfdata->OrderQueue = psData->OrderQueue;
  if (m_pTick) m_pTick->WriteOrderQueueData(&before, pfdata);
  if (save) m_pSave->SaveDynData_AB50(record, pfdata, &before);
}

void CQLXSave::RecordChange(int record, const QLMarketData_Packet& before,
                            QLMarketData_Packet& work, const QLMarketData_Packet* in) {
  // Hong Kong broker queues, which snapshots do not carry.
  if (in != nullptr && m_MarketSet.nMarketID == MarketId::kHongKong &&
      !TypeClass::IsIndex(work.nType) &&
      TypeClass::Of(work.nType) != TypeClass::kFutures &&
      std::memcmp(&in->OrderQueue.Broker, &work.OrderQueue.Broker,
                  sizeof work.OrderQueue.Broker) != 0) {
    // The old packet is kept so both sinks get old and new; here the buffer is used in any role
    // that has one.
    QLMarketData_Packet previous = work;
    work.OrderQueue.Broker = in->OrderQueue.Broker;
    if (m_pTick) m_pTick->WriteBrokerQueueData(&previous, &work);
    if (m_pSave) m_pSave->SaveDynData_HKSDQ(record, &work, &previous);
  }
  if (m_pSave) {
    QLMarketData_Packet sent = before;  // the encoders bring it up to date
    // The save flags are passed as a long.
    m_pSave->SaveDynData(record, &work, &sent, long(m_iSaveFlags));
  }
}

template <typename Item>
int CQLXSave::ProcessItems(const char* pchCode, const Item* pItems, int nItems) {
  typedef ItemSeries<Item> Series;
  const bool save = m_nProcessorType == kRecordingRole && m_pSave;
  // The packet is looked up only when a sink exists; every rejection below still returns 1.
  QLMarketData_Packet* packet = (m_pTick || save) ? GetMarketData(pchCode) : nullptr;
  if (!packet || !pItems || nItems <= 0) return 1;
  const int kind = Series::kKind;
  // A series is new when the packet has counted none of this kind yet.
  const bool first = packet->nTickItems[kind] <= 0;

  // One raw item per input plus slack: 10 items of 40 bytes give 656 bytes.
  std::vector<char> buffer(size_t(nItems) * sizeof(Item) + kItemSeriesSlack);
  size_t pos = 0;
  // Only a new series starts with the lead byte.
  if (first) buffer[pos++] = kItemSeriesLead;
  // Each item is coded against the one before it, the first of a series
  // against zeros; an item the code cannot carry is left out.
  QLMarketData_Packet running = {};
  // A continued series codes its first item against the last item the packet holds.
  if (!first) Series::Last(running) = Series::Last(*packet);
  int count = 0;
  for (int i = 0; i < nItems; ++i) {
    Item item = pItems[i];
    const int len = Series::Compress(&running, &item, &buffer[pos]);
    // A dropped item does not move the running state, so the next one is coded against the last
    // item kept.
    if (len <= 0) continue;
    pos += size_t(len);
    Series::Last(running) = item;
    ++count;
  }
  // When nothing was coded, neither the sinks nor the packet change.
  if (count == 0 || pos > size_t(INT_MAX)) return 1;

  // The tick store counts what it keeps; otherwise the packet counts, so
  // that the next call codes against the series as the stream has it.
  const bool kept = m_pTick && (m_nProcessorFlags & Series::kFlag) &&
                    m_pTick->SaveTick(kind, packet, buffer.data(), int(pos), count);
  // The count is added as unsigned so an overflowing sum wraps rather than overflowing a signed
  // int.
  if (!kept) packet->nTickItems[kind] = int32_t(uint32_t(packet->nTickItems[kind]) + uint32_t(count));
  // The buffer gets the record's low 16 bits, the item count and the coded length.
  if (save) Series::Save(*m_pSave, RecordOfCode(pchCode), buffer.data(), count, int(pos));
  // The packet always takes the last coded item, so the next call continues from it.
  Series::Last(*packet) = Series::Last(running);
  return 1;
}

int CQLXSave::ProcessStepData(const char* pchCode, const QL_Step_Packet* pStep, int nSteps) {
  return ProcessItems(pchCode, pStep, nSteps);
}

int CQLXSave::ProcessOrderData(const char* pchCode, const QL_Order_Packet* pOrder, int nOrders) {
  return ProcessItems(pchCode, pOrder, nOrders);
}

int CQLXSave::ProcessOrderQueueData(const char* pchCode, const QL_OrderQueue_Packet*, int) {
  // Only the market data lookup is done; the queue items are ignored and the result is always 1.
  GetMarketData(pchCode);
  return 1;
}

// ---- The store image, which is never kept in a file ----

QL_Links_Packet* CQLXSave::GetMDLinked(int) { return nullptr; }

// Reports 1, and nothing is written.
int CQLXSave::SaveDynData2File() { return 1; }

int CQLXSave::LoadBreakPoint() { return 0; }

void CQLXSave::SaveCodeTable(const char*) {}

void CQLXSave::FreeBeakPointMem() {}

QLMarketData_BreakPoint_Head* CQLXSave::GetMarketDataBrekpointHead() { return nullptr; }

int CQLXSave::DoSaveMarketDataBreakpoint(int, int) { return 0; }

// Every out value is zeroed and no breakpoint array is returned.
QLMarketData_Packet* CQLXSave::GetMarketDataBreakpoint(int& nDate, int& nMaxItems, int& nItems,
                                                       int& nSnapShotPos) {
  nDate = nMaxItems = nSnapShotPos = 0;
  return NoSeries<QLMarketData_Packet>(nItems);
}

int CQLXSave::SaveMarketDataBreakpoint(int nSnapShotPos, int, int bForce) {
  // Other roles give -1 and a store without a market head gives -3; otherwise the result is
  // DoSaveMarketDataBreakpoint's, which is 0.
  if (m_nProcessorType != kRecordingRole && m_nProcessorType != kClientRole) return -1;
  if (!m_pMDHead) return -3;
  return DoSaveMarketDataBreakpoint(nSnapShotPos, bForce);
}

int CQLXSave::SaveMarketDataBreakpoint() {
  const QLXSaveData_Head* head = GetQLXSaveDataHead();
  if (!head) return -1;
  // The snapshot position passed is the data size less the code size; without a head the result is
  // -1.
  return SaveMarketDataBreakpoint(head->nDataSize - head->nCodeSize, 0, 0);
}

int CQLXSave::RestoreMarketDataBreakpoint() { return 0; }
