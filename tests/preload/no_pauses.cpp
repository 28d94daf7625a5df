// Preloaded into a built binary by tests that do not test the run's fixed
// pauses (2 s after each table, 10 s before the disconnect): a sleep of
// exactly 2 or 10 whole seconds returns at once; every other sleep is real.
// Nothing in the binaries sleeps those exact lengths but the pauses (the
// replica and load waits sleep their own shorter steps), so the runs are
// the same runs, only without the idle seconds. Linked into no test
// executable: tests/CMakeLists.txt builds it as a module of its own
// (tests/support/process.h: withoutFixedPauses).
#include <dlfcn.h>
#include <time.h>

namespace {

bool fixedPause(const timespec* request) {
  return request != nullptr && request->tv_nsec == 0 && (request->tv_sec == 2 || request->tv_sec == 10);
}

}  // namespace

extern "C" int nanosleep(const timespec* request, timespec* remaining) {
  if (fixedPause(request)) return 0;
  using Real = int (*)(const timespec*, timespec*);
  static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "nanosleep"));
  return real(request, remaining);
}

extern "C" int clock_nanosleep(clockid_t clock, int flags, const timespec* request, timespec* remaining) {
  if (flags == 0 && fixedPause(request)) return 0;
  using Real = int (*)(clockid_t, int, const timespec*, timespec*);
  static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "clock_nanosleep"));
  return real(clock, flags, request, remaining);
}
