#!/usr/bin/python3
"""The running game against the floor (bench/floor.cpp, the same window with a bare
10 ms event pump) and, with --before, against a build of the game without the
wake-ups between refresh passes; all in real windows under virtual X servers, in one
run: CPU at idle, with the pointer moving over the window at 1000 Hz and during a
hold, press-to-picture latency, start-up and peak memory. Prints one table; --json
writes the figures too.

    measure.py GAME FLOOR [--before GAME] [--seconds 10] [--windows 3] [--presses 300]
               [--startups 5] [--json FILE]

The programs run side by side, each in an X server of its own, so that CPU is
measured over the same seconds for all; the presses take turns in blocks of ten.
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
    """The programs side by side, each in an X server of its own: start-up, CPU while
    waiting, with the pointer moving and while Space is held (each over the same
    seconds for all), the presses (in turns of `block`), peak memory and the end
    through Esc."""
    kinds = list(argvs)
    servers = {k: bc.x_server() for k in kinds}
    progs, r = {}, {k: {} for k in kinds}
    try:
        for k in kinds:
            progs[k] = bc.Program(servers[k], argvs[k], work.folder())
            r[k]["startup_ms"] = wait_startup(progs[k], "floor" if k == "floor" else "game")
        for k in kinds:
            progs[k].window.focus()
        time.sleep(1.0)
        print(f"CPU while waiting, {windows} x {seconds:g} s ...", file=sys.stderr, flush=True)
        for k, m in cpu_windows(progs, kinds, seconds, windows).items():
            r[k]["idle"] = m

        print(f"CPU with the pointer moving over the window at 1000 Hz, {windows} x {seconds:g} s ...",
              file=sys.stderr, flush=True)
        movers = [bc.PointerMover(servers[k], progs[k].window) for k in kinds]
        for m in movers:
            m.__enter__()
        try:
            time.sleep(0.5)
            before = [m.moves for m in movers]
            t0 = time.monotonic()
            for k, m in cpu_windows(progs, kinds, seconds, windows).items():
                r[k]["pointer"] = m
            rates = [(m.moves - b) / (time.monotonic() - t0) for m, b in zip(movers, before)]
        finally:
            for m in movers:
                m.__exit__(None, None, None)
        for k, rate in zip(kinds, rates):
            r[k]["pointer_rate"] = rate
        time.sleep(0.5)

        bc.hold_space_in_all(servers, progs, kinds)
        print(f"CPU while holding Space, {windows} x {seconds:g} s ...", file=sys.stderr, flush=True)
        for k, m in cpu_windows(progs, kinds, seconds, windows).items():
            r[k]["hold"] = m
        for k in kinds:
            if k != "floor":
                r[k]["hold_counted"] = all(progs[k].pixel(p) == bc.YELLOW
                                           for p in (bc.READOUT_FIRST, bc.READOUT_LAST))
        bc.release_space_in_all(servers, progs, kinds)

        print(f"press-to-picture, {presses} presses each ...", file=sys.stderr, flush=True)
        for k, values in bc.latencies_in_turns(progs, kinds, presses, block, rng).items():
            r[k]["latency_ms"] = values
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


def table(res, startups, seconds, windows, model):
    """The table: a column for each program, the game's ratio to the floor, the target
    and whether the game meets it."""
    kinds = [k for k in ("game", "before", "floor") if k in res]
    game, floor = res["game"], res["floor"]
    rows = []

    def add(name, values, digits, target, ok, ratio=True):
        g, f = values["game"], values["floor"]
        rows.append([name] + [fmt(values[k], digits) for k in kinds] +
                    [fmt(g / f, 2) if ratio and f > 0 else "-", target, "yes" if ok else "NO"])

    of = f" (median of {windows})" if windows > 1 else ""
    tick = 100.0 / bc.CLOCK_TICK / seconds  # one tick in the window, in %
    for phase, label, factor in (("idle", "idle", 1.1), ("hold", "hold", 1.3)):
        v = {k: res[k][phase]["pct"] for k in kinds}
        ok = v["game"] <= factor * v["floor"] and (phase != "idle" or v["game"] < 1.0)
        add(f"{label} CPU, % of one core{of}", v, 2,
            f"<= {factor} x floor" + (", < 1" if phase == "idle" else ""), ok)
        v = {k: res[k][phase]["ticks_pct"] for k in kinds}
        ok = v["game"] <= factor * v["floor"] + tick
        add("  the same window from /proc/PID/stat", v, 2, "(in ticks of 10 ms)", ok)
        if phase == "idle":
            v = {k: res[k]["pointer"]["pct"] for k in kinds}
            bound = game["idle"]["pct"] + 0.2
            add(f"pointer moving, CPU %{of}", v, 2, f"<= {bound:.2f} (idle + 0.2)", v["game"] <= bound)
    lat = {k: bc.summary(res[k]["latency_ms"]) for k in kinds}
    ml = bc.summary(model)
    for key, label, bound in (("median", "median", 14.0), ("p90", "90th percentile", None),
                              ("p99", "99th percentile", None), ("max", "maximum", 28.0)):
        v = {k: lat[k][key] for k in kinds}
        target = f"<= {bound:g}" if bound else f"(cadence {ml[key]:.1f})"
        add(f"latency {label}, ms", v, 1, target, bound is None or v["game"] <= bound)
    v = {k: statistics.median(startups[k]) for k in kinds}
    add(f"start-up, ms (median of {len(startups['game'])})", v, 1, "<= 1.2 x floor",
        v["game"] <= 1.2 * v["floor"])
    v = {k: res[k]["peak_rss_kb"] / 1024.0 for k in kinds}
    if "before" in v:
        add("peak resident memory, MB", v, 2, f"<= {v['before'] + 0.25:.2f} (before + 0.25)",
            v["game"] <= v["before"] + 0.25)
    else:
        add("peak resident memory, MB", v, 2, f"<= {v['floor'] + 5:.2f} (floor + 5)",
            v["game"] <= v["floor"] + 5)

    head = ["figure"] + kinds + ["game/floor", "target", "met"]
    left = (0, len(head) - 2)
    widths = [max(len(r[i]) for r in rows + [head]) for i in range(len(head))]
    line = lambda r: "| " + " | ".join(c.ljust(widths[i]) if i in left else c.rjust(widths[i])
                                       for i, c in enumerate(r)) + " |"
    out = [line(head), "|" + "|".join("-" * (w + 2) for w in widths) + "|"]
    out += [line(r) for r in rows]
    return out, lat, ml


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("game")
    ap.add_argument("floor")
    ap.add_argument("--before", help="the game built without the wake-ups between passes")
    ap.add_argument("--seconds", type=float, default=10.0, help="length of each CPU window")
    ap.add_argument("--windows", type=int, default=3, help="CPU windows per phase; the median counts")
    ap.add_argument("--presses", type=int, default=300, help="presses for the latency, per program")
    ap.add_argument("--startups", type=int, default=5, help="launches for the start-up time")
    ap.add_argument("--seed", type=int, default=None)
    ap.add_argument("--json", help="also write the raw figures here")
    a = ap.parse_args()
    rng = random.Random(a.seed)
    progs = {"floor": [os.path.abspath(a.floor)], "game": [os.path.abspath(a.game)]}
    if a.before:
        progs["before"] = [os.path.abspath(a.before)]
    kinds = [k for k in ("game", "before", "floor") if k in progs]

    xh.terminate_on_sigterm()
    with xh.Scratch("pelocades-bench-") as work:
        # Each launch gets a fresh folder: no score.dat, best score 0.
        results = session(progs, work, a.seconds, a.windows, a.presses, 10, rng)
        startups = {k: [results[k]["startup_ms"]] for k in progs}
        with bc.x_server() as xs:
            for _ in range(a.startups - 1):
                for kind in progs:
                    probes = "floor" if kind == "floor" else "game"
                    startups[kind].append(startup_only(xs, progs[kind], probes, work.folder()))

    model = bc.wake_cadence_model()
    lines, lat, ml = table(results, startups, a.seconds, a.windows, model)
    passes = bc.summary(bc.cadence_model())
    print(f"Machine: {machine()}")
    print(f"{', '.join(f'{k} {getattr(a, k)}' for k in kinds)}; side by side; CPU over "
          f"{a.windows} windows of {a.seconds:g} s, latency over {a.presses} presses each; "
          f"{time.strftime('%Y-%m-%d %H:%M')}")
    print()
    for line in lines:
        print(line)
    print()
    print(f"cadence with the wake-ups (key taken as it arrives, the game's next look 0-25 ms, "
          f"presented as the game pauses): median {ml['median']:.1f}, 90th {ml['p90']:.1f}, "
          f"99th {ml['p99']:.1f}, maximum {ml['max']:.1f} ms")
    print(f"cadence of passes alone (before; 10 ms pass, 25 ms look, 10 ms pass): median "
          f"{passes['median']:.1f}, 90th {passes['p90']:.1f}, 99th {passes['p99']:.1f}, "
          f"maximum {passes['max']:.1f} ms; the floor's press-to-picture is one pass, 0 to 10 ms")
    g = lat["game"]
    print(f"game above its cadence: median {g['median'] - ml['median']:+.1f} ms, "
          f"maximum {g['max'] - ml['max']:+.1f} ms")
    print("start-up, ms: " + "; ".join(f"{k} {', '.join(f'{v:.0f}' for v in startups[k])}" for k in kinds))
    for phase in ("idle", "pointer", "hold"):
        print(f"{phase} CPU, every window, %: " + "; ".join(
            f"{k} {', '.join(f'{v:.2f}' for v in results[k][phase]['all'])}" for k in kinds))
    print("pointer moves a second: " + ", ".join(f"{k} {results[k]['pointer_rate']:.0f}" for k in kinds))
    for k in kinds:
        if k != "floor":
            r = results[k]
            print(f"{k}: readout counting during the hold: {'yes' if r.get('hold_counted') else 'NO'}; "
                  f"exit status after Esc: {r['exit_status']}")
    if a.json:
        with open(a.json, "w") as f:
            json.dump({"machine": machine(), "results": results, "startups": startups,
                       "model": ml, "passes_model": passes}, f, indent=1)


if __name__ == "__main__":
    main()
