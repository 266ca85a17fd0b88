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
//   qlx_exit_probe PORT [from-callback]
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "client/QLXAPI.h"

namespace {

std::atomic<bool> g_exitCalled{false};
std::atomic<bool> g_exitReturned{false};

void ExitFromCallback(QLX_HANDLE, QLX_MSG*) {
  if (g_exitCalled.exchange(true)) return;
  QLX_EXIT();
  g_exitReturned = true;
}

// Waits up to 20 s for the data callback's QLX_EXIT to return.
bool ExitReturnedInCallback() {
  for (int i = 0; i < 200 && !g_exitReturned; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  return g_exitReturned;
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

}  // namespace

int main(int argc, char** argv) {
  const bool fromCallback = argc == 3 && std::strcmp(argv[2], "from-callback") == 0;
  if (argc != 2 && !fromCallback) {
    std::fprintf(stderr, "usage: %s PORT [from-callback]\n", argv[0]);
    return 2;
  }
  QLX_OPEN_SETTING setting = SettingsFor(argv[1]);
  if (fromCallback) setting.pfnDataHandler = ExitFromCallback;
  int err = -1;
  const QLX_HANDLE before = QLX_Open(&setting, &err);
  std::printf("open before exit: %s %d\n", before != nullptr ? "handle" : "null", err);
  if (fromCallback) {
    const bool returned = ExitReturnedInCallback();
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
