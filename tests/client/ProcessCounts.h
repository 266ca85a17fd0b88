// The threads and open descriptors of this process, read from /proc/self, for
// tests that check a client leaves none behind. The framework's receive
// threads end by themselves once their socket is shut, so a test waits for
// the counts to come back down.
#ifndef TESTS_CLIENT_PROCESSCOUNTS_H_
#define TESTS_CLIENT_PROCESSCOUNTS_H_

#include <functional>

namespace clienttest {

int ThreadCount();
int DescriptorCount();

// Waits (up to timeoutMs) until count() is at most limit; the last count.
int AwaitAtMost(const std::function<int()>& count, int limit, int timeoutMs = 5000);

}  // namespace clienttest

#endif  // TESTS_CLIENT_PROCESSCOUNTS_H_
