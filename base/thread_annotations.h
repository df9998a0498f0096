// Lock annotations that clang's -Wthread-safety analysis checks: which lock
// guards a field, which functions need a lock held or must not be called with
// it held. Other compilers ignore them.
#pragma once

#if defined(__clang__)
#define VESSA_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define VESSA_THREAD_ANNOTATION(x)
#endif

// A type that is a lock.
#define CAPABILITY(name) VESSA_THREAD_ANNOTATION(capability(name))
// An object that holds a lock from its construction to its destruction.
#define SCOPED_CAPABILITY VESSA_THREAD_ANNOTATION(scoped_lockable)
// A field read and written only with the lock held.
#define GUARDED_BY(lock) VESSA_THREAD_ANNOTATION(guarded_by(lock))
// A function that takes or gives back the lock.
#define ACQUIRE(...) VESSA_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) VESSA_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
// A function called only with the lock held.
#define REQUIRES(...) VESSA_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
// A function never called with the lock held (it takes it itself).
#define EXCLUDES(...) VESSA_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
