// Writes what a host of QLXInstance receives from the market-data test server
// for check_bridge_frames.py to read with Python's own protobuf runtime: it
// runs the server in-process (its log in OUT_DIR/server.log), opens a
// QLXInstance on it with one TransMsg request, takes every frame of the
// bridge queue until the server's finite stream is over, and writes the
// frames one after the other to OUT_DIR/frames.bin. The reader checks every
// frame against the server's log, so that a framing or schema mistake shared
// by the library and its own generated code cannot cancel itself out.
//
//   bridge_stream_writer OUT_DIR
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "client/QLXAPIProtobuf.h"
#include "common/LittleEndian.h"
#include "schemas/QLXAPIMsgs.pb.h"
#include "testpeers/PeerSocket.h"
#include "testpeers/qlxserver/QlxTestServer.h"
#include "tests/client/TestServerConfigs.h"

namespace {

// How long the queue stays empty before the stream counts as over.
constexpr apr_interval_time_t kQuiet = 1000000;

bool Fail(const std::string& why) {
  std::fprintf(stderr, "bridge_stream_writer: %s\n", why.c_str());
  return false;
}

bool Run(const std::string& dir) {
  mkdir(dir.c_str(), 0700);
  mkdir((dir + "/log").c_str(), 0700);  // the library logs to ./log
  if (chdir(dir.c_str()) != 0) return Fail("cannot enter " + dir);

  const qlxserver::ServerConfig config =
      clienttest::ServerConfigOf("SZ-2-0:shares:20,SH-1-0:index:5,HK-2-0:hk:10", 300);
  std::string error;
  qlxserver::EventLog log;
  if (!log.Open("server.log", &error)) return Fail(error);
  qlxserver::QlxTestServer server(config, 0, &log);
  if (!server.Start(&error)) return Fail(error);

  QLXAPIMsgs::QLXOpenReq open;
  QLXAPIMsgs::QLXServerInfo* info = open.add_qlxserverinfo();
  info->set_server_ip("127.0.0.1");
  info->set_server_port(server.Port());
  info->set_user("host");
  info->set_password("host-password");
  open.set_sub_markets("SZ-2-0;SH-1-0;HK-2-0");
  open.set_type_flags(2 | 4 | 8);  // transactions, orders, order queues
  open.set_trans_mde(0);
  const std::string body = open.SerializeAsString();
  testpeers::Bytes frame;
  LittleEndian::Append32(frame, uint32_t(body.size()));
  LittleEndian::Append32(frame, uint32_t(QLXAPIMsgs::MSG_SYS_OPEN_REQ));
  testpeers::AppendText(frame, body, false);

  QLXInstance instance;
  int result = -1;
  const ByteBuff reply =
      instance.TransMsg(reinterpret_cast<char*>(frame.data()), int(frame.size()), &result);
  delete[] reply.pData;
  if (result != 0) return Fail("open: " + std::to_string(result));

  FILE* out = std::fopen("frames.bin", "wb");
  if (out == nullptr) return Fail("cannot write frames.bin");
  bool written = true;
  ByteBuff taken;
  while (instance.m_asynMsgQueue.takeFor(kQuiet, &taken)) {
    written = written && std::fwrite(taken.pData, 1, size_t(taken.nLen), out) == size_t(taken.nLen);
    delete[] taken.pData;
  }
  written = std::fclose(out) == 0 && written;
  int closed = -1;
  instance.CloseQLX(nullptr, 0, &closed);
  server.Stop();
  return written ? true : Fail("frames.bin not written whole");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUT_DIR\n", argv[0]);
    return 2;
  }
  return Run(argv[1]) ? 0 : 1;
}
