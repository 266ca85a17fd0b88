// The formatter of the message-based interface: turns each notification and
// each decoded record of an open instance into one client-API message
// (QLXAPIMsgs), frames it as [int32 body length][int32 message id][body] and
// appends the frame to the bridge queue of the QLXInstance that opened the
// instance. The values are those of the callback interface's records for the
// same event (see ApiMessages.h for the differences of form); there is no
// pack-over notice.
//
// Every record message carries code_info: the code table's record of the
// security, or, before the security's first snapshot has been formatted on
// the connection (or without a code table), one built from its stored record,
// so no message ever lacks a required field. A decoded record with more
// items than a callback message holds is queued as several messages
// (DataRecords::ForEachMessage).
//
// Cost: one allocation per message, its frame, allocated at its final size
// and serialised into directly. The record messages are members, one per
// kind, cleared and refilled by each data operation, so their entries and
// strings are allocated once and reused (a message keeps the entries of the
// largest record it has carried); notifications are built on the stack.
//
// Ownership and threads: the bridge queue belongs to the QLXInstance, which
// outlives every instance it opened, and so this formatter; the formatter
// keeps the report of the frames the queue drops (BridgeQueue.h), logged
// when it is deleted too. The formatter takes no lock of its own; its slots
// run on the threads described in IFormatMsg.h and meet only in the queue's
// lock and the drop report's. The data operations, which
// share the record messages, never overlap (the open instance's notify lock
// serialises them); the notifications touch no member but the queue. Frames
// of one thread keep their order in the queue.
#ifndef CLIENT_FORMATMSGPROTOBUF_H_
#define CLIENT_FORMATMSGPROTOBUF_H_

#include <memory>
#include <string>

#include "client/BridgeQueue.h"
#include "client/ByteBuff.h"
#include "client/DataRecords.h"
#include "client/IFormatMsg.h"
#include "netframe/BlockingQueue.h"

namespace google {
namespace protobuf {
class MessageLite;
}  // namespace protobuf
}  // namespace google

class FormatMsgProtobuf : public IFormatMsg {
 public:
  // pBridgeQueue: the QLXInstance's bridge queue; not owned.
  explicit FormatMsgProtobuf(BlockingQueue<ByteBuff>* pBridgeQueue);
  ~FormatMsgProtobuf() override;
  FormatMsgProtobuf(const FormatMsgProtobuf&) = delete;
  FormatMsgProtobuf& operator=(const FormatMsgProtobuf&) = delete;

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
  // received!" (GBK) before it is framed, as in the callback interface.
  void NotifyCodeTableResult(QLX_CODE_RESULT& result) override;
  void NotifyDisconnect() override;
  void NotifyConnectResult(int nResult, QLX_SERVER_INFO& server) override;
  void NotifyLoginResult(QLX_LOGIN_RESULT& result) override;
  void NotifyeHeartBeat() override;
  void NotifyeMarketClose(QLX_MARKET_CLOSE& close) override;
  // Does nothing: the message-based interface has no pack-over notice.
  void NotifyPackOver(int nDelivered, int nIndex) override;
  // No event of the library raises it; a call queues the -95 message.
  virtual void NotifyQuotationdateChange(QLX_QUOTATIONDATE_CHANGE& change);

 private:
  // Frames the message under the id and appends it to the bridge queue. A
  // message that cannot be framed (a required field unset, or 2 GiB long) is
  // logged and dropped.
  void InsertMsg(QLX_MSG_ID id, const google::protobuf::MessageLite& message);
  // One snapshot message, refilled into message: the record filled by fill,
  // copied by set, with the code information (and, withOptionTerms, the
  // option terms).
  template <typename Record, typename Message>
  void FormatSnapshot(QLX_MSG_ID id, void (*fill)(Record&, const DataRecords::SnapshotInputs&),
                      void (*set)(Message*, const Record&, const DataRecords::RecordCodes&),
                      bool withOptionTerms, Message& message,
                      const QLXDynData_DataFeed_Packet& packet, const _MarketInfo& market,
                      CodeTable* codeTable, const DayTimeInInt& stamp);
  // The messages of count item records, each refilled into message:
  // fill(record, i) fills record i and add(message, record) appends it.
  template <typename Record, typename Message, typename Fill, typename Add>
  void FormatItems(QLX_MSG_ID id, Message& message, int count, const Fill& fill, const Add& add);

  struct RecordMessages;

  BridgeQueue m_bridgeQueue;
  const std::unique_ptr<RecordMessages> m_records;  // data operations only
};

#endif  // CLIENT_FORMATMSGPROTOBUF_H_
