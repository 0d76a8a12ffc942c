#!/usr/bin/python3
"""The Windows program under Wine against the Linux program, side by side in one run,
each in an X server of its own: CPU of the game's own process while waiting and while
Space is held (over the same seconds for both), and press-to-picture latency (Space
pressed through XTEST, one pixel of the pressed key polled every 0.5 ms), the presses
taking turns in blocks of ten. Prints one table; --json writes the figures too.

    windows.py LINUX_PROGRAM PELOCADES_EXE --prefix WINE_PREFIX
               [--seconds 10] [--windows 3] [--presses 40] [--json FILE]

WINE_PREFIX is copied (hard links) for the run, as the Wine end-to-end cases do; the
Windows build's template prefix is build-windows/wine-e2e once its tests have run.
The CPU is that of the game's process alone: the Wine server and Wine's desktop
process are not counted (their figures are printed below the table).
"""
import argparse
import json
import os
import random
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "tests", "wine"))
import common as bc  # noqa: E402
import xharness as xh  # noqa: E402  (on the path through common)
import run_wine_e2e as wine  # noqa: E402


class WineProgram(bc.Program):
    """The .exe under Wine in the given prefix; its window takes the focus the way Wine
    needs (WM_TAKE_FOCUS)."""

    def __init__(self, xs, argv, cwd, prefix):
        self.xs = xs
        env = wine.wine_env(prefix, xs.env(cwd))
        self.program = xs.launch(argv, cwd, env=env)
        self.pid = self.program.pid
        self.launched = self.program.launched
        self.window = None

    def wait_window(self, timeout=20.0):
        self.window = wine.WineWindow(self.xs, self.program, self.pid, None, bc.WINDOW)
        self.window.refind(timeout, 0.0005)
        return self.window


def wine_helpers(prefix):
    """Pids of the prefix's Wine server and of Wine's desktop process (explorer.exe)."""
    out = {}
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open(f"/proc/{pid}/environ", "rb") as f:
                env = f.read().split(b"\0")
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                cmd = f.read().replace(b"\0", b" ").decode(errors="replace")
        except OSError:
            continue
        if b"WINEPREFIX=" + prefix.encode() not in env:
            continue
        if "wineserver" in cmd:
            out["wineserver"] = int(pid)
        elif "explorer.exe" in cmd:
            out["explorer.exe"] = int(pid)
    return out


def cpu_median(pids, seconds, windows):
    runs = [bc.measure_cpu(pids, seconds) for _ in range(windows)]
    out = []
    for i in range(len(pids)):
        mine = sorted((r[i] for r in runs), key=lambda m: m["pct"])
        out.append(dict(mine[len(mine) // 2], all=[r[i]["pct"] for r in runs]))
    return out


def run(linux, exe, prefix, seconds, windows, presses, rng):
    r = {"linux": {}, "windows": {}}
    servers = {k: bc.x_server() for k in r}
    work = xh.Scratch("pelocades-bench-windows-")
    progs = {}
    try:
        progs["linux"] = bc.Program(servers["linux"], [linux], work.folder())
        progs["windows"] = WineProgram(servers["windows"], ["wine", exe], work.folder(), prefix)
        for k, p in progs.items():
            p.wait_window()
            if p.wait_pixel(bc.RAISED_BACK, bc.YELLOW, timeout=10) is None:
                raise RuntimeError(f"{k}: no start-up screen")
            p.window.focus()
        time.sleep(1.5)  # Wine's desktop process settles
        helpers = wine_helpers(prefix)
        kinds = list(progs)
        pids = [progs[k].pid for k in kinds] + list(helpers.values())
        names = kinds + list(helpers)
        for phase in ("idle", "hold"):
            if phase == "hold":
                bc.hold_space_in_all(servers, progs, kinds)
            print(f"CPU {'while waiting' if phase == 'idle' else 'while holding Space'}, "
                  f"{windows} x {seconds:g} s ...", file=sys.stderr, flush=True)
            for name, m in zip(names, cpu_median(pids, seconds, windows)):
                r.setdefault(name, {})[phase] = m
            if phase == "hold":
                bc.release_space_in_all(servers, progs, kinds)
        print(f"press-to-picture, {presses} presses each ...", file=sys.stderr, flush=True)
        for k, values in bc.latencies_in_turns(progs, kinds, presses, 10, rng).items():
            r[k]["latency_ms"] = values
        for k in kinds:
            r[k]["peak_rss_kb"] = bc.peak_rss_kb(progs[k].pid)
    finally:
        for k in progs:
            r[k]["exit_status"] = progs[k].end()
        wine.end_wine_server(prefix)
        for xs in servers.values():
            xs.stop()
        work.__exit__(None, None, None)
    return r


def table(r, windows):
    lin, win = r["linux"], r["windows"]
    rows = []

    def add(name, w, l, target, ok, digits=2):
        rows.append((name, f"{w:.{digits}f}", f"{l:.{digits}f}",
                     f"{w / l:.2f}" if l > 0 else "-", target, "yes" if ok else "NO"))

    for phase, label in (("idle", "idle CPU"), ("hold", "CPU while holding Space")):
        w, l = win[phase]["pct"], lin[phase]["pct"]
        add(f"{label}, % of one core (median of {windows})", w, l,
            "<= 2 x Linux" if phase == "idle" else "-", w <= 2 * l if phase == "idle" else True)
    ws, ls = bc.summary(win["latency_ms"]), bc.summary(lin["latency_ms"])
    for key, label in (("median", "median"), ("p90", "90th percentile"), ("max", "maximum")):
        bounded = key in ("median", "max")
        add(f"press-to-picture {label}, ms", ws[key], ls[key],
            "<= 1.1 x Linux" if bounded else "-", ws[key] <= 1.1 * ls[key] if bounded else True, 1)
    add("peak resident memory of the process, MB", win["peak_rss_kb"] / 1024.0,
        lin["peak_rss_kb"] / 1024.0, "-", True)
    head = ("figure", "Windows under Wine", "Linux", "ratio", "target", "met")
    return bc.markdown_table(head, rows)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("linux")
    ap.add_argument("exe")
    ap.add_argument("--prefix", required=True, help="a Wine prefix to copy for the run")
    ap.add_argument("--seconds", type=float, default=10.0)
    ap.add_argument("--windows", type=int, default=3)
    ap.add_argument("--presses", type=int, default=40)
    ap.add_argument("--seed", type=int, default=None)
    ap.add_argument("--json")
    a = ap.parse_args()
    xh.terminate_on_sigterm()
    rng = random.Random(a.seed)
    template = os.path.abspath(a.prefix)
    prefix = template.rstrip("/") + f"-bench-{os.getpid()}"
    wine.copy_prefix(template, prefix)
    try:
        r = run(os.path.abspath(a.linux), os.path.abspath(a.exe), prefix, a.seconds, a.windows,
                a.presses, rng)
    finally:
        shutil.rmtree(prefix, ignore_errors=True)
    wine_version = subprocess.run(["wine", "--version"], capture_output=True, text=True,
                                  env=wine.wine_env(template)).stdout.strip()
    print(f"{time.strftime('%Y-%m-%d %H:%M')}, {os.cpu_count()} cores; {wine_version}; "
          f"each program in an Xvfb of its own; CPU over {a.windows} windows of {a.seconds:g} s "
          f"side by side, latency over {a.presses} presses each")
    print()
    for line in table(r, a.windows):
        print(line)
    print()
    for k in ("linux", "windows"):
        s = bc.summary(r[k]["latency_ms"])
        print(f"{k} press-to-picture, ms: median {s['median']:.1f}, 90th {s['p90']:.1f}, "
              f"99th {s['p99']:.1f}, maximum {s['max']:.1f}, mean {s['mean']:.1f}; "
              f"exit status after Esc {r[k]['exit_status']}")
    for name in ("wineserver", "explorer.exe"):
        if name in r:
            print(f"Wine's {name} beside it: idle {r[name]['idle']['pct']:.2f} %, "
                  f"hold {r[name]['hold']['pct']:.2f} % of one core")
    for k in ("linux", "windows"):
        print(f"{k} idle CPU, every window, %: {', '.join(f'{v:.2f}' for v in r[k]['idle']['all'])}")
    if a.json:
        with open(a.json, "w") as f:
            json.dump(r, f, indent=1)


if __name__ == "__main__":
    main()
