// Whether the screen lock is free, for the tests and the fuzz targets; no GoogleTest
// here, so that the fuzz targets can include it.
#pragma once

#include <pthread.h>

#include <mutex>

#include "platform.h"

namespace core {
std::mutex& screen_mutex();  // the screen lock's own mutex (core.h)
}

namespace test_support {

// True when no thread holds the screen lock, the calling thread included. It goes
// through pthread_mutex_trylock on the lock's own mutex: POSIX defines a trylock on a
// mutex that the caller itself holds (it fails with EBUSY), which std::mutex::try_lock
// leaves undefined, and a lock left held by the thread that asks is just the fault
// this looks for.
inline bool screen_lock_is_free() {
  pthread_mutex_t* m = core::screen_mutex().native_handle();
  if (pthread_mutex_trylock(m) != 0) return false;
  pthread_mutex_unlock(m);
  return true;
}

}  // namespace test_support
