// A recording market store (processor type 0) with its save buffer laid
// out, and the buffer's bytes as the tests read them.
#ifndef TESTS_QLSAVE_RECORDING_SAVEFIXTURES_H_
#define TESTS_QLSAVE_RECORDING_SAVEFIXTURES_H_

#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "QLSave/QLXSave.h"
#include "QLSave/QLXUnSave.h"
#include "tests/QLSave/MergeFixtures.h"

namespace savetest {

constexpr int kRecordingRole = 0;

class RecordingStore : public CQLXSave {
 public:
  // mergetest's securities (records 2 to 9) in market `market`, level 2.
  explicit RecordingStore(int market, const char* marketCode = nullptr) {
    QLXMarketExchangeSet set = mergetest::MarketSet(market, 2, 10);
    if (marketCode) std::snprintf(set.chMarket, sizeof set.chMarket, "%s", marketCode);
    SetProcessorType(&set, kRecordingRole, 0, 0);
    const std::vector<QL_Code_Packet> codes = mergetest::Codes();
    CreateQLDynData(mergetest::kDate, codes.data(), int(codes.size()));
    std::vector<AddFileInfo> noFiles;
    InitQLSaveData(noFiles);
  }
  CMemSave& Save() { return *m_pSave; }
  QLMarketData_Packet& At(int record) { return *GetMarketData(record); }
  // The data from the code block on.
  std::vector<char> Data() {
    std::vector<char> bytes(size_t(GetQLXSaveDataHead()->nDataSize));
    const int n = ReadSaveData(0, bytes.data(), int(bytes.size()));
    bytes.resize(n > 0 ? size_t(n) : 0);
    return bytes;
  }
  // What the writers appended since `from` bytes of data.
  std::vector<char> Since(size_t from) {
    const std::vector<char> all = Data();
    return std::vector<char>(all.begin() + long(from), all.end());
  }
};

// A client-role store built from the code block at the start of `data`
// (a save buffer's bytes from its code offset), into which the records
// after the block are then decoded.
class ClientStore : public CQLXUnSave {
 public:
  ClientStore(int market, const std::vector<char>& data) {
    const QLXMarketExchangeSet set = mergetest::MarketSet(market, 2, 10);
    SetProcessorType(&set, 2, 0, 0);
    std::vector<char> block(data.begin() + 2, data.end());
    int items = 0;
    QL_Code_Packet* codes = DecompressCodeTable(block.data(), int(block.size()), items);
    if (codes) CreateQLDynData(mergetest::kDate, codes, items);
    delete[] codes;
  }
  QLMarketData_Packet& At(int record) { return *GetMarketData(record); }
  // Decodes every record of `records` (each handed over in an exact-size
  // copy); returns how many, or -1 at the first that is refused.
  int Decode(const std::vector<char>& records) {
    size_t pos = 0;
    int count = 0;
    while (pos < records.size()) {
      std::vector<char> rest(records.begin() + long(pos), records.end());
      rest.resize(rest.size() + 8, 0);  // room for the filler check
      QLXDynData_DataFeed_Packet feed = {};
      const int n = UnSaveQLXData(rest.data(), int(records.size() - pos) + 8, 0, &feed, -1, -1,
                                  nullptr, nullptr);
      ReleaseDataFeedItems(&feed);
      if (n <= 0) return -1;
      pos += size_t(n);
      ++count;
    }
    return pos == records.size() ? count : -1;
  }
};

// The records of a save buffer's data: what follows its code block.
inline std::vector<char> Records(CQLXSave& store, const std::vector<char>& data) {
  return std::vector<char>(data.begin() + store.GetQLXSaveDataHead()->nCodeSize, data.end());
}

}  // namespace savetest

#endif  // TESTS_QLSAVE_RECORDING_SAVEFIXTURES_H_
