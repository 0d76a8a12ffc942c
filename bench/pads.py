#!/usr/bin/python3
"""Idle CPU with and without a game controller, side by side over the same seconds,
each program in an X server of its own: on X11 the game with no controller and with one
connected and untouched (an SDL virtual controller that tests/e2e/virtual_pads.cpp,
preloaded, plugs into the game's SDL), and with --before a build from before the
controllers, for what SDL's controller subsystem costs by itself; with --exe the Windows
program under Wine the same way, its controller the test xinput1_4.dll
(tests/wine/xinput_script.cpp) beside a copy of it answering one connected controller,
each in a copy of the Wine prefix of its own. The CPU is that of the game's own process
(the median of several windows), beside its count of threads. Prints one table; --json
writes the figures too.

    pads.py GAME VIRTUAL_PADS [--before GAME] [--exe PELOCADES_EXE --xinput-dll DLL
            --prefix WINE_PREFIX [--before-exe PELOCADES_EXE]] [--seconds 10]
            [--windows 3] [--json FILE]
"""
import argparse
import json
import os
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "tests", "wine"))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
import common as bc  # noqa: E402
import xharness as xh  # noqa: E402  (on the path through common)
import run_e2e as e2e  # noqa: E402
import run_wine_e2e as wine  # noqa: E402
import windows as bw  # noqa: E402

TARGET = 1.1  # one controller connected and untouched may cost this many times none


class EnvProgram(bc.Program):
    """bc.Program with an environment of its own."""

    def __init__(self, xs, argv, cwd, env):
        self.xs = xs
        self.program = xs.launch(argv, cwd, env=env)
        self.pid = self.program.pid
        self.launched = self.program.launched
        self.window = None


class WineEnvProgram(EnvProgram):
    """The .exe under Wine (the environment says which prefix), its window found the way
    Wine needs."""
    wait_window = bw.WineProgram.wait_window


def threads(pid):
    return len(os.listdir(f"/proc/{pid}/task"))


def started(prog, what):
    prog.wait_window()
    if prog.wait_pixel(bc.RAISED_BACK, bc.YELLOW, timeout=20) is None:
        raise RuntimeError(f"{what}: no start-up screen")
    prog.window.focus()
    return prog


def run(setups, seconds, windows):
    """setups: name -> start(work folder) giving a started program and its controllers
    (or None). CPU of all side by side, then each one's threads."""
    work = xh.Scratch("pelocades-bench-pads-")
    progs, pads, cleanups, r = {}, {}, [], {}
    try:
        for name, start in setups.items():
            progs[name], pads[name], cleanup = start(work.folder())
            cleanups.append(cleanup)
        time.sleep(2.0)  # Wine's desktop process settles; the controllers are plugged in
        names = list(progs)
        print(f"CPU while waiting, {windows} x {seconds:g} s ...", file=sys.stderr, flush=True)
        for name, m in zip(names, bw.cpu_median([progs[n].pid for n in names], seconds, windows)):
            r[name] = {"idle": m, "threads": threads(progs[name].pid)}
    finally:
        for name, prog in progs.items():
            if name in r:
                r[name]["exit_status"] = prog.end()
            else:
                prog.end()
        for p in pads.values():
            if p:
                p.close()
        for c in cleanups:
            c()
        work.__exit__(None, None, None)
    return r


def x11_setups(game, library, before):
    servers = []

    def start(argv, with_pad):
        def go(folder):
            xs = bc.x_server()
            servers.append(xs)
            pads = e2e.VirtualPads(library, folder) if with_pad else None
            env = xs.env(folder)
            if pads:
                env = pads.env(env)
            prog = started(EnvProgram(xs, argv, folder, env), " ".join(argv))
            if pads:
                pads.plug(1)
            return prog, pads, xs.stop
        return go

    out = {}
    if before:
        out["X11, before the controllers"] = start([before], False)
    out["X11, no controller"] = start([game], False)
    out["X11, one controller, untouched"] = start([game], True)
    return out


def wine_setups(exe, dll, template, before):
    def start(program, with_pad):
        def go(folder):
            xs = bc.x_server()
            prefix = os.path.join(folder, "prefix")
            wine.copy_prefix(template, prefix)
            pads = None
            command = ["wine", program]
            env = wine.wine_env(prefix, xs.env(folder))
            if with_pad:
                game = os.path.join(folder, "game")
                os.makedirs(game)
                shutil.copy2(program, os.path.join(game, os.path.basename(program)))
                shutil.copy2(dll, os.path.join(game, "xinput1_4.dll"))
                command = ["wine", os.path.join(game, os.path.basename(program))]
                pads = wine.XInputScript(game)
                env = pads.env(env)
            prog = started(WineEnvProgram(xs, command, folder, env), "Wine")
            if pads:
                pads.plug(1)

            def stop():
                wine.end_wine_server(prefix)
                xs.stop()
                shutil.rmtree(prefix, ignore_errors=True)
            return prog, pads, stop
        return go

    out = {}
    if before:
        out["Wine, before the controllers"] = start(before, False)
    out["Wine, no controller"] = start(exe, False)
    out["Wine, one controller, untouched"] = start(exe, True)
    return out


def table(r, windows):
    rows = []
    for name, m in r.items():
        kind = name.split(",")[0]
        none = r.get(f"{kind}, no controller")
        pct = m["idle"]["pct"]
        ratio = pct / none["idle"]["pct"] if none and none["idle"]["pct"] > 0 else float("nan")
        target = f"<= {TARGET} x no controller" if name.endswith("untouched") else "-"
        met = ("yes" if ratio <= TARGET else "NO") if name.endswith("untouched") else "-"
        rows.append((name, f"{pct:.2f}", f"{ratio:.2f}", str(m["threads"]), target, met))
    head = (f"program (idle CPU, % of one core, median of {windows})", "idle CPU",
            "x no controller", "threads", "target", "met")
    return bc.markdown_table(head, rows, left=(0, 4))


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("game")
    ap.add_argument("virtual_pads")
    ap.add_argument("--before")
    ap.add_argument("--exe")
    ap.add_argument("--xinput-dll")
    ap.add_argument("--prefix", help="a Wine prefix to copy for each program")
    ap.add_argument("--before-exe")
    ap.add_argument("--seconds", type=float, default=10.0)
    ap.add_argument("--windows", type=int, default=3)
    ap.add_argument("--json")
    a = ap.parse_args()
    xh.terminate_on_sigterm()
    path = lambda p: os.path.abspath(p) if p else None
    setups = x11_setups(path(a.game), path(a.virtual_pads), path(a.before))
    if a.exe:
        if not (a.xinput_dll and a.prefix):
            ap.error("--exe needs --xinput-dll and --prefix")
        setups.update(wine_setups(path(a.exe), path(a.xinput_dll), path(a.prefix), path(a.before_exe)))
    r = run(setups, a.seconds, a.windows)
    versions = ""
    if a.exe:
        versions = "; " + subprocess.run(["wine", "--version"], capture_output=True, text=True,
                                         env=wine.wine_env(path(a.prefix))).stdout.strip()
    print(f"{time.strftime('%Y-%m-%d %H:%M')}, {os.cpu_count()} cores, load {os.getloadavg()[0]:.1f}"
          f"{versions}; each program in an Xvfb of its own, CPU over {a.windows} windows of "
          f"{a.seconds:g} s side by side")
    print()
    for line in table(r, a.windows):
        print(line)
    print()
    for name, m in r.items():
        print(f"{name}: every window, %: {', '.join(f'{v:.2f}' for v in m['idle']['all'])}; "
              f"exit status after Esc {m.get('exit_status')}")
    if a.json:
        with open(a.json, "w") as f:
            json.dump(r, f, indent=1)


if __name__ == "__main__":
    main()
