// Feeds arbitrary bytes to the decoders that read data from the network. The
// first byte picks the decoder; the rest is its input, in a heap area of
// exactly its length so that any read beyond it is reported.
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "QLSave/MemSave.h"
#include "QLSave/QLBaseFunctions.h"
#include "QLSave/QLSaveData.h"
#include "QLSave/StepOrderItems.h"
#include "netframe/LZRW.h"

namespace {

void FuzzLZRW3a(const unsigned char* data, size_t size) {
  if (size < 2) return;
  const ULONG limit = data[0] * 64u;
  std::vector<UBYTE> wrk(LZRW_WORK_MEMORY);
  std::unique_ptr<UBYTE[]> out(new UBYTE[limit + LZRW_LIMIT_OVERRUN]);
  ULONG len = 0;
  compress_decompress_bounded(wrk.data(), data + 1, size - 1, out.get(),
                              limit + LZRW_LIMIT_OVERRUN, limit, &len);
}

void FuzzPqz(const unsigned char* data, size_t size) {
  int len = 0;
  delete[] QLCODE::pqz_DecompressData(const_cast<char*>(reinterpret_cast<const char*>(data)),
                                      int(size), len);
}

void FuzzValueCodes(const unsigned char* data, size_t size) {
  const char* p = reinterpret_cast<const char*>(data);
  const int n = int(size);
  QLCODE::INT32 i32;
  QLCODE::INT64 i64;
  int v;
  char text[16], code[8];
  QLCODE::Decode_INT32(data, n, i32);
  QLCODE::Decode_ASCIIString(data, n, text, sizeof text);
  QLCODE::Decode_CNString(data, n, text, sizeof text);
  if (n > 0) {
    QLCODE::decompressTickData_Tick(p + 1, n - 1, p[0], i64);
    QLCODE::decompressTickData_BSPrice(p[0], p + 1, n - 1, v, 'B');
    QLCODE::decompressOneMinuteData(p + 1, n - 1, p[0], i64);
  }
  QLCODE::decompressTickData_Data(p, n, v);
  QLCODE::decompressTickData_BSVolume(p, n, i64);
  QLCODE::decompressStockCode(code, p, n);
}

// The code-table block as a server sends it, and the other payloads of the
// same codec family.
void FuzzCodeTable(unsigned char* data, size_t size) {
  char* p = reinterpret_cast<char*>(data);
  const int n = int(size);
  int items = 0;
  delete[] CMemSave::DecompressCodeTable(0, p, n, items);
  delete[] CMemSave::DecompressCodeTable(p, n, items);
  char type, fileType[16], file[64];
  char* fileData = nullptr;
  int len, date, time;
  CMemSave::DecompressFile(p, n, type, fileType, file, &fileData, len, date, time);
  delete[] fileData;
  std::unique_ptr<QL_Links_Packet> links(new QL_Links_Packet);
  CMemSave::DecompressDynData_LinkedCode(links.get(), p, n);
}

// A transaction or order record from its type byte, as the record-stream
// decoder takes it: the head, then the items within the announced item bytes,
// as a security's first record and as a later one; then the same bytes as
// stored series.
void FuzzStepOrder(unsigned char* data, size_t size) {
  char* p = reinterpret_cast<char*>(data);
  const int n = int(size);
  int items = 0, itemBytes = 0;
  const int head = CMemSave::DecompressDynData_Step(nullptr, p, items, itemBytes, n);
  if (head > 0 && items > 0 && itemBytes <= n - head) {
    std::unique_ptr<QL_Step_Packet[]> steps(new QL_Step_Packet[items]);
    std::unique_ptr<QL_Order_Packet[]> orders(new QL_Order_Packet[items]);
    QL_Step_Packet lastStep = {};
    QL_Order_Packet lastOrder = {};
    lastStep.nTime = lastOrder.nTime = 0x7FFFFFFF;
    StepOrderItems::DecodeStepRecord(p + head, itemBytes, items, nullptr, steps.get());
    StepOrderItems::DecodeStepRecord(p + head, itemBytes, items, &lastStep, steps.get());
    StepOrderItems::DecodeOrderRecord(p + head, itemBytes, items, nullptr, orders.get());
    StepOrderItems::DecodeOrderRecord(p + head, itemBytes, items, &lastOrder, orders.get());
  }
  delete[] CQLSaveData::DecompressStepData(p, n, 64, n > 0 ? p[0] : 0);
  delete[] CQLSaveData::DecompressOrderData(p, n, 64, -1441);
}

// Broker-queue items one after another, each passed on only when its length
// byte's bytes are there, as the record-stream decoder checks; then the same
// bytes as a stored series.
void FuzzBrokerQueue(unsigned char* data, size_t size) {
  char* p = reinterpret_cast<char*>(data);
  QL_BrokerQueue_Packet queue = {};
  for (size_t pos = 0; pos < size && data[pos] != 0 && data[pos] <= size - pos; pos += data[pos]) {
    CQLSaveData::DecompressNsdDynBrokerDataItem(p + pos, 0, &queue);
    CMemSave::DecompressNsdDynBrokerData(p + pos, 93000, &queue);
  }
  delete[] CQLSaveData::DecompressNsdDynBrokerData(p, 0, int(size), 16);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  std::unique_ptr<unsigned char[]> input(new unsigned char[size - 1]);
  std::memcpy(input.get(), data + 1, size - 1);
  switch (data[0] % 6) {
    case 0: FuzzLZRW3a(input.get(), size - 1); break;
    case 1: FuzzPqz(input.get(), size - 1); break;
    case 2: FuzzValueCodes(input.get(), size - 1); break;
    case 3: FuzzCodeTable(input.get(), size - 1); break;
    case 4: FuzzStepOrder(input.get(), size - 1); break;
    default: FuzzBrokerQueue(input.get(), size - 1); break;
  }
  return 0;
}
