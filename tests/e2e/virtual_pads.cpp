// Game controllers for the end-to-end tests on X11: a library preloaded into the game
// (LD_PRELOAD) that plugs SDL virtual controllers into the game's own SDL and works
// their buttons and triggers from a script, so that SDL's whole controller path runs
// in the program under test: hot-plug events, the controller mapping, the events.
//
// It wraps SDL_InitSubSystem and SDL_Init: once SDL's joystick subsystem is up, a
// thread reads commands, one a line, from the FIFO named by PELOCADES_VIRTUAL_PADS
// (opened again whenever the writer closes it):
//   plug N                    a controller N plugged in (N: the test's own number);
//                             done once the game has opened it, when "plugged N" is
//                             appended to the file PELOCADES_VIRTUAL_PADS.ack
//   unplug N                  controller N unplugged
//   press N BUTTON            a button by SDL's name: a, b, x, y, back, start,
//   release N BUTTON          leftshoulder, rightshoulder, dpup, ...
//   axis N AXIS TRAVEL        a trigger (lefttrigger, righttrigger) at TRAVEL 0..1, or
//                             a stick axis (leftx, ...) at -1..1
// The commands after a plug wait for the game to open the controller (SDL gives an
// open controller only the changes made after it was opened; SDL_GameControllerOpen is
// wrapped to see it). Each takes effect at once in SDL's device state; the game reads it
// at its next look at the controllers, as it would a real device's. A line that makes no
// sense is written to standard error and skipped. The program itself knows nothing of
// this library.
#include <SDL.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>

namespace {

// SDL's own function, from the SDL the program loaded (which may be local to its
// module, out of reach of RTLD_NEXT).
template <typename F>
F real(const char* name) {
  void* sdl = dlopen("libSDL2-2.0.so.0", RTLD_NOW | RTLD_NOLOAD);
  if (!sdl) return nullptr;
  return reinterpret_cast<F>(dlsym(sdl, name));
}

struct Pad {
  SDL_JoystickID id = -1;
  SDL_Joystick* joystick = nullptr;
};

std::map<int, Pad> pads;
std::string ack_path;

// The instances the game has opened as controllers.
std::mutex opened_mutex;
std::condition_variable opened_changed;
std::set<SDL_JoystickID> opened;

bool wait_opened(SDL_JoystickID id) {
  std::unique_lock lk(opened_mutex);
  return opened_changed.wait_for(lk, std::chrono::seconds(20), [&] { return opened.count(id) > 0; });
}

void acknowledge(const std::string& line) {
  if (FILE* f = std::fopen(ack_path.c_str(), "a")) {
    std::fprintf(f, "%s\n", line.c_str());
    std::fclose(f);
  }
}

// The device index of an instance: it shifts as devices come and go.
int device_index(SDL_JoystickID id) {
  for (int i = 0; i < SDL_NumJoysticks(); ++i)
    if (SDL_JoystickGetDeviceInstanceID(i) == id) return i;
  return -1;
}

Sint16 axis_value(SDL_GameControllerAxis axis, double travel) {
  // A virtual controller's triggers run from -32768 (at rest) to 32767 (pulled fully).
  const bool trigger = axis == SDL_CONTROLLER_AXIS_TRIGGERLEFT || axis == SDL_CONTROLLER_AXIS_TRIGGERRIGHT;
  const double v = trigger ? -32768.0 + travel * 65535.0 : travel * 32767.0;
  return static_cast<Sint16>(v < -32768.0 ? -32768.0 : v > 32767.0 ? 32767.0 : v);
}

bool plug(int n) {
  if (pads.count(n)) return false;
  SDL_VirtualJoystickDesc desc{};
  desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
  desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
  desc.naxes = SDL_CONTROLLER_AXIS_MAX;
  desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
  const std::string name = "Test controller " + std::to_string(n);
  desc.name = name.c_str();
  const int index = SDL_JoystickAttachVirtualEx(&desc);
  if (index < 0) return false;
  Pad p;
  p.joystick = SDL_JoystickOpen(index);
  if (!p.joystick) return false;
  p.id = SDL_JoystickInstanceID(p.joystick);
  SDL_JoystickSetVirtualAxis(p.joystick, SDL_CONTROLLER_AXIS_TRIGGERLEFT, -32768);
  SDL_JoystickSetVirtualAxis(p.joystick, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, -32768);
  pads[n] = p;
  if (!wait_opened(p.id)) {
    SDL_SetError("the game did not open the controller within 20 s");
    return false;
  }
  acknowledge("plugged " + std::to_string(n));
  return true;
}

bool unplug(int n) {
  const auto it = pads.find(n);
  if (it == pads.end()) return false;
  const int index = device_index(it->second.id);
  const bool ok = index >= 0 && SDL_JoystickDetachVirtual(index) == 0;
  SDL_JoystickClose(it->second.joystick);
  pads.erase(it);
  return ok;
}

bool run(const std::string& line) {
  std::istringstream in(line);
  std::string verb, what;
  int n = 0;
  if (!(in >> verb >> n)) return false;
  if (verb == "plug") return plug(n);
  if (verb == "unplug") return unplug(n);
  const auto it = pads.find(n);
  if (it == pads.end() || !(in >> what)) return false;
  SDL_Joystick* j = it->second.joystick;
  if (verb == "press" || verb == "release") {
    const SDL_GameControllerButton b = SDL_GameControllerGetButtonFromString(what.c_str());
    return b != SDL_CONTROLLER_BUTTON_INVALID &&
           SDL_JoystickSetVirtualButton(j, b, verb == "press" ? SDL_PRESSED : SDL_RELEASED) == 0;
  }
  double travel = 0;
  if (verb == "axis" && in >> travel) {
    const SDL_GameControllerAxis a = SDL_GameControllerGetAxisFromString(what.c_str());
    return a != SDL_CONTROLLER_AXIS_INVALID &&
           SDL_JoystickSetVirtualAxis(j, a, axis_value(a, travel)) == 0;
  }
  return false;
}

void read_script(std::string path) {
  for (;;) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);  // waits for a writer
    if (fd < 0) return;
    std::string pending;
    char buf[256];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) {
      pending.append(buf, static_cast<std::size_t>(n));
      std::size_t end;
      while ((end = pending.find('\n')) != std::string::npos) {
        const std::string line = pending.substr(0, end);
        pending.erase(0, end + 1);
        if (!line.empty() && !run(line))
          std::fprintf(stderr, "virtual pads: cannot do \"%s\": %s\n", line.c_str(), SDL_GetError());
      }
    }
    close(fd);
  }
}

void start_once() {
  static std::once_flag once;
  if (!SDL_WasInit(SDL_INIT_JOYSTICK)) return;
  std::call_once(once, [] {
    const char* path = std::getenv("PELOCADES_VIRTUAL_PADS");
    if (!path || !*path) return;
    ack_path = std::string(path) + ".ack";
    std::thread(read_script, std::string(path)).detach();
  });
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int SDL_InitSubSystem(Uint32 flags) {
  static const auto init = real<int (*)(Uint32)>("SDL_InitSubSystem");
  const int r = init ? init(flags) : -1;
  if (r == 0) start_once();
  return r;
}

__attribute__((visibility("default"))) SDL_GameController* SDL_GameControllerOpen(int index) {
  static const auto open = real<SDL_GameController* (*)(int)>("SDL_GameControllerOpen");
  SDL_GameController* c = open ? open(index) : nullptr;
  if (c) {
    {
      std::lock_guard lk(opened_mutex);
      opened.insert(SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(c)));
    }
    opened_changed.notify_all();
  }
  return c;
}

__attribute__((visibility("default"))) int SDL_Init(Uint32 flags) {
  static const auto init = real<int (*)(Uint32)>("SDL_Init");
  const int r = init ? init(flags) : -1;
  if (r == 0) start_once();
  return r;
}

}  // extern "C"
