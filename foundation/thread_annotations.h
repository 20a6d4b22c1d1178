// Clang's thread-safety attributes: which lock guards a member, which lock a
// function needs held or must not hold, what a lock or scoped guard takes and
// leaves. Clang checks them with -Wthread-safety (the clang build turns it on
// for the unit's sources); on every other compiler they expand to nothing.
#pragma once

#if defined(__clang__)
#define ZARNI_THREAD_ATTRIBUTE(x) __attribute__((x))
#else
#define ZARNI_THREAD_ATTRIBUTE(x)
#endif

// On a class: it is a lock (a capability) / a guard that holds one for its scope.
#define CAPABILITY(name) ZARNI_THREAD_ATTRIBUTE(capability(name))
#define SCOPED_CAPABILITY ZARNI_THREAD_ATTRIBUTE(scoped_lockable)

// On a data member: read and written only with the lock held.
#define GUARDED_BY(lock) ZARNI_THREAD_ATTRIBUTE(guarded_by(lock))
#define PT_GUARDED_BY(lock) ZARNI_THREAD_ATTRIBUTE(pt_guarded_by(lock))

// On a function: the caller holds the lock / must not hold it.
#define REQUIRES(...) ZARNI_THREAD_ATTRIBUTE(requires_capability(__VA_ARGS__))
#define EXCLUDES(...) ZARNI_THREAD_ATTRIBUTE(locks_excluded(__VA_ARGS__))

// On a function: it takes / leaves the lock (no argument: the object itself).
#define ACQUIRE(...) ZARNI_THREAD_ATTRIBUTE(acquire_capability(__VA_ARGS__))
#define RELEASE(...) ZARNI_THREAD_ATTRIBUTE(release_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) ZARNI_THREAD_ATTRIBUTE(try_acquire_capability(__VA_ARGS__))

// On a function the analysis cannot follow (a guard whose section changes at
// run time); every use says why.
#define NO_THREAD_SAFETY_ANALYSIS ZARNI_THREAD_ATTRIBUTE(no_thread_safety_analysis)
