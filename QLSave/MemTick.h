// The tick store of a recording market store: per-security series of ticks,
// minute bars, matches, transactions, order queues and orders. A store keeps
// one only when its processor flags ask for tick series; the client role
// never does.
#ifndef QLSAVE_MEMTICK_H_
#define QLSAVE_MEMTICK_H_

#include "netframe/QLXAPIExport.h"

class QLXAPI_EXPORT CMemTick {};

#endif  // QLSAVE_MEMTICK_H_
