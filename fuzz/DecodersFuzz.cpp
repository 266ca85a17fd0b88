// Feeds arbitrary bytes to the decoders that read data from the network, and
// to the code table that new codes from the network grow. The first byte
// picks the target; the rest is its input, in a heap area of exactly its
// length so that any read beyond it is reported.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "QLSave/MemSave.h"
#include "QLSave/QLBaseFunctions.h"
#include "QLSave/QLSaveData.h"
#include "QLSave/QLXUnSave.h"
#include "QLSave/SnapshotTimeCode.h"
#include "QLSave/StepOrderItems.h"
#include "QLSave/recording/RecordingFormats.h"
#include "netframe/LZRW.h"
#include "tests/QLSave/SnapshotDifferential.h"
#include "tests/QLSave/StepOrderReference.h"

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

bool SameItems(const QL_Step_Packet* a, const QL_Step_Packet* b, int n) {
  for (int i = 0; i < n; ++i) {
    if (a[i].nTime != b[i].nTime || a[i].nMilliSecond != b[i].nMilliSecond ||
        a[i].nPrice != b[i].nPrice || a[i].nVolume != b[i].nVolume ||
        a[i].nTurnover != b[i].nTurnover || a[i].nAskOrder != b[i].nAskOrder ||
        a[i].nBidOrder != b[i].nBidOrder || a[i].chTradeFlag != b[i].chTradeFlag ||
        a[i].chOrderKind != b[i].chOrderKind || a[i].chFunctionCode != b[i].chFunctionCode) {
      return false;
    }
  }
  return true;
}

bool SameItems(const QL_Order_Packet* a, const QL_Order_Packet* b, int n) {
  for (int i = 0; i < n; ++i) {
    if (a[i].nTime != b[i].nTime || a[i].nMilliSecond != b[i].nMilliSecond ||
        a[i].nPrice != b[i].nPrice || a[i].nVolume != b[i].nVolume || a[i].nOrder != b[i].nOrder ||
        a[i].chOrderKind != b[i].chOrderKind || a[i].chFunctionCode != b[i].chFunctionCode) {
      return false;
    }
  }
  return true;
}

int DecodeRecord(const char* p, int size, int readable, int count, const QL_Step_Packet* last,
                 QL_Step_Packet* out) {
  return StepOrderItems::DecodeStepRecord(p, size, readable, count, last, out).Or(-1);
}
int DecodeRecord(const char* p, int size, int readable, int count, const QL_Order_Packet* last,
                 QL_Order_Packet* out) {
  return StepOrderItems::DecodeOrderRecord(p, size, readable, count, last, out).Or(-1);
}

// The record decoder, given the item bytes alone and with the rest of the
// input readable after them, against the general item decoder: results
// and items must agree.
template <typename Item>
void CheckRecordItems(const char* p, int size, int readable, int count, const Item* last) {
  std::unique_ptr<Item[]> reference(new Item[count]), exact(new Item[count]),
      wide(new Item[count]);
  const int r = steporderref::DecodeRecordItems(p, size, count, last, reference.get());
  const int e = DecodeRecord(p, size, size, count, last, exact.get());
  const int w = DecodeRecord(p, size, readable, count, last, wide.get());
  if (e != r || w != r) __builtin_trap();
  if (r >= 0 && !(SameItems(exact.get(), reference.get(), count) &&
                  SameItems(wide.get(), reference.get(), count))) {
    __builtin_trap();
  }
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
    QL_Step_Packet lastStep = {};
    QL_Order_Packet lastOrder = {};
    lastStep.nTime = lastOrder.nTime = 0x7FFFFFFF;
    lastStep.nAskOrder = lastOrder.nOrder = 1 << 30;
    for (const bool first : {true, false}) {
      CheckRecordItems(p + head, itemBytes, n - head, items, first ? nullptr : &lastStep);
      CheckRecordItems(p + head, itemBytes, n - head, items, first ? nullptr : &lastOrder);
    }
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

// A security's record with a book, an order queue and the book-ready mark
// as the input's first byte says, the rest of the input its record.
std::unique_ptr<QLMarketData_Packet> Security(unsigned char shape) {
  std::unique_ptr<QLMarketData_Packet> p(new QLMarketData_Packet());
  const int classes[4] = {0x00, 0x10, 0x70, 0x80};
  p->nType = classes[shape & 3] | 0x05;
  p->nMatch = 100000;
  p->nTime = 34200;
  if (shape & 4) p->nTranslateFlag = 0x20000000;
  for (int l = 0; l < 10; ++l) {
    p->ABData.Sec.nBidPrice[l] = 99900 - 100 * l;
    p->ABData.Sec.nAskPrice[l] = 100100 + 100 * l;
    p->ABData.Sec.iBidVol[l] = p->ABData.Sec.iAskVol[l] = 1000;
  }
  for (int i = 0; i < 30; ++i) p->OrderQueue.Order.nAskDetail[i] = 100 + i;
  return p;
}

// A snapshot body decoded twice, as two records of one security, by the
// record-stream decoder and by the published decoder and merge: results,
// delivery and stores must agree. The markets cover the mainland and Hong
// Kong book rules; `shape` picks the security, its stored book and the
// market, `market` too.
void CheckSnapshotMerge(unsigned char shape, unsigned char market, const char* body, int n) {
  struct Pair {
    snapshotdiff::Market decoded, reference;
    Pair(int id, int depth, int flags) : decoded(id, depth, flags), reference(id, depth, flags) {}
  };
  static Pair markets[4] = {{1, 10, 0}, {0, 5, 0}, {6, 10, 0x80}, {6, 5, 0x80}};
  Pair& m = markets[market >> 6];
  m.decoded.Reset();
  m.reference.Reset();
  const int record = 2 + (shape & 7);
  if (shape & 0x80) {
    mergetest::Quote(m.decoded.At(record));
    mergetest::Quote(m.reference.At(record));
  }
  std::vector<char> bytes(size_t(n) + 2);
  LittleEndian::Write16(bytes.data(), uint16_t(record));
  std::memcpy(bytes.data() + 2, body, size_t(n));
  if (n > 0) bytes[2] = char(bytes[2] & 0x7F);  // a snapshot's type byte
  for (int pass = 0; pass < 2; ++pass) {
    if (!snapshotdiff::DecodeBoth(m.decoded, m.reference, bytes.data(), int(bytes.size()), true))
      __builtin_trap();
  }
}

// The records of a security as the record-stream decoder hands them on:
// snapshot, order-queue, flags, statistics and exchange information, with
// any depth and book flags.
void FuzzSecurityRecords(unsigned char* data, size_t size) {
  if (size < 3) return;
  auto p = Security(data[0]);
  const int depth = data[1] & 0x7F;
  const int flags = data[1] & 0x80;
  char* body = reinterpret_cast<char*>(data + 2);
  const int n = int(size - 2);
  switch (data[0] >> 4 & 7) {
    case 0:
      CMemSave::DecompressLevel2SvrDynHQ(p.get(), body, n, depth, flags, 0);
      CMemSave::DecompressLevel2SvrDynHQ(nullptr, body, n, depth, flags, 1);
      CheckSnapshotMerge(data[0], data[1], body, n);
      break;
    case 1:
      CMemSave::DecompressDynData_AB50(p.get(), body, n, 0);
      CMemSave::DecompressDynData_AB50(nullptr, body, n, 1);
      break;
    case 2:
      CMemSave::DecompressDynData_Flags(p.get(), body, n);
      break;
    case 3:
      CMemSave::DecompressDynData_HisStat(p.get(), body, n);
      break;
    default:
      CMemSave::DecompressDynData_SSEInfo(p.get(), body, n);
      break;
  }
}

// The blocks and side records whose framing guarantees their own length:
// given exactly that many bytes.
void FuzzSelfSizedBlocks(const unsigned char* data, size_t size) {
  if (size < 4) return;
  const unsigned char shape = data[0], depth = data[1];
  const unsigned char* block = data + 2;
  const size_t avail = size - 2;
  std::unique_ptr<char[]> exact;
  auto copy = [&](size_t len) {
    exact.reset(new char[len]);
    std::memcpy(exact.get(), block, len);
    return exact.get();
  };
  if (shape & 0x80) {
    // A queue side record: its length in bytes 0-1.
    const size_t len = std::max<size_t>((block[0] & 7) << 8 | block[1], 2);
    if (len > avail) return;
    QL_OrderQueue_Packet queue = Security(shape)->OrderQueue.Order;
    CQLSaveData::DecompressNsdDynTickData_AB50(shape & 1 ? 'A' : 'B', &queue, &queue, copy(len));
    return;
  }
  // A book or index block: its length in byte 0.
  if (block[0] == 0 || block[0] > avail) return;
  char* b = copy(block[0]);
  auto p = Security(shape);
  CQLSaveData::DecompressNsdDynTickData_ABData(p.get(), 1 + (shape >> 3 & 3) * 33, depth & 0x7F,
                                               depth & 0x80, b);
  QL_Tick_Packet ticks[3] = {};
  ticks[1].ABData = ticks[2].ABData = p->ABData;
  CQLSaveData::DecompressNsdDynTickData_ABData(b, 2, ticks, p->nType, 0, 10, depth & 0x7F,
                                               depth & 0x80);
  CQLSaveData::DecompressNsdDynTickData_Index(b, 1, ticks, 1, nullptr, nullptr);
}

// Stored order-queue blocks and the exchange snapshot time.
void FuzzQueueBlockAndSnapshotTime(const unsigned char* data, size_t size) {
  if (size < 2) return;
  char* p = const_cast<char*>(reinterpret_cast<const char*>(data + 1));
  const int n = int(size - 1);
  delete[] CQLSaveData::DecompressOrderQueueData(p, n, data[0] % 40, data[0] >> 6);
  int date, time;
  QLRecord::DecodeSESnapshotTime(p, n, 20261211, date, 93000, time);
}

// The store of a market with a small code table (a share, an index, a
// future and a share with broker queues), built once per market and reset
// to its fresh state for every input: the packets of records 2 to 7 cleared
// and the store created again.
CQLXUnSave& FreshStore(int market) {
  static CQLXUnSave stores[4];
  static bool configured[4] = {};
  const int ids[4] = {0, 1, 6, 12};
  CQLXUnSave& store = stores[market];
  if (!configured[market]) {
    QLXMarketExchangeSet set = {};
    std::memcpy(set.chMarket, "FZ", 3);
    set.nMarketID = ids[market];
    set.nDataLevel = 2;
    set.nAskBidDeeps = 10;
    set.nAskBidFlags = ids[market] == 6 ? 128 : 0;
    store.SetProcessorType(&set, 2, 0, 0);
    configured[market] = true;
  }
  for (int r = 2; r < 8; ++r) std::memset(store.GetMarketData(r), 0, sizeof(QLMarketData_Packet));
  const struct {
    const char* code;
    int type;
  } securities[] = {{"600000", 0x15}, {"000001", 0x00}, {"IF2612", 0x75}, {"00700", 0x1A}};
  QL_Code_Packet codes[4] = {};
  for (int i = 0; i < 4; ++i) {
    std::memcpy(codes[i].chCode, securities[i].code, std::strlen(securities[i].code));
    codes[i].nRecord = i + 2;
    codes[i].nType = securities[i].type;
  }
  store.CreateQLDynData(20261211, codes, 4);
  return store;
}

// A record stream decoded record by record, as the client core drives the
// decoder; the first byte picks the market, the delivery filters, the
// replay filter and length-finding calls. Every result must be a length
// within the input, 0, or -1 and -2; then the same bytes as a whole buffer.
void FuzzRecordStream(unsigned char* data, size_t size) {
  if (size < 1) return;
  const unsigned shape = data[0];
  CQLXUnSave& store = FreshStore(shape & 3);
  char* p = reinterpret_cast<char*>(data + 1);
  const int n = int(size - 1);
  const int flags = (shape & 0x04) ? 1 : 0;
  const int filter = (shape & 0x08) ? DFFILTER_NOSTEP | DFFILTER_NOQUEUE | DFFILTER_NOORDER : 0;
  const bool replay = shape & 0x20;
  int done = 0;
  while (done < n) {
    QLXDynData_DataFeed_Packet feed = {};
    feed.nDFType = filter;
    int nextDate = 0, nextTime = 0;
    const int r = store.UnSaveQLXData(p + done, n - done, flags, (shape & 0x10) ? nullptr : &feed,
                                      replay ? 20261211 : -1, replay ? 36000 : -1, &nextDate,
                                      &nextTime);
    if (r < -2 || r > n - done) __builtin_trap();
    ReleaseDataFeedItems(&feed);
    if (r <= 0) break;
    done += r;
  }
  int processed = 0;
  store.RestoreQLSave(p, n, flags, -1, -1, processed);
}

// The recording formats' series: the first byte picks the decoder and the
// type class, the rest is the series.
void FuzzRecordingSeries(unsigned char* data, size_t size) {
  if (size < 2) return;
  const int classes[8] = {0x00, 0x10, 0x20, 0x30, 0x70, 0x7F, 0x80, 0x90};
  const int type = classes[data[0] & 7];
  char* p = reinterpret_cast<char*>(data + 1);
  const int n = int(size - 1);
  int preClose = 0, settlement = 0, position = 0, periods = 0, timeDif = 0;
  int64_t preVolume = 0;
  short begin[8], end[8];
  switch ((data[0] >> 3) % 8) {
    case 0: {
      QL_Tick_Packet ticks[3] = {};
      ticks[1].ABData = ticks[2].ABData = Security(data[0])->ABData;
      const int r = QLRecord::DecodeTickDeltaRecord(p, n, 2, ticks, type, 100000,
                                                    5 | (data[0] & 0x80))
                        .length();
      if (r > n) __builtin_trap();
      if ((p[0] & 0x1F) <= n) CQLSaveData::DecompressNsdDynTickData_MatchData(p, ticks, type, 100);
      break;
    }
    case 1:
      delete[] CQLSaveData::DecompressNsdDynMatchData(p, type, n, 64);
      break;
    case 2:
      delete[] CQLSaveData::DecompressNsdDynMinuteData(p, n, 64, 20261211, type, preClose,
                                                        preVolume, settlement, position, &periods,
                                                        &timeDif, begin, end);
      break;
    case 3:
      delete[] CQLSaveData::DecompressMinuteData(p, type, n, 64, 20261211, preClose, preVolume,
                                                  settlement, position, periods, timeDif, begin,
                                                  end);
      break;
    case 4: {
      // A tick block, with and without a period table, asking for few ticks
      // so that the array grows.
      int items = 3, blockType = 0, depth = 0;
      delete[] CQLSaveData::DecompressTickData(p, data[0] & 0x80 ? 0 : -20261211, n, items,
                                               blockType, preClose, preVolume, depth, &periods,
                                               &timeDif, begin, end);
      break;
    }
    case 5: {
      std::unique_ptr<QL_Tick_Packet[]> ticks(new QL_Tick_Packet[64]);
      if (QLRecord::DecodeQnvx47Ticks(data + 1, n, ticks.get(), type, 64) > 64) __builtin_trap();
      break;
    }
    case 6:
      delete[] CQLSaveData::DecompressDayViewData(p, n, 16);
      break;
    default: {
      QL_Tick_Packet ticks[3] = {};
      ticks[1].ABData = ticks[2].ABData = Security(data[0])->ABData;
      const QLRecord::DecodeResult r =
          QLRecord::DecodeOlderTickRecord(p, n, 2, ticks, type, 5 | (data[0] & 0x80));
      if (r.length() > n) __builtin_trap();
      break;
    }
  }
}

// A code table built from codes of the input and grown by more of them:
// its hash index must find what the binary search of the sorted entries
// finds, for every code, and the entries must stay sorted. Codes are four
// bytes of a small alphabet, of the raw input or NUL, so that keys repeat.
void FuzzCodeIndex(const unsigned char* data, size_t size) {
  constexpr size_t kCodeBytes = 4;
  std::vector<QL_Code_Packet> codes(size / kCodeBytes);
  for (size_t i = 0; i < codes.size(); ++i) {
    std::memset(&codes[i], 0, sizeof codes[i]);
    for (size_t k = 0; k < kCodeBytes; ++k) {
      const unsigned char b = data[i * kCodeBytes + k];
      codes[i].chCode[k] = char(b == 0xFF ? 0 : b & 0x80 ? b : 'A' + b % 3);
    }
    codes[i].nRecord = int(i) + 2;
  }
  CQLSCode table;
  const size_t built = codes.size() / 2;
  table.CreateCodeTable(codes.data(), int(built), 1);
  auto check = [&table, &codes]() {
    int n = 0;
    QL_Code_Packet* t = table.GetCodeTable(n);
    for (int i = 1; i < n; ++i) {
      if (std::strncmp(t[i - 1].chCode, t[i].chCode, 20) > 0) __builtin_trap();
    }
    for (const QL_Code_Packet& c : codes) {
      const int k = table.QuickSearchCodeTable(0, n - 1, c.chCode);
      if (table.SearchCode(c.chCode) != (k < 0 ? nullptr : &t[k])) __builtin_trap();
    }
  };
  check();
  for (size_t i = built; i < codes.size(); ++i) {
    table.AddQLSCode(&codes[i]);
    check();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  std::unique_ptr<unsigned char[]> input(new unsigned char[size - 1]);
  std::memcpy(input.get(), data + 1, size - 1);
  switch (data[0] % 12) {
    case 0: FuzzLZRW3a(input.get(), size - 1); break;
    case 1: FuzzPqz(input.get(), size - 1); break;
    case 2: FuzzValueCodes(input.get(), size - 1); break;
    case 3: FuzzCodeTable(input.get(), size - 1); break;
    case 4: FuzzStepOrder(input.get(), size - 1); break;
    case 5: FuzzBrokerQueue(input.get(), size - 1); break;
    case 6: FuzzSecurityRecords(input.get(), size - 1); break;
    case 7: FuzzSelfSizedBlocks(input.get(), size - 1); break;
    case 8: FuzzQueueBlockAndSnapshotTime(input.get(), size - 1); break;
    case 9: FuzzRecordStream(input.get(), size - 1); break;
    case 10: FuzzCodeIndex(input.get(), size - 1); break;
    default: FuzzRecordingSeries(input.get(), size - 1); break;
  }
  return 0;
}
