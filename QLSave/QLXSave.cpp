/*
 * Keeps one market's store of security packets, handed out in blocks of 5000 by a block manager,
 * with the store head in record 0's slot and securities from record 2 on. SetProcessorType and
 * then SetQLDynDataDir fix the market settings and the .md and .tk paths and configure the block
 * manager. OpenQLDynData then reloads and checks an existing store, or CreateQLDynData builds one
 * from a code table. Both paths rebuild the code table, point m_pMDHead into the image, rebuild
 * the tick store that holds that pointer, and open the save data. Free helpers compute a CRC, copy
 * code entries into packets and widen a tick buffer's head.
 */
#include "QLSave/QLXSave.h"

#include <glog/logging.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/LittleEndian.h"

namespace {

constexpr int kMagicCode = 981116;
// 1616 bytes per packet. With 5000 packets per block a block is 8,080,000 bytes, so the 6 GiB cap
// below comes to 797 whole blocks plus one, 798 in all.
constexpr uint32_t kPacketSize = sizeof(QLMarketData_Packet);
constexpr int kPacketsPerBlock = 5000;
constexpr int kTickBlockSize = 8000;
constexpr int kTickPacketSize = 8192;
// At most 6 GiB of packets, plus one block.
constexpr uint32_t kMaxBlocks =
    uint32_t((uint64_t(6) << 30) / (uint64_t(kPacketSize) * kPacketsPerBlock) + 1);
constexpr int kMaxBookDepth = 10;

// Record numbers are 16-bit: an entry's number modulo 65536, sign kept.
inline int RecordOf(const QL_Code_Packet& entry) { return entry.nRecord % 65536; }

// chMarket need not end in a NUL when all four bytes are used, so the length is capped at 4.
inline int MarketCodeLen(const char* chMarket) { return int(strnlen(chMarket, 4)); }

// snprintf cuts the name to 259 characters and always ends it with a NUL, so a long directory
// gives a cut path rather than an overrun.
void CopyName(char (&field)[260], const std::string& name) {
  std::snprintf(field, sizeof field, "%s", name.c_str());
}

// The marker is copied with its NUL (15 bytes) and the other fields stay zero. LoadMarketData
// compares a loaded head's remark and magic against this template.
constexpr QLMarketData_Head TemplateHead() {
  QLMarketData_Head head{};
  const char marker[] = "QL Market Data";
  for (size_t i = 0; i < sizeof marker; ++i) head.chQLRemark[i] = marker[i];
  head.nHeadSize = sizeof(QLMarketData_Head);
  head.nMagicCode = kMagicCode;
  head.nStatus = 1;
  return head;
}

}  // namespace

const QLMarketData_Head TS_FileHead = TemplateHead();

// Works bit by bit, highest bit first, with polynomial 0x1021 and a start value of 0. Example: the
// single byte 0x01 leaves a running value of 0x11021. The result is then 0x2100 | 0x110 = 0x2110.
// Empty input gives 0.
int CalCRC(const char* pData, int nDataLen) {
  uint32_t value = 0;
  for (int i = 0; i < nDataLen; ++i) {
    value ^= uint32_t(static_cast<unsigned char>(pData[i])) << 8;
    for (int bit = 0; bit < 8; ++bit) value = (value & 0x8000) ? (value << 1) ^ 0x1021 : value << 1;
  }
  // The running value is never cut to 16 bits; the result swaps its low byte
  // above the rest, shifted with its sign.
  const int32_t v = int32_t(value);
  return int32_t(uint32_t(v & 0xFF) << 8) | (v >> 8);
}

// Zeroes the whole packet first, so everything not copied here starts at 0. Does nothing if either
// pointer is null.
void SetCodeInfoToMDDataBuffer(const QL_Code_Packet* pCode, QLMarketData_Packet* pMDData) {
  if (!pMDData || !pCode) return;
  std::memset(pMDData, 0, sizeof *pMDData);
  std::memcpy(pMDData->chCode, pCode->chCode, sizeof pMDData->chCode);
  std::memcpy(pMDData->chName, pCode->chName, sizeof pMDData->chName);
  std::memcpy(pMDData->chNameEng, pCode->chNameEng, sizeof pMDData->chNameEng);
  pMDData->guid = pCode->guid;
  pMDData->nID = pCode->nID;
  pMDData->nType = pCode->nType;
  pMDData->chDec = pCode->chDec;
  pMDData->nLotSize = pCode->nLotSize;
  // The entry gives the unit as a count, the packet as a power of ten. Any unit not listed,
  // including 1, maps to 0.
  switch (pCode->chVol) {
    case 10: pMDData->chVol = 1; break;
    case 100: pMDData->chVol = 2; break;
    case 232: pMDData->chVol = 3; break;
    default: pMDData->chVol = 0; break;
  }
}

// pCompress[0] is the length of the input head and must be 1 to nSize-1. Output: the head, padded
// to at least 12 bytes, with the previous close at byte 4 and the low 32 bits of the previous
// volume at byte 8. Then one byte holding the period count in bits 0-3 and nTimeDif above them.
// Then a 16-bit begin and end per period, then the input's remaining bytes. Example: inHead 8,
// nSize 100, two periods gives 12 + 1 + 8 + 92 = 113. The caller frees the result with delete[].
char* CreateSaveTickVer2(const char* pCompress, int& nSize, int nPreClose, int64_t nPreVolume,
                         int nExchItems, int nTimeDif, const short* BeginTime,
                         const short* EndTime) {
  if (!pCompress) return nullptr;
  const int inHead = static_cast<unsigned char>(pCompress[0]);
  if (inHead == 0 || inHead >= nSize) return nullptr;
  // The head holds at least the previous close and volume (bytes 4 to 11).
  const int outHead = std::max(inHead, 12);
  // Periods are written only when both time arrays are given, and never more than the eight a head
  // can hold.
  const int periods = (BeginTime && EndTime) ? std::clamp(nExchItems, 0, 8) : 0;
  const int tail = nSize - inHead;
  const int outLen = outHead + 1 + 4 * periods + tail;

  // Zero-filled, so when inHead is under 12 the padding bytes left unwritten stay 0.
  char* out = new char[outLen]();
  std::memcpy(out, pCompress, inHead);
  out[0] = char(outHead);
  const uint32_t preVolume = uint32_t(uint64_t(nPreVolume));
  LittleEndian::Write32(out + 4, uint32_t(nPreClose));
  LittleEndian::Write32(out + 8, preVolume);
  out[outHead] = char((unsigned(periods) & 0x0F) | (unsigned(nTimeDif) << 4));
  char* p = out + outHead + 1;
  for (int j = 0; j < periods; ++j) {
    LittleEndian::Write16(p, uint16_t(BeginTime[j]));
    LittleEndian::Write16(p + 2, uint16_t(EndTime[j]));
    p += 4;
  }
  std::memcpy(p, pCompress + inHead, tail);
  nSize = outLen;
  return out;
}

CQLXSave::CQLXSave()
    : m_MarketSet(),
      m_nProcessorType(0),
      m_nProcessorFlags(0),
      m_nDynDate(0),
      m_pMDHead(nullptr),
      m_chMDFile(),
      m_chTKFile(),
      m_chDynDir(),
      m_chSVFile(),
      m_chDBFFile(),
      m_MDHead(),
      m_bInSharedMem(false),
      m_nTickBlockSize(kTickBlockSize),
      m_nMDBlockSize(kPacketsPerBlock),
      m_iSaveFlags(0),
      m_pMdBlockMgr(new CBlockMgr) {}

CQLXSave::~CQLXSave() = default;

// Passes the current .md path, the shared-memory flag, the packet size, packets per block and the
// block cap. Run it again whenever one of these changes. Does nothing once FreeMarketDataMem has
// dropped the manager.
void CQLXSave::ConfigureBlocks() {
  if (!m_pMdBlockMgr) return;
  m_pMdBlockMgr->SetBlockInfo(m_chMDFile, m_bInSharedMem, kPacketSize, uint32_t(m_nMDBlockSize),
                              kMaxBlocks);
}

// A null set resets the settings to zero. Always returns 1. Call this before SetQLDynDataDir,
// which builds the file key from these settings.
int CQLXSave::SetProcessorType(const QLXMarketExchangeSet* pMarketSet, int nProcessorType,
                               int nProcessorFlags, int bMemMDFlag) {
  if (pMarketSet) {
    m_MarketSet = *pMarketSet;
  } else {
    m_MarketSet = QLXMarketExchangeSet();
  }
  m_nProcessorType = nProcessorType;
  m_nProcessorFlags = nProcessorFlags;
  m_bInSharedMem = bMemMDFlag != 0;
  m_nTickBlockSize = kTickBlockSize;
  m_nMDBlockSize = kPacketsPerBlock;
  ConfigureBlocks();
  return 1;
}

int CQLXSave::GetProcessorType() { return m_nProcessorType; }

int CQLXSave::SetQLDynDataDir(const char* pchDynDir) {
  if (!pchDynDir) return -1;
  int result = -2;
  // Only the first directory sets the paths; later calls keep them and return -2. Example: market
  // "AB", level 2, test flag 0 gives <dir>\AB-2-0\AB-2-0.md.
  if (m_chDynDir[0] == '\0') {
    CopyName(m_chDynDir, pchDynDir);
    // <dir>\<key>\<key>.tk and .md, the key being market-level-number.
    const std::string key = std::string(m_MarketSet.chMarket, MarketCodeLen(m_MarketSet.chMarket)) +
                            "-" + std::to_string(m_MarketSet.nDataLevel) + "-" +
                            std::to_string(m_MarketSet.nTestFlag);
    const std::string base = std::string(m_chDynDir) + "\\" + key + "\\" + key;
    CopyName(m_chTKFile, base + ".tk");
    CopyName(m_chMDFile, base + ".md");
    result = 0;
  }
  ConfigureBlocks();
  return result;
}

// Returns -3 while no directory has been set; otherwise returns the result of LoadMarketData.
int CQLXSave::OpenQLDynData() { return m_chMDFile[0] == '\0' ? -3 : LoadMarketData(); }

// Returns -1 if the image is missing or its head fails a check; m_pMDHead is then left as it was.
// On success returns the stored date.
int CQLXSave::LoadMarketData() {
  if (!m_pMdBlockMgr || !m_pMdBlockMgr->Load()) return -1;
  auto* image = reinterpret_cast<QLMarketData_Head*>(m_pMdBlockMgr->GetItem(0));
  m_MDHead = *image;
  const bool valid =
      std::strncmp(m_MDHead.chQLRemark, TS_FileHead.chQLRemark, sizeof m_MDHead.chQLRemark) == 0 &&
      m_MDHead.nMagicCode == kMagicCode &&
      std::strncmp(m_MDHead.chMarket, m_MarketSet.chMarket, sizeof m_MDHead.chMarket) == 0 &&
      m_MDHead.nItems > 0 && m_MDHead.nItems <= kQLMaxCodeItems &&
      m_MDHead.nItemSize == int(kPacketSize);
  if (!valid) return -1;
  m_pMDHead = image;

  // The code table is rebuilt from packets in records 2 to nItems+1, and each entry is numbered by
  // its slot.
  std::vector<QL_Code_Packet> codes(m_MDHead.nItems);
  for (int i = 0; i < m_MDHead.nItems; ++i) {
    const QLMarketData_Packet* packet = GetMarketData(i + 2);
    if (!packet) return -1;
    QL_Code_Packet& entry = codes[i];
    std::memcpy(entry.chCode, packet->chCode, sizeof entry.chCode);
    std::memcpy(entry.chName, packet->chName, sizeof entry.chName);
    std::memcpy(entry.chNameEng, packet->chNameEng, sizeof entry.chNameEng);
    entry.nType = packet->nType;
    entry.nLotSize = packet->nLotSize;
    entry.nID = packet->nID;
    entry.guid = packet->guid;
    entry.chDec = packet->chDec;
    // The packet keeps the volume unit as a power of ten, the entry as units.
    static const unsigned char kUnits[4] = {1, 10, 100, 232};
    // A power outside 0 to 3 gives a unit of 1.
    entry.chVol = packet->chVol >= 0 && packet->chVol <= 3 ? kUnits[int(packet->chVol)] : 1;
    entry.chUnicodeFlag = packet->chUnicodeFlag;
    std::memcpy(entry.chCurrencyCode, packet->chCurrencyCode, sizeof entry.chCurrencyCode);
    entry.nRecord = i + 2;
  }
  // m_pMDHead is set above, before the tick store is built, because the new CMemTick is given that
  // head pointer.
  CreateCodeTable(codes.data(), int(codes.size()), 1);
  ReplaceTickStore();
  if (m_pTick) m_pTick->LoadTickData();
  OpenQLSaveData();
  return m_MDHead.nDate;
}

// Entries past 65533 are dropped, with a log line. The head is rebuilt from the template and the
// market set, so any head already in the image is overwritten. Returns -1 if the block manager is
// absent or cannot load.
int CQLXSave::CreateQLDynData(int nDate, const QL_Code_Packet* pCodeTable, int nCodeItems) {
  if (nCodeItems > kQLMaxCodeItems) {
    LOG(ERROR) << "code table of " << nCodeItems << " entries cut to " << kQLMaxCodeItems
               << ": record numbers are 16-bit";
    nCodeItems = kQLMaxCodeItems;
  }
  CreateCodeTable(pCodeTable, nCodeItems, 1);
  m_nDynDate = nDate;
  if (m_chDBFFile[0] != '\0') SaveCodeTable(m_chDBFFile);
  if (!m_pMdBlockMgr || !m_pMdBlockMgr->Load()) return -1;

  m_MDHead = TS_FileHead;
  m_MDHead.nItemSize = kPacketSize;
  m_MDHead.nIndexs = 0;
  m_MDHead.nDate = nDate;
  m_MDHead.nDataLevel = m_MarketSet.nDataLevel;
  m_MDHead.nMarketID = m_MarketSet.nMarketID;
  // Takes the size of the table CreateCodeTable built, not the caller's count.
  m_MDHead.nItems = m_nCodeItems;
  m_MDHead.nFlags = m_MarketSet.nMDFlags;
  std::memcpy(m_MDHead.chMarket, m_MarketSet.chMarket, sizeof m_MDHead.chMarket);
  m_MDHead.nTickPacketSize = kTickPacketSize;
  m_MDHead.nBreakPointID = std::rand();
  // The depth may come from a server's code-table head as a signed byte; the
  // book arrays hold ten levels.
  m_MDHead.nAskBidDeeps = std::clamp(m_MarketSet.nAskBidDeeps, 0, kMaxBookDepth);
  m_MDHead.nAskBidFlags = m_MarketSet.nAskBidFlags;
  m_MDHead.nExchItems = m_MarketSet.nExchItems;
  m_MDHead.nTimeDif = m_MarketSet.nTimeDif;
  std::memcpy(m_MDHead.nBeginTime, m_MarketSet.nBeginTime, sizeof m_MDHead.nBeginTime);
  std::memcpy(m_MDHead.nEndTime, m_MarketSet.nEndTime, sizeof m_MDHead.nEndTime);
  // Keeps the last four digits of the date times 100. Example: 12345678 gives 567800.
  m_MDHead.nLoadTimes = (nDate % 10000) * 100;

  // Packets follow the record numbers of the entries (the server's order),
  // while the table is sorted by code. Records 0 and 1 are not securities.
  int misnumbered = 0;
  // LoadMarketData later reads records 2 to nItems+1, so every packet is found on reload only when
  // the entries' numbers run on without gaps from 2.
  for (int i = 0; i < m_nCodeItems; ++i) {
    const QL_Code_Packet& entry = m_pCode[i];
    const int record = RecordOf(entry);
    if (record < 2) {
      ++misnumbered;
      continue;
    }
    SetCodeInfoToMDDataBuffer(&entry, GetMarketData(record));
  }
  if (misnumbered > 0) {
    LOG(ERROR) << misnumbered << " code-table entries with record numbers below 2 get no packet";
  }

  // The 440-byte head is written into record 0's 1616-byte slot, and m_pMDHead stays pointed
  // there.
  m_pMDHead = reinterpret_cast<QLMarketData_Head*>(GetMarketData(0));
  *m_pMDHead = m_MDHead;
  SaveDynData2File();
  ReplaceTickStore();
  OpenQLSaveData();
  return 0;
}

// The new security takes the record after the existing ones. Example: with 100 items it gets
// record 102. Returns AddQLSCode's count, or its negative error.
int CQLXSave::AddCode(const QL_Code_Packet* pCode) {
  if (!pCode) return -1;
  if (m_nCodeItems >= kQLMaxCodeItems || m_MDHead.nItems >= kQLMaxCodeItems) {
    LOG(ERROR) << "code " << std::string(pCode->chCode, strnlen(pCode->chCode, sizeof pCode->chCode))
               << " not added: the market already holds " << kQLMaxCodeItems << " codes";
    return -1;
  }
  const int count = AddQLSCode(pCode);
  if (count < 0) return count;
  const int record = m_MDHead.nItems + 2;
  QLMarketData_Packet* packet = GetMarketData(record);
  SetCodeInfoToMDDataBuffer(pCode, packet);
  // Only the recording role with a save object passes the new packet on to the save code.
  if (m_nProcessorType == kRecordingRole && m_pSave && packet) {
    m_pSave->SaveCodeInfo(record, packet);
    m_pSave->SaveHisInfo(record, packet);
    m_pSave->SaveSSEInfo(record, packet);
  }
  ++m_MDHead.nItems;
  // Both the local copy and the image head are counted, so the two stay equal.
  if (m_pMDHead) ++m_pMDHead->nItems;
  return count;
}

// Record 0 is the head's slot, so use the code lookup below to reach securities only.
QLMarketData_Packet* CQLXSave::GetMarketData(int nRecord) {
  if (nRecord < 0 || !m_pMdBlockMgr) return nullptr;
  return reinterpret_cast<QLMarketData_Packet*>(m_pMdBlockMgr->GetItem(uint64_t(nRecord)));
}

QLMarketData_Packet* CQLXSave::GetMarketData(const char* pchCode) {
  const QL_Code_Packet* entry = SearchCode(pchCode);
  // Entries numbered below 2 give null, so a lookup never returns the head slot as a security.
  if (!entry || RecordOf(*entry) < 2) return nullptr;
  return GetMarketData(RecordOf(*entry));
}

QLXMarketExchangeSet* CQLXSave::GetMarketSet() { return &m_MarketSet; }

QLMarketData_Head* CQLXSave::GetMarketDataHead() { return m_pMDHead; }

// Returns the value written, or 0 when no image is open; the other setters below work the same
// way.
int CQLXSave::SetLastLoadTimes(int nLoadTimes) {
  return m_pMDHead ? (m_pMDHead->nLoadTimes = nLoadTimes) : 0;
}

int CQLXSave::GetLastLoadTimes() { return m_pMDHead ? m_pMDHead->nLoadTimes : 0; }

int CQLXSave::SetMDDataStatus(int nStatus) { return m_pMDHead ? (m_pMDHead->nStatus = nStatus) : 0; }

int CQLXSave::GetMDDataStatus() { return m_pMDHead ? m_pMDHead->nStatus : 0; }

// Unlike the other setters, returns the previous version.
int CQLXSave::SetDataVersion(int nVersion) {
  if (!m_pMDHead) return 0;
  const int previous = m_pMDHead->nDataVersion;
  m_pMDHead->nDataVersion = nVersion;
  return previous;
}

int CQLXSave::GetDataVersion() { return m_pMDHead ? m_pMDHead->nDataVersion : 0; }

// Flags are only ever added here, never cleared; returns the combined set.
int64_t CQLXSave::SetSaveFlags(int64_t iFlags) { return m_iSaveFlags |= iFlags; }

// Always returns 0; any count whose source is missing is set to 0.
int CQLXSave::GetMDMemInfo(int& nBlocks, int& nTotalItems, int& nBufferItems) {
  nBlocks = m_pMdBlockMgr ? int(m_pMdBlockMgr->GetBlockCount()) : 0;
  nTotalItems = m_pMDHead ? m_pMDHead->nItems : 0;
  nBufferItems = m_pMdBlockMgr ? int(m_pMdBlockMgr->GetItemCapacity()) : 0;
  return 0;
}

void CQLXSave::FreeTick() { m_pTick.reset(); }

void CQLXSave::FreeSave() { m_pSave.reset(); }

void CQLXSave::ReplaceTickStore() {
  // Only a store with tick flags keeps tick series; they live beside the
  // image head.
  m_pTick.reset();
  // m_pMDHead must already point into the image, since the new store is handed it.
  if (m_pMDHead && (m_nProcessorFlags & kTickStoreFlags)) {
    m_pTick.reset(new CMemTick(m_chTKFile, m_pMDHead, &m_MarketSet, m_nProcessorType,
                               m_nProcessorFlags, m_bInSharedMem, m_nTickBlockSize));
  }
}

void CQLXSave::FreeMarketDataMem() {
  m_pTick.reset();  // it points into the head
  // Nothing here makes a new manager, so after this LoadMarketData returns -1 and GetMarketData
  // returns null.
  m_pMdBlockMgr.reset();
  m_pMDHead = nullptr;
}

// Copies up to min(nItems, 65533) packets into records 2 on, stopping at the first record with no
// slot. The item count is set to the number copied, which is also returned.
int CQLXSave::RestoreMarketDataBreakpoint(const QLMarketData_Packet* pMDDataBP, int nItems) {
  if (!pMDDataBP || nItems <= 0) return 0;
  nItems = std::min(nItems, kQLMaxCodeItems);
  int copied = 0;
  for (; copied < nItems; ++copied) {
    QLMarketData_Packet* packet = GetMarketData(copied + 2);
    if (!packet) break;
    *packet = pMDDataBP[copied];
    // A packet with a nonzero first tick count is marked as holding a decoded book, so the blocks
    // after it decode as deltas. Head and tail positions are cleared so no packet points at tick
    // entries from the image.
    packet->nTranslateFlag = packet->nTickItems[0] > 0 ? kBookReady : 0;
    std::memset(packet->nTickHead, 0, sizeof packet->nTickHead);
    std::memset(packet->nTickTail, 0, sizeof packet->nTickTail);
  }
  m_MDHead.nItems = copied;
  if (m_pMDHead) m_pMDHead->nItems = copied;
  return copied;
}
