#!/usr/bin/python3
"""The project's test viewer as a technician who leaves while typing. Once its picture matches
the screen, it records the desktop's key events (XRecord on DISPLAY), sends --events Shift key
events (keysym 0xffe1, pressed and released in turn) in one write and closes its connection at
once; then it goes on recording until --quiet seconds pass without a key event (--max-wait
seconds after the close at most) and looks whether Shift is still down.

    session_input_viewer.py [--events N] [--quiet S] [--max-wait S] [--logs DIR]
                            <psk_client.py arguments, with --picture and --expect>

Prints "OK input EVENTS PRESSES AFTER LAST_S RELEASED": the Shift presses the desktop saw in
all, those after the close, the seconds from the close to the last press (0 without one) and
whether Shift ended released (1 or 0); then "OK input-detail ..." with what else was seen
and "OK input-queues ..." with the TCP connections that held bytes 0.1 s after the close, and
"OK input-end ..." with when and why the program's log says it closed the viewer's connection
and how many presses came after that.
With --logs, the program's logs ($XDG_DATA_HOME/NimbrelByFarrowby) are copied into DIR at the
end, before the session's folder goes.
With --record it is the recorder itself: "ready" once recording, then one line per key event,
"SERVER_MS MONOTONIC_S PRESSED KEYCODE".
"""

import argparse
import ctypes
import datetime
import fcntl
import os
import select
import shutil
import socket
import subprocess
import sys
import termios
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [os.path.join(here, "../kdcore/libs/rfbsec/tests")]
import psk_client  # noqa: E402

SHIFT_L = 0xFFE1
KEY_PRESS, KEY_RELEASE = 2, 3


def xlib():
    x = ctypes.CDLL("libX11.so.6")
    x.XOpenDisplay.restype = ctypes.c_void_p
    x.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x.XKeysymToKeycode.restype = ctypes.c_ubyte
    x.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    x.XQueryKeymap.argtypes = [ctypes.c_void_p, ctypes.c_char_p]
    x.XCloseDisplay.argtypes = [ctypes.c_void_p]
    return x


class Range8(ctypes.Structure):
    _fields_ = [("first", ctypes.c_ubyte), ("last", ctypes.c_ubyte)]


class Range16(ctypes.Structure):
    _fields_ = [("first", ctypes.c_ushort), ("last", ctypes.c_ushort)]


class ExtRange(ctypes.Structure):
    _fields_ = [("ext_major", Range8), ("ext_minor", Range16)]


class RecordRange(ctypes.Structure):
    _fields_ = [("core_requests", Range8), ("core_replies", Range8), ("ext_requests", ExtRange),
                ("ext_replies", ExtRange), ("delivered_events", Range8),
                ("device_events", Range8), ("errors", Range8), ("client_started", ctypes.c_int),
                ("client_died", ctypes.c_int)]


class InterceptData(ctypes.Structure):
    _fields_ = [("id_base", ctypes.c_ulong), ("server_time", ctypes.c_ulong),
                ("client_seq", ctypes.c_ulong), ("category", ctypes.c_int),
                ("client_swapped", ctypes.c_int), ("data", ctypes.POINTER(ctypes.c_ubyte)),
                ("data_len", ctypes.c_ulong)]


def record():
    """Prints every core key event the X server processes until killed."""
    x = xlib()
    xt = ctypes.CDLL("libXtst.so.6")
    xt.XRecordAllocRange.restype = ctypes.POINTER(RecordRange)
    xt.XRecordCreateContext.restype = ctypes.c_ulong
    xt.XRecordCreateContext.argtypes = [
        ctypes.c_void_p, ctypes.c_int, ctypes.POINTER(ctypes.c_ulong), ctypes.c_int,
        ctypes.POINTER(ctypes.POINTER(RecordRange)), ctypes.c_int]
    proc = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.POINTER(InterceptData))
    xt.XRecordEnableContext.argtypes = [ctypes.c_void_p, ctypes.c_ulong, proc, ctypes.c_void_p]
    xt.XRecordFreeData.argtypes = [ctypes.POINTER(InterceptData)]
    # Two connections: the recording one is busy for good once enabled.
    control, data = x.XOpenDisplay(None), x.XOpenDisplay(None)
    if not control or not data:
        print("no display", flush=True)
        return 1
    r = xt.XRecordAllocRange()
    r.contents.device_events = Range8(KEY_PRESS, KEY_RELEASE)
    all_clients = ctypes.c_ulong(3)  # XRecordAllClients
    ranges = (ctypes.POINTER(RecordRange) * 1)(r)
    ctx = xt.XRecordCreateContext(control, 0, ctypes.byref(all_clients), 1, ranges, 1)
    x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
    x.XSync(control, 0)
    out = sys.stdout

    def seen(_, p):
        d = p.contents
        if d.category == 4:  # XRecordStartOfData: recording has begun
            out.write("ready\n")
            out.flush()
        elif d.category == 0 and d.data_len:
            kind = d.data[0] & 0x7F
            if kind in (KEY_PRESS, KEY_RELEASE):
                out.write("%d %.6f %d %d\n" % (d.server_time, time.monotonic(),
                                               kind == KEY_PRESS, d.data[1]))
                out.flush()
        xt.XRecordFreeData(p)

    xt.XRecordEnableContext(data, ctx, proc(seen), None)
    return 0


def die_with_parent():
    ctypes.CDLL(None).prctl(1, 9)  # PR_SET_PDEATHSIG, SIGKILL


class Recorder:
    """The recorder in a process of its own, so that the flood's sending does not delay its
    clock; events carry the X server's time where it runs on this process's clock."""

    def __init__(self):
        self.proc = subprocess.Popen([sys.executable, os.path.abspath(__file__), "--record"],
                                     stdout=subprocess.PIPE, preexec_fn=die_with_parent)
        self.ready = False
        self.buf = b""
        self.events = []  # (seconds on the monotonic clock, pressed, keycode)
        self.last = None

    def poll(self, timeout):
        """Takes what the recorder printed within timeout seconds; False once it has ended."""
        if not select.select([self.proc.stdout], [], [], max(timeout, 0))[0]:
            return True
        chunk = os.read(self.proc.stdout.fileno(), 1 << 16)
        if not chunk:
            return False
        self.buf += chunk
        *lines, self.buf = self.buf.split(b"\n")
        for line in lines:
            if line == b"ready":
                self.ready = True
                continue
            server_ms, mono, pressed, keycode = line.split()
            mono = float(mono)
            # The X server stamps with CLOCK_MONOTONIC in 32-bit milliseconds: its time, less
            # the recorder's lag, when that lag is plausible.
            lag = ((int(mono * 1000) - int(server_ms)) & 0xFFFFFFFF) / 1000
            when = mono - lag if lag < 5 else mono
            self.events.append((when, pressed == b"1", int(keycode)))
            self.last = time.monotonic()
        return True

    def wait_ready(self, timeout):
        end = time.monotonic() + timeout
        while not self.ready and time.monotonic() < end:
            if not self.poll(end - time.monotonic()):
                break
        return self.ready

    def stop(self):
        self.proc.kill()
        self.proc.wait()


def unread(sock):
    n = ctypes.c_int()
    fcntl.ioctl(sock.fileno(), termios.FIONREAD, n)
    return n.value


def drain(sock):
    """Drops what the server sent: a close with unread input would reset the connection and
    lose the flood."""
    sock.setblocking(False)
    try:
        while True:
            if not sock.recv(1 << 16):
                return False
    except BlockingIOError:
        return True
    finally:
        sock.setblocking(True)


def tcp_queues():
    """Where input still waits: the TCP connections with bytes queued, "RECVQ/SENDQ local>peer
    STATE (process)"; a closed socket that still sends has no process."""
    try:
        lines = subprocess.run(["ss", "-tnpH"], capture_output=True, text=True,
                               timeout=10).stdout.splitlines()
    except (OSError, subprocess.TimeoutExpired):
        return "unknown"
    held = []
    for line in lines:
        f = line.split()
        if len(f) >= 5 and (f[1] != "0" or f[2] != "0"):
            who = f[5].split('"')[1] if len(f) > 5 and '"' in f[5] else "none"
            held.append("%s/%s %s>%s %s (%s)" % (f[1], f[2], f[3], f[4], f[0], who))
    return "; ".join(held)


def server_end(log):
    """When (wall-clock seconds) and why the program's log says it closed the viewer's
    connection; (None, a reason) without such a line."""
    try:
        with open(log, errors="replace") as f:
            lines = [line for line in f if "Viewer connection closed: " in line]
    except OSError:
        return None, "no log"
    if not lines:
        return None, "the program had not closed the viewer's connection"
    stamp, why = lines[-1].split()[1], lines[-1].split("Viewer connection closed: ", 1)[1]
    when = datetime.datetime.strptime(stamp, "%Y-%m-%dT%H:%M:%S.%fZ").replace(
        tzinfo=datetime.timezone.utc).timestamp()
    return when, why.strip()


def flood_and_close(own, t, core, out):
    x = xlib()
    dpy = x.XOpenDisplay(None)
    assert dpy, "no display"
    shift = x.XKeysymToKeycode(dpy, SHIFT_L)
    rec = Recorder()
    try:
        if not rec.wait_ready(30):
            out("FAIL the recorder did not start")
            return 1
        # All messages in one write, as a viewer that had them queued.
        msgs = b"".join(
            psk_client.u16(0x8000 | 9) + psk_client.u16(4) + bytes([1 - i % 2, 0, 0]) +
            psk_client.u32(SHIFT_L) for i in range(own.events))
        t.sock.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, 1 << 22)
        drain(t.sock)
        t.write(msgs)
        while unread(t.sock):
            drain(t.sock)
        t.sock.close()
        closed = time.monotonic()
        closed_wall = time.time()
        end = closed + own.max_wait
        queues = None
        while True:
            now = time.monotonic()
            if queues is None and now >= closed + 0.1:
                queues = tcp_queues()
            quiet_end = max(rec.last or closed, closed) + own.quiet
            if now >= min(end, quiet_end) or not rec.poll(min(end, quiet_end) - now):
                break
        keys = ctypes.create_string_buffer(32)
        x.XQueryKeymap(dpy, keys)
        released = not keys.raw[shift // 8] >> (shift % 8) & 1
    finally:
        rec.stop()
        x.XCloseDisplay(dpy)
    presses = [w for w, p, k in rec.events if p and k == shift]
    after = [w - closed for w in presses if w > closed]
    others = sorted({k for _, _, k in rec.events if k != shift})
    out("OK input %d %d %d %.3f %d" % (own.events, len(presses), len(after),
                                       max(after) if after else 0, released))
    releases = sum(1 for _, p, k in rec.events if not p and k == shift)
    out("OK input-detail shift-keycode %d releases %d other-keycodes %s first-after %.3f"
        " recorded-for %.1f closed-at %.6f" % (
            shift, releases, others or "none", min(after) if after else 0,
            time.monotonic() - closed, closed_wall))
    out("OK input-queues 0.1 s after the close: %s" % (queues or "none"))
    logs = os.path.join(os.environ.get("XDG_DATA_HOME", ""), "NimbrelByFarrowby")
    ended, why = server_end(os.path.join(logs, "NimbrelByFarrowby.log"))
    if ended is None:
        out("OK input-end %s" % why)
    else:
        # The log's clock is the wall clock, in milliseconds.
        late = sum(1 for w in presses if w - closed > ended - closed_wall + 0.001)
        out("OK input-end the program closed the viewer's connection %.3f s after the close"
            " (%s); presses after that: %d" % (ended - closed_wall, why, late))
    if own.logs:
        for name in os.listdir(logs):
            shutil.copy(os.path.join(logs, name), own.logs)
    return 0


def main():
    if sys.argv[1:] == ["--record"]:
        return record()
    p = argparse.ArgumentParser(add_help=False)
    p.add_argument("--events", type=int, default=20000)
    p.add_argument("--quiet", type=float, default=3)
    p.add_argument("--max-wait", type=float, default=60)
    p.add_argument("--logs")
    own, rest = p.parse_known_args()
    return psk_client.main(rest, lambda t, core, out: flood_and_close(own, t, core, out))


if __name__ == "__main__":
    sys.exit(main())
