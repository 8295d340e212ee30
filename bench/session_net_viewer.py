#!/usr/bin/python3
"""The project's test viewer for a whole session on a real network. Once its picture matches
the screen, the screen takes a new full-screen noise picture every --interval seconds for
--minutes while the viewer asks for and takes every update; then its picture must match the
last one; then it moves the file up and down through the file-operations relay as
session_ft_viewer.py does (with --rewrite, after the download of a file the host rewrites).

    session_net_viewer.py --file PATH [--minutes M] [--interval S] [--rounds N]
                          [--rewrite NAME --rewrite-signal PREFIX]
                          <psk_client.py arguments, with --picture and --expect>

Prints "OK screen CHANGES UPDATES BYTES SECONDS", the picture's match and each transfer.
"""

import ctypes
import os
import select
import sys
import threading
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [here, os.path.join(here, "../kdcore/libs/rfbsec/tests")]
import psk_client  # noqa: E402
import session_ft_viewer  # noqa: E402


def paint_noise(stop, interval, changes):
    """Puts a new picture of random pixels over the whole screen, every interval seconds."""
    x = ctypes.CDLL("libX11.so.6")
    x.XOpenDisplay.restype = ctypes.c_void_p
    x.XOpenDisplay.argtypes = [ctypes.c_char_p]
    dpy = x.XOpenDisplay(None)
    assert dpy, "no display"
    for name, res, args in (
            ("XDefaultScreen", ctypes.c_int, [ctypes.c_void_p]),
            ("XRootWindow", ctypes.c_ulong, [ctypes.c_void_p, ctypes.c_int]),
            ("XDefaultVisual", ctypes.c_void_p, [ctypes.c_void_p, ctypes.c_int]),
            ("XDisplayWidth", ctypes.c_int, [ctypes.c_void_p, ctypes.c_int]),
            ("XDisplayHeight", ctypes.c_int, [ctypes.c_void_p, ctypes.c_int]),
            ("XDefaultGC", ctypes.c_void_p, [ctypes.c_void_p, ctypes.c_int]),
            ("XCreateImage", ctypes.c_void_p,
             [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_int,
              ctypes.c_char_p, ctypes.c_uint, ctypes.c_uint, ctypes.c_int, ctypes.c_int]),
            ("XPutImage", ctypes.c_int,
             [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_int,
              ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_uint, ctypes.c_uint]),
            ("XSync", ctypes.c_int, [ctypes.c_void_p, ctypes.c_int])):
        getattr(x, name).restype = res
        getattr(x, name).argtypes = args
    screen = x.XDefaultScreen(dpy)
    root = x.XRootWindow(dpy, screen)
    width, height = x.XDisplayWidth(dpy, screen), x.XDisplayHeight(dpy, screen)
    gc = x.XDefaultGC(dpy, screen)
    while not stop.is_set():
        data = ctypes.create_string_buffer(os.urandom(width * height * 4), width * height * 4)
        # ZPixmap (2), 24 bits deep in 32-bit pixels. The image keeps no copy: put and sync here.
        image = x.XCreateImage(dpy, x.XDefaultVisual(dpy, screen), 24, 2, 0, data, width, height,
                               32, 0)
        x.XPutImage(dpy, root, gc, image, 0, 0, 0, 0, width, height)
        x.XSync(dpy, 0)
        changes[0] += 1
        stop.wait(interval)


def watch_changes(own, t, core, out, width, height):
    """Asks for incremental updates while the screen changes; counts what comes."""
    stop = threading.Event()
    changes = [0]
    painter = threading.Thread(target=paint_noise, args=(stop, own.interval, changes))
    painter.start()
    start = time.monotonic()
    end = start + own.minutes * 60
    updates = total = 0
    try:
        while time.monotonic() < end:
            t.write_msg(3, psk_client.struct.pack(">HHHHBB", 0, 0, width, height, 1, 0))
            while True:
                if not t.plain and not t.raw and not select.select([t.sock], [], [], 1)[0]:
                    if time.monotonic() >= end:
                        break
                    continue
                mtype, body = psk_client.read_server(t, core, out)
                total += len(body)
                if mtype == 5:
                    updates += 1
                    break
    finally:
        stop.set()
        painter.join()
    out("OK screen %d %d %d %.1f" % (changes[0], updates, total, time.monotonic() - start))


def main():
    p = session_ft_viewer.arguments()
    p.add_argument("--minutes", type=float, default=2)
    p.add_argument("--interval", type=float, default=1)
    own, rest = p.parse_known_args()
    first = {}
    picture = psk_client.picture

    def keep_first(args, t, core, out, init):
        first.update(args=args, init=init)
        return picture(args, t, core, out, init)

    psk_client.picture = keep_first

    def then(t, core, out):
        t.sock.settimeout(300)
        width, height = psk_client.struct.unpack(">HH", first["init"][:4])
        watch_changes(own, t, core, out, width, height)
        # The whole picture again, until it equals the screen's last one.
        status = picture(first["args"], t, core, out, first["init"])
        if status:
            return status
        return session_ft_viewer.transfers(own, t, core, out)

    return psk_client.main(rest, then)


if __name__ == "__main__":
    sys.exit(main())
