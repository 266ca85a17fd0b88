// The framework's block interleave, a byte scramble without a key. Of the
// length / step whole blocks of step bytes, SafeMoveEncrypt moves the blocks
// at even positions to the front and those at odd positions behind them,
// in pairs, so with an odd count the last block stays where it is, as do the
// bytes after the last whole block. SafeMoveDecrypt moves them back and then
// XORs every byte with 0x14 (exchang_bit): only a partial inverse, which
// gives the input of SafeMoveEncrypt (same step and length) XOR 0x14.
// Nothing in the library calls them; they are exported as the framework has
// them.
//
// Both write length bytes to out, which may be in itself; a step of 0 or
// less moves no block (so out is a copy of in, XORed by SafeMoveDecrypt), a
// length of 0 or less writes nothing. Stateless.
#ifndef NETFRAME_SAFEMOVE_H_
#define NETFRAME_SAFEMOVE_H_

void SafeMoveEncrypt(int step, const char* in, int length, char* out);
void SafeMoveDecrypt(int step, const char* in, int length, char* out);

// XORs 0x14 into each of the length bytes of buffer (in place), then copies
// them to out, which may be buffer itself.
void exchang_bit(char* buffer, int length, char* out);

#endif  // NETFRAME_SAFEMOVE_H_
