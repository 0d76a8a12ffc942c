#!/usr/bin/python3
"""The key policy's cases (key_policy.json) played through a real backend in its real
window with the system's own input: XTEST key events on a virtual X server, to the
program's own window (SDL on X11; Win32 under Wine) or to a nested weston's (the native
Wayland backend). The key probe (key_probe.cpp) writes what the core made of them to
standard output; its boxes for the codes two keys share are checked on the screen too.

    key_policy.py --system x11 --probe build/pelocades_key_probe
    key_policy.py --system wayland --probe build/pelocades_key_probe
    key_policy.py --system win32 --probe pelocades_key_probe.exe --template DIR --prefixes DIR

Every wait is bounded and polls for what the probe writes; nothing is timed. The table's
format is written at its top; tests/web/key_policy.test.mjs plays it in the browsers.
"""

import argparse
import contextlib
import json
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "harness"))
import xharness as xh  # noqa: E402
from xharness import Failure, check, wait_until  # noqa: E402

from Xlib import X  # noqa: E402
from Xlib.ext import xtest  # noqa: E402

import desktop_e2e as de  # noqa: E402
import run_e2e as e2e  # noqa: E402

TABLE = os.path.join(HERE, "key_policy.json")
YELLOW = (255, 255, 85)  # palette 14: a box whose code reads as held
BLUE = (0, 0, 170)       # palette 1: the probe's background, and a box whose code does not
# How long the probe may take to show what a key did: a bound for a loaded machine.
WITHIN = 10.0

# The keys the table names (DOM codes), as Linux input codes: X keycodes less 8 on an X
# server with evdev's keycodes, as Xvfb has.
LINUX_CODES = {
    "Escape": 1, "KeyQ": 16, "KeyE": 18, "Enter": 28, "ControlLeft": 29, "KeyA": 30,
    "ShiftLeft": 42, "KeyC": 46, "ShiftRight": 54, "AltLeft": 56, "Space": 57, "F4": 62,
    "Numpad8": 72, "NumpadEnter": 96, "ControlRight": 97, "AltRight": 100, "ArrowUp": 103,
    "MetaLeft": 125,
}


def load_table():
    with open(TABLE, encoding="utf-8") as f:
        return json.load(f)


def case_note(case, system):
    return case.get("systems", {}).get(system, {})


def expected(check_step, system):
    """A check's held codes, entries and repeat entry for a system."""
    want = dict(check_step)
    want.update(check_step.get(system, {}))
    return sorted(want["held"]), list(want["entries"]), want.get("repeating")


def entries_match(actual, wanted, repeating):
    """The entries are `wanted`, with any number of `repeating` between or after them
    (auto-repeats of a key still held)."""
    i = 0
    for a in actual:
        if i < len(wanted) and a == wanted[i]:
            i += 1
        elif repeating is None or a != repeating:
            return False
    return i == len(wanted)


class ProbeOutput:
    """What the key probe has written so far, read from its standard output's file: the
    "keys" and "entry" lines in order."""

    def __init__(self, path):
        self.path = path
        self.lines = []
        self._read = 0

    def poll(self):
        with open(self.path, "rb") as f:
            f.seek(self._read)
            data = f.read()
        end = data.rfind(b"\n") + 1  # whole lines only
        self._read += end
        for line in data[:end].decode(errors="replace").splitlines():
            if line == "keys" or line.startswith("keys ") or line.startswith("entry "):
                self.lines.append(line)
        return len(self.lines)


class Player:
    """Plays cases through a driver: key(name, down), away(), back(), pixel(x, y),
    output (a ProbeOutput) and alive() (a Failure once the probe has ended)."""

    def __init__(self, table, system, driver):
        self.system = system
        self.driver = driver
        self.sentinel = {**table["sentinel"], **table["sentinel"].get(system, {})}
        self.boxes = table["boxes"]
        self.out = driver.output
        self.seen = 0  # lines of the output looked at so far
        self.entries = []  # entries since the last check
        self.held = None  # the table as the last keys line read

    def drain(self, until):
        """Reads the lines the probe has written, up to the first keys line of which
        `until(held)` is true, and gives that line's codes in a tuple (None when none
        came yet). Entries read on the way are kept for the next check."""
        self.driver.alive()
        self.out.poll()
        while self.seen < len(self.out.lines):
            line = self.out.lines[self.seen]
            self.seen += 1
            if line.startswith("entry "):
                self.entries.append(line[6:])
                continue
            self.held = sorted(line.split()[1:])
            if until(self.held):
                return (self.held,)
        return None

    def take(self, until, what):
        """Waits for a keys line of which `until(held)` is true; gives its codes."""
        found = wait_until(lambda: self.drain(until), WITHIN, 0.002)
        if found is None:
            raise Failure(f"{what}: the probe did not show it within {WITHIN:.0f} s; the key "
                          f"table read {self.held}, entries since the last check {self.entries}")
        return found[0]

    def sync(self, what):
        """Presses and lets go of the sentinel key: once the table shows it, the probe
        has written everything the keys before it made. Gives the codes held with it and
        the entries that came before it."""
        code = self.sentinel["code"]
        self.driver.key(self.sentinel["key"], True)
        shown = self.take(lambda h: code in h, f"{what}: the sentinel key pressed")
        got, self.entries = self.entries, []
        self.driver.key(self.sentinel["key"], False)
        self.take(lambda h: code not in h, f"{what}: the sentinel key let go")
        return [c for c in shown if c != code], got

    def check(self, step, what):
        held, entries, repeating = expected(step, self.system)
        shown, got = self.sync(what)
        if shown != held or not entries_match(got, entries, repeating):
            extra = f" (and any number of {repeating})" if repeating else ""
            return (f"{what}: the key table reads {shown} held, the entries are {got}; "
                    f"the table says {held} and {entries}{extra}")
        for i, box in enumerate(self.boxes):
            colour = YELLOW if box in held else BLUE
            x, y = 60 + 100 * i, 60
            check(wait_until(lambda: self.driver.pixel(x, y) == colour, WITHIN, 0.01),
                  f"{what}: the box of code {box} does not show it "
                  f"{'held' if box in held else 'let go'}: {self.driver.pixel(x, y)}")
        return None

    def play(self, case):
        """Runs one case to its end; gives the checks that disagreed with the table."""
        name = case["name"]
        down = set()
        try:
            differences = self.steps(case, down)
        except Failure as e:
            self.let_go(down, name, quiet=True)
            raise Failure(f"{name} on {self.system}: {e}") from None
        except BaseException:
            self.let_go(down, name, quiet=True)
            raise
        self.let_go(down, name)
        return differences

    def let_go(self, down, name, quiet=False):
        """The next case starts with nothing held (`quiet`: a failure is on its way)."""
        try:
            for key in down:
                self.driver.key(key, False)
            shown, _ = self.sync(f"{name}: its keys let go")
            check(shown == [], f"{name}: {shown} still held after its keys were let go")
        except Exception:
            if not quiet:
                raise
        self.entries = []

    def steps(self, case, down):
        """The steps of a case; `down` keeps the keys it holds."""
        differences = []
        for n, step in enumerate(case["steps"], 1):
            what = f"step {n}"
            if isinstance(step, dict):
                difference = self.check(step["check"], what)
                if difference:
                    differences.append(difference)
                continue
            kind = step[0]
            if kind in ("down", "up"):
                self.driver.key(step[1], kind == "down")
                (down.add if kind == "down" else down.discard)(step[1])
            elif kind == "away":
                self.driver.away()
                self.take(lambda h: h == [], f"{what}: the keyboard given to another window")
            elif kind == "back":
                self.driver.back()
            elif kind == "repeats":
                key, count, entry = step[1], step[2], step[3]
                self.take_repeats(key, count, entry, what)
            else:
                raise Failure(f"{what}: no such step {step!r}")
        return differences

    def take_repeats(self, key, count, entry, what):
        def repeated():
            self.drain(lambda h: False)
            check(all(e == entry for e in self.entries),
                  f"{what}: while {key} was held the entries were {self.entries}, not {entry} alone")
            return len(self.entries) >= count

        self.driver.repeat(key, count)
        check(wait_until(repeated, WITHIN, 0.01),
              f"{what}: {len(self.entries)} auto-repeats of {key} within {WITHIN:.0f} s, not {count}")
        self.entries = []


def play_table(table, system, start):
    """Plays every case the system can take, one run of the probe per keyboard layout:
    `start(layout)` starts it and gives its driver, which `stop()` ends. Prints what ran,
    what was skipped and why, and the known faults; fails with every difference from
    the table, and with every case marked as a fault that now agrees with it."""
    cases, skipped = [], 0
    for case in table["cases"]:
        note = case_note(case, system)
        if "skip" in note:
            print(f"skipped on {system}: {case['name']}: {note['skip']}")
            skipped += 1
        else:
            cases.append(case)
    layouts = []
    for case in cases:
        if case.get("layout", "us") not in layouts:
            layouts.append(case.get("layout", "us"))
    failures, faults = [], 0
    for layout in layouts:
        driver = start(layout)
        player = Player(table, system, driver)
        player.take(lambda h: True, "the probe's first key table")
        for case in (c for c in cases if c.get("layout", "us") == layout):
            note = case_note(case, system)
            with driver.autorepeat(case.get("autorepeat", False)):
                differences = player.play(case)
            seen = "; ".join(differences)
            if "fault" in note:
                if differences:
                    print(f"KNOWN FAULT on {system}: {case['name']}: {note['fault']}. Seen: {seen}")
                    faults += 1
                else:
                    failures.append(f"{case['name']}: it now agrees with the table on {system}: "
                                    "the fault noted for it is gone, and the note should go too")
            elif differences:
                print(f"DIFFERS on {system}: {case['name']}: {seen}")
                failures.append(f"{case['name']}: {seen}")
            else:
                extra = f" ({note['because']})" if "because" in note else ""
                print(f"agrees on {system}: {case['name']}{extra}")
        driver.stop()
    print(f"{system}: {len(cases)} cases played ({faults} known faults), {skipped} skipped")
    check(not failures, f"{len(failures)} cases differ from the table on {system}: "
                        + " | ".join(failures))


# ---- Drivers on an X server ------------------------------------------------------------

class XDriver:
    """Keys by XTEST to whichever window has the X focus: the probe's own, or the window
    that shows it (weston's). For "away" another window takes the keyboard: by default
    one of the harness's own, given the X focus, and "back" gives the focus back with
    `focus_probe`; a driver may give both its own way."""

    def __init__(self, xs, program, focus_probe, pixel, stop, away=None, back=None):
        self.xs = xs
        self.program = program
        self.focus_probe = focus_probe
        self.pixel = pixel
        self._stop = stop
        self._away, self._back = away, back
        self.others = []  # programs of the driver's own that must keep running meanwhile
        self.output = ProbeOutput(program.out.name)
        self.other = xs.root.create_window(0, 0, 64, 64, 0, xs.conn.screen().root_depth,
                                           X.InputOutput, X.CopyFromParent)
        self.other.map()
        xs.conn.sync()
        focus_probe()

    def alive(self):
        self.program.check_running()
        for program in self.others:
            program.check_running()

    def key(self, name, down):
        check(name in LINUX_CODES, f"no X keycode for {name}")
        xtest.fake_input(self.xs.conn, X.KeyPress if down else X.KeyRelease,
                         LINUX_CODES[name] + 8)
        self.xs.conn.sync()

    def repeat(self, name, count):
        pass  # the X server repeats a held key (or the Wayland client does)

    def away(self):
        if self._away:
            return self._away()
        self.other.set_input_focus(X.RevertToParent, X.CurrentTime)
        self.xs.conn.sync()

    def back(self):
        return self._back() if self._back else self.focus_probe()

    @contextlib.contextmanager
    def autorepeat(self, on):
        """The X server's auto-repeat on or off for a block; on again after it."""
        conn = self.xs.conn
        conn.change_keyboard_control(
            auto_repeat_mode=X.AutoRepeatModeOn if on else X.AutoRepeatModeOff)
        conn.sync()
        try:
            yield
        finally:
            conn.change_keyboard_control(auto_repeat_mode=X.AutoRepeatModeOn)
            conn.sync()

    def stop(self):
        self._stop()
        self.other.destroy()
        self.xs.conn.sync()


def set_layout(xs, layout):
    result = xh.run_program(["setxkbmap", "-display", xs.name, "-layout", layout], None, None, 30)
    check(result is not None and result.returncode == 0,
          f"setxkbmap {layout} failed: {result and result.stderr.decode(errors='replace')}")


def close_probe(window, program):
    """The close button (WM_DELETE_WINDOW): the probe writes the close entry and ends."""
    window.close()
    status = program.wait_exit(30)
    check(status == 0, f"the probe gave {status} after the close button (None: still running)")
    with open(program.out.name, "rb") as f:
        lines = f.read().decode(errors="replace").splitlines()
    check("entry ff58" in lines, "the close button gave no close entry (ff58)")


def x_start(s):
    def start(layout):
        xs = s.display()
        set_layout(xs, layout)
        game = s.start_game()
        return XDriver(xs, game.program, game.window.focus, game.pixel,
                       lambda: close_probe(game.window, game.program))
    return start


def wayland_start(s):
    def start(layout):
        xs = s.display()
        set_layout(xs, layout)  # weston takes the X server's layout as it starts
        weston = de.wayland_session(s)
        game = de.WaylandGame(s, weston).start(bytes(BLUE) * (e2e.WIDTH * e2e.HEIGHT))
        def focus():
            xs.conn.set_input_focus(weston.window, X.RevertToParent, X.CurrentTime)
            xs.conn.sync()

        # Another client's window takes the keyboard as weston maps it, and gives it back
        # as it goes (weston then activates the window below). A change of the X focus
        # would do too, but a loaded weston can miss its own return to the window it had.
        def away():
            program = xh.Program(["weston-flower"], s.playdir, weston.client_env(), s.workdir,
                                 f"other{len(s.programs)}")
            s.programs.append(program)
            driver.others.append(program)

        def back():
            driver.others.pop().kill()

        def stop():
            game.program.kill()
            weston.stop()
        driver = XDriver(xs, game.program, focus, game.pixel, stop, away, back)
        return driver
    return start


SYSTEMS = ("x11", "wayland", "win32")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--system", required=True, choices=SYSTEMS)
    parser.add_argument("--probe", required=True, help="the key probe program (.exe for win32)")
    parser.add_argument("--template", help="the template Wine prefix (win32)")
    parser.add_argument("--prefixes", help="where the cases' own Wine prefixes go (win32)")
    args = parser.parse_args()
    for name in ("probe", "template", "prefixes"):
        if getattr(args, name) is not None:
            setattr(args, name, os.path.abspath(getattr(args, name)))
    args.program = args.probe
    args.render = None  # the cases compare no pictures
    args.case = "key_policy"
    args.docs_dir = None
    args.build_dir = args.cmake = None
    args.render_under_wine = False
    table = load_table()
    xh.terminate_on_sigterm()
    if args.system == "x11":
        open_session, start = (lambda: e2e.Session(args)), x_start
    elif args.system == "wayland":
        open_session, start = (lambda: de.DesktopSession(args)), wayland_start
    else:
        if not (args.template and args.prefixes):
            parser.error("--system win32 needs --template and --prefixes")
        sys.path.insert(0, os.path.join(HERE, "..", "wine"))
        import run_wine_e2e as rw
        open_session, start = (lambda: rw.WineSession(args)), x_start
    return xh.run_case(f"key_policy on {args.system}",
                       lambda s: play_table(table, args.system, start(s)), open_session)


if __name__ == "__main__":
    sys.exit(main())
