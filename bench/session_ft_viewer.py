#!/usr/bin/python3
"""The project's test viewer, which after its picture moves one file up and down through the
session's file-operations relay: "SFops" extension messages out, "CFops" in.

    session_ft_viewer.py --file PATH [--rounds N] [--wait-windows] <psk_client.py arguments>

Each round uploads the file into the home folder the helper serves, downloads it back, checks
it byte for byte and removes it, printing "OK upload BYTES SECONDS" and "OK download BYTES
SECONDS". Downloads grant the next window at half of the last, as the helper does for uploads;
with --wait-windows only once the whole window has arrived.
"""

import argparse
import hashlib
import os
import sys
import time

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


def transfers(own, t, core, out):
    t.sock.settimeout(300)
    with open(own.file, "rb") as f:
        data = f.read()
    digest = hashlib.sha256(data).digest()
    c = fops_client.Client(ExtensionChannel(t, core, out))
    home = c.init()["home"]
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


def main():
    p = argparse.ArgumentParser(add_help=False)
    p.add_argument("--file", required=True)
    p.add_argument("--rounds", type=int, default=1)
    p.add_argument("--wait-windows", action="store_true")
    own, rest = p.parse_known_args()
    return psk_client.main(rest, lambda t, core, out: transfers(own, t, core, out))


if __name__ == "__main__":
    sys.exit(main())
