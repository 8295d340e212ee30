#!/usr/bin/python3
"""The project's test viewer, which after its picture moves one file up and down through the
session's file-operations relay: "SFops" extension messages out, "CFops" in.

    session_ft_viewer.py --file PATH [--rounds N] [--wait-windows]
                         [--rewrite NAME --rewrite-signal PREFIX] <psk_client.py arguments>

Each round uploads the file into the home folder the helper serves, downloads it back, checks
it byte for byte and removes it, printing "OK upload BYTES SECONDS" and "OK download BYTES
SECONDS". Downloads grant the next window at half of the last, as the helper does for uploads;
with --wait-windows only once the whole window has arrived.

With --rewrite, first the home folder's file NAME is downloaded while the host rewrites it:
once the first MiB has arrived the viewer creates PREFIX.go and takes no more until PREFIX.done
exists, which whoever rewrites the file creates then. That download must end with the sender's
error "File changed while it was sent" before the whole file came ("OK rewritten download ...");
a file taken as complete fails, and where PREFIX.old and PREFIX.new hold the two contents, the
line says which parts of each it was made of.
"""

import argparse
import hashlib
import os
import sys
import time

CHANGED = "File changed while it was sent"

here = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [os.path.join(here, "../kdcore/libs/rfbsec/tests"),
                os.path.join(here, "../libs/fops/tests")]
import fops_client  # noqa: E402
import psk_client  # noqa: E402


class ExtensionChannel:
    """fops_client's channel, carried in RFB extension messages of a joined session."""

    def __init__(self, t, core, out):
        self.t, self.core, self.out = t, core, out
        self.notes = []

    def send(self, name, body):
        assert name == b"fops", name
        self.t.write_msg(psk_client.MSG_EXTENSION, psk_client.extension_msg("SFops", body))

    def recv(self):
        while True:
            mtype, body = psk_client.read_server(self.t, self.core, self.out)
            if mtype == psk_client.MSG_EXTENSION and body[1:1 + body[0]] == b"CFops":
                return b"fops", body[1 + body[0]:]


def made_of(data, prefix):
    """Which runs of data match the file PREFIX.old and which PREFIX.new, e.g. "old 0-1048576,
    new 1048576-4194304", or "" without both files."""
    try:
        with open(prefix + ".old", "rb") as f:
            old = f.read()
        with open(prefix + ".new", "rb") as f:
            new = f.read()
    except FileNotFoundError:
        return ""
    runs = []
    for pos in range(0, len(data), 65536):
        part = data[pos:pos + 65536]
        which = ("old" if part == old[pos:pos + len(part)] else
                 "new" if part == new[pos:pos + len(part)] else "neither")
        if runs and runs[-1][0] == which:
            runs[-1][2] = pos + len(part)
        else:
            runs.append([which, pos, pos + len(part)])
    return ", ".join("%s %d-%d" % tuple(r) for r in runs)


def rewritten_download(own, c, home, id_, out):
    """Downloads a file that the host rewrites after its first MiB (see --rewrite)."""
    path = home + "/" + own.rewrite if home else own.rewrite
    go, done = own.rewrite_signal + ".go", own.rewrite_signal + ".done"

    def hold(received):
        if received < 1048576 or os.path.exists(go):
            return
        open(go, "w").close()
        deadline = time.monotonic() + 60
        while not os.path.exists(done):
            assert time.monotonic() < deadline, "the host did not rewrite the file in 60 s"
            time.sleep(0.01)

    start = time.monotonic()
    e, error, back = c.download(id_, path, ahead=True, progress=hold)
    seconds = time.monotonic() - start
    got = len(back or b"")
    assert os.path.exists(go), "the download ended before the first MiB: %s" % (error,)
    if error == fops_client.OK:
        out("FAIL rewritten download kept as complete: %d bytes in %.6f s; %s" %
            (got, seconds, made_of(back, own.rewrite_signal) or "no copies to compare with"))
        return 1
    assert error[0] == CHANGED and got < e["size"], (error, got, e["size"])
    out("OK rewritten download: %s after %d of %d bytes in %.6f s" %
        (error[0], got, e["size"], seconds))
    return 0


def transfers(own, t, core, out):
    t.sock.settimeout(300)
    with open(own.file, "rb") as f:
        data = f.read()
    digest = hashlib.sha256(data).digest()
    c = fops_client.Client(ExtensionChannel(t, core, out))
    home = c.init()["home"]
    if own.rewrite and rewritten_download(own, c, home, 2 * own.rounds + 1, out):
        return 1
    name = "session-ft-%d.bin" % os.getpid()
    path = home + "/" + name if home else name
    for round_ in range(own.rounds):
        start = time.monotonic()
        c.upload(2 * round_ + 1, name, data, home)
        out("OK upload %d %.6f" % (len(data), time.monotonic() - start))
        start = time.monotonic()
        _, error, back = c.download(2 * round_ + 2, path, ahead=not own.wait_windows)
        seconds = time.monotonic() - start
        assert error == fops_client.OK, error
        assert hashlib.sha256(back).digest() == digest, "the downloaded file differs"
        out("OK download %d %.6f" % (len(back), seconds))
        assert c.delete(path) == fops_client.OK
    return 0


def arguments():
    """This viewer's own arguments; the rest go to psk_client.py."""
    p = argparse.ArgumentParser(add_help=False)
    p.add_argument("--file", required=True)
    p.add_argument("--rounds", type=int, default=1)
    p.add_argument("--wait-windows", action="store_true")
    p.add_argument("--rewrite")
    p.add_argument("--rewrite-signal")
    return p


def main():
    own, rest = arguments().parse_known_args()
    return psk_client.main(rest, lambda t, core, out: transfers(own, t, core, out))


if __name__ == "__main__":
    sys.exit(main())
