#include "client/MarketManager.h"

#include "QLSave/TradeDataManager.h"

namespace {

// The store role of the client: every merge kept, no save buffer, no files.
constexpr int32_t kClientProcessorType = 2;

}  // namespace

MarketManager& MarketManager::GetInstance() {
  static MarketManager manager;
  return manager;
}

std::shared_ptr<CTradeDataManager> MarketManager::GetNewTradeDataManager() {
  CradeDataManagerConfig config;
  config.type = kClientProcessorType;
  config.flags = 0;
  config.inMemory = 0;
  config.useTmpDir = false;
  config.switch2 = false;
  config.switch3 = false;
  return std::make_shared<CTradeDataManager>(config);
}
