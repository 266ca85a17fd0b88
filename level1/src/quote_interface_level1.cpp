#include "quote_interface_level1.h"

#include <cstddef>

// Neither argument is read: there is no provider to configure.
JXQuoteData::JXQuoteData(const SubscribeContracts* /*subscribe_contracts*/,
                         const std::string& /*provider_config_file*/)
    : interface_(nullptr) {}

// The object owns nothing.
JXQuoteData::~JXQuoteData() = default;

// No quote is ever delivered, so the handler is not kept.
void JXQuoteData::SetQuoteDataHandler(
    boost::function<void(const CDepthMarketDataField*)> /*quote_handler*/) {}

// The record's layout under the platform's natural alignment.
#define JX_CHECK_OFFSET(field, offset) \
  static_assert(offsetof(CDepthMarketDataField, field) == (offset), "offset of " #field)
JX_CHECK_OFFSET(SettlementGroupID, 9);
JX_CHECK_OFFSET(SettlementID, 20);
JX_CHECK_OFFSET(LastPrice, 24);
JX_CHECK_OFFSET(Volume, 80);
JX_CHECK_OFFSET(Turnover, 88);
JX_CHECK_OFFSET(CurrDelta, 144);
JX_CHECK_OFFSET(UpdateTime, 152);
JX_CHECK_OFFSET(UpdateMillisec, 164);
JX_CHECK_OFFSET(InstrumentID, 168);
JX_CHECK_OFFSET(BidPrice1, 200);
JX_CHECK_OFFSET(BidVolume1, 208);
JX_CHECK_OFFSET(AskPrice1, 216);
JX_CHECK_OFFSET(AskVolume1, 224);
JX_CHECK_OFFSET(BidPrice2, 232);
JX_CHECK_OFFSET(AskVolume5, 352);
JX_CHECK_OFFSET(ActionDay, 356);
#undef JX_CHECK_OFFSET
static_assert(sizeof(CDepthMarketDataField) == 368, "size of CDepthMarketDataField");
