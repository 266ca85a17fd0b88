// An owner for the protocol handler in tests: it answers with the markets,
// codes and data kinds a test gives it and records every call the handler
// makes, in order, as one line of text (or, for queue items and login
// results, the values themselves).
#ifndef TESTS_CLIENT_RECORDINGOWNER_H_
#define TESTS_CLIENT_RECORDINGOWNER_H_

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "client/ProcessorOwner.h"

namespace clienttest {

class RecordingOwner : public IProcessorOwner {
 public:
  // What the owner answers.
  std::vector<_MarketInfo> markets;
  std::vector<std::string> codes;
  int dataTypes = 0;
  std::set<std::string> unopenableStores;

  std::vector<_MarketInfo> GetSubMarkets() override { return markets; }
  std::vector<std::string> GetListSubscriptions() override { return codes; }
  int GetSubDataType() override { return dataTypes; }

  void NotifyConnectResult(int nResult) override { Record("connect " + std::to_string(nResult)); }
  void NotifyLoginResult(QLX_LOGIN_RESULT& result) override;
  void NotifyeHeartBeat() override { Record("heartbeat"); }
  bool OpenMarketStore(const std::string& key) override;
  void CreateMarketAgent(const std::string& key) override { Record("agent " + key); }
  void SavaCodeTable(QLXMsgs::CodeTableResV3& answer,
                     CRZNetFrameProcessor_QLXAPI& processor) override;
  void SetDataVersion(const std::string& key, int nVersion) override;
  void SetSaveDataPos(const std::string& key, int nPos) override;
  int GetDataVersion(const std::string&) override { return 7; }
  int GetSaveDataPos(const std::string&) override { return 11; }
  void PushData(const NotifyDataBufferPtr& item) override;
  void NotifyRetransData(const std::string& key) override { Record("retrans " + key); }
  void RequestDynDataLater(const std::string& key, int64_t nDelayUs) override;
  void ServerCloseCon(int nCode, const char* pszText) override;

  std::vector<std::string> Lines();
  std::vector<QLX_LOGIN_RESULT> LoginResults();
  std::vector<NotifyDataBufferPtr> Items();
  // Waits until a line equal to text has been recorded.
  bool WaitFor(const std::string& text, int timeoutMs = 5000);
  // Waits until n lines have been recorded.
  bool WaitForLines(size_t n, int timeoutMs = 5000);

 private:
  void Record(const std::string& line);

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
  std::vector<QLX_LOGIN_RESULT> logins_;
  std::vector<NotifyDataBufferPtr> items_;
};

}  // namespace clienttest

#endif  // TESTS_CLIENT_RECORDINGOWNER_H_
