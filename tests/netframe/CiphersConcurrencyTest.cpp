// The ciphers used from several threads at once, as the receive threads of
// several connections do: every thread gets the answers a lone thread gets.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "netframe/RZDataChannelCtrl.h"
#include "netframe/rzfc_desfunction.h"
#include "tests/common/TestBytes.h"

namespace {

using testbytes::Bytes;

// Per-thread inputs plus reference answers computed on the main thread before any worker starts.
struct Work {
  char key[24];
  Bytes plain;
  Bytes des;     // SafeDes answer computed alone
  Bytes des3;    // triple-DES answer computed alone
};

Bytes SafeDes(const Work& w) {
  Bytes out(w.plain.size());
  // The cast is needed only because the call takes a non-const input pointer; the output has the
  // plain text's length.
  CRZDataChannelCtrl::RZSafeDesEncrypt(w.key, const_cast<unsigned char*>(w.plain.data()),
                                       int(w.plain.size()), out.data());
  return out;
}

Bytes TripleDes(const Work& w) {
  Bytes out(w.plain.size());
  // 24 is passed as the key length, the full three-key size of key.
  CRZDataChannelCtrl::RZSafe3DesEncrypt(w.key, 24, const_cast<unsigned char*>(w.plain.data()),
                                        int(w.plain.size()), out.data());
  return out;
}

TEST(Ciphers, ThreadsDoNotShareKeys) {
  constexpr int kThreads = 4;
  std::vector<Work> work(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    // The t * 31 term gives each thread different key bytes, so if one thread's key took effect in
    // another thread's call, that call's answer would no longer match its reference.
    for (int i = 0; i < 24; ++i) work[t].key[i] = char(t * 31 + i * 7);
    work[t].plain.resize(64);
    for (int i = 0; i < 64; ++i) work[t].plain[i] = static_cast<unsigned char>(t + i);
    // The references are computed serially, before any worker runs.
    work[t].des = SafeDes(work[t]);
    work[t].des3 = TripleDes(work[t]);
  }
  std::vector<int> mismatches(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 500; ++i) {
        // Each comparison adds 0 or 1, so mismatches counts wrong answers per thread.
        mismatches[t] += SafeDes(work[t]) != work[t].des;
        mismatches[t] += TripleDes(work[t]) != work[t].des3;
        // A fresh copy of the reference ciphertext is taken each round, because decryption writes
        // into its input, as the round-trip test in CiphersTest checks.
        Bytes cipher = work[t].des, back(cipher.size());
        CRZDataChannelCtrl::RZSafeDesDecrypt(work[t].key, cipher.data(), int(cipher.size()), back.data());
        mismatches[t] += back != work[t].plain;
      }
    });
  for (auto& t : threads) t.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(mismatches[t], 0) << t;
}

// Threads that make their first single-DES call together all set the DES unit
// up, and each keeps its own key in the unit's named calls.
TEST(Ciphers, FirstUseFromManyThreads) {
  constexpr int kThreads = 4;
  std::vector<Work> work(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < 8; ++i) work[t].key[i] = char(t * 17 + i * 5 + 1);
    work[t].plain.assign(8, static_cast<unsigned char>(t));
    // Reference answers come from dessetkey and endes directly, using only the first 8 key bytes
    // and one block.
    dessetkey(work[t].key);
    work[t].des.assign(work[t].plain.begin(), work[t].plain.end());
    endes(reinterpret_cast<char*>(work[t].des.data()));
  }
  // desdone and the cleared flag return the unit to its not-set-up state, so each thread's first
  // RZSafeDesEncrypt finds the flag unset.
  desdone();
  pub_bDesIniFlag = false;

  // A spin barrier: each thread decrements the counter and waits until all have, so their first
  // calls start together.
  std::atomic<int> waiting{kThreads};
  std::vector<int> mismatches(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      --waiting;
      while (waiting.load() > 0) std::this_thread::yield();
      Bytes cipher(8);
      // The result is not checked; this call exists to make the thread's first single-DES use
      // trigger setup.
      CRZDataChannelCtrl::RZSafeDesEncrypt(work[t].key, work[t].plain.data(), 8, cipher.data());
      for (int i = 0; i < 200; ++i) {
        // The key is set again before every block, so each endes must use this thread's key.
        dessetkey(work[t].key);
        Bytes block = work[t].plain;
        endes(reinterpret_cast<char*>(block.data()));
        mismatches[t] += block != work[t].des;
      }
    });
  for (auto& t : threads) t.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(mismatches[t], 0) << t;
  // After the racing setups the flag is set and the unit can still be released once.
  EXPECT_TRUE(pub_bDesIniFlag);
  EXPECT_EQ(desdone(), DES_OK);
}

}  // namespace
