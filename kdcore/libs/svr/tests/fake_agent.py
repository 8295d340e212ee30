"""A faulty desktop agent for the agent-channel tests.

Runs on one end of a Unix socket (descriptor argv[1]): reads the server's 8-byte preamble,
passes the version check, announces a 64x48 screen and then sends the faulty message of the
scenario argv[2]. It stays until the server closes the connection.
"""

import array
import fcntl
import os
import socket
import struct
import sys

sock = socket.socket(fileno=int(sys.argv[1]))
scenario = sys.argv[2]


def read_exactly(n):
    data = b""
    while len(data) < n:
        chunk = sock.recv(n - len(data))
        if not chunk:
            sys.exit(0)
        data += chunk
    return data


def send(name, body=b"", fds=()):
    payload = bytes([len(name)]) + name.encode() + body
    frames = b""
    while len(payload) > 32766:
        frames += struct.pack(">H", 32766) + payload[:32766]
        payload = payload[32766:]
    frames += struct.pack(">H", 0x8000 | len(payload)) + payload
    ancillary = [(socket.SOL_SOCKET, socket.SCM_RIGHTS, array.array("i", fds))] if fds else []
    sock.sendmsg([frames], ancillary)


def rect(x1, y1, x2, y2):
    return struct.pack(">iiii", x1, y1, x2, y2)


RGB888 = bytes([32, 24, 0, 1, 0, 255, 0, 255, 0, 255, 16, 8, 0, 0, 0, 0])


def memfd(size, sealed):
    fd = os.memfd_create("fake", os.MFD_ALLOW_SEALING)
    os.ftruncate(fd, size)
    if sealed:
        fcntl.fcntl(fd, fcntl.F_ADD_SEALS, fcntl.F_SEAL_SHRINK | fcntl.F_SEAL_GROW)
    return fd


def set_pixel_buffer(size, sealed):
    # The descriptor is the first this connection carries: its token is 1.
    fd = memfd(size, sealed)
    send("setPixelBuffer", RGB888 + rect(0, 0, 64, 48) + struct.pack(">IB", 64, 1)
         + struct.pack(">IQ", size, 1), [fd])


read_exactly(8)
send("init", struct.pack(">I", 0x7CCA9ECC))
send("initRectAndPf", rect(0, 0, 64, 48) + RGB888)

if scenario == "good":
    set_pixel_buffer(64 * 48 * 4, True)
elif scenario == "oversize":
    send("closeClients", struct.pack(">I", 5000) + b"x" * 5000 + b"\x04Busy" + struct.pack(">I", 4))
elif scenario == "blobcount":
    send("serverCutText", struct.pack(">I", 0x80000005) + b"hello")
elif scenario == "cursorcount":
    send("setCursorImage", b"\x01" + bytes([32, 32, 0, 1, 0, 255, 0, 255, 0, 255, 16, 8, 0, 24, 0, 255])
         + rect(0, 0, 4, 4) + struct.pack(">iI", 128, 63) + b"\x00" * 63)
elif scenario == "stride":
    send("setPixelBuffer", RGB888 + rect(0, 0, 64, 48) + struct.pack(">IB", 63, 0))
elif scenario == "smallshm":
    set_pixel_buffer(100, True)
elif scenario == "unsealed":
    set_pixel_buffer(64 * 48 * 4, False)
elif scenario == "regions":
    send("fbUpdate", struct.pack(">H", 3) + struct.pack(">hhhh", 0, 0, 10, 10) + b"\x00" * 8)
else:
    sys.exit(2)

# Whatever the server makes of it, the connection's end is its answer.
while sock.recv(65536):
    pass
