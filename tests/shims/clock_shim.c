/* A stand-in for clock_gettime, preloaded into a test's child interpreter.
 *
 * Disarmed, every call goes to the C library. Armed, a call for
 * CLOCK_REALTIME fails with a chosen errno or returns a chosen reading;
 * other clocks, which the interpreter reads for itself, are never touched.
 * The test arms it through ctypes right around the call it checks. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <time.h>

enum { DISARMED, FAILING, FIXED };

static volatile int mode = DISARMED;
static int fail_errno;
static long long fixed_seconds;
static long fixed_nanos;

void moxen_shim_clock_fail(int code) {
  fail_errno = code;
  mode = FAILING;
}

void moxen_shim_clock_set(long long seconds, long nanos) {
  fixed_seconds = seconds;
  fixed_nanos = nanos;
  mode = FIXED;
}

void moxen_shim_clock_disarm(void) { mode = DISARMED; }

int clock_gettime(clockid_t id, struct timespec* ts) {
  static int (*real)(clockid_t, struct timespec*);
  if (id == CLOCK_REALTIME && mode == FAILING) {
    errno = fail_errno;
    return -1;
  }
  if (id == CLOCK_REALTIME && mode == FIXED) {
    ts->tv_sec = (time_t)fixed_seconds;
    ts->tv_nsec = fixed_nanos;
    return 0;
  }
  if (real == NULL) real = (int (*)(clockid_t, struct timespec*))dlsym(RTLD_NEXT, "clock_gettime");
  return real(id, ts);
}
