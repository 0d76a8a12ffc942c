#!/usr/bin/python3
"""The game's presenting paths measured side by side: SDL's X11 window surface (XShm)
under Xvfb, and the native Wayland backend (two wl_shm buffers) under weston nested in
Xvfb. For each: the first frame (launch to the exact start-up picture),
processor time while waiting and during a hold, and peak memory. Prints one table.

    desktops.py GAME RENDER [--runs 3] [--seconds 5]
"""
import argparse
import os
import statistics
import sys
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "tests", "e2e"))
import desktop_e2e as de  # noqa: E402
import run_e2e as e2e  # noqa: E402

SETUPS = [("X11 window surface (XShm)", "x11"),
          ("native Wayland, two wl_shm buffers", "wayland")]


def cpu_ticks(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])


def peak_rss_mb(pid):
    with open(f"/proc/{pid}/status") as f:
        return int(next(line.split()[1] for line in f if line.startswith("VmHWM"))) / 1024


def cpu_percent(pid, seconds):
    a = cpu_ticks(pid)
    time.sleep(seconds)
    return 100.0 * (cpu_ticks(pid) - a) / os.sysconf("SC_CLK_TCK") / seconds


def one_run(args, kind, first_frames, idle, hold, rss):
    ns = argparse.Namespace(program=args.program, render=args.render, build_dir=None,
                            cmake=None, package_root=None, docs_dir=None)
    with de.DesktopSession(ns) as s:
        expected = s.startup_picture(0)
        if kind == "x11":
            game = de.start_x_game(s)
            e2e.wait_until(lambda: game.grab() == expected, 10, 0.002)
            first_frames.append(time.monotonic() - game.program.launched)
        else:
            weston = de.wayland_session(s)
            time.sleep(1.5)  # weston is still starting its shell's clients for a moment
            game = de.WaylandGame(s, weston).start(expected)
            first_frames.append(game.first_frame)
        time.sleep(1)
        pid = game.program.pid
        idle.append(cpu_percent(pid, args.seconds))
        game.key("space", True)
        time.sleep(0.2)
        hold.append(cpu_percent(pid, args.seconds))
        game.key("space", False)
        rss.append(peak_rss_mb(pid))
        game.program.kill()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("program")
    parser.add_argument("render")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--seconds", type=float, default=5.0)
    args = parser.parse_args()
    args.program = os.path.abspath(args.program)
    args.render = os.path.abspath(args.render)
    print(f"{'set-up':40} {'first frame':>12} {'waiting CPU':>12} {'hold CPU':>10} {'peak RSS':>10}")
    for name, kind in SETUPS:
        first, idle, hold, rss = [], [], [], []
        for _ in range(args.runs):
            one_run(args, kind, first, idle, hold, rss)
        print(f"{name:40} {statistics.median(first) * 1000:9.0f} ms {statistics.median(idle):10.2f} % "
              f"{statistics.median(hold):8.2f} % {max(rss):7.1f} MB")
    print("first frame: median launch-to-exact-picture (Wayland polled by whole grabs of "
          "weston's output, about 15 ms each); CPU: median % of one core; RSS: the largest")


if __name__ == "__main__":
    sys.exit(main())
