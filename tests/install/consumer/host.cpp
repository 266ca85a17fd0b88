// A C++ host of the installed package: the callback interface's header, the
// client-API messages (whose classes and registration live in QLXAPI; the
// host compiles no copy of the schema), the queue a host drains and the
// level-1 quote interface.
#include <google/protobuf/descriptor.h>

#include <cstdio>
#include <string>

#include "client/ByteBuff.h"
#include "client/QLXAPI.h"
#include "netframe/BlockingQueue.h"
#include "quote_interface_level1.h"
#include "schemas/QLXAPIMsgs.pb.h"

namespace {

int failures = 0;

void Expect(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "failed: %s\n", what);
    ++failures;
  }
}

}  // namespace

int main() {
  // The schema is registered once, by the library.
  const auto* file =
      google::protobuf::DescriptorPool::generated_pool()->FindFileByName("QLXAPIMsgs.proto");
  Expect(file != nullptr && file->message_type_count() == 34, "QLXAPIMsgs.proto registered");
  Expect(QLXAPIMsgs::MarketData::descriptor()->file() == file, "classes use the registration");

  // Build, serialise and parse a request as a host of QLXInstance would.
  QLXAPIMsgs::QLXSetEnvReq request;
  request.set_env(3);
  request.set_value(1);
  std::string body;
  Expect(request.SerializeToString(&body) && body == std::string("\x08\x03\x10\x01", 4),
         "QLXSetEnvReq serialises");
  QLXAPIMsgs::QLXSubScription subscription;
  Expect(!subscription.ParseFromString(std::string("\x0A\x00", 2)), "missing nSubStyle refused");
  Expect(subscription.nsubstyle() == QLXAPIMsgs::QLXSubScription::SUBSCRIPTION_FULL,
         "unset nSubStyle reads SUBSCRIPTION_FULL");
  Expect(int(QLXAPIMsgs::MSG_DATA_MARKET) == MSG_DATA_MARKET, "message ids agree");

  // The bridge queue's type, instantiated here as a host of QLXInstance does.
  BlockingQueue<std::string> queue;
  queue.put("first");
  queue.put("second");
  std::string dropped;
  Expect(queue.putDroppingOldest("third", 1, &dropped) && dropped == "first",
         "the oldest item is dropped past the bound");
  Expect(queue.take() == "second" && queue.take() == "third" && queue.size() == 0,
         "items are taken in order");

  // A frame as a host takes it from the bridge queue, and releases it.
  BlockingQueue<ByteBuff> frames;
  frames.put(ByteBuff(new char[8](), 8));
  ByteBuff frame = frames.take();
  Expect(frame.nLen == 8 && frame.pData != nullptr, "a frame passes through the bridge queue");
  delete[] frame.pData;

  // The level-1 interface from its own library.
  JXQuoteData quotes(nullptr, std::string());
  quotes.SetQuoteDataHandler([](const CDepthMarketDataField*) {});

  if (failures == 0) std::printf("installed package usable from C++\n");
  return failures == 0 ? 0 : 1;
}
