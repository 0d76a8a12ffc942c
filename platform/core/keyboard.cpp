// The key-state table and the key buffer.
#include "core.h"

using core::state;

namespace core {

// Null means no hook. Both readers call it before taking the screen lock, and key_down does so
// even for codes out of range.
void (*key_call_hook)(ProgramCall call, int arg) = nullptr;

// Takes no lock itself: the input reports that lead here are made with the screen lock held.
void push_entry(const std::string& entry) {
  State& s = state();
  if (s.buffer_count == KEY_BUFFER_SIZE) {  // full: the oldest entry gives way
    s.buffer_head = (s.buffer_head + 1) % KEY_BUFFER_SIZE;
    --s.buffer_count;
  }
  // The ring wraps: with the head in the last slot and one entry waiting, the new one lands in
  // slot 0.
  s.buffer[(s.buffer_head + s.buffer_count) % KEY_BUFFER_SIZE] = entry;
  ++s.buffer_count;
}

}  // namespace core

bool key_down(int scan_code) {
  if (core::key_call_hook) core::key_call_hook(core::ProgramCall::KeyDown, scan_code);
  if (scan_code < 0 || scan_code > 127) return false;
  std::lock_guard lk(screen_lock());
  return state().keys[scan_code];
}

std::string read_key() {
  if (core::key_call_hook) core::key_call_hook(core::ProgramCall::ReadKey, 0);
  std::lock_guard lk(screen_lock());
  core::State& s = state();
  // Never waits for a key; an empty string means nothing was buffered.
  if (s.buffer_count == 0) return {};
  std::string entry = std::move(s.buffer[s.buffer_head]);
  // A moved-from string has unspecified contents, so the slot is emptied explicitly.
  s.buffer[s.buffer_head].clear();
  s.buffer_head = (s.buffer_head + 1) % KEY_BUFFER_SIZE;
  --s.buffer_count;
  return entry;
}
