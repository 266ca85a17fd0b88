// Marks the calling thread as inside a user callback of an instance while
// the callback runs. User code runs on the library's threads only inside
// callbacks, so this tells the exported functions when they are called on
// one of an instance's own threads: there a close of that instance would
// wait for the very thread it runs on, and is refused.
#ifndef CLIENT_CALLBACKSCOPE_H_
#define CLIENT_CALLBACKSCOPE_H_

class CallbackScope {
 public:
  explicit CallbackScope(const void* handle) : m_pPrevious(t_pHandle) { t_pHandle = handle; }
  ~CallbackScope() { t_pHandle = m_pPrevious; }
  CallbackScope(const CallbackScope&) = delete;
  CallbackScope& operator=(const CallbackScope&) = delete;

  // The calling thread is inside a callback of the instance of handle.
  static bool Inside(const void* handle) { return handle != nullptr && t_pHandle == handle; }
  // The calling thread is inside a callback of any instance.
  static bool InsideAny() { return t_pHandle != nullptr; }

 private:
  static inline thread_local const void* t_pHandle = nullptr;
  const void* const m_pPrevious;
};

#endif  // CLIENT_CALLBACKSCOPE_H_
