// The class of a security: the high nibble of its type byte, read as an
// unsigned byte (a type stored as a signed char, such as -123, is 0x85 of
// class 0x80). Every test of a class, in the store, the codecs and the
// client core, goes through these names.
#ifndef QLSAVE_TYPECLASSES_H_
#define QLSAVE_TYPECLASSES_H_

namespace TypeClass {

constexpr unsigned kIndex = 0x00;
constexpr unsigned kShare = 0x10;  // shares; so is every class not named here
constexpr unsigned kFund = 0x20;
constexpr unsigned kBond = 0x30;
constexpr unsigned kUnmergedExtra = 0x60;  // extra data is not merged
constexpr unsigned kFutures = 0x70;
// No book block in tick records: the best bid and ask only.
constexpr unsigned kBestPrice = 0x80;
constexpr unsigned kOptions = 0x90;

constexpr unsigned Of(int nType) { return static_cast<unsigned char>(nType) & 0xF0u; }
constexpr bool IsIndex(int nType) { return Of(nType) == kIndex; }
// Futures and options: delivered as futures, with their own book extension.
constexpr bool IsDerivative(int nType) { return Of(nType) == kFutures || Of(nType) == kOptions; }

}  // namespace TypeClass

#endif  // QLSAVE_TYPECLASSES_H_
