// The kinds of the records of the record stream: the names by which its
// decoder (QLXUnSave.cpp, QLXUnSaveSecurity.cpp) dispatches and with which
// the save buffer's writers write. Every record begins with its record
// number (2 bytes, little-endian):
//
//   0xFFFF    filler: 2 bytes, nothing else
//   0         control record: byte 2 its class (high four bits), byte 3 its
//             length counted from byte 0; class 0x10 a sub-kind in byte 4
//   1         extension record: byte 2 its kind
//   2 and up  a security's record: byte 2 its type byte
//
// Internal to the library.
#ifndef QLSAVE_STREAMRECORDKINDS_H_
#define QLSAVE_STREAMRECORDKINDS_H_

namespace StreamRecord {

constexpr int kFillerRecord = 0xFFFF;
constexpr int kControlRecord = 0;
constexpr int kExtensionRecord = 1;
constexpr int kFirstSecurity = 2;

// The class of a control record, the kind group of an extension record and
// of a security's record: the high four bits of the byte.
constexpr unsigned KindOf(unsigned byte) { return byte & 0xF0u; }

// Control records: the notices (class 0x10) by their sub-kind; records of
// every other class and sub-kind are skipped by their length.
constexpr unsigned kNoticeClass = 0x10;
constexpr unsigned kNameChange = 10;    // bytes 5-6 the security's record, its name from 7
constexpr unsigned kMarketEvent = 11;   // byte 5 the event
constexpr unsigned kSnapshotTime = 12;  // the exchange snapshot time from byte 5

// Extension records, by byte 2:
//   0x00              the record number alone
//   0x01              a file: 24-bit length at bytes 3-5, counted from byte 0
//   0x02 to 0x0F      skipped: an 8-, 16- or 24-bit length from byte 3,
//                     counted from byte 0
//   0x10 to 0x8F      the level-2 extensions, each under two values of the
//                     high four bits, skipped: a length at byte 3 counted
//                     from there, of 8 bits (TopIndustry: 14 bits)
//   0x90 to 0xFF      skipped: an 8-bit length at byte 3, counted from there
constexpr unsigned kNumberOnly = 0x00;
constexpr unsigned kFileRecord = 0x01;
constexpr unsigned kLastLengthFromStart = 0x0F;
constexpr unsigned kTopAB = 0x10;
constexpr unsigned kTopAB2 = 0x50;
constexpr unsigned kTopCancel = 0x20;
constexpr unsigned kTopCancel2 = 0x60;
constexpr unsigned kTopTotalCancel = 0x30;
constexpr unsigned kTopTotalCancel2 = 0x70;
constexpr unsigned kTopIndustry = 0x40;
constexpr unsigned kTopIndustry2 = 0x80;

// A security's record, by its type byte T: below 0x80 a snapshot; from
// there by the high four bits, and from 0xF0 by the whole byte.
constexpr unsigned kSnapshotTypes = 0x80;     // T below it: a snapshot
constexpr unsigned kOrderQueueType = 0x80;    // the low two bits: the sides present
constexpr unsigned kBrokerQueueType = 0x90;   // byte 3 the item's length
constexpr unsigned kOrdersType = 0xA0;
constexpr unsigned kTransactionsType = 0xB0;
constexpr unsigned kHisStatType = 0xC0;       // historical statistics: byte 3 the length
constexpr unsigned kSkippedShortType = 0xD0;  // byte 3 a length counted from byte 2
constexpr unsigned kSkippedLongType = 0xE0;   // bytes 3-4 the length; linked codes use it
constexpr unsigned kFlagsType = 0xF0;         // 0xF0 to 0xF3: byte 3 the length
constexpr unsigned kLastFlagsType = 0xF3;
constexpr unsigned kNewCodeType = 0xF6;       // a code entry from byte 4
constexpr unsigned kExchangeInfoType = 0xF8;  // 0xF8 to 0xFB: byte 3 the length
constexpr unsigned kLastExchangeInfoType = 0xFB;
// 0xF4, 0xF5, 0xF7 and 0xFC to 0xFF are skipped as 0xD0 to 0xDF are.

}  // namespace StreamRecord

#endif  // QLSAVE_STREAMRECORDKINDS_H_
