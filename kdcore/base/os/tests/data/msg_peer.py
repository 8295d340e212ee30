#!/usr/bin/env python3
"""Speaks the named-message framing byte for byte over a local socket: argv[1] is its path."""
import socket
import struct
import sys


def frames(body, cut):
    """The body as frames: a two-byte header (bit 15: last frame) before each piece."""
    out = b""
    pieces = [body[:cut], body[cut:]] if cut else [body]
    for i, piece in enumerate(pieces):
        last = 0x8000 if i == len(pieces) - 1 else 0
        out += struct.pack(">H", last | len(piece)) + piece
    return out


def message(name, fields=b"", cut=0):
    name = name.encode()
    return frames(bytes([len(name)]) + name + fields, cut)


def read_exact(sock, n):
    data = b""
    while len(data) < n:
        chunk = sock.recv(n - len(data))
        if not chunk:
            raise EOFError("peer closed")
        data += chunk
    return data


def read_message(sock):
    body = b""
    while True:
        (header,) = struct.unpack(">H", read_exact(sock, 2))
        body += read_exact(sock, header & 0x7FFF)
        if header & 0x8000:
            break
    n = body[0]
    return body[1 : 1 + n].decode(), body[1 + n :]


def main():
    sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    sock.connect(sys.argv[1])
    text = b"hello from python"
    # The name and half of the string in one frame, the rest in a second.
    sock.sendall(message("echo", struct.pack(">I", len(text)) + text, cut=9))
    name, fields = read_message(sock)
    assert name == "echoed", name
    (length,) = struct.unpack(">I", fields[:4])
    assert fields[4 : 4 + length] == text, fields

    sock.sendall(message("zzz"))
    name, fields = read_message(sock)
    assert name == "badMsg", name
    assert fields == b"\x03zzz", fields

    sock.sendall(message("quit"))
    print("python peer ok")


if __name__ == "__main__":
    try:
        main()
    except Exception as e:  # report to the test
        print("python peer failed: %r" % (e,))
        sys.exit(1)
