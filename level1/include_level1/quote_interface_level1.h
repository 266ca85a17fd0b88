// The level-1 quote interface: names a set of contracts and a provider
// configuration file, and takes a handler for depth quotes. This build has no
// quote provider behind it: the handler is accepted and never called.
#ifndef QUOTE_INTERFACE_LEVEL1_H_
#define QUOTE_INTERFACE_LEVEL1_H_

#include <set>
#include <string>

#include <boost/function.hpp>

#include "quote_datatype_level1.h"

#define JX_QUOTE_LEVEL1_EXPORT __attribute__((visibility("default")))

typedef std::set<std::string> SubscribeContracts;
class ConfigData;

class JXQuoteData {
 public:
  JX_QUOTE_LEVEL1_EXPORT JXQuoteData(const SubscribeContracts* subscribe_contracts,
                                     const std::string& provider_config_file);
  JX_QUOTE_LEVEL1_EXPORT ~JXQuoteData();

  JX_QUOTE_LEVEL1_EXPORT void SetQuoteDataHandler(
      boost::function<void(const CDepthMarketDataField*)> quote_handler);

 private:
  JXQuoteData(const JXQuoteData&);
  JXQuoteData& operator=(const JXQuoteData&);

  bool InitInterface(const SubscribeContracts* subscribe_contracts, const ConfigData& config);

  void* interface_;  // the underlying quote interface; never created
};

#endif  // QUOTE_INTERFACE_LEVEL1_H_
