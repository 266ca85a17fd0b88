// Demonstrates the library's block compression: packs a market-data-like
// buffer into a pqz block and unpacks it again, printing the sizes.
#include <cstdio>
#include <cstring>
#include <string>

#include "QLSave/QLBaseFunctions.h"

// Builds at least 64 KiB of text lines of a code, a price and a volume, where the price drifts by
// (i*7919)%11-5, between -5 and +5 (i=0 gives 123395). It packs that text into a pqz block,
// unpacks it, and compares the result byte for byte. It then prints the three sizes and the packed
// share, frees both buffers with delete[], and exits 1 unless the round trip matches.
int main() {
  std::string data;
  int price = 123400;
  for (int i = 0; data.size() < 64 * 1024; ++i) {
    char line[64];
    price += (i * 7919) % 11 - 5;
    std::snprintf(line, sizeof line, "600%03d,%d,%d;", i % 50, price, (i % 97) * 100);
    data += line;
  }

  int packed_len = 0;
  char* packed = QLCODE::pqz_CompressData(&data[0], int(data.size()), packed_len);
  int unpacked_len = 0;
  char* unpacked = QLCODE::pqz_DecompressData(packed, packed_len, unpacked_len);
  const bool same = unpacked != nullptr && unpacked_len == int(data.size()) &&
                    std::memcmp(unpacked, data.data(), data.size()) == 0;

  std::printf("input:        %zu bytes\n", data.size());
  std::printf("pqz block:    %d bytes (%.1f%%)\n", packed_len, 100.0 * packed_len / data.size());
  std::printf("decompressed: %d bytes, %s\n", unpacked_len, same ? "identical" : "DIFFERENT");
  delete[] packed;
  delete[] unpacked;
  return same ? 0 : 1;
}
