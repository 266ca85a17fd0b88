// Feeds arbitrary server messages to the protocol handler as its receive
// thread would, bound to a real connection: the 12-byte head checks, the
// parse of every message body, the login answer, subscription answers, and
// code-table segments assembled and decoded into the market's store; and
// arbitrary queue items to the market's agent as its data thread would:
// snapshot segments (collected, the cap, the store rebuilt from the code
// table at their head) and incremental data decoded into that store. The
// input is a run of packets, each a 16-bit little-endian length (its low 15
// bits, cut to what is left) and the packet; every packet is copied to a
// heap area of exactly its length. A length with bit 15 set makes the
// packet a queue item: its first byte chooses incremental data (even) or a
// snapshot segment (odd), which then takes a 16-bit position and a 32-bit
// code size, all little-endian, before its bytes. Nothing is sent: the
// handler has no session.
#include <glog/logging.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "client/ConnectionInstance.h"
#include "client/MarketAgent.h"
#include "client/RZNetFrameProcessor_QLXAPI.h"
#include "common/LittleEndian.h"
#include "tests/client/QuietConnectionOwner.h"
#include "tests/common/TestBytes.h"

namespace {

constexpr size_t kItemFlag = 0x8000;
constexpr size_t kSegmentHead = 1 + 2 + 4;  // kind, position, code size

// A queue item for the agent, as described above.
void HandItem(MarketAgent& agent, const char* p, size_t len) {
  if (len == 0) return;
  if ((p[0] & 1) == 0) {
    agent.HandleDynData(p + 1, int(len - 1));
    return;
  }
  if (len < kSegmentHead) return;
  NotifyDataBuffer item(DATATYPE_SNAPSHOT, agent.Key());
  item.pos = int16_t(LittleEndian::Read16(p + 1));
  item.codeSize = int32_t(LittleEndian::Read32(p + 3));
  item.data.assign(p + kSegmentHead, len - kSegmentHead);
  agent.HandleSnapshotData(item);
}

}  // namespace

// The handler logs every message it drops; that would drown the run.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FLAGS_minloglevel = google::GLOG_FATAL;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // An open of one server asking for two markets and a code.
  QuietConnectionOwner owner({"SZ-2-0", "HK-2-0"}, {"000001.SZ"}, 7);
  QLX_SERVER_INFO server = {};
  ConnectionInstance connection(&owner, server, 0, 0);
  connection.OpenMarketStore("SZ-2-0");
  connection.CreateMarketAgent("SZ-2-0");
  CRZNetFrameProcessor_QLXAPI handler;
  handler.RegisterConInstance(&connection);
  MarketAgent agent("SZ-2-0", &connection);

  size_t at = 0;
  while (at + 2 <= size) {
    const size_t head = LittleEndian::Read16(data + at);
    size_t len = head & ~kItemFlag;
    at += 2;
    if (len > size - at) len = size - at;
    const testbytes::ExactCopy packet(data + at, len);
    at += len;
    if (head & kItemFlag) {
      HandItem(agent, packet.get(), len);
      continue;
    }
    std::string replyDN;
    unsigned replySeq = 0;
    bool flag = false;
    char* reply = nullptr;
    bool release = true;
    int replyFlags = 0, replyType = 0;
    handler.OnReceiveData("S", "C", replyDN, packet.get(), int(len), 0, replySeq, flag, &reply,
                          release, replyFlags, replyType);
  }
  handler.UnRegisterConInstance();
  return 0;
}
