// The hand-over of several connections' records, with a receiver of its own:
// who delivers which run, on which thread and in which order, how a close
// meets a run in delivery and the threads that wait, and the interleaving in
// which a waiting thread could miss the end of the delivery it waits for.
#include "client/RunDelivery.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <future>
#include <mutex>
#include <memory>
#include <thread>
#include <vector>

#include "tests/client/LogLines.h"

namespace {

constexpr int kA = 0;
constexpr int kB = 1;
constexpr int kC = 2;

// Long enough for a loaded machine to run a few lock steps, short enough
// for a test that fails.
constexpr auto kPromptly = std::chrono::seconds(5);

// Adds a decoded record without items or stored record, numbered mark.
void AddTransaction(HandedRun& run, int mark) {
  QLXDynData_DataFeed_Packet packet;
  std::memset(&packet, 0, sizeof packet);
  packet.nType = DFTYPE_TRANSACTION;
  packet.nRecord = mark;
  run.Add(packet);
}

// A receiver that delivers a run record by record (stopping, as the
// instance does, once the close has begun), and notes each run delivered:
// its connection, its mark (the first record's number), the thread and the
// records delivered. A run of a chosen mark is held at its first record
// until released.
class FakeReceiver : public RunDelivery::Receiver {
 public:
  struct Delivered {
    int connection;
    int mark;
    std::thread::id thread;
    size_t records;
    bool endsBatch;
    bool asDecoded;  // delivered as decoded, not from a run
  };

  size_t DeliverRun(HandedRun& run, int nIndex) override {
    const int mark = run.records.empty() ? -1 : run.records[0].packet.nRecord;
    bool hold;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      hold = mark == hold_;
    }
    size_t records = 0;
    for (size_t i = 0; i < run.records.size(); ++i) {
      if (delivery->Closing()) break;
      if (i == 0 && hold) Hold();
      ++records;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    delivered_.push_back(
        Delivered{nIndex, mark, std::this_thread::get_id(), records, run.endsBatch, false});
    changed_.notify_all();
    return records;
  }
  bool DeliverDecoded(int nIndex, MarketRun&, MutexLock& storeLock, RecordSink::Decoder& decoder,
                      size_t maxRecords, size_t* left) override {
    int mark = -1;
    size_t records = 0;
    const bool more = decoder.Decode(&storeLock, [&](QLXDynData_DataFeed_Packet& packet) {
      if (delivery->Closing()) {
        ++*left;
        return false;
      }
      if (records++ == 0) mark = packet.nRecord;
      return records < maxRecords;
    });
    std::lock_guard<std::mutex> lock(mutex_);
    delivered_.push_back(
        Delivered{nIndex, mark, std::this_thread::get_id(), records, !more, true});
    return more;
  }
  void WaitingBehindDelivery(int nIndex) override {
    if (onWaiting) onWaiting(nIndex);
  }

  // The run of this mark waits at its first record for Release, or for the
  // close to begin.
  void HoldRun(int mark) {
    std::lock_guard<std::mutex> lock(mutex_);
    hold_ = mark;
    held_ = released_ = false;
  }
  void AwaitHeld() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return held_; });
  }
  void Release() {
    std::lock_guard<std::mutex> lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  std::vector<Delivered> Deliveries() {
    std::lock_guard<std::mutex> lock(mutex_);
    return delivered_;
  }

  RunDelivery* delivery = nullptr;
  std::function<void(int)> onWaiting;

 private:
  void Hold() {
    std::unique_lock<std::mutex> lock(mutex_);
    held_ = true;
    changed_.notify_all();
    // The close has the run stop after its record in hand: it is told by
    // Closing(), which it looks at while held.
    while (!released_ && !delivery->Closing())
      changed_.wait_for(lock, std::chrono::milliseconds(1));
  }

  int hold_ = -1;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool held_ = false;
  bool released_ = false;
  std::vector<Delivered> delivered_;
};

class RunDeliveryThreads : public ::testing::Test {
 protected:
  RunDeliveryThreads() { receiver_.delivery = &delivery_; }
  ~RunDeliveryThreads() override {
    delivery_.Close();
    for (std::thread& t : threads_) t.join();
  }

  // Fills a run of connection c with records numbered mark and hands it
  // over (this thread may deliver, or wait, meanwhile).
  void Hand(int c, int mark, int records = 1) {
    HandedRun* run = delivery_.DeliverUntilRoom(c);
    ASSERT_NE(run, nullptr);
    for (int i = 0; i < records; ++i) AddTransaction(*run, mark);
    delivery_.PublishAndDeliver(c);
  }
  // Runs a connection's data thread's steps on a thread of its own.
  std::thread::id Start(const std::function<void()>& steps) {
    threads_.emplace_back(steps);
    return threads_.back().get_id();
  }
  // A thread that hands a run over and holds it in delivery.
  std::thread::id StartDeliveringHeld(int c, int mark) {
    receiver_.HoldRun(mark);
    const std::thread::id id = Start([=] { Hand(c, mark); });
    receiver_.AwaitHeld();
    return id;
  }
  // The connections of the runs delivered, in order, and their marks.
  std::vector<int> Connections() {
    std::vector<int> connections;
    for (const auto& d : receiver_.Deliveries()) connections.push_back(d.connection);
    return connections;
  }
  std::vector<int> Marks() {
    std::vector<int> marks;
    for (const auto& d : receiver_.Deliveries()) marks.push_back(d.mark);
    return marks;
  }

  FakeReceiver receiver_;
  RunDelivery delivery_{receiver_};
  std::vector<std::thread> threads_;
};

// The interleaving that could leave a run handed over with no thread
// delivering and none about to: B finds A delivering, and A ends its
// delivery (its own runs done, B's not) before B waits. B must deliver its
// run itself rather than wait for a notification already gone.
TEST_F(RunDeliveryThreads, AThreadBehindADeliveryThatEndsUnseenDeliversItsOwnRuns) {
  std::atomic<bool> aDone{false};
  receiver_.HoldRun(1);
  Start([&] {
    Hand(kA, 1);
    aDone = true;
  });
  receiver_.AwaitHeld();
  std::atomic<bool> met{false};
  receiver_.onWaiting = [&](int c) {
    if (c != kB || met.exchange(true)) return;
    receiver_.Release();
    while (!aDone) std::this_thread::yield();
  };
  std::promise<bool> bDone;
  std::future<bool> b = bDone.get_future();
  const std::thread::id bThread = Start([&] {
    Hand(kB, 2);
    bDone.set_value(delivery_.DeliverUntilDone(kB));
  });
  ASSERT_EQ(b.wait_for(kPromptly), std::future_status::ready)
      << "connection 1 waits for a delivery that nobody makes";
  EXPECT_TRUE(b.get());
  EXPECT_TRUE(met.load()) << "the threads did not meet where they should";
  const std::vector<FakeReceiver::Delivered> delivered = receiver_.Deliveries();
  ASSERT_EQ(delivered.size(), 2u);
  EXPECT_EQ(delivered[1].mark, 2);
  EXPECT_EQ(delivered[1].thread, bThread);
}

// A producer whose ring is full while another thread delivers waits, and
// once that thread has delivered its own runs, delivers its runs itself.
TEST_F(RunDeliveryThreads, AFullRingMakesItsProducerDeliver) {
  StartDeliveringHeld(kA, 100);
  std::atomic<int> handed{0};
  const std::thread::id bThread = Start([&] {
    for (int mark = 1; mark <= RunDelivery::kRuns + 1; ++mark) {
      Hand(kB, mark);
      ++handed;
    }
  });
  // The ring takes kRuns; the next waits for room.
  while (handed < RunDelivery::kRuns) std::this_thread::yield();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(handed.load(), RunDelivery::kRuns) << "a run filled with the ring full";
  receiver_.Release();
  threads_.back().join();
  threads_.pop_back();
  const std::vector<FakeReceiver::Delivered> delivered = receiver_.Deliveries();
  ASSERT_EQ(delivered.size(), size_t(RunDelivery::kRuns) + 2);
  for (size_t i = 1; i < delivered.size(); ++i) {
    EXPECT_EQ(delivered[i].mark, int(i));
    EXPECT_EQ(delivered[i].thread, bThread) << "run " << i;
  }
}

// Runs waiting behind a delivery go out in turn, a connection's after
// another's, each connection's in the order handed over; a producer that
// waits finds its runs delivered, by whichever thread.
TEST_F(RunDeliveryThreads, RunsGoOutInTurnEachConnectionsInOrder) {
  StartDeliveringHeld(kC, 100);
  std::atomic<int> handed{0};
  std::promise<bool> aDone, bDone;
  Start([&] {
    for (int mark : {11, 12, 13}) Hand(kA, mark);
    ++handed;
    aDone.set_value(delivery_.DeliverUntilDone(kA));
  });
  Start([&] {
    for (int mark : {21, 22}) Hand(kB, mark);
    ++handed;
    bDone.set_value(delivery_.DeliverUntilDone(kB));
  });
  while (handed < 2) std::this_thread::yield();
  receiver_.Release();
  std::future<bool> a = aDone.get_future(), b = bDone.get_future();
  ASSERT_EQ(a.wait_for(kPromptly), std::future_status::ready);
  ASSERT_EQ(b.wait_for(kPromptly), std::future_status::ready);
  EXPECT_TRUE(a.get());
  EXPECT_TRUE(b.get());

  std::vector<int> marks = Marks();
  std::vector<int> connections = Connections();
  ASSERT_EQ(marks.size(), 6u);
  marks.erase(marks.begin());  // C's
  connections.erase(connections.begin());
  std::vector<int> ofA, ofB;
  for (int mark : marks) (mark < 20 ? ofA : ofB).push_back(mark);
  EXPECT_EQ(ofA, (std::vector<int>{11, 12, 13}));
  EXPECT_EQ(ofB, (std::vector<int>{21, 22}));
  // While both have runs waiting, neither goes twice in a row.
  for (size_t i = 1; i < 4; ++i)
    EXPECT_NE(connections[i], connections[i - 1]) << "delivery " << i;
}

// A decoder of n records without items, numbered 0, 1, 2 ...
class CountingDecoder : public RecordSink::Decoder {
 public:
  explicit CountingDecoder(int n) : m_n(n) {}
  bool underOneHold = false;      // a run's records decoded under one hold
  bool eachUnderItsLock = false;  // each record under the lock, as delivered
  bool Decode(MutexLock* lockEach, const RecordSink::Take& take) override {
    (lockEach == nullptr ? underOneHold : eachUnderItsLock) = true;
    while (m_next < m_n) {
      QLXDynData_DataFeed_Packet packet;
      std::memset(&packet, 0, sizeof packet);
      packet.nType = DFTYPE_TRANSACTION;
      packet.nRecord = m_next++;
      if (!take(packet)) return true;
    }
    return false;
  }

 private:
  const int m_n;
  int m_next = 0;
};

// A batch goes out in runs' worth of at most kMaxRecords, in order: as it
// is decoded while the delivery is free, handed over in runs (decoded under
// one hold of the store lock) while another thread delivers. Its last run
// says so (the pack-over notice counts the batch), even when the records
// end with a full run (then an empty one ends the batch).
TEST_F(RunDeliveryThreads, ABatchGoesOutInRunsTheLastOfWhichEndsIt) {
  const int kMax = int(HandedRun::kMaxRecords);
  MutexLock storeLock;
  MarketRun run;
  int held = 100;
  for (bool busy : {false, true}) {
    for (int records : {kMax / 2, 2 * kMax + 7, 2 * kMax}) {
      SCOPED_TRACE(testing::Message() << records << (busy ? ", another delivering" : ", free"));
      if (busy) StartDeliveringHeld(kB, ++held);
      const size_t before = receiver_.Deliveries().size();
      CountingDecoder decoder(records);
      delivery_.DeliverBatch(kA, run, storeLock, decoder);
      if (busy) {
        receiver_.Release();
        ASSERT_TRUE(delivery_.DeliverUntilDone(kA));
      }
      EXPECT_EQ(decoder.underOneHold, busy);
      EXPECT_EQ(decoder.eachUnderItsLock, !busy);
      std::vector<FakeReceiver::Delivered> runs;
      const std::vector<FakeReceiver::Delivered> all = receiver_.Deliveries();
      for (size_t i = before; i < all.size(); ++i)
        if (all[i].connection == kA) runs.push_back(all[i]);
      ASSERT_EQ(runs.size(), size_t(records / kMax + 1));
      size_t delivered = 0;
      for (size_t i = 0; i < runs.size(); ++i) {
        EXPECT_EQ(runs[i].asDecoded, !busy) << "run " << i;
        EXPECT_EQ(runs[i].endsBatch, i + 1 == runs.size()) << "run " << i;
        if (runs[i].records > 0) {
          EXPECT_EQ(runs[i].mark, int(delivered)) << "run " << i;
        }
        delivered += runs[i].records;
      }
      EXPECT_EQ(delivered, size_t(records));
    }
  }
}

// A close during a run stops it after the record in hand, refuses every run
// handed over after it, wakes the threads that wait with false; what was
// decoded and never delivered is counted, by connection: the rest of the run
// cut off (A), a run waiting (B), a run being filled as the close came (C).
TEST(RunDeliveryClose, StopsTheRunInHandRefusesWhatFollowsAndCountsWhatItLeft) {
  clienttest::LogLines log;
  FakeReceiver receiver;
  std::unique_ptr<RunDelivery> delivery(new RunDelivery(receiver));
  receiver.delivery = delivery.get();
  const auto hand = [&](int c, int mark, int records) {
    HandedRun* run = delivery->DeliverUntilRoom(c);
    ASSERT_NE(run, nullptr);
    for (int i = 0; i < records; ++i) AddTransaction(*run, mark);
    delivery->PublishAndDeliver(c);
  };
  receiver.HoldRun(1);
  std::thread a([&] { hand(kA, 1, 10); });
  receiver.AwaitHeld();
  std::promise<bool> bWaited;
  std::thread b([&] {
    hand(kB, 2, 1);
    bWaited.set_value(delivery->DeliverUntilDone(kB));
  });
  std::future<bool> bWaits = bWaited.get_future();
  HandedRun* filling = delivery->DeliverUntilRoom(kC);
  ASSERT_NE(filling, nullptr);
  for (int i = 0; i < 3; ++i) AddTransaction(*filling, 3);
  // B waits behind the held delivery.
  ASSERT_EQ(bWaits.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);

  delivery->Close();
  ASSERT_EQ(bWaits.wait_for(kPromptly), std::future_status::ready);
  EXPECT_FALSE(bWaits.get());
  delivery->PublishAndDeliver(kC);  // refused
  EXPECT_EQ(delivery->DeliverUntilRoom(kC), nullptr);
  a.join();
  b.join();
  const std::vector<FakeReceiver::Delivered> delivered = receiver.Deliveries();
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_EQ(delivered[0].records, 1u) << "the run went on past the record in hand";

  EXPECT_TRUE(log.Holding("decoded records not delivered").empty()) << "logged before the end";
  delivery.reset();
  for (const char* line : {"connection 0: 9 decoded records not delivered: the instance closed",
                           "connection 1: 1 decoded records not delivered: the instance closed",
                           "connection 2: 3 decoded records not delivered: the instance closed"})
    EXPECT_EQ(log.Count(line), 1) << line;
}

}  // namespace
