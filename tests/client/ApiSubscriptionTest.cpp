// QLX_SetSubscription as the server sees it: each change sends only what it
// changes (ADD the codes not yet subscribed, DEL those that are, SET the
// whole list, FULL an empty reset), a change that changes nothing sends
// nothing, and after a new login the whole current list is sent again.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/QLXAPI.h"
#include "tests/client/ApiTestSupport.h"

namespace apitest {
namespace {

constexpr int kSubscriptionRequest = 1009;
constexpr int kLoginRequest = 1001;

// One code-subscription request as the server logged it: the operation
// (Set 0, Add 1, Del 2, Reset 3) and the codes, "CODE.MARKET" in order.
struct CodeRequest {
  int64_t op;
  std::vector<std::string> codes;
  bool operator==(const CodeRequest& o) const { return op == o.op && codes == o.codes; }
};

std::ostream& operator<<(std::ostream& os, const CodeRequest& r) {
  os << "op " << r.op << ":";
  for (const std::string& c : r.codes) os << " " << c;
  return os;
}

bool IsIn(const qlxserver::LogValue& v, int msgId) {
  return v.Str("ev") == "packet" && v.Str("dir") == "in" && v.Int("msg_id") == msgId;
}

// The code-subscription requests of the log, in order; the data-kind
// requests, which share their message id, carry the kinds and are left out.
std::vector<CodeRequest> CodeRequests(const std::vector<qlxserver::LogValue>& log) {
  std::vector<CodeRequest> requests;
  for (const qlxserver::LogValue& v : log) {
    if (!IsIn(v, kSubscriptionRequest) || v["body"].Has("subscriptionDataType")) continue;
    CodeRequest r{v["body"].Int("OperatorType"), {}};
    for (const qlxserver::LogValue& code : v["body"]["codeSub"].Items())
      r.codes.push_back(code.Str("chCode") + "." + code.Str("market"));
    requests.push_back(r);
  }
  return requests;
}

int LoginsIn(const std::vector<qlxserver::LogValue>& log) {
  int n = 0;
  for (const qlxserver::LogValue& v : log) n += IsIn(v, kLoginRequest);
  return n;
}

struct Change {
  SUBSCRIPTION_STYLE style;
  const char* codes;
  bool sent;           // whether a request goes out
  CodeRequest request;  // what it carries
};

// Opened with 000001.SZ and 000002.SZ, then changed step by step; the list
// the server is sent after a new login is the list after the last change.
TEST(ApiSubscription, EachChangeSendsWhatItChangesAndALoginTheWholeList) {
  TestServers servers;
  const qlxserver::ServerConfig config = ServerConfigOf("SZ-2-0:shares:10", 10);
  const int server = servers.Start(config);
  CallbackApp app;
  QLX_OPEN_SETTING setting = app.Settings(servers.Port(server), "SZ-2-0", DATA_TYPE_NONE);
  setting.szSubScriptions = "000001.SZ;000002.SZ";
  int err = -1;
  const QLX_HANDLE handle = QLX_Open(&setting, &err);
  ASSERT_NE(handle, nullptr) << err;

  const Change changes[] = {
      {SUBSCRIPTION_ADD, "000002.SZ;000003.SZ", true, {1, {"000003.SZ"}}},
      {SUBSCRIPTION_ADD, "000003.SZ", false, {}},
      {SUBSCRIPTION_DEL, "000001.SZ;000009.SZ", true, {2, {"000001.SZ"}}},
      {SUBSCRIPTION_DEL, "000009.SZ", false, {}},
      {SUBSCRIPTION_SET, "000005.SZ;000006.SZ", true, {0, {"000005.SZ", "000006.SZ"}}},
      {SUBSCRIPTION_FULL, "000005.SZ", true, {3, {}}},
      {SUBSCRIPTION_DEL, "000005.SZ", false, {}},  // nothing is subscribed
      {SUBSCRIPTION_ADD, "000007.SZ;000008.SZ", true, {1, {"000007.SZ", "000008.SZ"}}},
      // The new codes go in front of the list.
      {SUBSCRIPTION_ADD, "000008.SZ;000010.SZ", true, {1, {"000010.SZ"}}},
  };
  std::vector<CodeRequest> expected = {{0, {"000001.SZ", "000002.SZ"}}};  // at the login
  for (const Change& c : changes) {
    EXPECT_EQ(QLX_SetSubscription(handle, c.codes, c.style), QLX_ERR_SUCCESS) << c.codes;
    if (c.sent) expected.push_back(c.request);
  }
  EXPECT_TRUE(WaitUntil([&] { return CodeRequests(servers.Log()).size() >= expected.size(); },
                        5000));
  EXPECT_EQ(CodeRequests(servers.Log()), expected);

  // The server goes and comes back: the connection logs in again (once 4 s
  // have passed) and sends the whole list as it stands.
  servers.Stop(server);
  servers.Restart(server, config);
  expected.push_back({0, {"000010.SZ", "000007.SZ", "000008.SZ"}});
  EXPECT_TRUE(WaitUntil(
      [&] {
        const std::vector<qlxserver::LogValue> log = servers.Log();
        return LoginsIn(log) == 2 && CodeRequests(log).size() >= expected.size();
      },
      15000));
  EXPECT_EQ(QLX_Close(handle), QLX_ERR_SUCCESS);
  EXPECT_EQ(CodeRequests(servers.Log()), expected);
}

}  // namespace
}  // namespace apitest
