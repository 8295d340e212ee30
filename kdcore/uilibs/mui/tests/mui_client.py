#!/usr/bin/python3
"""An automation client: sends command lines to the channel, prints each reply's body in hex.

mui_client.py <socket> [--together] [--as-nobody] <command>...

A reply is its body's lines and one empty line more. The bodies of "dialogs", "listitems" and
"checklayout" are never empty (nothing to say is a lone empty line), so there a first empty
line is the body. Prints "refused" when the channel cannot be opened, "closed" when the server
ends the connection.
"""
import os
import socket
import sys
import time

NEVER_EMPTY = {"dialogs", "listitems", "checklayout"}


def main():
    path, args = sys.argv[1], sys.argv[2:]
    together = "--together" in args
    nobody = "--as-nobody" in args
    commands = [a for a in args if a not in ("--together", "--as-nobody")]
    if nobody:
        os.setgroups([])
        os.setgid(65534)
        os.setuid(65534)
    sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    try:
        sock.connect(path)
    except OSError:
        print("refused", flush=True)
        return
    reader = sock.makefile("rb")

    def reply(command):
        body = b""
        first = True
        while True:
            line = reader.readline()
            if not line.endswith(b"\n"):
                print("closed", flush=True)
                sys.exit(0)
            if line == b"\n":
                if first and command.split(" ")[0] in NEVER_EMPTY:
                    body = line
                    first = False
                    continue
                print(body.hex(), flush=True)
                return
            body += line
            first = False

    if together:
        sock.sendall(b"".join(c.encode() + b"\n" for c in commands))
        for c in commands:
            reply(c)
        # One command in two writes: the server waits for its end.
        sock.sendall(b"vers")
        time.sleep(0.05)
        sock.sendall(b"ion\n")
        reply("version")
        return
    for c in commands:
        sock.sendall(c.encode() + b"\n")
        reply(c)


main()
