// A server's side of one market's record stream, for the test server, tests
// and benchmarks: it keeps each security's state and the state the receiver
// holds, and appends records encoded with the library's encoders (code
// table, snapshots, order queues, transactions, orders, broker queues, flags,
// exchange information, new codes) and hand-assembled ones (control,
// extension, skipped, file and malformed records, fillers). An observer, when
// set, hears of every record appended, with the values the receiver decodes
// from it. Not thread-safe: one thread builds one stream.
#ifndef TESTPEERS_MARKETDATA_RECORDSTREAMBUILDER_H_
#define TESTPEERS_MARKETDATA_RECORDSTREAMBUILDER_H_

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "QLSave/MemSave.h"
#include "QLSave/QLBaseFunctions.h"
#include "QLSave/QLSaveData.h"
#include "QLSave/SnapshotTimeCode.h"
#include "QLSave/StoredTime.h"
#include "common/LittleEndian.h"

namespace streamtest {

// A transaction's trade flag as the record stream carries it: the side that
// made the trade, or none.
constexpr char kTradeNoSide = 0;
constexpr char kTradeBuy = 1;
constexpr char kTradeSell = 2;

// The kinds of record a builder appends.
enum class RecordKind {
  kCode,  // an entry of a code-table block
  kSnapshot,
  kOrderQueue,
  kBrokerQueue,
  kTransactions,
  kOrders,
  kFlags,
  kExchangeInfo,
  kPreClose,
  kNewCode,
  kNameChange,
  kMarketEvent,
  kSnapshotTime,
  kFile,
  kSkipped,
  kFillers,
  kMalformed,
};

// One record just appended. Pointers stay valid only during the observer's
// call.
struct AppendedRecord {
  RecordKind kind;
  int index = -1;  // the security, -1 for records of the market
  int record = 0;  // the record number on the wire
  // The security as the receiver holds it after the record (for code entries
  // and new codes: the security's code fields).
  const QLMarketData_Packet* security = nullptr;
  // Transactions or orders, as the receiver decodes them; count items.
  const QL_Step_Packet* steps = nullptr;
  const QL_Order_Packet* orders = nullptr;
  int count = 0;  // items, fillers or skipped records
  int first = 0;  // transactions or orders the receiver had before
  int value = 0;  // market event, previous close, file size
  int date = 0;   // snapshot time, file
  int time = 0;
  std::string text;  // file name
  size_t offset = 0;  // where the record starts in Bytes() (code entries:
  size_t length = 0;  // in the block)
};

class StreamBuilder : private CMemSave {
 public:
  using Observer = std::function<void(const AppendedRecord&)>;
  struct Security {
    QLMarketData_Packet now;   // the server's state
    QLMarketData_Packet sent;  // what the receiver holds
    bool snapshotSent = false;
    int steps = 0;  // transactions sent since the store was built
    int orders = 0;
    QL_Step_Packet lastStep = {};  // the last transaction and order sent
    QL_Order_Packet lastOrder = {};
  };

  StreamBuilder(int marketId, int depth, int bookFlags) : marketId_(marketId) {
    m_nAskBidDeeps = depth;
    m_nAskBidFlags = bookFlags;
  }

  void SetObserver(Observer observer) { observer_ = std::move(observer); }

  // Adds a security of the code table; returns its index (its record
  // number less 2).
  int AddSecurity(const char* code, const char* name, int type) {
    Security s;
    std::memset(&s.now, 0, sizeof s.now);
    std::snprintf(s.now.chCode, sizeof s.now.chCode, "%s", code);
    std::snprintf(s.now.chName, sizeof s.now.chName, "%s", name);
    s.now.nType = type;
    s.now.chDec = 2;
    s.now.chVol = 2;
    s.now.nLotSize = 100;
    s.sent = CodeFields(s.now);
    securities_.push_back(s);
    return int(securities_.size()) - 1;
  }

  Security& At(int index) { return securities_[index]; }
  int Count() const { return int(securities_.size()); }
  static int RecordOf(int index) { return index + 2; }
  int Depth() const { return m_nAskBidDeeps; }

  // Forgets what the receiver holds, as when it rebuilds its store from a
  // code table: the next records are full images and first transaction and
  // order records.
  void ResetReceiver() {
    for (Security& s : securities_) {
      s.sent = CodeFields(s.now);
      s.snapshotSent = false;
      s.steps = s.orders = 0;
      s.lastStep = {};
      s.lastOrder = {};
    }
  }

  // The code-table block (after its 0xFF 0xFF marker) of the securities
  // added so far; the head names the market code and the key's level and
  // third number.
  std::vector<char> CodeTableBlock(int date, const char* marketCode = "", int level = 0,
                                   int testFlag = 0) {
    std::vector<char> block(sizeof(QLSaveDataCode_Head), 0);
    QLSaveDataCode_Head head;
    std::memset(&head, 0, sizeof head);
    head.nHeadSize = sizeof head;
    head.nDate = date;
    head.nItems = Count();
    head.nAskBidDeeps = int8_t(m_nAskBidDeeps);
    head.nAskBidFlags = int8_t(m_nAskBidFlags);
    std::memcpy(head.rzauthor, "RZLevel2", 8);
    std::snprintf(head.chMarket, sizeof head.chMarket, "%s", marketCode);
    head.guidData.Data2 = uint16_t(level);
    head.guidData.Data3 = uint16_t(testFlag);
    std::memcpy(block.data(), &head, sizeof head);
    Running running;
    for (int i = 0; i < Count(); ++i) {
      char entry[256];
      const int len = running.Encode(marketId_, i == 0, securities_[i].now, entry);
      AppendedRecord r = Note(RecordKind::kCode, i);
      r.offset = block.size();
      r.length = size_t(len);
      block.insert(block.end(), entry, entry + len);
      Report(r);
    }
    const int32_t size = int32_t(block.size()) + 2;
    std::memcpy(block.data() + offsetof(QLSaveDataCode_Head, nSize), &size, 4);
    return block;
  }

  // ---- Security records ----

  // A snapshot of the security's state; the first is a full image.
  void Snapshot(int index) {
    Security& s = securities_[index];
    char out[1024];
    const int len =
        CompressLevel2SvrDynHQ(RecordOf(index), &s.now, s.snapshotSent ? &s.sent : nullptr, out);
    if (len <= 0) return;
    const QL_OrderQueue queue = s.sent.OrderQueue;
    s.sent = s.now;
    s.sent.OrderQueue = queue;  // queues travel in their own records
    s.snapshotSent = true;
    Emit(Note(RecordKind::kSnapshot, index), out, len);
  }

  // The changes of the security's order queue; false when none changed.
  bool OrderQueue(int index) {
    Security& s = securities_[index];
    char out[1024];
    const int len = CompressDynData_AB50(RecordOf(index), &s.now, &s.sent, out);
    if (len <= 0) return false;
    s.sent.OrderQueue = s.now.OrderQueue;
    Emit(Note(RecordKind::kOrderQueue, index), out, len);
    return true;
  }

  void BrokerQueue(int index) {
    Security& s = securities_[index];
    char item[256];
    const int len = CQLSaveData::CompressNsdDynBrokerData(&s.sent, &s.now, item);
    if (len <= 0) return;
    s.sent.OrderQueue.Broker = s.now.OrderQueue.Broker;
    AppendedRecord r = Note(RecordKind::kBrokerQueue, index);
    Begin(r);
    Header(RecordOf(index), 0x90);
    Append(item, len);
    End(r);
  }

  void Transactions(int index, const std::vector<QL_Step_Packet>& steps) {
    Security& s = securities_[index];
    Items(index, 0xB0, steps, s.steps, s.lastStep, &CQLSaveData::CompressNsdDynStepData);
  }

  void Orders(int index, const std::vector<QL_Order_Packet>& orders) {
    Security& s = securities_[index];
    Items(index, 0xA0, orders, s.orders, s.lastOrder, &CQLSaveData::CompressNsdDynOrderData);
  }

  void Flags(int index) {
    Security& s = securities_[index];
    char out[256];
    const int len = CompressDynData_Flags(RecordOf(index), &s.now, &s.sent, out);
    if (len > 0) Emit(Note(RecordKind::kFlags, index), out, len);
  }

  void ExchangeInfo(int index) {
    Security& s = securities_[index];
    char out[256];
    const int len = CompressDynData_SSEInfo(RecordOf(index), &s.now, out);
    if (len <= 0) return;
    s.sent.Info = s.now.Info;
    Emit(Note(RecordKind::kExchangeInfo, index), out, len);
  }

  // Historical statistics of kind 0: the previous close as a volume code.
  void PreClose(int index, int64_t preClose) {
    char value[16];
    const int n = QLCODE::compressTickData_BSVolume(value, preClose);
    AppendedRecord r = Note(RecordKind::kPreClose, index);
    r.value = int(preClose);
    Begin(r);
    Header(RecordOf(index), 0xC0);
    Byte(4 + n);
    Append(value, n);
    End(r);
  }

  // A new code after the table: the receiver numbers it after the others.
  int NewCode(const char* code, const char* name, int type) {
    const int index = AddSecurity(code, name, type);
    char entry[256];
    Running fresh;
    const int len = fresh.Encode(marketId_, true, securities_[index].now, entry);
    AppendedRecord r = Note(RecordKind::kNewCode, index);
    Begin(r);
    Header(RecordOf(index), 0xF6);
    Byte(0);
    Append(entry, len);
    End(r);
    return index;
  }

  // ---- Control, extension, skipped and malformed records and fillers ----

  void NameChange(int index, const std::string& name) {
    Security& s = securities_[index];
    std::snprintf(s.now.chName, sizeof s.now.chName, "%s", name.c_str());
    std::snprintf(s.sent.chName, sizeof s.sent.chName, "%s", name.c_str());
    AppendedRecord r = Note(RecordKind::kNameChange, index);
    Begin(r);
    Header(0, 0x10);
    Byte(7 + int(name.size()));
    Byte(10);
    UInt16(unsigned(RecordOf(index)));
    Append(name.data(), int(name.size()));
    End(r);
  }

  void MarketEvent(unsigned event) {
    AppendedRecord r = Note(RecordKind::kMarketEvent, -1);
    r.value = int(event);
    Begin(r);
    Header(0, 0x10);
    Byte(6);
    Byte(11);
    Byte(event);
    End(r);
  }

  // The exchange snapshot time in its absolute form; time in seconds of
  // the day.
  void SnapshotTime(int date, int time) {
    char payload[QLRecord::kMaxSnapshotTimeLen];
    const int n = QLRecord::EncodeSESnapshotTime(payload, 0, date, 0, time);  // absolute form
    AppendedRecord r = Note(RecordKind::kSnapshotTime, -1);
    r.date = date;
    r.time = time;
    Begin(r);
    Header(0, 0x10);
    Byte(5 + n);
    Byte(12);
    Append(payload, n);
    End(r);
  }

  // A file record: the file head, then the data as a pqz block.
  void File(const char* name, int date, int time, const std::string& data) {
    int compressedLen = 0;
    char* compressed = QLCODE::pqz_CompressData(const_cast<char*>(data.data()), int(data.size()),
                                                compressedLen);
    QLXSaveData_File head;
    std::memset(&head, 0, sizeof head);
    std::snprintf(head.chFileName, sizeof head.chFileName, "%s", name);
    head.nFileDate = date;
    head.nFileTime = time;
    head.nFileSize = int32_t(data.size());
    head.nCompressLen = compressedLen;
    const int length = 6 + int(sizeof head) + compressedLen;
    AppendedRecord r = Note(RecordKind::kFile, -1);
    r.text = head.chFileName;
    r.date = date;
    r.time = time;
    r.value = int(data.size());
    Begin(r);
    Header(1, 0x01);
    for (int i = 0; i < 3; ++i) Byte(unsigned(length) >> (8 * i));
    Append(reinterpret_cast<const char*>(&head), sizeof head);
    Append(compressed, compressedLen);
    End(r);
    delete[] compressed;
  }

  // Records the decoder consumes by length alone.
  void SkippedRecords(int index) {
    const std::string junk = "skipped";
    AppendedRecord r = Note(RecordKind::kSkipped, index);
    r.count = 6;
    Begin(r);
    Header(0, 0x20);  // control record of another class
    Byte(4 + int(junk.size()));
    Append(junk.data(), int(junk.size()));
    Header(1, 0x0D);  // extension with an 8-bit length from byte 0
    Byte(4 + int(junk.size()));
    Append(junk.data(), int(junk.size()));
    Header(1, 0x50);  // TopAB
    Byte(1 + int(junk.size()));
    Append(junk.data(), int(junk.size()));
    Header(RecordOf(index), 0xD3);
    Byte(2 + int(junk.size()));
    Append(junk.data(), int(junk.size()));
    Header(RecordOf(index), 0xE1);  // a 16-bit length from byte 0
    UInt16(5 + unsigned(junk.size()));
    Append(junk.data(), int(junk.size()));
    Header(RecordOf(index), 0xFC);
    Byte(2 + int(junk.size()));
    Append(junk.data(), int(junk.size()));
    End(r);
  }

  void Fillers(int n) {
    AppendedRecord r = Note(RecordKind::kFillers, -1);
    r.count = n;
    Begin(r);
    for (int i = 0; i < n; ++i) UInt16(0xFFFF);
    End(r);
  }

  // A snapshot record of a record number beyond the code table, which the
  // decoder refuses (and keeps refusing, since it stays in front of the
  // receiver's pending bytes).
  void Malformed() {
    const int record = RecordOf(Count());
    AppendedRecord r = Note(RecordKind::kMalformed, -1);
    r.record = record;
    Begin(r);
    Header(record, 0x00);
    UInt16(0);
    End(r);
  }

  const std::vector<char>& Bytes() const { return bytes_; }
  std::vector<char>& MutableBytes() { return bytes_; }
  // Records appended since the builder was made (code entries aside).
  int64_t Records() const { return records_; }

 private:
  // The running values of code-table entries.
  struct Running {
    char code[32] = {};
    int type = 0, lotSize = 0, id = 0;
    char currency[4] = {};
    _GUID guid = {};
    int Encode(int marketId, bool first, QLMarketData_Packet& p, char* out) {
      return CMemSave::CompressCodeTable(marketId, first ? 2 : 3, code, type, lotSize, currency,
                                         guid, id, &p, out);
    }
  };

  // A receiver's record of a security it knows only from the code table.
  static QLMarketData_Packet CodeFields(const QLMarketData_Packet& p) {
    QLMarketData_Packet fresh;
    std::memset(&fresh, 0, sizeof fresh);
    std::memcpy(fresh.chCode, p.chCode, sizeof fresh.chCode);
    std::memcpy(fresh.chName, p.chName, sizeof fresh.chName);
    fresh.nType = p.nType;
    fresh.chDec = p.chDec;
    fresh.chVol = p.chVol;
    fresh.nLotSize = p.nLotSize;
    return fresh;
  }

  template <typename Item>
  void Items(int index, unsigned type, const std::vector<Item>& items, int& sentCount, Item& last,
             int (*encode)(QLMarketData_Packet*, Item*, char*)) {
    if (items.empty()) return;
    std::vector<char> body;
    std::vector<Item> decoded;  // the encoder may move an item's time
    // The first record after the store was built starts with a leading
    // block (here its length byte alone) and codes its first item from zero.
    QLMarketData_Packet previous;
    std::memset(&previous, 0, sizeof previous);
    if (sentCount == 0) {
      body.push_back(1);
    } else {
      ItemOf(previous, last) = last;
    }
    for (Item item : items) {
      char out[64];
      const int n = encode(&previous, &item, out);
      if (n < 0) return;
      body.insert(body.end(), out, out + n);
      ItemOf(previous, last) = item;
      decoded.push_back(item);
    }
    AppendedRecord r = Note(type == 0xB0 ? RecordKind::kTransactions : RecordKind::kOrders, index);
    Point(r, decoded.data());
    r.count = int(decoded.size());
    r.first = sentCount;
    last = ItemOf(previous, last);
    sentCount += int(items.size());
    const unsigned count = unsigned(items.size());
    const unsigned size = unsigned(body.size());
    const int countBytes = count == 1 ? 0 : count < 0x100 ? 1 : count < 0x10000 ? 2 : 3;
    const int sizeBytes = size < 0x100 ? 1 : size < 0x10000 ? 2 : 3;
    Begin(r);
    Header(RecordOf(index), type | unsigned(countBytes) << 2 | unsigned(sizeBytes - 1));
    for (int i = 0; i < countBytes; ++i) Byte(count >> (8 * i));
    for (int i = 0; i < sizeBytes; ++i) Byte(size >> (8 * i));
    Append(body.data(), int(body.size()));
    End(r);
  }
  static QL_Step_Packet& ItemOf(QLMarketData_Packet& p, const QL_Step_Packet&) { return p.Step; }
  static QL_Order_Packet& ItemOf(QLMarketData_Packet& p, const QL_Order_Packet&) { return p.Order; }
  static void Point(AppendedRecord& r, const QL_Step_Packet* steps) { r.steps = steps; }
  static void Point(AppendedRecord& r, const QL_Order_Packet* orders) { r.orders = orders; }

  AppendedRecord Note(RecordKind kind, int index) const {
    AppendedRecord r;
    r.kind = kind;
    r.index = index;
    if (index >= 0) {
      r.record = RecordOf(index);
      r.security = kind == RecordKind::kCode || kind == RecordKind::kNewCode
                       ? &securities_[index].now
                       : &securities_[index].sent;
    }
    return r;
  }
  void Begin(AppendedRecord& r) const { r.offset = bytes_.size(); }
  void End(AppendedRecord& r) {
    r.length = bytes_.size() - r.offset;
    ++records_;
    Report(r);
  }
  void Emit(AppendedRecord r, const char* p, int n) {
    Begin(r);
    Append(p, n);
    End(r);
  }
  void Report(const AppendedRecord& r) const {
    if (observer_) observer_(r);
  }

  void Header(int record, unsigned type) {
    UInt16(unsigned(record));
    Byte(type);
  }
  void Byte(unsigned b) { bytes_.push_back(char(b & 0xFF)); }
  void UInt16(unsigned v) { LittleEndian::Append16(bytes_, uint16_t(v)); }
  void Append(const char* p, int n) { bytes_.insert(bytes_.end(), p, p + n); }

  int marketId_;
  std::vector<Security> securities_;
  std::vector<char> bytes_;
  int64_t records_ = 0;
  Observer observer_;
};

// Adds `count` shares "600000", "600001" and so on, named by their codes.
inline void AddShares(StreamBuilder& b, int count) {
  for (int i = 0; i < count; ++i) {
    char code[16];
    std::snprintf(code, sizeof code, "6%05d", i);
    b.AddSecurity(code, code, 0x10);
  }
}

// The market of such shares as a store describes it: Shanghai (id 1),
// level 2, ten-level books.
inline QLXMarketExchangeSet ShanghaiLevel2() {
  QLXMarketExchangeSet set;
  std::memset(&set, 0, sizeof set);
  std::memcpy(set.chMarket, "SH", 3);
  set.nMarketID = 1;
  set.nDataLevel = 2;
  set.nAskBidDeeps = 10;
  return set;
}

// A share's day: a ten-level book around price, one tick (100) apart.
inline void OpenBook(QLMarketData_Packet& p, int date, int time, int32_t price) {
  p.nDate = date;
  p.nTime = time;
  p.nPreClose = p.nOpen = p.nHigh = p.nLow = p.nMatch = price;
  p.nHighLimit = price + price / 10;
  p.nLowLimit = price - price / 10;
  for (int l = 0; l < 10; ++l) {
    p.ABData.Sec.nBidPrice[l] = price - 100 * (l + 1);
    p.ABData.Sec.nAskPrice[l] = price + 100 * (l + 1);
    p.ABData.Sec.iBidVol[l] = 1000 * (l + 1);
    p.ABData.Sec.iAskVol[l] = 1200 * (l + 1);
  }
}

// A trade and the book's answer to it: the match moves a tick or two, a few
// levels change, and now and then the best bid is taken.
inline void Trade(std::mt19937& rng, QLMarketData_Packet& p) {
  auto pick = [&rng](int lo, int hi) { return lo + int(rng() % unsigned(hi - lo + 1)); };
  auto& b = p.ABData.Sec;
  p.nTime += pick(0, 3);
  p.nMilliSecond = pick(0, 99) * 10;
  p.nMatch = std::clamp(p.nMatch + pick(-2, 2) * 100, p.nLowLimit, p.nHighLimit);
  p.nHigh = std::max(p.nHigh, p.nMatch);
  p.nLow = std::min(p.nLow, p.nMatch);
  const int lots = pick(1, 50) * 100;
  p.nMatchItems += pick(1, 5);
  p.iVolume += lots;
  p.iTurnover += int64_t(lots) * p.nMatch / 10000;
  if (pick(0, 4) == 0) {
    std::copy(b.nBidPrice + 1, b.nBidPrice + 10, b.nBidPrice);
    std::copy(b.iBidVol + 1, b.iBidVol + 10, b.iBidVol);
    b.nBidPrice[9] = b.nBidPrice[8] - 100;
    b.iBidVol[9] = pick(1, 900) * 100;
  }
  for (int n = pick(1, 4); n > 0; --n) {
    (pick(0, 1) ? b.iBidVol : b.iAskVol)[pick(0, 9)] = pick(1, 900) * 100;
  }
}

// Transactions of one second or two after the security's last one.
inline std::vector<QL_Step_Packet> SomeTransactions(std::mt19937& rng, const QL_Step_Packet& last,
                                                    int32_t price, int count) {
  std::vector<QL_Step_Packet> steps;
  QL_Step_Packet s = last;
  for (int i = 0; i < count; ++i) {
    s.nTime = int32_t((uint32_t(s.nTime) & kSecondsMask) + rng() % 2);
    if (s.nTime == 0) s.nTime = 34200;
    s.nMilliSecond = int32_t(rng() % 100) * 10;
    s.nPrice = price + (int32_t(rng() % 5) - 2) * 100;
    s.nVolume = int32_t(1 + rng() % 50) * 100;
    const uint32_t side = rng() % 8;  // buy or sell at even odds, one in eight neither
    s.chTradeFlag = side == 0 ? kTradeNoSide : side % 2 ? kTradeBuy : kTradeSell;
    (rng() % 2 ? s.nAskOrder : s.nBidOrder) += int32_t(1 + rng() % 300);
    steps.push_back(s);
  }
  return steps;
}

inline std::vector<QL_Order_Packet> SomeOrders(std::mt19937& rng, const QL_Order_Packet& last,
                                               int32_t price, int count) {
  std::vector<QL_Order_Packet> orders;
  QL_Order_Packet o = last;
  for (int i = 0; i < count; ++i) {
    o.nTime = int32_t((uint32_t(o.nTime) & kSecondsMask) + rng() % 2);
    if (o.nTime == 0) o.nTime = 34200;
    o.nMilliSecond = int32_t(rng() % 100) * 10;
    o.nPrice = price + (int32_t(rng() % 21) - 10) * 100;
    o.nVolume = int32_t(1 + rng() % 100) * 100;
    o.nOrder += int32_t(1 + rng() % 3);
    o.chOrderKind = rng() % 8 ? '2' : '1';
    o.chFunctionCode = rng() % 2 ? 'B' : 'S';
    orders.push_back(o);
  }
  return orders;
}

// The best bid's order queue filling, draining and changing.
inline void MoveQueue(std::mt19937& rng, QLMarketData_Packet& p) {
  auto& q = p.OrderQueue.Order;
  q.nBidPrice = p.ABData.Sec.nBidPrice[0];
  int n = int(std::find(q.nBidDetail, q.nBidDetail + 50, 0) - q.nBidDetail);
  switch (rng() % 3) {
    case 0:
      if (n > 3) {
        std::copy(q.nBidDetail + 1, q.nBidDetail + n, q.nBidDetail);
        q.nBidDetail[--n] = 0;
      }
      break;
    case 1:
      for (int k = int(rng() % 3) + 1; k > 0 && n < 50; --k) {
        q.nBidDetail[n++] = int32_t(rng() % 90 + 1) * 100;
      }
      break;
    default:
      if (n > 0) q.nBidDetail[rng() % unsigned(n)] = int32_t(rng() % 90 + 1) * 100;
      break;
  }
  q.nBidOrders = n;
  q.nBidTime = p.nTime;
}

}  // namespace streamtest

#endif  // TESTPEERS_MARKETDATA_RECORDSTREAMBUILDER_H_
