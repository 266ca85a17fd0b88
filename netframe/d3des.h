// DES and triple DES in the form of the published public-domain d3des
// routines (FIPS 46): key schedules in d3des's pre-arranged form of 32 words,
// blocks as two 32-bit words, most significant byte first.
//
// The current schedules KnL, KnR and Kn3 that the key and block functions
// below set and use belong to the calling thread, so that threads never share
// one unguarded. The single-DES unit of the data channel builds on
// MakeDesSchedule, scrunch, unscrun and desfunc.
#ifndef NETFRAME_D3DES_H_
#define NETFRAME_D3DES_H_

#include <cstdint>

enum { EN0 = 0, DE1 = 1 };  // schedule for encryption, for decryption

// One DES key schedule in pre-arranged form.
typedef uint32_t DesSchedule[32];

// The schedule of an 8-byte key (parity bits ignored) for edf EN0 or DE1.
void MakeDesSchedule(const unsigned char* key, short edf, DesSchedule cooked);
// 8 bytes to two words and back, most significant byte first.
void scrunch(const unsigned char* outof, uint32_t* into);
void unscrun(const uint32_t* outof, unsigned char* into);
// One DES operation on a block of two words with a schedule.
void desfunc(uint32_t* block, const uint32_t* keys);

// KnL from an 8-byte key; usekey loads KnL, cpkey saves it.
void deskey(const unsigned char* key, short edf);
void usekey(const uint32_t* from);
void cpkey(uint32_t* into);
// Single DES of one block with KnL.
void des(const unsigned char* inblock, unsigned char* outblock);

// KnL and Kn3 from key bytes 0-7 in the mode, KnR from bytes 8-15 in the
// other mode.
void des2key(const unsigned char* hexkey, short mode);
// Mode EN0: KnL bytes 0-7 encrypting, KnR 8-15 decrypting, Kn3 16-23
// encrypting; DE1: KnL bytes 16-23 decrypting, KnR 8-15 encrypting, Kn3 0-7
// decrypting.
void des3key(const unsigned char* hexkey, short mode);
// One block through KnL, KnR and Kn3: triple DES.
void Ddes(const unsigned char* from, unsigned char* into);
// Two or three blocks through the three schedules, exchanging halves between
// the stages.
void D2des(const unsigned char* from, unsigned char* into);
void D3des(const unsigned char* from, unsigned char* into);
// Save and load the three schedules (96 words).
void cp3key(uint32_t* into);
void use3key(const uint32_t* from);

// Key derivation from a pass phrase into an 8-, 16- or 24-byte key. The
// characters consumed are overwritten with NULs; the schedules are restored.
void makekey(char* aptr, unsigned char* kptr);
void make2key(char* aptr, unsigned char* kptr);
void make3key(char* aptr, unsigned char* kptr);

#endif  // NETFRAME_D3DES_H_
