#!/usr/bin/python3
# A TLS server for the TLS client's tests (Python's ssl module over OpenSSL). It listens on
# 127.0.0.1, prints its port, serves one connection by its mode and prints what it saw:
#   echo             returns what it reads until the client closes; then "echoed <n> <how>"
#   send <n>         sends n pattern bytes, waits for the client to close; then "sent <n>"
#   notify <n>       sends n pattern bytes and close_notify
#   truncate <n>     sends n pattern bytes and closes the TCP stream without close_notify
#   trailing <n>     sends n pattern bytes, close_notify, then plain bytes
#   count            reads until the client closes; then "count <n> <how>"
#   http <text>      answers one HTTP request with the text as body; then the request line
#   bulk <n>         serves connection after connection, sending n pattern bytes to each
# <how> is "notify" when the client sent close_notify, else "truncated".
import argparse
import socket
import ssl
import sys
import time

p = argparse.ArgumentParser()
p.add_argument("--cert", required=True)
p.add_argument("--key", required=True)
p.add_argument("--client-ca")
p.add_argument("mode", nargs="+")
a = p.parse_args()

ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
ctx.load_cert_chain(a.cert, a.key)
if a.client_ca:
    ctx.verify_mode = ssl.CERT_REQUIRED
    ctx.load_verify_locations(a.client_ca)

s = socket.socket()
s.bind(("127.0.0.1", 0))
s.listen(1)
print(s.getsockname()[1], flush=True)
if a.mode[0] == "bulk":
    chunk = bytes(i % 251 for i in range(65536))
    while True:
        raw, _ = s.accept()
        try:
            t = ctx.wrap_socket(raw, server_side=True)
            left = int(a.mode[1])
            while left > 0:
                left -= t.send(chunk[:min(left, len(chunk))])
            t.unwrap()
        except (ssl.SSLError, OSError):
            pass
        raw.close()
raw, _ = s.accept()
plain = raw.dup()  # for writing around the TLS layer
try:
    t = ctx.wrap_socket(raw, server_side=True)
except (ssl.SSLError, OSError) as e:
    print("handshake failed", flush=True)
    sys.exit(0)
if a.client_ca:
    subject = dict(x[0] for x in t.getpeercert()["subject"])
    print("client " + subject["commonName"], flush=True)

mode = a.mode[0]
n = int(a.mode[1]) if len(a.mode) > 1 and a.mode[1].isdigit() else 0
pattern = bytes(i % 251 for i in range(n))


def read_all(echo):
    total = 0
    how = "notify"
    while True:
        try:
            d = t.recv(65536)
        except (ssl.SSLEOFError, ConnectionResetError, ssl.SSLError):
            how = "truncated"
            break
        if not d:
            break
        total += len(d)
        if echo:
            t.sendall(d)
    return total, how


if mode == "echo":
    total, how = read_all(True)
    print(f"echoed {total} {how}", flush=True)
elif mode == "count":
    total, how = read_all(False)
    print(f"count {total} {how}", flush=True)
elif mode == "send":
    t.sendall(pattern)
    read_all(False)
    print(f"sent {n}", flush=True)
elif mode in ("notify", "trailing"):
    t.sendall(pattern)
    t.setblocking(False)
    try:
        t.unwrap()
    except (ssl.SSLError, OSError):
        pass
    if mode == "trailing":
        plain.sendall(b"plain bytes after the end")
    time.sleep(2)
elif mode == "http":
    head = b""
    while b"\r\n\r\n" not in head:
        d = t.recv(65536)
        if not d:
            break
        head += d
    body = " ".join(a.mode[1:]).encode()
    t.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " +
              str(len(body)).encode() + b"\r\nConnection: close\r\n\r\n" + body)
    print(head.split(b"\r\n")[0].decode(), flush=True)
    try:
        t.unwrap()
    except (ssl.SSLError, OSError):
        pass
elif mode == "truncate":
    t.sendall(pattern)
    plain.shutdown(socket.SHUT_RDWR)
    time.sleep(2)
