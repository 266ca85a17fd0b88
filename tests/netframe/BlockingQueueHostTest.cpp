// The public queue header as a host uses it: included first and alone, built
// with only the project root and APR on the include path, and linked against
// the shared library (which exports APRInitialize and isAPRIni).
#include "netframe/BlockingQueue.h"

#include <gtest/gtest.h>

#include <thread>

#include "client/ByteBuff.h"

namespace {

TEST(HostBlockingQueue, CarriesFramesBetweenThreads) {
  BlockingQueue<ByteBuff> q;
  std::thread producer([&q] {
    for (int i = 1; i <= 1000; ++i) {
      ByteBuff frame(new char[i], i);
      ByteBuff dropped;
      if (q.putDroppingOldest(frame, 100, &dropped)) delete[] dropped.pData;
    }
  });
  int last = 0;
  while (last < 1000) {
    ByteBuff frame = q.take();
    EXPECT_GT(frame.nLen, last);
    last = frame.nLen;
    delete[] frame.pData;
  }
  producer.join();
  EXPECT_EQ(q.size(), 0u);
  EXPECT_TRUE(isAPRIni.load());
}

}  // namespace
