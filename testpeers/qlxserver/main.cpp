// qlx_test_server: the market-data test server from the command line (see
// --help). Prints "listening on port N" for each instance, then serves until
// it is interrupted or terminated.
#include <csignal>
#include <cstdio>
#include <memory>
#include <vector>

#include "testpeers/qlxserver/QlxTestServer.h"

int main(int argc, char** argv) {
  qlxserver::ServerConfig config;
  std::string error;
  switch (qlxserver::ParseServerOptions(argc, argv, &config, &error)) {
    case qlxserver::ParseResult::kHelp:
      std::fputs(qlxserver::ServerUsage().c_str(), stdout);
      return 0;
    case qlxserver::ParseResult::kError:
      std::fprintf(stderr, "qlx_test_server: %s\n", error.c_str());
      return 2;
    case qlxserver::ParseResult::kRun:
      break;
  }
  // Block the stop signals before any thread starts; main waits for one.
  sigset_t stops;
  sigemptyset(&stops);
  sigaddset(&stops, SIGINT);
  sigaddset(&stops, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stops, nullptr);

  qlxserver::EventLog log;
  if (!config.logPath.empty() && !log.Open(config.logPath, &error)) {
    std::fprintf(stderr, "qlx_test_server: %s\n", error.c_str());
    return 1;
  }
  std::vector<std::unique_ptr<qlxserver::QlxTestServer>> servers;
  for (int i = 0; i < config.instances; ++i) {
    servers.push_back(std::make_unique<qlxserver::QlxTestServer>(config, i, &log));
    if (!servers.back()->Start(&error)) {
      std::fprintf(stderr, "qlx_test_server: %s\n", error.c_str());
      return 1;
    }
    std::printf("listening on port %u\n", unsigned(servers.back()->Port()));
    std::fflush(stdout);
  }
  int signal = 0;
  sigwait(&stops, &signal);
  servers.clear();
  return 0;
}
