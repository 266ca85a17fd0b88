#include "netframe/APRInitialize.h"

#include <apr_general.h>

#include <cstdlib>
#include <mutex>

std::atomic<bool> isAPRIni(false);
apr_pool_t* aprGlobalPool = nullptr;

namespace {
std::once_flag g_aprStarted;
}  // namespace

void APRInitialize() {
  std::call_once(g_aprStarted, [] {
    if (apr_initialize() != APR_SUCCESS) return;
    isAPRIni.store(true, std::memory_order_release);
    // Registered while the first lock is still being built, so apr_terminate
    // runs after the destructors of every lock built from then on.
    std::atexit(apr_terminate);
    if (apr_pool_create_ex(&aprGlobalPool, nullptr, nullptr, nullptr) != APR_SUCCESS)
      aprGlobalPool = nullptr;
  });
}

MutexLock aprGlobalPoolMutex;
