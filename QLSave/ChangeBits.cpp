/*
 * Holds the per-bit masks of a change-bit byte, most significant first.
 */
#include "QLSave/ChangeBits.h"

const unsigned char g_Bit[8] = {128, 64, 32, 16, 8, 4, 2, 1};
