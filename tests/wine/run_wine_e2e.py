#!/usr/bin/python3
"""End-to-end tests of the Windows program under Wine, in a real window on a virtual X
server, with the same cases and pixel comparison as tests/e2e/run_e2e.py.

Each case gets an Xvfb of its own and a Wine prefix of its own: a hard-linked copy of
a template prefix (made once by --make-template), so that cases in parallel never
share a Wine server, whose desktop would stay on the first case's display. The
program is started as `wine pelocades.exe`; its window is found by process id (Wine
sets _NET_WM_PID to the program's own). Without a window manager Wine takes the focus
only on WM_TAKE_FOCUS, which the cases send as a window manager would.

    run_wine_e2e.py --make-template DIR
    run_wine_e2e.py --case NAME --program pelocades.exe --render RENDER
                    --template DIR --prefixes DIR [--render-under-wine]

The drag case runs the program under another name, for which the template tells Wine
to draw the window frame itself (no window manager draws one): the title-bar drag is
then Windows' own modal loop inside the program.
"""

import argparse
import os
import shutil
import struct
import subprocess
import sys
import time
import zipfile

from Xlib import X, Xatom
from Xlib.ext import xtest
from Xlib.protocol import event as xevent

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "harness"))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
import xharness as xh  # noqa: E402
from xharness import Failure, check, wait_until  # noqa: E402
import run_e2e as e2e  # noqa: E402
from run_e2e import WIDTH, HEIGHT, YELLOW, BLUE, SCORE_READOUT, BEST_READOUT  # noqa: E402

# The name under which Wine draws the window's frame itself (see make_template).
DRAG_EXE = "pelocades-drag.exe"
WINE_TIMEOUT = 120  # the longest any one Wine tool may take (making a prefix: 7-11 s)


def wine_env(prefix, base=None):
    """Quiet, non-interactive Wine in the given prefix: no debug output (it also hides
    Debian's "wine32 is missing"), no Mono or Gecko installers, no HID bus driver
    (which keeps an idle Wine busy), and a UTF-8 locale for non-ASCII file names."""
    env = dict(os.environ if base is None else base)
    env.update(WINEPREFIX=prefix, WINEDEBUG="-all", WINEARCH="win64",
               WINEDLLOVERRIDES="mscoree,mshtml=;winebus.sys=d",
               LANG="C.UTF-8", LC_ALL="C.UTF-8")
    return env


_runs = [0]


def run_logged(argv, cwd, env, timeout, logdir):
    """Runs a command to its end with its output in files, not pipes: Wine's own
    helpers (its desktop process, the server) inherit the output and may outlive the
    program, and a pipe would not close before they end. Gives (status, stdout,
    stderr) as bytes; status None when it still ran after timeout seconds (it is
    killed then)."""
    _runs[0] += 1
    program = xh.Program(argv, cwd, env, logdir=logdir, tag=f"wine-run{_runs[0]}")
    try:
        status = program.wait_exit(timeout)
    finally:
        program.kill()
    with open(program.out.name, "rb") as f:
        out = f.read()
    with open(program.err.name, "rb") as f:
        err = f.read()
    return status, out, err


def run_wine_tool(argv, prefix, what, timeout=WINE_TIMEOUT):
    env = {k: v for k, v in wine_env(prefix).items() if k != "DISPLAY"}
    with xh.Scratch("pelocades-wine-tool-") as logs:
        status, _, err = run_logged(argv, os.path.dirname(prefix), env, timeout, logs.path)
    check(status is not None, f"{what}: still running after {timeout} s")
    check(status == 0, f"{what}: status {status}: {err.decode(errors='replace').strip()}")


def start_wine_server(prefix, seconds=120):
    """Starts the prefix's Wine server, to stay up until `seconds` after its last
    program: programs started one after another then never meet a server that is just
    ending (which fails them with "recvmsg: Connection reset by peer")."""
    env = {k: v for k, v in wine_env(prefix).items() if k != "DISPLAY"}
    # It goes on in the background: with no pipe of ours open, so that nothing here
    # waits for it to close.
    try:
        status = subprocess.run(["wineserver", f"-p{seconds}"], cwd=os.path.dirname(prefix),
                                env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL, timeout=30).returncode
    except subprocess.TimeoutExpired:
        raise Failure("starting the Wine server: still running after 30 s")
    check(status == 0, f"starting the Wine server: status {status}")


def end_wine_server(prefix):
    """Ends the prefix's Wine server (it lingers after the last program) and waits."""
    env = {k: v for k, v in wine_env(prefix).items() if k != "DISPLAY"}
    xh.run_program(["wineserver", "-k"], os.path.dirname(prefix), env, 15)
    xh.run_program(["wineserver", "-w"], os.path.dirname(prefix), env, 15)


def make_template(prefix):
    """A fresh Wine prefix with the one setting the drag case needs: Wine draws the
    frame of DRAG_EXE's windows itself. One made before is kept."""
    user_reg = os.path.join(prefix, "user.reg")
    if os.path.isfile(user_reg):
        with open(user_reg, encoding="utf-8", errors="replace") as f:
            if DRAG_EXE in f.read():
                return
    if os.path.exists(prefix):
        shutil.rmtree(prefix)
    os.makedirs(prefix, exist_ok=True)
    run_wine_tool(["wineboot", "-i"], prefix, "making the Wine prefix")
    run_wine_tool(["wine", "reg", "add",
                   f"HKCU\\Software\\Wine\\AppDefaults\\{DRAG_EXE}\\X11 Driver",
                   "/v", "Managed", "/d", "N", "/f"], prefix, "setting up the drag case")
    end_wine_server(prefix)  # writes the registry out


def copy_prefix(template, target):
    """A copy of the template that shares its files by hard links (a second or so
    less than a whole copy of 700 MB); the registry files, which Wine rewrites, are
    real copies."""
    check(os.path.isfile(os.path.join(template, "system.reg")),
          f"no Wine prefix at {template} (make it with --make-template)")
    if os.path.exists(target):
        shutil.rmtree(target)
    result = xh.run_program(["cp", "-al", template, target], os.path.dirname(target), None, 60)
    check(result is not None and result.returncode == 0, f"cannot copy the Wine prefix to {target}")
    for name in os.listdir(template):
        if name.endswith(".reg"):
            os.remove(os.path.join(target, name))
            shutil.copy2(os.path.join(template, name), os.path.join(target, name))


def set_log_pixels(prefix, dpi):
    """Sets HKCU\\Control Panel\\Desktop\\LogPixels (the desktop's DPI, which Wine reads
    when a program starts) in a prefix whose Wine server is not running, by editing its
    user.reg."""
    path = os.path.join(prefix, "user.reg")
    with open(path, encoding="utf-8", errors="surrogateescape") as f:
        lines = f.read().split("\n")
    header = "[Control Panel\\\\Desktop]"  # as the file writes it: backslashes doubled
    value = f'"LogPixels"=dword:{dpi:08x}'
    for i, line in enumerate(lines):
        if line == header or line.startswith(header + " "):
            j = i + 1
            while j < len(lines) and lines[j].startswith("#"):
                j += 1
            k = j
            while k < len(lines) and lines[k] and not lines[k].startswith("["):
                if lines[k].startswith('"LogPixels"='):
                    del lines[k]
                else:
                    k += 1
            lines.insert(j, value)
            break
    else:
        lines += ["", header, value, ""]
    with open(path, "w", encoding="utf-8", errors="surrogateescape") as f:
        f.write("\n".join(lines))


class WineRenderer(e2e.Renderer):
    """pelocades_render.exe under Wine, for when no build of it for this machine is at
    hand. It runs in the case's prefix and on its display: the first program of a Wine
    server sets up the desktop that every later one gets, so it must see the display
    that the game will."""

    def __init__(self, path, workdir, env):
        super().__init__(path, workdir)
        self.env = env

    def run(self, *steps):
        env = self.env()
        status, out, err = run_logged(["wine", self.path, *map(str, steps)], self.workdir, env,
                                      60, self.workdir)
        check(status is not None, f"pelocades_render {' '.join(map(str, steps))}: no end in 60 s")
        check(status == 0, f"pelocades_render {' '.join(map(str, steps))} failed: "
                           f"{err.decode(errors='replace').strip()}")
        return out.decode()


class WineWindow(xh.Window):
    def focus(self):
        """WM_TAKE_FOCUS as a window manager sends it (Wine activates a window only
        then), and the X focus."""
        d = self.xs.conn
        message = xevent.ClientMessage(
            window=self.x, client_type=d.intern_atom("WM_PROTOCOLS"),
            data=(32, [d.intern_atom("WM_TAKE_FOCUS"), X.CurrentTime, 0, 0, 0]))
        self.x.send_event(message, event_mask=X.NoEventMask)
        super().focus()


class FramedGame(e2e.Game):
    """A game whose X window holds the frame Wine draws around the client area: the
    client area sits at the bottom centre, with borders as wide below as beside it."""

    def client_offset(self):
        width, height = self.window.geometry()
        border = (width - WIDTH) // 2
        return border, height - HEIGHT - border

    def grab(self):
        x, y = self.client_offset()
        return self.window.image(x, y, WIDTH, HEIGHT)

    def pixel(self, x, y):
        ox, oy = self.client_offset()
        return self.window.pixel(x + ox, y + oy)


class XInputScript:
    """Game controllers for a case under Wine: the test xinput1_4.dll
    (tests/wine/xinput_script.cpp) beside a copy of the program in `folder`, answering
    the states written into xinput-pads.bin there, with Wine told to load it rather than
    its own. The steps are those of run_e2e.VirtualPads, by SDL's names; each writes the
    whole record and gives back once the program has asked XInput for that controller
    since (its looks for one not yet connected come once a second)."""

    BUTTONS = {"dpup": 0x0001, "dpdown": 0x0002, "dpleft": 0x0004, "dpright": 0x0008,
               "start": 0x0010, "back": 0x0020, "leftstick": 0x0040, "rightstick": 0x0080,
               "leftshoulder": 0x0100, "rightshoulder": 0x0200,
               "guide": 0x0400,  # only XInput's hidden XInputGetStateEx reports it
               "a": 0x1000, "b": 0x2000, "x": 0x4000, "y": 0x8000}
    THUMBS = ["leftx", "lefty", "rightx", "righty"]

    def __init__(self, folder):
        self.path = os.path.join(folder, "xinput-pads.bin")
        self.seen = os.path.join(folder, "xinput-seen.bin")
        self.sequence = 0
        # Per user index: connected, buttons, left and right trigger, the four thumbs.
        self.pads = [[0, 0, 0, 0, [0, 0, 0, 0]] for _ in range(4)]
        self._write()

    def env(self, base):
        env = dict(base)
        env["WINEDLLOVERRIDES"] = env.get("WINEDLLOVERRIDES", "") + ";xinput1_4=n,b"
        return env

    def _write(self):
        self.sequence += 1
        body = b"".join(struct.pack("<IHBBhhhh", c, b, lt, rt, *thumbs)
                        for c, b, lt, rt, thumbs in self.pads)
        record = struct.pack("<I", self.sequence) + body + struct.pack("<I", self.sequence)
        fd = os.open(self.path, os.O_WRONLY | os.O_CREAT, 0o644)
        try:
            os.pwrite(fd, record, 0)
        finally:
            os.close(fd)

    def _asked(self, n, what):
        def seen():
            try:
                with open(self.seen, "rb") as f:
                    data = f.read(16)
            except FileNotFoundError:
                return False
            return len(data) == 16 and struct.unpack("<4I", data)[n - 1] >= self.sequence
        check(wait_until(seen, 20, 0.002),
              f"{what}: the program did not ask the xinput1_4.dll beside it for controller {n} within 20 s")
        return time.monotonic()

    def _change(self, n, what, **fields):
        pad = self.pads[n - 1]
        for key, value in fields.items():
            if key == "thumb":
                pad[4][value[0]] = value[1]
            else:
                pad[["connected", "buttons", "left", "right"].index(key)] = value
        self._write()
        return self._asked(n, what)

    def plug(self, n):
        return self._change(n, f"plug {n}", connected=1)

    def unplug(self, n):
        return self._change(n, f"unplug {n}", connected=0, buttons=0, left=0, right=0)

    def press(self, n, button):
        return self._change(n, f"press {button}", buttons=self.pads[n - 1][1] | self.BUTTONS[button])

    def release(self, n, button):
        return self._change(n, f"release {button}", buttons=self.pads[n - 1][1] & ~self.BUTTONS[button])

    def axis(self, n, axis, travel):
        if axis in ("lefttrigger", "righttrigger"):
            key = "left" if axis == "lefttrigger" else "right"
            return self._change(n, axis, **{key: max(0, min(255, round(travel * 255)))})
        value = max(-32768, min(32767, round(travel * 32767)))
        return self._change(n, axis, thumb=(self.THUMBS.index(axis), value))

    def close(self):
        pass


class WineSession(e2e.Session):
    def __init__(self, args):
        super().__init__(args)
        os.makedirs(args.prefixes, exist_ok=True)
        self.prefix = os.path.join(args.prefixes, f"{args.case}-{os.getpid()}")
        copy_prefix(args.template, self.prefix)
        # The desktop's DPI and screen of a scaled case, in this case's prefix alone.
        dpi, screen = SCALED_CASES.get(args.case, (None, None))
        if dpi is not None:
            set_log_pixels(self.prefix, dpi)
            self.screen = screen
        start_wine_server(self.prefix)
        self.command = ["wine", args.program]
        if args.render_under_wine:
            self.renderer = WineRenderer(args.render, self.workdir, self.env)

    def __exit__(self, kind, value, tb):
        for p in self.programs:
            p.kill()
        end_wine_server(self.prefix)
        if self.xs:
            self.xs.stop()
        shutil.rmtree(self.prefix, ignore_errors=True)
        return self.scratch.__exit__(kind, value, tb)

    def env(self, display=True):
        xs = self.display() if display else None
        base = xh.desktop_env(self.workdir, display=xs.name if xs else None)
        env = wine_env(self.prefix, base)
        return self.pads.env(env) if self.pads else env

    def controllers(self):
        """The test xinput1_4.dll beside a copy of the program, which is what the case
        runs from now on (XInputScript)."""
        check(self.args.xinput_dll, "--xinput-dll (the test xinput1_4.dll) is needed for this case")
        folder = self.scratch.folder("with-controllers")
        exe = os.path.join(folder, os.path.basename(self.args.program))
        shutil.copy2(self.args.program, exe)
        shutil.copy2(self.args.xinput_dll, os.path.join(folder, "xinput1_4.dll"))
        self.command = ["wine", exe]
        self.pads = XInputScript(folder)
        return self.pads

    def start_game(self, cwd=None, framed=False, scale=1):
        xs = self.display()
        program = xs.launch(self.command, cwd or self.playdir, env=self.env(),
                            logdir=self.workdir, tag=f"run{len(self.programs) + 1}")
        self.programs.append(program)
        window = WineWindow(xs, program, program.pid, None, None).refind(timeout=20)
        window.focus()
        return (FramedGame if framed else e2e.Game)(xs, program, window, scale)


# ---- Cases of Windows' own ---------------------------------------------------------------

def most_common_icon_colour(window):
    """The commonest ARGB value of the largest picture in _NET_WM_ICON, or None."""
    d = window.xs.conn
    prop = window.x.get_full_property(d.intern_atom("_NET_WM_ICON"), Xatom.CARDINAL)
    if prop is None or len(prop.value) < 3:
        return None
    values, best, i = list(prop.value), None, 0
    while i + 2 <= len(values):
        w, h = values[i], values[i + 1]
        pixels = values[i + 2:i + 2 + w * h]
        if best is None or w * h > len(best):
            best = pixels
        i += 2 + w * h
    counts = {}
    for p in best:
        counts[p & 0xFFFFFFFF] = counts.get(p & 0xFFFFFFFF, 0) + 1
    return max(counts, key=counts.get)


def case_window(s):
    game = s.start_game()
    e2e.check_window_properties(game)
    # The program's own icon, the key in yellow on blue, not Wine's.
    colour = most_common_icon_colour(game.window)
    check(colour == 0xFF000000 | (BLUE[0] << 16) | (BLUE[1] << 8) | BLUE[2],
          f"the window's icon is mostly {colour and hex(colour)}, not the blue of the game's icon")

    s.expect_screen(game, s.startup_picture(0), "start-up screen")
    # Nothing else shown but Wine's own 1 x 1 helper windows.
    shown = [t for t in game.xs.top_windows() if t.get_geometry().width > 1]
    check([t.id for t in shown] == [game.window.refind().id],
          f"{len(shown)} windows are shown: {[hex(t.id) for t in shown]}")
    s.end_with_esc(game)


def case_alt_keys(s):
    """Alt+F4, F10, Alt alone (left and right): none closes the window or opens the
    system menu (which would take the keyboard and show a window). Then Alt+Space, the
    system menu's own key: no menu either, and the Space held with Alt is the game's,
    as any held Space is: the key shows pressed."""
    game = s.start_game()
    expected = s.startup_picture(0)
    s.expect_screen(game, expected, "start-up screen")
    before = {t.id for t in game.xs.top_windows()}

    def no_menu_and_running(what):
        deadline = time.monotonic() + 0.3
        while time.monotonic() < deadline:
            check(game.program.poll() is None, f"{what} ended the program")
            time.sleep(0.005)
        new = {t.id for t in game.xs.top_windows()} - before
        check(not new, f"{what} opened a window (a menu?): {[hex(i) for i in new]}")
        check(game.window.exists(), f"the window went away after {what}")

    for keys in (["Alt_L", "F4"], ["F10"], ["Alt_L"], ["Alt_R"]):
        with game.xs.held(*keys):
            time.sleep(0.06)
        no_menu_and_running("+".join(keys))
        s.expect_screen(game, expected, f"start-up screen after {'+'.join(keys)}", timeout=1.0)

    with game.xs.held("Alt_L", "space"):
        shown = wait_until(lambda: game.pixel(*e2e.PRESSED_PROBE) == YELLOW, 1.0, 0.001)
        check(shown, "Space held with Alt does not show the key pressed")
        time.sleep(0.1)
    no_menu_and_running("Alt+Space")
    check(wait_until(lambda: game.pixel(*e2e.RAISED_PROBE) == YELLOW, 1.0, 0.001),
          "after Alt+Space the key is not shown raised within 1 s")
    s.end_with_esc(game)


def case_focus_loss(s):
    """Losing the focus releases every key: a hold ends although Space is still down,
    and it counts as a hold that ended there."""
    game = s.start_game()
    s.expect_screen(game, s.startup_picture(0), "start-up screen")
    xs = game.xs
    with xs.held("space"):
        check(wait_until(lambda: game.pixel(*e2e.PRESSED_PROBE) == YELLOW, 1.0, 0.001),
              "Space held: the key is not shown pressed within 1 s")
        time.sleep(0.3)
        xs.conn.set_input_focus(X.PointerRoot, X.RevertToPointerRoot, X.CurrentTime)
        xs.conn.sync()
        lost = time.monotonic()
        raised = wait_until(lambda: game.pixel(*e2e.RAISED_PROBE) == YELLOW
                            and game.pixel(*e2e.PRESSED_PROBE) == BLUE, 1.0, 0.001)
        check(raised, "the hold went on after the window lost the focus with Space down")
        print(f"the hold ended {1000 * (time.monotonic() - lost):.0f} ms after the focus went")
    score = wait_until(lambda: s.reader.read(game.grab(), BEST_READOUT), 1.0)
    check(score and score >= 3, f"the hold cut short shows {score} as the best, not its 0.3 s or more")
    check(s.read_score_file() == s.record(score), "the cut-short hold was not saved")
    game.window.focus()
    time.sleep(0.2)
    s.end_with_esc(game)


def case_drag(s):
    """A hold while the title bar is dragged (Windows' own modal loop, since Wine draws
    the frame of this window): the picture keeps changing during the drag, every grab
    is exactly the hold at its value, and the score agrees with the time held."""
    exe = os.path.join(s.workdir, DRAG_EXE)
    shutil.copy2(s.args.program, exe)
    s.command = ["wine", exe]
    game = s.start_game(framed=True)
    xs = game.xs
    s.expect_screen(game, s.startup_picture(0), "start-up screen in a frame Wine draws")
    ox, oy = game.client_offset()
    check(oy > ox >= 0, f"no title bar above the client area (offsets {ox}, {oy})")
    g = game.window.x.get_geometry()
    start = game.window.x.translate_coords(xs.root, 0, 0)
    left, top = -start.x, -start.y
    grip = (left + g.width // 2, top + oy // 2)  # the middle of the title bar
    base = ["start", 0, "key", 0, "key", 1]

    pressed_at = game.key("space", True)
    try:
        check(wait_until(lambda: game.pixel(*e2e.PRESSED_PROBE) == YELLOW, 1.0, 0.001),
              "Space held: the key is not shown pressed within 1 s")
        time.sleep(0.2)
        xtest.fake_input(xs.conn, X.MotionNotify, x=grip[0], y=grip[1])
        xs.conn.sync()
        time.sleep(0.05)
        xtest.fake_input(xs.conn, X.ButtonPress, 1)
        xs.conn.sync()
        grabs, moved = [], False
        try:
            for i in range(1, 41):  # about 1.2 s of dragging, 3 px left and 2 down a step
                xtest.fake_input(xs.conn, X.MotionNotify, x=grip[0] - 3 * i, y=grip[1] + 2 * i)
                xs.conn.sync()
                time.sleep(0.02)
                shot = game.grab()
                grabs.append((s.reader.read(shot, SCORE_READOUT), shot))
                now = game.window.x.translate_coords(xs.root, 0, 0)
                moved = moved or (-now.x, -now.y) != (left, top)
        finally:
            xtest.fake_input(xs.conn, X.ButtonRelease, 1)
            xs.conn.sync()
        check(moved, "the window did not move: no drag took place")
        time.sleep(0.2)
    finally:
        released_at = game.key("space", False)
    held = released_at - pressed_at

    values = [v for v, _ in grabs]
    check(None not in values, f"a grab during the drag has an unreadable readout: {values}")
    check(values == sorted(values), f"the readout went back during the drag: {values}")
    check(len(set(values)) >= 5, f"the picture did not keep changing during the drag: {values}")
    distinct = sorted(set(values))
    expected = dict(zip(distinct, s.renderer.pictures(
        [[*base, "number", v, *SCORE_READOUT] for v in distinct])))
    for i, (v, shot) in enumerate(grabs):
        if shot != expected[v]:
            s.report_mismatch(shot, expected[v], f"drag grab {i} at {v}")

    check(wait_until(lambda: game.pixel(*e2e.RAISED_PROBE) == YELLOW, 1.0, 0.001),
          "after the release the key is not shown raised within 1 s")
    final = wait_until(lambda: s.reader.read(game.grab(), SCORE_READOUT), 1.0)
    print(f"held {held:.3f} s through a drag, scored {final}; readout during the drag: {distinct}")
    check(final is not None and abs(final - held * 10) <= 2.0 + 1e-9,
          f"score {final} (tenths) disagrees with the {held:.3f} s held by more than 0.2 s")
    s.expect_screen(game, s.renderer.picture(*base, "number", final, *SCORE_READOUT,
                                             "key", 0, "number", final, *BEST_READOUT),
                    "after the hold through a drag")
    check(s.read_score_file() == s.record(final), "score.dat does not hold the hold's score")
    s.end_with_esc(game)


def case_no_display(s):
    """No X server at all, and a display that names none: the one-line error on
    standard error, nothing on standard output, a non-zero status, and no window and
    no process left."""
    rows = [("DISPLAY unset", None), ("DISPLAY naming no server", f":{xh.free_display_number()}")]
    for name, display in rows:
        base = xh.desktop_env(s.workdir, display=display)
        env = wine_env(s.prefix, base)
        started = time.monotonic()
        status, out, err = run_logged(s.command, s.playdir, env, 30, s.workdir)
        check(status is not None, f"{name}: the program still ran after 30 s without a display")
        took = time.monotonic() - started
        lines = err.decode(errors="replace").splitlines()
        check(status > 0, f"{name}: status {status}")
        check(len(lines) == 1 and lines[0].startswith(e2e.ERROR_PREFIX)
              and len(lines[0]) > len(e2e.ERROR_PREFIX),
              f"{name}: standard error is {err!r}, not one line of the error")
        check(out == b"", f"{name}: it printed {out!r} to standard output")
        print(f"{name}: status {status} after {took * 1000:.0f} ms: {lines[0]}")
        end_wine_server(s.prefix)  # the next row starts a server of its own

# The scaled cases: the LogPixels their prefix gets, the screen (width, height, depth),
# and the scale the window must come up at.
SCALED_CASES = {
    "scale": (192, (1920, 1200, 24)),
    "scale_144": (144, (1920, 1200, 24)),
    "scale_small_screen": (192, (1024, 768, 24)),
    "scale_work_area": (192, (1920, 1200, 24)),
}
SCALE_EXPECTED = {"scale": 2, "scale_144": 2, "scale_small_screen": 1, "scale_work_area": 1}
# Panels (as a window manager announces them in _NET_WORKAREA) that leave too little
# height for 1280 x 960.
WORK_AREAS = {"scale_work_area": (0, 300, 1920, 900)}


def scaled_case(name):
    """The program on a desktop of LogPixels 192 or 144 (Wine gives every DPI call that
    value): its window at the scale of that DPI, rounded halves up and lowered to fit
    the work area (the screen less the panels); the client area that size, centred, not resizable; the start-up screen
    exactly the headless picture with each pixel a k x k block; at 192 on a screen large
    enough, a hold with every grab exact too. Caption, close button and icon as ever."""
    def run(s):
        k = SCALE_EXPECTED[name]
        if name in WORK_AREAS:
            xs = s.display()
            xs.root.change_property(xs.conn.intern_atom("_NET_WORKAREA"), Xatom.CARDINAL, 32,
                                    list(WORK_AREAS[name]))
            xs.conn.sync()
        game = s.start_game(scale=k)
        size = game.window.geometry()
        check(size == (WIDTH * k, HEIGHT * k),
              f"LogPixels {SCALED_CASES[name][0]} on {s.screen[0]} x {s.screen[1]}: client area "
              f"{size[0]} x {size[1]}, not {WIDTH * k} x {HEIGHT * k}")
        e2e.check_window_properties(game, s.screen)
        colour = most_common_icon_colour(game.window)
        check(colour == 0xFF000000 | (BLUE[0] << 16) | (BLUE[1] << 8) | BLUE[2],
              f"at scale {k} the window's icon is mostly {colour and hex(colour)}, not the game's")
        s.expect_screen(game, s.startup_picture(0), f"start-up screen at scale {k}")
        s.expect_still(game, s.startup_picture(0), f"start-up screen at scale {k}", samples=5)
        if name == "scale":
            held, score = s.hold_space(game, 0, 1.2)
            check(score > 0, f"a hold of {held:.2f} s at scale 2 scored nothing")
            s.expect_screen(game, s.renderer.picture(
                "start", 0, "key", 0, "key", 1, "number", score, *SCORE_READOUT,
                "key", 0, "number", score, *BEST_READOUT), "after the hold at scale 2")
            check(s.read_score_file() == s.record(score), "the hold at scale 2 was not saved")
        print(f"LogPixels {SCALED_CASES[name][0]} on {s.screen[0]} x {s.screen[1]}: scale {k}, "
              f"client area {size[0]} x {size[1]} at {game.window.position()}")
        s.end_with_esc(game)
    return run


def case_zip(s):
    """The zip as a player gets it: exactly the program, the readme and the licence at
    its top, the two texts with Windows line endings, and the program unpacked from it
    plays a hold that it keeps in score.dat."""
    check(s.args.zip and os.path.isfile(s.args.zip), f"no zip at {s.args.zip}")
    with zipfile.ZipFile(s.args.zip) as z:
        names = sorted(z.namelist())
        check(names == ["LICENSE.txt", "README.txt", "pelocades.exe"], f"the zip holds {names}")
        unpacked = s.scratch.folder("unpacked")
        z.extractall(unpacked)
    texts = {}
    for name in ("README.txt", "LICENSE.txt"):
        with open(os.path.join(unpacked, name), "rb") as f:
            data = f.read()
        check(data.endswith(b"\r\n") and data.count(b"\n") == data.count(b"\r\n"),
              f"{name}: not every line ends in CR LF")
        texts[name] = data.decode("utf-8")
    check("score.dat" in texts["README.txt"] and "Esc" in texts["README.txt"],
          "the readme says nothing of score.dat or Esc")
    check("MIT License" in texts["LICENSE.txt"] and "The Pelocades authors" in texts["LICENSE.txt"],
          "LICENSE.txt is not the MIT licence of the Pelocades authors")
    s.command = ["wine", os.path.join(unpacked, "pelocades.exe")]
    game = s.start_game()
    s.expect_screen(game, s.startup_picture(0), "start-up screen of the unpacked program")
    _, score = s.hold_space(game, 0, 0.6)
    s.end_with_esc(game)
    check(s.read_score_file() == s.record(score), f"score.dat after a hold of {score}: "
                                                 f"{s.read_score_file().hex()}")


def case_held_file(s):
    """score.dat held open with no sharing by another program (a virus scanner, a backup
    tool) while the game starts. Let go within the game's wait (0.3 s after its window
    shows; the best is read just after), the game shows the stored best. Held through
    the load, the game starts with no best; once the file is free, the first better hold
    reads the stored record under the save's lock: a stored best above the hold stays
    and shows under HIGH, one below is written over. Held for the first 2 s after the
    start, a hold made after that is saved. The next run reads what was saved."""
    check(s.args.hold_file, "--hold-file is needed for this case")
    release = s.path("release")

    def hold(what, max_ms=20000):
        holder = s.display().launch(["wine", s.args.hold_file, "score.dat", "release", str(max_ms)],
                                    s.playdir, env=s.env(), logdir=s.workdir, tag=f"holder-{what}")
        s.programs.append(holder)
        with open(holder.out.name, "rb") as out:
            check(wait_until(lambda: out.seek(0) == 0 and b"held" in out.read(), 30, 0.02),
                  f"{what}: the holder did not get the file: {holder.stderr_text()}")
        return holder

    def let_go(holder, what):
        with open(release, "w"):
            pass
        check(holder.wait_exit(10) == 0, f"{what}: the holder did not let go")
        os.remove(release)

    def expect_saved(game, score, what):
        check(wait_until(lambda: s.read_score_file() == s.record(score), 5.0, 0.02),
              f"{what}: score.dat holds {s.read_score_file().hex()}, not the record of {score}")
        shown = wait_until(lambda: s.reader.read(game.grab(), BEST_READOUT) == score, 3.0, 0.02)
        check(shown, f"{what}: HIGH shows {s.reader.read(game.grab(), BEST_READOUT)}, not {score}")

    # Let go within the wait.
    stored = s.record(50)
    s.write_score_file(stored)
    holder = hold("briefly")
    game = s.start_game()
    time.sleep(0.3)
    let_go(holder, "briefly")
    s.expect_screen(game, s.startup_picture(50), "start-up screen with the stored best 50")
    s.end_with_esc(game)
    check(s.read_score_file() == stored, "the game changed the stored record")

    # Held through the load, then let go: a stored 50 above the hold stays and shows; a
    # stored 3 below it is written over.
    holder = hold("through the load")
    game = s.start_game()
    s.expect_screen(game, s.startup_picture(0), "start-up screen with the file held", timeout=10.0)
    let_go(holder, "through the load")
    _, first = s.hold_space(game, 0, 0.6)
    check(0 < first < 50, f"the hold scored {first}")
    expect_saved(game, 50, "a hold below the stored 50 once the file is free")
    s.end_with_esc(game)

    s.write_score_file(s.record(3))
    holder = hold("through the load again")
    game = s.start_game()
    s.expect_screen(game, s.startup_picture(0), "start-up screen with the file held", timeout=10.0)
    let_go(holder, "through the load again")
    _, score = s.hold_space(game, 0, 0.6)
    check(score > 3, f"the hold scored {score}, not above the stored 3")
    expect_saved(game, score, "a hold above the stored 3 once the file is free")
    s.end_with_esc(game)

    # Held for the first 2 s after the start (the holder lets go by itself), then free.
    s.write_score_file(s.record(3))
    holder = hold("for 2 s", max_ms=2000)
    game = s.start_game()
    check(holder.wait_exit(30) == 0, "for 2 s: the holder did not let go")
    # Whether the load came within its wait of the lock's end depends on how fast Wine
    # started the game; what the hold comes to does not.
    pictures = {best: s.startup_picture(best) for best in (0, 3)}
    shown = [None]

    def started():
        grab = game.grab()
        shown[0] = next((best for best, picture in pictures.items() if grab == picture), None)
        return shown[0] is not None

    check(wait_until(started, 10.0, 0.02), "for 2 s: no start-up screen with no best or the stored 3")
    print(f"held for the first 2 s: the start showed {shown[0] or 'no best'}")
    _, score = s.hold_space(game, shown[0], 0.6)
    check(score > 3, f"the hold scored {score}, not above the stored 3")
    expect_saved(game, score, "a hold after a lock of the first 2 s")
    s.end_with_esc(game)

    game = s.start_game()
    s.expect_screen(game, s.startup_picture(score), "the next run's start-up screen with the saved best")
    s.end_with_esc(game)


CASES = {name: e2e.CASES[name] for name in
         ("startup", "hold", "persistence", "damaged_file", "esc", "esc_held",
          "close_button", "alt_f4",
          "pad_hold", "pad_back", "pad_unplug", "pad_two", "pad_keyboard")}
CASES.update(window=case_window, alt_keys=case_alt_keys, focus_loss=case_focus_loss, drag=case_drag,
             no_display=case_no_display, zip=case_zip, held_file=case_held_file)
CASES.update({name: scaled_case(name) for name in SCALED_CASES})


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--make-template", metavar="DIR")
    parser.add_argument("--case", choices=sorted(CASES))
    parser.add_argument("--program", help="pelocades.exe")
    parser.add_argument("--render", help="pelocades_render (for this machine, or .exe)")
    parser.add_argument("--render-under-wine", action="store_true",
                        help="the render tool is a Windows program")
    parser.add_argument("--template", help="the template Wine prefix")
    parser.add_argument("--prefixes", help="where the cases' own Wine prefixes go")
    parser.add_argument("--zip", help="the zip that cpack made, for the zip case")
    parser.add_argument("--hold-file", help="pelocades_hold_file.exe, for the held_file case")
    parser.add_argument("--xinput-dll", help="the test xinput1_4.dll, for the pad cases")
    parser.add_argument("--docs-dir", default=os.path.join(HERE, "..", "..", "docs"))
    args = parser.parse_args()
    xh.terminate_on_sigterm()
    if args.make_template:
        started = time.monotonic()
        try:
            make_template(os.path.abspath(args.make_template))
        except Failure as e:
            print(f"FAILED making the Wine prefix: {e}", file=sys.stderr)
            return 1
        print(f"made the Wine prefix in {time.monotonic() - started:.1f} s")
        return 0
    for need in ("case", "program", "render", "template", "prefixes"):
        if getattr(args, need) is None:
            parser.error(f"--{need} is needed to run a case")
    for name in ("program", "render", "template", "prefixes", "zip", "hold_file", "xinput_dll"):
        if getattr(args, name) is not None:
            setattr(args, name, os.path.abspath(getattr(args, name)))
    args.build_dir = args.cmake = None
    return xh.run_case(args.case, CASES[args.case], lambda: WineSession(args), " under Wine")


if __name__ == "__main__":
    sys.exit(main())
