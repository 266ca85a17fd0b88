/*
 * Implements DES and triple DES on big-endian block words. MakeDesSchedule picks key bits through
 * pc1, rotates the halves by totrot, selects subkey bits through pc2, and cookey regroups them
 * into 32 words. desfunc runs a block through the initial permutation, sixteen rounds of lookups
 * in the compile-time SP tables, and the final permutation. deskey, des2key and des3key fill the
 * per-thread schedules KnL, KnR and Kn3, and des, Ddes, D2des and D3des read them, so the key call
 * must come first on the same thread.
 */
#include "netframe/d3des.h"

#include <cstring>

namespace {

// FIPS 46 tables. Bit numbers count from 0 at the most significant bit.
constexpr unsigned char pc1[56] = {
    56, 48, 40, 32, 24, 16, 8,  0,  57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42,
    34, 26, 18, 10, 2,  59, 51, 43, 35, 62, 54, 46, 38, 30, 22, 14, 6,  61, 53,
    45, 37, 29, 21, 13, 5,  60, 52, 44, 36, 28, 20, 12, 4,  27, 19, 11, 3};

// Left rotations of the two key halves before each round, summed.
constexpr unsigned char totrot[16] = {1, 2, 4, 6, 8, 10, 12, 14, 15, 17, 19, 21, 23, 25, 27, 28};

// Picks the 48 subkey bits from the 56 rotated key bits: the first 24 entries make a round's first
// word, the last 24 its second.
constexpr unsigned char pc2[48] = {
    13, 16, 10, 23, 0,  4,  2,  27, 14, 5,  20, 9,  22, 18, 11, 3,
    25, 7,  15, 6,  26, 19, 12, 1,  40, 51, 30, 36, 46, 54, 29, 39,
    50, 44, 32, 47, 43, 48, 38, 55, 33, 52, 45, 41, 49, 35, 28, 31};

// The permutation P of the cipher function, output bit i from input bit p32i[i].
constexpr unsigned char p32i[32] = {15, 6,  19, 20, 28, 11, 27, 16, 0,  14, 22,
                                    25, 4,  17, 30, 9,  1,  7,  23, 13, 31, 26,
                                    2,  8,  18, 12, 29, 5,  21, 10, 3,  24};

// The eight S-boxes, each four rows of sixteen columns.
constexpr unsigned char si[8][64] = {
    {14, 4,  13, 1, 2,  15, 11, 8,  3,  10, 6,  12, 5,  9,  0, 7,
     0,  15, 7,  4, 14, 2,  13, 1,  10, 6,  12, 11, 9,  5,  3, 8,
     4,  1,  14, 8, 13, 6,  2,  11, 15, 12, 9,  7,  3,  10, 5, 0,
     15, 12, 8,  2, 4,  9,  1,  7,  5,  11, 3,  14, 10, 0,  6, 13},
    {15, 1,  8,  14, 6,  11, 3,  4,  9,  7, 2,  13, 12, 0, 5,  10,
     3,  13, 4,  7,  15, 2,  8,  14, 12, 0, 1,  10, 6,  9, 11, 5,
     0,  14, 7,  11, 10, 4,  13, 1,  5,  8, 12, 6,  9,  3, 2,  15,
     13, 8,  10, 1,  3,  15, 4,  2,  11, 6, 7,  12, 0,  5, 14, 9},
    {10, 0,  9,  14, 6, 3,  15, 5,  1,  13, 12, 7,  11, 4,  2,  8,
     13, 7,  0,  9,  3, 4,  6,  10, 2,  8,  5,  14, 12, 11, 15, 1,
     13, 6,  4,  9,  8, 15, 3,  0,  11, 1,  2,  12, 5,  10, 14, 7,
     1,  10, 13, 0,  6, 9,  8,  7,  4,  15, 14, 3,  11, 5,  2,  12},
    {7,  13, 14, 3, 0,  6,  9,  10, 1,  2, 8, 5,  11, 12, 4,  15,
     13, 8,  11, 5, 6,  15, 0,  3,  4,  7, 2, 12, 1,  10, 14, 9,
     10, 6,  9,  0, 12, 11, 7,  13, 15, 1, 3, 14, 5,  2,  8,  4,
     3,  15, 0,  6, 10, 1,  13, 8,  9,  4, 5, 11, 12, 7,  2,  14},
    {2,  12, 4,  1,  7,  10, 11, 6,  8,  5,  3,  15, 13, 0, 14, 9,
     14, 11, 2,  12, 4,  7,  13, 1,  5,  0,  15, 10, 3,  9, 8,  6,
     4,  2,  1,  11, 10, 13, 7,  8,  15, 9,  12, 5,  6,  3, 0,  14,
     11, 8,  12, 7,  1,  14, 2,  13, 6,  15, 0,  9,  10, 4, 5,  3},
    {12, 1,  10, 15, 9, 2,  6,  8,  0,  13, 3,  4,  14, 7,  5,  11,
     10, 15, 4,  2,  7, 12, 9,  5,  6,  1,  13, 14, 0,  11, 3,  8,
     9,  14, 15, 5,  2, 8,  12, 3,  7,  0,  4,  10, 1,  13, 11, 6,
     4,  3,  2,  12, 9, 5,  15, 10, 11, 14, 1,  7,  6,  0,  8,  13},
    {4,  11, 2,  14, 15, 0, 8,  13, 3,  12, 9, 7,  5,  10, 6, 1,
     13, 0,  11, 7,  4,  9, 1,  10, 14, 3,  5, 12, 2,  15, 8, 6,
     1,  4,  11, 13, 12, 3, 7,  14, 10, 15, 6, 8,  0,  5,  9, 2,
     6,  11, 13, 8,  1,  4, 10, 7,  9,  5,  0, 15, 14, 2,  3, 12},
    {13, 2,  8,  4, 6,  15, 11, 1,  10, 9,  3,  14, 5,  0,  12, 7,
     1,  15, 13, 8, 10, 3,  7,  4,  12, 5,  6,  11, 0,  14, 9,  2,
     7,  11, 4,  1, 9,  12, 14, 2,  0,  6,  10, 13, 15, 3,  5,  8,
     2,  1,  14, 7, 4,  10, 8,  13, 15, 12, 9,  0,  3,  5,  6,  11}};

// The SP entries and both cipher halves in desfunc are kept in this one-bit-rotated position.
constexpr uint32_t RotateLeft1(uint32_t v) { return (v << 1) | (v >> 31); }

// SP[i][b]: S-box i applied to the six bits b (row from the outer two bits,
// column from the middle four), placed at its output bits, permuted by P, and
// rotated left by one bit, as desfunc keeps both halves of the block.
struct SpTables {
  uint32_t sp[8][64];
};

// Runs at compile time, since kSp is constexpr. The shift by 28 - 4 * box puts box 0's four output
// bits at the top of the word and box 7's at the bottom. Each set bit then moves by P: output bit
// i takes input bit p32i[i], both counted from the most significant bit.
constexpr SpTables BuildSpTables() {
  SpTables t{};
  for (int box = 0; box < 8; ++box) {
    for (int b = 0; b < 64; ++b) {
      // Row from bits 5 and 0, column from bits 4-1: b = 0x21 (binary 100001) gives row 3, column
      // 0, and b = 0x1e gives row 0, column 15.
      const int row = ((b >> 4) & 2) | (b & 1);
      const int col = (b >> 1) & 15;
      const uint32_t sbits = uint32_t(si[box][row * 16 + col]) << (28 - 4 * box);
      uint32_t permuted = 0;
      for (int i = 0; i < 32; ++i)
        if (sbits & (0x80000000u >> p32i[i])) permuted |= 0x80000000u >> i;
      t.sp[box][b] = RotateLeft1(permuted);
    }
  }
  return t;
}

constexpr SpTables kSp = BuildSpTables();
constexpr const uint32_t* SP1 = kSp.sp[0];
constexpr const uint32_t* SP2 = kSp.sp[1];
constexpr const uint32_t* SP3 = kSp.sp[2];
constexpr const uint32_t* SP4 = kSp.sp[3];
constexpr const uint32_t* SP5 = kSp.sp[4];
constexpr const uint32_t* SP6 = kSp.sp[5];
constexpr const uint32_t* SP7 = kSp.sp[6];
constexpr const uint32_t* SP8 = kSp.sp[7];

// d3des's published default key, the start of every derived key.
constexpr unsigned char Df_Key[24] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef,
                                      0xfe, 0xdc, 0xba, 0x98, 0x76, 0x54, 0x32, 0x10,
                                      0x89, 0xab, 0xcd, 0xef, 0x01, 0x23, 0x45, 0x67};

// The current schedules, one set per thread.
thread_local DesSchedule KnL;
// Only the triple-DES functions use KnR and Kn3; single DES reads KnL alone.
thread_local DesSchedule KnR;
thread_local DesSchedule Kn3;

// Raw subkeys (per round two words of 24 bits: the first and the second half
// of the 48-bit subkey) to the pre-arranged form desfunc reads: per round one
// word with the 6-bit groups 1, 3, 5, 7 and one with groups 2, 4, 6, 8, each
// group in the low six bits of a byte.
void cookey(const uint32_t* raw, uint32_t* cooked) {
  for (int i = 0; i < 16; ++i, raw += 2) {
    const uint32_t raw0 = raw[0];
    const uint32_t raw1 = raw[1];
    *cooked++ = ((raw0 & 0x00fc0000u) << 6) | ((raw0 & 0x00000fc0u) << 10) |
                ((raw1 & 0x00fc0000u) >> 10) | ((raw1 & 0x00000fc0u) >> 6);
    *cooked++ = ((raw0 & 0x0003f000u) << 12) | ((raw0 & 0x0000003fu) << 16) |
                ((raw1 & 0x0003f000u) >> 4) | (raw1 & 0x0000003fu);
  }
}

// Key derivation shared by makekey, make2key and make3key.
void DeriveKey(char* aptr, unsigned char* kptr, int keyLen,
               void (*setKeys)(const unsigned char*, short),
               void (*encipher)(const unsigned char*, unsigned char*)) {
  // Holds the caller's three schedules in cp3key's layout, so they survive the derivation.
  uint32_t saved[96];
  cp3key(saved);
  // Schedules come from the default key through des2key or des3key, and the derived key starts as
  // Df_Key's first keyLen bytes.
  setKeys(Df_Key, EN0);
  std::memcpy(kptr, Df_Key, keyLen);
  bool first = true;
  // first forces one pass, so an empty pass phrase still enciphers the starting key once. Each
  // pass XORs up to keyLen characters into the key; a 20-character phrase with keyLen 8 takes
  // passes of 8, 8 and 4.
  while (*aptr != '\0' || first) {
    unsigned char* store = kptr;
    for (int i = 0; i < keyLen && *aptr != '\0'; ++i) {
      *store++ ^= static_cast<unsigned char>(*aptr & 0x7f);
      *aptr++ = '\0';
    }
    // Ddes, D2des or D3des works on 8, 16 or 24 bytes, matching keyLen, and reads and writes the
    // same buffer.
    encipher(kptr, kptr);
    first = false;
  }
  use3key(saved);
}

// Exchanges the second word of one block with the first of the next.
void SwapHalves(uint32_t* a, uint32_t* b) {
  const uint32_t t = a[1];
  a[1] = b[0];
  b[0] = t;
}

}  // namespace

void MakeDesSchedule(const unsigned char* key, short edf, DesSchedule cooked) {
  unsigned char pc1m[56];
  unsigned char pcr[56];
  uint32_t kn[32];
  // Each pc1m entry holds one key bit: l names bit l & 7 from the top of byte l >> 3, so l = 57
  // reads byte 7 with mask 0x40.
  for (int j = 0; j < 56; ++j) {
    const int l = pc1[j];
    pc1m[j] = (key[l >> 3] & (0x80 >> (l & 7))) ? 1 : 0;
  }
  for (int i = 0; i < 16; ++i) {
    // For DE1, round i's subkey goes to slot 15 - i, so desfunc, reading slots in order, applies
    // the subkeys in reverse.
    const int m = (edf == DE1 ? 15 - i : i) << 1;
    const int n = m + 1;
    kn[m] = kn[n] = 0;
    // Each 28-bit half rotates within itself: with totrot[0] = 1, pcr[27] takes pc1m[0] and
    // pcr[55] takes pc1m[28].
    for (int j = 0; j < 28; ++j) {
      const int l = j + totrot[i];
      pcr[j] = pc1m[l < 28 ? l : l - 28];
    }
    for (int j = 28; j < 56; ++j) {
      const int l = j + totrot[i];
      pcr[j] = pc1m[l < 56 ? l : l - 28];
    }
    // Entry 0 lands at bit 23 and entry 23 at bit 0, leaving the top byte clear for cookey's
    // masks.
    for (int j = 0; j < 24; ++j) {
      if (pcr[pc2[j]]) kn[m] |= 0x800000u >> j;
      if (pcr[pc2[j + 24]]) kn[n] |= 0x800000u >> j;
    }
  }
  cookey(kn, cooked);
}

// Bytes 01 23 45 67 89 ab cd ef give 0x01234567 and 0x89abcdef.
void scrunch(const unsigned char* outof, uint32_t* into) {
  for (int w = 0; w < 2; ++w, outof += 4)
    into[w] = (uint32_t(outof[0]) << 24) | (uint32_t(outof[1]) << 16) |
              (uint32_t(outof[2]) << 8) | uint32_t(outof[3]);
}

void unscrun(const uint32_t* outof, unsigned char* into) {
  for (int w = 0; w < 2; ++w, into += 4) {
    into[0] = static_cast<unsigned char>(outof[w] >> 24);
    into[1] = static_cast<unsigned char>(outof[w] >> 16);
    into[2] = static_cast<unsigned char>(outof[w] >> 8);
    into[3] = static_cast<unsigned char>(outof[w]);
  }
}

// The initial permutation is done by exchanging bit groups between the halves;
// both halves are then kept rotated left by one bit, which lines each 6-bit
// expansion group up with a byte of the pre-arranged subkeys.
void desfunc(uint32_t* block, const uint32_t* keys) {
  uint32_t leftt = block[0];
  uint32_t right = block[1];
  uint32_t work = ((leftt >> 4) ^ right) & 0x0f0f0f0fu;
  right ^= work;
  leftt ^= work << 4;
  work = ((leftt >> 16) ^ right) & 0x0000ffffu;
  right ^= work;
  leftt ^= work << 16;
  work = ((right >> 2) ^ leftt) & 0x33333333u;
  leftt ^= work;
  right ^= work << 2;
  work = ((right >> 8) ^ leftt) & 0x00ff00ffu;
  leftt ^= work;
  right ^= work << 8;
  right = RotateLeft1(right);
  work = (leftt ^ right) & 0xaaaaaaaau;
  leftt ^= work;
  right ^= work;
  leftt = RotateLeft1(leftt);

  // Each pass runs two rounds, updating left and then right, so eight passes make sixteen rounds
  // and use four key words each, all 32. The halves trade roles instead of being exchanged.
  for (int round = 0; round < 8; ++round) {
    // Rotating right by 4 aligns expansion groups 1, 3, 5 and 7 with the low six bits of each
    // byte, matching cookey's first word. The unrotated half serves groups 2, 4, 6 and 8.
    work = (right << 28) | (right >> 4);
    work ^= *keys++;
    uint32_t fval = SP7[work & 0x3f] | SP5[(work >> 8) & 0x3f] | SP3[(work >> 16) & 0x3f] |
                    SP1[(work >> 24) & 0x3f];
    work = right ^ *keys++;
    fval |= SP8[work & 0x3f] | SP6[(work >> 8) & 0x3f] | SP4[(work >> 16) & 0x3f] |
            SP2[(work >> 24) & 0x3f];
    leftt ^= fval;
    work = (leftt << 28) | (leftt >> 4);
    work ^= *keys++;
    fval = SP7[work & 0x3f] | SP5[(work >> 8) & 0x3f] | SP3[(work >> 16) & 0x3f] |
           SP1[(work >> 24) & 0x3f];
    work = leftt ^ *keys++;
    fval |= SP8[work & 0x3f] | SP6[(work >> 8) & 0x3f] | SP4[(work >> 16) & 0x3f] |
            SP2[(work >> 24) & 0x3f];
    right ^= fval;
  }

  // Undoes the one-bit rotation, then reverses the initial exchanges in opposite order, giving the
  // final permutation.
  right = (right << 31) | (right >> 1);
  work = (leftt ^ right) & 0xaaaaaaaau;
  leftt ^= work;
  right ^= work;
  leftt = (leftt << 31) | (leftt >> 1);
  work = ((leftt >> 8) ^ right) & 0x00ff00ffu;
  right ^= work;
  leftt ^= work << 8;
  work = ((leftt >> 2) ^ right) & 0x33333333u;
  right ^= work;
  leftt ^= work << 2;
  work = ((right >> 16) ^ leftt) & 0x0000ffffu;
  leftt ^= work;
  right ^= work << 16;
  work = ((right >> 4) ^ leftt) & 0x0f0f0f0fu;
  leftt ^= work;
  right ^= work << 4;
  // Writing right before left performs the exchange of halves that ends the rounds.
  block[0] = right;
  block[1] = leftt;
}

// Replaces only KnL; KnR and Kn3 keep what they held.
void deskey(const unsigned char* key, short edf) { MakeDesSchedule(key, edf, KnL); }

void usekey(const uint32_t* from) { std::memcpy(KnL, from, sizeof KnL); }

void cpkey(uint32_t* into) { std::memcpy(into, KnL, sizeof KnL); }

void des(const unsigned char* inblock, unsigned char* outblock) {
  uint32_t work[2];
  scrunch(inblock, work);
  desfunc(work, KnL);
  unscrun(work, outblock);
}

void des2key(const unsigned char* hexkey, short mode) {
  const short revmod = mode == EN0 ? DE1 : EN0;
  MakeDesSchedule(hexkey + 8, revmod, KnR);
  MakeDesSchedule(hexkey, mode, Kn3);
  MakeDesSchedule(hexkey, mode, KnL);
}

void des3key(const unsigned char* hexkey, short mode) {
  const short revmod = mode == EN0 ? DE1 : EN0;
  // For DE1 the outer keys trade places, so decryption applies the key bytes in the reverse order
  // of encryption.
  const unsigned char* first = mode == EN0 ? hexkey : hexkey + 16;
  const unsigned char* third = mode == EN0 ? hexkey + 16 : hexkey;
  MakeDesSchedule(hexkey + 8, revmod, KnR);
  MakeDesSchedule(third, mode, Kn3);
  MakeDesSchedule(first, mode, KnL);
}

void Ddes(const unsigned char* from, unsigned char* into) {
  uint32_t work[2];
  scrunch(from, work);
  desfunc(work, KnL);
  desfunc(work, KnR);
  desfunc(work, Kn3);
  unscrun(work, into);
}

void D2des(const unsigned char* from, unsigned char* into) {
  uint32_t leftt[2], right[2];
  scrunch(from, leftt);
  scrunch(from + 8, right);
  desfunc(leftt, KnL);
  desfunc(right, KnL);
  // Each stage ends by trading the left block's second word with the right block's first, so the
  // stages mix the two blocks.
  SwapHalves(leftt, right);
  desfunc(leftt, KnR);
  desfunc(right, KnR);
  SwapHalves(leftt, right);
  desfunc(leftt, Kn3);
  desfunc(right, Kn3);
  unscrun(leftt, into);
  unscrun(right, into + 8);
}

void D3des(const unsigned char* from, unsigned char* into) {
  uint32_t leftt[2], middl[2], right[2];
  scrunch(from, leftt);
  scrunch(from + 8, middl);
  scrunch(from + 16, right);
  // Stage 0 uses the blocks as read; each later stage first trades words, left with middle and
  // then middle with right.
  const uint32_t* schedules[3] = {KnL, KnR, Kn3};
  for (int stage = 0; stage < 3; ++stage) {
    if (stage > 0) {
      SwapHalves(leftt, middl);
      SwapHalves(middl, right);
    }
    desfunc(leftt, schedules[stage]);
    desfunc(middl, schedules[stage]);
    desfunc(right, schedules[stage]);
  }
  unscrun(leftt, into);
  unscrun(middl, into + 8);
  unscrun(right, into + 16);
}

// This layout is shared with use3key and DeriveKey's saved: KnL in words 0-31, KnR in 32-63, Kn3
// in 64-95.
void cp3key(uint32_t* into) {
  std::memcpy(into, KnL, sizeof KnL);
  std::memcpy(into + 32, KnR, sizeof KnR);
  std::memcpy(into + 64, Kn3, sizeof Kn3);
}

void use3key(const uint32_t* from) {
  std::memcpy(KnL, from, sizeof KnL);
  std::memcpy(KnR, from + 32, sizeof KnR);
  std::memcpy(Kn3, from + 64, sizeof Kn3);
}

void makekey(char* aptr, unsigned char* kptr) { DeriveKey(aptr, kptr, 8, &des2key, &Ddes); }

void make2key(char* aptr, unsigned char* kptr) { DeriveKey(aptr, kptr, 16, &des2key, &D2des); }

// des3key reads all 24 bytes of Df_Key; the 8- and 16-byte forms use des2key, which reads the
// first 16.
void make3key(char* aptr, unsigned char* kptr) { DeriveKey(aptr, kptr, 24, &des3key, &D3des); }
