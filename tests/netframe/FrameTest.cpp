// Frames: the exact bytes of built frames (written by hand from the layout of
// the two heads), the buffers' own rules, and the received frames that are
// dropped.
#include "netframe/Frame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "common/LittleEndian.h"
#include "tests/common/TestBytes.h"

namespace {

using testbytes::Bytes;

// Copies the whole serialized message, the 12-byte outer head followed by the blob, so that tests
// compare every byte on the wire and not just the payload.
Bytes Stream(const CMsg& msg) { return Bytes(msg.GetStream(), msg.GetStream() + msg.GetStreamLen()); }

// A 20-byte application head: head length 20, AppFlag 0x00010003, empty
// payload, sequence 0x20000000.
const Bytes kPacket = {0x14, 0x00, 0x00, 0x00, 0x03, 0x00, 0x01, 0x00, 0x00, 0x00,
                       0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x20};

TEST(Frame, BuildsTheFiftyTwoByteFrame) {
  // The blob is 16 (switch head) + 2 + 2 (the names with their NULs) + 20 (packet) = 40 bytes. The
  // switch head's own cbBlob counts only the names and the packet, 24. The stream is 12 + 40 = 52
  // bytes.
  auto msg = BuildFrame("A", "B", reinterpret_cast<const char*>(kPacket.data()), 20);
  ASSERT_TRUE(msg);
  Bytes expected = {
      0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x28, 0x00, 0x00, 0x00,  // MSG_HEAD, cbBlob 40
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x02, 0x00, 0x00,  // SWITCH_MSG_HEAD:
      0x18, 0x00, 0x00, 0x00,                                                  //   names 2 + 2, cbBlob 24
      0x41, 0x00, 0x42, 0x00};                                                 // "A", "B"
  expected.insert(expected.end(), kPacket.begin(), kPacket.end());
  EXPECT_EQ(Stream(*msg), expected);
  EXPECT_EQ(msg->GetStreamLen(), 52u);

  FrameContent content;
  // Parses the blob that BuildFrame wrote, without the outer head, so the test checks that
  // building and parsing agree on the layout.
  ASSERT_TRUE(ParseFrameBlob(msg->GetBlob(), msg->GetBlobLen(), &content));
  EXPECT_STREQ(content.pszSrcDN, "A");
  EXPECT_STREQ(content.pszDesDN, "B");
  EXPECT_EQ(Bytes(content.pPacket, content.pPacket + content.cbPacket), kPacket);
}

TEST(Frame, EmptyPacketAndEmptyNames) {
  // Empty packet to the empty name: outer cbBlob 16 + 7 + 1.
  auto msg = BuildFrame("Client", "", nullptr, 0);
  ASSERT_TRUE(msg);
  // The switch head's cbBlob is 8, the names alone. The outer cbBlob also counts the 16-byte
  // switch head. No packet bytes follow the two names.
  const Bytes expected = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x18, 0x00, 0x00, 0x00,
                          0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x07, 0x01, 0x00, 0x00,
                          0x08, 0x00, 0x00, 0x00, 'C',  'l',  'i',  'e',  'n',  't',  0x00, 0x00};
  EXPECT_EQ(Stream(*msg), expected);
  FrameContent content;
  ASSERT_TRUE(ParseFrameBlob(msg->GetBlob(), msg->GetBlobLen(), &content));
  // An empty name is a length of 1, a lone NUL. A length of 0 is refused in DropsMalformedFrames.
  EXPECT_STREQ(content.pszDesDN, "");
  EXPECT_EQ(content.cbPacket, 0u);
}

// Each name length is one byte and includes the NUL. So 254 characters (length 255) is the largest
// name, and 255 characters (length 256) cannot be described.
TEST(Frame, RefusesNamesTheLengthByteCannotDescribe) {
  const std::string longest(254, 'n');  // 255 bytes with its NUL
  auto msg = BuildFrame(longest.c_str(), "B", "x", 1);
  ASSERT_TRUE(msg);
  // Byte 8 of the blob is the source-name length in the switch head.
  EXPECT_EQ(msg->GetBlob()[8], 255);
  FrameContent content;
  ASSERT_TRUE(ParseFrameBlob(msg->GetBlob(), msg->GetBlobLen(), &content));
  EXPECT_EQ(content.pszSrcDN, longest);

  const std::string too_long(255, 'n');
  // Both the source and the destination name are checked, and BuildFrame returns nothing rather
  // than a truncated frame.
  EXPECT_FALSE(BuildFrame(too_long.c_str(), "B", "x", 1));
  EXPECT_FALSE(BuildFrame("A", too_long.c_str(), "x", 1));
}

// The blob of a received frame: switch head, then `rest`.
Bytes Blob(uint8_t cbSrc, uint8_t cbDes, uint32_t cbBlob, const Bytes& rest) {
  // Zero-filled 16-byte switch head with the lengths at bytes 8 and 9 and a little-endian cbBlob
  // at bytes 12 to 15. cbBlob need not match `rest`, so a test can build a head that contradicts
  // its own contents.
  Bytes b(16 + rest.size(), 0);
  b[8] = cbSrc;
  b[9] = cbDes;
  LittleEndian::Write32(&b[12], cbBlob);
  std::copy(rest.begin(), rest.end(), b.begin() + 16);
  return b;
}

TEST(Frame, DropsMalformedFrames) {
  // With names of 2 + 2 and cbBlob 5, these bytes give a 1-byte packet, 0xEE. Each case below
  // breaks exactly one of those agreements.
  const Bytes names_and_packet = {'A', 0, 'B', 0, 0xEE};
  struct Case {
    const char* name;
    Bytes blob;
  } cases[] = {
      {"shorter than the switch head", Bytes(15, 0)},
      {"switch cbBlob beyond the blob", Blob(2, 2, 6, names_and_packet)},
      {"empty source name", Blob(0, 2, 5, names_and_packet)},
      {"empty destination name", Blob(2, 0, 5, names_and_packet)},
      {"source not NUL-terminated", Blob(2, 2, 5, {'A', 'x', 'B', 0, 0xEE})},
      {"destination not NUL-terminated", Blob(2, 2, 5, {'A', 0, 'B', 'y', 0xEE})},
      {"names longer than cbBlob", Blob(2, 2, 3, names_and_packet)},
      {"names longer than the whole blob", Blob(200, 200, 5, names_and_packet)},
  };
  for (const auto& c : cases) {
    FrameContent content;
    EXPECT_FALSE(ParseFrameBlob(c.blob.data(), DWORD(c.blob.size()), &content)) << c.name;
  }

  // Bytes beyond the switch blob are ignored; names that fill cbBlob leave an
  // empty packet.
  FrameContent content;
  // The blob is 16 + 5 + 1 = 22 bytes, but cbBlob 5 limits the packet to 5 - 4 = 1 byte. The
  // trailing 0x77 is not part of it.
  Bytes longer = Blob(2, 2, 5, names_and_packet);
  longer.push_back(0x77);
  ASSERT_TRUE(ParseFrameBlob(longer.data(), DWORD(longer.size()), &content));
  EXPECT_EQ(content.cbPacket, 1u);
  EXPECT_EQ(static_cast<unsigned char>(content.pPacket[0]), 0xEE);
  // cbBlob 4 equals the two names, so the packet is empty even though 0xEE follows in the buffer.
  const Bytes names_only = Blob(2, 2, 4, names_and_packet);
  ASSERT_TRUE(ParseFrameBlob(names_only.data(), DWORD(names_only.size()), &content));
  EXPECT_EQ(content.cbPacket, 0u);
}

TEST(Frame, BufferClasses) {
  CMsg msg(4);
  CSwitchMsg sw(4);
  // The buffer is the 12-byte outer head plus the requested blob capacity, 12 + 4 = 16. The switch
  // message uses its 16-byte head, 16 + 4 = 20.
  EXPECT_EQ(msg.GetBufLen(), 16u);
  EXPECT_EQ(sw.GetBufLen(), 20u);
  EXPECT_EQ(Bytes(msg.GetBuf(), msg.GetBuf() + 16), Bytes({1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(sw.GetBuf()[0], 1);  // the sender sets it to 0
  EXPECT_EQ(CMsg().GetBufLen(), 12u);

  const BYTE blob[5] = {1, 2, 3, 4, 5};
  // A blob of 5 bytes exceeds the capacity of 4 and is refused. A blob of exactly 4 fills the
  // buffer: stream length 12 + 4 = 16.
  EXPECT_FALSE(msg.SetBlob(blob, 5));
  EXPECT_TRUE(msg.SetBlob(blob, 4));
  EXPECT_EQ(msg.GetStreamLen(), 16u);

  // SetStream: whole message or not.
  const BYTE head_only[12] = {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  // The head announces a 5-byte blob, but only 4 bytes follow it in 16, so the stream is
  // incomplete.
  const BYTE announces_five[16] = {1, 0, 0, 0, 0, 0, 0, 0, 5, 0, 0, 0, 9, 9, 9, 9};
  EXPECT_TRUE(msg.SetStream(head_only, 12));
  // Twelve bytes with cbBlob 0 are a whole message. Eleven bytes do not even hold the head.
  EXPECT_FALSE(msg.SetStream(head_only, 11));
  EXPECT_FALSE(msg.SetStream(announces_five, 16));
  EXPECT_FALSE(CMsg(0).SetStream(announces_five, 16));  // larger than the buffer

  Bytes switch_stream = Blob(2, 2, 4, {'A', 0, 'B', 0});
  // The 20 bytes are exactly 16 + cbBlob 4, and cbBlob covers both names, so the stream is
  // accepted.
  EXPECT_TRUE(sw.SetStream(switch_stream.data(), 20));
  switch_stream = Blob(2, 2, 3, {'A', 0, 'B', 0});  // cbBlob below the two names
  EXPECT_FALSE(sw.SetStream(switch_stream.data(), 20));

  ASSERT_TRUE(msg.SetBlob(blob, 4));
  CMsg copy(4);
  // Set must reproduce msg's stream byte for byte, and Reset must leave an empty blob.
  copy.Set(&msg);
  EXPECT_EQ(Stream(copy), Stream(msg));
  copy.Reset();
  EXPECT_EQ(copy.GetBlobLen(), 0u);
}

}  // namespace
