// What every backend on a POSIX system does alike: the end signals taken from the
// start, the plain pause, and an end whose status tells a signal that came meanwhile.
// A POSIX backend derives from this instead of core::Backend.
#pragma once

#include <chrono>
#include <thread>

#include "backend.h"
#include "ending.h"

class PosixBackend : public core::Backend {
 public:
  // A backend that has more to ready calls this too, before any thread starts.
  void init() override { install_end_signals(core::close_window_within); }
  void pause(int ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
  [[noreturn]] void exit_process(int status) override { exit_unless_signalled(status); }
};
