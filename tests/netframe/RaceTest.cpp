// Races between the application's threads and the receive threads, as the
// client core meets them: the server closing while the client disconnects,
// several threads creating and disconnecting processors against one peer,
// and reconnect loops that must leave no thread behind. Run under
// ThreadSanitizer and AddressSanitizer in CI.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "tests/netframe/NetFrameTestSupport.h"

namespace nftest {
namespace {

// What a connection of the client core does: its processor pointer under
// its own lock, forgotten in OnError, and DisconnectIPServer only under that
// lock for a pointer it still holds.
class Owner {
 public:
  explicit Owner(TestProcessor* p) : p_(p) {}
  void Forget(TestProcessor* p) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (p_ == p) p_ = nullptr;
  }
  void Disconnect() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (p_ != nullptr) CRZNetFrameProcessor::DisconnectIPServer(p_, "");
    p_ = nullptr;
  }
  int Send(const char* text) {
    std::lock_guard<std::mutex> lock(mutex_);
    return p_ != nullptr ? p_->Send("", text, int(std::strlen(text))) : -1;
  }

 private:
  std::mutex mutex_;
  TestProcessor* p_;
};

// Every owner of a test, so that OnError finds the one to tell.
class Owners {
 public:
  Owners() {
    Journal::Get().SetOnError([this](TestProcessor* p, int, const char*) {
      std::lock_guard<std::mutex> lock(mutex_);
      for (Owner* o : owners_) o->Forget(p);
    });
  }
  ~Owners() { Journal::Get().SetOnError(nullptr); }
  void Add(Owner* o) {
    std::lock_guard<std::mutex> lock(mutex_);
    owners_.push_back(o);
  }
  void Remove(Owner* o) {
    std::lock_guard<std::mutex> lock(mutex_);
    owners_.erase(std::find(owners_.begin(), owners_.end(), o));
  }

 private:
  std::mutex mutex_;
  std::vector<Owner*> owners_;
};

TEST(Race, ServerClosesWhileTheClientDisconnects) {
  Registration registration;
  Owners owners;
  FakeFrameworkPeer peer;
  constexpr int kRounds = 30;
  for (int i = 0; i < kRounds; ++i) {
    TestProcessor* p = Connect(peer.Port());
    ASSERT_NE(p, nullptr);
    Owner owner(p);
    owners.Add(&owner);
    ASSERT_TRUE(peer.WaitForConnections(size_t(i) + 1, 5000));
    std::thread server([&] { peer.Close(size_t(i), i % 2 == 0); });
    owner.Send("racing");
    owner.Disconnect();
    server.join();
    ASSERT_TRUE(peer.WaitForClose(size_t(i), 5000));
    ASSERT_TRUE(Journal::Get().WaitForEvent("destroy", size_t(i) + 1));
    owners.Remove(&owner);
  }
  // Each processor ended exactly once, by one side or the other.
  EXPECT_TRUE(WaitUntil([] { return Journal::Get().Count("destroy") == kRounds; }, 5000));
}

TEST(Race, SeveralThreadsCreateAndDisconnectAgainstOnePeer) {
  Registration registration;
  Owners owners;
  FakeFrameworkPeer peer;
  constexpr int kThreads = 4;
  constexpr int kRounds = 10;
  std::vector<std::thread> threads;
  std::atomic<int> created(0);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        TestProcessor* p = Connect(peer.Port());
        if (p == nullptr) continue;
        ++created;
        Owner owner(p);
        owners.Add(&owner);
        owner.Send("hello");
        owner.Disconnect();
        owners.Remove(&owner);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(created.load(), kThreads * kRounds);
  EXPECT_TRUE(WaitUntil([&] { return Journal::Get().Count("destroy") == size_t(created); }, 5000));
  for (size_t c = 0; c < peer.ConnectionCount(); ++c) EXPECT_TRUE(peer.WaitForClose(c, 5000));
}

TEST(Race, ReconnectLoopsLeaveNoThreadBehind) {
  Registration registration;
  Owners owners;
  FakeFrameworkPeer peer;
  {
    // One round first, so that the peer's and the library's lazily started
    // helpers are in the baseline.
    TestProcessor* p = Connect(peer.Port());
    ASSERT_NE(p, nullptr);
    CRZNetFrameProcessor::DisconnectIPServer(p, "");
    ASSERT_TRUE(peer.WaitForClose(0, 5000));
  }
  ASSERT_TRUE(WaitUntil([] { return Journal::Get().Count("destroy") == 1; }, 5000));
  const int before = ThreadsOfThisProcess();
  constexpr int kRounds = 20;
  for (int i = 1; i <= kRounds; ++i) {
    TestProcessor* p = Connect(peer.Port());
    ASSERT_NE(p, nullptr);
    Owner owner(p);
    owners.Add(&owner);
    ASSERT_TRUE(peer.WaitForConnections(size_t(i) + 1, 5000));
    if (i % 2 == 0)
      peer.Close(size_t(i), true);  // the server breaks the connection
    else
      owner.Disconnect();
    ASSERT_TRUE(Journal::Get().WaitForEvent("destroy", size_t(i) + 1));
    ASSERT_TRUE(peer.WaitForClose(size_t(i), 5000));
    owners.Remove(&owner);
  }
  EXPECT_TRUE(WaitUntil([&] { return ThreadsOfThisProcess() <= before; }, 5000))
      << ThreadsOfThisProcess() << " threads, " << before << " before";
}

}  // namespace
}  // namespace nftest
