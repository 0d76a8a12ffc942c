// The floor that bench/wayland.py measures the native Wayland backend against: a bare
// Wayland client with the same window (libdecor's frame, 640 x 480, two wl_shm
// buffers) and the same presents, on one thread: a 10 ms loop waiting on the display's
// socket, and while Space is held a 17-row band (the game's score readout) changed
// and presented every 100 ms, as the game's readout changes. A marker on the row the latency probe watches shows while
// Space is held, so that press-to-picture can be timed here too. Esc ends it.
//
// With `--look 25` the marker changes only when a look every 25 ms finds Space changed,
// as the game's main loop looks at Space every 25 ms: the floor of press-to-picture
// for a program that samples the key as the game does.
//
// With `--loop 25` a second thread wakes every 25 ms and does nothing else: the least a
// program costs whose own thread loops every 25 ms beside a 10 ms refresh thread, as the
// game's two threads do (the floor of the game's CPU).
//
// The picture: blue, with a yellow ring one pixel wide at its edge, so that a test can
// find it on the compositor's output.
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <libdecor.h>

namespace {

constexpr int WIDTH = 640;
constexpr int HEIGHT = 480;
constexpr std::uint32_t BLUE = 0x0000AA;
constexpr std::uint32_t YELLOW = 0xFFFF55;
// The row and span of the game's pressed key-top front edge, where the probe looks.
constexpr int MARK_Y = 328;
constexpr int MARK_X0 = 128;
constexpr int MARK_X1 = 512;
// The game's score readout: rows 26 to 42, changed every 100 ms during a hold (the score
// counts tenths of a second; the game presents only the rows that changed).
constexpr int BAND_Y = 26;
constexpr int BAND_ROWS = 17;
constexpr auto PERIOD = std::chrono::milliseconds(10);
constexpr auto BAND_PERIOD = std::chrono::milliseconds(100);
constexpr std::uint32_t KEY_ESC = 1;
constexpr std::uint32_t KEY_SPACE = 57;

using Clock = std::chrono::steady_clock;

struct Buffer {
  wl_buffer* buffer = nullptr;
  std::uint32_t* pixels = nullptr;
  bool busy = false;
};

struct Floor {
  wl_display* display = nullptr;
  wl_compositor* compositor = nullptr;
  wl_shm* shm = nullptr;
  wl_seat* seat = nullptr;
  wl_keyboard* keyboard = nullptr;
  wl_surface* surface = nullptr;
  libdecor* decor = nullptr;
  libdecor_frame* frame = nullptr;
  bool configured = false;
  bool running = true;
  bool space = false;
  bool marker = false;  // the marker shown
  int look_ms = 0;      // 0: the marker follows the key at once
  Buffer buffers[2];
  Buffer* attached = nullptr;
  std::uint32_t picture[HEIGHT][WIDTH] = {};
  bool stale[2][HEIGHT] = {};
  bool damaged[HEIGHT] = {};
  int band_step = 0;
  bool pending = false;  // a present waits for a buffer
};

Floor f;

void mark(int y) {
  f.damaged[y] = true;
  f.stale[0][y] = f.stale[1][y] = true;
}

// The same present as the game's backend: the free buffer gets the rows it lacks,
// only the changed rows are damaged.
void present() {
  if (!f.configured) return;
  int i = -1;
  for (int c = 0; c < 2; ++c)
    if (!f.buffers[c].busy && (i < 0 || &f.buffers[c] != f.attached)) i = c;
  f.pending = i < 0;  // both in the compositor's hands: again once one comes back
  if (i < 0) return;
  Buffer& b = f.buffers[i];
  for (int y = 0; y < HEIGHT; ++y) {
    if (!f.stale[i][y]) continue;
    std::memcpy(b.pixels + y * WIDTH, f.picture[y], WIDTH * 4);
    f.stale[i][y] = false;
  }
  wl_surface_attach(f.surface, b.buffer, 0, 0);
  for (int y = 0; y < HEIGHT;) {
    if (!f.damaged[y]) {
      ++y;
      continue;
    }
    int end = y;
    while (end < HEIGHT && f.damaged[end]) f.damaged[end++] = false;
    wl_surface_damage_buffer(f.surface, 0, y, WIDTH, end - y);
    y = end;
  }
  wl_surface_commit(f.surface);
  b.busy = true;
  f.attached = &b;
}

void show_marker(bool on) {
  f.marker = on;
  for (int x = MARK_X0; x <= MARK_X1; ++x) f.picture[MARK_Y][x] = on ? YELLOW : BLUE;
  mark(MARK_Y);
  present();
}

void step_band() {
  // A moving stripe, as the readout's digits change.
  ++f.band_step;
  for (int j = 0; j < BAND_ROWS; ++j)
    for (int x = 4; x < 104; ++x)
      f.picture[BAND_Y + j][x] = ((x + f.band_step) / 10) % 2 ? YELLOW : BLUE;
  for (int j = 0; j < BAND_ROWS; ++j) mark(BAND_Y + j);
  present();
}

void on_release(void* data, wl_buffer*) {
  static_cast<Buffer*>(data)->busy = false;
  if (f.pending) present();
}
const wl_buffer_listener buffer_listener{on_release};

void on_keymap(void*, wl_keyboard*, std::uint32_t, std::int32_t fd, std::uint32_t) { close(fd); }
void on_enter(void*, wl_keyboard*, std::uint32_t, wl_surface*, wl_array*) {}
void on_leave(void*, wl_keyboard*, std::uint32_t, wl_surface*) {
  if (f.space) show_marker(false);
  f.space = false;
}
void on_key(void*, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t key,
            std::uint32_t state) {
  const bool down = state == WL_KEYBOARD_KEY_STATE_PRESSED;
  if (key == KEY_ESC && down) f.running = false;
  if (key == KEY_SPACE && down != f.space) {
    f.space = down;
    if (f.look_ms == 0) show_marker(down);
  }
}
void on_modifiers(void*, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t,
                  std::uint32_t) {}
void on_repeat(void*, wl_keyboard*, std::int32_t, std::int32_t) {}
const wl_keyboard_listener keyboard_listener{on_keymap, on_enter,     on_leave,
                                             on_key,    on_modifiers, on_repeat};

void on_caps(void*, wl_seat* seat, std::uint32_t caps) {
  if ((caps & WL_SEAT_CAPABILITY_KEYBOARD) && !f.keyboard) {
    f.keyboard = wl_seat_get_keyboard(seat);
    wl_keyboard_add_listener(f.keyboard, &keyboard_listener, nullptr);
  }
}
void on_seat_name(void*, wl_seat*, const char*) {}
const wl_seat_listener seat_listener{on_caps, on_seat_name};

void on_global(void*, wl_registry* r, std::uint32_t name, const char* iface, std::uint32_t v) {
  if (std::strcmp(iface, wl_compositor_interface.name) == 0)
    f.compositor =
        static_cast<wl_compositor*>(wl_registry_bind(r, name, &wl_compositor_interface, 4));
  else if (std::strcmp(iface, wl_shm_interface.name) == 0)
    f.shm = static_cast<wl_shm*>(wl_registry_bind(r, name, &wl_shm_interface, 1));
  else if (std::strcmp(iface, wl_seat_interface.name) == 0 && !f.seat) {
    f.seat = static_cast<wl_seat*>(wl_registry_bind(r, name, &wl_seat_interface, v < 5 ? v : 5));
    wl_seat_add_listener(f.seat, &seat_listener, nullptr);
  }
}
void on_global_remove(void*, wl_registry*, std::uint32_t) {}
const wl_registry_listener registry_listener{on_global, on_global_remove};

void on_configure(libdecor_frame* frame, libdecor_configuration* configuration, void*) {
  libdecor_state* st = libdecor_state_new(WIDTH, HEIGHT);
  libdecor_frame_commit(frame, st, configuration);
  libdecor_state_free(st);
  if (!f.configured) {
    f.configured = true;
    for (int y = 0; y < HEIGHT; ++y) mark(y);
    present();
  } else {
    wl_surface_commit(f.surface);
  }
}
void on_close(libdecor_frame*, void*) { f.running = false; }
void on_commit(libdecor_frame*, void*) { wl_surface_commit(f.surface); }
void on_dismiss(libdecor_frame*, const char*, void*) {}
libdecor_frame_interface frame_listener{on_configure, on_close, on_commit, on_dismiss, {}, {}, {},
                                        {},           {},       {},        {},         {}, {}, {}};
void on_error(libdecor*, libdecor_error, const char*) { f.running = false; }
libdecor_interface decor_listener{on_error, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}};

bool make_buffers() {
  const std::size_t size = std::size_t{WIDTH} * HEIGHT * 4;
  const int fd = memfd_create("floor", MFD_CLOEXEC);
  if (fd < 0 || ftruncate(fd, static_cast<off_t>(2 * size)) != 0) return false;
  void* map = mmap(nullptr, 2 * size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (map == MAP_FAILED) return false;
  wl_shm_pool* pool = wl_shm_create_pool(f.shm, fd, static_cast<std::int32_t>(2 * size));
  for (int i = 0; i < 2; ++i) {
    f.buffers[i].buffer =
        wl_shm_pool_create_buffer(pool, static_cast<std::int32_t>(i * size), WIDTH, HEIGHT,
                                  WIDTH * 4, WL_SHM_FORMAT_XRGB8888);
    f.buffers[i].pixels = reinterpret_cast<std::uint32_t*>(static_cast<char*>(map) + i * size);
    wl_buffer_add_listener(f.buffers[i].buffer, &buffer_listener, &f.buffers[i]);
  }
  wl_shm_pool_destroy(pool);
  close(fd);
  return true;
}

// Waits on the socket until `deadline`, then dispatches what came.
bool wait_and_dispatch(Clock::time_point deadline) {
  while (wl_display_prepare_read(f.display) != 0)
    if (wl_display_dispatch_pending(f.display) < 0) return false;
  wl_display_flush(f.display);
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
  pollfd p{wl_display_get_fd(f.display), POLLIN, 0};
  if (poll(&p, 1, left.count() > 0 ? static_cast<int>(left.count()) : 0) > 0) {
    if (wl_display_read_events(f.display) < 0) return false;
  } else {
    wl_display_cancel_read(f.display);
  }
  return wl_display_dispatch_pending(f.display) >= 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--look") == 0) f.look_ms = std::atoi(argv[2]);
  std::atomic<bool> looping{argc == 3 && std::strcmp(argv[1], "--loop") == 0};
  std::thread loop;
  if (looping) {
    const auto every = std::chrono::milliseconds(std::atoi(argv[2]));
    loop = std::thread([&looping, every] {
      while (looping.load(std::memory_order_relaxed)) std::this_thread::sleep_for(every);
    });
  }
  f.display = wl_display_connect(nullptr);
  if (!f.display) return 1;
  wl_registry* registry = wl_display_get_registry(f.display);
  wl_registry_add_listener(registry, &registry_listener, nullptr);
  if (wl_display_roundtrip(f.display) < 0 || !f.compositor || !f.shm) return 1;
  if (!make_buffers()) return 1;
  for (auto& row : f.picture)
    for (auto& p : row) p = BLUE;
  for (int x = 0; x < WIDTH; ++x) f.picture[0][x] = f.picture[HEIGHT - 1][x] = YELLOW;
  for (int y = 0; y < HEIGHT; ++y) f.picture[y][0] = f.picture[y][WIDTH - 1] = YELLOW;
  f.surface = wl_compositor_create_surface(f.compositor);
  f.decor = libdecor_new(f.display, &decor_listener);
  f.frame = libdecor_decorate(f.decor, f.surface, &frame_listener, nullptr);
  libdecor_frame_set_app_id(f.frame, "pelocades-floor");
  libdecor_frame_set_title(f.frame, "Pelocades floor");
  libdecor_frame_set_min_content_size(f.frame, WIDTH, HEIGHT);
  libdecor_frame_set_max_content_size(f.frame, WIDTH, HEIGHT);
  libdecor_frame_map(f.frame);

  auto next = Clock::now() + PERIOD;
  auto next_band = Clock::now();
  auto next_look = Clock::now();
  const auto look = std::chrono::milliseconds(f.look_ms);
  while (f.running) {
    const auto deadline = f.look_ms > 0 && next_look < next ? next_look : next;
    if (!wait_and_dispatch(deadline)) return 1;
    const auto now = Clock::now();
    if (f.look_ms > 0 && now >= next_look) {
      if (f.space != f.marker) show_marker(f.space);
      next_look += look;
      if (next_look <= now) next_look = now + look;
    }
    if (now >= next) {
      next += PERIOD;
      if (next <= now) next = now + PERIOD;
      if (f.space && now >= next_band) {
        step_band();
        next_band = now + BAND_PERIOD;
      }
    }
    wl_display_flush(f.display);
  }
  if (loop.joinable()) {
    looping = false;
    loop.join();
  }
  libdecor_frame_unref(f.frame);
  libdecor_unref(f.decor);
  wl_display_disconnect(f.display);
  return 0;
}
