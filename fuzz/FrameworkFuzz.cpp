// Feeds arbitrary frames to the framework's receive path as a server would
// send them after the handshake: the frame check, the routing of system and
// application packets, deciphering, decompression, segment and file
// reassembly, and delivery to a processor. The input is a run of frames, each
// a 32-bit little-endian blob length (cut to what is left) and the blob; every
// blob is copied to a heap area of exactly its length. Beyond not crashing:
// only a packet of the processor's AppFlag, subtype 0 and kind 0 or 1 is
// delivered, and a complete packet that is neither compressed nor enciphered
// is delivered as its own payload and sequence number, byte for byte.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "common/LittleEndian.h"
#include "netframe/Frame.h"
#include "netframe/NetFrameRegistry.h"
#include "netframe/RZNetFrameProcessor.h"
#include "netframe/RZNetFrameProcessorList.h"
#include "netframe/Site.h"
#include "tests/common/TestBytes.h"

namespace {

// The AppFlag the client core registers under.
constexpr int32_t kAppFlag = 1 << 16 | 3;

// The packet head's fields as the wire tables place them.
constexpr size_t kPacketHeadLen = 20;
constexpr uint8_t kCompressedOrEnciphered = 1 | 2;
constexpr uint8_t kKindComplete = 0, kKindSegment = 1;

// What the processor was handed by one packet, if anything.
struct Delivery {
  bool made = false;
  std::string data;
  unsigned seq = 0;
};
Delivery g_delivery;

// A processor that takes every packet and keeps what it is handed.
class FuzzProcessor : public CRZNetFrameProcessor {
 public:
  int OnReceiveData(const char*, const char*, std::string&, char* pData, int nLen, unsigned nSeq,
                    unsigned&, bool&, char**, bool&, int&, int&) override {
    if (nLen < 0 || g_delivery.made) __builtin_trap();
    g_delivery.made = true;
    g_delivery.data.assign(pData, size_t(nLen));
    g_delivery.seq = nSeq;
    return 0;
  }
};

// What one packet delivered, against its head read from the bytes.
void CheckDelivery(const char* pPacket, size_t cbPacket) {
  if (!g_delivery.made) return;
  if (cbPacket < kPacketHeadLen) __builtin_trap();
  const uint8_t headLen = uint8_t(pPacket[0]), kind = uint8_t(pPacket[1]),
                subType = uint8_t(pPacket[2]), flags = uint8_t(pPacket[3]);
  if (int32_t(LittleEndian::Read32(pPacket + 4)) != kAppFlag || subType != 0 ||
      (kind != kKindComplete && kind != kKindSegment))
    __builtin_trap();
  if (kind != kKindComplete || (flags & kCompressedOrEnciphered) != 0) return;
  const uint32_t dataLen = LittleEndian::Read32(pPacket + 8);
  if (size_t(headLen) + dataLen != cbPacket ||
      g_delivery.data != std::string(pPacket + headLen, dataLen) ||
      g_delivery.seq != LittleEndian::Read32(pPacket + 16))
    __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A session without a socket: whatever the list answers goes nowhere.
  std::shared_ptr<CSite> site = std::make_shared<CSite>();
  CRZNetFrameProcessorList list(site.get());
  std::shared_ptr<CRZNetFrameProcessor> processor = std::make_shared<FuzzProcessor>();
  processor->Create(0, "fuzz", "fuzz", kAppFlag, "QLXAPI");
  list.AddNetFrameProcessor(processor.get());
  HandOutProcessor(processor);
  const CRZNetFrameProcessor* const handedOut = processor.get();
  processor.reset();  // the framework's reference ends it, or the list's end

  size_t at = 0;
  while (at + 4 <= size) {
    uint32_t cbBlob = LittleEndian::Read32(data + at);
    at += 4;
    if (cbBlob > size - at) cbBlob = uint32_t(size - at);
    const testbytes::ExactCopy blob(data + at, cbBlob);
    at += cbBlob;
    FrameContent frame;
    if (!ParseFrameBlob(reinterpret_cast<const BYTE*>(blob.get()), cbBlob, &frame)) continue;
    char* const pPacket = blob.get() + (frame.pPacket - blob.get());
    bool bFlag = false;
    g_delivery.made = false;
    list.ReceiveData(frame.pszSrcDN, frame.pszDesDN, pPacket, int(frame.cbPacket), bFlag);
    CheckDelivery(pPacket, frame.cbPacket);
  }
  // A processor the server did not unregister ends as after a broken
  // connection.
  list.OnError(-1, "Tcp connection error!");
  if (CRZNetFrameProcessor::Hold(const_cast<CRZNetFrameProcessor*>(handedOut))) __builtin_trap();
  return 0;
}
