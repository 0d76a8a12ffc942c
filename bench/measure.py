#!/usr/bin/python3
"""The running game against the floor (bench/floor.cpp, the same window with a bare
10 ms event pump), both in a real window under a virtual X server, in one run:
CPU at idle and during a hold, press-to-picture latency, start-up and peak memory.
Prints one table; --json writes the figures too.

    measure.py GAME FLOOR [--seconds 10] [--windows 3] [--presses 40] [--startups 5] [--json FILE]

The two programs run side by side, each in an X server of its own, so that CPU is
measured over the same seconds for both; the presses take turns in blocks of ten.
"""
import argparse
import json
import os
import platform
import random
import re
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import common as bc  # noqa: E402
import xharness as xh  # noqa: E402  (on the path through common)


def startup_probes(kind):
    if kind == "game":
        return [(p, bc.YELLOW) for p in bc.STARTUP_YELLOW] + [(p, bc.BLUE) for p in bc.STARTUP_BLUE]
    # The floor's whole picture is the blue first frame.
    return [(p, bc.BLUE) for p in bc.STARTUP_YELLOW + bc.STARTUP_BLUE]


def wait_startup(prog, kind, timeout=10.0):
    """Launch to the first poll that finds every probe pixel right, in ms. The probe
    drawn last is polled alone until it shows; then all of them."""
    probes = startup_probes(kind)
    last = probes[len(bc.STARTUP_YELLOW) - 1]
    prog.wait_window(timeout)
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        t = time.monotonic()
        if prog.pixel(last[0]) == last[1] and all(prog.pixel(p) == c for p, c in probes):
            return 1000.0 * (t - prog.launched)
        time.sleep(0.0004)
    raise RuntimeError(f"{kind}: start-up screen not complete within {timeout} s")


def startup_only(xs, argv, kind, workdir):
    prog = bc.Program(xs, argv, workdir)
    try:
        return wait_startup(prog, kind)
    finally:
        prog.end()


def cpu_windows(progs, kinds, seconds, windows):
    """`windows` windows of `seconds` each, all programs over the same seconds; per
    program the window of median CPU (its ticks figure beside it) and all of them."""
    runs = [bc.measure_cpu([progs[k].pid for k in kinds], seconds) for _ in range(windows)]
    out = {}
    for i, k in enumerate(kinds):
        mine = sorted((r[i] for r in runs), key=lambda m: m["pct"])
        out[k] = dict(mine[len(mine) // 2], all=[m["pct"] for m in (r[i] for r in runs)])
    return out


def session(argvs, work, seconds, windows, presses, block, rng):
    """The floor and the game side by side, each in an X server of its own: start-up,
    CPU while waiting and while Space is held (both over the same seconds), the
    presses (in turns of `block`), peak memory and the end through Esc."""
    kinds = list(argvs)
    servers = {k: bc.x_server() for k in kinds}
    progs, r = {}, {k: {} for k in kinds}
    try:
        for k in kinds:
            progs[k] = bc.Program(servers[k], argvs[k], work.folder())
            r[k]["startup_ms"] = wait_startup(progs[k], k)
        for k in kinds:
            progs[k].window.focus()
        time.sleep(1.0)
        print(f"CPU while waiting, {windows} x {seconds:g} s ...", file=sys.stderr, flush=True)
        for k, m in cpu_windows(progs, kinds, seconds, windows).items():
            r[k]["idle"] = m

        for k in kinds:
            servers[k].press("space")
        for k in kinds:
            if progs[k].wait_pixel(bc.PRESSED_FRONT, bc.YELLOW) is None:
                raise RuntimeError(f"{k}: the held key did not show")
        time.sleep(0.5)
        print(f"CPU while holding Space, {windows} x {seconds:g} s ...", file=sys.stderr, flush=True)
        for k, m in cpu_windows(progs, kinds, seconds, windows).items():
            r[k]["hold"] = m
        if "game" in progs:
            r["game"]["hold_counted"] = all(progs["game"].pixel(p) == bc.YELLOW
                                            for p in (bc.READOUT_FIRST, bc.READOUT_LAST))
        for k in kinds:
            servers[k].release("space")
        for k in kinds:
            if progs[k].wait_pixel(bc.PRESSED_FRONT, bc.BLUE) is None:
                raise RuntimeError(f"{k}: the key did not come back up")
        time.sleep(0.3)

        print(f"press-to-picture, {presses} presses each ...", file=sys.stderr, flush=True)
        for k in kinds:
            r[k]["latency_ms"] = []
        while any(len(r[k]["latency_ms"]) < presses for k in kinds):
            for k in kinds:
                n = min(block, presses - len(r[k]["latency_ms"]))
                if n > 0:
                    r[k]["latency_ms"] += bc.press_latencies(progs[k], n, rng=rng)
        for k in kinds:
            r[k]["peak_rss_kb"] = bc.peak_rss_kb(progs[k].pid)
    finally:
        for k in progs:
            r[k]["exit_status"] = progs[k].end()
        for xs in servers.values():
            xs.stop()
    return r


def tool_version(argv, pattern):
    try:
        out = subprocess.run(argv, capture_output=True, text=True, timeout=10)
        m = re.search(pattern, out.stdout + out.stderr)
        return m.group(1) if m else "?"
    except (OSError, subprocess.SubprocessError):
        return "?"


def machine():
    model = "?"
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("model name"):
                model = line.split(":", 1)[1].strip()
                break
    os_name = "?"
    try:
        with open("/etc/os-release") as f:
            m = re.search(r'PRETTY_NAME="([^"]*)"', f.read())
            os_name = m.group(1) if m else "?"
    except OSError:
        pass
    sdl = tool_version(["pkg-config", "--modversion", "sdl2"], r"(\S+)")
    xvfb = tool_version(["dpkg-query", "-W", "-f=${Version}", "xvfb"], r"(?:\d+:)?([\d.]+)")
    return (f"{model}, {os.cpu_count()} cores, {os_name}, Linux {platform.release()}, "
            f"SDL {sdl}, Xvfb {xvfb}")


def fmt(v, digits):
    return f"{v:.{digits}f}"


def table(game, floor, startups, seconds, windows, model):
    rows = []

    def add(name, g, f, digits, target, ok, ratio=True):
        rows.append((name, fmt(g, digits), fmt(f, digits),
                     fmt(g / f, 2) if ratio and f > 0 else "-", target, "yes" if ok else "NO"))

    for phase, label in (("idle", "idle"), ("hold", "hold")):
        g, f = game[phase], floor[phase]
        ok = g["pct"] <= 1.5 * f["pct"] and g["pct"] < 1.0
        add(f"{label} CPU, % of one core" + (f" (median of {windows})" if windows > 1 else ""),
            g["pct"], f["pct"], 2,
            "<= 1.5 x floor, < 1", ok)
        ok = g["ticks_pct"] <= 1.5 * f["ticks_pct"] + 100.0 / bc.CLOCK_TICK / seconds \
            and g["ticks_pct"] < 1.0
        add("  the same window from /proc/PID/stat", g["ticks_pct"], f["ticks_pct"], 2,
            "(in ticks of 10 ms)", ok)
    gl, fl = bc.summary(game["latency_ms"]), bc.summary(floor["latency_ms"])
    ml = bc.summary(model)
    for key, label in (("median", "median"), ("p90", "90th percentile"),
                       ("p99", "99th percentile"), ("max", "maximum")):
        bound = ml[key] + 5.0
        add(f"latency {label}, ms", gl[key], fl[key], 1,
            f"<= {bound:.1f} (cadence {ml[key]:.1f} + 5)", gl[key] <= bound)
    gs, fs = statistics.median(startups["game"]), statistics.median(startups["floor"])
    add(f"start-up, ms (median of {len(startups['game'])})", gs, fs, 1, "< 200", gs < 200)
    gm, fm = game["peak_rss_kb"] / 1024.0, floor["peak_rss_kb"] / 1024.0
    add("peak resident memory, MB", gm, fm, 2, f"<= {fm + 5:.2f} (floor + 5)", gm <= fm + 5)

    head = ("figure", "game", "floor", "game/floor", "target", "met")
    widths = [max(len(r[i]) for r in rows + [head]) for i in range(len(head))]
    line = lambda r: "| " + " | ".join(c.ljust(widths[i]) if i in (0, 4) else c.rjust(widths[i])
                                       for i, c in enumerate(r)) + " |"
    out = [line(head), "|" + "|".join("-" * (w + 2) for w in widths) + "|"]
    out += [line(r) for r in rows]
    return out, gl, fl, ml


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("game")
    ap.add_argument("floor")
    ap.add_argument("--seconds", type=float, default=10.0, help="length of each CPU window")
    ap.add_argument("--windows", type=int, default=3, help="CPU windows per phase; the median counts")
    ap.add_argument("--presses", type=int, default=40, help="presses for the latency")
    ap.add_argument("--startups", type=int, default=5, help="launches for the start-up time")
    ap.add_argument("--seed", type=int, default=None)
    ap.add_argument("--json", help="also write the raw figures here")
    a = ap.parse_args()
    rng = random.Random(a.seed)
    progs = {"floor": [os.path.abspath(a.floor)], "game": [os.path.abspath(a.game)]}

    xh.terminate_on_sigterm()
    with xh.Scratch("pelocades-bench-") as work:
        # Each launch gets a fresh folder: no score.dat, best score 0.
        results = session(progs, work, a.seconds, a.windows, a.presses, 10, rng)
        startups = {k: [results[k]["startup_ms"]] for k in progs}
        with bc.x_server() as xs:
            for _ in range(a.startups - 1):
                for kind in ("floor", "game"):
                    startups[kind].append(startup_only(xs, progs[kind], kind, work.folder()))

    model = bc.cadence_model()
    lines, gl, fl, ml = table(results["game"], results["floor"], startups, a.seconds, a.windows, model)
    print(f"Machine: {machine()}")
    print(f"Game {a.game} against the floor {a.floor}, side by side; CPU over "
          f"{a.windows} windows of {a.seconds:g} s, latency over {a.presses} presses each; "
          f"{time.strftime('%Y-%m-%d %H:%M')}")
    print()
    for line in lines:
        print(line)
    print()
    print(f"cadence alone (10 ms pass, 25 ms poll, no X and no drawing): median {ml['median']:.1f}, "
          f"90th {ml['p90']:.1f}, 99th {ml['p99']:.1f}, maximum {ml['max']:.1f} ms; "
          f"the floor's press-to-picture is one pass, 0 to 10 ms")
    print(f"game above the cadence: median {gl['median'] - ml['median']:+.1f} ms, "
          f"maximum {gl['max'] - ml['max']:+.1f} ms")
    print(f"start-up, ms: game {', '.join(f'{v:.0f}' for v in startups['game'])}; "
          f"floor {', '.join(f'{v:.0f}' for v in startups['floor'])}")
    for phase in ("idle", "hold"):
        print(f"{phase} CPU, every window, %: game "
              f"{', '.join(f'{v:.2f}' for v in results['game'][phase]['all'])}; floor "
              f"{', '.join(f'{v:.2f}' for v in results['floor'][phase]['all'])}")
    g = results["game"]
    print(f"game: readout counting during the hold: {'yes' if g.get('hold_counted') else 'NO'}; "
          f"exit status after Esc: {g['exit_status']}")
    if a.json:
        with open(a.json, "w") as f:
            json.dump({"machine": machine(), "game": results["game"], "floor": results["floor"],
                       "startups": startups, "model": bc.summary(model)}, f, indent=1)


if __name__ == "__main__":
    main()
