#!/usr/bin/python3
"""Blank flashes of the game's pictures and what putting off presenting costs in
latency. The game runs in a real window under a virtual X server:

- waiting: two pixels of the raised key (one from each of its two draw strings) are
  sampled about every millisecond; a flash is a run of samples in which either is
  background, i.e. a refresh pass showed the key area cleared or half drawn;
- holding: the same for the score readout (its first and last drawn digit) and the
  pressed key;
- latency: Space presses at random phases, in blocks taking turns between the game
  and a build of it with presenting never put off (--compare), and the change of the
  median and mean press-to-picture time.

With --compare, the flashes of that build are counted too: they show that the
sampling sees a flash when there is one.

    flicker.py GAME [--compare GAME_NO_DEFER] [--seconds 60] [--presses 300]
"""
import argparse
import gc
import os
import random
import statistics
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import common as bc  # noqa: E402
import xharness as xh  # noqa: E402  (on the path through common)


def sample_flashes(prog, seconds, probes, interval=0.0005):
    """Samples the probe groups for `seconds`. `probes` maps a name to a function that
    reads the window and gives True while the picture is whole. Gives, per name, the
    number of flashes and the longest one in ms, plus the sample count and the
    longest gap between two samples."""
    flashes = {name: 0 for name in probes}
    longest = {name: 0.0 for name in probes}
    blank_since = {name: None for name in probes}
    samples, max_gap, long_gaps = 0, 0.0, 0
    gc.disable()  # a collection would leave a gap in the sampling
    start = last = time.monotonic()
    while True:
        t = time.monotonic()
        if t - start >= seconds:
            break
        max_gap = max(max_gap, t - last)
        long_gaps += t - last > 0.005
        last = t
        for name, whole in probes.items():
            if whole(prog.window):
                if blank_since[name] is not None:
                    longest[name] = max(longest[name], 1000.0 * (t - blank_since[name]))
                    blank_since[name] = None
            elif blank_since[name] is None:
                blank_since[name] = t
                flashes[name] += 1
        samples += 1
        time.sleep(interval)
    gc.enable()
    return {"flashes": flashes, "longest_ms": longest, "samples": samples,
            "max_gap_ms": 1000.0 * max_gap, "long_gaps": long_gaps, "seconds": time.monotonic() - start}


def raised_key_whole(w):
    c = w.column(bc.RAISED_BACK[0], bc.RAISED_BACK[1], bc.RAISED_FRONT[1])
    return c[0] == bc.YELLOW and c[-1] == bc.YELLOW


def pressed_key_whole(w):
    c = w.column(bc.PRESSED_BACK[0], bc.PRESSED_BACK[1], bc.PRESSED_FRONT[1])
    return c[0] == bc.YELLOW and c[-1] == bc.YELLOW


def readout_whole(w):
    r = w.row(bc.READOUT_LAST[0], bc.READOUT_FIRST[0], bc.READOUT_FIRST[1])
    return r[0] == bc.YELLOW and r[-1] == bc.YELLOW


def start(xs, argv, work):
    prog = bc.Program(xs, argv, work.folder())
    prog.wait_window()
    if prog.wait_pixel(bc.RAISED_BACK, bc.YELLOW, timeout=5.0) is None:
        raise RuntimeError("the start-up screen did not show")
    prog.window.focus()
    time.sleep(0.5)
    return prog


def flashes_of(argv, seconds, label, work):
    with bc.x_server() as xs:
        prog = start(xs, argv, work)
        print(f"{label}: sampling {seconds:g} s waiting ...", file=sys.stderr, flush=True)
        idle = sample_flashes(prog, seconds, {"key": raised_key_whole})
        xs.press("space")
        if prog.wait_pixel(bc.PRESSED_FRONT, bc.YELLOW) is None:
            raise RuntimeError("the pressed key did not show")
        # The first readouts of a hold show a score of 0, which is a blank box.
        time.sleep(0.4)
        print(f"{label}: sampling {seconds:g} s holding ...", file=sys.stderr, flush=True)
        hold = sample_flashes(prog, seconds, {"readout": readout_whole, "key": pressed_key_whole})
        xs.release("space")
        prog.end()
        return idle, hold


def latency_change(game, other, presses, block, rng, work):
    """Press-to-picture of both programs, in blocks that take turns so that a drift of
    the machine falls on both alike."""
    servers = [bc.x_server(), bc.x_server()]
    try:
        progs = [start(servers[0], game, work), start(servers[1], other, work)]
        lat = [[], []]
        while len(lat[0]) < presses or len(lat[1]) < presses:
            for i in (0, 1):
                n = min(block, presses - len(lat[i]))
                if n > 0:
                    lat[i] += bc.press_latencies(progs[i], n, rng=rng)
        for p in progs:
            p.end()
        return lat
    finally:
        for s in servers:
            s.stop()


def bootstrap_interval(a, b, stat, rng, rounds=2000):
    diffs = sorted(stat(rng.choices(a, k=len(a))) - stat(rng.choices(b, k=len(b)))
                   for _ in range(rounds))
    return diffs[int(0.025 * rounds)], diffs[int(0.975 * rounds) - 1]


def describe(label, idle, hold):
    return (f"{label}: waiting {idle['seconds']:.0f} s: key {idle['flashes']['key']} "
            f"({idle['samples']} samples, longest gap {idle['max_gap_ms']:.1f} ms, "
            f"{idle['long_gaps']} over 5 ms); "
            f"holding {hold['seconds']:.0f} s: readout {hold['flashes']['readout']}, "
            f"key {hold['flashes']['key']} ({hold['samples']} samples, longest gap "
            f"{hold['max_gap_ms']:.1f} ms, {hold['long_gaps']} over 5 ms)")


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("game")
    ap.add_argument("--compare", help="the same game built with presenting never put off")
    ap.add_argument("--seconds", type=float, default=60.0, help="sampling time of each phase")
    ap.add_argument("--presses", type=int, default=300, help="presses for each program")
    ap.add_argument("--block", type=int, default=50, help="presses before the other program's turn")
    ap.add_argument("--seed", type=int, default=None)
    a = ap.parse_args()
    rng = random.Random(a.seed)
    game = [os.path.abspath(a.game)]
    xh.terminate_on_sigterm()
    with xh.Scratch("pelocades-flicker-") as work:
        report(a, rng, game, work)


def report(a, rng, game, work):
    idle, hold = flashes_of(game, a.seconds, "game", work)
    other = None
    if a.compare:
        other = flashes_of([os.path.abspath(a.compare)], a.seconds, "presenting never put off", work)

    print("Blank flashes (a refresh pass that showed a picture cleared or half drawn):")
    total = idle["flashes"]["key"] + hold["flashes"]["readout"] + hold["flashes"]["key"]
    print("  " + describe("game", idle, hold) + f"; total {total}")
    if other:
        t2 = other[0]["flashes"]["key"] + other[1]["flashes"]["readout"] + other[1]["flashes"]["key"]
        print("  " + describe("presenting never put off", *other) + f"; total {t2}"
              f" (longest {max(other[0]['longest_ms']['key'], *other[1]['longest_ms'].values()):.1f} ms)")
    print(f"  blank flashes of the game: {total} {'(must be 0: yes)' if total == 0 else '(must be 0: NO)'}")

    if a.compare:
        print(f"press-to-picture, {a.presses} presses each, in turns of {a.block} ...",
              file=sys.stderr, flush=True)
        on, off = latency_change(game, [os.path.abspath(a.compare)], a.presses, a.block, rng, work)
        s_on, s_off = bc.summary(on), bc.summary(off)
        d_med = s_on["median"] - s_off["median"]
        d_mean = s_on["mean"] - s_off["mean"]
        lo, hi = bootstrap_interval(on, off, statistics.median, rng)
        mlo, mhi = bootstrap_interval(on, off, statistics.fmean, rng)
        print(f"Press-to-picture, ms ({a.presses} presses each):")
        for name, s in (("game", s_on), ("presenting never put off", s_off)):
            print(f"  {name}: median {s['median']:.1f}, mean {s['mean']:.1f}, "
                  f"90th {s['p90']:.1f}, 99th {s['p99']:.1f}, maximum {s['max']:.1f}")
        verdict = "yes" if d_med < 2.0 else "NO"  # a faster median costs nothing
        print(f"  change from putting off presenting: median {d_med:+.1f} ms "
              f"(95 % interval {lo:+.1f} to {hi:+.1f}), mean {d_mean:+.1f} ms "
              f"(95 % interval {mlo:+.1f} to {mhi:+.1f}); under 2 ms at the median: {verdict}")


if __name__ == "__main__":
    main()
