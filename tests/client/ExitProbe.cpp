// A host that ends with QLX_EXIT, run by the end-to-end tests in a process of
// its own: it opens an instance on the test server at 127.0.0.1:PORT, leaves
// it open, calls QLX_EXIT, then tries to open again, which must fail with
// -99 (the protocol handler's class is no longer registered). It prints what
// each step returned and exits with 0 when both did as they must; the
// process's own end (the library's singletons after QLX_EXIT) must be clean
// too. Run it in a directory that holds ./log.
//
//   qlx_exit_probe PORT
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "client/QLXAPI.h"

namespace {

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
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s PORT\n", argv[0]);
    return 2;
  }
  QLX_OPEN_SETTING setting = SettingsFor(argv[1]);
  int err = -1;
  const QLX_HANDLE before = QLX_Open(&setting, &err);
  std::printf("open before exit: %s %d\n", before != nullptr ? "handle" : "null", err);
  QLX_EXIT();
  int errAfter = 0;
  const QLX_HANDLE after = QLX_Open(&setting, &errAfter);
  std::printf("open after exit: %s %d\n", after != nullptr ? "handle" : "null", errAfter);
  const bool ok = before != nullptr && err == QLX_ERR_SUCCESS && after == nullptr &&
                  errAfter == QLX_ERR_NETWORK_ERROR;
  return ok ? 0 : 1;
}
