// DES, triple DES and the key derivations against answers computed once with
// an independent implementation, the data channel's scramble, its SafeDes
// round trips, the DES unit's own names, and Base64.
//
// The DES answers come from OpenSSL 3.0's command line, for example
//   printf 0123456789ABCDEF | xxd -r -p | openssl enc -des-ecb -nopad
//     -K 133457799BBCDFF1 -provider legacy -provider default | xxd -p
// (one command line)
// (des-ede3 for triple DES). The derived keys were composed in a short
// script from the same command's single-DES encryptions (-d for decryption)
// of d3des's default key 0123456789abcdef fedcba9876543210 89abcdef01234567,
// exchanging block halves between the stages as D2des and D3des do.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "netframe/CBase64Coding.h"
#include "netframe/RZDataChannelCtrl.h"
#include "netframe/d3des.h"
#include "netframe/rzfc_desfunction.h"
#include "tests/common/TestBytes.h"

namespace {

using testbytes::Bytes;

Bytes Hex(const std::string& hex) {
  Bytes b;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) b.push_back(std::stoi(hex.substr(i, 2), nullptr, 16));
  return b;
}

const char* Key(const Bytes& b) { return reinterpret_cast<const char*>(b.data()); }

struct DesVector {
  const char* key;
  const char* plain;
  const char* cipher;
};

const DesVector kDes[] = {
    {"133457799BBCDFF1", "0123456789ABCDEF", "85e813540f0ab405"},
    {"0000000000000000", "0000000000000000", "8ca64de9c1b123a7"},
    {"FFFFFFFFFFFFFFFF", "FFFFFFFFFFFFFFFF", "7359b2163e4edc58"},
    {"0e329232ea6d0d73", "00112233445566778899aabbccddeeff", "9c49cfe00b2732f897c71454f006e840"},
    {"0123456789abcdef", "4e6f772069732074", "3fa40e8a984d4815"},
    {"3b3898371520f75e", "0123456789abcdef0011223344556677", "aa39b9777efc3c14642e1ee9181e9126"},
    {"0E329232EA6D0D73", "8787878787878787", "0000000000000000"},
    // The same key with the parity bit (bit 0) of every byte flipped.
    {"0F339333EB6C0C72", "8787878787878787", "0000000000000000"},
};

TEST(Des, KnownAnswersThroughD3des) {
  for (const auto& v : kDes) {
    const Bytes key = Hex(v.key), plain = Hex(v.plain), cipher = Hex(v.cipher);
    Bytes out(plain.size());
    deskey(key.data(), EN0);
    for (size_t i = 0; i < plain.size(); i += 8) des(&plain[i], &out[i]);
    EXPECT_EQ(out, cipher) << v.key;
    deskey(key.data(), DE1);
    for (size_t i = 0; i < cipher.size(); i += 8) des(&cipher[i], &out[i]);
    EXPECT_EQ(out, plain) << v.key;
  }
}

// SafeDesEncrypt is DES followed by the scramble, so unscrambling its output
// must give the plain DES answer, and decrypting a scrambled DES answer the
// plain text.
TEST(Des, KnownAnswersThroughSafeDes) {
  for (const auto& v : kDes) {
    const Bytes key = Hex(v.key), plain = Hex(v.plain), cipher = Hex(v.cipher);
    const int n = int(plain.size());
    Bytes out(n);
    SafeDesEncrypt(Key(key), plain.data(), n, out.data());
    SafeDesUnscramble(out.data(), n);
    EXPECT_EQ(out, cipher) << v.key;

    Bytes in = cipher;
    SafeDesScramble(in.data(), n);
    ASSERT_TRUE(CRZDataChannelCtrl::RZSafeDesDecrypt(Key(key), in.data(), n, out.data()));
    EXPECT_EQ(out, plain) << v.key;
  }
}

// The DES unit's own names, block by block in place.
TEST(Des, KnownAnswersThroughTheDesUnit) {
  for (const auto& v : kDes) {
    const Bytes key = Hex(v.key), plain = Hex(v.plain), cipher = Hex(v.cipher);
    dessetkey(Key(key));
    Bytes work = plain;
    for (size_t i = 0; i < work.size(); i += 8) endes(reinterpret_cast<char*>(&work[i]));
    EXPECT_EQ(work, cipher) << v.key;
    for (size_t i = 0; i < work.size(); i += 8) dedes(reinterpret_cast<char*>(&work[i]));
    EXPECT_EQ(work, plain) << v.key;
  }
}

TEST(Des, UnitSetUpAndRelease) {
  desdone();  // from whatever state an earlier test left
  EXPECT_EQ(desdone(), DES_REFUSED) << "nothing to release";
  const int kOtherMode = 1;
  EXPECT_EQ(desinit(kOtherMode), DES_REFUSED) << "only standard DES";
  EXPECT_EQ(desdone(), DES_REFUSED) << "a refused desinit sets nothing up";
  EXPECT_EQ(desinit(DES_MODE_STANDARD), DES_OK);
  EXPECT_EQ(desinit(kOtherMode), DES_OK) << "already set up: kept as it is";
  EXPECT_EQ(desdone(), DES_OK);
  EXPECT_EQ(desdone(), DES_REFUSED);

  // Each single-DES call of the data channel sets the unit up when its flag
  // is not yet set.
  const Bytes key = Hex("133457799BBCDFF1");
  for (auto* call : {&CRZDataChannelCtrl::RZSafeDesEncrypt, &CRZDataChannelCtrl::RZSafeDesDecrypt}) {
    pub_bDesIniFlag = false;
    Bytes in(8, 0x5A), out(8);
    ASSERT_TRUE(call(Key(key), in.data(), 8, out.data()));
    EXPECT_TRUE(pub_bDesIniFlag);
    EXPECT_EQ(desdone(), DES_OK);
  }
  EXPECT_EQ(desinit(DES_MODE_STANDARD), DES_OK);
}

TEST(Des, TripleDesKnownAnswers) {
  const struct {
    const char* key;
    const char* plain;
    const char* cipher;
  } vectors[] = {
      {"0123456789abcdeffedcba987654321089abcdef01234567",
       "0123456789ABCDEF00112233445566778899AABBCCDDEEFF",
       "691747fd88b6d22841153ed6ac30654b715e4d2472ae73ef"},
      {"133457799BBCDFF10e329232ea6d0d73a1b2c3d4e5f60718", "4e6f77206973207468652074696d6520",
       "1d7d575e0668550f43b73183ad2ed35f"},
  };
  for (const auto& v : vectors) {
    const Bytes key = Hex(v.key), plain = Hex(v.plain), cipher = Hex(v.cipher);
    const int n = int(plain.size());
    Bytes in = plain, out(n);
    ASSERT_TRUE(CRZDataChannelCtrl::RZSafe3DesEncrypt(Key(key), 24, in.data(), n, out.data()));
    EXPECT_EQ(out, cipher);
    in = cipher;
    ASSERT_TRUE(CRZDataChannelCtrl::RZSafe3DesDecrypt(Key(key), 24, in.data(), n, out.data()));
    EXPECT_EQ(out, plain);
    in = plain;  // in place
    CRZDataChannelCtrl::RZSafe3DesEncrypt(Key(key), 24, in.data(), n, in.data());
    EXPECT_EQ(in, cipher);
  }

  // Three equal keys are single DES; a partial block is padded with zeros.
  const Bytes k = Hex("133457799BBCDFF1133457799BBCDFF1133457799BBCDFF1");
  Bytes in = Hex("0123456789ABCDEF0000"), out(16);
  CRZDataChannelCtrl::RZSafe3DesEncrypt(Key(k), 24, in.data(), 10, out.data());
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 8), Hex("85e813540f0ab405"));
  in.assign(16, 0);
  std::memcpy(in.data(), Hex("0123456789ABCDEF").data(), 8);
  Bytes whole(16);
  CRZDataChannelCtrl::RZSafe3DesEncrypt(Key(k), 24, in.data(), 16, whole.data());
  EXPECT_EQ(out, whole);
}

TEST(Des, KeyDerivation) {
  const struct {
    void (*make)(char*, unsigned char*);
    size_t len;
    const char* phrase;
    const char* key;
  } cases[] = {
      {&makekey, 8, "abc", "356fedecdc836a1b"},
      {&make2key, 16, "abc", "9485ece9c1fa70f34d30cc96111c0d58"},
      {&make3key, 24, "abc", "c966f618aa414913775f286d5688d8859c4e6b2dd7e01c49"},
      {&makekey, 8, "password1", "68a3c28fb854a657"},
      {&make2key, 16, "password1", "4b252c89e3650525e2e2278d171a8fab"},
      {&make3key, 24, "password1", "0677614de4ad22a757d029a424e6d10d205adda392dd5318"},
  };
  for (const auto& c : cases) {
    // The schedules in force before are restored.
    const Bytes before_key = Hex("133457799BBCDFF1");
    deskey(before_key.data(), EN0);
    std::string phrase = c.phrase;
    Bytes key(c.len);
    c.make(&phrase[0], key.data());
    EXPECT_EQ(key, Hex(c.key)) << c.phrase << " " << c.len;
    EXPECT_EQ(phrase, std::string(phrase.size(), '\0'));
    Bytes out(8);
    des(Hex("0123456789ABCDEF").data(), out.data());
    EXPECT_EQ(out, Hex("85e813540f0ab405"));
  }
}

TEST(SafeDes, ScrambleStep) {
  Bytes group = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  SafeDesScramble(group.data(), 10);
  EXPECT_EQ(group, Hex("6162675D5E5F625E5F5D"));

  Bytes short_run = {0, 1, 2, 3, 4, 5, 6, 7, 8};  // below 10: offset only
  SafeDesScramble(short_run.data(), 9);
  EXPECT_EQ(short_run, Hex("606060606060606060"));

  Bytes untouched = {0xAB};
  SafeDesScramble(untouched.data(), 0);
  EXPECT_EQ(untouched, Bytes{0xAB});

  for (int n : {1, 7, 8, 9, 10, 16, 100, 300}) {
    Bytes data(n);
    for (int i = 0; i < n; ++i) data[i] = static_cast<unsigned char>(i * 37 + 11);
    Bytes work = data;
    SafeDesScramble(work.data(), n);
    SafeDesUnscramble(work.data(), n);
    EXPECT_EQ(work, data) << n;
  }
}

// The enciphered packet's way: the plain bytes rounded up to the next multiple
// of 8 (a whole block more for a multiple of 8), enciphered and deciphered
// over that length.
TEST(SafeDes, RoundTrips) {
  const Bytes key = Hex("0e329232ea6d0d73");
  for (int n : {1, 7, 8, 9, 16, 100}) {
    const int rounded = (n / 8 + 1) * 8;
    Bytes plain(rounded, 0);
    for (int i = 0; i < n; ++i) plain[i] = static_cast<unsigned char>(i * 13 + 5);
    Bytes cipher(rounded), back(rounded);
    ASSERT_TRUE(CRZDataChannelCtrl::RZSafeDesEncrypt(Key(key), plain.data(), rounded, cipher.data()));
    EXPECT_NE(cipher, plain);
    const Bytes sent = cipher;
    CRZDataChannelCtrl::RZSafeDesDecrypt(Key(key), cipher.data(), rounded, back.data());
    EXPECT_EQ(back, plain) << n;
    EXPECT_NE(cipher, sent) << "the input is unscrambled in place";
  }

  // A length that is not a multiple of 8 writes the padded last block whole.
  Bytes out(16, 0xCC);
  const Bytes nine(9, 0x42);
  SafeDesEncrypt(Key(key), nine.data(), 9, out.data());
  Bytes padded(16, 0);
  std::memcpy(padded.data(), nine.data(), 9);
  Bytes whole(16);
  SafeDesEncrypt(Key(key), padded.data(), 16, whole.data());
  SafeDesUnscramble(whole.data(), 16);
  SafeDesUnscramble(out.data(), 9);
  EXPECT_EQ(out, whole);
}

TEST(Base64, EncodesWithAndWithoutTheLineBreak) {
  const std::string a54(54, 'a'), a108(108, 'a');
  std::string quads18;
  for (int i = 0; i < 18; ++i) quads18 += "YWFh";  // "aaa"
  const struct {
    std::string in;
    std::string wrapped;
    std::string unwrapped;
  } cases[] = {
      {"", "", ""},
      {"a", "YQ==", "YQ=="},
      {"ab", "YWI=", "YWI="},
      {"abc", "YWJj", "YWJj"},
      {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
      {"fooba", "Zm9vYmE=", "Zm9vYmE="},
      {std::string("\xff\x00\xfe", 3), "/wD+", "/wD+"},
      {a54, quads18 + "\r\n", quads18},
      {a108, quads18 + "\r\n" + quads18, quads18 + quads18},
      {a54 + "b", quads18 + "\r\nYg==", quads18 + "Yg=="},
  };
  CBase64Coding coder;
  for (const auto& c : cases) {
    std::vector<char> out(c.in.size() * 4 / 3 + 8, '#');
    EXPECT_EQ(coder.Encode(c.in.data(), int(c.in.size()), out.data()), 1);
    EXPECT_EQ(std::string(out.data()), c.wrapped) << c.in.size();
    EXPECT_EQ(coder.EncodeUnwrapped(c.in.data(), int(c.in.size()), out.data()), 1);
    EXPECT_EQ(std::string(out.data()), c.unwrapped) << c.in.size();
  }
}

}  // namespace
