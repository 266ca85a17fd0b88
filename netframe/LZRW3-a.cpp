// LZRW3-A: an LZ77 coder whose copy items name an entry of a hashed table of
// earlier positions; the decompressor rebuilds the table in step with the
// compressor. The table has 512 partitions of 8 ways, one `cycle` counter for
// the whole table, and every entry starts at an 18-character constant.
#include "netframe/LZRW.h"

#include <cstring>

#include "common/LittleEndian.h"

const compress_identity identity = {
    0x1B90B91,  // 28,904,337
    LZRW_WORK_MEMORY + 16,
    "LZRW3-A",
    "1.0",
    "15-Jul-1990",
    "Public domain",
    "Ross N. Williams",
    "Renaissance Software",
    "Public domain",
};

namespace {

typedef const UBYTE* Entry;

constexpr unsigned kWays = 8;
constexpr unsigned kTableLength = 4096;
constexpr ULONG kMaxRawItem = 18;
constexpr ULONG kMaxRawGroup = 16 * kMaxRawItem;  // 288
constexpr ULONG kMaxCmpGroup = 2 + 16 * 2;        // 34: control word and items
constexpr ULONG kFlagBytes = 4;
constexpr UBYTE kFlagCompress = 0;
constexpr UBYTE kFlagCopy = 1;
constexpr uint32_t kTopWord = 0xFFFF0000u;

const UBYTE kStartString[] = "123456789012345678";

// The table lives at the start of the caller's work area, pointer-aligned.
Entry* TableOf(UBYTE* wrk_mem) {
  uintptr_t p = reinterpret_cast<uintptr_t>(wrk_mem);
  p = (p + alignof(Entry) - 1) & ~static_cast<uintptr_t>(alignof(Entry) - 1);
  Entry* table = reinterpret_cast<Entry*>(p);
  for (unsigned i = 0; i < kTableLength; ++i) table[i] = kStartString;
  return table;
}

// Index of the first way of the partition of the three bytes at p.
inline unsigned PartitionBase(const UBYTE* p) {
  uint32_t x = (uint32_t(p[0]) << 8) ^ (uint32_t(p[1]) << 4) ^ uint32_t(p[2]);
  return (((40543u * x) >> 4) & 511u) * kWays;
}

// Overwrites the way `cycle` of the partition starting at `base`.
inline void Update(Entry* table, unsigned base, unsigned& cycle, Entry pos) {
  table[base + cycle] = pos;
  cycle = (cycle + 1) & (kWays - 1);
}

void WriteCopyForm(const UBYTE* src, ULONG src_len, UBYTE* dst,
                   ULONG* p_dst_len) {
  dst[0] = kFlagCopy;
  dst[1] = dst[2] = dst[3] = 0;
  if (src_len > 0) std::memcpy(dst + kFlagBytes, src, src_len);
  *p_dst_len = src_len + kFlagBytes;
}

}  // namespace

void compress_compress(UBYTE* p_wrk_mem, UBYTE* p_src_first, ULONG src_len,
                       UBYTE* p_dst_first, ULONG* p_dst_len) {
  Entry* table = TableOf(p_wrk_mem);
  const UBYTE* src = p_src_first;
  UBYTE* dst = p_dst_first;
  dst[0] = kFlagCompress;
  dst[1] = dst[2] = dst[3] = 0;
  ULONG d = kFlagBytes;
  ULONG control_pos = d;
  d += 2;
  uint32_t control = kTopWord;
  // Partitions (by first way index) of the two previous literals, when their
  // positions are still to be entered into the table; -1 for none.
  long h1 = -1, h2 = -1;
  unsigned cycle = 0;
  ULONG s = 0;

  for (;;) {
    if (d > src_len) {  // the stream would not shrink the data
      WriteCopyForm(src, src_len, dst, p_dst_len);
      return;
    }
    unsigned unroll = (src_len - s >= kMaxRawGroup) ? 16 : 1;
    while (unroll--) {
      const ULONG remaining = src_len - s;
      unsigned h = 0;
      unsigned best_len = 0, best_way = 0;
      if (remaining >= kMaxRawItem) {
        h = PartitionBase(src + s);
        const UBYTE* ziv = src + s;
        for (unsigned way = 0; way < kWays && best_len < kMaxRawItem; ++way) {
          const UBYTE* p = table[h + way];
          if (p[best_len] != ziv[best_len]) continue;
          unsigned len = 0;
          while (len < kMaxRawItem && p[len] == ziv[len]) ++len;
          if (len > best_len) {
            best_len = len;
            best_way = way;
          }
        }
      } else if (remaining == 0) {
        goto finish;
      }
      if (best_len < 3) {  // literal; near the end without search, partition 0
        dst[d++] = src[s];
        control &= ~0x10000u;
        if (h2 >= 0) Update(table, unsigned(h2), cycle, src + s - 2);
        h2 = h1;
        h1 = h;
        ++s;
      } else {
        const unsigned index = h + best_way;
        dst[d++] = UBYTE(((index & 0xF00) >> 4) | (best_len - 3));
        dst[d++] = UBYTE(index & 0xFF);
        if (h1 >= 0) {
          if (h2 >= 0) {
            Update(table, unsigned(h2), cycle, src + s - 2);
            h2 = -1;
          }
          Update(table, unsigned(h1), cycle, src + s - 1);
          h1 = -1;
        }
        Update(table, h, cycle, src + s);
        s += best_len;
      }
      control >>= 1;
    }
    if ((control & kTopWord) == 0) {
      LittleEndian::Write16(dst + control_pos, uint16_t(control));
      control_pos = d;
      d += 2;
      control = kTopWord;
    }
  }

finish:
  while (control & kTopWord) control >>= 1;
  LittleEndian::Write16(dst + control_pos, uint16_t(control));
  if (control_pos + 2 == d) d -= 2;  // no item follows the last control word
  *p_dst_len = d;
}

bool compress_decompress_bounded(UBYTE* p_wrk_mem, const UBYTE* p_src_first,
                                 ULONG src_len, UBYTE* p_dst_first,
                                 ULONG dst_capacity, ULONG limit,
                                 ULONG* p_out_len) {
  *p_out_len = 0;
  if (src_len < kFlagBytes) return false;
  const UBYTE* src = p_src_first + kFlagBytes;
  const ULONG in_len = src_len - kFlagBytes;
  if (p_src_first[0] == kFlagCopy) {
    if (in_len > dst_capacity) return false;
    std::memcpy(p_dst_first, src, in_len);
    *p_out_len = in_len;
    return true;
  }

  Entry* table = TableOf(p_wrk_mem);
  UBYTE* dst = p_dst_first;
  ULONG i = 0, z = 0;
  uint32_t control = 1;
  unsigned literals = 0, cycle = 0;
  bool ok = true;

  while (i < in_len && z < limit) {
    if (control == 1) {
      if (in_len - i < 2) {
        ok = false;
        break;
      }
      control = 0x10000u | LittleEndian::Read16(src + i);
      i += 2;
    }
    unsigned unroll = (in_len - i >= kMaxCmpGroup - 2) ? 16 : 1;
    // A whole group fits without per-item checks when room for 16 maximal
    // items remains; otherwise every item is checked before it is applied.
    const bool checked = dst_capacity - z < kMaxRawGroup || unroll == 1;
    while (unroll--) {
      if (control & 1) {
        if (checked && in_len - i < 2) {
          ok = false;
          break;
        }
        const unsigned lenmt = src[i];
        const unsigned index = ((lenmt & 0xF0) << 4) | src[i + 1];
        const unsigned len = (lenmt & 0xF) + 3;
        if (checked && dst_capacity - z < len) {
          ok = false;
          break;
        }
        i += 2;
        const UBYTE* p = table[index];
        UBYTE* ziv = dst + z;
        for (unsigned k = 0; k < len; ++k) ziv[k] = p[k];
        if (literals > 0) {
          const UBYTE* r = ziv - literals;
          Update(table, PartitionBase(r), cycle, r);
          if (literals == 2) {
            ++r;
            Update(table, PartitionBase(r), cycle, r);
          }
          literals = 0;
        }
        Update(table, index & ~(kWays - 1), cycle, ziv);
        z += len;
      } else {
        if (checked && (i >= in_len || z >= dst_capacity)) {
          ok = false;
          break;
        }
        dst[z++] = src[i++];
        if (++literals == 3) {
          const UBYTE* p = dst + z - 3;
          Update(table, PartitionBase(p), cycle, p);
          literals = 2;
        }
      }
      control >>= 1;
    }
    if (!ok) break;
  }
  *p_out_len = z;
  return ok;
}

void compress_decompress(UBYTE* p_wrk_mem, UBYTE* p_src_first, ULONG src_len,
                         UBYTE* p_dst_first, ULONG* p_dst_len) {
  const ULONG limit = *p_dst_len;
  compress_decompress_bounded(p_wrk_mem, p_src_first, src_len, p_dst_first,
                              limit + LZRW_LIMIT_OVERRUN, limit, p_dst_len);
}

void compress(UWORD action, UBYTE* wrk_mem, UBYTE* src_adr, ULONG src_len,
              UBYTE* dst_adr, ULONG* p_dst_len) {
  switch (action) {
    case COMPRESS_ACTION_IDENTITY:
      *p_dst_len = reinterpret_cast<uintptr_t>(&identity);
      break;
    case COMPRESS_ACTION_COMPRESS:
      compress_compress(wrk_mem, src_adr, src_len, dst_adr, p_dst_len);
      break;
    case COMPRESS_ACTION_DECOMPRESS:
      compress_decompress(wrk_mem, src_adr, src_len, dst_adr, p_dst_len);
      break;
    default:
      break;
  }
}

void fast_copy(UBYTE* p_src, UBYTE* p_dst, ULONG len) {
  for (ULONG i = 0; i < len; ++i) p_dst[i] = p_src[i];
}
