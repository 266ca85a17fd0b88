// One decode run of a connection's market: what the delivery of its records
// needs of the market, looked up once for all of them, and held by the run
// for as long as its records wait to be delivered.
#ifndef CLIENT_MARKETRUN_H_
#define CLIENT_MARKETRUN_H_

#include <cstdint>
#include <memory>

#include "QLSave/ConfigManager.h"

class CDynData;
class CodeTable;
class MarketDelivery;

struct MarketRun {
  _MarketInfo market;                    // the parsed key
  std::shared_ptr<CodeTable> codeTable;  // the market's code table on the connection
  int32_t date = 0;                      // that table's date
  bool bbq = false;                      // the key holds "BBQ"
  // The store the records were decoded into, and its number: a record
  // number names one security in it, and its records stay readable while
  // the run holds it.
  std::shared_ptr<CDynData> store;
  uint64_t storeNumber = 0;
  // The instance's state of the market, set as the run's delivery begins.
  MarketDelivery* delivery = nullptr;
};

#endif  // CLIENT_MARKETRUN_H_
