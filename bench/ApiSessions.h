// What the end-to-end benchmarks of the public interfaces share: a working
// directory for the library's log, opening the callback interface or a
// QLXInstance on loopback servers, waiting for a finite stream's end, and
// the processors where test servers in processes of their own run.
#ifndef BENCH_APISESSIONS_H_
#define BENCH_APISESSIONS_H_

#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "client/QLXAPI.h"
#include "client/QLXAPIProtobuf.h"
#include "schemas/QLXAPIMsgs.pb.h"
#include "tests/common/WaitUntil.h"

namespace benchapi {

// Every kind of data: quotes come whatever the flags.
constexpr uint32_t kAllKinds = DATA_TYPE_TRANSACTION | DATA_TYPE_ORDER | DATA_TYPE_ORDERQUEUE;

// Enters a temporary directory holding ./log, once per process.
inline void EnterWorkDir() {
  static const bool entered = [] {
    char pattern[] = "/tmp/qlxapi-bench-XXXXXX";
    const char* dir = mkdtemp(pattern);
    return dir != nullptr && mkdir((std::string(dir) + "/log").c_str(), 0700) == 0 &&
           chdir(dir) == 0;
  }();
  if (!entered) std::abort();
}

// The callback interface on the servers at these loopback ports, every kind
// of data of the markets to onData; null when the open failed.
inline QLX_HANDLE OpenCallbacks(const std::vector<uint16_t>& ports, const char* markets,
                                QLX_MSG_CALLBACK onData) {
  QLX_OPEN_SETTING_EXT setting;
  std::memset(&setting, 0, sizeof setting);
  for (size_t i = 0; i < ports.size(); ++i) {
    QLX_SERVER_INFO& s = setting.qlxServerInfo[i];
    std::snprintf(s.szIp, sizeof s.szIp, "127.0.0.1");
    std::snprintf(s.szPort, sizeof s.szPort, "%u", unsigned(ports[i]));
    std::snprintf(s.szUser, sizeof s.szUser, "bench");
    std::snprintf(s.szPwd, sizeof s.szPwd, "bench");
  }
  setting.nServerNum = uint32_t(ports.size());
  setting.pfnDataHandler = onData;
  setting.szMarkets = markets;
  setting.nTypeFlags = kAllKinds;
  int err = 0;
  return QLX_OpenExt(&setting, &err);
}

// Opens the QLXInstance on the same terms; false when the open failed.
inline bool OpenMessages(QLXInstance& instance, const std::vector<uint16_t>& ports,
                         const char* markets) {
  QLXAPIMsgs::QLXOpenReq open;
  for (uint16_t port : ports) {
    QLXAPIMsgs::QLXServerInfo* server = open.add_qlxserverinfo();
    server->set_server_ip("127.0.0.1");
    server->set_server_port(port);
    server->set_user("bench");
    server->set_password("bench");
  }
  open.set_sub_markets(markets);
  open.set_type_flags(int32_t(kAllKinds));
  open.set_trans_mde(0);
  std::string request = open.SerializeAsString();
  int result = 0;
  delete[] instance.open(&request[0], int(request.size()), &result).pData;
  return result == 0;
}

// Waits until count() stays the same for half a second (the finite streams
// are over); at most a minute.
template <typename F>
void WaitForTheEnd(F count) {
  int64_t last = -1;
  testwait::WaitUntil(
      [&] {
        const int64_t now = count();
        const bool ended = now > 0 && now == last;
        last = now;
        return ended;
      },
      60000, 500);
}

// The processors this process may not run on (none when it may run on
// every one).
inline std::vector<int> OtherProcessors() {
  cpu_set_t mine;
  std::vector<int> others;
  if (sched_getaffinity(0, sizeof mine, &mine) != 0) return others;
  const int online = int(sysconf(_SC_NPROCESSORS_ONLN));
  for (int cpu = 0; cpu < online; ++cpu)
    if (!CPU_ISSET(cpu, &mine)) others.push_back(cpu);
  return others;
}

}  // namespace benchapi

#endif  // BENCH_APISESSIONS_H_
