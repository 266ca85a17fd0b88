/*
 * Gathers what a formatter fills its records from. SnapshotInputsOf and ItemInputsOf collect the
 * security's codes, the table's date and its code information from the market's CodeTable, keyed
 * by CodeKeyOf. A snapshot builds the code information and hands it to the table the first time
 * the table lacks it; item records only look it up. Without a table, codes are built into
 * m_codesWithoutTable, which the next call overwrites.
 */
#include "client/IFormatMsg.h"

#include <cstring>

#include "QLSave/TypeClasses.h"
#include "client/ClientTexts.h"
#include "client/CodeTables.h"
#include "client/TextFields.h"

namespace {

// The code table keeps a security's records under the low 16 bits of its
// record number (the market id stands in the high bits).
uint16_t CodeKeyOf(const QLXDynData_DataFeed_Packet& packet) { return uint16_t(packet.nRecord); }

// Null both without a table and while the table has nothing under the key, so item records before
// their security's first snapshot get no code information.
QLX_CODE_INFO* FindCodeInfo(const QLXDynData_DataFeed_Packet& packet, CodeTable* codeTable) {
  return codeTable != nullptr ? codeTable->GetCodeInfo(CodeKeyOf(packet)) : nullptr;
}

}  // namespace

QLX_CODE_INFO* IFormatMsg::BuildCodeInfo(const QLXDynData_DataFeed_Packet& packet,
                                         const _MarketInfo& market) {
  // The record is the caller's to hand over; nothing is allocated without a stored record.
  if (packet.pMDData == nullptr) return nullptr;
  QLX_CODE_INFO* info = new QLX_CODE_INFO;
  FillCodeInfo(*info, *packet.pMDData, market);
  return info;
}

void IFormatMsg::FillCodeIdentity(QLX_CODE_INFO& info, const QLMarketData_Packet& security,
                                  const _MarketInfo& market) {
  // Zeroing first leaves every field not set below at zero, such as all option terms of a
  // non-option.
  std::memset(&info, 0, sizeof info);
  info.nMarketID = market.nMarketID;
  info.nDataLevel = market.nDataLevel;
  info.nTestFlag = market.nTestFlag;
  info.nType = security.nType;
  CopyTextField(info.chCode, security.chCode);
  CopyTextField(info.chName, security.chName);
}

void IFormatMsg::FillCodeInfo(QLX_CODE_INFO& info, const QLMarketData_Packet& security,
                              const _MarketInfo& market) {
  FillCodeIdentity(info, security, market);
  // Only the option type class gets option terms; any other type stops with its identity alone.
  if (TypeClass::Of(security.nType) != TypeClass::kOptions) return;
  const QL_Info::QL_Info_Options& option = security.Info.Options;
  CopyTextField(info.chContractID, option.chContractID);
  CopyTextField(info.chUnderlyingSecurityID, option.chUnderlyingSecurityID);
  info.chUnderlyingType = option.chUnderlyingType;
  info.chOptionType = option.chOptionType;
  info.chCallOrPut = option.chCallOrPut;
  info.chPriceLimitType = option.chPriceLimitType;
  info.nContractMultiplierUnit = option.nContractMultiplierUnit;
  info.nExercisePrice = option.nExercisePrice;
  info.nStartDate = option.nStartDate;
  info.nEndDate = option.nEndDate;
  info.nExerciseDate = option.nExerciseDate;
  info.nExpireDate = option.nExpireDate;
}

QLX_CODE_INFO* IFormatMsg::SnapshotCodeInfo(const QLXDynData_DataFeed_Packet& packet,
                                            const _MarketInfo& market, CodeTable* codeTable) {
  // Without a table nothing is built.
  if (codeTable == nullptr) return nullptr;
  const uint16_t key = CodeKeyOf(packet);
  // A security's record is built once: later snapshots find it here and skip the allocation.
  if (QLX_CODE_INFO* known = codeTable->GetCodeInfo(key)) return known;
  if (QLX_CODE_INFO* built = BuildCodeInfo(packet, market)) codeTable->AddNewCodeInfo(built, key);
  // Returns what the table holds under the key after the hand-over, not the pointer just built.
  return codeTable->GetCodeInfo(key);
}


int IFormatMsg::TableDateOf(const CodeTable* codeTable) {
  return codeTable != nullptr ? codeTable->GetDate() : 0;
}

void IFormatMsg::MarkCodeTablesReceived(QLX_CODE_RESULT& result) {
  // Fails the build if the text would overrun szInfo; the bytes of szInfo past the text are left
  // as they were.
  static_assert(sizeof gbk::kCodeTablesDone <= sizeof result.szInfo, "the text fits szInfo");
  std::memcpy(result.szInfo, gbk::kCodeTablesDone, sizeof gbk::kCodeTablesDone);
}

const DataRecords::RecordCodes& IFormatMsg::CodesOf(const QLXDynData_DataFeed_Packet& packet,
                                                    const std::string& market,
                                                    CodeTable* codeTable) {
  // The table's codes, held by the table, so the reference outlives this call.
  if (codeTable != nullptr) return codeTable->CodesOf(CodeKeyOf(packet), *packet.pMDData, market);
  // Overwritten on each call without a table, so the returned reference only holds until the next
  // one.
  m_codesWithoutTable = DataRecords::CodesOf(*packet.pMDData, market);
  return m_codesWithoutTable;
}

DataRecords::SnapshotInputs IFormatMsg::SnapshotInputsOf(const QLXDynData_DataFeed_Packet& packet,
                                                         const _MarketInfo& market,
                                                         CodeTable* codeTable,
                                                         const DayTimeInInt& stamp) {
  return DataRecords::SnapshotInputs{*packet.pMDData, CodesOf(packet, market.strMarket, codeTable),
                                     TableDateOf(codeTable), stamp,
                                     SnapshotCodeInfo(packet, market, codeTable)};
}

DataRecords::ItemInputs IFormatMsg::ItemInputsOf(const QLXDynData_DataFeed_Packet& packet,
                                                 const std::string& marketCode,
                                                 CodeTable* codeTable) {
  return DataRecords::ItemInputs{CodesOf(packet, marketCode, codeTable), TableDateOf(codeTable),
                                 FindCodeInfo(packet, codeTable)};
}
