// The formatter of the callback interface: turns each decoded record into an
// array of public records (QLXAPI.h) and calls the application's data
// callback with it, and turns each event into a system message for the
// system callback. Either callback may be null: data records are then built
// and not delivered, system messages not built at all.
//
// Data messages: the records are written, each zeroed first, into one
// preallocated record buffer of kRecordBufferSize bytes and passed with a
// QLX_MSG head built on the stack; they are valid only while the callback
// runs. A decoded record with more items than the buffer holds is delivered
// as several messages of at most a buffer's worth each, in order; every
// operation delivers at least one message (possibly with no records).
//
// System messages: one block of the QLX_MSG, its QLX_APP_HEAD and a copy of
// the body, allocated per notification and freed when the callback returns.
//
// Threads: see IFormatMsg.h. The record buffer is used only by the data
// operations, which the open instance serialises under its notify lock; the
// notifications touch nothing but their own block, so the system callback
// may run while the data callback runs.
#ifndef CLIENT_FORMATMSGCPP_H_
#define CLIENT_FORMATMSGCPP_H_

#include <cstdint>
#include <memory>
#include <string>

#include "client/DataRecords.h"
#include "client/IFormatMsg.h"
#include "client/QLXAPI.h"

class FormatMsgCPP : public IFormatMsg {
 public:
  static constexpr int kRecordBufferSize = DataRecords::kMessageBytes;
  // nFlags of every QLX_MSG.
  static constexpr uint16_t kMsgFlags = 0x6001;

  // pUser (the instance's handle) is the first argument of both callbacks.
  FormatMsgCPP(QLX_MSG_CALLBACK pfnDataHandler, QLX_MSG_CALLBACK pfnSysHandler, void* pUser);
  ~FormatMsgCPP() override;
  FormatMsgCPP(const FormatMsgCPP&) = delete;
  FormatMsgCPP& operator=(const FormatMsgCPP&) = delete;

  void FormatIndexData(const QLXDynData_DataFeed_Packet& packet, const _MarketInfo& market,
                       const std::shared_ptr<CodeTable>& codeTable, DayTimeInInt& stamp) override;
  void FormatFutureData(const QLXDynData_DataFeed_Packet& packet, const _MarketInfo& market,
                        const std::shared_ptr<CodeTable>& codeTable, DayTimeInInt& stamp) override;
  void FormatMarketData(const QLXDynData_DataFeed_Packet& packet, const _MarketInfo& market,
                        const std::shared_ptr<CodeTable>& codeTable, DayTimeInInt& stamp) override;
  void FormatOrderQueueData(const QLXDynData_DataFeed_Packet& packet, const std::string& marketCode,
                            const std::shared_ptr<CodeTable>& codeTable) override;
  void FormatOrderData(const QLXDynData_DataFeed_Packet& packet, const std::string& marketCode,
                       const std::shared_ptr<CodeTable>& codeTable) override;
  void FormatTransactionData(const QLXDynData_DataFeed_Packet& packet,
                             const std::string& marketCode,
                             const std::shared_ptr<CodeTable>& codeTable) override;
  void FormatBBQBidData(const QLMarketData_Packet* pRecord, const std::string& marketCode,
                        int nDate) override;
  void FormatBBQTransactionData(QLXDynData_DataFeed_Packet packet, const std::string& marketCode,
                                int nDate) override;

  // The code-table result's szInfo is overwritten with "code tables
  // received!" (GBK) before it is copied.
  void NotifyCodeTableResult(QLX_CODE_RESULT& result) override;
  void NotifyDisconnect() override;
  void NotifyConnectResult(int nResult, QLX_SERVER_INFO& server) override;
  void NotifyLoginResult(QLX_LOGIN_RESULT& result) override;
  void NotifyeHeartBeat() override;
  void NotifyeMarketClose(QLX_MARKET_CLOSE& close) override;
  void NotifyPackOver(int nDelivered, int nIndex) override;

 private:
  // Calls the data callback with a head for count records of type T.
  template <typename T>
  void AddHeadAndNotifyDataMsg(const T* records, QLX_MSG_ID id, int count);
  // Fills count records of type T into the record buffer, fill(record, i)
  // filling record i, and delivers them in messages of at most a buffer's
  // worth (DataRecords::ForEachMessage).
  template <typename T, typename Fill>
  void DeliverRecords(QLX_MSG_ID id, int count, const Fill& fill);
  // One snapshot record of type T, filled by fill.
  template <typename T>
  void FormatSnapshot(QLX_MSG_ID id, void (*fill)(T&, const DataRecords::SnapshotInputs&),
                      const QLXDynData_DataFeed_Packet& packet, const _MarketInfo& market,
                      CodeTable* codeTable, const DayTimeInInt& stamp);
  // Calls the system callback, when there is one, with a message carrying a
  // copy of the body.
  void NotifySysMsg(QLX_MSG_ID id, const void* body, int bodyLength);

  std::unique_ptr<char[]> m_pRecordBuffer;
  QLX_MSG_CALLBACK m_pfnDataHandler;
  QLX_MSG_CALLBACK m_pfnSysHandler;
  void* m_pUser;
};

#endif  // CLIENT_FORMATMSGCPP_H_
