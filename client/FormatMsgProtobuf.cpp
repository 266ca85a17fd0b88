/*
 * Implements the message formatter. Each notification and data record becomes protobuf messages
 * that InsertMsg frames and appends to the bridge queue. Snapshots go through FormatSnapshot,
 * which fills one record and copies it into a reused member message together with code
 * information. Item records go through FormatItems, which clears and refills a member message for
 * each ForEachMessage chunk. Code information comes from the table when it is known; otherwise it
 * is built into a local fromStore that must outlive the returned reference. Notifications build
 * messages on the stack, and NotifyPackOver does nothing.
 */
#include "client/FormatMsgProtobuf.h"

#include <glog/logging.h>

#include "client/ApiMessages.h"
#include "client/BridgeQueue.h"
#include "client/MessageFrames.h"
#include "schemas/QLXAPIMsgs.pb.h"

using DataRecords::ItemInputs;
using DataRecords::SnapshotInputs;

namespace {

// Futures messages carry the option terms of their code information.
constexpr bool kWithOptionTerms = true;
constexpr bool kWithoutOptionTerms = false;

// The code information a record message carries: the table's record, or,
// when the table has none yet, one built from the security's stored record
// into fromStore.
const QLX_CODE_INFO& CodeInfoToSend(const QLX_CODE_INFO* known,
                                    const QLMarketData_Packet& security,
                                    const _MarketInfo& market, QLX_CODE_INFO& fromStore) {
  // With a table record, fromStore is left untouched; otherwise it is filled and returned, so the
  // caller must keep fromStore alive as long as the reference.
  if (known != nullptr) return *known;
  IFormatMsg::FillCodeInfo(fromStore, security, market);
  return fromStore;
}

// The same for an item message, from the security's identity (all the
// message carries of it); its slot has no market key.
const QLX_CODE_INFO& ItemCodeInfo(const ItemInputs& in, const QLMarketData_Packet& security,
                                  QLX_CODE_INFO& fromStore) {
  // Falls back to identity fields only, filled with an empty _MarketInfo because item messages
  // have no market key.
  if (in.codeInfo != nullptr) return *in.codeInfo;
  IFormatMsg::FillCodeIdentity(fromStore, security, _MarketInfo());
  return fromStore;
}

}  // namespace

// The record messages, one of each kind, cleared and refilled by every data
// operation so that their entries and strings are allocated once.
struct FormatMsgProtobuf::RecordMessages {
  QLXAPIMsgs::IndexData index;
  QLXAPIMsgs::FutureData future;
  QLXAPIMsgs::MarketData market;
  QLXAPIMsgs::OrderQueueData orderQueues;
  QLXAPIMsgs::OrderData orders;
  QLXAPIMsgs::TransactionData transactions;
  QLXAPIMsgs::BBQBidData bbqBid;
  QLXAPIMsgs::BBQTransactionData bbqTransactions;
};

// The queue pointer is wrapped by the BridgeQueue member; the record messages are allocated once
// here.
FormatMsgProtobuf::FormatMsgProtobuf(BlockingQueue<ByteBuff>* pBridgeQueue)
    : m_bridgeQueue(pBridgeQueue), m_records(new RecordMessages) {}

FormatMsgProtobuf::~FormatMsgProtobuf() = default;

void FormatMsgProtobuf::InsertMsg(QLX_MSG_ID id, const google::protobuf::MessageLite& message) {
  int32_t frameLen = 0;
  // Serialises the message into a frame and reports the frame's length through frameLen; it
  // returns null when the message cannot be framed.
  char* frame = MessageFrames::BuildApiFrame(id, message, &frameLen);
  if (frame == nullptr) {
    LOG(ERROR) << "cannot frame message " << id << " (" << message.GetTypeName()
               << "): dropped";
    return;
  }
  // Appended in call order, so frames from one thread stay ordered.
  m_bridgeQueue.Insert(ByteBuff(frame, frameLen));
}

template <typename Record, typename Message>
void FormatMsgProtobuf::FormatSnapshot(
    QLX_MSG_ID id, void (*fill)(Record&, const DataRecords::SnapshotInputs&),
    void (*set)(Message*, const Record&, const DataRecords::RecordCodes&), bool withOptionTerms,
    Message& message, const QLXDynData_DataFeed_Packet& packet, const _MarketInfo& market,
    CodeTable* codeTable, const DayTimeInInt& stamp) {
  if (packet.pMDData == nullptr) return;
  const SnapshotInputs in = SnapshotInputsOf(packet, market, codeTable, stamp);
  Record record;
  fill(record, in);
  // Cleared before set so that no field of the previous snapshot survives into this one.
  message.Clear();
  set(&message, record, in.codes);
  // Declared here so that it lives until InsertMsg has serialised the code information that may
  // point into it.
  QLX_CODE_INFO fromStore;
  ApiMessages::SetCodeInfo(message.mutable_code_info(),
                           CodeInfoToSend(in.codeInfo, in.security, market, fromStore),
                           withOptionTerms);
  InsertMsg(id, message);
}

template <typename Record, typename Message, typename Fill, typename Add>
void FormatMsgProtobuf::FormatItems(QLX_MSG_ID id, Message& message, int count, const Fill& fill,
                                    const Add& add) {
  DataRecords::ForEachMessage<Record>(count, [&](int first, int n) {
    // Cleared per chunk so each message holds only its own records: 250 items in chunks of 100
    // give messages of 100, 100 and 50.
    message.Clear();
    Record record;
    // Unlike the callback formatter, indices run absolute from first, and the one record is reused
    // for each item before it is added.
    for (int i = first; i < first + n; ++i) {
      fill(record, i);
      add(message, record);
    }
    InsertMsg(id, message);
  });
}

void FormatMsgProtobuf::FormatIndexData(const QLXDynData_DataFeed_Packet& packet,
                                        const _MarketInfo& market,
                                        const std::shared_ptr<CodeTable>& codeTable,
                                        DayTimeInInt& stamp) {
  // Only futures carry option terms; index and market snapshots pass kWithoutOptionTerms.
  FormatSnapshot<QLX_INDEX_DATA, QLXAPIMsgs::IndexData>(
      MSG_DATA_INDEX, DataRecords::FillIndexData, ApiMessages::SetIndexData, kWithoutOptionTerms,
      m_records->index, packet, market, codeTable.get(), stamp);
}

void FormatMsgProtobuf::FormatFutureData(const QLXDynData_DataFeed_Packet& packet,
                                         const _MarketInfo& market,
                                         const std::shared_ptr<CodeTable>& codeTable,
                                         DayTimeInInt& stamp) {
  FormatSnapshot<QLX_FUTURE_DATA, QLXAPIMsgs::FutureData>(
      MSG_DATA_FUTURE, DataRecords::FillFutureData, ApiMessages::SetFutureData, kWithOptionTerms,
      m_records->future, packet, market, codeTable.get(), stamp);
}

void FormatMsgProtobuf::FormatMarketData(const QLXDynData_DataFeed_Packet& packet,
                                         const _MarketInfo& market,
                                         const std::shared_ptr<CodeTable>& codeTable,
                                         DayTimeInInt& stamp) {
  FormatSnapshot<QLX_MARKET_DATA, QLXAPIMsgs::MarketData>(
      MSG_DATA_MARKET, DataRecords::FillMarketData, ApiMessages::SetMarketData, kWithoutOptionTerms,
      m_records->market, packet, market, codeTable.get(), stamp);
}

void FormatMsgProtobuf::FormatOrderQueueData(const QLXDynData_DataFeed_Packet& packet,
                                             const std::string& marketCode,
                                             const std::shared_ptr<CodeTable>& codeTable) {
  if (packet.pMDData == nullptr) return;
  const ItemInputs in = ItemInputsOf(packet, marketCode, codeTable.get());
  QLX_CODE_INFO fromStore;
  // Resolved once per packet and copied into every side.
  const QLX_CODE_INFO& info = ItemCodeInfo(in, *packet.pMDData, fromStore);
  // A stack array sized for the maximum number of sides, so no chunking is needed.
  QLX_ORDER_QUEUE records[DataRecords::kMaxOrderQueueSides];
  const int count = DataRecords::FillOrderQueues(records, packet, in);
  QLXAPIMsgs::OrderQueueData& message = m_records->orderQueues;
  message.Clear();
  for (int i = 0; i < count; ++i) {
    QLXAPIMsgs::Step_OrderQueueData* side = message.add_step_orderqueuedata();
    ApiMessages::SetOrderQueue(side, records[i], in.codes);
    ApiMessages::SetCodeInfo(side->mutable_code_info(), info, kWithoutOptionTerms);
  }
  // Always one message, even when count is 0, in which case it has no sides.
  InsertMsg(MSG_DATA_ORDERQUEUE, message);
}

void FormatMsgProtobuf::FormatOrderData(const QLXDynData_DataFeed_Packet& packet,
                                        const std::string& marketCode,
                                        const std::shared_ptr<CodeTable>& codeTable) {
  if (packet.pMDData == nullptr) return;
  const ItemInputs in = ItemInputsOf(packet, marketCode, codeTable.get());
  QLX_CODE_INFO fromStore;
  const QLX_CODE_INFO& info = ItemCodeInfo(in, *packet.pMDData, fromStore);
  const QL_Order_Packet* items = DataRecords::ItemsOf<QL_Order_Packet>(packet);
  FormatItems<QLX_ORDER>(
      MSG_DATA_ORDER, m_records->orders, DataRecords::ItemCountOf(packet),
      [&](QLX_ORDER& record, int i) { DataRecords::FillOrder(record, items[i], in); },
      [&](QLXAPIMsgs::OrderData& message, const QLX_ORDER& record) {
        QLXAPIMsgs::Step_OrderData* order = message.add_step_orderdata();
        ApiMessages::SetOrder(order, record, in.codes);
        // Every order entry carries its own copy of the code information.
        ApiMessages::SetCodeInfo(order->mutable_code_info(), info, kWithoutOptionTerms);
      });
}

void FormatMsgProtobuf::FormatTransactionData(const QLXDynData_DataFeed_Packet& packet,
                                              const std::string& marketCode,
                                              const std::shared_ptr<CodeTable>& codeTable) {
  if (packet.pMDData == nullptr) return;
  const ItemInputs in = ItemInputsOf(packet, marketCode, codeTable.get());
  QLX_CODE_INFO fromStore;
  const QLX_CODE_INFO& info = ItemCodeInfo(in, *packet.pMDData, fromStore);
  const QL_Step_Packet* items = DataRecords::ItemsOf<QL_Step_Packet>(packet);
  FormatItems<QLX_TRANSACTION>(
      MSG_DATA_TRANSACTION, m_records->transactions, DataRecords::ItemCountOf(packet),
      [&](QLX_TRANSACTION& record, int i) {
        DataRecords::FillTransaction(record, items[i], DataRecords::TradeIndexOf(packet, i), in);
      },
      [&](QLXAPIMsgs::TransactionData& message, const QLX_TRANSACTION& record) {
        QLXAPIMsgs::Step_TransactionData* trade = message.add_step_transactiondata();
        ApiMessages::SetTransaction(trade, record, in.codes);
        ApiMessages::SetCodeInfo(trade->mutable_code_info(), info, kWithoutOptionTerms);
      });
}

void FormatMsgProtobuf::FormatBBQBidData(const QLMarketData_Packet* pRecord,
                                         const std::string& marketCode, int nDate) {
  if (pRecord == nullptr) return;
  // Computed once, then used both to fill the record and to set the message.
  const std::string koraCode = DataRecords::CodesOf(*pRecord, marketCode).koraCode;
  QLX_BBQBID_DATA record;
  DataRecords::FillBBQBid(record, *pRecord, koraCode, nDate);
  QLXAPIMsgs::BBQBidData& message = m_records->bbqBid;
  message.Clear();
  ApiMessages::SetBBQBid(&message, record, koraCode);
  InsertMsg(MSG_DATA_BBQBID, message);
}

void FormatMsgProtobuf::FormatBBQTransactionData(QLXDynData_DataFeed_Packet packet,
                                                 const std::string& marketCode, int nDate) {
  if (packet.pMDData == nullptr) return;
  const std::string koraCode = DataRecords::CodesOf(*packet.pMDData, marketCode).koraCode;
  const QL_Step_Packet* items = DataRecords::ItemsOf<QL_Step_Packet>(packet);
  FormatItems<QLX_BBQTRANSACTION_DATA>(
      MSG_DATA_BBQTRANSACTION, m_records->bbqTransactions, DataRecords::ItemCountOf(packet),
      [&](QLX_BBQTRANSACTION_DATA& record, int i) {
        DataRecords::FillBBQTransaction(record, items[i], koraCode, nDate);
      },
      [&](QLXAPIMsgs::BBQTransactionData& message, const QLX_BBQTRANSACTION_DATA& record) {
        // BBQ entries get only the code string, with no code_info set.
        ApiMessages::SetBBQTransaction(message.add_step_bbqtransactiondata(), record, koraCode);
      });
}

void FormatMsgProtobuf::NotifyCodeTableResult(QLX_CODE_RESULT& result) {
  // Runs before the message is set, so the overwritten szInfo is what gets framed.
  MarkCodeTablesReceived(result);
  QLXAPIMsgs::SYSCodeTableResult message;
  ApiMessages::SetCodeTableResult(&message, result);
  InsertMsg(MSG_SYS_CODETABLE_RESULT, message);
}

void FormatMsgProtobuf::NotifyDisconnect() {
  // A default message with no fields is framed under the disconnect id.
  InsertMsg(MSG_SYS_DISCONNECT_NETWORK, QLXAPIMsgs::SYSDisConnectNetWork());
}

void FormatMsgProtobuf::NotifyConnectResult(int nResult, QLX_SERVER_INFO& server) {
  QLXAPIMsgs::SYSConnectResult message;
  ApiMessages::SetConnectResult(&message, nResult, server, m_nConnectionID);
  InsertMsg(MSG_SYS_CONNECT_RESULT, message);
}

void FormatMsgProtobuf::NotifyLoginResult(QLX_LOGIN_RESULT& result) {
  QLXAPIMsgs::SYSLoginResult message;
  ApiMessages::SetLoginResult(&message, result);
  InsertMsg(MSG_SYS_LOGIN_RESULT, message);
}

void FormatMsgProtobuf::NotifyeHeartBeat() {
  InsertMsg(MSG_SYS_HEART_BEAT, QLXAPIMsgs::SYSHeartBeat());
}

void FormatMsgProtobuf::NotifyeMarketClose(QLX_MARKET_CLOSE& close) {
  QLXAPIMsgs::SYSMarketClose message;
  ApiMessages::SetMarketClose(&message, close);
  InsertMsg(MSG_SYS_MARKET_CLOSE, message);
}

// Ignores both arguments and queues nothing.
void FormatMsgProtobuf::NotifyPackOver(int, int) {}

void FormatMsgProtobuf::NotifyQuotationdateChange(QLX_QUOTATIONDATE_CHANGE& change) {
  QLXAPIMsgs::SYSQuotationDataChange message;
  ApiMessages::SetQuotationDateChange(&message, change);
  // Framed under MSG_SYS_QUOTATIONDATE_CHANGE from the fields copied out of change.
  InsertMsg(MSG_SYS_QUOTATIONDATE_CHANGE, message);
}
