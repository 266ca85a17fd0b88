// The client core's side of a market's stream, for tests: the configuration
// it gives its store managers, and its data thread's decoding of a market's
// pending bytes.
#ifndef TESTPEERS_MARKETDATA_CLIENTSIDE_H_
#define TESTPEERS_MARKETDATA_CLIENTSIDE_H_

#include <functional>
#include <vector>

#include "QLSave/TradeDataManager.h"

namespace streamtest {

// Type 2 (the client role), flags 0, in-memory flag 0, every switch off.
CradeDataManagerConfig ClientManagerConfig();

using OnDelivery = std::function<void(const QLXDynData_DataFeed_Packet&)>;

// Decodes records from the front of pending, one a call with no filter and
// the replay filter off, until one is incomplete or refused; each record
// goes to onDelivery (when set) before its items are released, and the
// bytes decoded leave pending. Returns the result that stopped it: 0 for an
// incomplete record, negative for a refused one.
int DecodePending(CQLXUnSave& store, std::vector<char>& pending, const OnDelivery& onDelivery = {});

}  // namespace streamtest

#endif  // TESTPEERS_MARKETDATA_CLIENTSIDE_H_
