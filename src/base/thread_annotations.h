// Clang thread-safety annotations; empty for other compilers.
#pragma once

#if defined(__clang__)
#define LGV_TSA(x) __attribute__((x))
#else
// The argument vanishes here, so other compilers never see the attribute names.
#define LGV_TSA(x)
#endif

#define LGV_CAPABILITY(x) LGV_TSA(capability(x))
#define LGV_SCOPED_CAPABILITY LGV_TSA(scoped_lockable)
#define LGV_GUARDED_BY(x) LGV_TSA(guarded_by(x))
// Covers the data a pointer leads to; LGV_GUARDED_BY covers the pointer itself.
#define LGV_PT_GUARDED_BY(x) LGV_TSA(pt_guarded_by(x))
#define LGV_REQUIRES(...) LGV_TSA(requires_capability(__VA_ARGS__))
#define LGV_ACQUIRE(...) LGV_TSA(acquire_capability(__VA_ARGS__))
#define LGV_RELEASE(...) LGV_TSA(release_capability(__VA_ARGS__))
#define LGV_EXCLUDES(...) LGV_TSA(locks_excluded(__VA_ARGS__))
#define LGV_RETURN_CAPABILITY(x) LGV_TSA(lock_returned(x))
// Stops checking inside the function's body only; callers must still meet its LGV_REQUIRES.
#define LGV_NO_THREAD_SAFETY_ANALYSIS LGV_TSA(no_thread_safety_analysis)
