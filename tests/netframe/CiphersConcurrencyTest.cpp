// The ciphers used from several threads at once, as the receive threads of
// several connections do: every thread gets the answers a lone thread gets.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "netframe/RZDataChannelCtrl.h"

namespace {

typedef std::vector<unsigned char> Bytes;

struct Work {
  char key[24];
  Bytes plain;
  Bytes des;     // SafeDes answer computed alone
  Bytes des3;    // triple-DES answer computed alone
};

Bytes SafeDes(const Work& w) {
  Bytes out(w.plain.size());
  CRZDataChannelCtrl::RZSafeDesEncrypt(w.key, const_cast<unsigned char*>(w.plain.data()),
                                       int(w.plain.size()), out.data());
  return out;
}

Bytes TripleDes(const Work& w) {
  Bytes out(w.plain.size());
  CRZDataChannelCtrl::RZSafe3DesEncrypt(w.key, 24, const_cast<unsigned char*>(w.plain.data()),
                                        int(w.plain.size()), out.data());
  return out;
}

TEST(Ciphers, ThreadsDoNotShareKeys) {
  constexpr int kThreads = 4;
  std::vector<Work> work(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < 24; ++i) work[t].key[i] = char(t * 31 + i * 7);
    work[t].plain.resize(64);
    for (int i = 0; i < 64; ++i) work[t].plain[i] = static_cast<unsigned char>(t + i);
    work[t].des = SafeDes(work[t]);
    work[t].des3 = TripleDes(work[t]);
  }
  std::vector<int> mismatches(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 500; ++i) {
        mismatches[t] += SafeDes(work[t]) != work[t].des;
        mismatches[t] += TripleDes(work[t]) != work[t].des3;
        Bytes cipher = work[t].des, back(cipher.size());
        CRZDataChannelCtrl::RZSafeDesDecrypt(work[t].key, cipher.data(), int(cipher.size()), back.data());
        mismatches[t] += back != work[t].plain;
      }
    });
  for (auto& t : threads) t.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(mismatches[t], 0) << t;
}

}  // namespace
