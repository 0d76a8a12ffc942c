// seconds_now() on a POSIX system: the monotonic clock, which counts from system start
// on Linux and never steps.
#include <time.h>

#include "platform.h"

double seconds_now() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}
