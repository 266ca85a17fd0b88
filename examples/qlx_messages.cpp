// A host of the message-based interface: instead of records and callbacks it
// speaks client-API messages (package QLXAPIMsgs; the schema is installed as
// share/qlxapi/QLXAPIMsgs.proto) with a QLXInstance. It opens one server,
// drains the instance's bridge queue on a thread of its own and parses every
// frame with the installed message classes, prints the best bid and ask of
// the chosen codes, switches the subscription half-way, asks for a code
// table and closes.
//
//   qlx_messages HOST PORT USER PASSWORD MARKETS CODES NEW_CODES [SECONDS]
//   qlx_messages 127.0.0.1 9100 demo demo "SZ-2-0;SH-2-0" "000001.SZ;600000.SH"
//       "000002.SZ;600001.SH" 10      (one line)
//
// Build it against the installed library with CMake (find_package(QLXAPI
// COMPONENTS Messages), target QLXAPI::Messages) or with pkg-config:
//   c++ -std=c++17 qlx_messages.cpp $(pkg-config --cflags --libs qlxapi-messages libglog)
// Never compile QLXAPIMsgs.proto into the host: its classes, and their one
// registration with the protobuf runtime, are in the library.
//
// A frame is [int32 body length][int32 message id][serialised message],
// little-endian; the replies of the methods and the frames of the queue are
// the host's to release with delete[].
#include <google/protobuf/message_lite.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "ExampleHost.h"
#include "client/QLXAPIProtobuf.h"
#include "schemas/QLXAPIMsgs.pb.h"

namespace {

constexpr int kFrameHead = 8;

int32_t ReadInt32(const char* p) {
  const unsigned char* b = reinterpret_cast<const unsigned char*>(p);
  return int32_t(uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 |
                 uint32_t(b[3]) << 24);
}

void WriteInt32(char* p, int32_t value) {
  for (int i = 0; i < 4; ++i) p[i] = char(uint32_t(value) >> (8 * i));
}

// A request framed for TransMsg.
std::string Frame(int32_t id, const google::protobuf::MessageLite& message) {
  const std::string body = message.SerializeAsString();
  std::string frame(kFrameHead, '\0');
  WriteInt32(&frame[0], int32_t(body.size()));
  WriteInt32(&frame[4], id);
  return frame + body;
}

// Sends one request through TransMsg; returns the reply frame (empty for the
// requests without a reply, and on failure), which the caller releases.
ByteBuff Request(QLXInstance& api, int32_t id, const google::protobuf::MessageLite& message,
                 int* result) {
  std::string frame = Frame(id, message);
  return api.TransMsg(&frame[0], int(frame.size()), result);
}

// Parses the body of a frame as T; false when the frame is not whole or the
// body does not parse.
template <typename T>
bool Body(const ByteBuff& frame, T* message) {
  if (frame.pData == nullptr || frame.nLen < kFrameHead) return false;
  const int32_t length = ReadInt32(frame.pData);
  return length >= 0 && length <= frame.nLen - kFrameHead &&
         message->ParseFromArray(frame.pData + kFrameHead, length);
}

// The codes printed: the open's, then, after the switch, the new ones; only
// the draining thread reads them, after an atomic switch of the index.
std::set<std::string> g_printed[2];
std::atomic<int> g_inUse(0);
std::atomic<long> g_frames(0), g_records(0), g_unparsed(0);

std::set<std::string> SplitCodes(const std::string& text) {
  std::set<std::string> codes;
  std::istringstream in(text);
  for (std::string code; std::getline(in, code, ';');)
    if (!code.empty()) codes.insert(code);
  return codes;
}

double Price(uint32_t price) { return price / 10000.0; }

// One frame of the bridge queue, by its message id.
void Handle(const ByteBuff& frame) {
  ++g_frames;
  const int32_t id = frame.nLen >= kFrameHead ? ReadInt32(frame.pData + 4) : 0;
  bool parsed = true;
  switch (id) {
    case QLXAPIMsgs::MSG_SYS_CONNECT_RESULT: {
      QLXAPIMsgs::SYSConnectResult r;
      if ((parsed = Body(frame, &r)))
        std::printf("connect %s:%s: %s\n", r.szip().c_str(), r.szport().c_str(),
                    r.nconnresult() == 1 ? "ok" : "failed");
      break;
    }
    case QLXAPIMsgs::MSG_SYS_LOGIN_RESULT: {
      QLXAPIMsgs::SYSLoginResult r;  // szInfo is GBK
      if ((parsed = Body(frame, &r))) {
        std::printf("login: %s; authorised markets:", r.nloginresult() == 1 ? "accepted" : "refused");
        for (const std::string& market : r.szmarket()) std::printf(" %s", market.c_str());
        std::printf("\n");
      }
      break;
    }
    case QLXAPIMsgs::MSG_SYS_CODETABLE_RESULT: {
      QLXAPIMsgs::SYSCodeTableResult r;
      if ((parsed = Body(frame, &r)))
        for (int i = 0; i < r.szmarket_size() && i < r.ncodecount_size(); ++i)
          std::printf("code table %s: %d codes\n", r.szmarket(i).c_str(), r.ncodecount(i));
      break;
    }
    case QLXAPIMsgs::MSG_SYS_DISCONNECT_NETWORK:
      std::printf("disconnected; the library reconnects\n");
      break;
    case QLXAPIMsgs::MSG_SYS_HEART_BEAT:
      break;
    case QLXAPIMsgs::MSG_DATA_MARKET: {  // one snapshot a frame
      QLXAPIMsgs::MarketData q;
      if ((parsed = Body(frame, &q))) {
        ++g_records;
        if (g_printed[g_inUse.load()].count(q.szkoracode()) > 0 && q.nbidprice_size() > 0 &&
            q.naskprice_size() > 0)
          std::printf("%-10s %09d  bid %10.4f x %-8u ask %10.4f x %-8u last %10.4f\n",
                      q.szkoracode().c_str(), q.ntime(), Price(q.nbidprice(0)), q.nbidvol(0),
                      Price(q.naskprice(0)), q.naskvol(0), Price(q.nmatch()));
      }
      break;
    }
    case QLXAPIMsgs::MSG_DATA_INDEX: {
      QLXAPIMsgs::IndexData x;
      if ((parsed = Body(frame, &x))) ++g_records;
      break;
    }
    case QLXAPIMsgs::MSG_DATA_TRANSACTION: {  // the trades of one decoded record
      QLXAPIMsgs::TransactionData t;
      if ((parsed = Body(frame, &t))) g_records += t.step_transactiondata_size();
      break;
    }
    default:  // the other kinds were not asked for in this open
      break;
  }
  if (!parsed) ++g_unparsed;
}

// Takes frames until asked to stop, waiting at most 200 ms (takeFor counts
// microseconds) at a time.
void Drain(QLXInstance& api, const std::atomic<bool>& stop) {
  while (!stop.load()) {
    ByteBuff frame;
    if (!api.m_asynMsgQueue.takeFor(200 * 1000, &frame)) continue;
    Handle(frame);
    delete[] frame.pData;
  }
}

int Run(char** argv, int seconds) {
  g_printed[0] = SplitCodes(argv[6]);
  g_printed[1] = SplitCodes(argv[7]);
  QLXInstance api;
  std::atomic<bool> stop(false);
  std::thread drainer(Drain, std::ref(api), std::cref(stop));

  QLXAPIMsgs::QLXOpenReq open;
  QLXAPIMsgs::QLXServerInfo* server = open.add_qlxserverinfo();
  server->set_server_ip(argv[1]);
  server->set_server_port(std::atoi(argv[2]));
  server->set_user(argv[3]);
  server->set_password(argv[4]);
  open.set_sub_markets(argv[5]);
  open.set_sub_scriptions(argv[6]);
  open.set_type_flags(QLXAPIMsgs::QLXOpenReq::DATA_TYPE_TRANSACTION);
  open.set_trans_mde(0);  // replay time: 0 for live data
  int result = 0;
  // Blocks until the server has logged in; its connect and login results are
  // in the queue by then.
  ByteBuff reply = Request(api, QLXAPIMsgs::MSG_SYS_OPEN_REQ, open, &result);
  QLXAPIMsgs::QLXOpenRes opened;
  const bool ok = Body(reply, &opened) && ReadInt32(reply.pData + 4) == QLXAPIMsgs::MSG_SYS_OPEN_RES;
  delete[] reply.pData;
  std::printf("open: %d\n", result);
  if (!ok || result != QLX_ERR_SUCCESS) {
    stop = true;
    drainer.join();
    return 1;
  }
  WaitSeconds(seconds / 2);

  QLXAPIMsgs::QLXSubScription subscription;
  subscription.set_strsubscriptions(argv[7]);
  subscription.set_nsubstyle(QLXAPIMsgs::QLXSubScription::SUBSCRIPTION_SET);
  Request(api, QLXAPIMsgs::MSG_SYS_SUB, subscription, &result);  // no reply
  g_inUse = 1;
  std::printf("subscription switched to %s: %d\n", argv[7], result);
  WaitSeconds(seconds - seconds / 2);

  // A code table by its market code ("SZ"), the first market of the open.
  const std::string markets = argv[5];
  QLXAPIMsgs::QLXGetCodeTableReq tableRequest;
  tableRequest.set_market(markets.substr(0, markets.find_first_of("-;")));
  reply = Request(api, QLXAPIMsgs::MSG_SYS_CODE_REQ, tableRequest, &result);
  QLXAPIMsgs::QLXGetCodeTableRes table;
  if (Body(reply, &table) && table.basiccode_size() > 0)
    std::printf("%s: %d codes, the first %s\n", tableRequest.market().c_str(), table.basiccode_size(),
                table.basiccode(0).szkoracode().c_str());
  else
    std::printf("%s: no code table (%d)\n", tableRequest.market().c_str(), result);
  delete[] reply.pData;

  Request(api, QLXAPIMsgs::MSG_SYS_CLOSE, QLXAPIMsgs::QLXClose(), &result);
  std::printf("closed: %d\n", result);
  // Nothing is queued after the close; what waits is taken and released.
  stop = true;
  drainer.join();
  while (api.m_asynMsgQueue.size() > 0) {
    ByteBuff frame = api.m_asynMsgQueue.take();
    Handle(frame);
    delete[] frame.pData;
  }
  std::printf("%ld frames, %ld records, %ld frames that did not parse\n", g_frames.load(),
              g_records.load(), g_unparsed.load());
  return g_unparsed.load() == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 8) {
    std::fprintf(stderr, "usage: %s HOST PORT USER PASSWORD MARKETS CODES NEW_CODES [SECONDS]\n",
                 argv[0]);
    return 2;
  }
  PrepareConsole();
  if (!SetUpHostLogging(argv[0], "qlx_messages_log")) return 1;
  const int result = Run(argv, argc > 8 ? std::atoi(argv[8]) : 10);
  // Every message object is gone before the protobuf runtime is shut down.
  QLX_EXIT();
  return result;
}
