// The market-data test server: one instance listens on 127.0.0.1 and serves
// every accepted connection with a ServerSession (the framework's wire
// protocol, the server protocol, synthetic markets, the scenario of its
// configuration). Several instances in one process share one log and serve
// the same data, instance i holding its incremental data back i x delayMs;
// each stalls as stallEveryMs says.
// Tests run instances in-process; the executable qlx_test_server (main.cpp)
// runs them from its command line (ServerOptions.h, --help).
//
// Threads: Start makes an accepting thread; each connection has two threads
// of its own. Stop (also run by the destructor) closes the listener and
// every connection and joins every thread; call it from one thread.
//
// The log (--log FILE, EventLog.h): one JSON object a line, each with "t"
// (microseconds since the Unix epoch), "ev", "srv" (the instance) and, but
// for "listen", "conn" (the connection, from 1 in each instance):
//   listen     port
//   handshake  valid (the request held the expected bytes), server_name,
//              client_name
//   packet     dir "in": src, dst, kind, subtype, flags, app_flag, msg_type,
//              seq, packet_len, payload_len, hex (the application payload:
//              protocol head and body); system (subtype) for system packets;
//              for protocol messages msg_id, head_value, head_len,
//              total_len, body_len and, for a request that parsed, msg (the
//              QLXMsgs type) and body (its fields by name); error when the
//              server does not handle the packet
//              dir "out": send_t (when the send began; "t" is the time
//              it had returned), app_flag, seq, kind (1 when sent as
//              segments), packets, compressed, payload_len, msg_id,
//              head_value, head_len, total_len, body_len, msg, body (bytes
//              fields that are not short text as NAME_len), hex; cut when
//              only half of the last frame went out; system packets:
//              system, hex
//   record     market, part ("code_table", "snapshot" or "stream"), pos (the
//              record's offset in the code table, in the snapshot's bytes,
//              or in the stream since the snapshot, as data_pos counts),
//              kind, rec (record number), code, len, and by kind:
//                code, new_code, name_change: name, type
//                snapshot: type, date, time (HHMMSSmmm), pre_close, open,
//                  high, low, match, volume, turnover; indexes zdp (up, flat,
//                  down); others high_limit, low_limit, trades, bid_px,
//                  bid_vol, ask_px, ask_vol (the market's depth) and, in
//                  Hong Kong, bid_orders, ask_orders
//                order_queue: ask_ and bid_ time, price, orders, detail
//                broker_queue: ask_count, ask_brokers, bid_count, bid_brokers
//                  (16-bit entries: brokers with bit 15, level markers)
//                transactions: first (transactions the client had),
//                  items [{time, price, volume, ask_order, bid_order, flag}]
//                  (flag: the trade's side, "B" for the stream's 1, "S" for
//                  its 2, "" for 0)
//                orders: first, items [{time, price, volume, order, kind,
//                  function}]
//                flags: trade_flag, status, free_text
//                exchange_info: total_shares; pre_close, market_event: value
//                snapshot_time: date, time; file: name, date, time, size
//                skipped, fillers: count; malformed: nothing more
//              Prices are in units of 1/10000.
//   scenario   action (silent, disconnect, unregister, code_update,
//              bad_records, refuse_data, lost_snapshot_segment,
//              late_snapshot_segment, code_table_again), markets or market
//   error      error (a frame that broke the connection, a request before
//              a login)
//   close      reason
#ifndef TESTPEERS_QLXSERVER_QLXTESTSERVER_H_
#define TESTPEERS_QLXSERVER_QLXTESTSERVER_H_

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "testpeers/qlxserver/EventLog.h"
#include "testpeers/qlxserver/ServerOptions.h"
#include "testpeers/qlxserver/ServerSession.h"

namespace qlxserver {

class QlxTestServer {
 public:
  // log may be null (no log) and must outlive the server.
  QlxTestServer(const ServerConfig& config, int instance, EventLog* log);
  ~QlxTestServer();
  QlxTestServer(const QlxTestServer&) = delete;
  QlxTestServer& operator=(const QlxTestServer&) = delete;

  // Listens on the configured port plus the instance (or a port the system
  // chooses) and starts accepting; false with the reason.
  bool Start(std::string* error);
  uint16_t Port() const { return port_; }
  void Stop();

 private:
  void AcceptLoop();

  const ServerConfig config_;
  const int instance_;
  EventLog* const log_;
  int listener_ = -1;
  uint16_t port_ = 0;
  std::thread acceptor_;
  std::mutex mutex_;  // guards sessions_ and stopping_
  bool stopping_ = false;
  int accepted_ = 0;
  std::vector<std::unique_ptr<ServerSession>> sessions_;
};

}  // namespace qlxserver

#endif  // TESTPEERS_QLXSERVER_QLXTESTSERVER_H_
