// Decoding the transaction and order records of a busy security: the record
// head, then its items against the security's last stored item, as the
// record-stream decoder does for every such record. The first two decode
// one record of 40 items again and again, which the processor soon predicts
// item by item; the varied ones decode 20,000 different records of one to
// four items each, as a stream brings them.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "QLSave/MemSave.h"
#include "QLSave/QLSaveData.h"
#include "QLSave/StepOrderItems.h"
#include "QLSave/StoredTime.h"
#include "common/LittleEndian.h"
#include "testpeers/marketdata/RecordStreamBuilder.h"

namespace {

// The count byte that Record writes into every head, whatever the item vector holds, so each
// builder below must produce exactly this many items.
constexpr int kItemsPerRecord = 40;

// A record: type byte (one count byte, two size bytes), count, size, items.
std::vector<char> Record(unsigned char type, const std::vector<char>& items) {
  // Four head bytes (type, count, 16-bit item size) come before the items, so 40 items coded in
  // 200 bytes make a 204-byte record.
  std::vector<char> r(4 + items.size());
  // The low bits are added to the type given: 0xB0 becomes 0xB5 and 0xA0 becomes 0xA5.
  r[0] = char(type | 0x05);
  r[1] = char(kItemsPerRecord);
  LittleEndian::Write16(&r[2], uint16_t(items.size()));
  std::copy(items.begin(), items.end(), r.begin() + 4);
  return r;
}

// Transactions at the open: a few per second, one or two ticks apart,
// round-lot volumes, rising order numbers, milliseconds in tens.
std::vector<char> TransactionRecord(QL_Step_Packet& last) {
  // A fixed seed gives the same record on every call, so runs compare.
  std::mt19937 rng(5);
  QLMarketData_Packet pdata;
  std::memset(&pdata, 0, sizeof pdata);
  // The last item is zeroed and then given opening values, and pdata.Step is copied from it, so
  // the encoder here and the decoder later start from the same base.
  std::memset(&last, 0, sizeof last);
  last.nTime = 34200;
  last.nPrice = 1856000;
  last.nAskOrder = 4000000;
  last.nBidOrder = 4000100;
  pdata.Step = last;
  std::vector<char> items;
  for (int i = 0; i < kItemsPerRecord; ++i) {
    QL_Step_Packet s = pdata.Step;
    // The time never goes back: it is the masked time, plus one about one item in three.
    s.nTime = (s.nTime & kSecondsMask) + int32_t(rng() % 3 == 0);
    s.nMilliSecond = int32_t(rng() % 100) * 10;
    // rng() % 5 - 2 gives -2 to +2, a walk of up to two ticks of 100 each way.
    s.nPrice += (int32_t(rng() % 5) - 2) * 100;
    s.nVolume = int32_t(1 + rng() % 50) * 100;
    s.chTradeFlag = rng() % 2 ? 'B' : 'S';
    (rng() % 2 ? s.nAskOrder : s.nBidOrder) += int32_t(1 + rng() % 300);
    char buf[32];
    // Each item is coded against pdata.Step, the item before it, so its bytes depend on that one.
    const int n = CQLSaveData::CompressNsdDynStepData(&pdata, &s, buf);
    items.insert(items.end(), buf, buf + n);
    // Without this step each item would be coded against the opening base, not a chain of items.
    pdata.Step = s;
  }
  return Record(0xB0, items);
}

// The order counterpart, seeded with 6: prices stay near a fixed level instead of walking, and
// order numbers rise by 1 to 3.
std::vector<char> OrderRecord(QL_Order_Packet& last) {
  std::mt19937 rng(6);
  QLMarketData_Packet pdata;
  std::memset(&pdata, 0, sizeof pdata);
  std::memset(&last, 0, sizeof last);
  last.nTime = 34200;
  last.nPrice = 1856000;
  last.nOrder = 4000000;
  pdata.Order = last;
  std::vector<char> items;
  for (int i = 0; i < kItemsPerRecord; ++i) {
    QL_Order_Packet o = pdata.Order;
    o.nTime = (o.nTime & kSecondsMask) + int32_t(rng() % 4 == 0);
    o.nMilliSecond = int32_t(rng() % 100) * 10;
    // rng() % 21 - 10 gives -10 to +10 ticks, so prices fall between 1855000 and 1857000.
    o.nPrice = 1856000 + (int32_t(rng() % 21) - 10) * 100;
    o.nVolume = int32_t(1 + rng() % 100) * 100;
    o.nOrder += int32_t(1 + rng() % 3);
    // Kind '2' about seven times in eight.
    o.chOrderKind = rng() % 8 ? '2' : '1';
    o.chFunctionCode = rng() % 2 ? 'B' : 'S';
    char buf[32];
    const int n = CQLSaveData::CompressNsdDynOrderData(&pdata, &o, buf);
    items.insert(items.end(), buf, buf + n);
    pdata.Order = o;
  }
  return Record(0xA0, items);
}

// One decode outside the timing, so that a broken record is not measured.
bool Decodes(const std::vector<char>& record, const QL_Step_Packet* last, QL_Step_Packet* out) {
  int count = 0, size = 0;
  char* r = const_cast<char*>(record.data());
  const int head = CMemSave::DecompressDynData_Step(nullptr, r, count, size, int(record.size()));
  return head > 0 &&
         StepOrderItems::DecodeStepRecord(r + head, size, count, last, out).length() == size;
}

bool Decodes(const std::vector<char>& record, const QL_Order_Packet* last, QL_Order_Packet* out) {
  int count = 0, size = 0;
  char* r = const_cast<char*>(record.data());
  const int head = CMemSave::DecompressDynData_Order(nullptr, r, count, size, int(record.size()));
  return head > 0 &&
         StepOrderItems::DecodeOrderRecord(r + head, size, count, last, out).length() == size;
}

void BM_DecodeTransactionRecord(benchmark::State& state) {
  QL_Step_Packet last;
  std::vector<char> record = TransactionRecord(last);
  std::vector<QL_Step_Packet> out(kItemsPerRecord);
  if (!Decodes(record, &last, out.data())) state.SkipWithError("the record does not decode");
  for (auto _ : state) {
    int count = 0, size = 0;
    // The head is parsed inside the timing, so each iteration costs a head and 40 items.
    const int head = CMemSave::DecompressDynData_Step(nullptr, record.data(), count, size, int(record.size()));
    benchmark::DoNotOptimize(
        StepOrderItems::DecodeStepRecord(record.data() + head, size, count, &last, out.data()));
    benchmark::ClobberMemory();
  }
  // 40 items per iteration, and below the whole record, head included.
  state.SetItemsProcessed(int64_t(state.iterations()) * kItemsPerRecord);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(record.size()));
}

void BM_DecodeOrderRecord(benchmark::State& state) {
  QL_Order_Packet last;
  std::vector<char> record = OrderRecord(last);
  std::vector<QL_Order_Packet> out(kItemsPerRecord);
  if (!Decodes(record, &last, out.data())) state.SkipWithError("the record does not decode");
  for (auto _ : state) {
    int count = 0, size = 0;
    const int head = CMemSave::DecompressDynData_Order(nullptr, record.data(), count, size, int(record.size()));
    benchmark::DoNotOptimize(
        StepOrderItems::DecodeOrderRecord(record.data() + head, size, count, &last, out.data()));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kItemsPerRecord);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(record.size()));
}

// Item bytes of many records back to back, each record coded against the
// last item of the one before.
template <typename Item>
struct VariedRecords {
  // An offset into bytes, the item bytes' length and the item count of one record.
  struct Record {
    int begin, size, count;
  };
  std::vector<char> bytes;
  std::vector<Record> records;
  // The base the first record is coded against, where each decoding pass starts.
  Item first;
};

std::vector<QL_Step_Packet> NextItems(std::mt19937& rng, const QL_Step_Packet& last, int count) {
  return streamtest::SomeTransactions(rng, last, 1856000, count);
}
std::vector<QL_Order_Packet> NextItems(std::mt19937& rng, const QL_Order_Packet& last, int count) {
  return streamtest::SomeOrders(rng, last, 1856000, count);
}
int Encode(QLMarketData_Packet& p, QL_Step_Packet& s, char* out) {
  return CQLSaveData::CompressNsdDynStepData(&p, &s, out);
}
int Encode(QLMarketData_Packet& p, QL_Order_Packet& o, char* out) {
  return CQLSaveData::CompressNsdDynOrderData(&p, &o, out);
}
// These return a reference into pdata, so assigning through it moves the encoder's base.
QL_Step_Packet& Last(QLMarketData_Packet& p, const QL_Step_Packet&) { return p.Step; }
QL_Order_Packet& Last(QLMarketData_Packet& p, const QL_Order_Packet&) { return p.Order; }

template <typename Item>
VariedRecords<Item> MakeVariedRecords() {
  std::mt19937 rng(9);
  VariedRecords<Item> v;
  QLMarketData_Packet pdata;
  std::memset(&pdata, 0, sizeof pdata);
  std::memset(&v.first, 0, sizeof v.first);
  v.first.nTime = 34200;
  v.first.nPrice = 1856000;
  // last aliases pdata.Step or pdata.Order, so chaining continues across record edges.
  Item& last = Last(pdata, v.first);
  last = v.first;
  for (int r = 0; r < 20000; ++r) {
    const int begin = int(v.bytes.size());
    // One to four items a record.
    const std::vector<Item> items = NextItems(rng, last, 1 + int(rng() % 4));
    for (Item item : items) {
      char out[64];
      const int n = Encode(pdata, item, out);
      v.bytes.insert(v.bytes.end(), out, out + n);
      last = item;
    }
    // For example, three 5-byte items from offset 0 give {0, 15, 3}, and the next record starts at
    // 15.
    v.records.push_back({begin, int(v.bytes.size()) - begin, int(items.size())});
  }
  return v;
}

int DecodeItems(const char* p, int size, int count, const QL_Step_Packet* last,
                QL_Step_Packet* out) {
  return StepOrderItems::DecodeStepRecord(p, size, count, last, out).length();
}
int DecodeItems(const char* p, int size, int count, const QL_Order_Packet* last,
                QL_Order_Packet* out) {
  return StepOrderItems::DecodeOrderRecord(p, size, count, last, out).length();
}

template <typename Item>
void DecodeVaried(benchmark::State& state) {
  // Built once per process and shared by every run of this benchmark.
  static const VariedRecords<Item> v = MakeVariedRecords<Item>();
  // Room for the most items a record holds, four.
  Item out[4];
  int64_t items = 0;
  for (auto _ : state) {
    // Each pass restarts from v.first, because every record depends on the one before.
    Item last = v.first;
    for (const auto& r : v.records) {
      if (DecodeItems(v.bytes.data() + r.begin, r.size, r.count, &last, out) != r.size) {
        state.SkipWithError("a record does not decode");
        return;
      }
      // The next record is decoded against this record's last item, as it was encoded.
      last = out[r.count - 1];
      // Summed over every pass, so the rate covers all iterations.
      items += r.count;
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(items);
  // Only item bytes count here; these records carry no head.
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(v.bytes.size()));
}

void BM_DecodeVariedTransactionRecords(benchmark::State& state) {
  DecodeVaried<QL_Step_Packet>(state);
}
void BM_DecodeVariedOrderRecords(benchmark::State& state) { DecodeVaried<QL_Order_Packet>(state); }

BENCHMARK(BM_DecodeTransactionRecord);
BENCHMARK(BM_DecodeOrderRecord);
// The varied cases report in milliseconds, as each iteration decodes all 20,000 records.
BENCHMARK(BM_DecodeVariedTransactionRecords)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeVariedOrderRecords)->Unit(benchmark::kMillisecond);

}  // namespace
