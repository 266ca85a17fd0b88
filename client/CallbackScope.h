// Marks the calling thread as inside a user callback of an instance while
// the callback runs. User code runs on the library's threads only inside
// callbacks, so this tells the exported functions when they are called on
// one of an instance's own threads, which a close of that instance waits
// for (OpenManager.h: closes made from callbacks).
#ifndef CLIENT_CALLBACKSCOPE_H_
#define CLIENT_CALLBACKSCOPE_H_

#include "client/QLXAPI.h"

class CallbackScope {
 public:
  explicit CallbackScope(QLX_HANDLE handle) : m_pPrevious(t_pHandle) { t_pHandle = handle; }
  ~CallbackScope() { t_pHandle = m_pPrevious; }
  CallbackScope(const CallbackScope&) = delete;
  CallbackScope& operator=(const CallbackScope&) = delete;

  // The instance of the callback the calling thread is inside, or null.
  static QLX_HANDLE Current() { return t_pHandle; }
  // The calling thread is inside a callback of any instance.
  static bool InsideAny() { return t_pHandle != nullptr; }

 private:
  static inline thread_local QLX_HANDLE t_pHandle = nullptr;
  const QLX_HANDLE m_pPrevious;
};

#endif  // CLIENT_CALLBACKSCOPE_H_
