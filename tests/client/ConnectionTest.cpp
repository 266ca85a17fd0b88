// A connection against the market-data test server over loopback.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "client/ConnectionInstance.h"
#include "client/RZNetFrameProcessor_QLXAPI.h"
#include "tests/client/RecordingConnectionOwner.h"
#include "testpeers/qlxserver/QlxTestServer.h"
#include "testpeers/qlxserver/ServerLog.h"

namespace clienttest {
namespace {

TEST(ConnectionSmoke, DeliversData) {
  CRZNetFrameProcessor::RegistClientNetFrameProcessor(
      APPTYPE, CLASSTYPE, "QLXAPI", &CRZNetFrameProcessor_QLXAPI::classCRZNetFrameProcessor_QLXAPI, "");
  qlxserver::ServerConfig config;
  streamtest::MarketSpec sz;
  std::string error;
  ASSERT_TRUE(streamtest::ParseMarketSpec("SZ-2-0:shares:200", &sz, &error));
  config.markets = {sz};
  config.rate = 0;
  config.maxRecords = 2000;
  qlxserver::EventLog log;
  ASSERT_TRUE(log.Open("/tmp/smoke/server.log", &error));
  qlxserver::QlxTestServer server(config, 0, &log);
  ASSERT_TRUE(server.Start(&error)) << error;

  RecordingConnectionOwner owner;
  _MarketInfo m;
  m.marketKey = "SZ-2-0";
  owner.markets = {m};
  QLX_SERVER_INFO info = {};
  std::snprintf(info.szIp, sizeof info.szIp, "127.0.0.1");
  std::snprintf(info.szPort, sizeof info.szPort, "%u", server.Port());
  {
    ConnectionInstance connection(&owner, info, 0, 0);
    EXPECT_EQ(connection.DoOpen(), 1);
    EXPECT_TRUE(owner.WaitFor("code tables SZ:200"));
    owner.WaitForDeliveries([](const std::vector<Delivery>& d) { return d.size() >= 2200; }, 10000);
    for (const std::string& l : owner.Lines()) std::printf("line %s\n", l.c_str());
    std::printf("deliveries %zu\n", owner.DeliveryCount());
  }
  server.Stop();
  UnRegistAllNetFrameProcessor();
}

}  // namespace
}  // namespace clienttest
