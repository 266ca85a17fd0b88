// One market's code table on one server connection: it assembles the
// segments of the server's code-table answer, decodes a complete table into
// a fresh store of the market, rebuilds the store from the code table that
// heads a snapshot, exports the table as QLX_CODE entries, and keeps the
// per-security QLX_CODE_INFO records that delivered data records point to.
//
// A market's agent owns its CodeTable through a shared pointer; a new one
// replaces it whenever the market is cleared. Holders of a reference (a
// formatter in the middle of a record, a handed run waiting for delivery)
// keep the old table and its QLX_CODE_INFO records alive until they let go.
//
// Per security, by the low 16 bits of its record number, the table keeps
// what every delivered record of the security carries: its QLX_CODE_INFO
// (built by the formatters from the security's first snapshot) and its two
// codes (built the first time a record of it is formatted). A record number
// names one security for the life of a store (new codes get new numbers),
// and a complete table is decoded into a store of its own, whose numbers may
// name other securities: so these records hold for one store, told by its
// number (StoreNumber), and the delivery drops them when it delivers records
// of another (ServeStore).
//
// Threads and locks: assembly runs on the connection's receive thread only;
// the snapshot rebuild on its data thread; the per-security records are
// read and written only where the open instance delivers, under its notify
// lock (the connection's data thread with one connection, with several
// whichever data thread delivers the handed runs); the export on
// application threads. The calls that
// take a store manager REQUIRE the connection's store lock, held by the
// caller. A complete table is always decoded into a store opened anew for it
// (the old one lives on while the data thread still holds it), so the data
// thread is the only writer of any store it reads. Readiness, date and count
// are atomics.
#ifndef CLIENT_CODETABLES_H_
#define CLIENT_CODETABLES_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "client/QLXAPI.h"
#include "client/RecordCodes.h"
#include "netframe/RZTelePacket.h"

class CTradeDataManager;
namespace QLXMsgs {
class CodeTableResV3;
}  // namespace QLXMsgs

class CodeTable {
 public:
  // What a code-table segment did.
  enum SegmentResult {
    kIncomplete,  // stored (or dropped as outside the table); more to come
    kCompleted,   // the table is complete and its market's store was built
    kMalformed,   // the table is complete but cannot be decoded, or its first
                  // segment announces a size no table can have (logged)
    kNotStored,   // complete, but the store refused it (logged); not ready
  };

  // The assembled table: the two bytes 0xFF 0xFF, then the code-table block
  // whose head holds the number of entries (offset 10 of the table), the
  // book depth (offset 26) and the book flags (offset 27).
  static constexpr int kBlockOffset = 2;
  static constexpr int kMinTableSize = 2 + 104;
  static constexpr int kItemsOffset = 10;
  static constexpr int kMaxTableSize = 64 << 20;
  static constexpr int kAskBidDeepsOffset = 26;
  static constexpr int kAskBidFlagsOffset = 27;

  explicit CodeTable(const std::string& key);
  ~CodeTable();
  CodeTable(const CodeTable&) = delete;
  CodeTable& operator=(const CodeTable&) = delete;

  // One segment of the server's answer (receive thread). A segment at
  // position 0, or of another announced size, starts the table anew; a
  // segment outside the announced table is dropped; the table completes
  // when every byte has arrived. REQUIRES the store lock.
  SegmentResult SavaCodeTable(const QLXMsgs::CodeTableResV3& answer, CTradeDataManager& manager);

  // Rebuilds the market's store from the code table of codeSize bytes that
  // heads a snapshot (data thread). False when it cannot be decoded or
  // stored (logged). REQUIRES the store lock.
  bool ReCreateDynDataForSnapshot(const char* pSnapshot, int codeSize, int nDate,
                                  CTradeDataManager& manager);

  // A new array of the table's entries in store order, which the caller
  // releases with delete[]; false (nothing allocated) when the table is not
  // ready or its store holds no entry. REQUIRES the store lock.
  bool GetCodeTable(QLX_CODE** ppCodes, unsigned* pCount, CTradeDataManager& manager);

  // The per-security records, by key: the low 16 bits of the record number.
  // The table owns the code information it is given; a key that already has
  // one keeps it and the new record is freed, and a key outside 0 to 65,535
  // is refused (-1, the record freed). Under the notify lock.
  QLX_CODE_INFO* GetCodeInfo(int key);
  int AddNewCodeInfo(QLX_CODE_INFO* info, int key);
  void ClearCodeInfoMap();
  // The codes of the security with this key, built from its stored record
  // and the market code when first asked for, and built again for another
  // market code. The reference holds until the next call.
  const DataRecords::RecordCodes& CodesOf(uint16_t key, const QLMarketData_Packet& security,
                                          const std::string& market);

  // The store the table was last decoded into, by number: read with the
  // store under the store lock.
  uint64_t StoreNumber() const { return m_nStores.load(); }
  // The records about to be delivered were decoded into the store of this
  // number: the per-security records of another store are dropped. Under
  // the notify lock.
  void ServeStore(uint64_t nStore);
  // Tells this table from every other made in the process: a market's
  // stream on a connection starts anew with each table.
  uint64_t Serial() const { return m_nSerial; }

  bool IsReady() const { return m_bReady.load(); }
  int GetCount() const { return m_nCount.load(); }
  // Entries of the decoded table beyond what record numbers can number
  // (kQLMaxCodeItems): the store holds the others, and no record of these
  // can reach it.
  int GetCodesLeftOut() const { return m_nCodesLeftOut.load(); }
  int GetDate() const { return m_nDate.load(); }
  const std::string& GetStrMarket() const { return m_strMarket; }
  const std::string& GetMarketKey() const { return m_strMarketKey; }

 private:
  // Decodes a whole table into a fresh store of the market.
  SegmentResult Decode(const char* pTable, int nSize, int nDate, CTradeDataManager& manager);

  const std::string m_strMarketKey;
  const uint64_t m_nSerial;
  const std::string m_strMarket;  // the key up to its first "-"
  std::atomic<int> m_nDate;
  std::atomic<int> m_nCount;
  std::atomic<int> m_nCodesLeftOut;
  std::unique_ptr<CReassemblyBuffer> m_pAssembly;  // receive thread only
  std::atomic<bool> m_bReady;
  // What the table keeps of one security.
  struct Security {
    std::unique_ptr<QLX_CODE_INFO> info;
    DataRecords::RecordCodes codes;  // empty until first asked for
  };
  // The entry of a key, made (with those below it) when missing.
  Security& SecurityOf(uint16_t key);

  std::atomic<uint64_t> m_nStores;  // stores decoded into
  uint64_t m_nServedStore = 0;      // of the per-security records
  std::vector<Security> m_securities;  // by key
  std::string m_codesMarket;           // the market code of every entry's codes
};

#endif  // CLIENT_CODETABLES_H_
