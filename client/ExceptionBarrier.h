// Keeps C++ exceptions inside the library: what the public entry points run
// goes through Guarded, which logs an exception with the entry's name and
// answers onError() instead.
#ifndef CLIENT_EXCEPTIONBARRIER_H_
#define CLIENT_EXCEPTIONBARRIER_H_

#include <glog/logging.h>

#include <exception>

template <class F, class E>
auto Guarded(const char* pszEntry, E onError, F body) -> decltype(body()) {
  try {
    return body();
  } catch (const std::exception& e) {
    LOG(ERROR) << pszEntry << ": " << e.what();
  } catch (...) {
    LOG(ERROR) << pszEntry << ": unknown exception";
  }
  return onError();
}

#endif  // CLIENT_EXCEPTIONBARRIER_H_
