// The decoder's pool of item arrays with its receiver on another thread:
// arrays are taken on one thread and released on the other, and the pool is
// destroyed while the receiver still holds some. Under ThreadSanitizer a
// reuse not ordered after its release fails the test.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "QLSave/ItemArrayPool.h"

namespace {

constexpr size_t kBytes = 96;

// Arrays handed from the decoder's thread to the receiver's.
class Handover {
 public:
  void Put(unsigned char* array) {
    std::lock_guard<std::mutex> lock(mutex_);
    arrays_.push_back(array);
    ready_.notify_one();
  }
  unsigned char* Take() {
    std::unique_lock<std::mutex> lock(mutex_);
    ready_.wait(lock, [this] { return !arrays_.empty(); });
    unsigned char* array = arrays_.front();
    arrays_.pop_front();
    return array;
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<unsigned char*> arrays_;
};

TEST(ItemArrayPoolThreads, ReleasedOnTheReceiversThreadAndAfterThePool) {
  constexpr int kArrays = 20000;
  constexpr int kHeldPastThePool = 5;
  Handover handover;
  int wrong = 0;
  std::thread receiver([&] {
    std::vector<unsigned char*> held;
    for (int i = 0; i < kArrays; ++i) {
      unsigned char* array = handover.Take();
      for (size_t b = 0; b < kBytes; ++b) wrong += array[b] != static_cast<unsigned char>(i);
      if (i >= kArrays - kHeldPastThePool) {
        held.push_back(array);
      } else {
        ItemArrayPool::Release(array);
      }
    }
    handover.Take();  // the pool is gone
    for (unsigned char* array : held) ItemArrayPool::Release(array);
  });
  {
    ItemArrayPool pool;
    for (int i = 0; i < kArrays; ++i) {
      unsigned char* array = static_cast<unsigned char*>(pool.Take(kBytes));
      std::memset(array, static_cast<unsigned char>(i), kBytes);
      handover.Put(array);
    }
  }
  handover.Put(nullptr);
  receiver.join();
  EXPECT_EQ(wrong, 0);
}

}  // namespace
