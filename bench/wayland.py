#!/usr/bin/python3
"""The native Wayland backend measured against its floor and against the X11 game.
Each run starts a fresh nested weston (X11 backend, pixman renderer, the same set-up as
the end-to-end cases) with one client: the game, or the floor (bench/wayland_floor.cpp:
a bare client with the same window, two wl_shm buffers and the same presents); beside
it, on an Xvfb of its own and measured over the same seconds, the game on X11 (SDL's
XShm window surface). The kinds alternate run by run, so that a slow spell of the
machine falls on both. Prints the figures; judges nothing.

    wayland.py GAME RENDER FLOOR [--runs 3] [--seconds 5] [--presses 100]

first frame: launch to the exact first picture, seen by whole grabs of weston's output
(about 10 ms each) or of the X11 window; CPU: % of one core (threads' schedstat);
press to picture: Space pressed through XTEST to the probe pixel turning yellow at the
compositor's output (weston's output window on the Xvfb), 0.4 ms polls.
"""
import argparse
import os
import random
import statistics
import sys
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "tests", "e2e"))
sys.path.insert(0, here)
import common  # noqa: E402
import desktop_e2e as de  # noqa: E402
import run_e2e as e2e  # noqa: E402
import xharness as xh  # noqa: E402

BLUE, YELLOW = common.BLUE, common.YELLOW


class Probe:
    """What common.press_latencies needs of a program: its X server (for the keys) and a
    way to poll one of its pixels."""

    def __init__(self, xs, pixel):
        self.xs = xs
        self.pixel_at = pixel

    def wait_pixel(self, xy, colour, timeout=2.0, interval=0.0004):
        end = time.monotonic() + timeout
        while True:
            t = time.monotonic()
            if self.pixel_at(*xy) == colour:
                return t
            if t > end:
                return None
            time.sleep(interval)


def floor_picture():
    rgb = bytearray(bytes(BLUE) * (e2e.WIDTH * e2e.HEIGHT))
    for y in range(e2e.HEIGHT):
        for x in (0, e2e.WIDTH - 1):
            rgb[(y * e2e.WIDTH + x) * 3:(y * e2e.WIDTH + x) * 3 + 3] = bytes(YELLOW)
    for x in range(e2e.WIDTH):
        for y in (0, e2e.HEIGHT - 1):
            rgb[(y * e2e.WIDTH + x) * 3:(y * e2e.WIDTH + x) * 3 + 3] = bytes(YELLOW)
    return bytes(rgb)


def thread_ns(pid, name):
    """Run time of the process's thread of that name, in nanoseconds (0 if none)."""
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/comm") as f:
                if f.read().strip() != name:
                    continue
            with open(f"/proc/{pid}/task/{tid}/schedstat") as f:
                return int(f.read().split()[0])
        except OSError:
            pass
    return 0


def measure(pids, seconds, game_pid=None):
    """common.measure_cpu of the processes, and over the same seconds the game's
    refresh thread alone (the backend's own share), in % of one core."""
    t0 = time.monotonic()
    a = thread_ns(game_pid, REFRESH_THREAD) if game_pid else 0
    out = common.measure_cpu(pids, seconds)
    b = thread_ns(game_pid, REFRESH_THREAD) if game_pid else 0
    return out, 100.0 * (b - a) / 1e9 / (time.monotonic() - t0)


# The name the platform gives its refresh thread.
REFRESH_THREAD = "pelocades-pass"


def start_floor(s, weston, floor, kind):
    """The floor on weston, found, clicked into (activated) and with the pointer parked."""
    argv = [floor] + {"floor": [], "floor-look": ["--look", "25"], "floor-loop": ["--loop", "25"]}[kind]
    program = xh.Program(argv, s.playdir, weston.client_env(), s.workdir, "floor")
    s.programs.append(program)
    finder = de.PictureFinder(floor_picture())
    w, h = weston.OUTPUT
    def shown():
        program.check_running()
        return finder.find(weston.grab(), w, h)

    origin = e2e.wait_until(shown, 15, 0.001)
    first = time.monotonic() - program.launched
    e2e.check(origin is not None, "the floor's picture did not appear within 15 s")
    weston.xs.conn.set_input_focus(weston.window, de.X.RevertToParent, de.X.CurrentTime)
    weston.xs.conn.sync()
    weston.pointer(origin[0] + 8, origin[1] + e2e.HEIGHT - 8, click=True)
    weston.park_pointer()
    e2e.check(e2e.wait_until(lambda: sum(weston.pixel(origin[0] + 160, origin[1] - 12) or (255,) * 3)
                             < 3 * 24, 10, 0.02), "the floor's title bar is not active")
    return program, origin, first


def one_run(args, kind, rng, out):
    ns = argparse.Namespace(program=args.program, render=args.render, build_dir=None,
                            cmake=None, package_root=None, docs_dir=None)
    with de.DesktopSession(ns) as s:
        weston = de.wayland_session(s)
        time.sleep(1.5)  # weston is still starting its shell's clients for a moment
        if kind == "game":
            game = de.WaylandGame(s, weston).start(s.startup_picture(0))
            program, origin, first = game.program, game.origin, game.first_frame
        else:
            program, origin, first = start_floor(s, weston, args.floor, kind)
        client = Probe(weston.xs, lambda x, y: weston.pixel(origin[0] + x, origin[1] + y))

        xs = de.x_server(s, *common.SCREEN[:2])
        x11 = de.start_x_game(s, xs=xs)
        expected = s.startup_picture(0)
        e2e.wait_until(lambda: x11.grab() == expected, 10, 0.002)
        x11_first = time.monotonic() - x11.program.launched
        x11_probe = Probe(xs, x11.pixel)

        time.sleep(1)
        pids = [program.pid, weston.program.pid, x11.program.pid]
        game_pid = program.pid if kind == "game" else None
        idle, idle_thread = measure(pids, args.seconds, game_pid)
        weston.xs.press("space")
        xs.press("space")
        for p in (client, x11_probe):
            e2e.check(p.wait_pixel(common.PRESSED_FRONT, YELLOW) is not None, "hold not shown")
        time.sleep(0.5)
        hold, hold_thread = measure(pids, args.seconds, game_pid)
        weston.xs.release("space")
        xs.release("space")
        for p in (client, x11_probe):
            e2e.check(p.wait_pixel(common.PRESSED_FRONT, BLUE) is not None, "release not shown")
        time.sleep(0.3)
        lat = common.press_latencies(client, args.presses, rng=rng)
        x11_lat = common.press_latencies(x11_probe, args.presses // 2, rng=rng)
        rows = {kind: (first, idle[0]["pct"], hold[0]["pct"], common.peak_rss_kb(program.pid), lat,
                       idle[1]["pct"], hold[1]["pct"], idle_thread, hold_thread),
                f"x11 beside {kind}": (x11_first, idle[2]["pct"], hold[2]["pct"],
                                       common.peak_rss_kb(x11.program.pid), x11_lat, None, None,
                                       None, None)}
        for k, v in rows.items():
            out.setdefault(k, []).append(v)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("program")
    parser.add_argument("render")
    parser.add_argument("floor")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--seconds", type=float, default=5.0)
    parser.add_argument("--presses", type=int, default=100)
    args = parser.parse_args()
    for a in ("program", "render", "floor"):
        setattr(args, a, os.path.abspath(getattr(args, a)))
    rng = random.Random(23)
    out = {}
    for _ in range(args.runs):
        for kind in ("game", "floor", "floor-look", "floor-loop"):
            one_run(args, kind, rng, out)

    names = {"game": "native Wayland game (weston)", "floor": "bare wl_shm floor (weston)",
             "floor-look": "the floor, looking every 25 ms",
             "floor-loop": "the floor + a thread waking every 25 ms",
             "game thread": "  the game's refresh thread alone",
             "x11 beside game": "X11 game (Xvfb), beside the game",
             "x11 beside floor": "X11 game (Xvfb), beside the floor"}
    print(f"{'':36} {'first frame':>11} {'idle CPU':>9} {'hold CPU':>9} {'peak RSS':>9} "
          f"{'press to picture median / p90 / max':>36} {'weston idle / hold':>19}")
    med = {}
    out["game thread"] = [(float("nan"), r[7], r[8], 0, [float("nan")], None, None)
                          for r in out["game"]]
    for k in ("game", "game thread", "floor", "floor-look", "floor-loop", "x11 beside game",
              "x11 beside floor"):
        runs = out[k]
        first = statistics.median(r[0] for r in runs) * 1000
        idle = statistics.median(r[1] for r in runs)
        hold = statistics.median(r[2] for r in runs)
        rss = max(r[3] for r in runs) / 1024
        lat = common.summary([v for r in runs for v in r[4]])
        med[k] = (idle, hold, lat["median"])
        weston = ""
        if runs[0][5] is not None:
            weston = (f"{statistics.median(r[5] for r in runs):7.2f} % / "
                      f"{statistics.median(r[6] for r in runs):5.2f} %")
        if k == "game thread":  # CPU alone
            print(f"{names[k]:36} {'-':>11} {idle:7.2f} % {hold:7.2f} %")
            continue
        print(f"{names[k]:36} {first:8.0f} ms {idle:7.2f} % {hold:7.2f} % {rss:6.1f} MB "
              f"{lat['median']:12.1f} / {lat['p90']:5.1f} / {lat['max']:5.1f} ms {weston:>19}")
    g, f, x = med["game"], med["floor"], med["x11 beside game"]
    t, fl, fp = med["game thread"], med["floor-look"], med["floor-loop"]
    print(f"game / floor: idle {g[0] / f[0]:.2f} x, hold {g[1] / f[1]:.2f} x, "
          f"press to picture {g[2] / f[2]:.2f} x")
    print(f"refresh thread / floor: idle {t[0] / f[0]:.2f} x, hold {t[1] / f[1]:.2f} x")
    print(f"game / the floor with a thread waking every 25 ms: idle {g[0] / fp[0]:.2f} x, "
          f"hold {g[1] / fp[1]:.2f} x")
    print(f"game / the floor looking every 25 ms: press to picture {g[2] / fl[2]:.2f} x")
    print(f"game / X11 game (same seconds): idle {g[0] / x[0]:.2f} x, hold {g[1] / x[1]:.2f} x")
    print(f"{args.runs} runs of each, {args.seconds:.0f} s windows, {args.presses} presses a run")


if __name__ == "__main__":
    sys.exit(main())
