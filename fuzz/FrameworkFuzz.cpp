// Feeds arbitrary frames to the framework's receive path as a server would
// send them after the handshake: the frame check, the routing of system and
// application packets, deciphering, decompression, segment and file
// reassembly, and delivery to a processor. The input is a run of frames, each
// a 32-bit little-endian blob length (cut to what is left) and the blob; every
// blob is copied to a heap area of exactly its length.
#include <cstdint>
#include <cstring>
#include <memory>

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

// A processor that takes every packet and checks what it is handed.
class FuzzProcessor : public CRZNetFrameProcessor {
 public:
  int OnReceiveData(const char*, const char*, std::string&, char* pData, int nLen, unsigned,
                    unsigned&, bool&, char**, bool&, int&, int&) override {
    if (nLen < 0) __builtin_trap();
    volatile char sink = 0;
    for (int i = 0; i < nLen; ++i) sink = char(sink ^ pData[i]);
    return 0;
  }
};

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
    bool bFlag = false;
    list.ReceiveData(frame.pszSrcDN, frame.pszDesDN, blob.get() + (frame.pPacket - blob.get()),
                     int(frame.cbPacket), bFlag);
  }
  // A processor the server did not unregister ends as after a broken
  // connection.
  list.OnError(-1, "Tcp connection error!");
  if (CRZNetFrameProcessor::Hold(const_cast<CRZNetFrameProcessor*>(handedOut))) __builtin_trap();
  return 0;
}
