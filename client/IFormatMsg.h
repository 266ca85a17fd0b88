// How an open instance delivers everything: decoded records become public
// records for the data callback (FormatMsgCPP) or client-API messages on a
// bridge queue (FormatMsgProtobuf), and events become system messages.
//
// Threads: the data operations run where the open instance delivers (the
// only connection's data thread, or one of several at a time) while
// its notify lock is held, so one formatter is used by one thread at a time
// (its data operations share per-formatter state and must never overlap);
// they read the code table's per-security records (code information and
// codes) and the packet's stored record. The notifications run on the
// threads that raise them (open and manager threads: connect results;
// receive threads: login, code-table, heartbeat and disconnect results;
// data threads: pack-over notices) without any lock of the
// formatter, each building its own message.
//
// The stored record of a snapshot or order-queue record is read for the
// security's state as that record left it: its identity, units and trading
// periods, times, flags, prices, volumes and book, extra data and option
// terms, and its order queue when the record's items do not carry one.
// With several connections it is a copy of just those parts (RunDelivery.h):
// its tick counters, minute bars and last transaction, order and match may
// be of a record before. That of a transaction, order or BBQ transaction
// record is read for the security's identity only (its code, name and
// type), likewise a copy whose other fields may be of a record before.
//
// Code information: the first index, futures or market snapshot of a security
// that a formatter delivers builds the security's QLX_CODE_INFO and hands it
// to the market's CodeTable, which keeps it; later records of the security,
// transactions, orders and order queues included, find it there. The
// security's two codes are kept there too, built by its first record.
#ifndef CLIENT_IFORMATMSG_H_
#define CLIENT_IFORMATMSG_H_

#include <cstdint>
#include <memory>
#include <string>

#include "QLSave/ConfigManager.h"
#include "QLSave/QLXUnSave.h"
#include "client/DataRecords.h"
#include "client/QLXAPI.h"

class CodeTable;

class IFormatMsg {
 public:
  IFormatMsg() : m_nConnectionID(0) {}
  virtual ~IFormatMsg() {}

  virtual void FormatIndexData(const QLXDynData_DataFeed_Packet& packet, const _MarketInfo& market,
                               const std::shared_ptr<CodeTable>& codeTable,
                               DayTimeInInt& stamp) = 0;
  virtual void FormatFutureData(const QLXDynData_DataFeed_Packet& packet, const _MarketInfo& market,
                                const std::shared_ptr<CodeTable>& codeTable,
                                DayTimeInInt& stamp) = 0;
  virtual void FormatMarketData(const QLXDynData_DataFeed_Packet& packet, const _MarketInfo& market,
                                const std::shared_ptr<CodeTable>& codeTable,
                                DayTimeInInt& stamp) = 0;
  virtual void FormatOrderQueueData(const QLXDynData_DataFeed_Packet& packet,
                                    const std::string& marketCode,
                                    const std::shared_ptr<CodeTable>& codeTable) = 0;
  virtual void FormatOrderData(const QLXDynData_DataFeed_Packet& packet,
                               const std::string& marketCode,
                               const std::shared_ptr<CodeTable>& codeTable) = 0;
  virtual void FormatTransactionData(const QLXDynData_DataFeed_Packet& packet,
                                     const std::string& marketCode,
                                     const std::shared_ptr<CodeTable>& codeTable) = 0;
  virtual void FormatBBQBidData(const QLMarketData_Packet* pRecord, const std::string& marketCode,
                                int nDate) = 0;
  virtual void FormatBBQTransactionData(QLXDynData_DataFeed_Packet packet,
                                        const std::string& marketCode, int nDate) = 0;

  virtual void NotifyCodeTableResult(QLX_CODE_RESULT& result) = 0;
  virtual void NotifyDisconnect() = 0;
  virtual void NotifyConnectResult(int nResult, QLX_SERVER_INFO& server) = 0;
  virtual void NotifyLoginResult(QLX_LOGIN_RESULT& result) = 0;
  virtual void NotifyeHeartBeat() = 0;
  virtual void NotifyeMarketClose(QLX_MARKET_CLOSE& close) = 0;
  virtual void NotifyPackOver(int nDelivered, int nIndex) = 0;

  void SetConID(uint32_t nConnectionID) { m_nConnectionID = nConnectionID; }
  // A new record of the security's code information, which the caller hands
  // to the code table; null when the packet has no stored record.
  QLX_CODE_INFO* BuildCodeInfo(const QLXDynData_DataFeed_Packet& packet, const _MarketInfo& market);
  // Fills info (zeroed first) with the security's code information: the
  // market key's numbers, type, code and name, and the option terms of an
  // option.
  static void FillCodeInfo(QLX_CODE_INFO& info, const QLMarketData_Packet& security,
                           const _MarketInfo& market);
  // The same without the option terms: the security's identity alone, as an
  // item record may read it.
  static void FillCodeIdentity(QLX_CODE_INFO& info, const QLMarketData_Packet& security,
                               const _MarketInfo& market);

 protected:
  // What a snapshot record of the packet is filled from: its codes with the
  // market's (the table's, or without a table built into this formatter),
  // the table's date, the stamp and the security's code information, built
  // and handed to the table when the table has none yet (null only without
  // a table). The inputs hold until the next data operation.
  // REQUIRES: packet.pMDData is not null.
  DataRecords::SnapshotInputs SnapshotInputsOf(const QLXDynData_DataFeed_Packet& packet,
                                               const _MarketInfo& market, CodeTable* codeTable,
                                               const DayTimeInInt& stamp);
  // What the item records of the packet are filled from: its codes with the
  // market code (as above), the table's date and the table's code
  // information of the security, null before its first snapshot (or without
  // a table).
  // REQUIRES: packet.pMDData is not null.
  DataRecords::ItemInputs ItemInputsOf(const QLXDynData_DataFeed_Packet& packet,
                                       const std::string& marketCode, CodeTable* codeTable);
  // The date of the market's code table; 0 without a table.
  static int TableDateOf(const CodeTable* codeTable);
  // Writes "code tables received!" (GBK) over the start of the result's
  // szInfo, as every code-table result reports it.
  static void MarkCodeTablesReceived(QLX_CODE_RESULT& result);

  uint32_t m_nConnectionID;

 private:
  QLX_CODE_INFO* SnapshotCodeInfo(const QLXDynData_DataFeed_Packet& packet,
                                  const _MarketInfo& market, CodeTable* codeTable);
  // The codes of the packet's security: the table's, or built into
  // m_codesWithoutTable.
  const DataRecords::RecordCodes& CodesOf(const QLXDynData_DataFeed_Packet& packet,
                                          const std::string& market, CodeTable* codeTable);

  DataRecords::RecordCodes m_codesWithoutTable;  // data operations only
};

#endif  // CLIENT_IFORMATMSG_H_
