/*
 * Support for the API end-to-end tests: a gtest global environment creates and enters a temporary
 * working directory once, helpers find and read the library's log there, `TestServers` runs
 * in-process servers that share one event log, and free functions build open settings aimed at
 * them. Library threads call the static `OnData` and `OnSys`, which forward to the single current
 * `CallbackApp` in `g_current`. The record methods take `mutex_` to number and append each copy,
 * and the test-thread accessors copy the vectors under that same lock.
 */
#include "tests/client/ApiTestSupport.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "testpeers/PeerSocket.h"

namespace apitest {

namespace {

// Enters a fresh temporary directory with ./log before the first test, and
// removes it after the last when every test passed (else it stays, with the
// logs, for a look).
class WorkDirEnvironment : public ::testing::Environment {
 public:
  // `WorkDir` creates and enters the directory on its first call, so calling it here makes the
  // `chdir` happen before any test runs.
  void SetUp() override { WorkDir(); }
  void TearDown() override {
    // `Passed` is true only when every test passed; on any failure the directory and its logs are
    // kept and the path is printed.
    if (::testing::UnitTest::GetInstance()->Passed()) {
      std::error_code ignored;
      std::filesystem::remove_all(WorkDir(), ignored);
    } else {
      std::printf("logs kept in %s\n", WorkDir().c_str());
    }
  }
};

// Registering at static initialisation is enough to install the environment; gtest takes ownership
// of it, and the pointer itself is never read.
const ::testing::Environment* const kWorkDir =
    ::testing::AddGlobalTestEnvironment(new WorkDirEnvironment);

// Where the pointer to a record's QLX_CODE_INFO lies in the record, by
// message id; -1 for records without one.
int CodeInfoOffset(int32_t id) {
  // These offsets let `RecordData` read each record's `pCodeInfo` pointer by byte arithmetic,
  // without casting to the record type.
  switch (id) {
    case MSG_DATA_MARKET:
      return offsetof(QLX_MARKET_DATA, pCodeInfo);
    case MSG_DATA_FUTURE:
      return offsetof(QLX_FUTURE_DATA, pCodeInfo);
    case MSG_DATA_INDEX:
      return offsetof(QLX_INDEX_DATA, pCodeInfo);
    case MSG_DATA_TRANSACTION:
      return offsetof(QLX_TRANSACTION, pCodeInfo);
    case MSG_DATA_ORDER:
      return offsetof(QLX_ORDER, pCodeInfo);
    case MSG_DATA_ORDERQUEUE:
      return offsetof(QLX_ORDER_QUEUE, pCodeInfo);
    default:
      return -1;
  }
}

// The one application the static callbacks forward to; its constructor sets it and its destructor
// clears it, so a message arriving with no application is dropped.
CallbackApp* g_current = nullptr;

}  // namespace

const std::string& WorkDir() {
  // The initialiser of a function-local static runs once, even with concurrent callers; `mkdtemp`
  // fills in the `XXXXXX` with a unique suffix.
  static const std::string dir = [] {
    char pattern[] = "/tmp/qlxapi-test-XXXXXX";
    const char* made = mkdtemp(pattern);
    if (made == nullptr) {
      std::perror("mkdtemp");
      std::abort();
    }
    const std::string path = made;
    // `./log` must exist before the `chdir`, since the library writes its log relative to the
    // current directory; failing either step aborts, because no test could run.
    if (mkdir((path + "/log").c_str(), 0700) != 0 || chdir(path.c_str()) != 0) {
      std::perror(path.c_str());
      std::abort();
    }
    return path;
  }();
  return dir;
}

std::vector<std::string> FilesIn(const std::string& dir) {
  std::vector<std::string> names;
  std::unique_ptr<DIR, int (*)(DIR*)> d(opendir(dir.c_str()), closedir);
  if (!d) return names;
  // Every name starting with '.' is skipped, including `.`, `..` and hidden files.
  while (const dirent* entry = readdir(d.get()))
    if (entry->d_name[0] != '.') names.push_back(entry->d_name);
  return names;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string LibraryLog() {
  // QLXAPI3_, glog's date-time YYYYMMDD-HHMMSS, "." and the process id.
  const std::string prefix = "QLXAPI3_";
  const std::string suffix = "." + std::to_string(getpid());
  // This is the length of `YYYYMMDD-HHMMSS`. For process 4321 the name is 8 + 15 + 5 = 28
  // characters long. The first match in directory order is returned.
  constexpr size_t kDateTime = 15;
  for (const std::string& name : FilesIn(WorkDir() + "/log"))
    if (name.size() == prefix.size() + kDateTime + suffix.size() &&
        name.compare(0, prefix.size(), prefix) == 0 &&
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
      return ReadFile(WorkDir() + "/log/" + name);
  return std::string();
}

TestServers::TestServers(const std::string& logName) : path_(WorkDir() + "/" + logName) {
  std::string error;
  EXPECT_TRUE(log_.Open(path_, &error)) << error;
}

TestServers::~TestServers() {
  // Slots of stopped instances are null and are skipped.
  for (std::unique_ptr<qlxserver::QlxTestServer>& server : servers_)
    if (server) server->Stop();
}

int TestServers::Start(const qlxserver::ServerConfig& config) {
  // The index is the slot's position; port 0 lets the first `Restart` take a port the system
  // chooses.
  const int i = int(servers_.size());
  servers_.emplace_back();
  ports_.push_back(0);
  Restart(i, config);
  return i;
}

void TestServers::Stop(int i) {
  servers_[size_t(i)]->Stop();
  servers_[size_t(i)].reset();
}

void TestServers::Restart(int i, const qlxserver::ServerConfig& config) {
  qlxserver::ServerConfig c = config;
  // Instance i listens on the configured port plus i.
  c.port = ports_[size_t(i)] == 0 ? 0 : uint16_t(ports_[size_t(i)] - i);
  // Every instance writes to the same `log_`, so `Log` sees the events of all of them in one file.
  servers_[size_t(i)].reset(new qlxserver::QlxTestServer(c, i, &log_));
  std::string error;
  // On failure, `ASSERT_TRUE` returns from `Restart` early, leaving `ports_[i]` unchanged.
  ASSERT_TRUE(servers_[size_t(i)]->Start(&error)) << error;
  ports_[size_t(i)] = servers_[size_t(i)]->Port();
}

std::vector<qlxserver::LogValue> TestServers::Log() const {
  std::vector<qlxserver::LogValue> entries;
  std::string error;
  // The file is reread on every call, so a test polling with `WaitUntil` sees the newest lines.
  EXPECT_TRUE(qlxserver::ReadServerLog(path_, &entries, &error)) << error;
  return entries;
}

tagPROXY_DATA SetFrameworkProxy(int kind, const char* address, int port) {
  tagPROXY_DATA proxy;
  // Zeroing first leaves every unset field and the tail of each string zero.
  std::memset(&proxy, 0, sizeof proxy);
  proxy.nProxyKind = kind;
  std::snprintf(proxy.szProxyAddr, sizeof proxy.szProxyAddr, "%s", address);
  proxy.nProxyPort = port;
  CRZNetFrameProcessor::SetProxy(&proxy);
  return proxy;
}

uint16_t DeadPort() {
  return testpeers::FreeLoopbackPort();
}

QLX_SERVER_INFO ServerInfo(uint16_t port, const char* user, const char* password) {
  QLX_SERVER_INFO server;
  std::memset(&server, 0, sizeof server);
  // `snprintf` truncates to the field size and always terminates the string.
  std::snprintf(server.szIp, sizeof server.szIp, "127.0.0.1");
  std::snprintf(server.szPort, sizeof server.szPort, "%u", unsigned(port));
  std::snprintf(server.szUser, sizeof server.szUser, "%s", user);
  std::snprintf(server.szPwd, sizeof server.szPwd, "%s", password);
  return server;
}

QLX_OPEN_SETTING_EXT SettingsExtOf(const std::vector<uint16_t>& ports, const char* markets,
                                   uint32_t typeFlags, QLX_MSG_CALLBACK data,
                                   QLX_MSG_CALLBACK sys) {
  QLX_OPEN_SETTING_EXT setting;
  std::memset(&setting, 0, sizeof setting);
  // At most four server slots are filled.
  for (size_t i = 0; i < ports.size() && i < 4; ++i)
    setting.qlxServerInfo[i] = ServerInfo(ports[i]);
  setting.nServerNum = uint32_t(ports.size());
  setting.pfnDataHandler = data;
  setting.pfnSysHandler = sys;
  setting.szMarkets = markets;
  setting.nTypeFlags = typeFlags;
  return setting;
}

// --- CallbackApp ---

CallbackApp::CallbackApp() {
  g_current = this;
}

CallbackApp::~CallbackApp() {
  g_current = nullptr;
}

void CallbackApp::OnData(QLX_HANDLE handle, QLX_MSG* msg) {
  if (g_current != nullptr) g_current->RecordData(handle, msg);
}

void CallbackApp::OnSys(QLX_HANDLE handle, QLX_MSG* msg) {
  if (g_current != nullptr) g_current->RecordSys(handle, msg);
}

void CallbackApp::RecordData(QLX_HANDLE handle, const QLX_MSG* msg) {
  // `inData_` counts the calls currently inside `RecordData`, outside the lock; a second call
  // entering before the first has left marks an overlap.
  if (++inData_ > 1) overlapped_ = true;
  std::shared_ptr<Received> received = std::make_shared<Received>();
  received->msg = CopyDelivered(handle, msg);
  const int offset = CodeInfoOffset(msg->nMsgID);
  // Records lie `nItemSize` bytes apart; for ids without a code-info pointer the offset is -1 and
  // the loop does not run.
  const int count = msg->pAppHead->nItemCount;
  for (int i = 0; offset >= 0 && i < count; ++i) {
    const char* record =
        static_cast<const char*>(msg->pData) + size_t(i) * size_t(msg->pAppHead->nItemSize);
    QLX_CODE_INFO* info = nullptr;
    // `memcpy` reads the pointer from bytes that may not be aligned for a pointer.
    std::memcpy(&info, record + offset, sizeof info);
    // The copy is taken while the callback runs; a null pointer stays null, so `infos` keeps one
    // entry per record, in order.
    received->infos.emplace_back(info != nullptr ? new QLX_CODE_INFO(*info) : nullptr);
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The sequence is taken under the lock that `RecordSys` also uses, so system and data messages
    // share one order.
    received->seq = ++seq_;
    data_.push_back(std::move(received));
  }
  --inData_;
}

void CallbackApp::RecordSys(QLX_HANDLE handle, const QLX_MSG* msg) {
  std::shared_ptr<Received> received = std::make_shared<Received>();
  received->msg = CopyDelivered(handle, msg);
  std::lock_guard<std::mutex> lock(mutex_);
  received->seq = ++seq_;
  sys_.push_back(std::move(received));
}

QLX_OPEN_SETTING CallbackApp::Settings(uint16_t port, const char* markets,
                                       uint32_t typeFlags) const {
  QLX_OPEN_SETTING setting;
  std::memset(&setting, 0, sizeof setting);
  const QLX_SERVER_INFO server = ServerInfo(port);
  // Copying whole fixed-size fields from `ServerInfo` carries over its terminating NULs.
  std::memcpy(setting.szIp, server.szIp, sizeof setting.szIp);
  std::memcpy(setting.szPort, server.szPort, sizeof setting.szPort);
  std::memcpy(setting.szUser, server.szUser, sizeof setting.szUser);
  std::memcpy(setting.szPwd, server.szPwd, sizeof setting.szPwd);
  setting.pfnDataHandler = &CallbackApp::OnData;
  setting.pfnSysHandler = &CallbackApp::OnSys;
  setting.szMarkets = markets;
  setting.nTypeFlags = typeFlags;
  return setting;
}

QLX_OPEN_SETTING_EXT CallbackApp::SettingsExt(const std::vector<uint16_t>& ports,
                                              const char* markets, uint32_t typeFlags) const {
  return SettingsExtOf(ports, markets, typeFlags, &CallbackApp::OnData, &CallbackApp::OnSys);
}

QLX_HANDLE CallbackApp::Open(uint16_t port, const char* markets, uint32_t typeFlags) const {
  QLX_OPEN_SETTING setting = Settings(port, markets, typeFlags);
  int err = -1;
  const QLX_HANDLE handle = QLX_Open(&setting, &err);
  // These are expectations only, so the handle is returned even when it is null.
  EXPECT_EQ(err, QLX_ERR_SUCCESS);
  EXPECT_NE(handle, nullptr);
  return handle;
}

std::vector<std::shared_ptr<const Received>> CallbackApp::Sys() {
  std::lock_guard<std::mutex> lock(mutex_);
  // A copy is returned under the lock; the shared pointers keep the entries alive after `Clear`.
  return sys_;
}

std::vector<std::shared_ptr<const Received>> CallbackApp::Data() {
  std::lock_guard<std::mutex> lock(mutex_);
  return data_;
}

int CallbackApp::CountSys(int32_t id) {
  std::lock_guard<std::mutex> lock(mutex_);
  return int(std::count_if(
      sys_.begin(), sys_.end(),
      [id](const std::shared_ptr<const Received>& r) { return r->msg.nMsgID == id; }));
}

int64_t CallbackApp::Records(int32_t id) {
  std::lock_guard<std::mutex> lock(mutex_);
  int64_t n = 0;
  for (const auto& r : data_)
    if (r->msg.nMsgID == id) n += r->msg.nItemCount;
  return n;
}

int64_t CallbackApp::DataMessages() {
  std::lock_guard<std::mutex> lock(mutex_);
  return int64_t(data_.size());
}

void CallbackApp::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  // `seq_` is not reset, so sequence numbers keep rising after a `Clear`.
  sys_.clear();
  data_.clear();
}

}  // namespace apitest
