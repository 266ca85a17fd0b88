#include "netframe/SafeMove.h"

#include <cstring>
#include <vector>

namespace {

constexpr char kExchangeMask = 0x14;

enum class Move { kInterleave, kRestore };

// Pair b of blocks is the even block 2b and the odd block 2b + 1; interleaved,
// they stand at b and at pairs + b.
void MoveBlocks(Move move, int step, const char* in, int length, char* out) {
  if (length <= 0) return;
  const std::vector<char> source(in, in + length);  // out may be in
  std::memcpy(out, source.data(), length);
  if (step <= 0) return;
  const int pairs = length / step / 2;
  for (int b = 0; b < pairs; ++b) {
    const int placed[2] = {b, pairs + b};
    for (int half = 0; half < 2; ++half) {
      const int natural = 2 * b + half;
      const int from = move == Move::kInterleave ? natural : placed[half];
      const int to = move == Move::kInterleave ? placed[half] : natural;
      std::memcpy(out + to * step, source.data() + from * step, step);
    }
  }
}

}  // namespace

void SafeMoveEncrypt(int step, const char* in, int length, char* out) {
  MoveBlocks(Move::kInterleave, step, in, length, out);
}

void SafeMoveDecrypt(int step, const char* in, int length, char* out) {
  MoveBlocks(Move::kRestore, step, in, length, out);
  exchang_bit(out, length, out);
}

void exchang_bit(char* buffer, int length, char* out) {
  if (length <= 0) return;
  for (int i = 0; i < length; ++i) buffer[i] ^= kExchangeMask;
  std::memmove(out, buffer, length);
}
