// The resident memory of this process, for the benchmarks that report what
// the client holds: VmRSS (now) and VmHWM (the most since the last reset)
// from /proc/self/status, in MiB. StartMemoryRun gives freed heap back to
// the system and resets the high-water mark (/proc/self/clear_refs), so
// that a run's peak is its own even after other runs in the same process;
// where the reset is refused, the peak is the process's.
#ifndef BENCH_PROCESSMEMORY_H_
#define BENCH_PROCESSMEMORY_H_

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace benchmem {

struct ProcessMemory {
  double rssMib = 0;
  double peakMib = 0;
};

inline ProcessMemory ReadProcessMemory() {
  ProcessMemory m;
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    long kib = 0;
    if (std::sscanf(line.c_str(), "VmRSS: %ld kB", &kib) == 1) m.rssMib = double(kib) / 1024;
    if (std::sscanf(line.c_str(), "VmHWM: %ld kB", &kib) == 1) m.peakMib = double(kib) / 1024;
  }
  return m;
}

// The memory before a run, after the heap was trimmed and the peak reset.
inline ProcessMemory StartMemoryRun() {
  malloc_trim(0);
  std::ofstream("/proc/self/clear_refs") << "5";  // 5: reset the peak
  return ReadProcessMemory();
}

// The counters rss_mib and peak_rss_mib (now), and rss_before_mib.
inline void ReportMemory(benchmark::State& state, const ProcessMemory& before) {
  const ProcessMemory now = ReadProcessMemory();
  state.counters["rss_mib"] = now.rssMib;
  state.counters["peak_rss_mib"] = now.peakMib;
  state.counters["rss_before_mib"] = before.rssMib;
}

}  // namespace benchmem

#endif  // BENCH_PROCESSMEMORY_H_
