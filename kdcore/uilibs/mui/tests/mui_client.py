#!/usr/bin/python3
"""An automation client: sends command lines to the channel, prints each reply's body in hex.
Other scripts import its Channel.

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


class Channel:
    """One connection to the channel; command() gives a reply's body. OSError when it cannot be
    opened; EOFError when the server ends the connection."""

    def __init__(self, path):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.connect(path)
        self.reader = self.sock.makefile("rb")

    def send(self, data):
        self.sock.sendall(data)

    def reply(self, command):
        body = b""
        first = True
        while True:
            line = self.reader.readline()
            if not line.endswith(b"\n"):
                raise EOFError
            if line == b"\n":
                if first and command.split(" ")[0] in NEVER_EMPTY:
                    body = line
                    first = False
                    continue
                return body
            body += line
            first = False

    def command(self, line):
        self.send(line.encode() + b"\n")
        return self.reply(line)


def main():
    path, args = sys.argv[1], sys.argv[2:]
    together = "--together" in args
    nobody = "--as-nobody" in args
    commands = [a for a in args if a not in ("--together", "--as-nobody")]
    if nobody:
        os.setgroups([])
        os.setgid(65534)
        os.setuid(65534)
    try:
        channel = Channel(path)
    except OSError:
        print("refused", flush=True)
        return

    def reply(command):
        try:
            print(channel.reply(command).hex(), flush=True)
        except EOFError:
            print("closed", flush=True)
            sys.exit(0)

    if together:
        channel.send(b"".join(c.encode() + b"\n" for c in commands))
        for c in commands:
            reply(c)
        # One command in two writes: the server waits for its end.
        channel.send(b"vers")
        time.sleep(0.05)
        channel.send(b"ion\n")
        reply("version")
        return
    for c in commands:
        channel.send(c.encode() + b"\n")
        reply(c)


if __name__ == "__main__":
    main()
