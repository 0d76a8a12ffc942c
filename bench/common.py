"""What the measurements of the running program share beyond tests/harness/xharness.py
(the X server, windows, keys and read-back): the game's probe pixels, a program run with
its window found and ended through Esc, press-to-picture latencies, the process's CPU
time and peak memory from /proc, and the statistics of the figures.

Needs Debian's python3-xlib (run with /usr/bin/python3).
"""
import os
import random
import statistics
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "harness"))
import xharness as xh  # noqa: E402
from Xlib import X, display as xdisplay  # noqa: E402
from Xlib.ext import xtest  # noqa: E402

# The size of the X servers' screens.
SCREEN = (1280, 1024, 24)
WINDOW = (640, 480)

# The game's colours as the window shows them: VGA index 1 and 14.
BLUE = (0, 0, 170)
YELLOW = (255, 255, 85)

# Pixels of the game's pictures (checked against the headless rendering of the
# start-up screen): the raised key's top face, back edge (drawn by the pose's
# second string) and front edge (first string); the pressed pose's front edge,
# which is background while the key is raised.
RAISED_BACK = (320, 276)
RAISED_FRONT = (320, 308)
PRESSED_BACK = (320, 296)
PRESSED_FRONT = (320, 328)
# The whole start-up screen: instructions, first and last title letters, the E of
# SCORE (the label's second string), HIGH, and the key, which the first pass of the
# main loop draws last; and two background pixels.
STARTUP_YELLOW = [(18, 434), (24, 450), (56, 150), (584, 120), (4, 4), (70, 20),
                  (633, 10), RAISED_FRONT, RAISED_BACK]
STARTUP_BLUE = [(0, 0), (639, 479), PRESSED_FRONT]
# The score readout at (4, 26): the right edge of the fixed last zero (drawn first)
# and of the leading zero (drawn last), both shown whenever the score is above 0
# and below 10 000 000.
READOUT_FIRST = (102, 34)
READOUT_LAST = (12, 34)

CLOCK_TICK = os.sysconf("SC_CLK_TCK")


def markdown_table(head, rows, left=(0, 4)):
    """The rows under head as a Markdown table, columns padded; those in left are flush
    left, the rest (the figures) flush right."""
    widths = [max(len(row[i]) for row in rows + [head]) for i in range(len(head))]
    line = lambda row: "| " + " | ".join(c.ljust(widths[i]) if i in left else c.rjust(widths[i])
                                         for i, c in enumerate(row)) + " |"
    return [line(head), "|" + "|".join("-" * (w + 2) for w in widths) + "|"] + [line(x) for x in rows]


def percentile(values, p):
    """The p-th percentile (0..100), linear between closest ranks."""
    v = sorted(values)
    if not v:
        return float("nan")
    k = (len(v) - 1) * p / 100.0
    lo = int(k)
    hi = min(lo + 1, len(v) - 1)
    return v[lo] + (v[hi] - v[lo]) * (k - lo)


def summary(values):
    return {"n": len(values), "median": statistics.median(values),
            "p90": percentile(values, 90), "p99": percentile(values, 99),
            "max": max(values), "mean": statistics.fmean(values)}


def x_server():
    """A started X server of its own for one or more programs."""
    return xh.XServer(*SCREEN).start()


def cpu_ticks(pid):
    """utime + stime of the whole process, in clock ticks."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])


def cpu_ns(pid):
    """Run time of the live threads of the process, in nanoseconds (schedstat); None
    where the kernel keeps no schedstat."""
    total, seen = 0, False
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/schedstat") as f:
                total += int(f.read().split()[0])
                seen = True
        except (OSError, ValueError, IndexError):
            pass
    return total if seen else None


def peak_rss_kb(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0


class Program:
    """A program started on an X server in a working folder of its own; its window is
    found with wait_window."""

    def __init__(self, xs, argv, cwd):
        self.xs = xs
        self.program = xs.launch(argv, cwd)
        self.pid = self.program.pid
        self.launched = self.program.launched
        self.window = None

    def wait_window(self, timeout=10.0):
        """Waits for the mapped 640 x 480 window, looking every 0.5 ms."""
        self.window = self.xs.wait_window(self.program, size=WINDOW, timeout=timeout,
                                          interval=0.0005)
        return self.window

    def pixel(self, xy):
        return self.window.pixel(xy[0], xy[1])

    def wait_pixel(self, xy, colour, timeout=2.0, interval=0.0004):
        """Polls one pixel until it has the colour; gives the time (time.monotonic) of
        the request that first saw it, or None on timeout."""
        end = time.monotonic() + timeout
        while True:
            t = time.monotonic()
            if self.window.pixel(xy[0], xy[1]) == colour:
                return t
            if t > end:
                return None
            time.sleep(interval)

    def end(self, timeout=3.0):
        """Esc through the keyboard, as a player ends it; SIGTERM and then SIGKILL if
        that fails. Gives the exit status."""
        if self.program.poll() is None:
            try:
                self.window.focus()
                self.xs.tap("Escape")
            except Exception:
                pass
            if self.program.wait_exit(timeout) is None:
                return self.program.stop(2.0)
        self.program.kill()
        return self.program.poll()


def measure_cpu(pids, seconds):
    """CPU use of each process over the same next `seconds`, as a percentage of one
    core: from the clock ticks of /proc/PID/stat and, finer, from the threads'
    schedstat. Several processes are measured side by side, so that a change in the
    machine's load falls on all of them alike."""
    t0 = time.monotonic()
    start = [(cpu_ticks(p), cpu_ns(p)) for p in pids]
    time.sleep(seconds)
    end = [(cpu_ticks(p), cpu_ns(p)) for p in pids]
    wall = time.monotonic() - t0
    out = []
    for (k0, n0), (k1, n1) in zip(start, end):
        ticks_pct = 100.0 * (k1 - k0) / CLOCK_TICK / wall
        fine = n0 is not None and n1 is not None
        out.append({"ticks_pct": ticks_pct,
                    "pct": 100.0 * (n1 - n0) / 1e9 / wall if fine else ticks_pct, "wall": wall})
    return out


class PointerMover:
    """Moves the pointer over a window through XTEST, `rate` times a second, on a
    connection and a thread of its own, as a 1000 Hz mouse does; for `with`."""

    def __init__(self, xs, window, rate=1000.0):
        self.name, self.rate = xs.name, rate
        self.origin = window.position()
        self.moves = 0
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)

    def __enter__(self):
        self._thread.start()
        return self

    def __exit__(self, *exc):
        self._stop.set()
        self._thread.join(5.0)
        return False

    def _run(self):
        d = xdisplay.Display(self.name)
        try:
            x0, y0 = self.origin
            step, next_move = 1.0 / self.rate, time.monotonic()
            while not self._stop.is_set():
                # Sweeps to and fro across the middle of the window.
                i = self.moves % 400
                xtest.fake_input(d, X.MotionNotify, x=x0 + 120 + i, y=y0 + 160 + (i % 160))
                d.flush()
                self.moves += 1
                next_move += step
                pause = next_move - time.monotonic()
                if pause > 0:
                    time.sleep(pause)
                elif pause < -0.1:  # far behind (a loaded machine): no burst to catch up
                    next_move = time.monotonic()
        finally:
            d.close()


# Random pauses before the presses span 100 ms, a whole multiple of both cadences'
# common period (10 and 25 ms: 50 ms), so that every phase of both is equally likely;
# a narrower spread would favour the phases just after the program's look.
PRESS_GAP = (0.03, 0.13)


def press_latencies(prog, presses, probe=PRESSED_FRONT, idle=BLUE, rng=None,
                    gap=PRESS_GAP):
    """Space pressed through XTEST and the probe pixel polled until it turns yellow;
    then released and polled until it is `idle` again. A random pause before each
    press spreads the presses over the phases of the program's cadences. Gives the
    latencies in milliseconds."""
    rng = rng or random.Random()
    xs = prog.xs
    out = []
    for _ in range(presses):
        time.sleep(rng.uniform(*gap))
        t0 = time.monotonic()
        xs.press("space")
        t1 = prog.wait_pixel(probe, YELLOW)
        xs.release("space")
        if t1 is None:
            raise RuntimeError("the pressed key did not show within 2 s")
        out.append(1000.0 * (t1 - t0))
        if prog.wait_pixel(probe, idle) is None:
            raise RuntimeError("the raised key did not come back within 2 s")
    return out


def hold_space_in_all(servers, progs, kinds):
    """Space held down in every program's server; waits until each shows it pressed,
    then half a second for the hold to settle."""
    for k in kinds:
        servers[k].press("space")
    for k in kinds:
        if progs[k].wait_pixel(PRESSED_FRONT, YELLOW) is None:
            raise RuntimeError(f"{k}: the held key did not show")
    time.sleep(0.5)


def release_space_in_all(servers, progs, kinds):
    """Space let go in every program's server; waits until each shows the key raised."""
    for k in kinds:
        servers[k].release("space")
    for k in kinds:
        if progs[k].wait_pixel(PRESSED_FRONT, BLUE) is None:
            raise RuntimeError(f"{k}: the key did not come back up")
    time.sleep(0.3)


def latencies_in_turns(progs, kinds, presses, turn, rng):
    """`presses` press-to-picture latencies of each program, taken in turns of `turn`
    presses so that a slow spell of the machine falls on all of them alike."""
    out = {k: [] for k in kinds}
    while any(len(out[k]) < presses for k in kinds):
        for k in kinds:
            n = min(turn, presses - len(out[k]))
            if n > 0:
                out[k] += press_latencies(progs[k], n, rng=rng)
    return out


def wake_cadence_model(samples=200000, poll_ms=25.0, draw_ms=0.05, seed=1):
    """What the cadence allows when the key is taken as it arrives and the picture is
    presented as soon as the game pauses after drawing it: the game's next look alone.
    No time for X beyond `draw_ms`. Random phases; gives the latencies in ms."""
    rng = random.Random(seed)
    return [rng.uniform(0.0, poll_ms) + draw_ms for _ in range(samples)]


def cadence_model(samples=200000, pump_ms=10.0, poll_ms=25.0, draw_ms=0.05, quiet_ms=0.3,
                  retry_ms=1.0, seed=1):
    """What the cadence of passes alone allows from press to picture: the next refresh
    pass takes up the key, the game's next look finds it and draws the pressed key,
    the next refresh pass after that shows it (a pass that comes less than `quiet_ms`
    after the drawing looks again `retry_ms` later). No time for X or drawing beyond
    `draw_ms`. Random phases; gives the latencies in ms."""
    rng = random.Random(seed)
    out = []
    for _ in range(samples):
        a = rng.uniform(0.0, pump_ms)           # press to the pass that takes it up
        b = a + rng.uniform(0.0, poll_ms)       # the game's next look
        drawn = b + draw_ms
        k = int((drawn - a) // pump_ms) + 1     # first pass after the drawing
        shown = a + k * pump_ms
        if shown - drawn < quiet_ms:
            shown += retry_ms
        out.append(shown)
    return out
