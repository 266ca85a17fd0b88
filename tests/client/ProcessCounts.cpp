#include "tests/client/ProcessCounts.h"

#include <dirent.h>

#include "tests/common/WaitUntil.h"

namespace clienttest {

namespace {

// Entries of a /proc directory but "." and "..".
int EntriesOf(const char* path) {
  DIR* dir = opendir(path);
  if (dir == nullptr) return -1;
  int n = 0;
  while (const dirent* entry = readdir(dir))
    if (entry->d_name[0] != '.') ++n;
  closedir(dir);
  return n;
}

}  // namespace

int ThreadCount() { return EntriesOf("/proc/self/task"); }

// Less the descriptor the listing itself holds open.
int DescriptorCount() { return EntriesOf("/proc/self/fd") - 1; }

int AwaitAtMost(const std::function<int()>& count, int limit, int timeoutMs) {
  int n = 0;
  testwait::WaitUntil([&] { return (n = count()) <= limit; }, timeoutMs, 10);
  return n;
}

}  // namespace clienttest
