/*
 * Implements the callback formatter. Each data operation fills records into the shared record
 * buffer through DeliverRecords, which splits them into chunks with DataRecords::ForEachMessage
 * and passes each chunk to AddHeadAndNotifyDataMsg; that method builds a stack head and calls the
 * data callback. Each chunk overwrites the start of the buffer, so a record lives only until the
 * callback returns. Each notification builds its body and goes through NotifySysMsg, which
 * allocates one block per message for the system callback.
 */
#include "client/FormatMsgCPP.h"

#include "client/CallbackScope.h"
#include "client/QLXAPIUtil.h"

using DataRecords::ItemInputs;
using DataRecords::SnapshotInputs;

namespace {

// A system message block: the QLX_MSG, its QLX_APP_HEAD, then the body.
constexpr int kSysMsgHeadSize = int(sizeof(QLX_MSG) + sizeof(QLX_APP_HEAD));
// Time mark of every system message.
constexpr int kNoTimeMark = 0;

}  // namespace

// The trailing () value-initialises the buffer, so it starts zeroed; either handler may be null,
// and each path checks its handler before calling it.
FormatMsgCPP::FormatMsgCPP(QLX_MSG_CALLBACK pfnDataHandler, QLX_MSG_CALLBACK pfnSysHandler,
                           void* pUser)
    : m_pRecordBuffer(new char[kRecordBufferSize]()),
      m_pfnDataHandler(pfnDataHandler),
      m_pfnSysHandler(pfnSysHandler),
      m_pUser(pUser) {}

FormatMsgCPP::~FormatMsgCPP() = default;

template <typename T>
void FormatMsgCPP::AddHeadAndNotifyDataMsg(const T* records, QLX_MSG_ID id, int count) {
  // Returns after the caller has already filled the records, so with no data handler the work is
  // done but nothing is delivered.
  if (m_pfnDataHandler == nullptr) return;
  QLX_APP_HEAD head;
  head.nHeadSize = sizeof head;
  head.nItemCount = count;
  head.nItemSize = sizeof(T);
  QLX_MSG msg;
  msg.nFlags = kMsgFlags;
  msg.nMsgID = id;
  // The byte length follows from the item size: 3 records of a 200-byte type give nDataLen 600,
  // matching nItemCount 3 and nItemSize 200 in the head.
  msg.nDataLen = count * int(sizeof(T));
  msg.nTimeMark = QLXAPIUtil::GetTimeMark();
  msg.nReserved = 0;
  msg.nConnectionID = int32_t(m_nConnectionID);
  // The head lives on this stack frame and pData points into the record buffer, so neither may be
  // kept by the callback after it returns.
  msg.pAppHead = &head;
  msg.pData = const_cast<T*>(records);
  // The scope object, built from m_pUser, lives until the callback below returns.
  const CallbackScope scope(m_pUser);
  m_pfnDataHandler(m_pUser, &msg);
}

template <typename T, typename Fill>
void FormatMsgCPP::DeliverRecords(QLX_MSG_ID id, int count, const Fill& fill) {
  // Every chunk is written from the start of the buffer, so chunk slot i holds item first + i;
  // with 250 items in chunks of 100, items 200..249 land in slots 0..49 of the third message.
  T* records = reinterpret_cast<T*>(m_pRecordBuffer.get());
  DataRecords::ForEachMessage<T>(count, [&](int first, int n) {
    for (int i = 0; i < n; ++i) fill(records[i], first + i);
    AddHeadAndNotifyDataMsg(records, id, n);
  });
}

template <typename T>
void FormatMsgCPP::FormatSnapshot(QLX_MSG_ID id,
                                  void (*fill)(T&, const DataRecords::SnapshotInputs&),
                                  const QLXDynData_DataFeed_Packet& packet,
                                  const _MarketInfo& market, CodeTable* codeTable,
                                  const DayTimeInInt& stamp) {
  // A packet with no market data delivers nothing at all, not even an empty message.
  if (packet.pMDData == nullptr) return;
  const SnapshotInputs in = SnapshotInputsOf(packet, market, codeTable, stamp);
  // A snapshot is always one record, so the item index passed to fill is ignored.
  DeliverRecords<T>(id, 1, [&](T& out, int) { fill(out, in); });
}

void FormatMsgCPP::FormatIndexData(const QLXDynData_DataFeed_Packet& packet,
                                   const _MarketInfo& market,
                                   const std::shared_ptr<CodeTable>& codeTable,
                                   DayTimeInInt& stamp) {
  FormatSnapshot<QLX_INDEX_DATA>(MSG_DATA_INDEX, DataRecords::FillIndexData, packet, market,
                                 codeTable.get(), stamp);
}

void FormatMsgCPP::FormatFutureData(const QLXDynData_DataFeed_Packet& packet,
                                    const _MarketInfo& market,
                                    const std::shared_ptr<CodeTable>& codeTable,
                                    DayTimeInInt& stamp) {
  FormatSnapshot<QLX_FUTURE_DATA>(MSG_DATA_FUTURE, DataRecords::FillFutureData, packet, market,
                                  codeTable.get(), stamp);
}

void FormatMsgCPP::FormatMarketData(const QLXDynData_DataFeed_Packet& packet,
                                    const _MarketInfo& market,
                                    const std::shared_ptr<CodeTable>& codeTable,
                                    DayTimeInInt& stamp) {
  FormatSnapshot<QLX_MARKET_DATA>(MSG_DATA_MARKET, DataRecords::FillMarketData, packet, market,
                                  codeTable.get(), stamp);
}

void FormatMsgCPP::FormatOrderQueueData(const QLXDynData_DataFeed_Packet& packet,
                                        const std::string& marketCode,
                                        const std::shared_ptr<CodeTable>& codeTable) {
  if (packet.pMDData == nullptr) return;
  const ItemInputs in = ItemInputsOf(packet, marketCode, codeTable.get());
  // Checked at compile time, because the order queues are written straight into the buffer without
  // ForEachMessage chunking.
  static_assert(DataRecords::kMaxOrderQueueSides * sizeof(QLX_ORDER_QUEUE) <= kRecordBufferSize,
                "both sides fit the record buffer");
  QLX_ORDER_QUEUE* records = reinterpret_cast<QLX_ORDER_QUEUE*>(m_pRecordBuffer.get());
  // The returned count of filled sides, which cannot exceed kMaxOrderQueueSides, goes out in one
  // message; a count of 0 still calls the callback with no records.
  const int count = DataRecords::FillOrderQueues(records, packet, in);
  AddHeadAndNotifyDataMsg(records, MSG_DATA_ORDERQUEUE, count);
}

void FormatMsgCPP::FormatOrderData(const QLXDynData_DataFeed_Packet& packet,
                                   const std::string& marketCode,
                                   const std::shared_ptr<CodeTable>& codeTable) {
  if (packet.pMDData == nullptr) return;
  const ItemInputs in = ItemInputsOf(packet, marketCode, codeTable.get());
  const QL_Order_Packet* items = DataRecords::ItemsOf<QL_Order_Packet>(packet);
  // The lambda receives the absolute item index, so items[i] reads the packet's item array across
  // all chunks.
  DeliverRecords<QLX_ORDER>(MSG_DATA_ORDER, DataRecords::ItemCountOf(packet),
                            [&](QLX_ORDER& out, int i) {
                              DataRecords::FillOrder(out, items[i], in);
                            });
}

void FormatMsgCPP::FormatTransactionData(const QLXDynData_DataFeed_Packet& packet,
                                         const std::string& marketCode,
                                         const std::shared_ptr<CodeTable>& codeTable) {
  if (packet.pMDData == nullptr) return;
  const ItemInputs in = ItemInputsOf(packet, marketCode, codeTable.get());
  const QL_Step_Packet* items = DataRecords::ItemsOf<QL_Step_Packet>(packet);
  DeliverRecords<QLX_TRANSACTION>(
      MSG_DATA_TRANSACTION, DataRecords::ItemCountOf(packet), [&](QLX_TRANSACTION& out, int i) {
        // Each trade gets its own index from the packet, looked up per item rather than per chunk.
        DataRecords::FillTransaction(out, items[i], DataRecords::TradeIndexOf(packet, i), in);
      });
}

void FormatMsgCPP::FormatBBQBidData(const QLMarketData_Packet* pRecord,
                                    const std::string& marketCode, int nDate) {
  if (pRecord == nullptr) return;
  // The code is computed once into a std::string, so every record of the message reuses it.
  const std::string koraCode = DataRecords::CodesOf(*pRecord, marketCode).koraCode;
  DeliverRecords<QLX_BBQBID_DATA>(MSG_DATA_BBQBID, 1, [&](QLX_BBQBID_DATA& out, int) {
    DataRecords::FillBBQBid(out, *pRecord, koraCode, nDate);
  });
}

void FormatMsgCPP::FormatBBQTransactionData(QLXDynData_DataFeed_Packet packet,
                                            const std::string& marketCode, int nDate) {
  if (packet.pMDData == nullptr) return;
  const std::string koraCode = DataRecords::CodesOf(*packet.pMDData, marketCode).koraCode;
  const QL_Step_Packet* items = DataRecords::ItemsOf<QL_Step_Packet>(packet);
  DeliverRecords<QLX_BBQTRANSACTION_DATA>(
      MSG_DATA_BBQTRANSACTION, DataRecords::ItemCountOf(packet),
      [&](QLX_BBQTRANSACTION_DATA& out, int i) {
        DataRecords::FillBBQTransaction(out, items[i], koraCode, nDate);
      });
}

void FormatMsgCPP::NotifySysMsg(QLX_MSG_ID id, const void* body, int bodyLength) {
  if (m_pfnSysHandler == nullptr) return;
  // Sized for both heads plus the body: the pack-over body of two int32 takes kSysMsgHeadSize + 8
  // bytes, while disconnect and heartbeat take just the heads.
  std::unique_ptr<char[]> block(new char[size_t(kSysMsgHeadSize + bodyLength)]);
  // The message is laid out at the start of the block, with the body written after its heads.
  QLX_MSG* msg = QLXAPIUtil::make_Sys_QLX_MSG(reinterpret_cast<QLX_MSG*>(block.get()), kMsgFlags,
                                              id, bodyLength, kNoTimeMark,
                                              static_cast<const char*>(body),
                                              int(m_nConnectionID));
  const CallbackScope scope(m_pUser);
  // The block is released when this method returns, so the message is valid only during the
  // callback.
  m_pfnSysHandler(m_pUser, msg);
}

void FormatMsgCPP::NotifyCodeTableResult(QLX_CODE_RESULT& result) {
  if (m_pfnSysHandler == nullptr) return;  // the caller's record is left as it is
  // Runs before the body is copied, so the system callback sees the overwritten szInfo.
  MarkCodeTablesReceived(result);
  NotifySysMsg(MSG_SYS_CODETABLE_RESULT, &result, sizeof result);
}

void FormatMsgCPP::NotifyDisconnect() {
  NotifySysMsg(MSG_SYS_DISCONNECT_NETWORK, nullptr, 0);
}

void FormatMsgCPP::NotifyConnectResult(int nResult, QLX_SERVER_INFO& server) {
  QLX_CONNECT_RESULT body;
  // The server's address, credentials and the connection id are packed into the body.
  QLXAPIUtil::make_QLX_Connect_Result(body, server.szIp, server.szPort, server.szUser,
                                      server.szPwd, nResult, m_nConnectionID);
  NotifySysMsg(MSG_SYS_CONNECT_RESULT, &body, sizeof body);
}

void FormatMsgCPP::NotifyLoginResult(QLX_LOGIN_RESULT& result) {
  NotifySysMsg(MSG_SYS_LOGIN_RESULT, &result, sizeof result);
}

void FormatMsgCPP::NotifyeHeartBeat() {
  NotifySysMsg(MSG_SYS_HEART_BEAT, nullptr, 0);
}

void FormatMsgCPP::NotifyeMarketClose(QLX_MARKET_CLOSE& close) {
  NotifySysMsg(MSG_SYS_MARKET_CLOSE, &close, sizeof close);
}

void FormatMsgCPP::NotifyPackOver(int nDelivered, int nIndex) {
  // Eight bytes: the delivered count first, then the index.
  const int32_t body[2] = {nDelivered, nIndex};
  NotifySysMsg(MSG_SYS_PACK_OVER, body, sizeof body);
}
