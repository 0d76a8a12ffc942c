#!/usr/bin/python3
"""Tests of xharness.py on its own: pictures, read-back at each screen depth the tests
use, a window that is replaced, keys reaching a window, a window framed by a window
manager with panels, and processes that end whole.
Runs in a few seconds with Xvfb and python3-xlib."""

import os
import shutil
import struct
import sys
import tempfile
import time
import unittest
import zlib

from Xlib import X, Xatom, display as xdisplay

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import xharness as xh  # noqa: E402


def png_bytes(width, height, colour, raw, plte=b""):
    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data
                + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))
    return (xh.PNG_SIGNATURE
            + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, colour, 0, 0, 0))
            + (chunk(b"PLTE", plte) if plte else b"")
            + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


class Pictures(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.path = os.path.join(self.dir.name, "p")

    def tearDown(self):
        self.dir.cleanup()

    def write(self, data):
        with open(self.path, "wb") as f:
            f.write(data)

    def test_png_rows_with_each_filter(self):
        # Two pixels a row, rows filtered None, Sub, Up, Average, Paeth; the stored
        # bytes worked out by hand from the pixels below.
        raw = bytes([0, 10, 20, 30, 40, 50, 60,
                     1, 15, 25, 35, 246, 230, 221,
                     2, 1, 1, 1, 255, 1, 1,
                     3, 92, 87, 82, 8, 20, 30,
                     4, 157, 158, 159, 199, 98, 47])
        pixels = [(10, 20, 30), (40, 50, 60), (15, 25, 35), (5, 255, 0), (16, 26, 36),
                  (4, 0, 1), (100, 100, 100), (60, 70, 80), (1, 2, 3), (200, 100, 50)]
        self.write(png_bytes(2, 5, 2, raw))
        self.assertEqual(xh.read_png(self.path), (2, 5, bytes(sum(pixels, ()))))

    def test_png_palette(self):
        self.write(png_bytes(3, 1, 3, bytes([0, 1, 0, 2]), plte=bytes([0, 0, 170, 255, 255, 85, 1, 2, 3])))
        self.assertEqual(xh.read_png(self.path), (3, 1, bytes([255, 255, 85, 0, 0, 170, 1, 2, 3])))

    def test_png_written_reads_back(self):
        rgb = bytes(range(256)) * 3 * 4
        xh.write_png(self.path, rgb, 32, 32)
        self.assertEqual(xh.read_png(self.path), (32, 32, rgb))
        self.assertFalse(os.path.exists(self.path + ".tmp"))

    def test_damaged_png_fails(self):
        xh.write_png(self.path, bytes(12), 2, 2)
        with open(self.path, "rb") as f:
            good = f.read()
        for name, data in (("bit flipped", good[:40] + bytes([good[40] ^ 1]) + good[41:]),
                           ("cut off", good[:-20]), ("no signature", b"GIF89a" + good[6:])):
            with self.subTest(name):
                self.write(data)
                self.assertRaises(xh.Failure, xh.read_png, self.path)

    def test_ppm(self):
        rgb = bytes(range(18))
        xh.write_ppm(self.path, rgb, 3, 2)
        self.assertEqual(xh.read_ppm(self.path), (3, 2, rgb))
        self.write(b"P6\n# a comment\n3 2\n255\n" + rgb)
        self.assertEqual(xh.read_ppm(self.path), (3, 2, rgb))
        for data in (b"P6\n3 2\n255\n" + rgb[:-1], b"P3\n3 2\n255\n" + rgb, b"P6\n3 2\n65535\n" + rgb):
            self.write(data)
            self.assertRaises(xh.Failure, xh.read_ppm, self.path)

    def test_differing_pixels(self):
        a = bytes(2 * 2 * 3)
        b = a[:9] + bytes([1, 2, 3])
        self.assertEqual(xh.differing_pixels(a, a, 2, 2), [])
        self.assertEqual(xh.differing_pixels(b, a, 2, 2), [(1, 1, (1, 2, 3), (0, 0, 0))])


class Screen(unittest.TestCase):
    """Windows made by a client of our own on a fresh server, standing for a program."""

    def make_window(self, xs, colour, pid, name="probe", x=10, y=20, size=(40, 30)):
        d = self.client
        s = d.screen()

        def encode(c):
            p = 0
            for mask, v in zip(xs.masks(s.root_visual), c):
                shift, bits = xh._channel(mask)
                p |= (v >> (8 - bits) if bits <= 8 else v << (bits - 8)) << shift
            return p

        w = s.root.create_window(x, y, size[0], size[1], 0, s.root_depth,
                                 background_pixel=encode(colour),
                                 event_mask=X.KeyPressMask | X.KeyReleaseMask)
        w.set_wm_name(name)
        w.change_property(d.intern_atom("_NET_WM_PID"), Xatom.CARDINAL, 32, [pid])
        w.map()
        d.sync()
        return w

    def server(self, *screen):
        xs = xh.XServer(*screen).start()
        self.client = xdisplay.Display(xs.name)
        client = self.client

        def stop():
            try:
                client.close()
            except Exception:  # the server went first
                pass
            xs.stop()
        self.addCleanup(stop)
        return xs

    def test_read_back_at_each_depth(self):
        # Full-scale and zero channels stay exact at every depth; 170 and 85 in five
        # or six bits come back with their top bits repeated.
        rows = [((1024, 768, 24), (255, 85, 170), (255, 85, 170)),
                ((320, 240, 16), (255, 85, 170), (255, 85, 173)),
                ((640, 480, 30), (255, 85, 170), (255, 85, 170)),
                ((640, 480, 30), (0, 0, 0), (0, 0, 0))]
        for screen, colour, seen in rows:
            with self.subTest(screen=screen, colour=colour):
                xs = self.server(*screen)
                self.make_window(xs, colour, pid=4242)
                win = xs.wait_window(pid=4242, timeout=5)
                self.assertEqual(win.geometry(), (40, 30))
                self.assertEqual(win.position(), (10, 20))
                self.assertEqual(win.pixel(39, 29), seen)
                self.assertEqual(win.image(), bytes(seen) * 40 * 30)
                self.assertEqual(win.row(0, 2, 5), [seen] * 3)
                self.doCleanups()

    def test_window_found_again_when_replaced(self):
        xs = self.server()
        first = self.make_window(xs, (255, 0, 0), pid=7)
        win = xs.wait_window(caption="probe", timeout=5)
        self.assertEqual(win.pixel(0, 0), (255, 0, 0))
        self.assertEqual(xs.find(pid=8), None)
        first.destroy()
        self.client.sync()
        self.assertFalse(win.exists())
        self.make_window(xs, (0, 255, 0), pid=7)
        self.assertEqual(win.image(0, 0, 1, 1), bytes([0, 255, 0]))
        self.assertTrue(win.exists())

    def test_keys_reach_the_focused_window(self):
        xs = self.server()
        w = self.make_window(xs, (0, 0, 0), pid=9)
        win = xs.wait_window(pid=9, timeout=5)
        win.focus()
        xs.tap("space", hold=0.01)
        with xs.held("Shift_L", "a"):
            pass
        want = [(X.KeyPress, "space"), (X.KeyRelease, "space"), (X.KeyPress, "Shift_L"),
                (X.KeyPress, "a"), (X.KeyRelease, "a"), (X.KeyRelease, "Shift_L")]
        got = []
        deadline = time.monotonic() + 5
        while len(got) < len(want) and time.monotonic() < deadline:
            if self.client.pending_events():
                e = self.client.next_event()
                if e.type in (X.KeyPress, X.KeyRelease) and e.window.id == w.id:
                    got.append((e.type, e.detail))
            else:
                time.sleep(0.01)
        self.assertEqual(got, [(t, xs.keycode(n)) for t, n in want])

    @unittest.skipUnless(shutil.which("openbox"), "needs openbox")
    def test_window_under_a_window_manager_with_panels(self):
        # openbox frames the window; the panels take their room out of the work area;
        # the window is found inside its frame, and the frame is where the extents say.
        xs = self.server(1024, 768, 24)
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        desk = xh.Desktop(xs, folder.name).start()
        self.addCleanup(desk.stop)
        self.assertEqual(desk.work_area(), (0, 0, 1024, 768))
        self.assertEqual(desk.add_panel("bottom", 48), (0, 0, 1024, 720))
        self.assertEqual(desk.add_panel("top", 30), (0, 30, 1024, 690))
        self.assertEqual(desk.work_area(), (0, 30, 1024, 690))
        self.make_window(xs, (255, 0, 0), pid=31, x=100, y=200)
        win = xs.wait_window(pid=31, timeout=5)
        extents = xh.wait_until(win.frame_extents, 5, 0.01)
        self.assertIsNotNone(extents)
        left, right, top, bottom = extents
        x, y = win.position()
        self.assertEqual(win.frame(), (x - left, y - top, 40 + left + right, 30 + top + bottom))
        self.assertEqual(win.pixel(0, 0), (255, 0, 0))


class Processes(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)

    def alive(self, pid):
        try:
            with open(f"/proc/{pid}/stat") as f:
                return f.read().rsplit(")", 1)[1].split()[0] != "Z"
        except FileNotFoundError:
            return False

    def test_kill_ends_the_whole_group(self):
        env = xh.desktop_env(self.dir.name)
        p = xh.Program(["sh", "-c", "sleep 100 & echo $! > child; wait"], self.dir.name, env,
                       logdir=self.dir.name, tag="sh")
        child = os.path.join(self.dir.name, "child")
        self.assertTrue(xh.wait_until(lambda: os.path.exists(child) and os.path.getsize(child), 5))
        with open(child) as f:
            pid = int(f.read())
        self.assertTrue(p.check_running())
        self.assertEqual(p.wait_exit(0.05), None)
        p.kill()
        self.assertTrue(xh.wait_until(lambda: not self.alive(pid), 5))
        self.assertRaises(xh.Failure, p.check_running)

    def test_run_program(self):
        env = xh.desktop_env(self.dir.name, display=":77", extra={"X": "1"})
        self.assertEqual((env["DISPLAY"], env["X"]), (":77", "1"))
        self.assertNotIn("WAYLAND_DISPLAY", xh.desktop_env(self.dir.name, base={"WAYLAND_DISPLAY": "w"}))
        done = xh.run_program(["sh", "-c", "echo $DISPLAY; pwd; echo e >&2; exit 3"],
                              self.dir.name, env, timeout=5)
        self.assertEqual((done.returncode, done.stdout, done.stderr),
                         (3, f":77\n{os.path.realpath(self.dir.name)}\n".encode(), b"e\n"))
        started = time.monotonic()
        self.assertEqual(xh.run_program(["sleep", "100"], self.dir.name, env, timeout=0.2), None)
        self.assertLess(time.monotonic() - started, 10)

    def test_scratch_kept_only_on_failure(self):
        with xh.Scratch("xharness-test-") as s:
            s.folder("a")
        self.assertFalse(os.path.exists(s.path))
        with self.assertRaises(ZeroDivisionError):
            with xh.Scratch("xharness-test-") as s:
                1 / 0
        self.assertTrue(os.path.isdir(s.path))
        os.rmdir(s.path)


if __name__ == "__main__":
    unittest.main()
