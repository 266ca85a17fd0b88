/*
 * Segments of the server's answer are gathered in a reassembly buffer until every byte is in, then
 * Decode turns the whole table into a store opened anew through the manager; the snapshot rebuild
 * calls the same Decode. Readiness, date, count and the left-out count are set only after the
 * store accepts the entries, and GetCodeTable reads the entries back from the manager's store
 * rather than from the decode. The per-security vector is grown on demand by key and emptied
 * whenever ServeStore sees another store number.
 */
#include "client/CodeTables.h"

#include <glog/logging.h>

#include <algorithm>
#include <cstring>

#include "QLSave/TradeDataManager.h"
#include "client/QLXAPIUtil.h"
#include "client/TextFields.h"
#include "common/LittleEndian.h"
#include "schemas/QLXMsgs.pb.h"

namespace {

// What a store's failure to take a table is reported with.
constexpr char kNoStore[] = "dynData.get()";
// Logged when the decoder yields no entry; kStoreRefused is logged when the store's Create fails.
constexpr char kNoEntry[] = "0";
constexpr char kStoreRefused[] = "bRet";

// A key without '-' makes find return npos, so the whole key is the market code.
std::string MarketCodeOf(const std::string& key) { return key.substr(0, key.find('-')); }

// The tables made so far in the process: each new one's serial.
std::atomic<uint64_t> g_nTables(0);

}  // namespace

// Pre-increment makes the first table's serial 1, so no table has serial 0.
CodeTable::CodeTable(const std::string& key)
    : m_strMarketKey(key),
      m_nSerial(++g_nTables),
      m_strMarket(MarketCodeOf(key)),
      m_nDate(0),
      m_nCount(0),
      m_nCodesLeftOut(0),
      m_bReady(false),
      m_nStores(0) {}

CodeTable::~CodeTable() = default;

CodeTable::SegmentResult CodeTable::SavaCodeTable(const QLXMsgs::CodeTableResV3& answer,
                                                  CTradeDataManager& manager) {
  const std::string& segment = answer.code_table_seg();
  const int64_t size = answer.code_table_size();
  const int64_t pos = answer.code_data_pos();
  if (size < kMinTableSize || size > kMaxTableSize) {
    // No table of that size can be decoded. Its first segment fails the
    // market, once an answer: not every segment asks for the table again.
    LOG(ERROR) << "code table of " << m_strMarketKey << " announced with " << size << " bytes";
    m_pAssembly.reset();
    return pos == 0 ? kMalformed : kIncomplete;
  }
  // Checked in 64 bits: with a 200-byte table, a 60-byte segment at position 150 reaches 210 and
  // is dropped.
  if (pos < 0 || pos + int64_t(segment.size()) > size) {
    LOG(WARNING) << "code-table segment of " << m_strMarketKey << " outside its table: position "
                 << pos << ", " << segment.size() << " bytes, table " << size << " bytes";
    return kIncomplete;
  }
  // A partial table of another announced size is discarded rather than mixed with the new one.
  if (!m_pAssembly || pos == 0 || m_pAssembly->Total() != size)
    m_pAssembly.reset(new CReassemblyBuffer(size));
  m_pAssembly->Put(pos, segment.data(), int64_t(segment.size()));
  if (!m_pAssembly->IsComplete()) return kIncomplete;
  // Moving the buffer out leaves no assembly, so the next segment starts a new table; the bytes
  // are freed when Decode returns.
  const std::unique_ptr<CReassemblyBuffer> table = std::move(m_pAssembly);
  return Decode(table->Bytes(), int(size), answer.code_date(), manager);
}

bool CodeTable::ReCreateDynDataForSnapshot(const char* pSnapshot, int codeSize, int nDate,
                                           CTradeDataManager& manager) {
  return Decode(pSnapshot, codeSize, nDate, manager) == kCompleted;
}

CodeTable::SegmentResult CodeTable::Decode(const char* pTable, int nSize, int nDate,
                                           CTradeDataManager& manager) {
  // The head must be whole, since the item count at offset 10 and the book bytes at 26 and 27 are
  // read from it.
  if (nSize < kMinTableSize) {
    LOG(ERROR) << "code table of " << m_strMarketKey << " shorter than its head: " << nSize;
    return kMalformed;
  }
  // A fresh store for the table: the data thread may still read the old one.
  manager.CloseDynData(m_strMarketKey);
  std::shared_ptr<CDynData> store = manager.OpenDynData(m_strMarketKey);
  // Counted before the null check, so StoreNumber changes on every decode attempt, even one whose
  // store could not be opened.
  ++m_nStores;
  if (!store) {
    LOG(ERROR) << kNoStore;
    return kNotStored;
  }
  std::shared_ptr<CQLXUnSave> save = store->GetQLXSave();
  QLXMarketExchangeSet* set = save->GetMarketSet();
  set->nAskBidDeeps = int8_t(pTable[kAskBidDeepsOffset]);
  set->nAskBidFlags = int8_t(pTable[kAskBidFlagsOffset]);
  int count = 0;
  // The returned array is owned by codes and freed with delete[] on every return path.
  std::unique_ptr<QL_Code_Packet[]> codes(save->DecompressCodeTable(
      const_cast<char*>(pTable) + kBlockOffset, nSize - kBlockOffset, count));
  LOG(INFO) << "Decode Recv CodeTable Count:" << count;
  if (!codes) {
    LOG(ERROR) << "code table of " << m_strMarketKey << " cannot be decoded";
    return kMalformed;
  }
  if (count <= 0) {
    LOG(ERROR) << kNoEntry;
    return kNotStored;
  }
  if (!store->Create(nDate, codes.get(), count)) {
    LOG(ERROR) << kStoreRefused;
    return kNotStored;
  }
  store->SetProcessedSize(0);
  m_nDate = nDate;
  m_nCount = count;
  // The decoder keeps the entries that record numbers can number.
  const int announced = int32_t(LittleEndian::Read32(pTable + kItemsOffset));
  // Only when the decoder stopped at exactly kQLMaxCodeItems entries: if the head announces 10
  // more than that, 10 are left out; in every other case the count is 0.
  m_nCodesLeftOut = count == kQLMaxCodeItems && announced > count ? announced - count : 0;
  // Set after date and count, so a reader that sees the table ready also sees them.
  m_bReady = true;
  return kCompleted;
}

bool CodeTable::GetCodeTable(QLX_CODE** ppCodes, unsigned* pCount, CTradeDataManager& manager) {
  if (!m_bReady) return false;
  std::shared_ptr<CDynData> store = manager.GetDynData(m_strMarketKey);
  if (!store) return false;
  int count = 0;
  const QL_Code_Packet* codes = store->GetQLXSave()->GetCodeTable(count);
  if (codes == nullptr || count <= 0) return false;
  QLX_CODE* out = new QLX_CODE[size_t(count)];
  for (int i = 0; i < count; ++i) {
    QLX_CODE& code = out[i];
    std::memset(&code, 0, sizeof code);
    std::string koraCode = QLXAPIUtil::GetKoraCode(codes[i].chCode, m_strMarket);
    // The Kora code is upper-cased before it is copied; the other fields are copied as the store
    // holds them.
    strUpper(koraCode);
    CopyTextField(code.szKoraCode, koraCode, 31);
    CopyTextField(code.szMarket, m_strMarket, 7);
    CopyTextField(code.szCode, codes[i].chCode, 31);
    CopyTextField(code.szCNName, codes[i].chName, 31);
    code.nType = codes[i].nType;
  }
  *ppCodes = out;
  *pCount = unsigned(count);
  return true;
}

CodeTable::Security& CodeTable::SecurityOf(uint16_t key) {
  // Key 5 on an empty vector makes six entries, keys 0 to 5, all empty.
  if (key >= m_securities.size()) m_securities.resize(size_t(key) + 1);
  return m_securities[key];
}

QLX_CODE_INFO* CodeTable::GetCodeInfo(int key) {
  return key >= 0 && key < int(m_securities.size()) ? m_securities[size_t(key)].info.get()
                                                    : nullptr;
}

int CodeTable::AddNewCodeInfo(QLX_CODE_INFO* info, int key) {
  // Owned from the start, so the record is freed on the -1 return and when the slot is taken.
  std::unique_ptr<QLX_CODE_INFO> record(info);
  if (key < 0 || key > UINT16_MAX) return -1;
  std::unique_ptr<QLX_CODE_INFO>& slot = SecurityOf(uint16_t(key)).info;
  if (!slot) slot = std::move(record);  // a key already present keeps its record
  return 0;
}

void CodeTable::ClearCodeInfoMap() {
  for (Security& security : m_securities) security.info.reset();
}

const DataRecords::RecordCodes& CodeTable::CodesOf(uint16_t key,
                                                   const QLMarketData_Packet& security,
                                                   const std::string& market) {
  // Another market code invalidates every entry's codes at once, not only this key's.
  if (market != m_codesMarket) {
    for (Security& known : m_securities) known.codes = DataRecords::RecordCodes();
    m_codesMarket = market;
  }
  DataRecords::RecordCodes& codes = SecurityOf(key).codes;
  // An empty code means the codes were never built for this store and market.
  if (codes.code.empty()) codes = DataRecords::CodesOf(security, market);
  return codes;
}

void CodeTable::ServeStore(uint64_t nStore) {
  // The same store keeps its records; any other store number empties the vector, records and codes
  // alike.
  if (nStore == m_nServedStore) return;
  m_nServedStore = nStore;
  m_securities.clear();
}
