// A time of day as the store keeps it (the nTime of a security's record, of
// its ticks, transactions, orders and order queues): the seconds since
// midnight in the low 17 bits; the bits above carry marks of their own (the
// side of a trade, an item's number within its second). Milliseconds, where
// kept, are a field of their own.
#ifndef QLSAVE_STOREDTIME_H_
#define QLSAVE_STOREDTIME_H_

#include <cstdint>

constexpr int32_t kSecondsMask = 0x1FFFF;

#endif  // QLSAVE_STOREDTIME_H_
