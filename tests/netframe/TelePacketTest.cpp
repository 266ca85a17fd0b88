// The pure pieces of sessions and packets: sequence counters, the HTTP
// proxy's reply head, dotted addresses, the enciphered form's checks and the
// reassembly of pieces.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "netframe/RZNetFrameProcessorList.h"
#include "netframe/RZTelePacket.h"
#include "netframe/Site.h"

namespace {

// NextTeleSeq returns the counter's current value and then advances it, so the first call on
// 0x20000000 gives 0x20000000 and the second 0x20000001. After it returns 0x2FFFFFFF, the counter
// goes back to 0x20000000 rather than on to 0x30000000.
TEST(TelePacket, SequenceCountersWrapWithinTheirRange) {
  unsigned send = 0x20000000u;
  EXPECT_EQ(NextTeleSeq(send), 0x20000000u);
  EXPECT_EQ(NextTeleSeq(send), 0x20000001u);
  send = 0x2FFFFFFFu;
  EXPECT_EQ(NextTeleSeq(send), 0x2FFFFFFFu);
  EXPECT_EQ(NextTeleSeq(send), 0x20000000u);
  // A counter in the 0x40000000 range wraps within that range too: 0x4FFFFFFF advances to
  // 0x40000000, not to 0x50000000.
  unsigned reply = 0x4FFFFFFFu;
  NextTeleSeq(reply);
  EXPECT_EQ(reply, 0x40000000u);
}

TEST(TelePacket, HttpReplyHead) {
  const struct {
    const char* text;
    CSite::HttpReplyState state;
  } cases[] = {
      {"HTTP/1.1", CSite::kHttpReplyIncomplete},
      {"HTTP/1.1 200 Connection established\r\n", CSite::kHttpReplyIncomplete},
      {"HTTP/1.1 200 Connection established\r\n\r\n", CSite::kHttpReplyAccepted},
      {"HTTP/1.0 200 OK\r\nProxy-agent: x\r\n\r\n", CSite::kHttpReplyAccepted},
      {"HTTP/1.1 407 Proxy Authentication Required\r\n", CSite::kHttpReplyRefused},
      {"HTTP/1.1 407", CSite::kHttpReplyIncomplete},  // refused once its line ends
      {"HTTP/1.1\r\n", CSite::kHttpReplyRefused},     // no space on the status line
      {"HTTP/1.1 \r\n", CSite::kHttpReplyRefused},
      {"HTTPS/1.1", CSite::kHttpReplyRefused},
      {"SSH-2.0-", CSite::kHttpReplyRefused},
      {"HTT", CSite::kHttpReplyIncomplete},
  };
  // Per the table, a status-200 head is accepted only once the blank line closes it. A status line
  // with no space, or with a status other than 200, is refused once its line ends. Text that
  // cannot start "HTTP/" is refused at once, while a bare prefix such as "HTT" is still
  // incomplete.
  for (const auto& c : cases)
    EXPECT_EQ(CSite::CheckHttpReplyHead(c.text, std::strlen(c.text)), c.state) << c.text;
}

TEST(TelePacket, DottedAddresses) {
  const struct {
    const char* text;
    std::vector<unsigned char> ip;
  } cases[] = {
      {"192.168.1.20", {192, 168, 1, 20}},
      {"10.0", {10, 0, 0, 0}},
      {"myhost", {0, 0, 0, 0}},
      {"host.example.com", {0, 0, 0, 0}},
      {"300.1.2.3.4", {44, 1, 2, 3}},  // low 8 bits; a fifth part is ignored
      {"99999999999999999999.1", {255, 1, 0, 0}},
      {"", {0, 0, 0, 0}},
  };
  // Each dotted part keeps its low 8 bits (300 gives 44), missing parts are zero, and text that is
  // not a dotted number gives all zeros.
  for (const auto& c : cases) {
    unsigned char ip[4];
    _rzfc_StringToIP(c.text, ip);
    EXPECT_EQ(std::vector<unsigned char>(ip, ip + 4), c.ip) << c.text;
  }
  // The reverse conversion writes the four bytes as decimal parts joined by dots.
  const unsigned char ip[4] = {127, 0, 0, 1};
  EXPECT_EQ(_rzfc_IPToString(ip), "127.0.0.1");
}

TEST(TelePacket, EncipheredFormRoundTripAndRefusals) {
  const std::string plain = "eight b!";  // 8 bytes gain a whole block
  const std::vector<char> form = EncipherPayload(plain.data(), plain.size(), 3);
  // The form is a 5-byte head, with byte 0 the index passed in (3), followed by one 16-byte block.
  ASSERT_EQ(form.size(), 5u + 16u);
  EXPECT_EQ(form[0], 3);
  std::vector<char> out;
  ASSERT_TRUE(DecipherPayload(form.data(), form.size(), &out));
  EXPECT_EQ(std::string(out.begin(), out.end()), plain);

  std::vector<char> badIndex = form, longPlain = form;
  badIndex[0] = 50;
  longPlain[1] = 17;
  // Each is refused: 4 bytes is shorter than the head, and 5 bytes is the head with no block.
  // Dropping 3 bytes leaves a part block, index 50 is set in byte 0, and byte 1 is set to 17, more
  // than the one block holds.
  for (const std::vector<char>& bad :
       {std::vector<char>(form.begin(), form.begin() + 4), std::vector<char>(form.begin(), form.begin() + 5),
        std::vector<char>(form.begin(), form.end() - 3), badIndex, longPlain})
    EXPECT_FALSE(DecipherPayload(bad.data(), bad.size(), &out));
}

TEST(TelePacket, ReassemblyCountsEachByteOnce) {
  // Received counts distinct bytes. Bytes 0–4, then 3–7, add up to 8 (only 5, 6 and 7 are new),
  // and the repeat adds none. Bytes 8–9 then complete all 10, and a total of 0 is complete from
  // the start.
  CReassemblyBuffer buffer(10);
  buffer.Put(0, "01234", 5);
  buffer.Put(3, "34567", 5);  // overlaps
  buffer.Put(3, "34567", 5);  // repeats
  EXPECT_EQ(buffer.Received(), 8);
  EXPECT_FALSE(buffer.IsComplete());
  buffer.Put(8, "89", 2);
  EXPECT_TRUE(buffer.IsComplete());
  EXPECT_EQ(std::string(buffer.Bytes(), size_t(buffer.Total())), "0123456789");
  EXPECT_TRUE(CReassemblyBuffer(0).IsComplete());
}

// Memory follows the pieces, doubling up to the total, whatever the total
// announced.
TEST(TelePacket, ReassemblyGrowsWithItsPieces) {
  // Although 64 MiB is announced, nothing is allocated until a piece arrives. GrowthFor(offset,
  // length) reports the extra bytes needed. With 3 allocated, a byte at offset 3 doubles the size
  // to 6, so the growth is 3. A piece ending within the 6 bytes needs 0. A byte at the very end
  // would double past the total, so the growth is clipped to total minus 6.
  CReassemblyBuffer buffer(64 << 20);
  EXPECT_EQ(buffer.Allocated(), 0);
  buffer.Put(0, "abc", 3);
  EXPECT_EQ(buffer.Allocated(), 3);
  EXPECT_EQ(buffer.GrowthFor(3, 1), 3);  // doubles to 6
  buffer.Put(3, "d", 1);
  EXPECT_EQ(buffer.Allocated(), 6);
  EXPECT_EQ(buffer.GrowthFor(0, 6), 0);
  EXPECT_EQ(buffer.GrowthFor((64 << 20) - 1, 1), (64 << 20) - 6);  // never beyond the total
}

}  // namespace
