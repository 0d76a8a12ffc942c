// The native Wayland backend: the game window as an xdg-shell toplevel with two
// wl_shm buffers, its title bar and close button drawn by libdecor where the compositor
// draws none, run entirely on the platform's refresh thread (every Wayland call stays
// on that one thread).
//
// Limitations: a compositor places its windows itself, so the window is centred only
// where the compositor does so, and the bounds it may tell a window
// (xdg_toplevel.configure_bounds) never reach it: libdecor 0.1.1 binds xdg_wm_base at
// version 2, and the bounds came with 4. Without libdecor's plug-in, on a compositor that
// draws no frames, there is no title bar; a line on standard error says so. The screen
// saver is kept off during a hold only where the compositor offers idle-inhibit (weston
// 10 does not). A scale the compositor gives as a fraction is shown as whole blocks of k
// physical pixels (k rounded, halves up), exact only where the compositor maps the
// viewport's size back to 640k x 480k.
// Game controllers: the kernel's event devices (evdev_pads.h), read as they have events.
#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <libdecor.h>

#include "backend.h"
#include "descriptor_wait.h"
#include "ending.h"
#include "evdev_pads.h"
#include "fractional-scale-v1-client.h"
#include "input.h"
#include "idle-inhibit-unstable-v1-client.h"
#include "palette.h"
#include "posix_backend.h"
#include "scale.h"
#include "viewporter-client.h"
#include "wayland_keys.h"
#include "wayland_scale.h"

using core::state;

namespace {

// The desktop entry's name (PELOCADES_APP_ID.desktop), which compositors match windows
// with.
constexpr char APP_ID[] = PELOCADES_APP_ID;

// How long the compositor has to answer each round trip of the start (a local socket:
// well under a millisecond when it is well), and to show the window (the first
// configure). A compositor that does not answer within it is taken for none, so that
// the start never hangs in silence.
constexpr std::chrono::seconds WAYLAND_ANSWER_BOUND{5};
constexpr std::chrono::seconds FIRST_CONFIGURE_BOUND{5};

std::string errno_text(int e) { return std::strerror(e); }

// Whether libdecor found a plug-in to draw the window's frame with. libdecor 0.1.1 says
// so only in a line of its own on standard error, but the plug-in it chose stays loaded,
// and every plug-in exports libdecor_plugin_description (libdecor itself does not, and
// nothing else links a plug-in): a library of the process that exports it is that one.
bool decoration_plugin_loaded() {
  std::vector<std::string> names;
  dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void* data) {
        if (info->dlpi_name && *info->dlpi_name)
          static_cast<std::vector<std::string>*>(data)->push_back(info->dlpi_name);
        return 0;
      },
      &names);
  for (const std::string& name : names) {
    void* lib = dlopen(name.c_str(), RTLD_LAZY | RTLD_NOLOAD);
    if (!lib) continue;
    const bool plugin = dlsym(lib, "libdecor_plugin_description") != nullptr;
    dlclose(lib);  // only the count dlopen added
    if (plugin) return true;
  }
  return false;
}

// One of the two shared-memory buffers: the whole picture at scale k, and the rows
// presented since it was last written, which it still lacks.
struct ShmBuffer {
  wl_buffer* buffer = nullptr;
  std::uint32_t* pixels = nullptr;
  bool busy = false;  // attached and not yet released by the compositor
  bool stale[SCREEN_HEIGHT] = {};
};

// What the controllers tell, with the lock held (handle_messages): the core's reports.
class PadReports final : public evdev_pads::Reports {
 public:
  void state(int pad, std::uint32_t buttons) override { core::report_pad_state(pad, buttons); }
  void gone(int pad) override { core::report_pad_gone(pad); }
};

struct Output {
  wl_output* output = nullptr;
  std::uint32_t name = 0;
  int scale = 1;
  bool entered = false;  // the window's surface is on it
};

class WaylandWindow final : public PosixBackend {
 public:
  // Connects to the compositor named by WAYLAND_DISPLAY (else wayland-0), and sees it
  // answer one round trip within WAYLAND_ANSWER_BOUND: "" when it did (the connection
  // is kept for the window), else why not. Before any thread of the platform runs, and
  // with nothing to dispatch but the round trip's own answer: without the screen lock.
  std::string probe() {
    if (!connect()) return connect_error_;
    std::string why = roundtrip_within(WAYLAND_ANSWER_BOUND);
    if (!why.empty()) {
      close_connection();
      connect_error_ = why;
    }
    return why;
  }

 private:
  bool connect() {
    const char* name = std::getenv("WAYLAND_DISPLAY");
    const bool named = name && *name;
    socket_name_ = named ? name : "wayland-0";
    // Without a runtime folder the library complains on standard error; a socket name
    // that is a path needs none.
    if (socket_name_[0] != '/' && !std::getenv("XDG_RUNTIME_DIR")) {
      connect_error_ = named ? "no Wayland display " + socket_name_ + " (XDG_RUNTIME_DIR is not set)"
                             : "WAYLAND_DISPLAY is not set";
      return false;
    }
    display_ = wl_display_connect(nullptr);
    if (!display_) {
      const int e = errno;
      connect_error_ = !named && e == ENOENT ? std::string("WAYLAND_DISPLAY is not set")
                                             : "cannot connect to the Wayland display " +
                                                   socket_name_ + ": " + errno_text(e);
      return false;
    }
    return true;
  }

  // A round trip of at most `bound`, dispatching what comes meanwhile: "" when the
  // compositor answered, else why not. Before the window is open only (see open()).
  std::string roundtrip_within(std::chrono::milliseconds bound) {
    bool done = false;
    wl_callback* sync = wl_display_sync(display_);
    wl_callback_add_listener(sync, &sync_listener, &done);
    const auto give_up = core::Clock::now() + bound;
    std::string why;
    while (!done && why.empty()) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(give_up - core::Clock::now());
      if (left.count() <= 0)
        why = "the Wayland display " + socket_name_ + " did not answer within " +
              std::to_string(std::chrono::duration_cast<std::chrono::seconds>(bound).count()) + " s";
      else if (!dispatch_for(left))
        why = "the Wayland display " + socket_name_ + " stopped answering";
    }
    wl_callback_destroy(sync);
    return why;
  }
  static void on_sync_done(void* data, wl_callback*, std::uint32_t) { *static_cast<bool*>(data) = true; }

 public:
  std::string open_window() override {
    std::string error = open();
    if (error.empty()) window_open_.store(true);
    return error;
  }

  void close_window() override { close(); }

  void handle_messages() override {
    // The socket once more, unless the wait that just ended found it empty.
    if (!wait_.found_socket_empty()) read_socket_now();
    if (wl_display_dispatch_pending(display_) < 0) end_on_display_lost();
    keyboard_.repeat(core::Clock::now());
    if (wait_.take_also_ready()) pads_.read(pad_reports_);
    if (pending_commit_) commit_picture();
    flush();
  }

  void holding(bool held) override { inhibit_idle(held); }

  void present_rows(const std::uint8_t (*)[SCREEN_WIDTH], const int* rows, int count) override {
    for (int i = 0; i < count; ++i) {
      damaged_[rows[i]] = true;
      for (ShmBuffer& b : buffers_) b.stale[rows[i]] = true;
    }
    commit_picture();
    flush();
  }

  // Between passes: the display's socket and the wake pipe. Events already read but not
  // dispatched end the wait at once; dispatching them needs the lock, which only the
  // pass holds.
  bool wait_for_wake(core::Clock::time_point deadline, bool watch_input) override {
    const int fd = wl_display_get_fd(display_);
    if (!watch_input) {
      wait_.wait(fd, deadline, false);
      return false;
    }
    if (wl_display_prepare_read(display_) != 0) return true;
    if (wl_display_flush(display_) < 0 && errno != EAGAIN) {
      wl_display_cancel_read(display_);
      end_on_display_lost();
    }
    if (wait_.wait(fd, deadline, true)) {
      if (wl_display_read_events(display_) < 0) end_on_display_lost();
      return true;
    }
    wl_display_cancel_read(display_);
    return wait_.also_ready();  // a controller's: handle_messages takes it
  }

  void wake() override { wait_.wake(); }

  static void close_connection();

 private:
  std::string open() {
    if (!display_) return connect_error_;
    if (!wait_.usable()) return "no pipe for the refresh thread: " + errno_text(errno);

    registry_ = wl_display_get_registry(display_);
    wl_registry_add_listener(registry_, &registry_listener, this);
    // The globals, then what they tell on binding (output scales, seat, formats). The
    // keyboard's first events may come with them, and the close button's before the first
    // configure: all of open() reports them without the screen lock, which is safe because
    // the program's thread waits in open_screen until open_window returns, so no other
    // thread touches the shared state meanwhile (the promise that hands over the result
    // orders it all before the program's next look). Taking the lock here would nest
    // libwayland's own lock inside it in the opposite order to a pass's.
    for (int i = 0; i < 2; ++i)
      if (std::string why = roundtrip_within(WAYLAND_ANSWER_BOUND); !why.empty())
        return why;
    if (!compositor_) return "the compositor offers no wl_compositor";
    if (!shm_) return "the compositor offers no wl_shm";

    surface_ = wl_compositor_create_surface(compositor_);
    wl_surface_add_listener(surface_, &surface_listener, this);
    if (fractional_manager_ && viewporter_) {
      viewport_ = wp_viewporter_get_viewport(viewporter_, surface_);
      fractional_ =
          wp_fractional_scale_manager_v1_get_fractional_scale(fractional_manager_, surface_);
      wp_fractional_scale_v1_add_listener(fractional_, &fractional_listener, this);
    }
    scale_ = wanted_scale();

    if (!server_decorations_) start_font_configuration();
    decor_ = libdecor_new(display_, &decor_listener);
    if (!decor_) return "libdecor cannot work with this compositor";
    // Nothing to draw a title bar with: the player is told once how to get the close
    // button back; Esc still ends the game.
    if (!server_decorations_ && !decoration_plugin_loaded())
      std::fputs(
          "pelocades: no title bar or close button: install libdecor's cairo plug-in "
          "(Debian: libdecor-0-plugin-1-cairo); Esc ends the game\n",
          stderr);
    frame_ = libdecor_decorate(decor_, surface_, &frame_listener, this);
    if (!frame_) return "libdecor cannot make the window";
    libdecor_frame_set_app_id(frame_, APP_ID);
    libdecor_frame_set_title(frame_, state().title.c_str());
    set_size_limits();
    libdecor_frame_unset_capabilities(
        frame_,
        static_cast<libdecor_capabilities>(LIBDECOR_ACTION_RESIZE | LIBDECOR_ACTION_FULLSCREEN));
    libdecor_frame_map(frame_);

    // The first configure: until it the window may show nothing. Bounded, so that a
    // compositor that never answers gives the error rather than a hidden process.
    const auto give_up = core::Clock::now() + FIRST_CONFIGURE_BOUND;
    while (!configured_ && decor_error_.empty()) {
      if (core::Clock::now() >= give_up)
        return "the compositor did not show the window within " +
               std::to_string(FIRST_CONFIGURE_BOUND.count()) + " s";
      if (!dispatch_for(std::chrono::milliseconds(100)))
        return "the Wayland display " + socket_name_ + " went away";
    }
    if (!decor_error_.empty()) return decor_error_;
    if (!buffers_[0].buffer)
      if (std::string why = make_buffers(); !why.empty()) return why;
    // Without the folder's watch there are no controllers; the game plays on.
    if (pads_.start()) wait_.watch_also(pads_.fd());
    return {};
  }

  void close() {
    if (frame_) libdecor_frame_unref(frame_);
    frame_ = nullptr;
    if (decor_) libdecor_unref(decor_);
    decor_ = nullptr;
    destroy_buffers();
    close_connection();
  }

  // A blocking dispatch of at most `wait` (before the window is open only: see open()
  // on why without the screen lock); false when the connection broke.
  bool dispatch_for(std::chrono::milliseconds wait) {
    auto dispatch = [&] { return wl_display_dispatch_pending(display_); };
    while (wl_display_prepare_read(display_) != 0)
      if (dispatch() < 0) return false;
    if (wl_display_flush(display_) < 0 && errno != EAGAIN) {
      wl_display_cancel_read(display_);
      return false;
    }
    pollfd p{wl_display_get_fd(display_), POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(wait.count())) > 0) {
      if (wl_display_read_events(display_) < 0) return false;
    } else {
      wl_display_cancel_read(display_);
    }
    return dispatch() >= 0;
  }

  // Within a pass: whatever the socket holds now, without waiting.
  void read_socket_now() {
    if (wl_display_prepare_read(display_) != 0) return;  // events queued: dispatched next
    pollfd p{wl_display_get_fd(display_), POLLIN, 0};
    if (poll(&p, 1, 0) > 0) {
      if (wl_display_read_events(display_) < 0) end_on_display_lost();
    } else {
      wl_display_cancel_read(display_);
    }
  }

  void flush() {
    // EAGAIN: the socket is full (a compositor that is slow or stopped); the rest goes
    // with the next flush.
    if (wl_display_flush(display_) < 0 && errno != EAGAIN && errno != EINTR) end_on_display_lost();
  }

  // ---- Scale and size -------------------------------------------------------------

  // The scale k: the fractional scale rounded (halves up) where the compositor offers
  // it, else the largest wl_output scale among the outputs the window is on (before
  // it is on any, among all of them).
  int wanted_scale() const {
    if (fractional_) return wayland_scale::from_fraction(preferred_120_);
    std::vector<wayland_scale::Output> scales;
    for (const Output& o : outputs_) scales.push_back({o.scale, o.entered});
    return wayland_scale::from_outputs(scales);
  }

  // The window's size in the compositor's (logical) units: 640 x 480, or with a
  // fractional scale what maps 640k x 480k buffer pixels one to one onto the output.
  int logical_width() const { return logical(SCREEN_WIDTH); }
  int logical_height() const { return logical(SCREEN_HEIGHT); }
  int logical(int size) const {
    return wayland_scale::logical_size(size, scale_, preferred_120_, fractional_ != nullptr);
  }

  void set_size_limits() {
    // Not resizable: the smallest and the largest size are the same.
    libdecor_frame_set_min_content_size(frame_, logical_width(), logical_height());
    libdecor_frame_set_max_content_size(frame_, logical_width(), logical_height());
  }

  void rescale() {
    const int k = wanted_scale();
    if (k == scale_ && buffers_[0].buffer) return;
    scale_ = k;
    if (!configured_) return;  // make_buffers takes it
    destroy_buffers();
    if (!make_buffers().empty()) return;  // no memory: the old picture stays as it was
    set_size_limits();
    libdecor_state* st = libdecor_state_new(logical_width(), logical_height());
    libdecor_frame_commit(frame_, st, nullptr);
    libdecor_state_free(st);
    commit_picture();
  }

  // ---- The buffers --------------------------------------------------------------

  std::size_t buffer_bytes() const {
    return static_cast<std::size_t>(SCREEN_WIDTH) * scale_ * SCREEN_HEIGHT * scale_ * 4;
  }

  std::string make_buffers() {
    const std::size_t size = buffer_bytes();
    const int fd = memfd_create("pelocades-screen", MFD_CLOEXEC);
    if (fd < 0) return "no shared memory for the window: " + errno_text(errno);
    if (ftruncate(fd, static_cast<off_t>(2 * size)) != 0) {
      const int e = errno;
      ::close(fd);
      return "no shared memory for the window: " + errno_text(e);
    }
    void* map = mmap(nullptr, 2 * size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (map == MAP_FAILED) {
      const int e = errno;
      ::close(fd);
      return "no shared memory for the window: " + errno_text(e);
    }
    wl_shm_pool* pool = wl_shm_create_pool(shm_, fd, static_cast<std::int32_t>(2 * size));
    const int w = SCREEN_WIDTH * scale_;
    const int h = SCREEN_HEIGHT * scale_;
    for (int i = 0; i < 2; ++i) {
      ShmBuffer& b = buffers_[i];
      b.buffer = wl_shm_pool_create_buffer(pool, static_cast<std::int32_t>(i * size), w, h, w * 4,
                                           WL_SHM_FORMAT_XRGB8888);
      wl_buffer_add_listener(b.buffer, &buffer_listener, &b);
      b.pixels = reinterpret_cast<std::uint32_t*>(static_cast<char*>(map) + i * size);
      b.busy = false;
      std::fill(std::begin(b.stale), std::end(b.stale), true);
    }
    wl_shm_pool_destroy(pool);
    ::close(fd);
    map_ = map;
    map_size_ = 2 * size;
    std::fill(std::begin(damaged_), std::end(damaged_), true);
    if (viewport_) {
      wl_surface_set_buffer_scale(surface_, 1);
      wp_viewport_set_destination(viewport_, logical_width(), logical_height());
    } else {
      wl_surface_set_buffer_scale(surface_, scale_);
    }
    for (int i = 0; i < 256; ++i) {
      const Rgb c = palette_rgb(i);
      lut_[i] = (std::uint32_t{c.r} << 16) | (std::uint32_t{c.g} << 8) | c.b;
    }
    return {};
  }

  void destroy_buffers() {
    for (ShmBuffer& b : buffers_) {
      if (b.buffer) wl_buffer_destroy(b.buffer);
      b = ShmBuffer{};
    }
    if (map_) munmap(map_, map_size_);
    map_ = nullptr;
    attached_ = nullptr;
  }

  // Writes row y of the shown picture into a buffer: each pixel a k x k block.
  void write_row(ShmBuffer& b, int y) {
    const int w = SCREEN_WIDTH * scale_;
    std::uint32_t* line = b.pixels + static_cast<std::ptrdiff_t>(y) * scale_ * w;
    core::widen_row(state().shown[y], scale_, lut_, 4, reinterpret_cast<std::uint8_t*>(line),
                    static_cast<std::ptrdiff_t>(w) * 4, w, scale_);
  }

  // Shows the picture as last presented: the buffer the compositor is not reading
  // gets the rows it lacks, and only the rows changed since the last commit are
  // damaged. With both buffers still in the compositor's hands (it is slow, or
  // stopped) the commit waits for a release, so nothing piles up on the socket.
  void commit_picture() {
    pending_commit_ = false;
    if (!configured_ || !buffers_[0].buffer) return;
    ShmBuffer* b = nullptr;
    for (ShmBuffer& c : buffers_)
      if (!c.busy && (!b || &c != attached_)) b = &c;
    if (!b) {
      pending_commit_ = true;
      return;
    }
    for (int y = 0; y < SCREEN_HEIGHT; ++y) {
      if (!b->stale[y]) continue;
      write_row(*b, y);
      b->stale[y] = false;
    }
    wl_surface_attach(surface_, b->buffer, 0, 0);
    const int k = scale_;
    for (int y = 0; y < SCREEN_HEIGHT;) {
      if (!damaged_[y]) {
        ++y;
        continue;
      }
      int end = y;
      while (end < SCREEN_HEIGHT && damaged_[end]) damaged_[end++] = false;
      if (wl_surface_get_version(surface_) >= WL_SURFACE_DAMAGE_BUFFER_SINCE_VERSION)
        wl_surface_damage_buffer(surface_, 0, y * k, SCREEN_WIDTH * k, (end - y) * k);
      else
        wl_surface_damage(surface_, 0, y, logical_width(), end - y);
      y = end;
    }
    wl_surface_commit(surface_);
    b->busy = true;
    attached_ = b;
  }

  // ---- The screen saver -----------------------------------------------------------

  void inhibit_idle(bool held) {
    if (!idle_manager_ || held == (inhibitor_ != nullptr)) return;
    if (held) {
      inhibitor_ = zwp_idle_inhibit_manager_v1_create_inhibitor(idle_manager_, surface_);
    } else {
      zwp_idle_inhibitor_v1_destroy(inhibitor_);
      inhibitor_ = nullptr;
    }
  }

  // ---- Listeners --------------------------------------------------------------------

  static WaylandWindow& self(void* data) { return *static_cast<WaylandWindow*>(data); }

  // Where the compositor draws no frame, libdecor's plug-in draws the title bar, and its
  // first text starts fontconfig (5-7 ms of reading the configuration) before the window
  // can be shown. Started here, on a thread of its own, that overlaps the plug-in's
  // loading; the plug-in then finds it done (fontconfig's start is thread-safe, and a
  // second one only waits or repeats it). Nothing is lost where fontconfig is missing.
  static void start_font_configuration() {
    std::thread([] {
      if (void* fontconfig = dlopen("libfontconfig.so.1", RTLD_NOW | RTLD_LOCAL))
        if (auto init = reinterpret_cast<int (*)()>(dlsym(fontconfig, "FcInit"))) init();
    }).detach();
  }

  static void on_global(void* data, wl_registry* registry, std::uint32_t name,
                        const char* interface, std::uint32_t version) {
    WaylandWindow& w = self(data);
    auto bind = [&](const wl_interface* iface, std::uint32_t max) {
      return wl_registry_bind(registry, name, iface, std::min(version, max));
    };
    const std::string_view i = interface;
    if (i == wl_compositor_interface.name) {
      w.compositor_ = static_cast<wl_compositor*>(bind(&wl_compositor_interface, 4));
    } else if (i == wl_shm_interface.name) {
      w.shm_ = static_cast<wl_shm*>(bind(&wl_shm_interface, 1));
    } else if (i == wl_seat_interface.name && !w.seat_) {
      w.seat_ = static_cast<wl_seat*>(bind(&wl_seat_interface, 5));
      wl_seat_add_listener(w.seat_, &seat_listener, &w);
    } else if (i == wl_output_interface.name && version >= 2) {
      Output o;
      o.name = name;
      o.output = static_cast<wl_output*>(bind(&wl_output_interface, 2));
      w.outputs_.push_back(o);
      wl_output_add_listener(o.output, &output_listener, &w);
    } else if (i == wp_viewporter_interface.name) {
      w.viewporter_ = static_cast<wp_viewporter*>(bind(&wp_viewporter_interface, 1));
    } else if (i == wp_fractional_scale_manager_v1_interface.name) {
      w.fractional_manager_ = static_cast<wp_fractional_scale_manager_v1*>(
          bind(&wp_fractional_scale_manager_v1_interface, 1));
    } else if (i == "zxdg_decoration_manager_v1") {
      w.server_decorations_ = true;  // libdecor asks for the compositor's frame
    } else if (i == zwp_idle_inhibit_manager_v1_interface.name) {
      w.idle_manager_ = static_cast<zwp_idle_inhibit_manager_v1*>(
          bind(&zwp_idle_inhibit_manager_v1_interface, 1));
    }
  }

  static void on_global_remove(void* data, wl_registry*, std::uint32_t name) {
    WaylandWindow& w = self(data);
    auto it = std::find_if(w.outputs_.begin(), w.outputs_.end(),
                           [&](const Output& o) { return o.name == name; });
    if (it == w.outputs_.end()) return;
    wl_output_destroy(it->output);
    w.outputs_.erase(it);
    w.rescale();
  }

  Output* output_of(wl_output* output) {
    for (Output& o : outputs_)
      if (o.output == output) return &o;
    return nullptr;
  }

  static void on_output_scale(void* data, wl_output* output, std::int32_t factor) {
    if (Output* o = self(data).output_of(output)) o->scale = factor < 1 ? 1 : factor;
  }
  static void on_output_done(void* data, wl_output*) { self(data).rescale(); }

  static void on_surface_enter(void* data, wl_surface*, wl_output* output) {
    if (Output* o = self(data).output_of(output)) o->entered = true;
    self(data).rescale();
  }
  static void on_surface_leave(void* data, wl_surface*, wl_output* output) {
    if (Output* o = self(data).output_of(output)) o->entered = false;
    self(data).rescale();
  }

  static void on_preferred_scale(void* data, wp_fractional_scale_v1*, std::uint32_t scale) {
    WaylandWindow& w = self(data);
    w.preferred_120_ = scale == 0 ? 120 : scale;
    w.rescale();
    // The logical size follows the fraction even where k stays.
    if (w.configured_ && w.viewport_ && w.buffers_[0].buffer) {
      wp_viewport_set_destination(w.viewport_, w.logical_width(), w.logical_height());
      w.set_size_limits();
      libdecor_state* st = libdecor_state_new(w.logical_width(), w.logical_height());
      libdecor_frame_commit(w.frame_, st, nullptr);
      libdecor_state_free(st);
      w.commit_picture();
    }
  }

  static void on_buffer_release(void* data, wl_buffer*) {
    static_cast<ShmBuffer*>(data)->busy = false;
  }

  static void on_seat_capabilities(void* data, wl_seat* seat, std::uint32_t caps) {
    WaylandWindow& w = self(data);
    const bool has = (caps & WL_SEAT_CAPABILITY_KEYBOARD) != 0;
    if (has && !w.keyboard_device_) {
      w.keyboard_device_ = wl_seat_get_keyboard(seat);
      wl_keyboard_add_listener(w.keyboard_device_, &keyboard_listener, &w);
    } else if (!has && w.keyboard_device_) {
      wl_keyboard_destroy(w.keyboard_device_);
      w.keyboard_device_ = nullptr;
      w.keyboard_.leave();
    }
  }
  static void on_seat_name(void*, wl_seat*, const char*) {}

  static void on_keymap(void* data, wl_keyboard*, std::uint32_t format, std::int32_t fd,
                        std::uint32_t size) {
    if (format == WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1 && size > 0) {
      void* map = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
      if (map != MAP_FAILED) {
        self(data).keyboard_.set_keymap(static_cast<const char*>(map), size);
        munmap(map, size);
      }
    }
    ::close(fd);
  }

  static void on_enter(void* data, wl_keyboard*, std::uint32_t, wl_surface*, wl_array* keys) {
    WaylandWindow& w = self(data);
    std::vector<std::uint32_t> held;
    const auto* k = static_cast<const std::uint32_t*>(keys->data);
    for (std::size_t i = 0; i < keys->size / sizeof(std::uint32_t); ++i) held.push_back(k[i]);
    w.keyboard_.enter(held, core::Clock::now());
  }

  static void on_leave(void* data, wl_keyboard*, std::uint32_t, wl_surface*) {
    self(data).keyboard_.leave();
  }

  static void on_key(void* data, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t key,
                     std::uint32_t key_state) {
    self(data).keyboard_.key(key, key_state == WL_KEYBOARD_KEY_STATE_PRESSED, core::Clock::now());
  }

  static void on_modifiers(void* data, wl_keyboard*, std::uint32_t, std::uint32_t depressed,
                           std::uint32_t latched, std::uint32_t locked, std::uint32_t group) {
    self(data).keyboard_.set_modifiers(depressed, latched, locked, group);
  }

  static void on_repeat_info(void* data, wl_keyboard*, std::int32_t rate, std::int32_t delay) {
    self(data).keyboard_.set_repeat(rate, delay);
  }

  static void on_decor_error(libdecor*, libdecor_error, const char* message) {
    window_error(message ? message : "libdecor failed");
  }
  static void window_error(const char* message);

  static void on_configure(libdecor_frame* frame, libdecor_configuration* configuration,
                           void* data) {
    WaylandWindow& w = self(data);
    // The size is the game's whatever the compositor suggests.
    libdecor_state* st = libdecor_state_new(w.logical_width(), w.logical_height());
    libdecor_frame_commit(frame, st, configuration);
    libdecor_state_free(st);
    w.configured_ = true;
    // The frame libdecor has just drawn shows with the window's next commit.
    if (w.buffers_[0].buffer) {
      if (w.attached_)
        wl_surface_commit(w.surface_);
      else
        w.commit_picture();
    }
  }

  static void on_close(libdecor_frame*, void*) { core::report_close(); }

  static void on_commit(libdecor_frame*, void* data) {
    WaylandWindow& w = self(data);
    if (w.attached_) wl_surface_commit(w.surface_);
  }

  static void on_dismiss_popup(libdecor_frame*, const char*, void*) {}

  static constexpr wl_registry_listener registry_listener{on_global, on_global_remove};
  static constexpr wl_callback_listener sync_listener{on_sync_done};
  static constexpr wl_output_listener output_listener{
      [](void*, wl_output*, std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t,
         const char*, const char*, std::int32_t) {},
      [](void*, wl_output*, std::uint32_t, std::int32_t, std::int32_t, std::int32_t) {},
      on_output_done,
      on_output_scale,
      [](void*, wl_output*, const char*) {},
      [](void*, wl_output*, const char*) {}};
  static constexpr wl_surface_listener surface_listener{on_surface_enter, on_surface_leave};
  static constexpr wp_fractional_scale_v1_listener fractional_listener{on_preferred_scale};
  static constexpr wl_buffer_listener buffer_listener{on_buffer_release};
  static constexpr wl_seat_listener seat_listener{on_seat_capabilities, on_seat_name};
  static constexpr wl_keyboard_listener keyboard_listener{on_keymap, on_enter,     on_leave,
                                                          on_key,    on_modifiers, on_repeat_info};
  static libdecor_interface decor_listener;
  static libdecor_frame_interface frame_listener;

  std::string socket_name_;
  std::string connect_error_;
  wl_display* display_ = nullptr;
  wl_registry* registry_ = nullptr;
  wl_compositor* compositor_ = nullptr;
  wl_shm* shm_ = nullptr;
  wl_seat* seat_ = nullptr;
  wl_keyboard* keyboard_device_ = nullptr;
  std::vector<Output> outputs_;
  wp_viewporter* viewporter_ = nullptr;
  wp_viewport* viewport_ = nullptr;
  wp_fractional_scale_manager_v1* fractional_manager_ = nullptr;
  wp_fractional_scale_v1* fractional_ = nullptr;
  std::uint32_t preferred_120_ = 120;
  zwp_idle_inhibit_manager_v1* idle_manager_ = nullptr;
  zwp_idle_inhibitor_v1* inhibitor_ = nullptr;
  wl_surface* surface_ = nullptr;
  libdecor* decor_ = nullptr;
  libdecor_frame* frame_ = nullptr;
  std::string decor_error_;
  bool server_decorations_ = false;  // the compositor offers to draw the frame
  bool configured_ = false;

  int scale_ = 1;
  ShmBuffer buffers_[2];
  ShmBuffer* attached_ = nullptr;
  void* map_ = nullptr;
  std::size_t map_size_ = 0;
  bool damaged_[SCREEN_HEIGHT] = {};
  bool pending_commit_ = false;
  std::uint32_t lut_[256] = {};

  wayland_keys::Keyboard keyboard_;

  DescriptorWait wait_;
  std::atomic<bool> window_open_{false};

  evdev_pads::Reader pads_;
  PadReports pad_reports_;
};

libdecor_interface WaylandWindow::decor_listener{
    on_decor_error, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}};
libdecor_frame_interface WaylandWindow::frame_listener{
    on_configure, on_close, on_commit, on_dismiss_popup, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}};

// Made at the first use: a program that runs on X11 never makes it.
WaylandWindow& the_window() {
  static WaylandWindow window;
  return window;
}

void WaylandWindow::close_connection() {
  WaylandWindow& window = the_window();
  if (window.display_) wl_display_disconnect(window.display_);
  window.display_ = nullptr;
}

void WaylandWindow::window_error(const char* message) {
  // Before the window is open the error is the one line of open_screen; after it the
  // window can no longer be shown, which ends the game as a lost display does.
  WaylandWindow& window = the_window();
  if (!window.window_open_.load()) {
    if (window.decor_error_.empty()) window.decor_error_ = message;
    return;
  }
  end_on_display_lost();
}

}  // namespace

// This window system's entry in the Linux backend's table (platform/linux/display_systems.h).
std::string wayland_probe() { return the_window().probe(); }
core::Backend& wayland_backend() { return the_window(); }
