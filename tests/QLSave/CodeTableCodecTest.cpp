// Code-table block, file payload and linked-code codecs: a block written by
// hand from the format tables, decoded field by field and encoded back byte
// for byte; malformed blocks; the encoder's edge cases.
#include "QLSave/MemSave.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "QLSave/ConfigManager.h"
#include "QLSave/QLBaseFunctions.h"
#include "QLSave/QLXSave.h"
#include "common/LittleEndian.h"
#include "tests/common/TestBytes.h"

namespace {

using LittleEndian::Write32;
using testbytes::Bytes;

void Append(Bytes& to, const Bytes& bytes) { to.insert(to.end(), bytes.begin(), bytes.end()); }

// A code-table head (QLSaveDataCode_Head) of a level-2 SH table.
Bytes CodeHead(int32_t items) {
  Bytes h(104, 0);
  Write32(&h[0], 104);         // nHeadSize
  Write32(&h[4], 20261211);    // nDate
  Write32(&h[8], items);       // nItems
  h[24] = 0x0A;                // nAskBidDeeps 10
  h[25] = 0x80;                // nAskBidFlags (signed byte)
  h[28] = 0x02;                // ExchTime.times 2
  std::memcpy(&h[64], "RZLevel2", 8);
  std::memcpy(&h[84], "SH", 2);
  h[92] = 0x02;                // guidData: data level 2
  return h;
}

// Four entries in server order, as a server sends them.
const Bytes kEntry0 = {
    // 600000 in first-entry form: decimals 2 (01), volume unit 100 (10);
    // options: type byte 0, lot size, currency; names of 8 and 4 bytes.
    0x1C, 0x60, 0x00, 0x8C, 0x73,
    '6', '0', '0', '0', '0', '0',        // code characters 0-5
    0x10,                                // nType byte 0
    0x41,                                // lot size 100: unit 100, quotient 1
    'C', 'N', 'Y',                       // currency
    0xC6, 0xD6, 0xB7, 0xA2, 0xD2, 0xF8, 0xD0, 0xD0,  // chName
    'P', 'F', 'Y', 'H'};                 // chNameEng
const Bytes kEntry1 = {
    // 600004: code mask 0x04 (character 5 changed), no options, one name.
    0x0E, 0x60, 0x04, 0x00, 0x70, '4',
    0xB0, 0xD7, 0xD4, 0xC6, 0xBB, 0xFA, 0xB3, 0xA1};
const Bytes kEntry2 = {
    // 000001: characters 0 and 5 changed; the type becomes 0 (bit 0x80 and
    // one 0x00 byte); decimals 2, volume unit 1; an English name of 16.
    0x20, 0x40, 0x84, 0x80, 0x7F, '0', '1', 0x00,
    0xC9, 0xCF, 0xD6, 0xA4, 0xD6, 0xB8, 0xCA, 0xFD,
    'S', 'S', 'E', ' ', 'C', 'o', 'm', 'p', 'o', 's', 'i', 't', 'e', ' ', 'I', 'n'};
const Bytes kEntry3 = {
    // 10004001, an option: characters 0, 4 and 5 changed; type bytes 0 and 1
    // (0x0291) and lot size 10000 (unit 1000, quotient 10); decimals code
    // 11, volume unit 232; the suffix "01" ends in 0xC0: one decimal.
    0x15, 0xF0, 0x8C, 0xC8, 0x60, '1', '4', '0', 0x91, 0x02, 0x6A,
    '5', '0', 'E', 'T', 'F', 0xB9, 0xBA,
    '0', '1', 0xC0};

Bytes HandWrittenBlock() {
  Bytes block = CodeHead(4);
  for (const Bytes* e : {&kEntry0, &kEntry1, &kEntry2, &kEntry3}) Append(block, *e);
  Write32(&block[12], int32_t(block.size() + 2));  // nSize, from the marker
  return block;
}

struct Decoded {
  std::unique_ptr<QL_Code_Packet[]> codes;
  int items = -99;
};

Decoded DecodeBlock(Bytes block) {
  // The block in a heap area of exactly its length, so that ASan reports a
  // read beyond it.
  testbytes::ExactCopy copy(block);
  Decoded d;
  d.codes.reset(CMemSave::DecompressCodeTable(1, copy.get(), copy.size(), d.items));
  return d;
}

std::string Str(const char* s) { return s; }

TEST(CodeTableBlock, DecodesHandWrittenBlockFieldByField) {
  Decoded d = DecodeBlock(HandWrittenBlock());
  ASSERT_NE(d.codes, nullptr);
  ASSERT_EQ(d.items, 4);
  const QL_Code_Packet* c = d.codes.get();

  EXPECT_EQ(Str(c[0].chCode), "600000");
  EXPECT_EQ(Str(c[0].chName), "\xC6\xD6\xB7\xA2\xD2\xF8\xD0\xD0");
  EXPECT_EQ(Str(c[0].chNameEng), "PFYH");
  EXPECT_EQ(c[0].nRecord, 2);
  EXPECT_EQ(c[0].nType, 0x10);
  EXPECT_EQ(c[0].nLotSize, 100);
  EXPECT_EQ(Str(c[0].chCurrencyCode), "CNY");
  EXPECT_EQ(c[0].chDec, 2);
  EXPECT_EQ(c[0].chVol, 100);

  // Masked code; type, lot size and currency carried; names present, so the
  // English name is cleared.
  EXPECT_EQ(Str(c[1].chCode), "600004");
  EXPECT_EQ(Str(c[1].chName), "\xB0\xD7\xD4\xC6\xBB\xFA\xB3\xA1");
  EXPECT_EQ(Str(c[1].chNameEng), "");
  EXPECT_EQ(c[1].nRecord, 3);
  EXPECT_EQ(c[1].nType, 0x10);
  EXPECT_EQ(c[1].nLotSize, 100);
  EXPECT_EQ(Str(c[1].chCurrencyCode), "CNY");

  EXPECT_EQ(Str(c[2].chCode), "000001");
  EXPECT_EQ(c[2].nType, 0);
  EXPECT_EQ(c[2].nLotSize, 100);
  EXPECT_EQ(Str(c[2].chNameEng), "SSE Composite In");
  EXPECT_EQ(c[2].chVol, 1);
  EXPECT_EQ(c[2].nRecord, 4);

  EXPECT_EQ(Str(c[3].chCode), "10004001");
  EXPECT_EQ(Str(c[3].chName), "50ETF\xB9\xBA");
  EXPECT_EQ(c[3].nType, 0x291);
  EXPECT_EQ(c[3].nLotSize, 10000);
  EXPECT_EQ(c[3].chDec, 1);
  EXPECT_EQ(c[3].chVol, 232);
  EXPECT_EQ(Str(c[3].chCurrencyCode), "CNY");
  EXPECT_EQ(c[3].nRecord, 5);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(c[i].guid.Data1, 0u) << i;
}

// Packets as a store holds them, with the currency the store's records keep.
std::vector<QLMarketData_Packet> PacketsOf(const QL_Code_Packet* codes, int n) {
  std::vector<QLMarketData_Packet> packets(n);
  for (int i = 0; i < n; ++i) {
    SetCodeInfoToMDDataBuffer(&codes[i], &packets[i]);
    std::memcpy(packets[i].chCurrencyCode, codes[i].chCurrencyCode, 4);
  }
  return packets;
}

Bytes Encode(int exch, std::vector<QLMarketData_Packet>& packets) {
  char previous[32] = {0};
  int type = 0, lot = 0, id = 0;
  char currency[4] = {0};
  GUID guid = {};
  Bytes out;
  for (size_t i = 0; i < packets.size(); ++i) {
    char buf[256] = {0};
    const int n = CMemSave::CompressCodeTable(exch, int(i) + 2, previous, type, lot, currency, guid,
                                              id, &packets[i], buf);
    out.insert(out.end(), buf, buf + n);
  }
  return out;
}

TEST(CodeTableBlock, EncodesHandWrittenEntriesBackByteForByte) {
  Decoded d = DecodeBlock(HandWrittenBlock());
  ASSERT_EQ(d.items, 4);
  std::vector<QLMarketData_Packet> packets = PacketsOf(d.codes.get(), 4);
  Bytes expected;
  for (const Bytes* e : {&kEntry0, &kEntry1, &kEntry2, &kEntry3}) Append(expected, *e);
  EXPECT_EQ(Encode(1, packets), expected);
}

TEST(CodeTableBlock, StoreIsCreatedFromADecodedBlock) {
  // As the client core does it: the market's built-in settings, then the
  // depth and book flags of the block's head (signed bytes), then the store.
  const Bytes block = HandWrittenBlock();
  QLXMarketExchangeSet set;
  ASSERT_EQ(CoreDConfigManager::GetInstance().InitilizeMarketSet(1, 2, set, 0), 0);
  CQLXSave store;
  store.SetProcessorType(&set, 2, 0, 0);
  store.GetMarketSet()->nAskBidDeeps = int8_t(block[24]);
  store.GetMarketSet()->nAskBidFlags = int8_t(block[25]);
  Decoded d = DecodeBlock(block);
  ASSERT_EQ(d.items, 4);
  ASSERT_EQ(store.CreateQLDynData(20261211, d.codes.get(), d.items), 0);

  const char* inServerOrder[] = {"600000", "600004", "000001", "10004001"};
  for (int i = 0; i < 4; ++i) {
    const QLMarketData_Packet* p = store.GetMarketData(i + 2);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(Str(p->chCode), inServerOrder[i]);
    EXPECT_EQ(store.GetMarketData(inServerOrder[i]), p);
  }
  EXPECT_EQ(store.GetMarketData("10004001")->chVol, 3);
  EXPECT_EQ(store.GetMarketData("10004001")->chDec, 1);
  EXPECT_EQ(store.GetMarketData("000001")->nType, 0);
  int count = 0;
  EXPECT_EQ(Str(store.GetCodeTable(count)[0].chCode), "000001");
  const QLMarketData_Head* head = store.GetMarketDataHead();
  EXPECT_EQ(head->nItems, 4);
  EXPECT_EQ(head->nAskBidDeeps, 10);
  EXPECT_EQ(head->nAskBidFlags, -128);
  EXPECT_EQ(Str(head->chMarket), "SH");
  EXPECT_EQ(head->nExchItems, 2);
}

TEST(CodeTableBlock, SaveBufferFormSkipsHeadAndMarker) {
  Bytes buffer(sizeof(QLXSaveData_Head), 0);
  Write32(&buffer[0], int32_t(buffer.size()));  // nCodeOffset
  Append(buffer, {0xFF, 0xFF});
  Append(buffer, HandWrittenBlock());
  int items = 0;
  std::unique_ptr<QL_Code_Packet[]> codes(
      CMemSave::DecompressCodeTable(reinterpret_cast<char*>(buffer.data()), int(buffer.size()), items));
  ASSERT_NE(codes, nullptr);
  EXPECT_EQ(items, 4);
  EXPECT_EQ(Str(codes[3].chCode), "10004001");

  Write32(&buffer[0], int32_t(buffer.size()) - 1);  // code block beyond the buffer
  codes.reset(CMemSave::DecompressCodeTable(reinterpret_cast<char*>(buffer.data()), int(buffer.size()), items));
  EXPECT_EQ(codes, nullptr);
}

TEST(CodeTableBlock, MalformedBlocksGiveNull) {
  const Bytes good = HandWrittenBlock();
  struct Case {
    const char* what;
    Bytes block;
    int items;  // nItems reported
  } cases[] = {
      {"huge nItems", [&] { Bytes b = good; Write32(&b[8], 0x7FFFFFFF); return b; }(), 0},
      {"entry length past the end", [&] { Bytes b = good; b[104 + 28 + 14 + 32] = 0x40; return b; }(), 0},
      {"entry length 0", [&] { Bytes b = good; b[104 + 28] = 0; return b; }(), 0},
      {"entry length 4", [&] { Bytes b = good; b[104 + 28] = 4; return b; }(), 0},
      {"head size 103", [&] { Bytes b = good; Write32(&b[0], 103); return b; }(), 0},
      {"head size past the block", [&] { Bytes b = good; Write32(&b[0], int32_t(b.size()) + 1); return b; }(), 0},
      {"block shorter than its head", Bytes(good.begin(), good.begin() + 103), 0},
      {"block cut inside an entry", Bytes(good.begin(), good.end() - 1), 0},
      {"first entry shorter than its code", [&] { Bytes b = CodeHead(1); Append(b, {0x08, 0, 0, 0, 0, '6', '0', '0'}); return b; }(), 0},
      {"GUID announced beyond the entry", [&] { Bytes b = CodeHead(1); Append(b, {0x0C, 0, 0, 0x02, 0, '6', '0', '0', '0', '0', '0', 0}); return b; }(), 0},
      {"name beyond the entry", [&] { Bytes b = CodeHead(1); Append(b, {0x0D, 0, 0, 0, 0xF0, '6', '0', '0', '0', '0', '0', 'a', 'b'}); return b; }(), 0},
      {"no entries", CodeHead(0), 0},
      {"negative count", CodeHead(-1), -1},
  };
  for (auto& c : cases) {
    Decoded d = DecodeBlock(c.block);
    EXPECT_EQ(d.codes, nullptr) << c.what;
    EXPECT_EQ(d.items, c.items) << c.what;
  }
}

// Decodes one first-form entry.
QL_Code_Packet DecodeEntry(const Bytes& entry) {
  QL_Code_Packet code[1];
  int type = 0, lot = 0, id = 0;
  char currency[4] = {0};
  GUID guid = {};
  Bytes copy = entry;
  EXPECT_EQ(CMemSave::DecompressCodeTable(0, type, lot, currency, guid, id,
                                          reinterpret_cast<char*>(copy.data()), code),
            entry[0]);
  return code[0];
}

TEST(CodeTableEntry, SuffixAndNameForms) {
  // Decimals code 00 and a suffix ending in 0xC0: one decimal.
  QL_Code_Packet c = DecodeEntry({0x0F, 0x00, 0, 0, 0x00, '1', '0', '0', '0', '4', '0', 'N', '0', '1', 0xC0});
  EXPECT_EQ(Str(c.chCode), "10004001");
  EXPECT_EQ(c.chDec, 1);
  // A six-character code priced with one decimal: the single byte 0xC0.
  c = DecodeEntry({0x0D, 0xC0, 0, 0, 0x00, '9', '0', '0', '9', '0', '1', 'N', 0xC0});
  EXPECT_EQ(Str(c.chCode), "900901");
  EXPECT_EQ(c.chDec, 1);
  // An English name of one character: two bytes, low nibble 1.
  c = DecodeEntry({0x0E, 0x00, 0, 0, 0x01, '0', '0', '0', '0', '0', '2', 'N', 'X', 0x00});
  EXPECT_EQ(Str(c.chNameEng), "X");
  EXPECT_EQ(c.chDec, 0);
  // A suffix of 27 bytes without terminator still gives a terminated code.
  Bytes longCode = {0x00, 0x00, 0, 0, 0x00, 'A', 'A', 'A', 'A', 'A', 'A', 'N'};
  longCode.insert(longCode.end(), 27, 'B');
  longCode[0] = uint8_t(longCode.size());
  c = DecodeEntry(longCode);
  EXPECT_EQ(Str(c.chCode), "AAAAAA" + std::string(25, 'B'));
}

TEST(CodeTableEntry, NewCodeRecordEntryCarriesIdAndGuid) {
  // GUID and id as the options of market 3 carry them.
  Bytes entry = {0x00, 0x40, 0, 0x03, 0x10, 'H', 'Z', '0', '0', '0', '1',
                 0x78, 0x56, 0x34, 0x12, 0x02, 0x01, 0x04, 0x03, 1, 2, 3, 4, 5, 6, 7, 8,
                 0x39, 0x30, 0x00, 0x00, 'N', 'M'};
  entry[0] = uint8_t(entry.size());
  QL_Code_Packet c = DecodeEntry(entry);
  EXPECT_EQ(c.guid.Data1, 0x12345678u);
  EXPECT_EQ(c.guid.Data2, 0x0102);
  EXPECT_EQ(c.guid.Data3, 0x0304);
  EXPECT_EQ(c.guid.Data4[7], 8);
  EXPECT_EQ(c.nID, 12345);
  EXPECT_EQ(Str(c.chName), "NM");

  QLMarketData_Packet packet;
  SetCodeInfoToMDDataBuffer(&c, &packet);
  std::vector<QLMarketData_Packet> packets{packet};
  EXPECT_EQ(Encode(3, packets), entry);
  // Other markets carry neither.
  Bytes plain = Encode(1, packets);
  EXPECT_EQ(plain[3], 0x00);
  EXPECT_EQ(plain.size(), entry.size() - 20);
}

QLMarketData_Packet NamedPacket(const char* code, const std::string& name, const std::string& eng,
                                char dec) {
  QLMarketData_Packet p;
  std::memset(&p, 0, sizeof p);
  std::strcpy(p.chCode, code);
  std::memcpy(p.chName, name.data(), name.size());
  std::memcpy(p.chNameEng, eng.data(), eng.size());
  p.chDec = dec;
  return p;
}

TEST(CodeTableEntry, EncoderCutsNamesAndMarksOneDecimal) {
  struct Case {
    const char* what;
    QLMarketData_Packet packet;
    Bytes names_and_suffix;  // from byte 11 on
    uint8_t name_lengths;
  } cases[] = {
      {"20-character name cut to 16",
       NamedPacket("000002", "ABCDEFGHIJKLMNOPQRST", "", 2), Bytes{'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J', 'K', 'L', 'M', 'N', 'O', 'P'}, 0xF0},
      {"GBK character across byte 16 dropped whole",
       NamedPacket("000002", "A\xC6\xD6\xB7\xA2\xD2\xF8\xD0\xD0\xC6\xD6\xB7\xA2\xD2\xF8\xD0\xD0", "", 2),
       Bytes{'A', 0xC6, 0xD6, 0xB7, 0xA2, 0xD2, 0xF8, 0xD0, 0xD0, 0xC6, 0xD6, 0xB7, 0xA2, 0xD2, 0xF8}, 0xE0},
      {"trailing blanks removed", NamedPacket("000002", "AB  ", "", 2), Bytes{'A', 'B'}, 0x10},
      {"empty name keeps one byte", NamedPacket("000002", "", "", 2), Bytes{0x00}, 0x00},
      {"one-character English name", NamedPacket("000002", "A", "X", 2), Bytes{'A', 'X', 0x00}, 0x01},
      {"six characters, one decimal", NamedPacket("000002", "A", "", 1), Bytes{'A', 0xC0}, 0x00},
      {"long code, one decimal", NamedPacket("10004001", "A", "", 1), Bytes{'A', '0', '1', 0xC0}, 0x00},
      {"long code", NamedPacket("10004001", "A", "", 3), Bytes{'A', '0', '1', 0x00}, 0x00},
  };
  for (auto& c : cases) {
    std::vector<QLMarketData_Packet> packets{c.packet};
    const Bytes out = Encode(1, packets);
    ASSERT_GE(out.size(), 11u) << c.what;
    EXPECT_EQ(out[0], out.size()) << c.what;
    EXPECT_EQ(out[4], c.name_lengths) << c.what;
    EXPECT_EQ(Bytes(out.begin() + 11, out.end()), c.names_and_suffix) << c.what;
  }
}

TEST(CodeTableEntry, RunningValuesFollowEveryWrittenChange) {
  // Type 0x10 -> 0 -> 0x10, lot 100 -> 0 -> 100: each change is written and
  // decodes back, so a change back to an earlier value is not lost.
  std::vector<QLMarketData_Packet> packets;
  const int types[] = {0x10, 0, 0x10};
  const int lots[] = {100, 0, 100};
  for (int i = 0; i < 3; ++i) {
    char code[8];
    std::snprintf(code, sizeof code, "60000%d", i);
    packets.push_back(NamedPacket(code, "N", "", 2));
    packets.back().nType = types[i];
    packets.back().nLotSize = lots[i];
  }
  Bytes block = CodeHead(3);
  Append(block, Encode(1, packets));
  Decoded d = DecodeBlock(block);
  ASSERT_EQ(d.items, 3);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(d.codes[i].nType, types[i]) << i;
    EXPECT_EQ(d.codes[i].nLotSize, lots[i]) << i;
  }
}

TEST(CodeTableBlock, TableBeyondSixteenBitRecordNumbersIsCut) {
  const int entries = kQLMaxCodeItems + 10;
  Bytes block = CodeHead(entries);
  Append(block, {0x0C, 0, 0, 0, 0, '0', '0', '0', '0', '0', '0', 'N'});
  for (int i = 1; i < entries; ++i) Append(block, {0x05, 0, 0, 0, 0});
  Decoded d = DecodeBlock(block);
  ASSERT_NE(d.codes, nullptr);
  EXPECT_EQ(d.items, kQLMaxCodeItems);
  // The last number a record can carry: 0xFFFF is the filler.
  EXPECT_EQ(d.codes[kQLMaxCodeItems - 1].nRecord, 0xFFFE);
}

// A file payload: a QLXSaveData_File head and a pqz block.
Bytes FilePayload(const std::string& data, int32_t fileSize, const char* name) {
  int blockLen = 0;
  std::unique_ptr<char[]> block(
      QLCODE::pqz_CompressData(const_cast<char*>(data.data()), int(data.size()), blockLen));
  Bytes p(80, 0);
  std::memcpy(&p[0], name, std::min<size_t>(std::strlen(name), 64));
  Write32(&p[64], 20261211);  // nFileDate
  Write32(&p[68], 93000);     // nFileTime
  Write32(&p[72], fileSize);  // nFileSize
  Write32(&p[76], blockLen);  // nCompressLen
  p.insert(p.end(), block.get(), block.get() + blockLen);
  return p;
}

TEST(FilePayload, DecodesDataNameDateAndTime) {
  const std::string text = "market notice, market notice, market notice";
  struct Case {
    const char* what;
    Bytes payload;
    int given;  // bytes handed to the decoder, relative to the payload
    int result;
    bool data;
  } cases[] = {
      {"whole", FilePayload(text, int(text.size()), "notice.txt"), 0, 0, true},
      {"longer than announced", FilePayload(text, int(text.size()) - 1, "notice.txt"), 0, 0, false},
      {"one byte short", FilePayload(text, int(text.size()), "notice.txt"), -1, -1, false},
      {"compressed length 0", [&] { Bytes p = FilePayload(text, 10, "x"); Write32(&p[76], 0); return p; }(), 0, -1, false},
      {"file size 0", FilePayload(text, 0, "x"), 0, -1, false},
  };
  for (auto& c : cases) {
    const int given = int(c.payload.size()) + c.given;
    testbytes::ExactCopy in(c.payload.data(), size_t(given));
    char type = 'T', fileType[16] = "keep", file[64];
    char* data = nullptr;
    int len = -1, date = -1, time = -1;
    const int r = CMemSave::DecompressFile(in.get(), given, type, fileType, file, &data, len, date, time);
    std::unique_ptr<char[]> owned(data);
    EXPECT_EQ(r, c.result == 0 ? int(c.payload.size()) : c.result) << c.what;
    EXPECT_EQ(type, 'T') << c.what;
    EXPECT_EQ(Str(fileType), "keep") << c.what;
    if (c.data) {
      ASSERT_NE(data, nullptr) << c.what;
      EXPECT_EQ(std::string(data, len), text);
      EXPECT_EQ(Str(file), "notice.txt");
      EXPECT_EQ(date, 20261211);
      EXPECT_EQ(time, 93000);
    } else {
      EXPECT_EQ(data, nullptr) << c.what;
      EXPECT_EQ(len, 0) << c.what;
      EXPECT_EQ(Str(file), "") << c.what;
    }
  }
}

TEST(FilePayload, NameOfSixtyFourBytesIsTerminated) {
  Bytes p = FilePayload("abc", 3, std::string(64, 'n').c_str());
  char type, fileType[16], file[64];
  char* data = nullptr;
  int len, date, time;
  CMemSave::DecompressFile(reinterpret_cast<char*>(p.data()), int(p.size()), type, fileType, file,
                           &data, len, date, time);
  std::unique_ptr<char[]> owned(data);
  EXPECT_EQ(Str(file), std::string(63, 'n'));
}

TEST(LinkedCode, RecordBothWays) {
  // Record 5, type 0xE0, length 12, two links, five code bytes.
  const Bytes record = {0x05, 0x00, 0xE0, 0x0C, 0x00, 0x02, 0x00, 'A', 'B', 'C', 'D', 'E'};
  Bytes in = record;
  QL_Links_Packet links;
  std::memset(&links, 0x55, sizeof links);
  EXPECT_EQ(CMemSave::DecompressDynData_LinkedCode(&links, reinterpret_cast<char*>(in.data()), 12), 12);
  EXPECT_EQ(links.nLinks, 2);
  EXPECT_EQ(links.nLinksLen, 5);
  EXPECT_EQ(Str(links.chCode), "ABCDE");

  char out[32] = {0};
  ASSERT_EQ(CMemSave::CompressDynData_LinkedCode(5, &links, out), 12);
  EXPECT_EQ(Bytes(out, out + 12), record);
  links.nLinks = 0;
  EXPECT_EQ(CMemSave::CompressDynData_LinkedCode(5, &links, out), 0);

  EXPECT_EQ(CMemSave::DecompressDynData_LinkedCode(&links, reinterpret_cast<char*>(in.data()), 11), 0)
      << "incomplete";
  in[3] = 6;
  EXPECT_EQ(CMemSave::DecompressDynData_LinkedCode(&links, reinterpret_cast<char*>(in.data()), 12), -1)
      << "shorter than its head";
}

}  // namespace
