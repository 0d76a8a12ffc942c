#!/usr/bin/python3
"""End-to-end tests of the built game in a real window on a virtual X server.

Each case starts its own Xvfb (it picks a free display itself), starts the program in a
fresh temporary folder, drives it with XTEST key events, reads the window back with
XGetImage and compares it pixel for pixel with what pelocades_render draws for the same
state on the headless backend. Every wait is bounded; the program and the server are
killed whatever happens. The X server, window, key and picture handling is
tests/harness/xharness.py, shared with the measurements in bench/. Needs only the
standard library and python3-xlib.

    run_e2e.py --case NAME --program build/pelocades --render build/.../pelocades_render

With PELOCADES_WRITE_DOCS=1 the startup and hold cases also save docs/startup.png and
docs/hold.png from the window.
"""

import argparse
import os
import signal
import shutil
import struct
import subprocess
import sys
import time

from Xlib import X, Xutil, display as xdisplay
from Xlib.ext import xtest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "harness"))
import xharness as xh  # noqa: E402
from xharness import Failure, check, wait_until  # noqa: E402

WIDTH, HEIGHT = 640, 480
SCREEN = (1024, 768, 24)  # width, height and depth of the virtual X server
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
# The id the desktop entry and the AppStream metadata are named after.
APP_ID = "io.github.pelocades.pelocades"
# How long the program may take to end once told to, or a key to show pressed: bounds
# for a loaded machine, not targets. The times are printed; the benchmarks judge them.
ENDS_WITHIN = 10.0
SHOWS_WITHIN = 5.0


# ---- Pictures (RGB bytes of the 640 x 480 screen) --------------------------------------

def read_ppm(path):
    width, height, rgb = xh.read_ppm(path)
    check((width, height) == (WIDTH, HEIGHT), f"{path} is not a {WIDTH}x{HEIGHT} PPM")
    return rgb


def write_ppm(path, rgb, scale=1):
    xh.write_ppm(path, rgb, WIDTH * scale, HEIGHT * scale)


def scaled(rgb, k):
    """The 640 x 480 picture with every pixel a k x k block: what a window at scale k
    must show."""
    if k == 1:
        return rgb
    stride = WIDTH * 3
    out = bytearray()
    for y in range(HEIGHT):
        row = rgb[y * stride:(y + 1) * stride]
        wide = bytearray(stride * k)
        for j in range(k):
            for c in range(3):
                wide[3 * j + c::3 * k] = row[c::3]
        out += bytes(wide) * k
    return bytes(out)


def unscaled(rgb, k):
    """Every k-th pixel of every k-th row of a window at scale k: the 640 x 480 picture
    if the window shows whole blocks (for reading a readout; comparisons are made with
    `scaled`)."""
    if k == 1:
        return rgb
    stride = WIDTH * k * 3
    out = bytearray()
    for y in range(HEIGHT):
        row = rgb[y * k * stride:(y * k + 1) * stride]
        narrow = bytearray(WIDTH * 3)
        for c in range(3):
            narrow[c::3] = row[c::3 * k]
        out += narrow
    return bytes(out)


def pixel_at(rgb, x, y):
    return xh.pixel_at(rgb, WIDTH, x, y)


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


# ---- The program under test ------------------------------------------------------------

class Game:
    """The running program and its window on the case's X server; at scale k its
    client area is 640k x 480k."""

    def __init__(self, xs, program, window, scale=1):
        self.xs = xs
        self.program = program
        self.window = window
        self.scale = scale

    def grab(self):
        """The whole client area as RGB bytes."""
        return self.window.image(0, 0, WIDTH * self.scale, HEIGHT * self.scale)

    def pixel(self, x, y):
        """The pixel at screen point (x, y): the bottom right of its block."""
        k = self.scale
        return self.window.pixel(x * k + k - 1, y * k + k - 1)

    def key(self, name, down):
        return self.xs.key(name, down)

    def tap(self, name, hold=0.06):
        return self.xs.tap(name, hold)

    def wait_exit(self, timeout):
        return self.program.wait_exit(timeout)


class VirtualPads:
    """Game controllers for the programs of a case on X11: SDL virtual controllers that
    tests/e2e/virtual_pads.cpp, preloaded into the game, plugs into the game's own SDL
    and works as the FIFO in `folder` tells it. Buttons and axes go by SDL's names (a,
    b, back, leftshoulder, ...; lefttrigger, leftx, ...). Each step gives the time it
    took effect; plug gives back once the game has opened the controller."""

    def __init__(self, library, folder):
        self.library = library
        self.fifo = os.path.join(folder, "pads.fifo")
        os.mkfifo(self.fifo)
        self.fd = None

    def env(self, base):
        return {**base, "LD_PRELOAD": self.library, "PELOCADES_VIRTUAL_PADS": self.fifo}

    def _send(self, line):
        if self.fd is None:
            # The game's end opens once its SDL has started its controllers.
            def opened():
                try:
                    return os.open(self.fifo, os.O_WRONLY | os.O_NONBLOCK)
                except OSError:
                    return None
            self.fd = wait_until(opened, 10, 0.01)
            check(self.fd is not None, "the game's controller library did not start within 10 s")
        os.write(self.fd, (line + "\n").encode())
        return time.monotonic()

    def plug(self, n):
        self._send(f"plug {n}")

        def acknowledged():
            try:
                with open(self.fifo + ".ack") as f:
                    return f"plugged {n}" in f.read().split("\n")
            except FileNotFoundError:
                return False
        check(wait_until(acknowledged, 20, 0.005), f"the game did not open controller {n} within 20 s")
        os.remove(self.fifo + ".ack")
        return time.monotonic()

    def unplug(self, n):
        return self._send(f"unplug {n}")

    def press(self, n, button):
        return self._send(f"press {n} {button}")

    def release(self, n, button):
        return self._send(f"release {n} {button}")

    def axis(self, n, axis, travel):
        return self._send(f"axis {n} {axis} {travel}")

    def close(self):
        if self.fd is not None:
            os.close(self.fd)
            self.fd = None


class Session:
    """One case's resources: a temporary folder, an X server and the programs started
    on it; everything is stopped at the end, and the folder is kept when a case fails."""

    def __init__(self, args):
        self.args = args
        # The command that starts the program under test.
        self.command = [args.program]
        self.scratch = xh.Scratch("pelocades-e2e-")
        self.workdir = self.scratch.path
        # The program's working folder, empty but for what a case puts there.
        self.playdir = self.scratch.folder("play")
        self.renderer = Renderer(args.render, self.workdir)
        self.xs = None
        self.screen = SCREEN  # the X server's width, height and depth
        self.programs = []
        self._reader = None
        self.pads = None  # the case's game controllers, once it asks for them

    def __enter__(self):
        return self

    def __exit__(self, kind, value, tb):
        for p in self.programs:
            p.kill()
        if self.pads:
            self.pads.close()
        if self.xs:
            self.xs.stop()
        return self.scratch.__exit__(kind, value, tb)

    def display(self):
        if self.xs is None:
            width, height, depth = self.screen
            self.xs = xh.XServer(width, height, depth, logdir=self.workdir).start()
        return self.xs

    def start_game(self, cwd=None, scale=1, env=None):
        """Starts the program in its folder on the case's X server, waits for its window
        and gives it the focus; `scale` is the one the window is expected at."""
        xs = self.display()
        if self.pads:
            env = self.pads.env(env if env is not None else xs.env(self.workdir))
        program = xs.launch(self.command, cwd or self.playdir, env=env, logdir=self.workdir,
                            tag=f"run{len(self.programs) + 1}")
        self.programs.append(program)
        window = xs.wait_window(program, timeout=10)
        window.focus()
        return Game(xs, program, window, scale)

    def controllers(self):
        """The case's game controllers, for the programs started from now on: SDL
        virtual controllers in the game's own SDL (VirtualPads)."""
        check(self.args.virtual_pads, "--virtual-pads (the preload library) is needed for this case")
        self.pads = VirtualPads(self.args.virtual_pads, self.workdir)
        return self.pads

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

        k = getattr(game, "scale", 1)
        want = scaled(expected, k)

        def matches():
            last[0] = game.grab()
            return last[0] == want

        if wait_until(matches, timeout, 0.02):  # a whole grab takes about 8 ms
            return last[0]
        self.report_mismatch(last[0], expected, what, k)

    def report_mismatch(self, actual, expected, what, scale=1):
        """`actual` a grab at `scale`, `expected` the 640 x 480 picture."""
        tag = what.replace(" ", "-")
        expected = scaled(expected, scale)
        write_ppm(os.path.join(self.workdir, f"{tag}-window.ppm"), actual, scale)
        write_ppm(os.path.join(self.workdir, f"{tag}-expected.ppm"), expected, scale)
        diff = xh.differing_pixels(actual, expected, WIDTH * scale, HEIGHT * scale)
        first = ", ".join(f"({x}, {y}) window {a} expected {e}" for x, y, a, e in diff[:8])
        raise Failure(f"{what}: {len(diff)} pixels differ from the headless picture; first: "
                      f"{first}; pictures saved as {tag}-window.ppm and {tag}-expected.ppm "
                      f"in {self.workdir}")

    def expect_still(self, game, expected, what, samples=20, spacing=0.02):
        """The window keeps showing exactly `expected` over a number of grabs: no stale
        or torn rows while the game keeps redrawing the key figure on every pass."""
        k = getattr(game, "scale", 1)
        want = scaled(expected, k)
        for _ in range(samples):
            time.sleep(spacing)
            shot = game.grab()
            if shot != want:
                self.report_mismatch(shot, expected, what + " (later grab)", k)

    def expect_new_best(self, game, best, score, what):
        """After a hold from a stored `best` that `score` beat: the key raised and the
        score at both readouts, staying so, and score.dat holding its record."""
        after = self.renderer.picture("start", best, "key", 0, "key", 1, "number", score, *SCORE_READOUT,
                                      "key", 0, "number", score, *BEST_READOUT)
        self.expect_screen(game, after, what)
        self.expect_still(game, after, what, samples=5)
        check(self.read_score_file() == self.record(score),
              f"score.dat holds {self.read_score_file().hex()}, not the record of {score}")

    def save_doc(self, name, rgb):
        if os.environ.get("PELOCADES_WRITE_DOCS") == "1":
            os.makedirs(self.args.docs_dir, exist_ok=True)
            xh.write_png(os.path.join(self.args.docs_dir, name), rgb, WIDTH, HEIGHT)
            print(f"wrote {os.path.join(self.args.docs_dir, name)}")

    # -- common steps

    def startup_picture(self, best):
        # The first pass of the main loop draws the key raised.
        return self.renderer.picture("start", best, "key", 0)

    def end_with_esc(self, game):
        t = game.tap("Escape")
        status = game.wait_exit(ENDS_WITHIN)
        check(status == 0, f"Esc: the program gave {status} "
              f"(None: still running after {ENDS_WITHIN:.0f} s)")
        print(f"Esc: ended {(time.monotonic() - t) * 1000:.0f} ms after the release")

    def hold_space(self, game, best, seconds, on_sample=None, by=None):
        """Holds Space for about `seconds`, checking that the key shows pressed, that
        the readout counts up and that every grab taken during the hold is exactly the
        headless picture of the hold at the value it shows. After the release, checks
        that the key is raised and that the score agrees with the time held. `by` holds
        and lets go in another way than the Space key: (press, release), each giving
        the time it took effect. Gives (seconds held, the score shown after the
        release)."""
        reader = self.reader
        base = ["start", best, "key", 0, "key", 1]
        k = getattr(game, "scale", 1)
        press, release = by or (lambda: game.key("space", True), lambda: game.key("space", False))

        pressed_at = press()
        shown = wait_until(lambda: game.pixel(*PRESSED_PROBE) == YELLOW, SHOWS_WITHIN, 0.0005)
        latency = time.monotonic() - pressed_at
        check(shown, f"held: the key is not shown pressed within {SHOWS_WITHIN:.0f} s")
        print(f"pressed key shown {latency * 1000:.1f} ms after the press")

        grabs = []  # (value, picture)
        while time.monotonic() - pressed_at < seconds:
            time.sleep(0.04)
            shot = game.grab()
            value = reader.read(unscaled(shot, k), SCORE_READOUT)
            grabs.append((value, shot))
        released_at = release()
        held = released_at - pressed_at

        # The readout counts up: every grab shows a readable value, never going back,
        # and it moved through many values.
        values = [v for v, _ in grabs]
        for i, (v, shot) in enumerate(grabs):
            if v is None:
                before = [u for u in values[:i] if u is not None]
                self.report_mismatch(shot, self.renderer.picture(
                    *base, "number", before[-1] if before else 0, *SCORE_READOUT),
                    f"hold grab {i} has an unreadable readout", k)
        check(values == sorted(values), f"the readout went back during the hold: {values}")
        check(len(set(values)) >= max(3, int(seconds * 10) // 2),
              f"the readout did not count up while held: {values}")
        # Every grab is exactly the hold at its value.
        distinct = sorted(set(values))
        expected = dict(zip(distinct, self.renderer.pictures(
            [[*base, "number", v, *SCORE_READOUT] for v in distinct])))
        wanted = {v: scaled(picture, k) for v, picture in expected.items()}
        for i, (v, shot) in enumerate(grabs):
            if shot != wanted[v]:
                self.report_mismatch(shot, expected[v], f"hold grab {i} at {v}", k)
        if on_sample:
            on_sample(grabs[len(grabs) // 2][1])

        # After the release: the key raised, the hold's last score at the top left.
        raised = wait_until(lambda: game.pixel(*RAISED_PROBE) == YELLOW
                            and game.pixel(*PRESSED_PROBE) == BLUE, 1.0, 0.001)
        check(raised, "after the release the key is not shown raised within 1 s")
        final = wait_until(lambda: reader.read(unscaled(game.grab(), k), SCORE_READOUT), 1.0)
        check(final is not None and final >= values[-1],
              f"after the release the readout shows {final}, the last during the hold {values[-1]}")
        print(f"held {held:.3f} s, scored {final}")
        check(abs(final - held * 10) <= 2.0 + 1e-9,
              f"score {final} (tenths) disagrees with the {held:.3f} s held by more than 0.2 s")
        return held, final


# ---- The cases ---------------------------------------------------------------------------

def check_window_properties(game, screen=SCREEN):
    """The window as a window manager sees it: a client area of 640 x 480 times the
    game's scale centred on the screen, captioned, not resizable, with a close
    button."""
    d, w = game.xs.conn, game.window.x
    k = getattr(game, "scale", 1)
    want_w, want_h = WIDTH * k, HEIGHT * k
    width, height = game.window.geometry()
    check((width, height) == (want_w, want_h),
          f"client area {width} x {height}, not {want_w} x {want_h}")
    x, y = game.window.position()
    check((x, y) == ((screen[0] - want_w) // 2, (screen[1] - want_h) // 2),
          f"client area at ({x}, {y}), not centred on the {screen[0]} x {screen[1]} screen")

    check(w.get_wm_name() == "Pelocades", f"WM_NAME is {w.get_wm_name()!r}")
    net_name = w.get_full_property(d.intern_atom("_NET_WM_NAME"), d.intern_atom("UTF8_STRING"))
    check(net_name is not None and net_name.value == b"Pelocades",
          f"_NET_WM_NAME is {net_name and net_name.value!r}")

    hints = w.get_wm_normal_hints()
    check(hints is not None, "no WM_NORMAL_HINTS")
    check(hints.flags & Xutil.PMinSize and hints.flags & Xutil.PMaxSize,
          f"the size hints carry no minimum and maximum (flags {hints.flags:#x})")
    check((hints.min_width, hints.min_height) == (want_w, want_h) ==
          (hints.max_width, hints.max_height),
          f"size hints min {hints.min_width} x {hints.min_height}, "
          f"max {hints.max_width} x {hints.max_height}: the window can be resized")

    protocols = w.get_wm_protocols() or []
    check(d.intern_atom("WM_DELETE_WINDOW") in protocols,
          "the window does not take WM_DELETE_WINDOW (no close button)")


def case_window(s):
    game = s.start_game()
    check_window_properties(game)

    # A single window: the program's, and nothing else shown on the display, also
    # once the first picture is up (SDL may replace its first window).
    s.expect_screen(game, s.startup_picture(0), "start-up screen")
    shown = game.xs.top_windows()
    check(len(shown) == 1 and shown[0].id == game.window.refind().id,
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
    s.expect_new_best(game, best, score, "after the hold")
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
    status = game.wait_exit(ENDS_WITHIN)
    took = time.monotonic() - pressed
    check(status == 0, f"Esc: status {status} after {took:.3f} s (None: still running)")
    print(f"ended {took * 1000:.0f} ms after the press of Esc")


def case_esc_held(s):
    game = s.start_game()
    s.expect_screen(game, s.startup_picture(0), "start-up screen")
    pressed = game.key("Escape", True)
    # Held for 0.8 s (the server autorepeats it): the program keeps running.
    while time.monotonic() - pressed < 0.8:
        check(game.program.poll() is None,
              f"the program ended {time.monotonic() - pressed:.3f} s into holding Esc")
        time.sleep(0.005)
    check(game.window.exists(), "the window went away while Esc was held")
    released = game.key("Escape", False)
    status = game.wait_exit(ENDS_WITHIN)
    took = time.monotonic() - released
    check(status == 0, f"status {status} after the release of Esc (None: still running)")
    print(f"ended {took * 1000:.0f} ms after the release of Esc")


def case_close_button(s):
    game = s.start_game()
    s.expect_screen(game, s.startup_picture(0), "start-up screen")
    sent = game.window.close()
    status = game.wait_exit(ENDS_WITHIN)
    took = time.monotonic() - sent
    check(status == 0, f"close button: status {status} (None: still running)")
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
        check(game.program.poll() is None, "Alt+F4 as keys ended the program")
        time.sleep(0.005)
    check(game.window.exists(), "the window went away after Alt+F4")
    s.expect_screen(game, expected, "start-up screen after Alt+F4", timeout=1.0)
    s.end_with_esc(game)  # and it still listens


def case_pointer(s):
    """The window asks for no pointer motion, entering or leaving (every move would
    wake the program for nothing), still for keys, focus and exposure; with the pointer
    sweeping over it and out of it the game still shows a press and a release."""
    game = s.start_game()
    s.expect_screen(game, s.startup_picture(0), "start-up screen")
    # Without a window manager the game's own client is the only one selecting on it.
    masks = game.window.x.get_attributes().all_event_masks
    unused = (X.PointerMotionMask | X.PointerMotionHintMask | X.ButtonMotionMask |
              X.EnterWindowMask | X.LeaveWindowMask)
    check(masks & unused == 0, f"the window still selects pointer events: {masks & unused:#x}")
    wanted = X.KeyPressMask | X.KeyReleaseMask | X.FocusChangeMask | X.ExposureMask
    check(masks & wanted == wanted, f"the window lost key, focus or exposure events: {masks:#x}")

    conn = game.xs.conn
    x0, y0 = game.window.position()
    for i in range(300):  # across the window and out over its left edge, and back
        xtest.fake_input(conn, X.MotionNotify, x=x0 + 320 - i * 2 if i < 200 else x0 + 20,
                         y=y0 + 240)
    conn.sync()
    game.key("space", True)
    shown = wait_until(lambda: game.pixel(*PRESSED_PROBE) == YELLOW, 2.0, 0.001)
    game.key("space", False)
    check(shown, "with the pointer moving, a held Space is not shown pressed within 2 s")
    raised = wait_until(lambda: game.pixel(*RAISED_PROBE) == YELLOW
                        and game.pixel(*PRESSED_PROBE) == BLUE, 2.0, 0.001)
    check(raised, "after the release the key is not shown raised within 2 s")
    s.end_with_esc(game)


class KeyboardGrab:
    """Another client on the same server that grabs the whole keyboard, as a password
    prompt or a screen locker does: every key event goes to it while the grab lasts."""

    def __init__(self, xs):
        self.conn = xdisplay.Display(xs.name)

    def begin(self):
        status = self.conn.screen().root.grab_keyboard(False, X.GrabModeAsync, X.GrabModeAsync,
                                                      X.CurrentTime)
        self.conn.sync()
        check(status == X.GrabSuccess, f"the other client could not grab the keyboard ({status})")
        return time.monotonic()

    def end(self):
        self.conn.ungrab_keyboard(X.CurrentTime)
        self.conn.sync()
        return time.monotonic()

    def close(self):
        self.conn.close()


def case_keyboard_grab(s):
    """Space let go while another client grabs the keyboard ends the hold at the
    release; a grab that begins and ends while Space is held changes nothing; and
    after both, holds work as ever."""
    game = s.start_game()
    s.expect_screen(game, s.startup_picture(0), "start-up screen")
    reader = s.reader
    grab = KeyboardGrab(game.xs)

    def raised():
        return game.pixel(*RAISED_PROBE) == YELLOW and game.pixel(*PRESSED_PROBE) == BLUE

    def press():
        t = game.key("space", True)
        check(wait_until(lambda: game.pixel(*PRESSED_PROBE) == YELLOW, SHOWS_WITHIN, 0.001),
              f"Space held: the key is not shown pressed within {SHOWS_WITHIN:.0f} s")
        return t

    def score_after(released, what):
        check(wait_until(raised, SHOWS_WITHIN, 0.001),
              f"{what}: the key is not shown raised within {SHOWS_WITHIN:.0f} s of the release")
        print(f"{what}: key shown raised {(time.monotonic() - released) * 1000:.0f} ms after the release")
        time.sleep(0.1)
        return reader.read(game.grab(), SCORE_READOUT)

    try:
        # Let go under the grab: the hold ends then, not when the grab ends.
        pressed = press()
        time.sleep(0.6)
        grab.begin()
        time.sleep(0.4)
        released = game.key("space", False)
        first = score_after(released, "released during the grab")
        held = released - pressed
        check(first is not None and abs(first - held * 10) <= 2.0 + 1e-9,
              f"released during the grab after {held:.3f} s, the readout shows {first}")
        time.sleep(1.0)  # the grab goes on: nothing counts on
        still = reader.read(game.grab(), SCORE_READOUT)
        check(still == first and raised(), f"under the grab the readout went from {first} to {still}")
        grab.end()
        time.sleep(0.1)
        check(s.read_score_file() == s.record(first),
              f"score.dat holds {s.read_score_file().hex()}, not the record of {first}")
        print(f"held {held:.3f} s, let go under the grab: scored {first}")

        # A grab that begins and ends inside a hold: the hold is as long as Space is held.
        pressed = press()
        time.sleep(0.5)
        grab.begin()
        time.sleep(0.6)
        grab.end()
        time.sleep(0.5)
        check(game.pixel(*PRESSED_PROBE) == YELLOW, "the hold ended with a grab that Space outlasted")
        released = game.key("space", False)
        second = score_after(released, "released after the grab")
        held = released - pressed
        check(second is not None and abs(second - held * 10) <= 2.0 + 1e-9,
              f"held {held:.3f} s across a grab, the readout shows {second}")
        print(f"held {held:.3f} s across a grab: scored {second}")

        # And a plain hold after both.
        best = max(first, second)
        _, third = s.hold_space(game, best, 0.5)
        check(third is not None and third > 0, "the hold after the grabs scored nothing")
    finally:
        grab.close()
    s.end_with_esc(game)


def signal_case(sig):
    def run(s):
        game = s.start_game()
        s.expect_screen(game, s.startup_picture(0), "start-up screen")
        sent = time.monotonic()
        game.program.send_signal(sig)
        status = game.wait_exit(ENDS_WITHIN)
        took = time.monotonic() - sent
        name = signal.Signals(sig).name
        check(status is not None, f"{name}: still running after {ENDS_WITHIN:.0f} s")
        # The program closes its window and ends by the signal itself.
        check(status == -sig, f"{name}: status {status}, not ended by the signal")
        print(f"{name}: ended {took * 1000:.0f} ms after the signal")
    return run


def case_no_display(s):
    # No X server at all, and a display that names one that is not there.
    rows = [("DISPLAY unset", None), ("DISPLAY naming no server", ":" + str(xh.free_display_number()))]
    for name, display_name in rows:
        env = xh.desktop_env(s.workdir, display=display_name)
        started = time.monotonic()
        result = xh.run_program(s.command, cwd=s.playdir, env=env, timeout=5)
        if result is None:
            raise Failure(f"{name}: the program still ran after 5 s without a display "
                          "(a hidden process: no window anywhere, no error)")
        took = time.monotonic() - started
        lines = result.stderr.decode(errors="replace").splitlines()
        check(result.returncode > 0, f"{name}: status {result.returncode}")
        check(len(lines) == 1 and lines[0].startswith(ERROR_PREFIX) and len(lines[0]) > len(ERROR_PREFIX),
              f"{name}: standard error is {result.stderr!r}, not one line of the error")
        check(result.stdout == b"", f"{name}: it printed {result.stdout!r} to standard output")
        print(f"{name}: status {result.returncode} after {took * 1000:.0f} ms: {lines[0]}")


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

    desktop = os.path.join(prefix, "share", "applications", f"{APP_ID}.desktop")
    check(os.path.isfile(desktop), f"no share/applications/{APP_ID}.desktop")
    check(os.listdir(os.path.dirname(desktop)) == [f"{APP_ID}.desktop"],
          f"share/applications holds {os.listdir(os.path.dirname(desktop))}")
    check(os.path.isfile(os.path.join(prefix, "share", "metainfo", f"{APP_ID}.metainfo.xml")),
          f"no share/metainfo/{APP_ID}.metainfo.xml beside the desktop entry")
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
        width, height, rgb = xh.read_png(os.path.join(apps, f"{n}x{n}", "apps", "pelocades.png"))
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
    s.command = [program]
    game = s.start_game(cwd=home)
    s.expect_screen(game, s.startup_picture(0), "start-up screen of the installed program")
    s.end_with_esc(game)
    check(os.path.isfile(os.path.join(home, "score.dat")), "the score file is not in the start folder")


# ---- Game controllers ---------------------------------------------------------------------
# The cases play with the session's controllers (Session.controllers): plug(n) gives back
# once the game has controller n; unplug(n); press(n, button), release(n, button) and
# axis(n, axis, travel) by SDL's names, a trigger's travel 0 to 1. Each step gives the
# time it took effect. The Wine cases run them on XInput.

def shown_pressed(game):
    return game.pixel(*PRESSED_PROBE) == YELLOW


def shown_raised(game):
    return game.pixel(*RAISED_PROBE) == YELLOW and game.pixel(*PRESSED_PROBE) == BLUE


def expect_shown(game, shown, what):
    check(wait_until(lambda: shown(game), SHOWS_WITHIN, 0.001),
          f"{what}: not shown within {SHOWS_WITHIN:.0f} s")


def expect_kept(game, shown, what, seconds=0.3):
    """`shown` stays true for `seconds`, long enough for a change to show had there been
    one: a slow machine can only let this pass wrongly, never fail it."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        check(shown(game), what)
        time.sleep(0.01)


def pad_game(s, best=0):
    """The game started with the session's controllers, none plugged in yet."""
    if best:
        s.write_score_file(s.record(best))
    pads = s.controllers()
    game = s.start_game()
    s.expect_screen(game, s.startup_picture(best), f"start-up screen with best {best}")
    return pads, game


def by_button(pads, n, button):
    return lambda: pads.press(n, button), lambda: pads.release(n, button)


def expect_hold_scored(s, game, pressed, released, what, best=0):
    """After a hold from `pressed` to `released`: the key raised and the readout showing
    a score that agrees with the time held; one above `best` shows under HIGH too, and
    score.dat holds it. Gives the score."""
    expect_shown(game, shown_raised, f"{what}: the key raised")
    score = wait_until(lambda: s.reader.read(game.grab(), SCORE_READOUT), SHOWS_WITHIN, 0.01)
    held = released - pressed
    check(score is not None and abs(score - held * 10) <= 2.0 + 1e-9,
          f"{what}: held {held:.3f} s, the readout shows {score}")
    if score > best:
        check(wait_until(lambda: s.reader.read(game.grab(), BEST_READOUT) == score, SHOWS_WITHIN, 0.01),
              f"{what}: HIGH does not show the new best {score}")
        check(s.read_score_file() == s.record(score),
              f"{what}: score.dat holds {s.read_score_file().hex()}, not the record of {score}")
    print(f"{what}: held {held:.3f} s, scored {score}")
    return score


def case_pad_hold(s):
    """A controller plugged in while the game runs: its A button held for 1.2 s holds
    Space as the key does, every grab exact, the score shown and saved. A trigger pulled
    a quarter of the way holds nothing; past half-way it holds too."""
    best = 4
    pads, game = pad_game(s, best)
    pads.plug(1)
    held, score = s.hold_space(game, best, 1.2, by=by_button(pads, 1, "a"))
    check(score > best, f"a controller hold of {held:.2f} s scored only {score}")
    s.expect_new_best(game, best, score, "after the controller hold")

    pads.axis(1, "righttrigger", 0.25)
    expect_kept(game, shown_raised, "a trigger a quarter of the way pressed the key")
    _, second = s.hold_space(game, score, 0.6, by=(lambda: pads.axis(1, "righttrigger", 0.75),
                                                   lambda: pads.axis(1, "righttrigger", 0.0)))
    check(second > 0, "the trigger's hold scored nothing")
    s.end_with_esc(game)


def case_pad_back(s):
    """Start, Guide, the pad, the sticks and their buttons do nothing. Back is Esc: held,
    the game keeps running until its release, then ends with status 0."""
    pads, game = pad_game(s)
    pads.plug(1)
    for button in ("start", "guide", "dpup", "dpleft", "leftstick", "rightstick"):
        pads.press(1, button)
    for axis in ("leftx", "lefty", "rightx", "righty"):
        pads.axis(1, axis, 1.0)
    expect_kept(game, shown_raised, "another button or a stick pressed the key", seconds=0.5)
    check(game.program.poll() is None, "another button or a stick ended the game")
    for button in ("start", "guide", "dpup", "dpleft", "leftstick", "rightstick"):
        pads.release(1, button)

    pressed = pads.press(1, "back")
    while time.monotonic() - pressed < 0.8:
        check(game.program.poll() is None,
              f"the program ended {time.monotonic() - pressed:.3f} s into holding Back")
        time.sleep(0.005)
    check(game.window.exists(), "the window went away while Back was held")
    released = pads.release(1, "back")
    status = game.wait_exit(ENDS_WITHIN)
    check(status == 0, f"Back let go: status {status} (None: still running after {ENDS_WITHIN:.0f} s)")
    print(f"ended {(time.monotonic() - released) * 1000:.0f} ms after the release of Back")


def case_pad_unplug(s):
    """A controller unplugged mid-hold ends the hold there: the key raised, the time
    held until then scored and saved. Plugged in again, it holds again."""
    pads, game = pad_game(s)
    pads.plug(1)
    pressed = pads.press(1, "a")
    expect_shown(game, shown_pressed, "held by A")
    time.sleep(0.8)
    gone = pads.unplug(1)
    score = expect_hold_scored(s, game, pressed, gone, "unplugged mid-hold")
    pads.plug(1)
    _, second = s.hold_space(game, score, 0.5, by=by_button(pads, 1, "b"))
    check(second > 0, "the hold after plugging in again scored nothing")
    s.end_with_esc(game)


def case_pad_two(s):
    """Two controllers: the hold lasts until the last button on both is up, and a
    trigger counts while past half-way."""
    pads, game = pad_game(s)
    pads.plug(1)
    pads.plug(2)
    pressed = pads.press(1, "a")
    expect_shown(game, shown_pressed, "held by controller 1")
    pads.axis(2, "lefttrigger", 0.8)
    time.sleep(0.2)
    pads.release(1, "a")
    expect_kept(game, shown_pressed, "controller 1 let go: the key raised while 2's trigger holds")
    pads.press(1, "leftshoulder")
    pads.axis(2, "lefttrigger", 0.3)
    expect_kept(game, shown_pressed, "controller 2 let go: the key raised while 1's shoulder holds")
    released = pads.release(1, "leftshoulder")
    expect_hold_scored(s, game, pressed, released, "two controllers")
    s.end_with_esc(game)


def case_pad_keyboard(s):
    """A controller and the keyboard never release each other: held by both, the hold
    lasts until both have let go, whichever goes first."""
    pads, game = pad_game(s)
    pads.plug(1)
    best = 0
    key = (lambda: game.key("space", True), lambda: game.key("space", False))
    pad = by_button(pads, 1, "x")
    for first, second, what in ((pad, key, "the controller first"), (key, pad, "the key first")):
        pressed = first[0]()
        expect_shown(game, shown_pressed, f"{what}: held")
        second[0]()
        time.sleep(0.2)
        first[1]()
        expect_kept(game, shown_pressed, f"{what}: letting go of it released the other")
        released = second[1]()
        best = max(best, expect_hold_scored(s, game, pressed, released, what, best))
    s.end_with_esc(game)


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
    "pointer": case_pointer,
    "keyboard_grab": case_keyboard_grab,
    "install": case_install,
    "pad_hold": case_pad_hold,
    "pad_back": case_pad_back,
    "pad_unplug": case_pad_unplug,
    "pad_two": case_pad_two,
    "pad_keyboard": case_pad_keyboard,
}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--case", required=True, choices=sorted(CASES))
    parser.add_argument("--program", required=True)
    parser.add_argument("--render", required=True)
    parser.add_argument("--build-dir", help="the build folder, for the install case")
    parser.add_argument("--cmake", help="the cmake program, for the install case")
    parser.add_argument("--virtual-pads", help="the controllers' preload library, for the pad cases")
    parser.add_argument("--docs-dir", default=os.path.join(os.path.dirname(__file__), "..", "..", "docs"))
    args = parser.parse_args()
    args.program = os.path.abspath(args.program)
    args.render = os.path.abspath(args.render)
    if args.virtual_pads:
        args.virtual_pads = os.path.abspath(args.virtual_pads)
    xh.terminate_on_sigterm()
    return xh.run_case(args.case, CASES[args.case], lambda: Session(args))

if __name__ == "__main__":
    sys.exit(main())
