#!/usr/bin/python3
"""How long an X display takes to answer the Linux backend's probe (XOpenDisplay through
libX11, as platform/linux/x_probe.cpp makes it) when it is far
away: an Xvfb behind a relay that holds every chunk of bytes for half the round trip in
each direction, as a remote link does. Prints the probe's time for each round trip, and
how many round trips that is, beside the bound the program gives it.

    x_remote.py [--rtt-ms 0,50,150,300,600,1000] [--tries 3]
"""
import argparse
import ctypes
import os
import socket
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "harness"))
import xharness as xh  # noqa: E402

X_ANSWER_BOUND = 5.0  # platform/linux/x_probe.h


class DelayingRelay:
    """A display socket at `path` that passes every connection on to `target`, each
    chunk of bytes delivered `delay` seconds after it arrived, in order."""

    def __init__(self, path, target, delay):
        self.path, self.target, self.delay = path, target, delay
        self.listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.listener.bind(path)
        self.listener.listen(8)
        threading.Thread(target=self._serve, daemon=True).start()

    def _serve(self):
        while True:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            server.connect(self.target)
            for a, b in ((client, server), (server, client)):
                threading.Thread(target=self._pump, args=(a, b), daemon=True).start()

    def _pump(self, source, sink):
        try:
            while True:
                data = source.recv(65536)
                if not data:
                    break
                due = time.monotonic() + self.delay
                # Chunks arrive in order and each waits the same: sending each at its
                # time keeps the order.
                threading.Timer(max(0.0, due - time.monotonic()), self._send, (sink, data)).start()
        except OSError:
            pass

    def _send(self, sink, data):
        try:
            sink.sendall(data)
        except OSError:
            pass

    def close(self):
        self.listener.close()
        os.unlink(self.path)


def probe_seconds(xlib, name):
    started = time.monotonic()
    d = xlib.XOpenDisplay(name.encode())
    took = time.monotonic() - started
    if not d:
        return None
    xlib.XCloseDisplay(d)
    return took


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rtt-ms", default="0,50,150,300,600,1000")
    parser.add_argument("--tries", type=int, default=3)
    args = parser.parse_args()
    xlib = ctypes.CDLL("libX11.so.6")
    xlib.XOpenDisplay.restype = ctypes.c_void_p
    xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
    xlib.XCloseDisplay.argtypes = [ctypes.c_void_p]
    with xh.XServer() as xs:
        target = f"/tmp/.X11-unix/X{xs.name[1:]}"
        print(f"the X display's probe through a relay that delays each way by half the round trip "
              f"(the bound: {X_ANSWER_BOUND:.0f} s)")
        for rtt in (int(v) for v in args.rtt_ms.split(",")):
            n = xh.free_display_number()
            relay = DelayingRelay(f"/tmp/.X11-unix/X{n}", target, rtt / 2000)
            try:
                times = [probe_seconds(xlib, f":{n}") for _ in range(args.tries)]
            finally:
                relay.close()
            best = min(t for t in times if t is not None)
            trips = f", {best / (rtt / 1000):.1f} round trips" if rtt else ""
            print(f"  round trip {rtt:5d} ms: probe {best * 1000:7.1f} ms (of {args.tries}: "
                  + ", ".join(f"{t * 1000:.0f}" for t in times) + f" ms){trips}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
