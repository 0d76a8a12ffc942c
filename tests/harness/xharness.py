"""Running a desktop program on a virtual X server and driving it as a player would.

Shared by the end-to-end tests (tests/e2e/) and the measurements (bench/). Needs only
the standard library and Debian's python3-xlib (run with /usr/bin/python3).

- XServer: an Xvfb of its own (screen size and depth chosen; a free display number
  picked by the server itself through -displayfd), with a connection to it; XTEST
  key presses and releases; finding a program's window by process id, caption or size.
- Window: a top-level window that is looked up again when it goes away (SDL may
  replace its first window), read back whole or by single pixels, given the focus,
  sent WM_DELETE_WINDOW; under a window manager, the frame around it.
- Desktop: a window manager (openbox, with a configuration of its own) on an XServer,
  and panels along the screen's top or bottom edge (dock windows with a strut, as a
  task bar is), which take their room from the work area.
- Program: a command (a list, so that ["wine", "prog.exe"] works as well) started in
  a folder with an environment passed in, logged to files, waited for with a
  deadline, signalled, and killed with everything it started.
- run_program: a command run to its end with a deadline.
- Scratch: a temporary folder, removed afterwards unless something failed.
- Pictures: PNG write and read, PPM write and read, pixel comparison. A picture is
  bytes of R, G, B per pixel, row after row, with its width and height alongside.

Every wait has a deadline; what times out raises Failure (or gives None where the
caller decides, as documented).
"""

import contextlib
import ctypes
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


class Failure(Exception):
    """A check failed, or the harness could not do a step it was asked to."""


class Skipped(Exception):
    """What a case needs is not on this machine (it says what): the case is skipped."""


# The status of a skipped case, which ctest is told (SKIP_RETURN_CODE).
SKIPPED_STATUS = 77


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


# ---- Pictures ------------------------------------------------------------------------

PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"


def _replace_atomically(path, data):
    tmp = path + ".tmp"
    with open(tmp, "wb") as f:
        f.write(data)
    os.replace(tmp, path)


def write_png(path, rgb, width, height):
    """An 8-bit RGB PNG, each row unfiltered; written to a side file and renamed, so
    that the file is never seen half written."""
    check(len(rgb) == width * height * 3, f"{width} x {height} RGB needs {width * height * 3} bytes")
    stride = width * 3
    rows = b"".join(b"\0" + rgb[y * stride:(y + 1) * stride] for y in range(height))

    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data
                + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))

    _replace_atomically(path, PNG_SIGNATURE
                        + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
                        + chunk(b"IDAT", zlib.compress(bytes(rows), 9))
                        + chunk(b"IEND", b""))


def _unfilter(raw, height, stride, bpp, path):
    """The scanlines of a non-interlaced PNG with every filter type undone."""
    check(len(raw) == height * (stride + 1), f"{path}: wrong amount of image data")
    out = bytearray(height * stride)
    prior = bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        if kind == 1:
            for i in range(bpp, stride):
                line[i] = (line[i] + line[i - bpp]) & 0xFF
        elif kind == 2:
            for i in range(stride):
                line[i] = (line[i] + prior[i]) & 0xFF
        elif kind == 3:
            for i in range(stride):
                left = line[i - bpp] if i >= bpp else 0
                line[i] = (line[i] + ((left + prior[i]) >> 1)) & 0xFF
        elif kind == 4:
            for i in range(stride):
                a = line[i - bpp] if i >= bpp else 0
                b = prior[i]
                c = prior[i - bpp] if i >= bpp else 0
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                pred = a if pa <= pb and pa <= pc else (b if pb <= pc else c)
                line[i] = (line[i] + pred) & 0xFF
        else:
            check(kind == 0, f"{path}: unknown filter type {kind} in row {y}")
        out[y * stride:(y + 1) * stride] = line
        prior = line
    return bytes(out)


def read_png(path):
    """(width, height, RGB bytes) of an 8-bit RGB or palette PNG without interlacing;
    checks every chunk's CRC."""
    with open(path, "rb") as f:
        data = f.read()
    check(data[:8] == PNG_SIGNATURE, f"{path} is not a PNG")
    pos, chunks = 8, {}
    while pos < len(data):
        check(pos + 12 <= len(data), f"{path}: cut off")
        n, kind = struct.unpack(">I4s", data[pos:pos + 8])
        check(pos + 12 + n <= len(data), f"{path}: cut off in {kind}")
        body = data[pos + 8:pos + 8 + n]
        check(struct.unpack(">I", data[pos + 8 + n:pos + 12 + n])[0] == zlib.crc32(kind + body),
              f"{path}: bad CRC in {kind}")
        chunks[kind] = chunks.get(kind, b"") + body
        pos += 12 + n
    check(b"IHDR" in chunks and b"IDAT" in chunks, f"{path}: no IHDR or IDAT")
    width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", chunks[b"IHDR"])
    check(depth == 8 and colour in (2, 3) and interlace == 0, f"{path}: unexpected PNG format")
    bpp = 3 if colour == 2 else 1
    pixels = _unfilter(zlib.decompress(chunks[b"IDAT"]), height, width * bpp, bpp, path)
    if colour == 3:
        plte = chunks.get(b"PLTE", b"")
        check(max(pixels, default=0) * 3 + 3 <= len(plte), f"{path}: index beyond the palette")
        pixels = b"".join(plte[3 * i:3 * i + 3] for i in pixels)
    return width, height, pixels


def write_ppm(path, rgb, width, height):
    """A binary PPM (P6, 255 levels)."""
    check(len(rgb) == width * height * 3, f"{width} x {height} RGB needs {width * height * 3} bytes")
    with open(path, "wb") as f:
        f.write(b"P6\n%d %d\n255\n" % (width, height))
        f.write(rgb)


def read_ppm(path):
    """(width, height, RGB bytes) of a binary PPM with 255 levels."""
    with open(path, "rb") as f:
        data = f.read()
    fields, pos = [], 0
    while len(fields) < 4:  # magic, width, height, levels; comments skipped
        while pos < len(data) and data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b"#":
            pos = data.find(b"\n", pos) + 1 or len(data)
            continue
        start = pos
        while pos < len(data) and not data[pos:pos + 1].isspace():
            pos += 1
        check(pos > start, f"{path}: cut off in the PPM header")
        fields.append(data[start:pos])
    pos += 1  # the one blank after the levels
    check(fields[0] == b"P6" and fields[3] == b"255" and fields[1].isdigit() and fields[2].isdigit(),
          f"{path} is not a binary PPM with 255 levels")
    width, height = int(fields[1]), int(fields[2])
    rgb = data[pos:]
    check(len(rgb) == width * height * 3, f"{path}: {len(rgb)} bytes of pixels for {width} x {height}")
    return width, height, rgb


def pixel_at(rgb, width, x, y):
    i = (y * width + x) * 3
    return tuple(rgb[i:i + 3])


def differing_pixels(actual, expected, width, height, limit=None):
    """(x, y, actual, expected) of every differing pixel, row by row."""
    out = []
    if actual == expected:
        return out
    stride = width * 3
    for y in range(height):
        row = slice(y * stride, (y + 1) * stride)
        if actual[row] == expected[row]:
            continue
        for x in range(width):
            a, e = pixel_at(actual, width, x, y), pixel_at(expected, width, x, y)
            if a != e:
                out.append((x, y, a, e))
                if limit is not None and len(out) >= limit:
                    return out
    return out


# ---- Processes -----------------------------------------------------------------------

_PR_SET_PDEATHSIG = 1
try:
    _libc = ctypes.CDLL(None, use_errno=True)
    _prctl = _libc.prctl
except (OSError, AttributeError):
    _prctl = None


def _child_setup(parent):
    """In the child before exec: end with SIGKILL when the harness dies, so that a
    harness killed by a test driver's timeout leaves nothing running."""
    def setup():
        if _prctl is not None:
            _prctl(_PR_SET_PDEATHSIG, signal.SIGKILL)
        if os.getppid() != parent:  # the harness died before prctl took effect
            os._exit(127)
    return setup


def _popen(argv, **kwargs):
    """Popen in a process group of its own, which dies with the harness."""
    return subprocess.Popen(list(argv), start_new_session=True,
                            preexec_fn=_child_setup(os.getpid()), **kwargs)


def _kill_group(pgid):
    try:
        os.killpg(pgid, signal.SIGKILL)
    except (ProcessLookupError, PermissionError):
        pass


def terminate_on_sigterm():
    """Turns SIGTERM into SystemExit, so that `with` blocks and `finally` clauses stop
    the servers and programs of a script that is told to end."""
    def handler(signum, frame):
        raise SystemExit(128 + signum)
    signal.signal(signal.SIGTERM, handler)


def run_case(name, case, open_session, where=""):
    """Runs one end-to-end case in a fresh session and says how it went in one line:
    0 when it passed, 1 when a check failed, SKIPPED_STATUS when it could not run here."""
    started = time.monotonic()
    try:
        with open_session() as session:
            case(session)
    except Failure as e:
        print(f"FAILED {name}: {e}", file=sys.stderr)
        return 1
    except Skipped as e:
        print(f"skipped {name}{where}: {e}")
        return SKIPPED_STATUS
    print(f"passed {name}{where} in {time.monotonic() - started:.2f} s")
    return 0


def desktop_env(runtime_parent, display=None, wayland_display=None, base=None, extra=None):
    """The environment of a desktop session: `base` (default: this process's) without
    any display, video driver or X authority of its own, then DISPLAY and/or
    WAYLAND_DISPLAY as given (None: not set), a private runtime folder under
    `runtime_parent` as a login session has one (without it the Wayland client
    library complains on standard error), and `extra` on top."""
    base = os.environ if base is None else base
    env = {k: v for k, v in base.items()
           if k not in ("DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER", "XAUTHORITY")}
    runtime = os.path.join(runtime_parent, "runtime")
    os.makedirs(runtime, mode=0o700, exist_ok=True)
    env["XDG_RUNTIME_DIR"] = runtime
    if display is not None:
        env["DISPLAY"] = display
    if wayland_display is not None:
        env["WAYLAND_DISPLAY"] = wayland_display
    env.update(extra or {})
    return env


class Program:
    """A running command: started in `cwd` with `env`, its standard output and error
    in LOGDIR/TAG.stdout and .stderr (discarded when logdir is None), in a process
    group of its own that `kill` ends whole."""

    def __init__(self, argv, cwd, env, logdir=None, tag="program"):
        self.argv = list(argv)
        self.cwd = cwd
        self.env = env
        self.tag = tag
        if logdir is None:
            self.out = self.err = None
        else:
            self.out = open(os.path.join(logdir, f"{tag}.stdout"), "wb")
            self.err = open(os.path.join(logdir, f"{tag}.stderr"), "wb")
        self.launched = time.monotonic()
        self.proc = _popen(self.argv, cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                           stdout=self.out or subprocess.DEVNULL,
                           stderr=self.err or subprocess.DEVNULL)
        self.pid = self.proc.pid

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.kill()
        return False

    def poll(self):
        return self.proc.poll()

    def check_running(self):
        """True while it runs; Failure with its status and standard error once it has
        ended."""
        code = self.proc.poll()
        check(code is None, f"{os.path.basename(self.argv[0])} ({self.tag}) ended early "
                            f"with status {code}: {self.stderr_text()}")
        return True

    def wait_exit(self, timeout):
        """The exit status (negative: the signal that ended it), or None when it still
        runs after timeout seconds."""
        try:
            return self.proc.wait(max(timeout, 0))
        except subprocess.TimeoutExpired:
            return None

    def send_signal(self, sig):
        self.proc.send_signal(sig)

    def stderr_text(self):
        if self.err is None:
            return ""
        if not self.err.closed:
            self.err.flush()
        with open(self.err.name, "rb") as f:
            return f.read().decode(errors="replace").strip()

    def stop(self, timeout=2.0):
        """SIGTERM, then SIGKILL to the whole group after timeout seconds; gives the
        exit status."""
        if self.proc.poll() is None:
            self.proc.terminate()
            if self.wait_exit(timeout) is None:
                _kill_group(self.pid)
        self.kill()
        return self.proc.returncode

    def kill(self):
        """Ends it and whatever it started in its group; closes the logs."""
        _kill_group(self.pid)
        if self.proc.poll() is None:
            self.proc.kill()
        try:
            self.proc.wait(5)
        except subprocess.TimeoutExpired:
            pass
        for f in (self.out, self.err):
            if f and not f.closed:
                f.close()


def run_program(argv, cwd, env, timeout):
    """Runs a command to its end with stdin closed and its output captured:
    a CompletedProcess with bytes, or None when it still ran after timeout seconds
    (it and its group are killed then)."""
    proc = _popen(argv, cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                  stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        out, err = proc.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        _kill_group(proc.pid)
        proc.kill()
        proc.communicate()
        return None
    finally:
        _kill_group(proc.pid)
    return subprocess.CompletedProcess(proc.args, proc.returncode, out, err)


class Scratch:
    """A temporary folder for one run: removed at the end when all went well, kept
    (and its name printed) when an exception passed through."""

    def __init__(self, prefix):
        self.path = tempfile.mkdtemp(prefix=prefix)

    def __enter__(self):
        return self

    def __exit__(self, kind, value, tb):
        if kind is None:
            shutil.rmtree(self.path, ignore_errors=True)
        else:
            print(f"kept the folder: {self.path}", file=sys.stderr)
        return False

    def folder(self, name=None):
        """A new empty folder inside: `name`, or a fresh one when name is None."""
        if name is None:
            return tempfile.mkdtemp(dir=self.path)
        path = os.path.join(self.path, name)
        os.makedirs(path)
        return path

    def join(self, *parts):
        return os.path.join(self.path, *parts)


def free_display_number():
    """A display number that no X server on this machine uses now (for a test that
    needs a display name with no server behind it)."""
    for n in range(500, 1000):
        if not os.path.exists(f"/tmp/.X11-unix/X{n}") and not os.path.exists(f"/tmp/.X{n}-lock"):
            return n
    raise Failure("no free display number")


# ---- The X server --------------------------------------------------------------------

def _channel(mask):
    """(shift, bit count) of a colour mask."""
    shift = (mask & -mask).bit_length() - 1
    return shift, bin(mask).count("1")


def _to8(value, bits):
    """A channel value of `bits` bits as 8 bits: more cut to the top 8, fewer widened
    by repeating them (5-bit 10101 gives 10101101), so that full scale stays full."""
    if bits >= 8:
        return value >> (bits - 8)
    out, have = 0, 0
    while have < 8:
        out = (out << bits) | value
        have += bits
    return out >> (have - 8)


class XServer:
    """An Xvfb on a display it picks itself (-displayfd), so that runs in parallel
    never race for a number, and a connection to it with XTEST.

        with XServer(width=1024, height=768, depth=24, logdir=folder) as xs:
            prog = xs.launch(["build/pelocades"], cwd=play, logdir=folder)
            win = xs.wait_window(prog)
    """

    def __init__(self, width=1024, height=768, depth=24, logdir=None, args=()):
        self.width, self.height, self.depth = width, height, depth
        self.logdir = logdir
        self.args = list(args)
        self.proc = None
        self.name = None
        self.conn = None
        self._keycodes = {}
        self._masks = {}
        self._formats = {}

    def __enter__(self):
        return self.start() if self.proc is None else self

    def __exit__(self, *exc):
        self.stop()
        return False

    def start(self, timeout=10.0):
        read_end, write_end = os.pipe()
        log = (open(os.path.join(self.logdir, "xvfb.log"), "wb") if self.logdir
               else subprocess.DEVNULL)
        try:
            self.proc = _popen(
                ["Xvfb", "-displayfd", str(write_end),
                 "-screen", "0", f"{self.width}x{self.height}x{self.depth}",
                 "-nolisten", "tcp", "-noreset", *self.args],
                pass_fds=(write_end,), stdout=log, stderr=log, stdin=subprocess.DEVNULL)
        finally:
            os.close(write_end)
            if log is not subprocess.DEVNULL:
                log.close()
        text = b""
        deadline = time.monotonic() + timeout
        try:
            while not text.endswith(b"\n"):
                left = deadline - time.monotonic()
                if left <= 0 or self.proc.poll() is not None:
                    self.stop()
                    raise Failure("Xvfb did not start (see xvfb.log)")
                ready, _, _ = select.select([read_end], [], [], left)
                if ready:
                    chunk = os.read(read_end, 64)
                    if not chunk:
                        self.stop()
                        raise Failure("Xvfb ended before naming its display")
                    text += chunk
        finally:
            os.close(read_end)
        self.name = ":" + text.decode().strip()
        self.conn = wait_until(self._connect, timeout, 0.01)
        if self.conn is None:
            self.stop()
            raise Failure(f"cannot connect to Xvfb on {self.name}")
        self.conn.set_error_handler(lambda *args: None)  # windows may go away under us
        if self.conn.query_extension("XTEST") is None:
            self.stop()
            raise Failure("Xvfb lacks XTEST")
        self.root = self.conn.screen().root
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
        if self.proc is not None:
            if self.proc.poll() is None:
                self.proc.terminate()
                try:
                    self.proc.wait(5)
                except subprocess.TimeoutExpired:  # seen under heavy load
                    pass
            _kill_group(self.proc.pid)
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                pass

    # -- programs

    def env(self, runtime_parent, **kwargs):
        """desktop_env for a program on this server."""
        return desktop_env(runtime_parent, display=self.name, **kwargs)

    def launch(self, argv, cwd, env=None, logdir=None, tag="program"):
        """Starts a program on this display (env: default the desktop environment
        with a runtime folder under logdir, or cwd)."""
        if env is None:
            env = self.env(logdir or cwd)
        return Program(argv, cwd, env, logdir, tag)

    # -- windows

    def top_windows(self, viewable_only=True):
        """The top-level windows: the root's children and, under a window manager, the
        programs' windows inside its frames (those it lists in _NET_CLIENT_LIST); mapped
        ones only unless told otherwise."""
        out = []
        children = list(self.root.query_tree().children)
        listed = self.root.get_full_property(self.conn.intern_atom("_NET_CLIENT_LIST"), Xatom.WINDOW)
        if listed is not None:
            have = {w.id for w in children}
            children += [self.conn.create_resource_object("window", i)
                         for i in listed.value if i not in have]
        for w in children:
            try:
                if viewable_only and w.get_attributes().map_state != X.IsViewable:
                    continue
                out.append(w)
            except xerror.XError:
                pass
        return out

    def find(self, pid=None, caption=None, size=None):
        """The first mapped top-level window with that _NET_WM_PID, caption (WM_NAME)
        and client size (each when given), or None."""
        pid_atom = self.conn.intern_atom("_NET_WM_PID")
        for w in self.top_windows():
            try:
                if pid is not None:
                    prop = w.get_full_property(pid_atom, Xatom.CARDINAL)
                    if prop is None or not prop.value or prop.value[0] != pid:
                        continue
                if caption is not None and w.get_wm_name() != caption:
                    continue
                if size is not None:
                    g = w.get_geometry()
                    if (g.width, g.height) != tuple(size):
                        continue
            except xerror.XError:  # gone meanwhile
                continue
            return w
        return None

    def wait_window(self, program=None, pid=None, caption=None, size=None, timeout=10.0,
                    interval=0.005):
        """The Window of a program (by its pid unless pid is given) or of a caption,
        once mapped; Failure when the program ends first or nothing shows within
        timeout seconds."""
        if program is not None and pid is None and caption is None:
            pid = program.pid
        w = Window(self, program, pid, caption, size)
        w.refind(timeout, interval)
        return w

    # -- keys

    def keycode(self, name):
        """The keycode of an X keysym name ("space", "Escape", "Alt_L", "F4", ...)."""
        if name not in self._keycodes:
            code = self.conn.keysym_to_keycode(XK.string_to_keysym(name))
            check(code != 0, f"no keycode for {name}")
            self._keycodes[name] = code
        return self._keycodes[name]

    def key(self, name, down):
        """Presses or releases a key through XTEST; gives the time (time.monotonic)
        right after the server has taken the event."""
        xtest.fake_input(self.conn, X.KeyPress if down else X.KeyRelease, self.keycode(name))
        self.conn.sync()
        return time.monotonic()

    def press(self, name):
        return self.key(name, True)

    def release(self, name):
        return self.key(name, False)

    def tap(self, name, hold=0.06):
        """Press, hold, release (a program sees a key only if it is down for a whole
        pass of its loop); gives the time of the release."""
        self.key(name, True)
        time.sleep(hold)
        return self.key(name, False)

    @contextlib.contextmanager
    def held(self, *names):
        """Holds the keys (pressed in order) for the `with` block; released in reverse
        order even when the block fails. Yields the time of the last press."""
        down = []
        try:
            t = None
            for n in names:
                t = self.key(n, True)
                down.append(n)
            yield t
        finally:
            for n in reversed(down):
                try:
                    self.key(n, False)
                except Exception:
                    pass

    # -- pixel formats

    def masks(self, visual_id):
        """The red, green and blue masks of a visual of the screen."""
        if visual_id not in self._masks:
            for depth in self.conn.screen().allowed_depths:
                for v in depth.visuals:
                    if v.visual_id == visual_id:
                        self._masks[visual_id] = (v.red_mask, v.green_mask, v.blue_mask)
            check(visual_id in self._masks, f"visual {visual_id:#x} is not on the screen")
        return self._masks[visual_id]

    def pixmap_format(self, depth):
        """(bits per pixel, scanline pad) of images of a depth."""
        if depth not in self._formats:
            for f in self.conn.display.info.pixmap_formats:
                if f.depth == depth:
                    self._formats[depth] = (f.bits_per_pixel, f.scanline_pad)
            check(depth in self._formats, f"no pixmap format for depth {depth}")
        return self._formats[depth]

    def lsb_first(self):
        return self.conn.display.info.image_byte_order == X.LSBFirst

    def to_rgb(self, data, depth, visual, width, height):
        """RGB bytes of a ZPixmap image of a TrueColor visual at any depth."""
        bpp, pad = self.pixmap_format(depth)
        red, green, blue = masks = self.masks(visual)
        stride = (width * bpp + pad - 1) // pad * pad // 8
        check(len(data) >= stride * height, f"an image of {len(data)} bytes for {width} x {height}")
        if (bpp, masks, self.lsb_first(), stride) == (32, (0xFF0000, 0xFF00, 0xFF), True, width * 4):
            # The usual 24-bit TrueColor: B, G, R, unused.
            rgb = bytearray(width * height * 3)
            rgb[0::3] = data[2::4]
            rgb[1::3] = data[1::4]
            rgb[2::3] = data[0::4]
            return bytes(rgb)
        check(bpp in (16, 24, 32), f"{bpp} bits per pixel are not read here")
        size = bpp // 8
        order = "little" if self.lsb_first() else "big"
        channels = [_channel(m) for m in masks]
        out = bytearray(width * height * 3)
        i = 0
        for y in range(height):
            base = y * stride
            for x in range(width):
                p = int.from_bytes(data[base + x * size:base + (x + 1) * size], order)
                for shift, bits in channels:
                    out[i] = _to8((p >> shift) & ((1 << bits) - 1), bits)
                    i += 1
        return bytes(out)


class Window:
    """A top-level window found by pid, caption and/or size; `x` is the Xlib window.
    Reads and focus survive the window being replaced: it is looked up again."""

    def __init__(self, xs, program, pid, caption, size):
        self.xs = xs
        self.program = program
        self.pid, self.caption, self.size = pid, caption, size
        self.x = None
        self.focused = False

    @property
    def id(self):
        return self.x.id

    def lookup(self):
        """The Xlib window matching now, or None (no waiting)."""
        return self.xs.find(self.pid, self.caption, self.size)

    def exists(self):
        return self.lookup() is not None

    def refind(self, timeout=10.0, interval=0.005):
        """Waits for the matching window (again) and gives the focus back if it had
        it; Failure when the program ends first or nothing shows within timeout."""
        def found():
            if self.program is not None:
                self.program.check_running()
            return self.lookup()

        x = wait_until(found, timeout, interval)
        what = "the program" if self.program is not None else "the wanted kind"
        check(x is not None, f"no window of {what} within {timeout} s")
        self.x = x
        if self.focused:
            self.focus()
        return self

    def focus(self):
        """Gives it the keyboard focus (there is no window manager to do it)."""
        self.xs.conn.set_input_focus(self.x, X.RevertToParent, X.CurrentTime)
        self.xs.conn.sync()
        self.focused = True

    def close(self):
        """Sends WM_DELETE_WINDOW as a window manager's close button does; gives the
        time it was sent."""
        d = self.xs.conn
        protocols = d.intern_atom("WM_PROTOCOLS")
        delete = d.intern_atom("WM_DELETE_WINDOW")
        message = xevent.ClientMessage(window=self.x, client_type=protocols,
                                       data=(32, [delete, X.CurrentTime, 0, 0, 0]))
        self.x.send_event(message, event_mask=X.NoEventMask)
        d.sync()
        return time.monotonic()

    def geometry(self):
        g = self.x.get_geometry()
        return g.width, g.height

    def position(self):
        """The client area's top left corner on the screen."""
        pos = self.x.translate_coords(self.xs.root, 0, 0)
        return -pos.x, -pos.y

    def frame(self):
        """(x, y, width, height) of what a window manager put around the window: its
        ancestor among the root's children, borders included; the window itself
        without one."""
        w = self.x
        while True:
            parent = w.query_tree().parent
            if parent.id == self.xs.root.id:
                break
            w = parent
        g = w.get_geometry()
        return g.x, g.y, g.width + 2 * g.border_width, g.height + 2 * g.border_width

    def frame_extents(self):
        """_NET_FRAME_EXTENTS (left, right, top, bottom), or None when not set."""
        prop = self.x.get_full_property(self.xs.conn.intern_atom("_NET_FRAME_EXTENTS"),
                                        Xatom.CARDINAL)
        return tuple(prop.value) if prop is not None and len(prop.value) == 4 else None

    # -- reading back

    def _get(self, x, y, width, height):
        return self.x.get_image(x, y, width, height, X.ZPixmap, 0xFFFFFFFF)

    def image(self, x=0, y=0, width=None, height=None, tries=3):
        """The area (default: the whole window) as RGB bytes; the window is looked up
        again when it went away meanwhile."""
        for _ in range(tries):
            try:
                if width is None or height is None:
                    w, h = self.geometry()
                    width = w - x if width is None else width
                    height = h - y if height is None else height
                reply = self._get(x, y, width, height)
                break
            except xerror.XError:
                self.refind()
        else:
            raise Failure("cannot read the window back")
        return self._rgb(reply, width, height)

    def pixel(self, x, y):
        """(R, G, B) at a point, or None when the window went away (it is looked up
        again for the next read). About 0.1 ms."""
        try:
            reply = self._get(x, y, 1, 1)
        except xerror.XError:
            self.refind()
            return None
        return tuple(self._rgb(reply, 1, 1))

    def column(self, x, y0, y1):
        """The pixels (x, y0) .. (x, y1) in one request, as a list of (R, G, B)."""
        rgb = self.image(x, y0, 1, y1 - y0 + 1)
        return [tuple(rgb[i:i + 3]) for i in range(0, len(rgb), 3)]

    def row(self, x0, x1, y):
        """The pixels (x0, y) .. (x1, y) in one request, as a list of (R, G, B)."""
        rgb = self.image(x0, y, x1 - x0 + 1, 1)
        return [tuple(rgb[i:i + 3]) for i in range(0, len(rgb), 3)]

    def _rgb(self, reply, width, height):
        return self.xs.to_rgb(reply.data, reply.depth, reply.visual, width, height)


# ---- A desktop: a window manager and panels -------------------------------------------

OPENBOX_CONFIG = """<?xml version="1.0" encoding="UTF-8"?>
<openbox_config xmlns="http://openbox.org/3.4/rc">
  <theme><name>Clearlooks</name></theme>
  <desktops><number>1</number></desktops>
  <focus><focusNew>yes</focusNew></focus>
</openbox_config>
"""


class Desktop:
    """openbox (--sm-disable) on an XServer, with a configuration of its own and a home
    of its own (no user's configuration, no session), and panels: dock windows
    (_NET_WM_WINDOW_TYPE_DOCK) with a strut along the top or bottom edge, as a task bar
    is, which openbox takes out of the work area (_NET_WORKAREA).

        with Desktop(xs, folder) as desk:
            desk.add_panel("bottom", 48)      # work area 1920 x 1032 on 1920 x 1080
    """

    def __init__(self, xs, workdir):
        self.xs = xs
        self.workdir = workdir
        self.program = None
        self.panels = []  # the dock windows
        self.edges = []   # (edge, thickness) of each

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()
        return False

    def start(self, timeout=20.0):
        home = os.path.join(self.workdir, "openbox-home")
        os.makedirs(home, exist_ok=True)
        config = os.path.join(home, "rc.xml")
        with open(config, "w") as f:
            f.write(OPENBOX_CONFIG)
        env = self.xs.env(self.workdir, extra={"HOME": home, "XDG_CONFIG_HOME": home})
        self.program = Program(["openbox", "--sm-disable", "--config-file", config],
                               self.workdir, env, self.workdir, "openbox")

        def ready():
            self.program.check_running()
            return self.manager_window() is not None and self.work_area() is not None

        check(wait_until(ready, timeout, 0.02), f"openbox did not start within {timeout} s")
        return self

    def stop(self):
        for w in self.panels:
            try:
                w.destroy()
            except Exception:
                pass
        self.panels = []
        self.edges = []
        if self.program is not None:
            self.program.stop()

    def _property(self, window, name, kind):
        try:
            prop = window.get_full_property(self.xs.conn.intern_atom(name), kind)
        except xerror.XError:
            return None
        return None if prop is None else list(prop.value)

    def manager_window(self):
        """The window openbox names in _NET_SUPPORTING_WM_CHECK, once it names itself
        there too (a window manager that runs), or None."""
        named = self._property(self.xs.root, "_NET_SUPPORTING_WM_CHECK", Xatom.WINDOW)
        if not named:
            return None
        w = self.xs.conn.create_resource_object("window", named[0])
        return w if self._property(w, "_NET_SUPPORTING_WM_CHECK", Xatom.WINDOW) == named else None

    def work_area(self):
        """(x, y, width, height) of _NET_WORKAREA for the first desktop, or None."""
        area = self._property(self.xs.root, "_NET_WORKAREA", Xatom.CARDINAL)
        return tuple(area[:4]) if area and len(area) >= 4 else None

    def add_panel(self, edge, thickness, timeout=20.0):
        """A dock window across the whole `edge` ("top" or "bottom"), `thickness` pixels
        high, reserving that room with _NET_WM_STRUT_PARTIAL (and _NET_WM_STRUT);
        returns once the work area leaves it out."""
        check(edge in ("top", "bottom"), f"no panel at the {edge}")
        d, width, height = self.xs.conn, self.xs.width, self.xs.height
        y = 0 if edge == "top" else height - thickness
        w = self.xs.root.create_window(0, y, width, thickness, 0, X.CopyFromParent,
                                       background_pixel=self.xs.conn.screen().black_pixel)
        w.set_wm_name(f"panel-{edge}")
        # Its place is its own: without the hint openbox would place it like any window.
        w.set_wm_normal_hints(flags=Xutil.USPosition | Xutil.PPosition, x=0, y=y)
        w.change_property(d.intern_atom("_NET_WM_WINDOW_TYPE"), Xatom.ATOM, 32,
                          [d.intern_atom("_NET_WM_WINDOW_TYPE_DOCK")])
        # left, right, top, bottom, then the start and end of each along its edge.
        strut = [0] * 12
        if edge == "top":
            strut[2], strut[8], strut[9] = thickness, 0, width - 1
        else:
            strut[3], strut[10], strut[11] = thickness, 0, width - 1
        w.change_property(d.intern_atom("_NET_WM_STRUT_PARTIAL"), Xatom.CARDINAL, 32, strut)
        w.change_property(d.intern_atom("_NET_WM_STRUT"), Xatom.CARDINAL, 32, strut[:4])
        self.panels.append(w)
        self.edges.append((edge, thickness))
        top = sum(t for e, t in self.edges if e == "top")
        want = (0, top, width, height - sum(t for _, t in self.edges))

        # A dock mapped while openbox is still starting can be passed over: mapped
        # again until the work area shows it.
        def taken_out():
            if self.work_area() == want:
                return True
            w.unmap()
            d.sync()
            w.map()
            d.sync()
            return wait_until(lambda: self.work_area() == want, 1.0, 0.01)

        w.map()
        d.sync()
        if not wait_until(lambda: self.work_area() == want, 1.0, 0.01):
            check(wait_until(taken_out, timeout, 0.01),
                  f"the work area is {self.work_area()}, not {want}, {timeout} s after a "
                  f"{thickness} px panel at the {edge}")
        at = w.translate_coords(self.xs.root, 0, 0)
        check((-at.x, -at.y) == (0, y), f"openbox put the {edge} panel at {(-at.x, -at.y)}")
        return want
