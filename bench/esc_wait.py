#!/usr/bin/python3
"""What the game costs while it waits at exit for Esc to be let go, in a real window
under a virtual X server: Esc is pressed and held (the server repeats it), the CPU of
the process is measured over a window of seconds, then Esc is let go and the time
until the process has ended is taken. Several runs; prints the figures, judges
nothing.

    esc_wait.py GAME [--seconds 3] [--runs 5]
"""
import argparse
import os
import statistics
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import common as bc  # noqa: E402
import xharness as xh  # noqa: E402  (on the path through common)
from Xlib import X  # noqa: E402


def one_run(xs, argv, cwd, seconds, repeat):
    xs.conn.change_keyboard_control(
        auto_repeat_mode=X.AutoRepeatModeOn if repeat else X.AutoRepeatModeOff)
    xs.conn.sync()
    prog = bc.Program(xs, argv, cwd)
    try:
        prog.wait_window()
        if prog.wait_pixel(bc.RAISED_BACK, bc.YELLOW, timeout=10.0) is None:
            raise RuntimeError("the start-up screen did not show")
        prog.window.focus()
        time.sleep(0.3)
        idle = bc.measure_cpu([prog.pid], 1.0)[0]["pct"]
        xs.press("Escape")
        time.sleep(0.3)  # the pass's look has ended the loop: the exit waits
        if prog.program.poll() is not None:
            raise RuntimeError("the program ended while Esc was still held")
        held = bc.measure_cpu([prog.pid], seconds)[0]["pct"]
        released = xs.release("Escape")
        # Polled every 0.2 ms: subprocess's own wait sleeps ever longer between looks
        # (0.5, 1, 2, 4, ... ms) and would round the time up to its steps.
        status = None
        while status is None and time.monotonic() - released < 10.0:
            status = prog.program.poll()
            if status is None:
                time.sleep(0.0002)
        ended_ms = 1000.0 * (time.monotonic() - released)
        if status != 0:
            raise RuntimeError(f"the program gave {status} after the release (None: still running)")
        return held, idle, ended_ms
    finally:
        prog.program.kill()


def main():
    ap = argparse.ArgumentParser(description=__doc__,
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("game")
    ap.add_argument("--seconds", type=float, default=3.0, help="CPU window while Esc is held")
    ap.add_argument("--runs", type=int, default=5)
    a = ap.parse_args()
    xh.terminate_on_sigterm()
    with xh.Scratch("pelocades-esc-") as work, bc.x_server() as xs:
        # With the server's key repeat on, as on a desktop, each repeat of the held Esc
        # also wakes the window's thread; with it off, what is left is the wait itself.
        for repeat in (True, False):
            held, idle, ended = [], [], []
            for _ in range(a.runs):
                h, i, e = one_run(xs, [os.path.abspath(a.game)], work.folder(), a.seconds, repeat)
                held.append(h)
                idle.append(i)
                ended.append(e)
            print(f"Esc held at exit, key repeat {'on' if repeat else 'off'}, {a.runs} runs of "
                  f"{a.seconds:g} s: CPU % of one core, median {statistics.median(held):.2f} "
                  f"(every run: {', '.join(f'{v:.2f}' for v in held)}); while waiting for a "
                  f"hold before: median {statistics.median(idle):.2f}")
            print(f"  ended after the release of Esc, ms: median {statistics.median(ended):.1f}, "
                  f"maximum {max(ended):.1f} (every run: {', '.join(f'{v:.1f}' for v in ended)}); "
                  f"this includes closing the window and the end of the process")


if __name__ == "__main__":
    main()
