#!/usr/bin/python3
"""End-to-end tests of the game on Linux desktops other than X11 at depth 24: a Wayland
compositor (weston nested in Xvfb), X servers of other depths and sizes, the X server
or the window going away, SIGHUP and SIGQUIT, the screen saver, the desktop entry's
launcher and the Debian package unpacked into a scratch root.

    desktop_e2e.py --case NAME --program build/pelocades --render .../pelocades_render

Built on run_e2e.py (its Session, Game and pictures) and tests/harness/xharness.py (X
servers, programs, keys, read-back); every wait is bounded.
"""

import argparse
import glob
import gzip
import os
import re
import resource
import shutil
import signal
import socket
import struct
import subprocess
import sys
import threading
import time
import xml.etree.ElementTree as ET

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import run_e2e as e2e  # noqa: E402
from run_e2e import (BLUE, ERROR_PREFIX, HEIGHT, PRESSED_PROBE, RAISED_PROBE,  # noqa: E402
                     WIDTH, YELLOW, check, wait_until, xh)

from Xlib import X, Xatom  # noqa: E402
from Xlib.ext import screensaver, xtest  # noqa: E402
from Xlib.protocol import request  # noqa: E402

LOST_LINE = "pelocades: the display went away; the game has ended"


# ---- Helpers ---------------------------------------------------------------------------

def allow_core_files():
    """For this process and so for every program it starts: a crash leaves a core file
    in the program's working folder (the kernel's core_pattern permitting), so that a
    test can tell that none was written."""
    resource.setrlimit(resource.RLIMIT_CORE, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))


def core_files(folder):
    return [n for n in os.listdir(folder) if n == "core" or n.startswith("core.")]


def valid_record(data, renderer):
    """The score of an 8-byte record whose check word matches, else None."""
    if len(data) != 8:
        return None
    score, word = struct.unpack("<ii", data)
    return score if renderer.check_word(score) == word else None


def wayland_env(env):
    """Under AddressSanitizer, no leak report for a Wayland client: libdecor's plug-in
    (cairo, pango, fontconfig) keeps allocations to the end, and libdecor unloads it
    before the report, so that its stacks cannot even be named for a suppression.
    Memory errors are still reported."""
    if "ASAN_OPTIONS" in env:
        env["ASAN_OPTIONS"] += ":detect_leaks=0"
    return env


def start_x_game(s, env_extra=(), unset=(), xs=None, cwd=None, argv=None):
    """Starts the program (or argv) on an X server (default the case's), with changes
    to its environment; waits for its window and gives it the focus."""
    xs = xs or s.display()
    env = xs.env(s.workdir)
    for k in unset:
        env.pop(k, None)
    env.update(dict(env_extra))
    program = xs.launch(argv or s.command, cwd or s.playdir, env=env, logdir=s.workdir,
                        tag=f"run{len(s.programs) + 1}")
    s.programs.append(program)
    window = xs.wait_window(program, timeout=10)
    window.focus()
    return e2e.Game(xs, program, window)


def x_server(s, width=1024, height=768, depth=24):
    """Another X server for the case, stopped at its end."""
    xs = xh.XServer(width, height, depth, logdir=s.workdir).start()
    s.cleanups.append(xs.stop)
    return xs


def error_lines(text):
    """The program's standard error by lines, without the notice ThreadSanitizer's
    symbolizer prints when a stack it looks at (for a suppression) runs through code
    Mesa compiled at run time: that is the test build's, not the program's."""
    return [line for line in text.splitlines()
            if not line.startswith("LLVMSymbolizer: error reading file")]


def expect_error_line(result, what, needle=None):
    lines = error_lines(result.stderr.decode(errors="replace"))
    check(result.returncode > 0, f"{what}: status {result.returncode}")
    check(len(lines) == 1 and lines[0].startswith(ERROR_PREFIX) and len(lines[0]) > len(ERROR_PREFIX),
          f"{what}: standard error is {result.stderr!r}, not one line of the error")
    if needle:
        check(needle in lines[0], f"{what}: the error {lines[0]!r} does not say {needle!r}")
    return lines[0]


def run_bounded(s, env, what, timeout=10):
    result = xh.run_program(s.command, cwd=s.playdir, env=env, timeout=timeout)
    check(result is not None, f"{what}: the program still ran after {timeout} s (a hidden process)")
    return result


def expect_lost_display_end(s, game, cut, what):
    """`cut` takes the display away; the program must end within a bounded wait with
    status 1, the one line, no abort and no core file. Gives the seconds it took."""
    started = time.monotonic()
    cut()
    status = game.wait_exit(10)
    took = time.monotonic() - started
    check(status is not None, f"{what}: still running 10 s after the display went away")
    err = "\n".join(error_lines(game.program.stderr_text()))
    check(status == 1, f"{what}: status {status} (an abort is -6); standard error: {err!r}")
    check(err == LOST_LINE, f"{what}: standard error is {err!r}, not the one line")
    cores = core_files(game.program.cwd)
    check(not cores, f"{what}: core files left in the working folder: {cores}")
    print(f"{what}: ended with status 1 {took * 1000:.0f} ms after the display went away")
    return took


# ---- Pictures at other depths ---------------------------------------------------------

def visual_bits(game):
    """The bits of red, green and blue in the window's visual."""
    visual = game.window.x.get_attributes().visual
    return tuple(bin(m).count("1") for m in game.xs.masks(visual))


def reduced(rgb, bits):
    """An RGB picture with each channel cut to the visual's bits: what the window can
    show of a colour (SDL keeps the top bits of the palette's 8), and what it showed
    (the harness widens a channel by repeating its bits, which keeps the top ones)."""
    r, g, b = (8 - n for n in bits)
    if (r, g, b) == (0, 0, 0):
        return rgb
    out = bytearray(rgb)
    out[0::3] = bytes(v >> r for v in rgb[0::3])
    out[1::3] = bytes(v >> g for v in rgb[1::3])
    out[2::3] = bytes(v >> b for v in rgb[2::3])
    return bytes(out)


# ---- Wayland: weston nested in Xvfb ---------------------------------------------------

class Weston:
    """A weston compositor on its X11 backend, its output a window on the Xvfb, drawn
    with the pixman renderer so that what it shows reads back exactly. At `scale` 2 the
    output is 800 x 600 in the compositor's units, 1600 x 1200 physical pixels. Its
    desktop shell draws a panel 32 units high along the top; with `panel` ("top" or
    "bottom") a weston.ini of its own puts it there, in PANEL_COLOUR on a background of
    BACKGROUND_COLOUR, so that the panel's rows can be told."""

    LOGICAL = (800, 600)
    OUTPUT = LOGICAL  # physical pixels at scale 1
    PANEL_COLOUR = (0x30, 0x50, 0x90)
    BACKGROUND_COLOUR = (0x20, 0x40, 0x20)

    def __init__(self, xs, workdir, scale=1, panel=None):
        self.xs = xs
        self.workdir = workdir
        self.scale = scale
        self.panel = panel
        self.OUTPUT = (self.LOGICAL[0] * scale, self.LOGICAL[1] * scale)
        self.socket = "wayland-pelocades"
        # The session's environment: its runtime folder is where the socket will be.
        self.env = xs.env(workdir)
        self.runtime = self.env["XDG_RUNTIME_DIR"]
        self.program = None
        self.window = None

    def start(self):
        w, h = self.OUTPUT
        lw, lh = self.LOGICAL
        config = "--no-config"
        if self.panel is not None:
            path = os.path.join(self.workdir, "weston.ini")
            with open(path, "w") as f:
                f.write(f"[shell]\npanel-position={self.panel}\n"
                        f"panel-color=0xff{bytes(self.PANEL_COLOUR).hex()}\n"
                        f"background-color=0xff{bytes(self.BACKGROUND_COLOUR).hex()}\n")
            config = f"--config={path}"
        self.program = xh.Program(
            ["weston", "--backend=x11-backend.so", "--use-pixman", f"--socket={self.socket}",
             f"--width={lw}", f"--height={lh}", f"--scale={self.scale}", "--idle-time=0",
             config],
            self.workdir, self.env, self.workdir, "weston")
        d = self.xs.conn

        def output():
            self.program.check_running()
            for win in d.screen().root.query_tree().children:
                try:
                    if win.get_attributes().map_state == X.IsViewable:
                        g = win.get_geometry()
                        if (g.width, g.height) == self.OUTPUT:
                            return win
                except Exception:
                    pass
            return None

        self.window = wait_until(output, 20, 0.02)
        check(self.window is not None, "weston's output window did not appear within 20 s")
        # Ready for clients once its shell has drawn the panel along the top, and for the
        # pointer once the pointer it draws follows XTEST's moves (until then it stays
        # at the output's corner, and a click there starts a terminal from the panel).
        # Its background comes last; until then the pointer's moves are lost.
        ready = wait_until(lambda: self.pixel(w // 2, 8) not in (None, (0, 0, 0))
                           and self.pixel(40, h - 40) not in (None, (0, 0, 0)), 20, 0.05)
        check(ready, "weston's panel and background did not appear within 20 s")

        def pointer_follows():
            # Weston moves its pointer by the X pointer's moves from where it entered
            # the output window: enter from outside first, so that it knows where it is.
            self.pointer(w + 100, h + 100)
            x, y = 40, h - 60  # left of and below where it places the game's window
            self.pointer(x, y)
            time.sleep(0.05)
            there = self.grab(x - 4, y - 4, 40, 40)
            self.park_pointer()
            time.sleep(0.05)
            return there != self.grab(x - 4, y - 4, 40, 40)

        check(wait_until(pointer_follows, 20, 0.05), "weston's pointer did not follow within 20 s")
        return self

    def pixel(self, x, y):
        try:
            data = self.window.get_image(x, y, 1, 1, X.ZPixmap, 0xFFFFFFFF).data
        except Exception:
            return None
        return (data[2], data[1], data[0])

    def grab(self, x=0, y=0, w=None, h=None):
        w = w or self.OUTPUT[0]
        h = h or self.OUTPUT[1]
        data = self.window.get_image(x, y, w, h, X.ZPixmap, 0xFFFFFFFF).data
        rgb = bytearray(w * h * 3)
        rgb[0::3] = data[2::4]
        rgb[1::3] = data[1::4]
        rgb[2::3] = data[0::4]
        return bytes(rgb)

    def panel_rows(self, timeout=10):
        """The output's rows the panel covers (physical pixels, a range), read down the
        middle of the output, where the panel shows nothing but its colour, once it
        shows."""
        w, h = self.OUTPUT

        def rows():
            column = self.window.get_image(w // 2, 0, 1, h, X.ZPixmap, 0xFFFFFFFF).data
            return [y for y in range(h)
                    if (column[4 * y + 2], column[4 * y + 1], column[4 * y]) == self.PANEL_COLOUR]

        found = wait_until(rows, timeout, 0.02)
        check(found, f"weston's panel did not show within {timeout} s")
        check(found == list(range(found[0], found[-1] + 1)),
              f"weston's panel is not one band of rows: {found[:3]}...{found[-3:]}")
        return range(found[0], found[-1] + 1)

    def client_env(self, extra=None):
        """The environment of a Wayland client of this compositor (no DISPLAY)."""
        env = xh.desktop_env(self.workdir, wayland_display=self.socket, extra=extra)
        env["XDG_RUNTIME_DIR"] = self.runtime
        return wayland_env(env)

    def kill(self):
        self.program.kill()

    def freeze(self):
        self.program.send_signal(signal.SIGSTOP)

    def thaw(self):
        self.program.send_signal(signal.SIGCONT)

    def pointer(self, x, y, click=False):
        d = self.xs.conn
        xtest.fake_input(d, X.MotionNotify, x=x, y=y, root=d.screen().root)
        if click:
            xtest.fake_input(d, X.ButtonPress, 1)
            d.sync()
            time.sleep(0.06)
            xtest.fake_input(d, X.ButtonRelease, 1)
        d.sync()

    def park_pointer(self):
        # Weston draws its own pointer: keep it in the corner, off the game's window.
        self.pointer(self.OUTPUT[0] - 1, self.OUTPUT[1] - 1)

    def stop(self):
        if self.program is not None:
            self.program.stop()


class PictureFinder:
    """Finds where a 640 x 480 picture lies exactly within a larger RGB shot, by its
    busiest row (the one with the most pixels unlike its first), looked up with a
    byte search and then confirmed row by row."""

    def __init__(self, picture, width=WIDTH, height=HEIGHT):
        self.width, self.height = width, height
        self.rows = [picture[j * width * 3:(j + 1) * width * 3] for j in range(height)]

        def busy(j):
            row = self.rows[j]
            return sum(1 for i in range(0, width * 3, 3) if row[i:i + 3] != row[:3])

        self.anchor = max(range(height), key=busy)

    def find(self, shot, width, height):
        """(x, y) of the picture's top-left corner in the shot, or None."""
        key = self.rows[self.anchor]
        pw, ph = self.width, self.height
        for y in range(self.anchor, height - ph + self.anchor + 1):
            line = shot[y * width * 3:(y + 1) * width * 3]
            i = line.find(key)
            while i >= 0:
                if i % 3 == 0:
                    x, top = i // 3, y - self.anchor
                    if all(shot[((top + j) * width + x) * 3:((top + j) * width + x + pw) * 3]
                           == self.rows[j] for j in range(ph)):
                        return x, top
                i = line.find(key, i + 1)
        return None


def scaled_up(rgb, k):
    """A 640 x 480 RGB picture with each pixel a k x k block."""
    if k == 1:
        return rgb
    out = []
    for y in range(HEIGHT):
        row = rgb[y * WIDTH * 3:(y + 1) * WIDTH * 3]
        wide = b"".join(row[i:i + 3] * k for i in range(0, len(row), 3))
        out.append(wide * k)
    return b"".join(out)


def interior(rgb, width, height, ring):
    """The picture without its outer `ring` pixels on every side."""
    return b"".join(rgb[(y * width + ring) * 3:(y * width + width - ring) * 3]
                    for y in range(ring, height - ring))


def blocks_to_pixels(rgb, k, what):
    """A 640k x 480k picture read back as the 640 x 480 one it shows, each k x k block
    one pixel, after checking that every block is of one colour: never blurred. The
    outermost ring of physical pixels is left out of both (libdecor's frame can darken
    it at scale 2), so each pixel is read from a corner of its block off that ring."""
    if k == 1:
        return rgb
    w, h = WIDTH * k, HEIGHT * k
    stride = w * 3
    out = []
    for y in range(HEIGHT):
        rep = rgb[(y * k + (k - 1 if y < HEIGHT - 1 else 0)) * stride:][:stride]
        px = [rep[(x * k + k - 1) * 3:(x * k + k) * 3] for x in range(WIDTH - 1)]
        px.append(rep[(WIDTH - 1) * k * 3:((WIDTH - 1) * k + 1) * 3])
        ideal = b"".join(p * k for p in px)
        for py in range(y * k, y * k + k):
            if py in (0, h - 1):
                continue
            if rgb[py * stride + 3:(py + 1) * stride - 3] != ideal[3:-3]:
                raise e2e.Failure(f"{what}: physical row {py} is not whole {k} x {k} blocks "
                                  f"of game row {y} (blurred or misplaced)")
        out.append(b"".join(px))
    return b"".join(out)


class WaylandGame:
    """The program as a Wayland client of the nested weston. Keys go to weston's output
    window through XTEST; the game's picture is read back where weston shows it. At a
    scale k the window shows each pixel as a k x k block: grab() checks the blocks and
    gives the 640 x 480 picture they show."""

    def __init__(self, s, weston, env_extra=()):
        self.s = s
        self.weston = weston
        self.k = weston.scale
        self.xs = weston.xs
        self.origin = None
        self.env_extra = dict(env_extra)
        self.program = None

    def start(self, expected, title_bar=True, within=15):
        s = self.s
        env = self.weston.client_env(self.env_extra)
        self.program = xh.Program(s.command, s.playdir, env, s.workdir, f"run{len(s.programs) + 1}")
        s.programs.append(self.program)
        w, h = self.weston.OUTPUT
        k = self.k
        # Found by the picture less its outer ring at scale 2 and more (see
        # blocks_to_pixels), whole at scale 1.
        ring = 0 if k == 1 else 1
        finder = PictureFinder(interior(scaled_up(expected, k), WIDTH * k, HEIGHT * k, ring),
                               WIDTH * k - 2 * ring, HEIGHT * k - 2 * ring)

        def shown():
            self.program.check_running()
            at = finder.find(self.weston.grab(), w, h)
            return at and (at[0] - ring, at[1] - ring)

        self.origin = wait_until(shown, within, 0.01)
        self.first_frame = time.monotonic() - self.program.launched
        check(self.origin is not None, "the game's start-up screen did not appear exactly "
              f"in weston within {within} s")
        self.xs.conn.set_input_focus(self.weston.window, X.RevertToParent, X.CurrentTime)
        self.xs.conn.sync()
        # Weston activates a new window as it maps it, but a slow client can miss that;
        # a click into it, as a player would give, activates it for sure (the game takes
        # no notice of the pointer). Then the pointer goes back to its corner, and the
        # picture must be exact again.
        x0, y0 = self.origin
        self.weston.pointer(x0 + 8 * k, y0 + (HEIGHT - 8) * k, click=True)
        self.weston.park_pointer()
        check(wait_until(lambda: self.grab() == expected, 10, 0.02),
              "the game's picture is not exact again after a click into it")
        if title_bar:
            wait_title_bar(self)
        return self

    def own_x_window(self):
        return self.xs.find(pid=self.program.pid)

    def key(self, name, down):
        return self.xs.key(name, down)

    def tap(self, name, hold=0.25):
        # Longer than on X11: a loaded machine can hold up weston's forwarding until
        # press and release reach the game together, between two looks of its loop.
        return self.xs.tap(name, hold)

    def wait_exit(self, timeout):
        return self.program.wait_exit(timeout)

    def grab(self):
        k = self.k
        raw = self.weston.grab(self.origin[0], self.origin[1], WIDTH * k, HEIGHT * k)
        return blocks_to_pixels(raw, k, "the game's window")

    def pixel(self, x, y):
        k = self.k
        return self.weston.pixel(self.origin[0] + x * k + k // 2, self.origin[1] + y * k + k // 2)


def wait_title_bar(game):
    """The caption and its close button: a title bar drawn above the picture, in the
    near-black of an active window (an inactive one is grey, (48, 48, 48)). It shows
    once the game has taken the activation in, so keys typed after it reach a game
    that will not see a change of activation in the middle of a hold."""
    x0, y0 = game.origin
    k = game.k
    check(y0 >= 24 * k, f"no room for a title bar above the picture at ({x0}, {y0})")

    def active():
        bar = game.weston.pixel(x0 + WIDTH * k // 4, y0 - 12 * k)
        return bar is not None and sum(bar) < 3 * 24

    check(wait_until(active, 10, 0.02), "no active title bar above the game's picture within 10 s")


def wayland_session(s, scale=1, panel=None):
    # At scale 2 weston's output (1600 x 1200) needs a larger X screen than the case's.
    xs = s.display() if scale == 1 else x_server(s, 1700, 1300)
    weston = Weston(xs, s.workdir, scale, panel)
    s.weston = weston
    s.cleanups.append(weston.stop)
    return weston.start()


def case_wayland(s):
    weston = wayland_session(s)
    game = WaylandGame(s, weston).start(s.startup_picture(0))
    print(f"first frame shown {game.first_frame * 1000:.0f} ms after the start")
    wait_title_bar(game)
    s.expect_still(game, s.startup_picture(0), "start-up screen under weston", samples=5)
    expect_no_gl(game, "under weston")
    # Measured like a player: memory and processor time while the game waits.
    pid = game.program.pid
    with open(f"/proc/{pid}/stat") as f:
        before = sum(int(v) for v in f.read().rsplit(")", 1)[1].split()[11:13])
    time.sleep(2)
    with open(f"/proc/{pid}/stat") as f:
        after = sum(int(v) for v in f.read().rsplit(")", 1)[1].split()[11:13])
    with open(f"/proc/{pid}/status") as f:
        rss = next(line.split()[1] for line in f if line.startswith("VmHWM"))
    print(f"waiting: {100 * (after - before) / os.sysconf('SC_CLK_TCK') / 2:.1f} % of a core, "
          f"peak resident {int(rss) / 1024:.1f} MB")
    held, score = wayland_hold(s, game, 1.0)
    t = game.tap("Escape")
    status = game.wait_exit(10)
    check(status == 0, f"Esc: status {status} (None: still running after 10 s)")
    print(f"Esc: ended {(time.monotonic() - t) * 1000:.0f} ms after the release")
    check(valid_record(s.read_score_file(), s.renderer) == score,
          f"score.dat holds {s.read_score_file().hex()} after a hold of {score}")


def wayland_hold(s, game, seconds, by=None):
    """Holds Space for about `seconds` through weston: the key is shown pressed, every
    grab during the hold is exactly the headless picture at the value its readout shows
    and the readout counts up; after the release the key is raised and the score is
    shown under HIGH. `by` holds and lets go in another way: (press, release). The
    times are printed, not judged: a loaded machine (or a sanitizer build) slows the
    compositor and the GL driver down by a lot."""
    reader = s.reader
    base = ["start", 0, "key", 0, "key", 1]
    press, release = by or (lambda: game.key("space", True), lambda: game.key("space", False))
    pressed_at = press()
    check(wait_until(lambda: game.pixel(*PRESSED_PROBE) == YELLOW, 10, 0.0005),
          "Space held: the key is not shown pressed within 10 s")
    print(f"pressed key shown {(time.monotonic() - pressed_at) * 1000:.1f} ms after the press")
    grabs = []
    torn = 0
    while time.monotonic() - pressed_at < seconds:
        time.sleep(0.05)
        shot = game.grab()
        value = reader.read(shot, e2e.SCORE_READOUT)
        if value is None:
            # Under ThreadSanitizer (about one run in ten) drawing the readout can take
            # longer than a refresh pass waits for it (4 ms), and the pass presents it
            # half drawn, as it must; the next pass shows it whole. Once is that, twice
            # in a row a fault.
            torn += 1
            shot = game.grab()
            value = reader.read(shot, e2e.SCORE_READOUT)
        grabs.append((value, shot))
    if torn:
        print(f"{torn} grab(s) caught a readout half updated and were taken again")
    released_at = release()
    held = released_at - pressed_at
    values = [v for v, _ in grabs]
    check(None not in values, f"a grab during the hold has an unreadable readout: {values}")
    check(values == sorted(values) and len(set(values)) >= 3,
          f"the readout did not count up while held: {values}")
    distinct = sorted(set(values))
    expected = dict(zip(distinct, s.renderer.pictures(
        [[*base, "number", v, *e2e.SCORE_READOUT] for v in distinct])))
    for i, (v, shot) in enumerate(grabs):
        if shot != expected[v]:
            s.report_mismatch(shot, expected[v], f"hold grab {i} at {v}")
    check(wait_until(lambda: game.pixel(*RAISED_PROBE) == YELLOW
                     and game.pixel(*PRESSED_PROBE) == BLUE, 10, 0.001),
          "after the release the key is not shown raised within 10 s")
    final = wait_until(lambda: reader.read(game.grab(), e2e.BEST_READOUT), 10, 0.01)
    check(final is not None and final >= values[-1] and final <= held * 10 + 2,
          f"after a hold of {held:.2f} s HIGH shows {final}; the last during the hold was {values[-1]}")
    s.expect_screen(game, s.renderer.picture(*base, "number", final, *e2e.SCORE_READOUT, "key", 0,
                                             "number", final, *e2e.BEST_READOUT),
                    "after the hold", timeout=5)
    print(f"held {held:.3f} s, scored {final} tenths")
    return held, final


class UinputPads:
    """Game controllers as the kernel's own devices, made through /dev/uinput, for the
    Wayland backend, which reads /dev/input itself: the steps of run_e2e.VirtualPads,
    by SDL's names. plug gives back once the game `pid` has the device open."""

    UI_SET_EVBIT, UI_SET_KEYBIT, UI_SET_ABSBIT = 0x40045564, 0x40045565, 0x40045567
    UI_DEV_CREATE, UI_DEV_DESTROY = 0x5501, 0x5502
    UI_GET_SYSNAME = 0x8040552C  # 64 bytes
    EV_SYN, EV_KEY, EV_ABS = 0, 1, 3
    BUTTONS = {"a": 0x130, "b": 0x131, "y": 0x133, "x": 0x134, "leftshoulder": 0x136,
               "rightshoulder": 0x137, "back": 0x13A, "start": 0x13B, "guide": 0x13C,
               "leftstick": 0x13D, "rightstick": 0x13E,
               "dpup": 0x220, "dpdown": 0x221, "dpleft": 0x222, "dpright": 0x223}
    # Axis: (code, minimum, maximum); the triggers run 0 to 255.
    AXES = {"leftx": (0, -32768, 32767), "lefty": (1, -32768, 32767), "lefttrigger": (2, 0, 255),
            "rightx": (3, -32768, 32767), "righty": (4, -32768, 32767), "righttrigger": (5, 0, 255)}

    @staticmethod
    def available():
        return os.access("/dev/uinput", os.W_OK)

    def __init__(self, pid):
        self.pid = pid
        self.devices = {}  # n: (uinput descriptor, /dev/input/eventN)

    def plug(self, n):
        import fcntl
        fd = os.open("/dev/uinput", os.O_WRONLY | os.O_NONBLOCK)
        fcntl.ioctl(fd, self.UI_SET_EVBIT, self.EV_KEY)
        fcntl.ioctl(fd, self.UI_SET_EVBIT, self.EV_ABS)
        fcntl.ioctl(fd, self.UI_SET_EVBIT, self.EV_SYN)
        for code in self.BUTTONS.values():
            fcntl.ioctl(fd, self.UI_SET_KEYBIT, code)
        absmax, absmin = [0] * 64, [0] * 64
        for code, low, high in self.AXES.values():
            fcntl.ioctl(fd, self.UI_SET_ABSBIT, code)
            absmin[code], absmax[code] = low, high
        name = f"Pelocades test gamepad {n}".encode()
        # struct uinput_user_dev: name, input_id (bus 0x06, virtual), ff_effects_max, and
        # the axes' maximum, minimum, fuzz and flat.
        os.write(fd, struct.pack("80sHHHHI64i64i64i64i", name, 0x06, 0, 0, 0, 0,
                                 *absmax, *absmin, *([0] * 64), *([0] * 64)))
        fcntl.ioctl(fd, self.UI_DEV_CREATE)
        sysname = bytearray(64)
        fcntl.ioctl(fd, self.UI_GET_SYSNAME, sysname)
        base = "/sys/devices/virtual/input/" + sysname.split(b"\0")[0].decode()
        node = wait_until(lambda: next((f"/dev/input/{e}" for e in sorted(os.listdir(base))
                                        if e.startswith("event")
                                        and os.path.exists(f"/dev/input/{e}")), None), 10, 0.01)
        check(node is not None, f"no event node for the uinput device {base}")
        self.devices[n] = (fd, node)

        def opened():
            for link in os.listdir(f"/proc/{self.pid}/fd"):
                try:
                    if os.readlink(f"/proc/{self.pid}/fd/{link}") == node:
                        return True
                except OSError:
                    pass
            return False
        check(wait_until(opened, 10, 0.005), f"the game did not open {node} within 10 s")
        return time.monotonic()

    def _emit(self, n, kind, code, value):
        fd = self.devices[n][0]
        os.write(fd, struct.pack("llHHi", 0, 0, kind, code, value) +
                 struct.pack("llHHi", 0, 0, self.EV_SYN, 0, 0))
        return time.monotonic()

    def press(self, n, button):
        return self._emit(n, self.EV_KEY, self.BUTTONS[button], 1)

    def release(self, n, button):
        return self._emit(n, self.EV_KEY, self.BUTTONS[button], 0)

    def axis(self, n, axis, travel):
        code, low, high = self.AXES[axis]
        value = round(low + travel * (high - low)) if low == 0 else round(travel * high)
        return self._emit(n, self.EV_ABS, code, value)

    def unplug(self, n):
        import fcntl
        fd, _ = self.devices.pop(n)
        fcntl.ioctl(fd, self.UI_DEV_DESTROY)
        os.close(fd)
        return time.monotonic()

    def close(self):
        for n in list(self.devices):
            self.unplug(n)


def case_wayland_pad(s):
    """Game controllers on the Wayland backend, as the kernel's devices (uinput): one
    plugged in while the game runs holds by A for 1.2 s, every grab exact and the score
    saved; with two, one unplugged mid-hold leaves the other's trigger holding; Back is
    Esc. Skipped where the machine has no /dev/uinput."""
    if not UinputPads.available():
        raise xh.Skipped("no /dev/uinput on this machine: the Wayland backend's controllers "
                         "are tested on recorded streams only (evdev_pads_tests.cpp)")
    weston = wayland_session(s)
    game = WaylandGame(s, weston).start(s.startup_picture(0))
    pads = UinputPads(game.program.pid)
    s.cleanups.append(pads.close)
    pads.plug(1)
    _, score = wayland_hold(s, game, 1.2, by=(lambda: pads.press(1, "a"), lambda: pads.release(1, "a")))
    check(valid_record(s.read_score_file(), s.renderer) == score,
          f"score.dat holds {s.read_score_file().hex()} after a hold of {score}")

    pads.plug(2)
    pads.press(1, "b")
    check(wait_until(lambda: game.pixel(*PRESSED_PROBE) == YELLOW, 10, 0.001),
          "held by controller 1: the key is not shown pressed")
    pads.axis(2, "righttrigger", 0.9)
    time.sleep(0.2)
    pads.unplug(1)
    e2e.expect_kept(game, lambda g: g.pixel(*PRESSED_PROBE) == YELLOW,
                    "controller 1 unplugged: the key raised while controller 2's trigger holds")
    pads.axis(2, "righttrigger", 0.1)
    check(wait_until(lambda: game.pixel(*RAISED_PROBE) == YELLOW
                     and game.pixel(*PRESSED_PROBE) == BLUE, 10, 0.001),
          "the trigger let go: the key is not shown raised")

    pressed = pads.press(2, "back")
    while time.monotonic() - pressed < 0.8:
        check(game.program.poll() is None, "the game ended while Back was held")
        time.sleep(0.005)
    pads.release(2, "back")
    status = game.wait_exit(e2e.ENDS_WITHIN)
    check(status == 0, f"Back let go: status {status} (None: still running)")


def expect_no_gl(game, what):
    """The native Wayland window: no OpenGL or EGL library and no Mesa driver in the
    process, and neither SDL nor the program's X11 module: they are loaded only when
    X11 is chosen (libX11 itself comes with cairo, which draws libdecor's frame)."""
    with open(f"/proc/{game.program.pid}/maps") as f:
        libs = {line.split()[-1] for line in f if ".so" in line}
    gl = sorted(os.path.basename(p) for p in libs
                if re.search(r"^lib(EGL|GL|GLESv\d|GLX|GLdispatch|LLVM)[-_.]|_dri\.so", os.path.basename(p)))
    check(not gl, f"{what}: OpenGL libraries loaded: {gl}")
    x11 = sorted(os.path.basename(p) for p in libs
                 if re.search(r"^(libSDL2|pelocades-x11)[-_.]", os.path.basename(p)))
    check(not x11, f"{what}: SDL or the X11 module loaded: {x11}")


def case_wayland_choice(s):
    # Both a Wayland compositor and an X server (as with XWayland): the light X11 path;
    # SDL_VIDEODRIVER=wayland chooses Wayland all the same, and so does a DISPLAY with
    # no X server behind it.
    weston = wayland_session(s)
    env = {"XDG_RUNTIME_DIR": weston.runtime, "WAYLAND_DISPLAY": weston.socket}
    game = start_x_game(s, env_extra=env)
    s.expect_screen(game, s.startup_picture(0), "both displays: the window on X11")
    s.end_with_esc(game)
    game = WaylandGame(s, weston, {"DISPLAY": s.xs.name, "SDL_VIDEODRIVER": "wayland"})
    game.start(s.startup_picture(0))
    check(game.own_x_window() is None, "SDL_VIDEODRIVER=wayland: a window on X11 as well")
    expect_no_gl(game, "SDL_VIDEODRIVER=wayland")
    print("both displays: X11 chosen; with SDL_VIDEODRIVER=wayland, Wayland")
    t = game.tap("Escape")
    status = game.wait_exit(e2e.ENDS_WITHIN)
    check(status == 0, f"SDL_VIDEODRIVER=wayland: Esc: status {status} (None: still running)")
    print(f"Esc: ended {(time.monotonic() - t) * 1000:.0f} ms after the release")
    game = WaylandGame(s, weston, {"DISPLAY": ":" + str(xh.free_display_number())})
    game.start(s.startup_picture(0))
    s.end_with_esc(game)
    print("DISPLAY naming no X server beside a compositor: Wayland")
    # An X display that never answers beside a working compositor: Wayland, once the
    # X display's bound has passed.
    display, _ = silent_x_display(s)
    game = WaylandGame(s, weston, {"DISPLAY": display})
    game.start(s.startup_picture(0), within=15 + X_ANSWER_BOUND + SLACK)
    print(f"DISPLAY naming an X display that never answers beside a compositor: Wayland, "
          f"first frame {game.first_frame:.2f} s after the start (the bound is {X_ANSWER_BOUND} s)")
    s.end_with_esc(game)


def close_button(game):
    """Where libdecor's close button is: the last of the title bar's buttons, at its
    right end."""
    x0, y0 = game.origin
    return (x0 + (WIDTH - 16) * game.k, y0 - 12 * game.k)


def click_close_button(game):
    """A click on the close button. The pointer arrives first: a click that comes before
    the client has taken its arrival over the button can go amiss on a slow machine."""
    at = close_button(game)
    game.weston.pointer(*at)
    time.sleep(0.1)
    game.weston.pointer(*at, click=True)
    return time.monotonic()


# weston's desktop shell with its panel along the top or bottom, at output scale 1 or 2.
WESTON_PANEL_ROWS = {"top_k1": ("top", 1), "bottom_k1": ("bottom", 1), "top_k2": ("top", 2),
                     "bottom_k2": ("bottom", 2)}

TITLE_BAR = 24  # libdecor's title bar, in the compositor's units


def weston_panel_case(row):
    """The window (title bar and picture) where weston's shell puts it, clear of its
    panel, and the start-up screen exact there. weston 10 tells no bounds for a window
    (its xdg_wm_base is version 3; configure_bounds came with 4): the trace shows what
    it offers and what libdecor takes."""
    panel, scale = WESTON_PANEL_ROWS[row]

    def run(s):
        weston = wayland_session(s, scale, panel)
        rows = weston.panel_rows()
        game = WaylandGame(s, weston, {"WAYLAND_DEBUG": "client"}).start(s.startup_picture(0))
        k = game.k
        x0, y0 = game.origin
        top, bottom = y0 - TITLE_BAR * k, y0 + HEIGHT * k
        check(bottom <= rows.start or top >= rows.stop,
              f"{row}: the window's rows {top}..{bottom - 1} overlap the panel's "
              f"{rows.start}..{rows.stop - 1}")
        check(x0 >= 0 and top >= 0 and x0 + WIDTH * k <= weston.OUTPUT[0]
              and bottom <= weston.OUTPUT[1], f"{row}: the window at ({x0}, {top}) leaves the output")
        s.expect_still(game, s.startup_picture(0), f"{row}: start-up screen", samples=3)
        trace = game.program.stderr_text()
        offered = re.search(r'global\(\d+, "xdg_wm_base", (\d+)\)', trace)
        bound = re.search(r'bind\(\d+, "xdg_wm_base", (\d+),', trace)
        bounds = "configure_bounds" in trace
        print(f"{row}: panel rows {rows.start}..{rows.stop - 1}, the window (title bar "
              f"included) rows {top}..{bottom - 1} at x {x0}; xdg_wm_base offered "
              f"{offered and offered.group(1)}, bound by libdecor at "
              f"{bound and bound.group(1)}; configure_bounds {'sent' if bounds else 'never sent'}")
        s.end_with_esc(game)
    return run


NO_FRAME_LINE = ("pelocades: no title bar or close button: install libdecor's cairo plug-in "
                 "(Debian: libdecor-0-plugin-1-cairo); Esc ends the game")


def case_wayland_no_frame(s):
    # libdecor finds no plug-in (its folder hidden) and weston draws no frames: the
    # window shows without a title bar, the game says once how to get the close button,
    # and Esc ends it.
    weston = wayland_session(s, panel="bottom")  # the background of a known colour
    empty = s.scratch.folder("no plug-ins")
    game = WaylandGame(s, weston, {"LIBDECOR_PLUGIN_DIR": empty})
    game.start(s.startup_picture(0), title_bar=False)
    lines = error_lines(game.program.stderr_text())
    check(lines.count(NO_FRAME_LINE) == 1, f"standard error: {lines}: not the line once")
    x0, y0 = game.origin
    if y0 >= TITLE_BAR:
        above = weston.pixel(x0 + WIDTH // 4, y0 - TITLE_BAR // 2)
        check(above == weston.BACKGROUND_COLOUR,
              f"something ({above}) above the picture where the title bar would be")
    s.end_with_esc(game)
    print(f"no plug-in: the window without a title bar; standard error {lines}")


def case_wayland_close(s):
    weston = wayland_session(s)
    game = WaylandGame(s, weston).start(s.startup_picture(0))
    wait_title_bar(game)
    # A player whose click went amiss would click again.
    status = None
    for _ in range(5):
        clicked = click_close_button(game)
        status = game.wait_exit(2.0)
        if status is not None:
            break
    check(status == 0, f"close button: status {status} (None: still running after 5 clicks)")
    print(f"ended {(time.monotonic() - clicked) * 1000:.0f} ms after the click on the close button")


def case_wayland_no_compositor(s):
    # No compositor where WAYLAND_DISPLAY points, and no X display: the one-line error
    # naming it, never an invisible process. With no X server where DISPLAY points
    # either, the X11 error as before.
    missing = "wayland-nobody-here"
    rows = [("WAYLAND_DISPLAY naming no compositor", {}, missing),
            ("neither display there", {"DISPLAY": ":" + str(xh.free_display_number())}, ":")]
    for name, extra, needle in rows:
        env = xh.desktop_env(s.workdir, wayland_display=missing, extra=extra)
        line = expect_error_line(run_bounded(s, env, name), name, needle)
        print(f"{name}: {line}")


def case_wayland_esc_held(s):
    # The client makes Esc's auto-repeat itself; held, it keeps the game running, which
    # ends once it is released. What the window asks of the compositor is read from the
    # Wayland library's own trace of the requests.
    weston = wayland_session(s)
    game = WaylandGame(s, weston, {"WAYLAND_DEBUG": "client"}).start(s.startup_picture(0))
    pressed = game.key("Escape", True)
    while time.monotonic() - pressed < 0.8:
        check(game.program.poll() is None,
              f"the program ended {time.monotonic() - pressed:.3f} s into holding Esc")
        time.sleep(0.005)
    released = game.key("Escape", False)
    status = game.wait_exit(e2e.ENDS_WITHIN)
    check(status == 0, f"status {status} after the release of Esc (None: still running)")
    print(f"ended {(time.monotonic() - released) * 1000:.0f} ms after the release of Esc")
    trace = game.program.stderr_text()
    for request in ['set_title("Pelocades")', f'set_app_id("{e2e.APP_ID}")']:
        check(f"xdg_toplevel@" in trace and f".{request}" in trace,
              f"the window never asked for {request}")
    # The sizes last asked for (libdecor asks again once its frame is known).
    sizes = {kind: tuple(map(int, args.split(", "))) for kind, args in
             re.findall(r"xdg_toplevel@\d+\.set_(min|max)_size\((\d+, \d+)\)", trace)}
    check(sizes.get("min") and sizes.get("min") == sizes.get("max") and 0 not in sizes["min"],
          f"the last minimum and maximum sizes asked for: {sizes}: the window can be resized")
    print(f"caption Pelocades, app id pelocades, minimum = maximum size {sizes['min']}")


def case_wayland_repeat(s):
    # The client's own auto-repeat of a held Space appends a blank to the key buffer
    # at the compositor's rate (weston: 40 a second after 400 ms), as on X11: a close
    # entry from the close button early in a long hold is pushed out of the 15-entry
    # buffer by the blanks after it, and the game goes on; after a short hold, with no
    # repeat yet, the same click ends it once the hold is over.
    weston = wayland_session(s)
    game = WaylandGame(s, weston).start(s.startup_picture(0))
    for seconds, ends in ((1.6, False), (0.3, True)):
        # The pointer waits over the button before the hold, so that the click in it
        # needs no arrival taken first.
        at = close_button(game)
        weston.pointer(*at)
        time.sleep(0.3)
        pressed = game.key("space", True)
        check(wait_until(lambda: game.pixel(*PRESSED_PROBE) == YELLOW, 10, 0.001),
              "Space held: the key is not shown pressed within 10 s")
        weston.pointer(*at, click=True)
        while time.monotonic() - pressed < seconds:
            time.sleep(0.01)
        game.key("space", False)
        weston.park_pointer()
        status = game.wait_exit(1.5)
        what = f"the close button clicked during a {seconds} s hold"
        if ends:
            check(status == 0, f"{what}: status {status} (None: still running), the close "
                  "entry should have been read after the hold")
        else:
            check(status is None, f"{what}: the game ended (status {status}): the repeats "
                  "did not push the close entry out")
        print(f"{what}: {'ended' if ends else 'still running'}")


def case_wayland_scale2(s):
    # weston at scale 2: a 1280 x 960 buffer, every pixel of the picture a 2 x 2 block
    # (the outer ring of physical pixels aside), never blurred, through a hold.
    weston = wayland_session(s, scale=2)
    game = WaylandGame(s, weston).start(s.startup_picture(0))
    print(f"first frame shown {game.first_frame * 1000:.0f} ms after the start")
    s.expect_still(game, s.startup_picture(0), "start-up screen at scale 2", samples=3)
    wayland_hold(s, game, 1.5)
    t = game.tap("Escape")
    status = game.wait_exit(e2e.ENDS_WITHIN)
    check(status == 0, f"Esc: status {status} (None: still running)")
    print(f"Esc: ended {(time.monotonic() - t) * 1000:.0f} ms after the release")


def case_wayland_lost(s):
    for row in ("idle", "hold"):
        weston = wayland_session(s)
        s.write_score_file(s.record(1234))
        game = WaylandGame(s, weston).start(s.startup_picture(1234))
        if row == "hold":
            game.key("space", True)
            check(wait_until(lambda: game.pixel(*PRESSED_PROBE) == YELLOW, 10, 0.001),
                  "hold: the key is not shown pressed")
            time.sleep(0.3)
        took = expect_lost_display_end(s, game, weston.kill, f"weston killed ({row})")
        print(f"{row}: {took * 1000:.0f} ms")
        check(s.read_score_file() == s.record(1234), f"{row}: score.dat changed when weston went away")
        game.key("space", False)
        weston.stop()


def case_wayland_sigterm(s):
    # SIGTERM ends the game on Wayland as on X11, also while the compositor is stopped:
    # the window is closed without waiting for the compositor, and the program ends by
    # the signal.
    for stopped in (False, True):
        what = "weston stopped" if stopped else "weston running"
        weston = wayland_session(s)
        game = WaylandGame(s, weston).start(s.startup_picture(0))
        if stopped:
            weston.freeze()
            time.sleep(0.3)
        sent = time.monotonic()
        game.program.send_signal(signal.SIGTERM)
        status = game.wait_exit(5.0)
        took = time.monotonic() - sent
        check(status == -signal.SIGTERM, f"{what}: SIGTERM gave status {status} "
              "(None: still running after 5 s)")
        err = "\n".join(error_lines(game.program.stderr_text()))
        check(err == "", f"{what}: standard error is {err!r}")
        print(f"{what}: ended by SIGTERM {took * 1000:.0f} ms after it")
        if stopped:
            weston.thaw()
        weston.stop()


def case_wayland_frozen(s):
    # weston stopped (SIGSTOP) for a while, idle and in a hold: the game goes on without
    # blocking, its presents wait for the compositor; once weston goes on the picture is
    # exact again and the hold counts its whole length. Killed while stopped, weston's
    # end still ends the game with the one line, the record intact.
    weston = wayland_session(s)
    s.write_score_file(s.record(4))
    game = WaylandGame(s, weston).start(s.startup_picture(4))
    weston.freeze()
    time.sleep(1.5)
    check(game.program.poll() is None, "the game ended while weston was stopped")
    weston.thaw()
    s.expect_screen(game, s.startup_picture(4), "after weston went on", timeout=5)
    pressed = game.key("space", True)
    check(wait_until(lambda: game.pixel(*PRESSED_PROBE) == YELLOW, 10, 0.001),
          "Space held: the key is not shown pressed")
    weston.freeze()
    time.sleep(1.5)
    weston.thaw()
    game.key("space", False)
    # The hold: at least the 1.5 s weston was stopped.
    final = wait_until(lambda: game.pixel(*RAISED_PROBE) == YELLOW
                       and s.reader.read(game.grab(), e2e.BEST_READOUT), 10, 0.02)
    held = time.monotonic() - pressed
    check(final is not None and 15 <= final <= held * 10 + 2,
          f"a hold of {held:.2f} s with weston stopped for 1.5 s of it scored {final}")
    check(valid_record(s.read_score_file(), s.renderer) == final,
          f"score.dat holds {s.read_score_file().hex()} after a hold of {final}")
    print(f"held {held:.2f} s with weston stopped for 1.5 s: scored {final}, saved")
    weston.freeze()
    time.sleep(0.3)
    expect_lost_display_end(s, game, weston.kill, "weston killed while stopped")
    check(valid_record(s.read_score_file(), s.renderer) == final, "score.dat changed")


# ---- The X server going away -----------------------------------------------------------

MARK = "module-code-ran"  # what any code of a stand-in module leaves (module_fixture.cpp)


def planted_as(path, uid):
    """Gives `path` to another user, as if that user had put it there."""
    os.chown(path, uid, uid, follow_symlinks=False)


def case_x11_module(s):
    # On X11 the program loads its X11 module from beside it or from where the install
    # puts it, and only when the file is this build's and no other user's. Otherwise the
    # one line that says what is wrong, status 1, none of the file's code run (a
    # stand-in module's constructor would leave MARK), never a crash or a hang.
    xs = s.display()
    modules = dict(m.split("=", 1) for m in s.args.module)
    env = xh.desktop_env(s.workdir, display=xs.name)
    root = os.geteuid() == 0
    other = 65534  # nobody
    libm = (glob.glob("/usr/lib/*/libm.so.6") + glob.glob("/lib*/libm.so.6"))[0]

    def layout(name, folder_mode=0o755, lib=False):
        """A folder of the row's own with a copy of the program (in bin/ when the module
        is to be in the lib folder): gives the program and where its module goes."""
        base = os.path.join(s.workdir, name.replace(" ", "_").replace("'", ""))
        os.makedirs(base)
        top = os.path.join(base, "bin") if lib else base
        os.makedirs(top, exist_ok=True)
        program = os.path.join(top, "pelocades")
        shutil.copy2(s.command[0], program)
        where = top
        if lib:
            where = os.path.normpath(os.path.join(top, s.args.module_from_program))
            os.makedirs(where)
        os.chmod(top, folder_mode)
        return program, os.path.join(where, "pelocades-x11.so")

    def copy(source, target, mode=0o644):
        shutil.copyfile(source, target)
        os.chmod(target, mode)

    def fifo(target):
        os.mkfifo(target)

    def folder(target):
        os.mkdir(target)

    def junk(target):
        with open(target, "wb") as f:
            f.write(b"\x7fELF not a module\n")

    def row(name, put, needle, code_may_run=False, folder_mode=0o755, lib=False, planted=None):
        """A case: how the module is put there, what the line says, whether a stand-in's
        code may run, the mode of the program's folder, whether the module is in the lib
        folder, and what is then given to another user ("file" or "folder")."""
        return name, put, needle, code_may_run, folder_mode, lib, planted

    rows = [
        row("no X11 module", None, "the X11 module is missing (no "),
        row("a file that is no library", junk, "is not a shared library"),
        row("another build's", lambda t: copy(modules["other_build"], t),
            "is from another build (1.0 0123456789abcdef; this program is 1.0 "),
        row("no stamp", lambda t: copy(modules["unstamped"], t),
            "is from another build (it carries no build stamp)"),
        row("a library of the system's (no stamp)", lambda t: copy(libm, t),
            "is from another build (it carries no build stamp)"),
        row("no entry point", lambda t: copy(modules["no_entry"], t),
            "has no entry point pelocades_x11_backend"),
        row("a group-writable file", lambda t: copy(modules["ours"], t, 0o664),
            "is writable by other users"),
        row("a world-writable file", lambda t: copy(modules["ours"], t, 0o646),
            "is writable by other users"),
        row("a group-writable folder", lambda t: copy(modules["ours"], t),
            "of the X11 module is writable by other users", folder_mode=0o775),
        row("a world-writable folder", lambda t: copy(modules["ours"], t),
            "of the X11 module is writable by other users", folder_mode=0o777),
        row("a FIFO", fifo, "is a FIFO, not a file"),
        row("a folder", folder, "is a folder, not a file"),
        row("this build's, whose entry point gives nothing", lambda t: copy(modules["ours"], t),
            "gives no backend", code_may_run=True),
    ]
    if root:
        rows += [
            row("planted beside the program by another user", lambda t: copy(modules["ours"], t),
                "belongs to another user (uid 65534)", folder_mode=0o1777, planted="file"),
            row("planted in the lib folder by another user", lambda t: copy(modules["ours"], t),
                "belongs to another user (uid 65534)", folder_mode=0o1777, lib=True,
                planted="file"),
            row("in a lib folder of another user's", lambda t: copy(modules["ours"], t),
                "of the X11 module belongs to another user (uid 65534)", lib=True,
                planted="folder"),
        ]
    else:
        print("the rows that plant a file as another user need root: left out")
    for name, put, needle, code_may_run, folder_mode, lib, planted in rows:
        program, target = layout(name, folder_mode, lib)
        if put:
            put(target)
        if planted == "file":
            planted_as(target, other)
        elif planted == "folder":
            planted_as(os.path.dirname(target), other)
        mark = os.path.join(s.playdir, MARK)
        if os.path.exists(mark):
            os.remove(mark)
        started = time.monotonic()
        result = xh.run_program([program], cwd=s.playdir, env=env, timeout=10)
        check(result is not None, f"{name}: the program still ran after 10 s")
        line = expect_error_line(result, name, needle)
        check(result.returncode == 1, f"{name}: status {result.returncode}, not 1")
        ran = os.path.exists(mark)
        check(ran == code_may_run, f"{name}: the module's code ran" if ran else
              f"{name}: the stand-in's code did not run (the check for it sees nothing)")
        real = os.path.realpath(os.path.dirname(target))
        if put and "folder" not in name and "missing" not in needle:
            check(real in line, f"{name}: the line does not name the resolved folder {real}")
        print(f"{name}: {(time.monotonic() - started) * 1000:.0f} ms, {line}")

    # The line of a missing module names the folders resolved, "..", links and all.
    program, target = layout("missing, resolved", 0o755, True)
    os.rmdir(os.path.dirname(target))
    result = xh.run_program([program], cwd=s.playdir, env=env, timeout=10)
    line = expect_error_line(result, "missing, resolved", "the X11 module is missing")
    expected = os.path.join(os.path.dirname(os.path.realpath(program)), "pelocades-x11.so")
    lib = os.path.normpath(os.path.join(os.path.dirname(program), s.args.module_from_program,
                                        "pelocades-x11.so"))
    check(f"(no {expected} or {lib})" in line and ".." not in line,
          f"the missing module's line {line!r} does not name {expected} and {lib}")

    # The real module in a sticky folder everyone may write, as /tmp, put there by the
    # player: it loads, and the game runs.
    program, target = layout("in a sticky folder", 0o1777)
    copy(os.path.join(os.path.dirname(s.command[0]), "pelocades-x11.so"), target, 0o755)
    game = start_x_game(s, argv=[program])
    s.expect_screen(game, s.startup_picture(0), "the module in a sticky folder")
    s.end_with_esc(game)
    print("the module in a sticky folder everyone may write, the player's: loaded, the game runs")


def case_x_killed(s):
    rows = ["idle", "hold", "release"]
    for row in rows:
        xs = x_server(s)  # a fresh server for each row
        s.write_score_file(s.record(4321))
        game = start_x_game(s, xs=xs)
        s.expect_screen(game, s.startup_picture(4321), f"{row}: start-up screen")
        if row == "hold":
            game.key("space", True)
            check(wait_until(lambda: game.pixel(*PRESSED_PROBE) == YELLOW, 2, 0.001),
                  "hold: the key is not shown pressed")
            time.sleep(0.3)
        elif row == "release":
            # A hold that beats the best by far, its save racing the server's end.
            s.write_score_file(s.record(1))
            game.key("space", True)
            time.sleep(0.5)
            game.key("space", False)
        expect_lost_display_end(s, game, xs.proc.kill, f"X server killed ({row})")
        stored = valid_record(s.read_score_file(), s.renderer)
        check(stored is not None, f"{row}: score.dat holds no valid record: {s.read_score_file().hex()}")
        if row != "release":
            check(stored == 4321, f"{row}: score.dat now holds {stored}")
        print(f"{row}: score.dat holds a valid record of {stored}")
        xs.stop()


def case_window_killed(s):
    # What xkill does: the server closes the program's connection.
    game = start_x_game(s)
    s.expect_screen(game, s.startup_picture(0), "start-up screen")
    d = game.xs.conn

    def kill_client():
        request.KillClient(display=d.display, resource=game.window.id)
        d.sync()

    expect_lost_display_end(s, game, kill_client, "window killed")


def end_signal_case(sig):
    def run(s):
        game = start_x_game(s)
        s.expect_screen(game, s.startup_picture(0), "start-up screen")
        sent = time.monotonic()
        game.program.send_signal(sig)
        status = game.wait_exit(5.0)
        took = time.monotonic() - sent
        name = signal.Signals(sig).name
        check(status == -sig, f"{name}: status {status}, not ended by the signal "
              "(None: still running after 5 s)")
        cores = core_files(game.program.cwd)
        check(not cores, f"{name}: core files left: {cores}")
        print(f"{name}: ended by the signal {took * 1000:.0f} ms after it, no core file")
    return run


class SilentSocket:
    """A display's socket at `path` that accepts connections and never answers them, as
    a frozen server's does. With `relay_to` (another server's socket) the first
    connection is relayed there whole, so that a probe made on it sees a display that
    answers, and only those after it go unanswered."""

    def __init__(self, path, relay_to=None):
        self.path = path
        self.relay_to = relay_to
        self.held = []
        self.accepted = threading.Event()
        self.listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.listener.bind(path)
        self.listener.listen(8)
        threading.Thread(target=self._serve, daemon=True).start()

    def _serve(self):
        first = True
        while True:
            try:
                connection, _ = self.listener.accept()
            except OSError:
                return  # closed
            self.held.append(connection)
            if first and self.relay_to:
                server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                server.connect(self.relay_to)
                self.held.append(server)
                for a, b in ((connection, server), (server, connection)):
                    threading.Thread(target=self._pump, args=(a, b), daemon=True).start()
            else:
                self.accepted.set()
            first = False

    @staticmethod
    def _pump(source, sink):
        try:
            while True:
                data = source.recv(65536)
                if not data:
                    break
                sink.sendall(data)
        except OSError:
            pass
        try:
            sink.shutdown(socket.SHUT_WR)
        except OSError:
            pass

    def close(self):
        self.listener.close()
        for c in self.held:
            c.close()
        os.unlink(self.path)


def silent_x_display(s, relay_to=None):
    """A display name whose socket accepts and never answers (see SilentSocket). Its
    number is taken with a lock file, as an X server takes one, and from above the
    numbers other cases take for a display with no server behind it (500 up), so that
    none of them meets this one."""
    os.makedirs("/tmp/.X11-unix", exist_ok=True)
    for n in range(999, 800, -1):
        lock = f"/tmp/.X{n}-lock"
        try:
            os.close(os.open(lock, os.O_CREAT | os.O_EXCL | os.O_WRONLY, 0o644))
        except FileExistsError:
            continue
        s.cleanups.append(lambda lock=lock: os.unlink(lock))
        if os.path.exists(f"/tmp/.X11-unix/X{n}"):
            continue
        silent = SilentSocket(f"/tmp/.X11-unix/X{n}", relay_to)
        s.cleanups.append(silent.close)
        return f":{n}", silent
    raise xh.Failure("no free display number for a silent display")


def case_stuck_open(s):
    """A display that accepts the connection and never answers: the program waits in
    the X display's probe, or, past a probe that was answered, on the refresh thread
    inside SDL's connection set-up for good. A signal still ends the program within a
    second, by the signal; a second signal, while the first's end waits for the window
    thread, ends it at once with status 128 + signal."""
    xs = s.display()
    real = f"/tmp/.X11-unix/X{xs.name[1:]}"
    rows = [("SIGTERM in the probe", None, [signal.SIGTERM], -signal.SIGTERM),
            ("SIGINT in the probe", None, [signal.SIGINT], -signal.SIGINT),
            ("SIGTERM in SDL's set-up", real, [signal.SIGTERM], -signal.SIGTERM),
            ("SIGTERM then SIGINT in SDL's set-up", real, [signal.SIGTERM, signal.SIGINT],
             128 + signal.SIGINT)]
    for name, relay_to, signals, expected in rows:
        display, silent = silent_x_display(s, relay_to)
        env = xh.desktop_env(s.workdir, display=display)
        # ThreadSanitizer's _exit waits a second for other threads by default (the
        # variable means nothing to a build without it).
        env["TSAN_OPTIONS"] = env.get("TSAN_OPTIONS", "") + ":atexit_sleep_ms=0"
        program = xh.Program(s.command, s.playdir, env, s.workdir, f"stuck{len(s.programs)}")
        s.programs.append(program)
        check(silent.accepted.wait(10), f"{name}: the program never connected to {display} "
              f"unanswered: {program.stderr_text()}")
        time.sleep(0.2)  # well inside the wait for the reply
        program.check_running()
        sent = time.monotonic()
        for i, sig in enumerate(signals):
            if i > 0:
                # Sent together, the two would arrive lowest number first.
                time.sleep(0.05)
            program.send_signal(sig)
        status = program.wait_exit(5.0)
        took = time.monotonic() - sent
        check(status == expected, f"{name}: status {status}, not {expected} "
              "(None: still running after 5 s)")
        # The end itself waits at most 0.7 s (a save's 200 ms, the window's 500 ms).
        check(took < 1.0, f"{name}: ended only {took:.2f} s after the signal")
        print(f"{name}: status {status}, {took * 1000:.0f} ms after the signal")


# The bounds the program gives a display to answer (platform/linux/x_probe.h,
# platform/wayland/wayland_backend.cpp), and how much later than them the tests still
# take the end for one in time: a loaded machine is slow, never a failure.
X_ANSWER_BOUND = 5
WAYLAND_ANSWER_BOUND = 5
SLACK = 20


def expect_end_within_bound(s, env, what, bound, needle):
    """The program, started with `env`, ends by itself after about `bound` seconds with
    the one line saying `needle`, and status 1. Gives the seconds it took."""
    started = time.monotonic()
    result = run_bounded(s, env, what, timeout=bound + SLACK)
    took = time.monotonic() - started
    line = expect_error_line(result, what, needle)
    check(result.returncode == 1, f"{what}: status {result.returncode}, not 1")
    print(f"{what}: ended {took:.2f} s after the start (the bound is {bound} s): {line}")
    return took


def case_x_silent(s):
    # An X display that never answers, and no Wayland: after the probe's bound the one
    # line naming it and saying so, status 1, never a silent hang. Once a socket that
    # accepts and is never answered, once an Xvfb stopped with SIGSTOP.
    display, _ = silent_x_display(s)
    env = xh.desktop_env(s.workdir, display=display)
    expect_end_within_bound(s, env, "a socket that never answers", X_ANSWER_BOUND,
                            f"the X display {display} did not answer within {X_ANSWER_BOUND} s")
    xs = x_server(s)
    xs.proc.send_signal(signal.SIGSTOP)
    try:
        env = xh.desktop_env(s.workdir, display=xs.name)
        expect_end_within_bound(s, env, "an Xvfb stopped", X_ANSWER_BOUND,
                                f"the X display {xs.name} did not answer within {X_ANSWER_BOUND} s")
    finally:
        xs.proc.send_signal(signal.SIGCONT)


def case_wayland_silent(s):
    # WAYLAND_DISPLAY naming a socket that accepts and never answers, no DISPLAY: after
    # the bound of the compositor's first round trip, the one line, status 1.
    env = xh.desktop_env(s.workdir, wayland_display="wayland-silent")
    silent = SilentSocket(os.path.join(env["XDG_RUNTIME_DIR"], "wayland-silent"))
    s.cleanups.append(silent.close)
    expect_end_within_bound(s, env, "a Wayland socket that never answers", WAYLAND_ANSWER_BOUND,
                            f"the Wayland display wayland-silent did not answer within "
                            f"{WAYLAND_ANSWER_BOUND} s")
    # SIGTERM while the program waits for the compositor's answer: ended by the signal.
    silent.accepted.clear()
    program = xh.Program(s.command, s.playdir, env, s.workdir, "silent-sigterm")
    s.programs.append(program)
    check(silent.accepted.wait(10), "the program never connected to the silent Wayland socket")
    time.sleep(0.2)
    program.check_running()
    sent = time.monotonic()
    program.send_signal(signal.SIGTERM)
    status = program.wait_exit(5.0)
    took = time.monotonic() - sent
    check(status == -signal.SIGTERM, f"SIGTERM in the Wayland probe: status {status} "
          "(None: still running after 5 s)")
    check(took < 1.0, f"SIGTERM in the Wayland probe: ended only {took:.2f} s after the signal")
    print(f"SIGTERM in the Wayland probe: ended by the signal {took * 1000:.0f} ms after it")


# ---- Depths and sizes ---------------------------------------------------------------------

def case_depths(s):
    # Xvfb's default visual at each depth; at 30 the game must choose the 32-bit one.
    expected = s.startup_picture(0)
    for depth in (15, 16, 24, 30):
        xs = x_server(s, depth=depth)
        game = start_x_game(s, xs=xs)
        bits = visual_bits(game)
        want = reduced(expected, bits)
        last = [None]

        def matches():
            last[0] = game.grab()
            return reduced(last[0], bits) == want

        if not wait_until(matches, 5, 0.05):
            s.report_mismatch(last[0], expected, f"depth {depth}")
        exact = last[0] == expected
        print(f"display depth {depth}: a window of {game.window.x.get_geometry().depth} bits, "
              f"{bits} bits a channel: the picture as the visual shows it"
              f"{', colours exact' if exact else ''}")
        if depth in (24, 30):
            check(exact, f"depth {depth}: the palette's colours are not exact")
        s.end_with_esc(game)
        xs.stop()
    # 8 bits: the clear error.
    xs = x_server(s, depth=8)
    line = expect_error_line(run_bounded(s, xs.env(s.workdir), "depth 8"), "depth 8", "depth")
    print(f"display depth 8: {line}")
    xs.stop()


def case_small_screen(s):
    rows = [((320, 240), (0, 0)), ((1024, 768), ((1024 - WIDTH) // 2, (768 - HEIGHT) // 2)),
            ((800, 400), ((800 - WIDTH) // 2, 0))]
    expected = s.startup_picture(0)
    for (w, h), want in rows:
        xs = x_server(s, w, h)
        game = start_x_game(s, xs=xs)
        pos = game.window.position()
        check(pos == want, f"{w} x {h}: window at {pos}, not {want}")
        # What the screen itself shows (a window partly off the screen cannot be read
        # back whole): the game's picture from its top-left corner, SCORE and HIGH
        # included wherever the screen is as wide as the window.
        cw, ch = min(w, WIDTH), min(h, HEIGHT)
        part = b"".join(expected[(y * WIDTH) * 3:(y * WIDTH + cw) * 3] for y in range(ch))

        def screen_part():
            reply = xs.root.get_image(pos[0], pos[1], cw, ch, X.ZPixmap, 0xFFFFFFFF)
            return xs.to_rgb(reply.data, reply.depth, reply.visual, cw, ch)

        check(wait_until(lambda: screen_part() == part, 5, 0.02),
              f"{w} x {h}: the screen does not show the top-left {cw} x {ch} of the game's picture")
        print(f"{w} x {h}: window at {pos}; the screen shows its top-left {cw} x {ch}")
        s.end_with_esc(game)
        xs.stop()


# ---- High-density desktops ----------------------------------------------------------------

SCALED_SCREEN = (1920, 1200)


def xrdb_merge(xs, text, workdir):
    """Adds resources to the server's RESOURCE_MANAGER as a session's xrdb does (the
    server runs with -noreset, so they stay when xrdb's connection ends)."""
    result = subprocess.run(["xrdb", "-merge"], input=text.encode(), env=xs.env(workdir),
                            capture_output=True, timeout=30)
    check(result.returncode == 0, f"xrdb -merge failed: {result.stderr.decode(errors='replace')}")


def start_xsettingsd(s, xs, lines):
    """An XSETTINGS manager (xsettingsd) with the given settings, owning the screen's
    _XSETTINGS_S0 selection before this returns; stopped at the end of the case."""
    config = os.path.join(s.workdir, f"xsettingsd-{len(s.cleanups)}.conf")
    with open(config, "w") as f:
        f.write("".join(line + "\n" for line in lines))
    manager = xh.Program(["xsettingsd", "-c", config], s.workdir, xs.env(s.workdir), s.workdir,
                         f"xsettingsd-{len(s.cleanups)}")
    s.cleanups.append(manager.kill)
    selection = xs.conn.intern_atom("_XSETTINGS_S0")

    def owned():
        manager.check_running()
        return xs.conn.get_selection_owner(selection) != X.NONE

    check(wait_until(owned, 10, 0.02), "xsettingsd did not take the XSETTINGS selection within 10 s")
    return manager


def set_scale(s, xs, how, value):
    """Sets the desktop's scale one way: "xft" (Xft.dpi = value through xrdb),
    "xsettings" (Gdk/WindowScalingFactor = value through xsettingsd) or "gdk"
    (GDK_SCALE = value for the program); or "workarea" (the screen less panels, as a
    window manager announces it in _NET_WORKAREA: value is x, y, width, height). Gives
    the program's extra environment."""
    if how == "workarea":
        root = xs.conn.screen().root
        root.change_property(xs.conn.intern_atom("_NET_WORKAREA"), Xatom.CARDINAL, 32, list(value))
        xs.conn.sync()
        return {}
    if how == "xft":
        xrdb_merge(xs, f"Xft.dpi: {value}\n", s.workdir)
        return {}
    if how == "xsettings":
        start_xsettingsd(s, xs, [f"Gdk/WindowScalingFactor {value}", f"Xft/DPI {value * 96 * 1024}"])
        return {}
    check(how == "gdk", f"no way {how!r} to set the scale")
    return {"GDK_SCALE": str(value)}


def scaled_case(how):
    """The game at scale 2 on a 1920 x 1200 screen whose scale is set one way: a client
    area of 1280 x 960 centred on the screen and not resizable; the start-up screen and
    every grab of a hold exactly the headless pictures with each pixel a 2 x 2 block."""
    def run(s):
        xs = x_server(s, *SCALED_SCREEN)
        env = set_scale(s, xs, how, 192 if how == "xft" else 2)
        game = start_x_game(s, env_extra=env, xs=xs)
        game.scale = 2
        e2e.check_window_properties(game, SCALED_SCREEN)
        s.expect_screen(game, s.startup_picture(0), "start-up screen at scale 2")
        s.expect_still(game, s.startup_picture(0), "start-up screen at scale 2", samples=5)
        held, score = s.hold_space(game, 0, 1.2)
        check(score > 0, f"a hold of {held:.2f} s at scale 2 scored nothing")
        after = s.renderer.picture("start", 0, "key", 0, "key", 1, "number", score,
                                   *e2e.SCORE_READOUT, "key", 0, "number", score, *e2e.BEST_READOUT)
        s.expect_screen(game, after, "after the hold at scale 2")
        check(valid_record(s.read_score_file(), s.renderer) == score, "the hold was not saved")
        s.end_with_esc(game)
    return run


def case_scale_rules(s):
    """Which setting wins and when the scale is lowered: each row a screen size, the
    settings, and the scale the window must come up at (its size, its place, its
    start-up picture)."""
    rows = [
        ("GDK_SCALE 2 on a 1024 x 768 screen, too small for 1280 x 960", (1024, 768),
         [("gdk", 2)], 1),
        ("GDK_SCALE 2 on a 1280 x 960 screen, just large enough", (1280, 960), [("gdk", 2)], 2),
        ("GDK_SCALE 2 with panels leaving a work area of 1920 x 900", SCALED_SCREEN,
         [("workarea", (0, 300, 1920, 900)), ("gdk", 2)], 1),
        ("Xft.dpi 144 (1.5 rounds up)", SCALED_SCREEN, [("xft", 144)], 2),
        ("Xft.dpi 120 (1.25 rounds down)", SCALED_SCREEN, [("xft", 120)], 1),
        ("GDK_SCALE 1 before Xft.dpi 192", SCALED_SCREEN, [("xft", 192), ("gdk", 1)], 1),
        ("XSETTINGS 1 before Xft.dpi 192", SCALED_SCREEN, [("xft", 192), ("xsettings", 1)], 1),
        ("GDK_SCALE 2 before XSETTINGS 1", SCALED_SCREEN, [("xsettings", 1), ("gdk", 2)], 2),
        ("GDK_SCALE not a whole number: XSETTINGS 2", SCALED_SCREEN,
         [("xsettings", 2), ("gdk", "1.5")], 2),
        ("Xft.dpi 192 on a 1024 x 768 screen", (1024, 768), [("xft", 192)], 1),
    ]
    expected = s.startup_picture(0)
    for name, screen, settings, k in rows:
        xs = x_server(s, *screen)
        env = {}
        for how, value in settings:
            env.update(set_scale(s, xs, how, value))
        game = start_x_game(s, env_extra=env, xs=xs)
        size = game.window.geometry()
        check(size == (WIDTH * k, HEIGHT * k),
              f"{name}: client area {size[0]} x {size[1]}, not scale {k}")
        game.scale = k
        e2e.check_window_properties(game, screen)
        s.expect_screen(game, expected, f"{name}: start-up screen")
        print(f"{name}: scale {k}, client area {size[0]} x {size[1]} at {game.window.position()}")
        s.end_with_esc(game)
        for c in reversed(s.cleanups):  # this row's manager and server
            c()
        s.cleanups.clear()


# ---- A desktop with a window manager and panels --------------------------------------------

# Each row: the screen, the panels along its edges, the desktop's scale (GDK_SCALE), the
# scale the window must come up at, and whether the window manager tells the frame
# before the window is mapped (openbox does; taken out of its _NET_SUPPORTED, the frame
# comes only as the window is mapped, and the window is fitted again then). openbox's
# frame here: 1 px borders and a 20 px title bar.
OPENBOX_ROWS = {
    "bottom_bar_k2": ((1920, 1080), [("bottom", 48)], 2, 2, True),
    "top_bar_k2": ((1920, 1080), [("top", 48)], 2, 2, True),
    # 960 + the frame's 21 is one more than the 980 left: the frame lowers the scale.
    "tall_bar_k2": ((1920, 1080), [("bottom", 100)], 2, 1, True),
    "short_screen_k2": ((1920, 970), [], 2, 1, True),
    "narrow_screen_k2": ((1280, 1024), [], 2, 1, True),
    "bars_k1": ((1024, 768), [("top", 32), ("bottom", 48)], 1, 1, True),
    # Too short for the frame even at scale 1: the client area whole, the title bar cut.
    "too_short_k1": ((800, 490), [], 1, 1, True),
    "late_frame_k2": ((1920, 1080), [("bottom", 100)], 2, 1, False),
}


def expected_client_place(area, size, extents):
    """Where the client area must be: along each axis the framed window centred in the
    work area where it fits; else the client area at the area's edge, after as much of
    the frame's near side as leaves it whole in the area."""
    left, right, top, bottom = extents

    def along(start, room, length, before, after):
        if before + length + after <= room:
            return start + (room - before - length - after) // 2 + before
        return start + min(max(room - length, 0), before)

    return (along(area[0], area[2], size[0], left, right),
            along(area[1], area[3], size[1], top, bottom))


def hide_frame_requests(xs):
    """_NET_REQUEST_FRAME_EXTENTS taken out of the window manager's _NET_SUPPORTED, as a
    manager that cannot tell an unmapped window its frame would list it."""
    d = xs.conn
    supported = d.intern_atom("_NET_SUPPORTED")
    request = d.intern_atom("_NET_REQUEST_FRAME_EXTENTS")
    atoms = xs.root.get_full_property(supported, Xatom.ATOM).value
    check(request in atoms, "openbox does not list _NET_REQUEST_FRAME_EXTENTS")
    xs.root.change_property(supported, Xatom.ATOM, 32, [a for a in atoms if a != request])
    d.sync()
    return lambda: request not in xs.root.get_full_property(supported, Xatom.ATOM).value


def openbox_case(row):
    """The game under openbox with panels: the client area at the row's scale, framed as
    _NET_FRAME_EXTENTS says, the framed window centred in the work area (or, too large
    for it, its top-left part in view), not resizable, and the start-up screen exactly
    the headless picture (each pixel a k x k block)."""
    screen, panels, desktop_scale, k, tells_frame = OPENBOX_ROWS[row]

    def run(s):
        xs = x_server(s, *screen)
        desk = xh.Desktop(xs, s.workdir).start()
        s.cleanups.append(desk.stop)
        for edge, thickness in panels:
            desk.add_panel(edge, thickness)
        area = desk.work_area()
        still_hidden = hide_frame_requests(xs) if not tells_frame else None
        game = start_x_game(s, env_extra={"GDK_SCALE": str(desktop_scale)}, xs=xs)
        game.scale = k
        size = (WIDTH * k, HEIGHT * k)
        window = game.window
        extents = wait_until(window.frame_extents, 5, 0.01)
        check(extents is not None, f"{row}: openbox set no _NET_FRAME_EXTENTS within 5 s")
        left, right, top, bottom = extents
        want = expected_client_place(area, size, extents)
        # Where the frame came late, the window is fitted again as it arrives.
        placed = wait_until(lambda: window.geometry() == size and window.position() == want, 5, 0.01)
        check(placed, f"{row}: client area {window.geometry()} at {window.position()}, not "
              f"{size} at {want} (work area {area}, frame {extents})")
        frame = window.frame()
        check(frame == (want[0] - left, want[1] - top, size[0] + left + right, size[1] + top + bottom),
              f"{row}: openbox's frame {frame} is not the client area {size} at {want} with "
              f"the extents {extents}")
        ax, ay, aw, ah = area
        inside = frame[0] >= ax and frame[1] >= ay and frame[0] + frame[2] <= ax + aw \
            and frame[1] + frame[3] <= ay + ah
        fits = frame[2] <= aw and frame[3] <= ah
        check(inside == fits, f"{row}: the frame {frame} is {'not ' if fits else ''}inside "
              f"the work area {area}")
        check(want[0] >= ax and want[1] >= ay and want[0] + min(size[0], aw) <= ax + aw
              and want[1] + min(size[1], ah) <= ay + ah,
              f"{row}: the client area at {want} leaves the work area {area}")
        hints = window.x.get_wm_normal_hints()
        check((hints.min_width, hints.min_height) == size == (hints.max_width, hints.max_height),
              f"{row}: size hints min {hints.min_width} x {hints.min_height}, max "
              f"{hints.max_width} x {hints.max_height}: the window can be resized")
        s.expect_screen(game, s.startup_picture(0), f"{row}: start-up screen")
        s.expect_still(game, s.startup_picture(0), f"{row}: start-up screen", samples=5)
        if still_hidden is not None:
            check(still_hidden(), f"{row}: openbox listed _NET_REQUEST_FRAME_EXTENTS again")
        print(f"{row}: screen {screen[0]} x {screen[1]}, work area {area}, desktop scale "
              f"{desktop_scale}: scale {k}, client area {size[0]} x {size[1]} at {want}, frame "
              f"{frame[2]} x {frame[3]} at ({frame[0]}, {frame[1]}) (extents {extents})"
              f"{'' if tells_frame else ', the frame told only on mapping'}")
        s.end_with_esc(game)
    return run


# ---- The screen saver ----------------------------------------------------------------------

def case_screensaver(s):
    game = start_x_game(s)
    s.expect_screen(game, s.startup_picture(0), "start-up screen")
    d = game.xs.conn
    check(d.query_extension("MIT-SCREEN-SAVER") is not None, "Xvfb lacks MIT-SCREEN-SAVER")
    root = d.screen().root
    timeout = 3
    # Without auto-repeat only the press itself is input: the game has to keep the
    # saver off during a hold by itself.
    d.change_keyboard_control(auto_repeat_mode=X.AutoRepeatModeOff)
    d.set_screen_saver(timeout, 0, X.DontPreferBlanking, X.AllowExposures)
    d.force_screen_saver(X.ScreenSaverReset)
    d.sync()

    def saver_on():
        return root.screensaver_query_info().state == screensaver.StateOn

    started = time.monotonic()
    check(wait_until(saver_on, timeout + 10, 0.1), "the screen saver did not come on while the game waited")
    print(f"waiting: the screen saver came on after {time.monotonic() - started:.1f} s "
          f"(timeout {timeout} s)")

    d.force_screen_saver(X.ScreenSaverReset)
    pressed = game.key("space", True)
    held = 3 * timeout
    while time.monotonic() - pressed < held:
        check(not saver_on(), f"the screen saver came on {time.monotonic() - pressed:.1f} s into a hold")
        time.sleep(0.1)
    check(game.pixel(*PRESSED_PROBE) == YELLOW, "the key is not shown pressed during the hold")
    game.key("space", False)
    released = time.monotonic()
    print(f"held {held} s: the screen saver stayed off")
    check(wait_until(saver_on, timeout + 10, 0.1), "the screen saver did not come on after the hold")
    print(f"after the release it came on after {time.monotonic() - released:.1f} s")
    d.force_screen_saver(X.ScreenSaverReset)
    check(wait_until(lambda: game.pixel(*RAISED_PROBE) == YELLOW, 2, 0.01), "the key is not raised")
    s.end_with_esc(game)


# ---- Menu launches and the package -----------------------------------------------------------

def menu_rows(home, other):
    """(what, XDG_DATA_HOME or None, where score.dat must end up)."""
    return [
        ("XDG_DATA_HOME unset", None, os.path.join(home, ".local", "share", "pelocades")),
        ("XDG_DATA_HOME set", other, os.path.join(other, "pelocades")),
        ("XDG_DATA_HOME relative", "relative/data", os.path.join(home, ".local", "share", "pelocades")),
        # The data folder cannot be made (a file is in the way): the game still starts,
        # in the folder the menu gave it.
        ("data folder blocked", os.path.join(home, "blocked"), home),
    ]


def run_as_menu(s, argv, what):
    """Runs a desktop entry's command as a menu does: in the home folder, with HOME set;
    checks where score.dat ends up for each row."""
    home = os.path.join(s.workdir, "home")
    other = os.path.join(s.workdir, "data home")
    os.makedirs(home, exist_ok=True)
    with open(os.path.join(home, "blocked"), "wb"):
        pass
    for name, data_home, folder in menu_rows(home, other):
        for f in (os.path.join(home, "score.dat"), os.path.join(folder, "score.dat")):
            if os.path.exists(f):
                os.remove(f)
        env_extra = {"HOME": home}
        unset = ("XDG_DATA_HOME",)
        if data_home is not None:
            env_extra["XDG_DATA_HOME"] = data_home
        game = start_x_game(s, env_extra=env_extra, unset=unset, cwd=home, argv=argv)
        s.expect_screen(game, s.startup_picture(0), f"{what}, {name}: start-up screen")
        s.end_with_esc(game)
        check(os.path.isfile(os.path.join(folder, "score.dat")),
              f"{what}, {name}: no score.dat in {folder}")
        if folder != home:
            check(not os.path.exists(os.path.join(home, "score.dat")),
                  f"{what}, {name}: score.dat left loose in the home folder")
        print(f"{what}, {name}: score.dat in {os.path.relpath(folder, s.workdir)}")


def case_menu_launch(s):
    check(s.args.build_dir and s.args.cmake, "the menu case needs --build-dir and --cmake")
    prefix = os.path.join(s.workdir, "inst dir $HOME 'q'")
    result = subprocess.run([s.args.cmake, "--install", s.args.build_dir, "--prefix", prefix],
                            capture_output=True, text=True, timeout=120)
    check(result.returncode == 0, f"cmake --install failed: {result.stdout}{result.stderr}")
    entry = e2e.desktop_entry(os.path.join(prefix, "share", "applications", f"{e2e.APP_ID}.desktop"))
    argv = e2e.exec_argv(entry.get("Exec", ""))
    launcher = os.path.join(prefix, "libexec", "pelocades", "pelocades-menu")
    check(argv == [launcher], f"desktop entry: Exec runs {argv}, not the launcher {launcher}")
    run_as_menu(s, argv, "installed entry")


def check_metainfo(root, workdir):
    """The package's AppStream metadata names what the package holds: the desktop entry
    it launches, the program it provides, two screenshots with captions, and the
    releases of the package's own changelog. AppStream's validator finds nothing but
    infos in the installed tree, and a distribution's composer (appstreamcli compose)
    makes of it a catalog entry with the game's icon."""
    meta = ET.parse(os.path.join(root, f"usr/share/metainfo/{e2e.APP_ID}.metainfo.xml")).getroot()
    check(meta.findtext("id") == e2e.APP_ID, f"metainfo: the id is {meta.findtext('id')!r}")
    check(meta.findtext("launchable") == f"{e2e.APP_ID}.desktop", "metainfo: it launches another entry")
    binaries = [b.text for b in meta.iter("binary")]
    check(binaries == ["pelocades"], f"metainfo: it provides {binaries}")
    captions = [c.text for c in meta.iter("caption")]
    check(len(captions) == 2 and all(captions), f"metainfo: screenshots captioned {captions}")
    with gzip.open(os.path.join(root, "usr/share/doc/pelocades/changelog.gz"), "rt") as f:
        versions = re.findall(r"^pelocades \(([^)]+)\)", f.read(), re.M)
    releases = [r.get("version") for r in meta.iter("release")]
    check(releases == versions, f"metainfo: releases {releases}, the changelog's {versions}")

    tool = shutil.which("appstreamcli")
    if tool is None:
        print("appstreamcli is not installed (appstream): the metainfo was read here only")
        return
    result = subprocess.run([tool, "validate-tree", "--pedantic", "--no-net", root],
                            capture_output=True, text=True, timeout=60)
    issues = [line.strip() for line in result.stdout.splitlines() if re.match(r"\s*[EWP]: ", line)]
    check(result.returncode == 0 and not issues,
          f"appstreamcli validate-tree --pedantic: status {result.returncode}: {result.stdout}{result.stderr}")
    composed = os.path.join(workdir, "swcatalog")
    result = subprocess.run([tool, "compose", "--no-net", "--no-color", "--prefix=/usr",
                             "--origin=pelocades", f"--result-root={composed}", root],
                            capture_output=True, text=True, timeout=60)
    if "appstreamcli-compose' was not found" in result.stdout + result.stderr:
        print("appstreamcli compose is not installed (appstream-compose): the metainfo was validated only")
        return
    check(result.returncode == 0, f"appstreamcli compose: status {result.returncode}: {result.stdout}{result.stderr}")
    catalog = os.path.join(composed, "usr/share/swcatalog/xml/pelocades.xml.gz")
    with gzip.open(catalog) as f:
        components = ET.parse(f).getroot().findall("component")
    check([c.findtext("id") for c in components] == [e2e.APP_ID], "the composed catalog lacks the game")
    game = components[0]
    icons = [i for i in game.findall("icon") if i.get("type") == "cached"]
    for icon in icons:
        size = f"{icon.get('width')}x{icon.get('height')}"
        check(os.path.isfile(os.path.join(composed, "usr/share/swcatalog/icons/pelocades", size, icon.text)),
              f"the composed catalog's {size} icon is missing")
    check(icons, "the composed catalog has no icon of the game's")
    check([c.text for c in game.iter("category")] == ["Game", "ArcadeGame"],
          "the composed catalog lacks the desktop entry's categories")
    check([r.get("version") for r in game.iter("release")] == releases,
          "the composed catalog lacks the releases")
    print(f"metainfo: {e2e.APP_ID}, releases {', '.join(releases)}; validated, and composed "
          f"with {len(icons)} icons")


def case_package(s):
    root = s.args.package_root
    check(root and os.path.isdir(root), "the package case needs --package-root")
    need = ["usr/games/pelocades", "usr/libexec/pelocades/pelocades-menu",
            f"usr/share/applications/{e2e.APP_ID}.desktop",
            f"usr/share/metainfo/{e2e.APP_ID}.metainfo.xml", "usr/share/doc/pelocades/copyright",
            "usr/share/doc/pelocades/changelog.gz", "usr/share/man/man6/pelocades.6.gz",
            "usr/share/icons/hicolor/256x256/apps/pelocades.png"]
    missing = [p for p in need if not os.path.isfile(os.path.join(root, p))]
    check(not missing, f"the package lacks {missing}")
    module = glob.glob(os.path.join(root, "usr/lib/*/pelocades/pelocades-x11.so"))
    check(len(module) == 1, f"the package holds {len(module)} X11 modules in usr/lib/*/pelocades")
    entry = e2e.desktop_entry(os.path.join(root, f"usr/share/applications/{e2e.APP_ID}.desktop"))
    argv = e2e.exec_argv(entry.get("Exec", ""))
    check(argv == ["/usr/libexec/pelocades/pelocades-menu"], f"desktop entry: Exec runs {argv}")
    with open(os.path.join(root, "usr/libexec/pelocades/pelocades-menu")) as f:
        script = f.read()
    check("exec '/usr/games/pelocades' \"$@\"" in script, "the launcher does not start /usr/games/pelocades")
    check_metainfo(root, s.workdir)

    # The packaged program started as it is, then through its launcher as the menu
    # would (the launcher's program path moved into the scratch root).
    game = start_x_game(s)
    s.expect_screen(game, s.startup_picture(0), "start-up screen of the packaged program")
    s.end_with_esc(game)
    # And as a Wayland client where only a compositor is: the native backend, its
    # libraries found through the package's dependencies alone.
    weston = wayland_session(s)
    game = WaylandGame(s, weston).start(s.startup_picture(0))
    expect_no_gl(game, "the packaged program under weston")
    s.end_with_esc(game)
    print("the packaged program under weston: start-up screen exact, Esc")
    moved = os.path.join(s.workdir, "pelocades-menu")
    with open(moved, "w") as f:
        f.write(script.replace("'/usr/games/pelocades'", "'" + s.command[0] + "'"))
    os.chmod(moved, 0o755)
    run_as_menu(s, [moved], "packaged launcher")


CASES = {
    "wayland": case_wayland,
    "wayland_choice": case_wayland_choice,
    "wayland_close": case_wayland_close,
    "wayland_no_frame": case_wayland_no_frame,
    **{f"weston_panel_{row}": weston_panel_case(row) for row in WESTON_PANEL_ROWS},
    "wayland_no_compositor": case_wayland_no_compositor,
    "wayland_esc_held": case_wayland_esc_held,
    "wayland_repeat": case_wayland_repeat,
    "wayland_scale2": case_wayland_scale2,
    "wayland_lost": case_wayland_lost,
    "wayland_frozen": case_wayland_frozen,
    "wayland_sigterm": case_wayland_sigterm,
    "wayland_pad": case_wayland_pad,
    "x11_module": case_x11_module,
    "x_killed": case_x_killed,
    "window_killed": case_window_killed,
    "sighup": end_signal_case(signal.SIGHUP),
    "sigquit": end_signal_case(signal.SIGQUIT),
    "stuck_open": case_stuck_open,
    "x_silent": case_x_silent,
    "wayland_silent": case_wayland_silent,
    "depths": case_depths,
    "small_screen": case_small_screen,
    "scale_xft": scaled_case("xft"),
    "scale_xsettings": scaled_case("xsettings"),
    "scale_gdk": scaled_case("gdk"),
    "scale_rules": case_scale_rules,
    "screensaver": case_screensaver,
    **{f"openbox_{row}": openbox_case(row) for row in OPENBOX_ROWS},
    "menu_launch": case_menu_launch,
    "package": case_package,
}


class DesktopSession(e2e.Session):
    """run_e2e's Session with more servers of its own (stopped at the end) and, when a
    Wayland case fails, a picture of what weston showed kept in the case's folder."""

    def __init__(self, args):
        super().__init__(args)
        self.cleanups = []
        self.weston = None

    def __exit__(self, kind, value, tb):
        weston = self.weston
        if kind is not None and weston is not None and weston.window is not None:
            try:
                xh.write_png(os.path.join(self.workdir, "weston-output.png"), weston.grab(),
                             *weston.OUTPUT)
            except Exception:
                pass
        for p in self.programs:
            p.kill()
        for c in reversed(self.cleanups):
            c()
        return super().__exit__(kind, value, tb)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--case", required=True, choices=sorted(CASES))
    parser.add_argument("--program", required=True)
    parser.add_argument("--render", required=True)
    parser.add_argument("--build-dir", help="the build folder, for the menu case")
    parser.add_argument("--cmake", help="the cmake program, for the menu case")
    parser.add_argument("--package-root", help="the unpacked package, for the package case")
    parser.add_argument("--module", action="append", default=[],
                        help="NAME=PATH: a stand-in X11 module, for the x11_module case")
    parser.add_argument("--module-from-program", default="../lib/pelocades",
                        help="where the installed program looks for its X11 module")
    parser.add_argument("--docs-dir", default=os.path.join(os.path.dirname(__file__), "..", "..", "docs"))
    args = parser.parse_args()
    args.program = os.path.abspath(args.program)
    args.render = os.path.abspath(args.render)
    xh.terminate_on_sigterm()
    allow_core_files()
    return xh.run_case(args.case, CASES[args.case], lambda: DesktopSession(args))

if __name__ == "__main__":
    sys.exit(main())
