// The tests' one way to wait for what other threads or processes make true:
// poll a condition until it holds or a time limit passes. The limits are
// generous, for a loaded machine; no test measures speed with them.
#ifndef TESTS_COMMON_WAITUNTIL_H_
#define TESTS_COMMON_WAITUNTIL_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <thread>

namespace testwait {

// Waits, polling every pollMs, until done() holds; false after timeoutMs.
inline bool WaitUntil(const std::function<bool()>& done, int timeoutMs, int pollMs = 20) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(pollMs));
  }
}

// Waits until count() gives the same value twice, pauseMs apart (a finite
// stream is over); false after timeoutMs.
inline bool WaitUntilSettled(const std::function<int64_t()>& count, int pauseMs = 300,
                             int timeoutMs = 20000) {
  int64_t last = count();
  return WaitUntil(
      [&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
        const int64_t now = count();
        const bool settled = now == last;
        last = now;
        return settled;
      },
      timeoutMs);
}

}  // namespace testwait

#endif  // TESTS_COMMON_WAITUNTIL_H_
