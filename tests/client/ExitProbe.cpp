// A host that ends with QLX_EXIT, run by the end-to-end tests in a process of
// its own: it opens an instance on the test server at 127.0.0.1:PORT, leaves
// it open, calls QLX_EXIT, then tries to open again, which must fail with
// -99 (the protocol handler's class is no longer registered). It prints what
// each step returned and exits with 0 when both did as they must; the
// process's own end (the library's singletons after QLX_EXIT) must be clean
// too. Run it in a directory that holds ./log.
//
// With from-callback, its data callback first calls QLX_EXIT, which must be
// refused there (it would close the instance whose thread it runs on): the
// instance must still close with 0 afterwards.
//
// With ring N, it first opens N instances whose data callbacks close each
// other in a ring, all at once: instance i's closes instance i+1, the last
// one's the first. Each close waits for the instance it closes, whose
// callback is closing the next: exactly one close, the one that would
// complete the ring, must be refused (-98), the others must return 0, and
// the refused instance must then close with 0 from the main thread. A
// library that lets every close through hangs here: when the closes have not
// all returned within kRingCloseWaitMs (they take milliseconds), the probe
// says so and ends at once with 3, without the process's normal end, which
// would wait for the hung threads.
//
//   qlx_exit_probe PORT [from-callback | ring N]
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "client/QLXAPI.h"
#include "tests/common/WaitUntil.h"

namespace {

using testwait::WaitUntil;

constexpr int kCallbackWaitMs = 20000;
constexpr int kRingCloseWaitMs = 10000;
constexpr int kNoResult = 1;
constexpr int kMaxRing = 4;

std::atomic<bool> g_exitCalled{false};
std::atomic<bool> g_exitReturned{false};

void ExitFromCallback(QLX_HANDLE, QLX_MSG*) {
  if (g_exitCalled.exchange(true)) return;
  QLX_EXIT();
  g_exitReturned = true;
}

// The ring: the handles (all set before any callback closes), how many
// callbacks have reached their close, and what each close returned.
int g_ringSize = 0;
QLX_HANDLE g_ring[kMaxRing];
std::atomic<bool> g_ringOpen{false};
std::atomic<int> g_ringArrived{0};
std::atomic<bool> g_ringStarted[kMaxRing];
std::atomic<int> g_ringResult[kMaxRing];

void CloseTheNext(QLX_HANDLE handle, QLX_MSG*) {
  if (!WaitUntil([] { return g_ringOpen.load(); }, kCallbackWaitMs)) return;
  int i = 0;
  while (i < g_ringSize && g_ring[i] != handle) ++i;
  if (i == g_ringSize || g_ringStarted[i].exchange(true)) return;
  // Every callback of the ring is inside before any closes.
  ++g_ringArrived;
  WaitUntil([] { return g_ringArrived == g_ringSize; }, kCallbackWaitMs, 1);
  g_ringResult[i] = QLX_Close(g_ring[(i + 1) % g_ringSize]);
}

QLX_OPEN_SETTING SettingsFor(const char* port) {
  QLX_OPEN_SETTING setting;
  std::memset(&setting, 0, sizeof setting);
  std::snprintf(setting.szIp, sizeof setting.szIp, "127.0.0.1");
  std::snprintf(setting.szPort, sizeof setting.szPort, "%s", port);
  std::snprintf(setting.szUser, sizeof setting.szUser, "probe");
  std::snprintf(setting.szPwd, sizeof setting.szPwd, "probe");
  setting.szMarkets = "SZ-2-0";
  return setting;
}

// The ring of closes; true when exactly one was refused and every instance
// ended closed.
bool CloseInARing(QLX_OPEN_SETTING setting) {
  setting.pfnDataHandler = CloseTheNext;
  for (int i = 0; i < g_ringSize; ++i) {
    g_ringResult[i] = kNoResult;
    int err = -1;
    g_ring[i] = QLX_Open(&setting, &err);
    if (g_ring[i] == nullptr) {
      std::printf("ring: open %d failed with %d\n", i, err);
      return false;
    }
  }
  g_ringOpen = true;
  const bool returned = WaitUntil(
      [] {
        for (int i = 0; i < g_ringSize; ++i)
          if (g_ringResult[i] == kNoResult) return false;
        return true;
      },
      kRingCloseWaitMs);
  if (!returned) {
    std::printf("ring of %d: the closes from the callbacks did not return\n", g_ringSize);
    std::fflush(stdout);
    std::_Exit(3);
  }
  int refused = -1, passed = 0;
  for (int i = 0; i < g_ringSize; ++i) {
    std::printf("ring of %d: the callback of %p closed %p: %d\n", g_ringSize, g_ring[i],
                g_ring[(i + 1) % g_ringSize], int(g_ringResult[i]));
    if (g_ringResult[i] == QLX_ERR_INVALID_PARAMS) refused = i;
    passed += g_ringResult[i] == QLX_ERR_SUCCESS;
  }
  if (refused < 0 || passed != g_ringSize - 1) return false;
  // The instance whose close was refused is still open, the others not.
  bool closedAfter = true;
  for (int i = 0; i < g_ringSize; ++i) {
    const bool open = i == (refused + 1) % g_ringSize;
    closedAfter = closedAfter &&
                  QLX_Close(g_ring[i]) == (open ? QLX_ERR_SUCCESS : QLX_ERR_INVALID_PARAMS);
  }
  std::printf("ring of %d: %s\n", g_ringSize,
              closedAfter ? "one close refused, every instance closed"
                          : "an instance was not closed as it should be");
  return closedAfter;
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each line out before a hang or a kill
  const bool fromCallback = argc == 3 && std::strcmp(argv[2], "from-callback") == 0;
  if (argc == 4 && std::strcmp(argv[2], "ring") == 0) g_ringSize = std::atoi(argv[3]);
  const bool ring = g_ringSize >= 2 && g_ringSize <= kMaxRing;
  if (argc != 2 && !fromCallback && !ring) {
    std::fprintf(stderr, "usage: %s PORT [from-callback | ring 2..%d]\n", argv[0], kMaxRing);
    return 2;
  }
  QLX_OPEN_SETTING setting = SettingsFor(argv[1]);
  if (ring && !CloseInARing(setting)) return 1;
  if (fromCallback) setting.pfnDataHandler = ExitFromCallback;
  int err = -1;
  const QLX_HANDLE before = QLX_Open(&setting, &err);
  std::printf("open before exit: %s %d\n", before != nullptr ? "handle" : "null", err);
  if (fromCallback) {
    const bool returned = WaitUntil([] { return g_exitReturned.load(); }, kCallbackWaitMs);
    const int closed = QLX_Close(before);
    std::printf("exit from a callback: %s; close after it: %d\n",
                returned ? "returned" : "did not return", closed);
    std::fflush(stdout);
    if (!returned || closed != QLX_ERR_SUCCESS) return 1;
  }
  QLX_EXIT();
  int errAfter = 0;
  const QLX_HANDLE after = QLX_Open(&setting, &errAfter);
  std::printf("open after exit: %s %d\n", after != nullptr ? "handle" : "null", errAfter);
  const bool ok = before != nullptr && err == QLX_ERR_SUCCESS && after == nullptr &&
                  errAfter == QLX_ERR_NETWORK_ERROR;
  return ok ? 0 : 1;
}
