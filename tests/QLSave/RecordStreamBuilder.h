// A server's side of one market's record stream, for tests and benchmarks:
// it keeps each security's state and the state the receiver holds, and
// appends records encoded with the library's encoders (code table,
// snapshots, order queues, transactions, orders, broker queues, flags,
// exchange information, new codes) and hand-assembled ones (control,
// extension, skipped and file records, fillers).
#ifndef TESTS_QLSAVE_RECORDSTREAMBUILDER_H_
#define TESTS_QLSAVE_RECORDSTREAMBUILDER_H_

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "QLSave/MemSave.h"
#include "QLSave/QLBaseFunctions.h"
#include "QLSave/QLSaveData.h"
#include "QLSave/SnapshotTimeCode.h"

namespace streamtest {

class StreamBuilder : private CMemSave {
 public:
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
    s.sent = s.now;
    securities_.push_back(s);
    return int(securities_.size()) - 1;
  }

  Security& At(int index) { return securities_[index]; }
  int Count() const { return int(securities_.size()); }
  static int RecordOf(int index) { return index + 2; }

  // The code-table block (after its 0xFF 0xFF marker) of the securities
  // added so far.
  std::vector<char> CodeTableBlock(int date) {
    std::vector<char> block(sizeof(QLSaveDataCode_Head), 0);
    QLSaveDataCode_Head head;
    std::memset(&head, 0, sizeof head);
    head.nHeadSize = sizeof head;
    head.nDate = date;
    head.nItems = Count();
    head.nAskBidDeeps = int8_t(m_nAskBidDeeps);
    head.nAskBidFlags = int8_t(m_nAskBidFlags);
    std::memcpy(head.rzauthor, "RZLevel2", 8);
    std::memcpy(block.data(), &head, sizeof head);
    Running running;
    for (int i = 0; i < Count(); ++i) {
      char entry[256];
      const int len = running.Encode(marketId_, i == 0, securities_[i].now, entry);
      block.insert(block.end(), entry, entry + len);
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
    Append(out, len);
    const QL_OrderQueue queue = s.sent.OrderQueue;
    s.sent = s.now;
    s.sent.OrderQueue = queue;  // queues travel in their own records
    s.snapshotSent = true;
  }

  // The changes of the security's order queue; false when none changed.
  bool OrderQueue(int index) {
    Security& s = securities_[index];
    char out[1024];
    const int len = CompressDynData_AB50(RecordOf(index), &s.now, &s.sent, out);
    if (len <= 0) return false;
    Append(out, len);
    s.sent.OrderQueue = s.now.OrderQueue;
    return true;
  }

  void BrokerQueue(int index) {
    Security& s = securities_[index];
    char item[256];
    const int len = CQLSaveData::CompressNsdDynBrokerData(&s.sent, &s.now, item);
    if (len <= 0) return;
    Header(RecordOf(index), 0x90);
    Append(item, len);
    s.sent.OrderQueue.Broker = s.now.OrderQueue.Broker;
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
    if (len > 0) Append(out, len);
  }

  void ExchangeInfo(int index) {
    char out[256];
    const int len = CompressDynData_SSEInfo(RecordOf(index), &securities_[index].now, out);
    if (len > 0) Append(out, len);
  }

  // Historical statistics of kind 0: the previous close as a volume code.
  void PreClose(int index, int64_t preClose) {
    char value[16];
    const int n = QLCODE::compressTickData_BSVolume(value, preClose);
    Header(RecordOf(index), 0xC0);
    Byte(4 + n);
    Append(value, n);
  }

  // A new code after the table: the receiver numbers it after the others.
  int NewCode(const char* code, const char* name, int type) {
    const int index = AddSecurity(code, name, type);
    char entry[256];
    Running fresh;
    const int len = fresh.Encode(marketId_, true, securities_[index].now, entry);
    Header(RecordOf(index), 0xF6);
    Byte(0);
    Append(entry, len);
    return index;
  }

  // ---- Control, extension, skipped records and fillers ----

  void NameChange(int index, const std::string& name) {
    std::snprintf(securities_[index].now.chName, sizeof securities_[index].now.chName, "%s",
                  name.c_str());
    Header(0, 0x10);
    Byte(7 + int(name.size()));
    Byte(10);
    UInt16(unsigned(RecordOf(index)));
    Append(name.data(), int(name.size()));
  }

  void MarketEvent(unsigned event) {
    Header(0, 0x10);
    Byte(6);
    Byte(11);
    Byte(event);
  }

  void SnapshotTime(int date, int time) {
    char payload[QLRecord::kMaxSnapshotTimeLen];
    const int n = QLRecord::EncodeSESnapshotTime(payload, 0, date, 0, time);  // absolute form
    Header(0, 0x10);
    Byte(5 + n);
    Byte(12);
    Append(payload, n);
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
    Header(1, 0x01);
    for (int i = 0; i < 3; ++i) Byte(unsigned(length) >> (8 * i));
    Append(reinterpret_cast<const char*>(&head), sizeof head);
    Append(compressed, compressedLen);
    delete[] compressed;
  }

  // Records the decoder consumes by length alone.
  void SkippedRecords(int index) {
    const std::string junk = "skipped";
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
  }

  void Fillers(int n) {
    for (int i = 0; i < n; ++i) UInt16(0xFFFF);
  }

  const std::vector<char>& Bytes() const { return bytes_; }
  std::vector<char>& MutableBytes() { return bytes_; }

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

  template <typename Item>
  void Items(int index, unsigned type, const std::vector<Item>& items, int& sentCount, Item& last,
             int (*encode)(QLMarketData_Packet*, Item*, char*)) {
    if (items.empty()) return;
    std::vector<char> body;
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
    }
    last = ItemOf(previous, last);
    sentCount += int(items.size());
    const unsigned count = unsigned(items.size());
    const unsigned size = unsigned(body.size());
    const int countBytes = count == 1 ? 0 : count < 0x100 ? 1 : count < 0x10000 ? 2 : 3;
    const int sizeBytes = size < 0x100 ? 1 : size < 0x10000 ? 2 : 3;
    Header(RecordOf(index), type | unsigned(countBytes) << 2 | unsigned(sizeBytes - 1));
    for (int i = 0; i < countBytes; ++i) Byte(count >> (8 * i));
    for (int i = 0; i < sizeBytes; ++i) Byte(size >> (8 * i));
    Append(body.data(), int(body.size()));
  }
  static QL_Step_Packet& ItemOf(QLMarketData_Packet& p, const QL_Step_Packet&) { return p.Step; }
  static QL_Order_Packet& ItemOf(QLMarketData_Packet& p, const QL_Order_Packet&) { return p.Order; }

  void Header(int record, unsigned type) {
    UInt16(unsigned(record));
    Byte(type);
  }
  void Byte(unsigned b) { bytes_.push_back(char(b & 0xFF)); }
  void UInt16(unsigned v) {
    Byte(v);
    Byte(v >> 8);
  }
  void Append(const char* p, int n) { bytes_.insert(bytes_.end(), p, p + n); }

  int marketId_;
  std::vector<Security> securities_;
  std::vector<char> bytes_;
};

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
    s.nTime = int32_t((uint32_t(s.nTime) & 0x1FFFF) + rng() % 2);
    if (s.nTime == 0) s.nTime = 34200;
    s.nMilliSecond = int32_t(rng() % 100) * 10;
    s.nPrice = price + (int32_t(rng() % 5) - 2) * 100;
    s.nVolume = int32_t(1 + rng() % 50) * 100;
    s.chTradeFlag = rng() % 2 ? 'B' : 'S';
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
    o.nTime = int32_t((uint32_t(o.nTime) & 0x1FFFF) + rng() % 2);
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

#endif  // TESTS_QLSAVE_RECORDSTREAMBUILDER_H_
