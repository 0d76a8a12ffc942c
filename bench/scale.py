#!/usr/bin/python3
"""The game at scale 1 and at scale 2 side by side, each in an Xvfb of its own of
1920 x 1200: CPU of the game's process while waiting and while Space is held, over the
same seconds for both (the median of several windows), beside the X server's own CPU
(which copies the presented pixels, four times as many at scale 2). On Linux the scale
comes from GDK_SCALE=2; with --exe and --prefix the Windows program is measured the same
way under Wine, scale 2 from LogPixels 192 in a copy of the prefix of its own.

    scale.py LINUX_PROGRAM [--exe PELOCADES_EXE --prefix WINE_PREFIX]
             [--seconds 10] [--windows 3] [--json FILE]
"""
import argparse
import json
import os
import shutil
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "tests", "wine"))
import common as bc  # noqa: E402
import xharness as xh  # noqa: E402  (on the path through common)

SCREEN = (1920, 1200, 24)
TARGET = 1.5  # scale 2 may cost at most this many times scale 1's CPU


class ScaledProgram(bc.Program):
    """A program whose window shows each screen pixel as a k x k block: the probes of
    bench/common.py are looked up at their block."""

    def __init__(self, xs, argv, cwd, scale, env=None, wine=False):
        self.xs, self.scale, self.wine = xs, scale, wine
        self.program = xs.launch(argv, cwd, env=env)
        self.pid = self.program.pid
        self.launched = self.program.launched
        self.window = None

    def wait_window(self, timeout=20.0):
        size = (bc.WINDOW[0] * self.scale, bc.WINDOW[1] * self.scale)
        if self.wine:
            import run_wine_e2e as wine
            self.window = wine.WineWindow(self.xs, self.program, self.pid, None, size)
            self.window.refind(timeout, 0.0005)
        else:
            self.window = self.xs.wait_window(self.program, size=size, timeout=timeout,
                                              interval=0.0005)
        return self.window

    def pixel(self, xy):
        return self.window.pixel(xy[0] * self.scale, xy[1] * self.scale)

    def wait_pixel(self, xy, colour, timeout=2.0, interval=0.0004):
        return super().wait_pixel((xy[0] * self.scale, xy[1] * self.scale), colour, timeout,
                                  interval)


def measure(start, seconds, windows):
    """Starts the programs at scale 1 and 2 (start(k, server, folder)), each in its own X
    server; CPU while waiting and while holding Space, the servers' beside them."""
    kinds = [1, 2]
    servers = {k: xh.XServer(*SCREEN).start() for k in kinds}
    work = xh.Scratch("pelocades-bench-scale-")
    progs, r = {}, {k: {} for k in kinds}
    try:
        for k in kinds:
            progs[k] = start(k, servers[k], work.folder())
            progs[k].wait_window()
            if progs[k].wait_pixel(bc.RAISED_BACK, bc.YELLOW, timeout=10) is None:
                raise RuntimeError(f"scale {k}: no start-up screen")
            progs[k].window.focus()
        time.sleep(1.5)
        pids = [progs[k].pid for k in kinds] + [servers[k].proc.pid for k in kinds]
        for phase in ("idle", "hold"):
            if phase == "hold":
                bc.hold_space_in_all(servers, progs, kinds)
            print(f"  CPU {'while waiting' if phase == 'idle' else 'while holding Space'}, "
                  f"{windows} x {seconds:g} s ...", file=sys.stderr, flush=True)
            runs = [bc.measure_cpu(pids, seconds) for _ in range(windows)]
            for i, k in enumerate(kinds):
                game = sorted(run[i]["pct"] for run in runs)
                server = sorted(run[i + len(kinds)]["pct"] for run in runs)
                r[k][phase] = {"game": game[len(game) // 2], "server": server[len(server) // 2],
                               "all": [run[i]["pct"] for run in runs]}
            if phase == "hold":
                r[2]["hold_counted"] = all(progs[2].pixel(p) == bc.YELLOW
                                           for p in (bc.READOUT_FIRST, bc.READOUT_LAST))
                bc.release_space_in_all(servers, progs, kinds)
    finally:
        for k in progs:
            r[k]["exit_status"] = progs[k].end()
        for xs in servers.values():
            xs.stop()
        work.__exit__(None, None, None)
    return r


def linux(program, seconds, windows):
    def start(k, xs, cwd):
        env = xs.env(cwd)
        env.pop("GDK_SCALE", None)
        if k > 1:
            env["GDK_SCALE"] = str(k)
        return ScaledProgram(xs, [program], cwd, k, env=env)
    return measure(start, seconds, windows)


def windows(exe, template, seconds, windows_n):
    import run_wine_e2e as wine
    prefixes = {}
    try:
        for k in (1, 2):
            prefixes[k] = template.rstrip("/") + f"-scale{k}-{os.getpid()}"
            wine.copy_prefix(template, prefixes[k])
            if k > 1:
                wine.set_log_pixels(prefixes[k], 96 * k)

        def start(k, xs, cwd):
            env = wine.wine_env(prefixes[k], xs.env(cwd))
            return ScaledProgram(xs, ["wine", exe], cwd, k, env=env, wine=True)
        return measure(start, seconds, windows_n)
    finally:
        for p in prefixes.values():
            wine.end_wine_server(p)
            shutil.rmtree(p, ignore_errors=True)


def table(results, windows):
    head = ("figure", "scale 1", "scale 2", "ratio", "target", "met")
    rows = []
    for where, r in results.items():
        for phase, label in (("idle", "waiting"), ("hold", "holding Space")):
            one, two = r[1][phase]["game"], r[2][phase]["game"]
            ratio = two / one if one > 0 else float("inf")
            rows.append((f"{where}, {label}: game CPU, % of one core (median of {windows})",
                         f"{one:.2f}", f"{two:.2f}", f"{ratio:.2f}", f"<= {TARGET}",
                         "yes" if ratio <= TARGET else "NO"))
            one, two = r[1][phase]["server"], r[2][phase]["server"]
            rows.append((f"{where}, {label}: its X server beside it", f"{one:.2f}", f"{two:.2f}",
                         f"{two / one:.2f}" if one > 0 else "-", "-", "-"))
    return bc.markdown_table(head, rows)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("linux")
    ap.add_argument("--exe", help="pelocades.exe, measured under Wine as well")
    ap.add_argument("--prefix", help="a Wine prefix to copy for the Windows program")
    ap.add_argument("--seconds", type=float, default=10.0)
    ap.add_argument("--windows", type=int, default=3)
    ap.add_argument("--json")
    a = ap.parse_args()
    if bool(a.exe) != bool(a.prefix):
        ap.error("--exe and --prefix go together")
    xh.terminate_on_sigterm()
    results = {}
    print("Linux (X11, GDK_SCALE=2 for scale 2) ...", file=sys.stderr, flush=True)
    results["Linux"] = linux(os.path.abspath(a.linux), a.seconds, a.windows)
    if a.exe:
        print("Windows under Wine (LogPixels 192 for scale 2) ...", file=sys.stderr, flush=True)
        results["Wine"] = windows(os.path.abspath(a.exe), os.path.abspath(a.prefix), a.seconds,
                                  a.windows)
    print(f"{time.strftime('%Y-%m-%d %H:%M')}, {os.cpu_count()} cores; each program in an Xvfb "
          f"of its own, {SCREEN[0]} x {SCREEN[1]}; CPU over {a.windows} windows of {a.seconds:g} s, "
          "scale 1 and 2 side by side")
    print()
    for line in table(results, a.windows):
        print(line)
    print()
    for where, r in results.items():
        for k in (1, 2):
            print(f"{where} scale {k}: game CPU every window, %: idle "
                  f"{', '.join(f'{v:.2f}' for v in r[k]['idle']['all'])}; hold "
                  f"{', '.join(f'{v:.2f}' for v in r[k]['hold']['all'])}; exit status after Esc "
                  f"{r[k]['exit_status']}")
        print(f"{where} scale 2: readout counting during the hold: "
              f"{'yes' if r[2].get('hold_counted') else 'NO'}")
    if a.json:
        with open(a.json, "w") as f:
            json.dump({where: {str(k): v for k, v in r.items()} for where, r in results.items()},
                      f, indent=1)


if __name__ == "__main__":
    main()
