// What each C++ example does as a host before and around its use of the
// library: it sets glog up itself, and it runs for a given time or until it is
// interrupted.
//
// The library logs through glog. When the host has not set glog up by the
// time of its first open, the library does: every line into files named
// ./log/QLXAPI3_* (it does not create ./log), warnings and errors also on
// standard error, in colour. A host that sets glog up first keeps its own
// set-up for the library's lines too. Here: every line into files under a
// directory the program creates, only errors on standard error.
#ifndef EXAMPLES_EXAMPLEHOST_H_
#define EXAMPLES_EXAMPLEHOST_H_

#include <glog/logging.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <thread>

// Creates the directory, points glog at it and starts glog, before any call
// into the library. program must stay valid (glog keeps the pointer): argv[0].
inline bool SetUpHostLogging(const char* program, const char* directory) {
  if (mkdir(directory, 0755) != 0 && errno != EEXIST) {
    std::perror(directory);
    return false;
  }
  FLAGS_log_dir = directory;
  FLAGS_logbufsecs = 0;  // each line is in the file as soon as it is logged
  FLAGS_stderrthreshold = google::GLOG_ERROR;
  FLAGS_colorlogtostderr = false;
  google::InitGoogleLogging(program);
  return true;
}

// Set by SIGINT or SIGTERM (Ctrl-C): the example stops waiting and closes.
inline volatile std::sig_atomic_t& StopRequested() {
  static volatile std::sig_atomic_t stop = 0;
  return stop;
}

inline void OnStopSignal(int) { StopRequested() = 1; }

// Standard output line by line, so that the lines printed on the library's
// threads come out whole and at once; Ctrl-C ends the run cleanly.
inline void PrepareConsole() {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  std::signal(SIGINT, OnStopSignal);
  std::signal(SIGTERM, OnStopSignal);
}

// Waits the given time, or less when a stop was requested; false then.
inline bool WaitSeconds(double seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!StopRequested() && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  return !StopRequested();
}

#endif  // EXAMPLES_EXAMPLEHOST_H_
