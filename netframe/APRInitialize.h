// The framework's process-wide APR state: the root pool on which every thread
// of the library is created and the lock that serialises those creations. APR
// itself is started by APRInitialize (declared with the locks), which the
// first MutexLock of the process runs while the library loads.
#ifndef NETFRAME_APRINITIALIZE_H_
#define NETFRAME_APRINITIALIZE_H_

#include <apr_pools.h>

#include "netframe/BlockingQueue.h"

// Root pool of the library's threads; created by APRInitialize and released by
// apr_terminate, never by the library itself. Null when APR could not start.
extern apr_pool_t* aprGlobalPool;

// Held around every creation of a pool under aprGlobalPool (and so of every
// thread of the library) and around their release.
extern MutexLock aprGlobalPoolMutex;

#endif  // NETFRAME_APRINITIALIZE_H_
