// The data channel's DES unit: standard single DES (FIPS 46) on the library's
// one DES core (d3des's key schedule and desfunc), and the framework's
// wrappers around it.
//
// dessetkey sets the current key; endes and dedes encrypt and decrypt one
// 8-byte block in place with it. The current key belongs to the calling
// thread, so threads never share one. desinit and desdone mark the unit set up
// and released; the tables they stand for are built by the compiler, so the
// cipher works either way.
//
// SafeDesEncrypt enciphers with DES (ECB), then shuffles each whole group of
// ten bytes and adds a position-dependent offset to every byte;
// SafeDesDecrypt undoes it for lengths that are multiples of 8. The two run
// one at a time, under the lock csDes.
#ifndef NETFRAME_RZFC_DESFUNCTION_H_
#define NETFRAME_RZFC_DESFUNCTION_H_

#include <atomic>

// desinit's one mode: standard DES.
enum { DES_MODE_STANDARD = 0 };

// Results of desinit and desdone.
enum { DES_OK = 0, DES_REFUSED = -1 };

// Set by the data channel once it has called desinit.
extern std::atomic<bool> pub_bDesIniFlag;

// Sets the unit up in mode: DES_OK, also when it is already set up (the mode
// is then kept); DES_REFUSED for a mode other than DES_MODE_STANDARD.
int desinit(int mode);
// Releases the unit: DES_OK, or DES_REFUSED when it was not set up.
int desdone();

// Sets this thread's current key from 8 bytes (parity bits ignored).
void dessetkey(const char* key);
// Encrypts / decrypts the 8 bytes at block in place with this thread's key.
void endes(char* block);
void dedes(char* block);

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
