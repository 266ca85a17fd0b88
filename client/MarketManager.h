// The process-wide factory of the per-connection store managers, all in the
// client role: processor type 2, no flags, not in shared memory, every
// switch off.
#ifndef CLIENT_MARKETMANAGER_H_
#define CLIENT_MARKETMANAGER_H_

#include <memory>

class CTradeDataManager;

class MarketManager {
 public:
  static MarketManager& GetInstance();
  std::shared_ptr<CTradeDataManager> GetNewTradeDataManager();

 private:
  MarketManager() = default;
};

#endif  // CLIENT_MARKETMANAGER_H_
