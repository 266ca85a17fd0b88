// Checks for preconditions that only a programming error can break (never
// input from a peer): a failed check prints the condition and stops the
// process, in every build, rather than letting a copy run past a buffer.
#ifndef NETFRAME_FRAMEWORKASSERT_H_
#define NETFRAME_FRAMEWORKASSERT_H_

#include <cstdio>
#include <cstdlib>

[[noreturn]] inline void RZAssertFailed(const char* text, const char* file, int line) {
  std::fprintf(stderr, "Assertion failed: %s, file %s, line %d\n", text, file, line);
  std::abort();
}

// RZ_ASSERT(cond) reports the condition's own text; RZ_ASSERT_TEXT(cond,
// text) reports the given text.
#define RZ_ASSERT_TEXT(cond, text) \
  ((cond) ? (void)0 : RZAssertFailed((text), __FILE__, __LINE__))
#define RZ_ASSERT(cond) RZ_ASSERT_TEXT(cond, #cond)

#endif  // NETFRAME_FRAMEWORKASSERT_H_
