// The data channel's single DES with the framework's own scramble:
// SafeDesEncrypt enciphers with DES (ECB), then shuffles each whole group of
// ten bytes and adds a position-dependent offset to every byte;
// SafeDesDecrypt undoes it for lengths that are multiples of 8. Both hold the
// lock csDes while they use the process-wide key schedule.
#ifndef NETFRAME_RZFC_DESFUNCTION_H_
#define NETFRAME_RZFC_DESFUNCTION_H_

// Enciphers len bytes of in into out with an 8-byte key. A trailing partial
// block is padded with zeros and written whole, so out needs room for len
// rounded up to a multiple of 8.
void SafeDesEncrypt(const char* key, const unsigned char* in, int len, unsigned char* out);

// Deciphers len bytes of in into out (len bytes written). Works on in in place
// first, so in is changed.
void SafeDesDecrypt(const char* key, unsigned char* in, int len, unsigned char* out);

// The scramble alone and its inverse, over the first len bytes: within each
// whole group of 10 bytes, new byte j = old byte P[j] with
// P = (1, 3, 9, 0, 2, 4, 8, 5, 7, 6); then byte i += 96 - i (mod 256).
void SafeDesScramble(unsigned char* buf, int len);
void SafeDesUnscramble(unsigned char* buf, int len);

#endif  // NETFRAME_RZFC_DESFUNCTION_H_
