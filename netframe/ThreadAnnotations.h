// Clang's thread-safety attributes, so that the compiler checks which lock
// guards what (-Wthread-safety). Other compilers see nothing. Public: the
// thread primitives a host compiles carry them.
#ifndef NETFRAME_THREADANNOTATIONS_H_
#define NETFRAME_THREADANNOTATIONS_H_

#if defined(__clang__)
#define QLX_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define QLX_THREAD_ANNOTATION(x)
#endif

#define QLX_CAPABILITY(name) QLX_THREAD_ANNOTATION(capability(name))
#define QLX_SCOPED_CAPABILITY QLX_THREAD_ANNOTATION(scoped_lockable)
#define QLX_GUARDED_BY(lock) QLX_THREAD_ANNOTATION(guarded_by(lock))
#define QLX_PT_GUARDED_BY(lock) QLX_THREAD_ANNOTATION(pt_guarded_by(lock))
#define QLX_ACQUIRED_BEFORE(...) QLX_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#define QLX_ACQUIRED_AFTER(...) QLX_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))
#define QLX_ACQUIRE(...) QLX_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define QLX_RELEASE(...) QLX_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define QLX_REQUIRES(...) QLX_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define QLX_EXCLUDES(...) QLX_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define QLX_RETURN_CAPABILITY(lock) QLX_THREAD_ANNOTATION(lock_returned(lock))
// After the call the analysis takes the lock as held: for a function that
// itself requires the same lock under another name.
#define QLX_ASSERT_CAPABILITY(lock) QLX_THREAD_ANNOTATION(assert_capability(lock))
// For the few functions whose locking the analysis cannot follow (a lock
// reached through another object); each says why where it is used.
#define QLX_NO_THREAD_SAFETY_ANALYSIS QLX_THREAD_ANNOTATION(no_thread_safety_analysis)

#endif  // NETFRAME_THREADANNOTATIONS_H_
