// The store manager: opening, finding, reopening and closing market stores
// by key, keys of unknown markets, the configurations of the client core and
// of a recorder, the save-file name, and the handles' own members.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "QLSave/TradeDataManager.h"
#include "testpeers/marketdata/ClientSide.h"
#include "netframe/GBKTexts.h"

namespace {

// What the client core gives its managers.
using streamtest::ClientManagerConfig;

// The save-file name a store was given (a protected member of the store).
struct SaveFile : CQLXUnSave {
  static std::string Of(CQLXUnSave& store) { return store.*(&SaveFile::m_chSVFile); }
};

QL_Code_Packet Entry(const char* code) {
  QL_Code_Packet c;
  std::memset(&c, 0, sizeof c);
  std::strncpy(c.chCode, code, sizeof c.chCode - 1);
  c.nRecord = 2;
  c.nType = 0x10;
  return c;
}

TEST(TradeDataManager, OpensOnceAndFindsByKey) {
  CTradeDataManager manager(ClientManagerConfig());
  std::shared_ptr<CDynData> sz = manager.OpenDynData("SZ-2-0");
  ASSERT_NE(sz, nullptr);
  EXPECT_EQ(manager.OpenDynData("SZ-2-0"), sz);
  EXPECT_EQ(manager.GetDynData("SZ-2-0"), sz);
  EXPECT_EQ(manager.GetDynData(0, 2, 0), sz);
  EXPECT_EQ(sz->GetDataLevel(), 2);
  const QLXMarketExchangeSet& set = *sz->GetQLXSave()->GetMarketSet();
  EXPECT_STREQ(set.chMarket, "SZ");
  EXPECT_EQ(set.nMarketID, 0);
  EXPECT_EQ(set.nDataLevel, 2);
  EXPECT_EQ(set.nTestFlag, 0);
  EXPECT_EQ(set.nAskBidDeeps, 0);
  EXPECT_STREQ(set.chExchangeName, "");
  EXPECT_EQ(sz->GetQLXSave()->GetProcessorType(), 2);

  // SH-1 is its own key, apart from SH-1-0.
  std::shared_ptr<CDynData> sh1 = manager.OpenDynData("SH-1");
  ASSERT_NE(sh1, nullptr);
  EXPECT_EQ(manager.GetDynData("SH-1-0"), nullptr);
  EXPECT_EQ(manager.GetDynData("SH-1"), sh1);
  std::shared_ptr<CDynData> sh10 = manager.OpenDynData(1, 1, 0);
  ASSERT_NE(sh10, nullptr);
  EXPECT_NE(sh10, sh1);
  EXPECT_EQ(manager.GetDynData("SH-1-0"), sh10);
  // The id form fills the market's built-in settings.
  EXPECT_EQ(sh10->GetQLXSave()->GetMarketSet()->nAskBidDeeps, 10);

  std::vector<std::shared_ptr<CDynData>> all;
  manager.GetAllDynData(all);
  EXPECT_EQ(all, (std::vector<std::shared_ptr<CDynData>>{sh1, sh10, sz}));  // key order
  all.clear();
  manager.GetAllSortedDynData(all);
  EXPECT_EQ(all.size(), 3u);
}

TEST(TradeDataManager, LevelMismatchIsRefused) {
  CTradeDataManager manager(ClientManagerConfig());
  std::shared_ptr<CDynData> sz = manager.OpenDynData("SZ-2-0");
  _MarketInfo info = CoreDConfigManager::GetInstance().ParseMarketInfo("SZ-2-0");
  info.nDataLevel = 1;
  EXPECT_EQ(manager.OpenDynData(info, false), nullptr);
  EXPECT_EQ(manager.GetDynData("SZ-2-0"), sz);
  // Forced, a new store replaces the entry.
  std::shared_ptr<CDynData> forced = manager.OpenDynData(info, true);
  ASSERT_NE(forced, nullptr);
  EXPECT_NE(forced, sz);
  EXPECT_EQ(manager.GetDynData("SZ-2-0"), forced);
}

TEST(TradeDataManager, ClosedStoresLiveOnInTheirHandles) {
  CTradeDataManager manager(ClientManagerConfig());
  std::shared_ptr<CDynData> sh = manager.OpenDynData("SH-2-0");
  ASSERT_NE(sh, nullptr);
  manager.CloseDynData("SH-2-0");
  EXPECT_EQ(manager.GetDynData("SH-2-0"), nullptr);
  manager.CloseDynData("SH-2-0");  // a key not held: nothing happens
  const QL_Code_Packet code = Entry("600000");
  EXPECT_TRUE(sh->Create(20261211, const_cast<QL_Code_Packet*>(&code), 1));
  EXPECT_NE(sh->GetQLXSave()->GetMarketData("600000"), nullptr);

  EXPECT_NE(manager.OpenDynData(1, 2, 0), nullptr);
  manager.CloseDynData(1, 2, 0);
  EXPECT_EQ(manager.GetDynData(1, 2, 0), nullptr);
  manager.OpenDynData("SZ-1-0");
  manager.CloseAllDynData();
  std::vector<std::shared_ptr<CDynData>> all(2);
  manager.GetAllDynData(all);
  EXPECT_TRUE(all.empty());
}

TEST(TradeDataManager, ReopeningGivesANewEmptyStoreUnderTheSameKey) {
  CTradeDataManager manager(ClientManagerConfig());
  const _MarketInfo info = CoreDConfigManager::GetInstance().ParseMarketInfo("SH-2-0");
  std::shared_ptr<CDynData> first = manager.OpenDynData(info, false);
  const QL_Code_Packet code = Entry("600000");
  ASSERT_TRUE(first->Create(20261211, const_cast<QL_Code_Packet*>(&code), 1));
  EXPECT_TRUE(manager.ReOpenDynMarket(info));
  std::shared_ptr<CDynData> second = manager.GetDynData("SH-2-0");
  ASSERT_NE(second, nullptr);
  EXPECT_NE(second, first);
  EXPECT_EQ(second->GetQLXSave()->GetMarketDataHead(), nullptr);

  // By id, level and number: only a held key, reopened under that key.
  EXPECT_FALSE(manager.ReOpenDynMarket(0, 2, 0));
  std::shared_ptr<CDynData> five = manager.OpenDynData(1, 2, 5);
  ASSERT_NE(five, nullptr);
  EXPECT_TRUE(manager.ReOpenDynMarket(1, 2, 5));
  ASSERT_NE(manager.GetDynData("SH-2-5"), nullptr);
  EXPECT_NE(manager.GetDynData("SH-2-5"), five);
  EXPECT_EQ(manager.GetDynData("SH-2-5")->GetQLXSave()->GetMarketSet()->nTestFlag, 5);
}

TEST(TradeDataManager, KeysOfUnknownMarkets) {
  CTradeDataManager manager(ClientManagerConfig());
  EXPECT_EQ(manager.GetDynDataKeyID(1, 2, 0), "SH-2-0");
  EXPECT_EQ(manager.GetDynDataKeyID(3, 1, 0), "-1-0");
  std::shared_ptr<CDynData> unknown = manager.OpenDynData("XX-1-0");
  ASSERT_NE(unknown, nullptr);
  EXPECT_EQ(unknown->GetQLXSave()->GetMarketSet()->nMarketID, -1);
  // A code longer than the field names no market, not the one of its first
  // three characters (SHF).
  std::shared_ptr<CDynData> longer = manager.OpenDynData("SHFX-1-0");
  ASSERT_NE(longer, nullptr);
  EXPECT_EQ(longer->GetQLXSave()->GetMarketSet()->nMarketID, -1);
  EXPECT_STREQ(longer->GetQLXSave()->GetMarketSet()->chMarket, "SHF");
  EXPECT_EQ(manager.OpenDynData("SHF-1-0")->GetQLXSave()->GetMarketSet()->nMarketID, 11);
  // An id without settings: a zeroed set with id, level and number.
  std::shared_ptr<CDynData> bare = manager.OpenDynData(3, 1, 7);
  ASSERT_NE(bare, nullptr);
  EXPECT_EQ(bare->GetQLXSave()->GetMarketSet()->nMarketID, 3);
  EXPECT_EQ(bare->GetQLXSave()->GetMarketSet()->nTestFlag, 7);
  EXPECT_EQ(manager.GetDynData("-1-7"), bare);
}

TEST(TradeDataManager, RecorderConfigurationNeedsAnImage) {
  // The defaults describe a recorder (type 9, shared memory, a directory):
  // no image is ever found, so nothing opens.
  CTradeDataManager manager{CradeDataManagerConfig()};
  EXPECT_EQ(manager.OpenDynData("SZ-2-0"), nullptr);
  EXPECT_EQ(manager.GetDynData("SZ-2-0"), nullptr);
  const _MarketInfo info = CoreDConfigManager::GetInstance().ParseMarketInfo("SZ-2-0");
  EXPECT_FALSE(manager.ReOpenDynMarket(info));  // opens nothing, files an empty handle
  std::vector<std::shared_ptr<CDynData>> all;
  manager.GetAllDynData(all);
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0], nullptr);
  EXPECT_FALSE(manager.ReOpenDynMarket(info));

  std::string message = "x";
  EXPECT_FALSE(manager.OpenConfigDynMarket("SH2;sz;", message));
  EXPECT_EQ(message, std::string("x") + gbk::kCannotCreate + "SH" + gbk::kMarketDataExclaimed +
                         gbk::kCannotCreate + "SZ" + gbk::kMarketDataExclaimed);
}

TEST(TradeDataManager, DataSourceListOpensEveryMarket) {
  CTradeDataManager manager(ClientManagerConfig());
  std::string message;
  EXPECT_TRUE(manager.OpenConfigDynMarket("SH2;sz;HK1,", message));
  EXPECT_EQ(message, "");
  EXPECT_NE(manager.GetDynData("SH-2-0"), nullptr);
  EXPECT_NE(manager.GetDynData("SZ-2-0"), nullptr);
  EXPECT_NE(manager.GetDynData("HK-1-0"), nullptr);
}

TEST(DynData, CreateAndProcessedSize) {
  auto store = std::make_shared<CQLXUnSave>();
  QLXMarketExchangeSet set;
  std::memset(&set, 0, sizeof set);
  std::memcpy(set.chMarket, "SZ", 3);
  store->SetProcessorType(&set, 2, 0, 0);
  CDynData handle(store, 2);
  EXPECT_EQ(handle.GetProcessedSize(), 0);
  handle.SetProcessedSize(99);  // no head yet: nothing
  EXPECT_EQ(handle.GetProcessedSize(), 0);
  const QL_Code_Packet code = Entry("000001");
  EXPECT_TRUE(handle.Create(20261211, const_cast<QL_Code_Packet*>(&code), 1));
  handle.SetProcessedSize(1234);
  EXPECT_EQ(handle.GetProcessedSize(), 1234);
  EXPECT_EQ(store->GetMarketDataHead()->nProcessedSize, 1234);

  // A store whose blocks are shared memory gets no block: Create fails.
  auto shared = std::make_shared<CQLXUnSave>();
  shared->SetProcessorType(&set, 2, 0, 1);
  EXPECT_FALSE(CDynData(shared, 2).Create(20261211, const_cast<QL_Code_Packet*>(&code), 1));
  EXPECT_FALSE(CDynData(nullptr, 2).Create(20261211, const_cast<QL_Code_Packet*>(&code), 1));
}

TEST(DynData, SaveDataPath) {
  CTradeDataManager manager(ClientManagerConfig());
  std::shared_ptr<CDynData> sz = manager.OpenDynData("SZ-2-0");
  const std::string base = CoreDConfigManager::GetInstance().GetRZBaseDir();
  EXPECT_EQ(SaveFile::Of(*sz->GetQLXSave()), base + "\\data2\\save\\sz\\sz0\\sz0_l2.sav");
  const QL_Code_Packet code = Entry("000001");
  ASSERT_TRUE(sz->Create(20261211, const_cast<QL_Code_Packet*>(&code), 1));
  sz->SetSaveDataPath();
  EXPECT_EQ(SaveFile::Of(*sz->GetQLXSave()),
            base + "\\data2\\save\\sz\\sz2026\\sz20261211_l2.sav");
  std::shared_ptr<CDynData> sh = manager.OpenDynData("SH-1-0");
  EXPECT_EQ(SaveFile::Of(*sh->GetQLXSave()), base + "\\data\\save\\sh\\sh0\\sh0.sav");
}

TEST(ConvertIllegalMutexChar, ReplacesBackslashesAndColons) {
  std::unique_ptr<char[]> converted(ConvertIllegalMutexChar("D:\\x"));
  EXPECT_STREQ(converted.get(), "D__x");
  converted.reset(ConvertIllegalMutexChar(""));
  EXPECT_STREQ(converted.get(), "");
}

}  // namespace
