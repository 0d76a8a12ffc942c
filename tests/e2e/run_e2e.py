#!/usr/bin/python3
"""End-to-end tests of the built game in a real window on a virtual X server.

Each case starts its own Xvfb (it picks a free display itself), starts the program in a
fresh temporary folder, drives it with XTEST key events, reads the window back with
XGetImage and compares it pixel for pixel with what pelocades_render draws for the same
state on the headless backend. Every wait is bounded; the program and the server are
killed whatever happens. Needs only the standard library and python3-xlib.

    run_e2e.py --case NAME --program build/pelocades --render build/.../pelocades_render

With PELOCADES_WRITE_DOCS=1 the startup and hold cases also save docs/startup.png and
docs/hold.png from the window.
"""

import argparse
import os
import select
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import zlib

from Xlib import X, XK, Xatom, Xutil, display as xdisplay, error as xerror
from Xlib.ext import xtest
from Xlib.protocol import event as xevent

WIDTH, HEIGHT = 640, 480
YELLOW = (255, 255, 85)  # palette 14
BLUE = (0, 0, 170)       # palette 1

# Screen positions the game uses.
SCORE_READOUT = (4, 26)
BEST_READOUT = (536, 26)
# One pixel on the back edge of the key's top face in each pose (it lies at y 276
# raised and 296 pressed); the other pose leaves it blue.
RAISED_PROBE = (300, 276)
PRESSED_PROBE = (300, 296)

ERROR_PREFIX = "pelocades: cannot open a window or a full screen: "


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def wait_until(predicate, timeout, interval=0.005):
    """Polls predicate until it gives a true value or timeout seconds pass; gives its
    last value."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value or time.monotonic() >= deadline:
            return value
        time.sleep(interval)


# ---- Pictures -----------------------------------------------------------------------

def read_ppm(path):
    with open(path, "rb") as f:
        data = f.read()
    header = b"P6\n%d %d\n255\n" % (WIDTH, HEIGHT)
    check(data.startswith(header) and len(data) == len(header) + WIDTH * HEIGHT * 3,
          f"{path} is not a {WIDTH}x{HEIGHT} PPM")
    return data[len(header):]


def write_ppm(path, rgb):
    with open(path, "wb") as f:
        f.write(b"P6\n%d %d\n255\n" % (WIDTH, HEIGHT))
        f.write(rgb)


def write_png(path, rgb, width=WIDTH, height=HEIGHT):
    """An 8-bit RGB PNG, each row unfiltered."""
    rows = b"".join(b"\0" + rgb[y * width * 3:(y + 1) * width * 3] for y in range(height))

    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data
                + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))

    png = (b"\x89PNG\r\n\x1a\n"
           + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
           + chunk(b"IDAT", zlib.compress(rows, 9))
           + chunk(b"IEND", b""))
    tmp = path + ".tmp"
    with open(tmp, "wb") as f:
        f.write(png)
    os.replace(tmp, path)


def pixel_at(rgb, x, y):
    i = (y * WIDTH + x) * 3
    return tuple(rgb[i:i + 3])


def differing_pixels(actual, expected, limit=None):
    """(x, y, actual, expected) of every differing pixel, row by row."""
    out = []
    if actual == expected:
        return out
    for y in range(HEIGHT):
        row = slice(y * WIDTH * 3, (y + 1) * WIDTH * 3)
        if actual[row] == expected[row]:
            continue
        for x in range(WIDTH):
            a, e = pixel_at(actual, x, y), pixel_at(expected, x, y)
            if a != e:
                out.append((x, y, a, e))
                if limit is not None and len(out) >= limit:
                    return out
    return out


class Renderer:
    """Runs pelocades_render: the headless backend's picture of a game state."""

    def __init__(self, path, workdir):
        self.path = path
        self.workdir = workdir
        self.count = 0

    def run(self, *steps):
        result = subprocess.run([self.path, *map(str, steps)], capture_output=True,
                                text=True, timeout=30)
        check(result.returncode == 0,
              f"pelocades_render {' '.join(map(str, steps))} failed: {result.stderr.strip()}")
        return result.stdout

    def pictures(self, scripts):
        """One picture per script (a list of steps after which the screen is taken),
        all drawn in a single run of the tool."""
        steps, paths = [], []
        for script in scripts:
            self.count += 1
            path = os.path.join(self.workdir, f"expected-{self.count}.ppm")
            steps += [*script, "write", path]
            paths.append(path)
        self.run(*steps)
        return [read_ppm(p) for p in paths]

    def picture(self, *steps):
        return self.pictures([steps])[0]

    def check_word(self, score):
        return int(self.run("check", score).strip())


# ---- The readout -------------------------------------------------------------------

class ReadoutReader:
    """Reads the value off a readout in the window, from the glyphs the headless
    backend draws for each digit. The full-picture comparison that follows decides
    whether the readout is right; this only tells which value to compare against."""

    CELL_W, CELL_H = 9, 17  # a digit at scale 4 covers 8 x 16 pixels, both ends included

    def __init__(self, renderer):
        x, y = SCORE_READOUT
        # d at the readout's first cell for d = 1..9, and 0 at its second cell.
        scripts = [["start", 0, "number", d * 10 ** 7, x, y] for d in range(1, 10)]
        pictures = renderer.pictures(scripts)
        self.glyphs = {}
        for d in range(1, 10):
            self.glyphs[self.cell_mask(pictures[d - 1], x, y, 0)] = d
        self.glyphs[self.cell_mask(pictures[0], x, y, 1)] = 0

    @classmethod
    def cell_mask(cls, rgb, x, y, cell):
        x0 = x + 10 * cell
        return tuple(pixel_at(rgb, x0 + i, y + j) == YELLOW
                     for j in range(cls.CELL_H) for i in range(cls.CELL_W))

    def read(self, rgb, at):
        """The value the readout at `at` shows (0 for a blank one), or None when a
        cell holds something that is no digit."""
        x, y = at
        value = 0
        blank = tuple([False] * (self.CELL_W * self.CELL_H))
        masks = [self.cell_mask(rgb, x, y, c) for c in range(10)]
        if all(m == blank for m in masks):
            return 0
        digits = []
        for m in masks:
            if m not in self.glyphs:
                return None
            digits.append(self.glyphs[m])
        if digits[8:] != [0, 0]:
            return None
        for d in digits[:8]:
            value = value * 10 + d
        return value


# ---- The X server --------------------------------------------------------------------

class Xvfb:
    """A virtual X server on a display it chooses itself (-displayfd), so that tests
    running in parallel never race for a number."""

    def __init__(self, workdir, screen="1024x768x24"):
        self.proc = None
        self.workdir = workdir
        self.screen = screen  # WIDTHxHEIGHTxDEPTH
        self.name = None
        self.conn = None

    def start(self):
        read_end, write_end = os.pipe()
        log = open(os.path.join(self.workdir, "xvfb.log"), "wb")
        self.proc = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", self.screen,
             "-nolisten", "tcp", "-noreset"],
            pass_fds=(write_end,), stdout=log, stderr=log, stdin=subprocess.DEVNULL)
        os.close(write_end)
        text = b""
        deadline = time.monotonic() + 10
        try:
            while not text.endswith(b"\n"):
                left = deadline - time.monotonic()
                check(left > 0 and self.proc.poll() is None,
                      "Xvfb did not start (see xvfb.log)")
                ready, _, _ = select.select([read_end], [], [], left)
                if ready:
                    chunk = os.read(read_end, 64)
                    check(chunk, "Xvfb ended before naming its display")
                    text += chunk
        finally:
            os.close(read_end)
        self.name = ":" + text.decode().strip()
        self.conn = wait_until(self._connect, 10, 0.01)
        check(self.conn is not None, f"cannot connect to Xvfb on {self.name}")
        self.conn.set_error_handler(lambda *args: None)  # windows may go away under us
        check(self.conn.query_extension("XTEST") is not None, "Xvfb lacks XTEST")
        return self

    def _connect(self):
        try:
            return xdisplay.Display(self.name)
        except Exception:
            return None

    def stop(self):
        if self.conn is not None:
            try:
                self.conn.close()
            except Exception:
                pass
            self.conn = None
        if self.proc is not None and self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait(5)


# ---- The program under test ------------------------------------------------------------

def program_env(display_name, workdir):
    """The environment of a desktop session on the given display (None: no display):
    no video driver chosen, and a private runtime folder as a login session has one
    (without it the Wayland client library complains on standard error)."""
    env = {k: v for k, v in os.environ.items()
           if k not in ("DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER", "XAUTHORITY")}
    runtime = os.path.join(workdir, "runtime")
    os.makedirs(runtime, mode=0o700, exist_ok=True)
    env["XDG_RUNTIME_DIR"] = runtime
    if display_name is not None:
        env["DISPLAY"] = display_name
    return env


class Game:
    """The running program and its window."""

    def __init__(self, program, cwd, logdir, xvfb, tag):
        self.program = program
        self.cwd = cwd
        self.logdir = logdir
        self.xvfb = xvfb
        self.d = xvfb.conn
        self.tag = tag
        self.proc = None
        self.window = None

    def start(self):
        self.out = open(os.path.join(self.logdir, f"{self.tag}.stdout"), "wb")
        self.err = open(os.path.join(self.logdir, f"{self.tag}.stderr"), "wb")
        self.started_at = time.monotonic()
        self.proc = subprocess.Popen([self.program], cwd=self.cwd,
                                     env=program_env(self.xvfb.name, self.logdir),
                                     stdin=subprocess.DEVNULL, stdout=self.out, stderr=self.err)
        self.find_window()
        self.focus()
        return self

    # -- windows

    def top_windows(self, viewable_only=True):
        """The top-level windows on the display (there is no window manager, so the
        program's windows are children of the root)."""
        out = []
        for w in self.d.screen().root.query_tree().children:
            try:
                if viewable_only and w.get_attributes().map_state != X.IsViewable:
                    continue
                out.append(w)
            except xerror.XError:
                pass
        return out

    def _own_window(self):
        pid_atom = self.d.intern_atom("_NET_WM_PID")
        for w in self.top_windows():
            try:
                prop = w.get_full_property(pid_atom, Xatom.CARDINAL)
            except xerror.XError:
                continue
            if prop is not None and prop.value and prop.value[0] == self.proc.pid:
                return w
        return None

    def find_window(self, timeout=10):
        """Waits for the program's mapped window; looked up again whenever it is gone,
        since SDL may replace its first window."""
        self.window = wait_until(lambda: self.running_or_fail() and self._own_window(), timeout)
        check(self.window is not None, f"no window of the program within {timeout} s")
        return self.window

    def running_or_fail(self):
        code = self.proc.poll()
        check(code is None, f"the program ended early with status {code}: {self.stderr_text()}")
        return True

    def focus(self):
        # No window manager: give the window the keyboard focus ourselves.
        self.d.set_input_focus(self.window, X.RevertToParent, X.CurrentTime)
        self.d.sync()

    def grab(self):
        """The whole client area as RGB bytes."""
        for _ in range(3):
            try:
                img = self.window.get_image(0, 0, WIDTH, HEIGHT, X.ZPixmap, 0xFFFFFFFF)
                break
            except xerror.XError:
                self.find_window()
                self.focus()
        else:
            raise Failure("cannot read the window back")
        data = img.data
        check(len(data) == WIDTH * HEIGHT * 4, f"unexpected image of {len(data)} bytes")
        rgb = bytearray(WIDTH * HEIGHT * 3)
        # 24-bit TrueColor, 32 bits per pixel, least significant byte first: B, G, R, -.
        rgb[0::3] = data[2::4]
        rgb[1::3] = data[1::4]
        rgb[2::3] = data[0::4]
        return bytes(rgb)

    def pixel(self, x, y):
        try:
            data = self.window.get_image(x, y, 1, 1, X.ZPixmap, 0xFFFFFFFF).data
        except xerror.XError:
            self.find_window()
            return None
        return (data[2], data[1], data[0])

    # -- input

    def keycode(self, name):
        code = self.d.keysym_to_keycode(XK.string_to_keysym(name))
        check(code != 0, f"no keycode for {name}")
        return code

    def key(self, name, down):
        """Presses or releases a key through XTEST; gives the time right after the
        server has taken the event."""
        xtest.fake_input(self.d, X.KeyPress if down else X.KeyRelease, self.keycode(name))
        self.d.sync()
        return time.monotonic()

    def tap(self, name, hold=0.06):
        self.key(name, True)
        time.sleep(hold)
        return self.key(name, False)

    # -- the end

    def wait_exit(self, timeout):
        """The exit status, or None when the program still runs after timeout s."""
        try:
            return self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            return None

    def stderr_text(self):
        self.err.flush()
        with open(self.err.name, "rb") as f:
            return f.read().decode(errors="replace").strip()

    def kill(self):
        if self.proc is not None and self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait(5)
        for f in (getattr(self, "out", None), getattr(self, "err", None)):
            if f:
                f.close()


class Session:
    """One case's resources: a temporary folder, an X server and the programs started
    on it; everything is stopped at the end, and the folder is kept when a case fails."""

    def __init__(self, args):
        self.args = args
        self.workdir = tempfile.mkdtemp(prefix="pelocades-e2e-")
        # The program's working folder, empty but for what a case puts there.
        self.playdir = os.path.join(self.workdir, "play")
        os.mkdir(self.playdir)
        self.renderer = Renderer(args.render, self.workdir)
        self.xvfb = None
        self.games = []
        self._reader = None

    def __enter__(self):
        return self

    def __exit__(self, kind, value, tb):
        for g in self.games:
            g.kill()
        if self.xvfb:
            self.xvfb.stop()
        if kind is None:
            shutil.rmtree(self.workdir, ignore_errors=True)
        else:
            print(f"kept the case's folder: {self.workdir}", file=sys.stderr)
        return False

    def display(self):
        if self.xvfb is None:
            self.xvfb = Xvfb(self.workdir).start()
        return self.xvfb

    def start_game(self, cwd=None):
        g = Game(self.args.program, cwd or self.playdir, self.workdir, self.display(),
                 f"run{len(self.games) + 1}")
        self.games.append(g)
        return g.start()

    @property
    def reader(self):
        if self._reader is None:
            self._reader = ReadoutReader(self.renderer)
        return self._reader

    def path(self, name):
        """A file in the program's working folder."""
        return os.path.join(self.playdir, name)

    def write_score_file(self, data):
        with open(self.path("score.dat"), "wb") as f:
            f.write(data)

    def read_score_file(self):
        with open(self.path("score.dat"), "rb") as f:
            return f.read()

    def record(self, score):
        return struct.pack("<ii", score, self.renderer.check_word(score))

    # -- comparing the window

    def expect_screen(self, game, expected, what, timeout=3.0):
        """Waits until the window shows exactly `expected`; on a timeout reports the
        differing pixels and saves both pictures. Gives the matching grab."""
        last = [None]

        def matches():
            last[0] = game.grab()
            return last[0] == expected

        if wait_until(matches, timeout, 0.02):  # a whole grab takes about 8 ms
            return last[0]
        self.report_mismatch(last[0], expected, what)

    def report_mismatch(self, actual, expected, what):
        tag = what.replace(" ", "-")
        write_ppm(os.path.join(self.workdir, f"{tag}-window.ppm"), actual)
        write_ppm(os.path.join(self.workdir, f"{tag}-expected.ppm"), expected)
        diff = differing_pixels(actual, expected)
        first = ", ".join(f"({x}, {y}) window {a} expected {e}" for x, y, a, e in diff[:8])
        raise Failure(f"{what}: {len(diff)} pixels differ from the headless picture; first: "
                      f"{first}; pictures saved as {tag}-window.ppm and {tag}-expected.ppm "
                      f"in {self.workdir}")

    def expect_still(self, game, expected, what, samples=20, spacing=0.02):
        """The window keeps showing exactly `expected` over a number of grabs: no stale
        or torn rows while the game keeps redrawing the key figure on every pass."""
        for _ in range(samples):
            time.sleep(spacing)
            shot = game.grab()
            if shot != expected:
                self.report_mismatch(shot, expected, what + " (later grab)")

    def save_doc(self, name, rgb):
        if os.environ.get("PELOCADES_WRITE_DOCS") == "1":
            os.makedirs(self.args.docs_dir, exist_ok=True)
            write_png(os.path.join(self.args.docs_dir, name), rgb)
            print(f"wrote {os.path.join(self.args.docs_dir, name)}")

    # -- common steps

    def startup_picture(self, best):
        # The first pass of the main loop draws the key raised.
        return self.renderer.picture("start", best, "key", 0)

    def end_with_esc(self, game):
        t = game.tap("Escape")
        status = game.wait_exit(1.0 + (time.monotonic() - t))
        check(status == 0, f"Esc: the program gave {status} (None: still running after 1 s)")

    def hold_space(self, game, best, seconds, on_sample=None):
        """Holds Space for about `seconds`, checking that the key shows pressed within
        100 ms, that the readout counts up and that every grab taken during the hold is
        exactly the headless picture of the hold at the value it shows. After the release,
        checks that the key is raised and that the score agrees with the time held.
        Gives (seconds held, the score shown after the release)."""
        reader = self.reader
        base = ["start", best, "key", 0, "key", 1]

        pressed_at = game.key("space", True)
        shown = wait_until(lambda: game.pixel(*PRESSED_PROBE) == YELLOW, 0.5, 0.0005)
        latency = time.monotonic() - pressed_at
        check(shown, "Space held: the key is not shown pressed within 0.5 s")
        print(f"pressed key shown {latency * 1000:.1f} ms after the press")
        check(latency <= 0.100, f"the pressed key showed only after {latency * 1000:.1f} ms")

        grabs = []  # (value, picture)
        while time.monotonic() - pressed_at < seconds:
            time.sleep(0.04)
            shot = game.grab()
            value = reader.read(shot, SCORE_READOUT)
            grabs.append((value, shot))
        released_at = game.key("space", False)
        held = released_at - pressed_at

        # The readout counts up: every grab shows a readable value, never going back,
        # and it moved through many values.
        values = [v for v, _ in grabs]
        for i, (v, shot) in enumerate(grabs):
            if v is None:
                before = [u for u in values[:i] if u is not None]
                self.report_mismatch(shot, self.renderer.picture(
                    *base, "number", before[-1] if before else 0, *SCORE_READOUT),
                    f"hold grab {i} has an unreadable readout")
        check(values == sorted(values), f"the readout went back during the hold: {values}")
        check(len(set(values)) >= max(3, int(seconds * 10) // 2),
              f"the readout did not count up while held: {values}")
        # Every grab is exactly the hold at its value.
        distinct = sorted(set(values))
        expected = dict(zip(distinct, self.renderer.pictures(
            [[*base, "number", v, *SCORE_READOUT] for v in distinct])))
        for i, (v, shot) in enumerate(grabs):
            if shot != expected[v]:
                self.report_mismatch(shot, expected[v], f"hold grab {i} at {v}")
        if on_sample:
            on_sample(grabs[len(grabs) // 2][1])

        # After the release: the key raised, the hold's last score at the top left.
        raised = wait_until(lambda: game.pixel(*RAISED_PROBE) == YELLOW
                            and game.pixel(*PRESSED_PROBE) == BLUE, 1.0, 0.001)
        check(raised, "after the release the key is not shown raised within 1 s")
        final = wait_until(lambda: reader.read(game.grab(), SCORE_READOUT), 1.0)
        check(final is not None and final >= values[-1],
              f"after the release the readout shows {final}, the last during the hold {values[-1]}")
        print(f"held {held:.3f} s, scored {final}")
        check(abs(final - held * 10) <= 2.0 + 1e-9,
              f"score {final} (tenths) disagrees with the {held:.3f} s held by more than 0.2 s")
        return held, final


# ---- The cases ---------------------------------------------------------------------------

def case_window(s):
    game = s.start_game()
    d, w = game.d, game.window
    geometry = w.get_geometry()
    check((geometry.width, geometry.height) == (WIDTH, HEIGHT),
          f"client area {geometry.width} x {geometry.height}")
    pos = w.translate_coords(d.screen().root, 0, 0)
    check((-pos.x, -pos.y) == ((1024 - WIDTH) // 2, (768 - HEIGHT) // 2),
          f"window at ({-pos.x}, {-pos.y}), not centred on the 1024 x 768 screen")

    check(w.get_wm_name() == "Pelocades", f"WM_NAME is {w.get_wm_name()!r}")
    net_name = w.get_full_property(d.intern_atom("_NET_WM_NAME"), d.intern_atom("UTF8_STRING"))
    check(net_name is not None and net_name.value == b"Pelocades",
          f"_NET_WM_NAME is {net_name and net_name.value!r}")

    hints = w.get_wm_normal_hints()
    check(hints is not None, "no WM_NORMAL_HINTS")
    check(hints.flags & Xutil.PMinSize and hints.flags & Xutil.PMaxSize,
          f"the size hints carry no minimum and maximum (flags {hints.flags:#x})")
    check((hints.min_width, hints.min_height) == (WIDTH, HEIGHT) ==
          (hints.max_width, hints.max_height),
          f"size hints min {hints.min_width} x {hints.min_height}, "
          f"max {hints.max_width} x {hints.max_height}: the window can be resized")

    protocols = w.get_wm_protocols() or []
    check(d.intern_atom("WM_DELETE_WINDOW") in protocols,
          "the window does not take WM_DELETE_WINDOW (no close button)")

    # A single window: the program's, and nothing else shown on the display, also
    # once the first picture is up (SDL may replace its first window).
    s.expect_screen(game, s.startup_picture(0), "start-up screen")
    shown = game.top_windows()
    check(len(shown) == 1 and shown[0].id == game.find_window().id,
          f"{len(shown)} windows are shown: {[hex(x.id) for x in shown]}")
    s.end_with_esc(game)


def case_startup(s):
    check(not os.path.exists(s.path("score.dat")), "the folder is not fresh")
    game = s.start_game()
    expected = s.startup_picture(0)
    shot = s.expect_screen(game, expected, "start-up screen")
    s.expect_still(game, expected, "start-up screen")
    s.save_doc("startup.png", shot)
    # The first start leaves an empty score file behind.
    check(s.read_score_file() == b"", "the first start did not leave an empty score.dat")
    check(os.listdir(s.playdir) == ["score.dat"],
          f"the program left more than the score file: {sorted(os.listdir(s.playdir))}")
    s.end_with_esc(game)


def case_hold(s):
    best = 4  # a stored best of 0.4 s, which the hold beats
    s.write_score_file(s.record(best))
    game = s.start_game()
    s.expect_screen(game, s.startup_picture(best), "start-up screen with best 4")
    held, score = s.hold_space(game, best, 1.5,
                               on_sample=lambda shot: s.save_doc("hold.png", shot))
    check(score > best, f"a hold of {held:.2f} s scored only {score}")
    after = s.renderer.picture("start", best, "key", 0, "key", 1, "number", score, *SCORE_READOUT,
                               "key", 0, "number", score, *BEST_READOUT)
    s.expect_screen(game, after, "after the hold")
    s.expect_still(game, after, "after the hold", samples=5)
    check(s.read_score_file() == s.record(score),
          f"score.dat holds {s.read_score_file().hex()}, not the record of {score}")
    s.end_with_esc(game)


def case_persistence(s):
    # A hold in a fresh folder, then a second start there shows it as the best.
    game = s.start_game()
    s.expect_screen(game, s.startup_picture(0), "first start-up screen")
    _, score = s.hold_space(game, 0, 0.7)
    check(score > 0, "the hold scored nothing")
    s.expect_screen(game, s.renderer.picture(
        "start", 0, "key", 0, "key", 1, "number", score, *SCORE_READOUT,
        "key", 0, "number", score, *BEST_READOUT), "after the first hold")
    s.end_with_esc(game)
    stored = s.read_score_file()
    check(stored == s.record(score), f"score.dat holds {stored.hex()} after a hold of {score}")

    game = s.start_game()
    s.expect_screen(game, s.startup_picture(score), f"second start-up screen with best {score}")
    s.end_with_esc(game)
    check(s.read_score_file() == stored, "the second start changed score.dat")

    # A stored best with eight digits of its own, drawn whole.
    big = 97531864
    s.write_score_file(s.record(big))
    game = s.start_game()
    s.expect_screen(game, s.startup_picture(big), f"start-up screen with best {big}")
    s.end_with_esc(game)


def case_damaged_file(s):
    # A record whose check word is off by one, and four bytes after it that a save
    # must leave alone.
    score = 4321
    good = s.record(score)
    damaged = good[:4] + struct.pack("<i", struct.unpack("<i", good[4:])[0] + 1) + b"tail"
    s.write_score_file(damaged)
    os.utime(s.path("score.dat"), ns=(1_000_000_000, 1_000_000_000))
    before = os.stat(s.path("score.dat"))

    game = s.start_game()
    s.expect_screen(game, s.startup_picture(0), "start-up screen with a damaged file")
    time.sleep(0.3)  # a dozen passes of the main loop
    after = os.stat(s.path("score.dat"))
    check(s.read_score_file() == damaged and after.st_mtime_ns == before.st_mtime_ns,
          "the damaged score.dat was rewritten before any hold")

    _, new = s.hold_space(game, 0, 0.5)
    check(new > 0, "the hold scored nothing")
    check(s.read_score_file() == s.record(new) + b"tail",
          f"after a hold of {new} score.dat holds {s.read_score_file().hex()}")
    s.end_with_esc(game)


def case_esc(s):
    game = s.start_game()
    s.expect_screen(game, s.startup_picture(0), "start-up screen")
    pressed = game.key("Escape", True)
    time.sleep(0.06)
    game.key("Escape", False)
    status = game.wait_exit(1.0 - (time.monotonic() - pressed))
    took = time.monotonic() - pressed
    check(status == 0, f"Esc: status {status} after {took:.3f} s (None: still running after 1 s)")
    print(f"ended {took * 1000:.0f} ms after the press of Esc")


def case_esc_held(s):
    game = s.start_game()
    s.expect_screen(game, s.startup_picture(0), "start-up screen")
    pressed = game.key("Escape", True)
    # Held for 0.8 s (the server autorepeats it): the program keeps running.
    while time.monotonic() - pressed < 0.8:
        check(game.proc.poll() is None,
              f"the program ended {time.monotonic() - pressed:.3f} s into holding Esc")
        time.sleep(0.005)
    check(game._own_window() is not None, "the window went away while Esc was held")
    released = game.key("Escape", False)
    status = game.wait_exit(1.0)
    took = time.monotonic() - released
    check(status == 0, f"status {status} after the release of Esc (None: still running after 1 s)")
    print(f"ended {took * 1000:.0f} ms after the release of Esc")


def case_close_button(s):
    game = s.start_game()
    s.expect_screen(game, s.startup_picture(0), "start-up screen")
    d = game.d
    protocols = d.intern_atom("WM_PROTOCOLS")
    delete = d.intern_atom("WM_DELETE_WINDOW")
    message = xevent.ClientMessage(window=game.window, client_type=protocols,
                                   data=(32, [delete, X.CurrentTime, 0, 0, 0]))
    game.window.send_event(message, event_mask=X.NoEventMask)
    d.sync()
    sent = time.monotonic()
    status = game.wait_exit(1.0)
    took = time.monotonic() - sent
    check(status == 0, f"close button: status {status} (None: still running after 1 s)")
    print(f"ended {took * 1000:.0f} ms after WM_DELETE_WINDOW")


def case_alt_f4(s):
    game = s.start_game()
    expected = s.startup_picture(0)
    s.expect_screen(game, expected, "start-up screen")
    game.key("Alt_L", True)
    game.key("F4", True)
    time.sleep(0.06)
    game.key("F4", False)
    game.key("Alt_L", False)
    deadline = time.monotonic() + 0.5
    while time.monotonic() < deadline:
        check(game.proc.poll() is None, "Alt+F4 as keys ended the program")
        time.sleep(0.005)
    check(game._own_window() is not None, "the window went away after Alt+F4")
    s.expect_screen(game, expected, "start-up screen after Alt+F4", timeout=1.0)
    s.end_with_esc(game)  # and it still listens


def signal_case(sig):
    def run(s):
        game = s.start_game()
        s.expect_screen(game, s.startup_picture(0), "start-up screen")
        sent = time.monotonic()
        game.proc.send_signal(sig)
        status = game.wait_exit(1.0)
        took = time.monotonic() - sent
        name = signal.Signals(sig).name
        check(status is not None, f"{name}: still running after 1 s")
        # The program closes its window and ends by the signal itself.
        check(status == -sig, f"{name}: status {status}, not ended by the signal")
        print(f"{name}: ended {took * 1000:.0f} ms after the signal")
    return run


def case_no_display(s):
    # No X server at all, and a display that names one that is not there.
    rows = [("DISPLAY unset", None), ("DISPLAY naming no server", ":" + str(free_display_number()))]
    for name, display_name in rows:
        env = program_env(display_name, s.workdir)
        started = time.monotonic()
        try:
            result = subprocess.run([s.args.program], cwd=s.playdir, env=env, capture_output=True,
                                    stdin=subprocess.DEVNULL, timeout=5)
        except subprocess.TimeoutExpired:
            raise Failure(f"{name}: the program still ran after 5 s without a display "
                          "(a hidden process: no window anywhere, no error)")
        took = time.monotonic() - started
        lines = result.stderr.decode(errors="replace").splitlines()
        check(result.returncode > 0, f"{name}: status {result.returncode}")
        check(len(lines) == 1 and lines[0].startswith(ERROR_PREFIX) and len(lines[0]) > len(ERROR_PREFIX),
              f"{name}: standard error is {result.stderr!r}, not one line of the error")
        check(result.stdout == b"", f"{name}: it printed {result.stdout!r} to standard output")
        print(f"{name}: status {result.returncode} after {took * 1000:.0f} ms: {lines[0]}")


def read_png(path):
    """(width, height, RGB bytes) of an 8-bit palette or RGB PNG without interlacing,
    as this project writes them."""
    with open(path, "rb") as f:
        data = f.read()
    check(data[:8] == b"\x89PNG\r\n\x1a\n", f"{path} is not a PNG")
    pos, chunks = 8, {}
    while pos < len(data):
        n, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + n]
        check(struct.unpack(">I", data[pos + 8 + n:pos + 12 + n])[0] == zlib.crc32(kind + body),
              f"{path}: bad CRC in {kind}")
        chunks[kind] = chunks.get(kind, b"") + body
        pos += 12 + n
    width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", chunks[b"IHDR"])
    check(depth == 8 and colour in (2, 3) and interlace == 0, f"{path}: unexpected PNG format")
    raw = zlib.decompress(chunks[b"IDAT"])
    bpp = 3 if colour == 2 else 1
    stride = width * bpp
    check(len(raw) == height * (stride + 1), f"{path}: wrong amount of image data")
    rows = []
    for y in range(height):
        check(raw[y * (stride + 1)] == 0, f"{path}: filtered rows are not read here")
        rows.append(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
    pixels = b"".join(rows)
    if colour == 3:
        plte = chunks[b"PLTE"]
        pixels = b"".join(plte[3 * i:3 * i + 3] for i in pixels)
    return width, height, pixels


def desktop_entry(path):
    """The keys of the [Desktop Entry] group, values unescaped."""
    entry, group = {}, None
    with open(path, encoding="utf-8") as f:
        for line in f.read().splitlines():
            if not line or line.startswith("#"):
                continue
            if line.startswith("["):
                group = line
                continue
            if group == "[Desktop Entry]":
                key, _, value = line.partition("=")
                out, i = "", 0
                while i < len(value):
                    if value[i] == "\\" and i + 1 < len(value):
                        out += {"s": " ", "n": "\n", "t": "\t", "r": "\r"}.get(value[i + 1], value[i + 1])
                        i += 2
                    else:
                        out += value[i]
                        i += 1
                entry[key] = out
    return entry


def exec_argv(value):
    """The command line of a desktop entry's Exec value (already unescaped as a
    string): arguments split at blanks, double-quoted ones with backslash escapes."""
    argv, cur, quoted, in_arg, i = [], "", False, False, 0
    while i < len(value):
        c = value[i]
        if quoted:
            if c == "\\" and i + 1 < len(value):
                cur += value[i + 1]
                i += 1
            elif c == '"':
                quoted = False
            else:
                cur += c
        elif c == '"':
            quoted, in_arg = True, True
        elif c == " ":
            if in_arg:
                argv.append(cur)
            cur, in_arg = "", False
        else:
            cur += c
            in_arg = True
        i += 1
    check(not quoted, f"unterminated quote in Exec {value!r}")
    if in_arg:
        argv.append(cur)
    return [a.replace("%%", "%") for a in argv if not (len(a) == 2 and a[0] == "%")]


def case_install(s):
    check(s.args.build_dir and s.args.cmake, "the install case needs --build-dir and --cmake")
    # A prefix with a blank and a dollar sign, which the desktop entry has to quote.
    prefix = os.path.join(s.workdir, "inst dir $HOME")
    result = subprocess.run([s.args.cmake, "--install", s.args.build_dir, "--prefix", prefix],
                            capture_output=True, text=True, timeout=120)
    check(result.returncode == 0, f"cmake --install failed: {result.stdout}{result.stderr}")
    program = os.path.join(prefix, "bin", "pelocades")
    check(os.access(program, os.X_OK), "no executable bin/pelocades")

    desktop = os.path.join(prefix, "share", "applications", "pelocades.desktop")
    check(os.path.isfile(desktop), "no share/applications/pelocades.desktop")
    entry = desktop_entry(desktop)
    for key, want in (("Type", "Application"), ("Name", "Pelocades"), ("Icon", "pelocades"),
                      ("Terminal", "false")):
        check(entry.get(key) == want, f"desktop entry: {key} is {entry.get(key)!r}, not {want!r}")
    check("Game" in entry.get("Categories", "").split(";"), "desktop entry: not in the Game category")
    # The entry starts the installed program through its launcher (desktop_e2e.py's
    # menu_launch case runs it as a menu would).
    argv = exec_argv(entry.get("Exec", ""))
    launcher = os.path.join(prefix, "libexec", "pelocades", "pelocades-menu")
    check(argv == [launcher], f"desktop entry: Exec runs {argv}, not the launcher {launcher}")
    check(os.access(launcher, os.X_OK), "the launcher is not executable")
    validator = shutil.which("desktop-file-validate")
    if validator:
        v = subprocess.run([validator, desktop], capture_output=True, text=True, timeout=30)
        check(v.returncode == 0 and not v.stdout.strip() and not v.stderr.strip(),
              f"desktop-file-validate: {v.stdout}{v.stderr}")
    else:
        print("desktop-file-validate is not installed; the entry was checked by hand only")

    # The icon in the hicolor theme, where a desktop looks up the entry's Icon name:
    # the key in yellow on blue, centred, at every size.
    apps = os.path.join(prefix, "share", "icons", "hicolor")
    sizes = sorted(int(d.split("x")[0]) for d in os.listdir(apps))
    check(sizes and all(os.path.isfile(os.path.join(apps, f"{n}x{n}", "apps", "pelocades.png"))
                        for n in sizes), f"icons missing in {apps}: {os.listdir(apps)}")
    check(max(sizes) >= 128, f"no large icon: sizes {sizes}")
    for n in sizes:
        width, height, rgb = read_png(os.path.join(apps, f"{n}x{n}", "apps", "pelocades.png"))
        check((width, height) == (n, n), f"the {n}x{n} icon is {width} x {height}")
        colours = {rgb[i:i + 3] for i in range(0, len(rgb), 3)}
        check(bytes(YELLOW) in colours and bytes(BLUE) in colours,
              f"the {n}x{n} icon is not yellow on blue: {sorted(colours)}")
        yellow = [(i // 3 % n, i // 3 // n) for i in range(0, len(rgb), 3) if rgb[i:i + 3] == bytes(YELLOW)]
        xs, ys = [p[0] for p in yellow], [p[1] for p in yellow]
        check(min(xs) > 0 and max(xs) < n - 1 and abs((min(xs) + max(xs)) - (n - 1)) <= 2
              and abs((min(ys) + max(ys)) - (n - 1)) <= 2,
              f"the key is not centred in the {n}x{n} icon")

    # The installed program itself keeps score.dat in the folder it is started in.
    home = os.path.join(s.workdir, "home")
    os.makedirs(home)
    s.args.program = program
    game = s.start_game(cwd=home)
    s.expect_screen(game, s.startup_picture(0), "start-up screen of the installed program")
    s.end_with_esc(game)
    check(os.path.isfile(os.path.join(home, "score.dat")), "the score file is not in the start folder")


def free_display_number():
    for n in range(500, 1000):
        if not os.path.exists(f"/tmp/.X11-unix/X{n}") and not os.path.exists(f"/tmp/.X{n}-lock"):
            return n
    raise Failure("no free display number")


CASES = {
    "window": case_window,
    "startup": case_startup,
    "hold": case_hold,
    "persistence": case_persistence,
    "damaged_file": case_damaged_file,
    "esc": case_esc,
    "esc_held": case_esc_held,
    "close_button": case_close_button,
    "alt_f4": case_alt_f4,
    "sigterm": signal_case(signal.SIGTERM),
    "sigint": signal_case(signal.SIGINT),
    "no_display": case_no_display,
    "install": case_install,
}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--case", required=True, choices=sorted(CASES))
    parser.add_argument("--program", required=True)
    parser.add_argument("--render", required=True)
    parser.add_argument("--build-dir", help="the build folder, for the install case")
    parser.add_argument("--cmake", help="the cmake program, for the install case")
    parser.add_argument("--docs-dir", default=os.path.join(os.path.dirname(__file__), "..", "..", "docs"))
    args = parser.parse_args()
    args.program = os.path.abspath(args.program)
    args.render = os.path.abspath(args.render)
    started = time.monotonic()
    try:
        with Session(args) as s:
            CASES[args.case](s)
    except Failure as e:
        print(f"FAILED {args.case}: {e}", file=sys.stderr)
        return 1
    print(f"passed {args.case} in {time.monotonic() - started:.2f} s")
    return 0


if __name__ == "__main__":
    sys.exit(main())
