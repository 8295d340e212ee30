#!/usr/bin/python3
"""An RFB 5.0 and 6.0 viewer that takes the pre-shared-key road: cipher-suite offer with PSK
hints, X25519/X448 exchange mixed with both PSKs, the key schedule, digests and renegotiation of
the cipher core, AES-GCM records, the authentication result, ClientInit and ServerInit. With 6.0
the initialisations carry an SDP offer and answer; then pointer events of that version, the
encodings (with a cursor encoding the server's cursor message is read), renegotiations and
messages the version refuses can be sent, and the viewer can stay until the server hangs up.

Connects with --connect HOST:PORT or uses an inherited socket with --fd N. Prints one line per
step ("OK <step>", "CLOSE <text>" when the server closes with a message, followed by
"CLOSE-FLAGS <first> <second> <reason>" with what the message carries after its text, "EOF" when
it just hangs up) and ends with status 0 when the requested road was completed."""

import argparse
import hashlib
import os
import select
import socket
import struct
import sys
import time
import zlib

from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.asymmetric import x448, x25519
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
from cryptography.hazmat.primitives.kdf.hkdf import HKDF

MSG_AUTH = 6
MSG_ENABLE_EXTENSION = 17
MSG_EXTENSION = 18
MSG_SERVERINIT = 16
MSG_CLOSE = 19
MSG_SYNC = 20
MSG_SECINIT = 21
MSG_KEY = 22
MSG_SECEXCHANGE = 23
MSG_REINIT = 25
MSG_CURSOR = 26
CURSOR_ENCODINGS = (-239, -314)


class Closed(Exception):
    def __init__(self, text, detail=None):
        super().__init__(text)
        self.detail = detail

    def report(self, out):
        out(str(self))
        if self.detail:
            out(self.detail)


def u16(v):
    return struct.pack(">H", v)


def u32(v):
    return struct.pack(">I", v)


def kdf(hash_bits, salt, ikm, info, length):
    algo = hashes.SHA512() if hash_bits == 512 else hashes.SHA256()
    return HKDF(algorithm=algo, length=length, salt=salt, info=info).derive(ikm)


def incr_nonce(nonce, by=1):
    n = int.from_bytes(nonce, "little") + by
    return (n % (1 << 96)).to_bytes(12, "little")


class Transport:
    """Raw socket bytes, with AES-GCM records in either direction once keyed."""

    def __init__(self, sock, trace):
        self.sock = sock
        self.raw = bytearray()
        self.plain = bytearray()
        self.rx = None  # (AESGCM, nonce)
        self.tx = None
        self.trace = trace
        self.tamper_next_tag = False

    def _fill_raw(self, n):
        while len(self.raw) < n:
            try:
                data = self.sock.recv(262144)
            except ConnectionResetError:
                data = b""
            if not data:
                raise Closed("EOF")
            self.raw += data

    # Buffers are bytearrays taken from the front, so that a large message costs no more copies
    # than a small one.
    def _take_raw(self, n):
        self._fill_raw(n)
        out = bytes(self.raw[:n])
        del self.raw[:n]
        return out

    def read(self, n):
        if self.rx is None:
            return self._take_raw(n)
        while len(self.plain) < n:
            hdr = self._take_raw(2)
            length = struct.unpack(">H", hdr)[0]
            body = self._take_raw(length + 16)
            aes, nonce = self.rx
            self.plain += aes.decrypt(nonce, body, hdr)
            self.rx = (aes, incr_nonce(nonce))
        out = bytes(self.plain[:n])
        del self.plain[:n]
        return out

    def write(self, data):
        if self.tx is None:
            self.sock.sendall(data)
            return
        out = []
        for i in range(0, len(data), 8192):
            chunk = data[i:i + 8192]
            aes, nonce = self.tx
            hdr = u16(len(chunk))
            sealed = aes.encrypt(nonce, chunk, hdr)
            if self.tamper_next_tag:
                sealed = sealed[:-1] + bytes([sealed[-1] ^ 1])
                self.tamper_next_tag = False
            out += (hdr, sealed)
            self.tx = (aes, incr_nonce(nonce))
        self.sock.sendall(b"".join(out))

    def write_raw_record(self, length, body):
        """A record header claiming length plaintext bytes, then body as it is."""
        self.sock.sendall(u16(length) + body)

    def read_msg(self):
        payload = bytearray()
        while True:
            hdr = struct.unpack(">H", self.read(2))[0]
            payload += self.read(hdr & 0x7FFF)
            if hdr & 0x8000:
                break
        mtype = struct.unpack(">H", payload[:2])[0]
        return mtype, bytes(payload[2:])

    def write_msg(self, mtype, body):
        payload = memoryview(u16(mtype) + body)
        frames = []
        chunks = [payload[i:i + 32766] for i in range(0, len(payload), 32766)] or [b""]
        for i, c in enumerate(chunks):
            last = 0x8000 if i == len(chunks) - 1 else 0
            frames += (u16(len(c) | last), c)
        self.write(b"".join(frames))


def close_text(body):
    n = body[0]
    return body[1:1 + n].decode("utf-8", "replace")


def close_detail(body):
    """The two flags and the reason name that follow the text (a short message repeats the
    first flag and names no reason); None when the text is all there is."""
    rest = body[1 + body[0]:]
    if not rest:
        return None
    first = rest[0]
    second = rest[1] if len(rest) > 1 else first
    reason = rest[3:3 + rest[2]].decode("utf-8", "replace") if len(rest) > 2 else ""
    return "CLOSE-FLAGS %d %d %s" % (first, second, reason)


def extension_msg(name, payload=b""):
    return bytes([len(name)]) + name.encode() + payload


class Core:
    """The cipher core, for the client end."""

    def __init__(self, suite, transport, client_cookie, server_cookie, transcript):
        self.suite = suite
        self.hash_bits = 512 if suite & 7 == 3 else 256
        self.key_len = 32 if suite & 7 == 3 else 16
        self.t = transport
        self.own = client_cookie
        self.peer = server_cookie
        self.incoming_own = client_cookie
        self.transcript = transcript
        self.initial = True
        self.state = 2
        self.digest_expected = False
        self.in_master = self.out_master = None
        self.in_count = self.out_count = 0
        self.session_id = None
        self.tamper_digest = False
        self.initiate_after_digest = False

    def block(self, own):
        return own + self.peer  # client cookie first

    def establish(self, secret, values):
        self.transcript += values
        self.out_master = kdf(self.hash_bits, b"RfbMasterSecret", secret, self.block(self.own), 48)
        self.in_master = self.out_master
        self.session_id = kdf(self.hash_bits, b"RfbSessionId", self.out_master,
                              self.block(self.own), 32)

    def keys(self, outgoing):
        label = b"RfbClientKeyingMaterial" if outgoing else b"RfbServerKeyingMaterial"
        count = self.out_count if outgoing else self.in_count
        master = self.out_master if outgoing else self.in_master
        own = self.own if outgoing else self.incoming_own
        km = kdf(self.hash_bits, label + u32(count), master, self.block(own) + self.session_id,
                 self.key_len + 12)
        return AESGCM(km[:self.key_len]), km[self.key_len:]

    def digest(self, own_side):
        if own_side:
            return kdf(self.hash_bits, b"RfbClientDigest" + u32(self.out_count), self.out_master,
                       self.block(self.own) + self.transcript, 32)
        return kdf(self.hash_bits, b"RfbServerDigest" + u32(self.in_count), self.in_master,
                   self.block(self.incoming_own) + self.transcript, 32)

    def new_master(self, old, own):
        return kdf(self.hash_bits, b"RfbMasterSecret", old, self.block(own) + self.session_id, 48)

    def send_step(self, nonce, final):
        body = bytes([0, 1 if nonce else 0, 1 if final else 0]) + (nonce or b"")
        self.t.write_msg(MSG_KEY, body)

    def send_final(self, nonce):
        self.send_step(nonce, True)
        self.t.tx = self.keys(True)
        d = self.digest(True)
        if self.tamper_digest:
            d = bytes([d[0] ^ 1]) + d[1:]
        self.t.write_msg(MSG_KEY, bytes([2]) + d)

    def initiate(self):
        assert self.state == 0
        self.own = os.urandom(32)
        self.state = 1
        self.send_step(self.own, False)

    def process_key(self, body):
        """A subtype-0 message from the server; switches incoming keys when a digest follows."""
        assert body[0] == 0, body[0]
        has_nonce, final = body[1], body[2]
        if has_nonce:
            self.peer = body[3:35]
        s = self.state
        if s == 0 and has_nonce and not final:  # A
            self.own = os.urandom(32)
            self.out_master = self.new_master(self.out_master, self.own)
            self.out_count = 0
            self.send_final(self.own)
            self.state = 2
        elif s == 1 and has_nonce and final:  # B
            self.incoming_own = self.own
            self.out_master = self.new_master(self.out_master, self.own)
            self.out_count = 0
            self.in_master = self.new_master(self.in_master, self.incoming_own)
            self.in_count = 0
            self.send_final(None)
            self.state = 0
        elif s == 1 and has_nonce and not final:  # C
            self.out_master = self.new_master(self.out_master, self.own)
            self.out_count = 0
            self.send_final(None)
            self.state = 2
        elif s == 2 and not has_nonce and final:  # D
            self.incoming_own = self.own
            if not self.initial:
                self.in_master = self.new_master(self.in_master, self.incoming_own)
                self.in_count = 0
            self.state = 0
        else:
            raise AssertionError("bad key exchange sequence %d %d %d" % (s, has_nonce, final))
        self.digest_expected = bool(final)
        if final:
            self.t.rx = self.keys(False)

    def verify(self, body):
        assert body[0] == 2 and len(body) >= 33
        expected = self.digest(False)
        self.transcript = b""
        if body[1:33] != expected:
            raise AssertionError("server digest mismatch")
        self.initial = False
        self.digest_expected = False
        if self.initiate_after_digest and self.state == 0:
            self.initiate_after_digest = False
            self.initiate()


def cut_hint_name(name, limit=31):
    """The name cut back to at most limit bytes without splitting a UTF-8 character; a byte that
    starts no character counts alone."""
    if len(name) <= limit:
        return name
    pos = 0
    while True:
        step = 1
        for n in (2, 3, 4):
            try:
                if pos + n <= len(name) and len(name[pos:pos + n].decode("utf-8")) == 1:
                    step = n
                    break
            except UnicodeDecodeError:
                pass
        if pos + step > limit:
            return name[:pos]
        pos += step


def read_server(t, core, out):
    """The next message that is not a key message or a keep-alive handled here; closes raise
    Closed."""
    while True:
        msg = read_one(t, core, out)
        if msg is not None:
            return msg


def read_one(t, core, out):
    """The next message, or None when it was a key message or a keep-alive, handled here; closes
    raise Closed."""
    mtype, body = t.read_msg()
    if mtype == MSG_CLOSE:
        raise Closed("CLOSE " + close_text(body), close_detail(body))
    if mtype == MSG_SYNC and body[4:5] == b"\x00":
        # The server's keep-alive wants its answer, in whatever phase it comes (a server
        # waiting for the user's confirmation sends them before the authentication result).
        t.write_msg(MSG_SYNC, body[:4] + b"\x01")
        return None
    if mtype == MSG_KEY and core is not None:
        if core.digest_expected:
            core.verify(body)
            out("OK server-digest")
            return None
        core.process_key(body)
        return None
    return mtype, body


def viewer_offer(version, size=None):
    """Audio and video sections, bundled; padded with a session attribute to size bytes."""
    head = "v=0\r\no=- 77 %d IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\n" % version
    body = ("a=group:BUNDLE a v\r\n"
            "m=audio 9 RTP/AVPF 111\r\na=mid:a\r\na=rtpmap:111 opus/48000/2\r\n"
            "a=recvonly\r\na=rtcp-mux\r\n"
            "m=video 9 RTP/AVPF 96\r\na=mid:v\r\na=rtpmap:96 RFB/90000\r\n"
            "a=rtcp-fb:* nack\r\na=recvonly\r\na=rtcp-mux\r\n")
    if size is not None:
        pad = size - len(head) - len(body) - len("a=x-pad:\r\n")
        assert pad >= 0, size
        head += "a=x-pad:" + "p" * pad + "\r\n"
    text = (head + body).encode()
    assert size is None or len(text) == size
    return text


def sdp_string(text):
    return u32(len(text)) + text


def read_sdp(body):
    n = struct.unpack(">I", body[:4])[0]
    return body[4:4 + n].decode()


def media_kinds(sdp):
    return ",".join(line[2:].split(" ")[0] for line in sdp.split("\r\n") if line.startswith("m="))


def sync(t, core, out, ident):
    t.write_msg(MSG_SYNC, u32(ident) + b"\x00")
    while True:
        mtype, body = read_server(t, core, out)
        if mtype == MSG_SYNC and struct.unpack(">I", body[:4])[0] == ident:
            out("OK sync %08x" % ident)
            return


def run_v6(args, t, core, out):
    t.write_msg(MSG_SERVERINIT, b"\x01" + sdp_string(viewer_offer(1, args.sdp_size)))
    mtype, body = read_server(t, core, out)
    while mtype != MSG_SERVERINIT:
        mtype, body = read_server(t, core, out)
    name_len = body[0]
    assert body[1 + name_len] == 0, body
    answer = read_sdp(body[2 + name_len:])
    out("OK answer " + media_kinds(answer))
    for p in args.pointer or []:
        x, y, mask, rel = (int(v) for v in p.split(","))
        t.write_msg(5, struct.pack(">iiIB", x, y, mask, rel))
    if args.encodings:
        encs = [int(e) for e in args.encodings.split(",")]
        t.write_msg(2, b"\x00" + u16(len(encs)) + b"".join(struct.pack(">i", e) for e in encs))
        if any(e in CURSOR_ENCODINGS for e in encs):
            mtype, body = read_server(t, core, out)
            while mtype != MSG_CURSOR:
                mtype, body = read_server(t, core, out)
            x1, y1, x2, y2, enc = struct.unpack(">iiiiI", body[:20])
            out("OK cursor %d,%d,%d,%d enc %d bytes %d" % (x1, y1, x2, y2, enc, len(body) - 20))
    if args.reinit:
        t.write_msg(MSG_REINIT, b"\x01" + sdp_string(viewer_offer(2)))
        mtype, body = read_server(t, core, out)
        while mtype != MSG_REINIT:
            mtype, body = read_server(t, core, out)
        assert body[0] == 0 and body[1] == 0, body[:2]
        out("OK reinit-answer " + media_kinds(read_sdp(body[2:])))
    if args.send_type is not None:
        # SetPixelFormat (padding and a format) or FramebufferUpdateRequest.
        t.write_msg(args.send_type, bytes(19) if args.send_type == 0 else bytes(9))
    sync(t, core, out, 0x1234)
    if args.linger:
        linger(t, core, out)
    return 0


def linger(t, core, out):
    """Reads until the server hangs up, printing how it did."""
    try:
        while True:
            read_server(t, core, out)
    except Closed as e:
        e.report(out)


def type_keys(args, t, core, out):
    """Presses and releases the letters a to z in turn until args.keys key events have gone, one
    pair each args.key_interval seconds, meanwhile answering what the server sends."""
    for i in range(args.keys):
        t.write_msg(4, bytes([1 - i % 2, 0, 0]) + u32(0x61 + i // 2 % 26))
        if args.key_interval and i % 2:
            end = time.monotonic() + args.key_interval
            while (left := end - time.monotonic()) > 0:
                if select.select([t.sock], [], [], left)[0]:
                    read_one(t, core, out)
    out("OK keys %d" % args.keys)


def psk_hash(client_psk, server_psk):
    return hashlib.sha256(u16(len(client_psk)) + client_psk + u16(len(server_psk)) +
                          server_psk).digest()


def run(args, t, out, then=None):
    """The road to ServerInit and what the arguments ask for after it; then, when given, is
    called last with (transport, core, out) and its result is the status."""
    greeting = t.read(12)
    out("OK server-version " + greeting.decode().strip())
    offered = [int(x) for x in greeting[4:11].decode().split(".")]
    asked = [int(x) for x in args.version.split(".")]
    if asked[0] > offered[0]:
        # A server whose path carries no datagrams offers 5.0: take it without a word.
        args.version = "%d.%d" % tuple(offered)
    t.write(("RFB %03d.%03d\n" % tuple(int(x) for x in args.version.split("."))).encode())

    client_psk = bytes.fromhex(args.client_psk)
    server_psk = bytes.fromhex(args.server_psk)
    suites = [int(s, 0) for s in args.suites.split(",")]
    hints = []
    if args.hint != "none":
        if args.hint == "good":
            value = psk_hash(client_psk, server_psk)
        elif args.hint == "swapped":
            value = psk_hash(server_psk, client_psk)
        else:
            value = bytes(32)
        hint_suites = [int(s, 0) for s in args.hint_suites.split(",")] if args.hint_suites \
            else suites
        hints.append((b"pskhash-sha256", value, hint_suites))
    if args.extra_hint_name is not None:
        # A hint the server carries without reading: its name as raw bytes, whatever they are.
        hints.append((bytes.fromhex(args.extra_hint_name), b"\x01", suites))
    def hint_list(cut):
        out = u16(len(hints))
        for name, value, hs in hints:
            if cut:
                name = cut_hint_name(name)
            out += bytes([len(name)]) + name + u16(len(value)) + value + u16(len(hs)) + \
                b"".join(u16(s) for s in hs)
        return out
    # The hints go as they are; the transcript carries the names as the server keeps them.
    hint_bytes = hint_list(cut=True)
    suite_bytes = u16(len(suites)) + b"".join(u16(s) for s in suites)
    client_cookie = os.urandom(32)
    t.write_msg(MSG_SECINIT, client_cookie + suite_bytes + bytes([args.prefer_client]) +
                hint_list(cut=False))

    mtype, body = read_server(t, None, out)
    assert mtype == MSG_SECINIT, mtype
    server_cookie, suite = body[:32], struct.unpack(">H", body[32:34])[0]
    out("OK suite 0x%04x" % suite)
    major, minor = (int(x) for x in args.version.split("."))
    transcript = u32(major) + u32(minor) + suite_bytes + bytes([args.prefer_client]) + \
        hint_bytes + u32(offered[0]) + u32(offered[1]) + u16(suite)

    mtype, body = read_server(t, None, out)
    assert mtype == MSG_SECEXCHANGE, mtype
    curve448 = bool(suite & 0x0800)
    size = 56 if curve448 else 32
    assert body[0] == size and len(body) >= 1 + size, body[:1]
    server_pub = body[1:1 + size]
    if curve448:
        priv = x448.X448PrivateKey.generate()
        z = priv.exchange(x448.X448PublicKey.from_public_bytes(server_pub))
    else:
        priv = x25519.X25519PrivateKey.generate()
        z = priv.exchange(x25519.X25519PublicKey.from_public_bytes(server_pub))
    from cryptography.hazmat.primitives import serialization
    own_pub = priv.public_key().public_bytes(serialization.Encoding.Raw,
                                             serialization.PublicFormat.Raw)
    t.write_msg(MSG_SECEXCHANGE, bytes([size]) + own_pub)
    out("OK public-value %d" % size)

    ikm = u16(len(z)) + z + u16(len(client_psk)) + client_psk + u16(len(server_psk)) + server_psk
    core = Core(suite, t, client_cookie, server_cookie, transcript)
    core.establish(ikm, bytes([size]) + own_pub + bytes([size]) + server_pub)
    core.tamper_digest = args.tamper_digest
    core.send_final(None)
    if args.bad_tag:
        t.tamper_next_tag = True
        t.write_msg(MSG_KEY, bytes([0, 0, 0]))
    if args.oversize:
        t.write_raw_record(20000, bytes(20000 + 16))
    # Crosses the request the server sends once it has verified this end's digest.
    core.initiate_after_digest = args.renegotiate == "simultaneous"

    mtype, body = read_server(t, core, out)
    if args.renegotiate in ("server", "simultaneous"):
        assert core.state == 0 and not core.initial
    assert mtype == MSG_AUTH, mtype
    assert body[:3] == b"\x00\x00\x00", body
    out("OK auth-complete")
    if args.renegotiate == "client":
        core.initiate()
    if major == 6:
        return run_v6(args, t, core, out)
    t.write_msg(MSG_SERVERINIT, b"\x01")
    mtype, body = read_server(t, core, out)
    while mtype != MSG_SERVERINIT:
        mtype, body = read_server(t, core, out)
    if args.renegotiate == "client":
        assert core.state == 0
    out("OK server-init %d" % len(body))
    if args.elevated:
        # The server answers the announcement with whether it runs as the service.
        t.write_msg(MSG_ENABLE_EXTENSION, extension_msg("Elevated", b"\x01"))
    if args.keys:
        type_keys(args, t, core, out)
    if args.sync:
        sync(t, core, out, 0x1234)
    if args.picture:
        status = picture(args, t, core, out, body)
        if status or then is None:
            return status
    if then is not None:
        return then(t, core, out)
    if args.linger:
        linger(t, core, out)
    return 0


def screen_file(path):
    """The picture of an XWD file (Xvfb's -fbdir screen) as rows of RGB bytes, or None while it
    cannot be read."""
    try:
        with open(path, "rb") as f:
            data = f.read()
    except OSError:
        return None
    fields = struct.unpack(">25I", data[:100])
    header, width, height = fields[0], fields[4], fields[5]
    byte_order, bpp, stride, ncolours = fields[7], fields[11], fields[12], fields[19]
    masks = fields[14:17]
    if bpp != 32:
        return None
    start = header + 12 * ncolours
    order = "<" if byte_order == 0 else ">"
    shifts = [(m & -m).bit_length() - 1 for m in masks]
    rows = []
    for y in range(height):
        line = data[start + y * stride:start + y * stride + width * 4]
        if len(line) < width * 4:
            return None
        px = struct.unpack("%s%dI" % (order, width), line)
        rows.append(bytes(b for v in px for b in
                          ((v & masks[0]) >> shifts[0], (v & masks[1]) >> shifts[1],
                           (v & masks[2]) >> shifts[2])))
    return rows


def write_png(path, width, rows):
    raw = b"".join(b"\0" + r for r in rows)

    def chunk(kind, body):
        return u32(len(body)) + kind + body + u32(zlib.crc32(kind + body) & 0xFFFFFFFF)

    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, len(rows), 8,
                                                                2, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(raw, 6)) + chunk(b"IEND", b"")
    with open(path + ".part", "wb") as f:
        f.write(png)
    os.replace(path + ".part", path)


class PictureServer:
    """Serves the latest picture on a loopback port as RFB 3.8 without security, in Raw, for a
    look with a stock viewer; a viewer's own pixel format is honoured."""

    def __init__(self, port, width, height):
        import threading
        self.width, self.height = width, height
        self.rows, self.version = None, 0
        self.changed = threading.Condition()
        self.listener = socket.create_server(("127.0.0.1", port))
        threading.Thread(target=self.accept, daemon=True).start()

    def show(self, rows):
        with self.changed:
            self.rows, self.version = rows, self.version + 1
            self.changed.notify_all()

    def accept(self):
        import threading
        while True:
            conn, _ = self.listener.accept()
            threading.Thread(target=self.serve, args=(conn,), daemon=True).start()

    def serve(self, conn):
        try:
            self.session(conn)
        except (OSError, struct.error, ValueError):
            pass
        finally:
            conn.close()

    def session(self, conn):
        f = conn.makefile("rb")

        def take(n):
            b = f.read(n)
            if len(b) < n:
                raise ValueError("closed")
            return b

        conn.sendall(b"RFB 003.008\n")
        take(12)
        conn.sendall(b"\x01\x01")
        take(1)
        conn.sendall(u32(0))
        take(1)
        pf = struct.pack(">BBBBHHHBBB3x", 32, 24, 0, 1, 255, 255, 255, 16, 8, 0)
        name = b"Nimbrel demo viewer"
        conn.sendall(struct.pack(">HH", self.width, self.height) + pf + u32(len(name)) + name)
        sent = 0
        while True:
            mtype = take(1)[0]
            if mtype == 0:
                pf = take(19)[3:]
            elif mtype == 2:
                n = struct.unpack(">xH", take(3))[0]
                take(4 * n)
            elif mtype == 3:
                incremental = take(9)[0]
                with self.changed:
                    while self.rows is None or (incremental and self.version == sent):
                        self.changed.wait()
                    rows, sent = self.rows, self.version
                conn.sendall(b"\x00\x00" + struct.pack(">HHHHHi", 1, 0, 0, self.width,
                                                         self.height, 0) + self.pixels(rows, pf))
            elif mtype == 4:
                take(7)
            elif mtype == 5:
                take(5)
            elif mtype == 6:
                take(struct.unpack(">3xI", take(7))[0])
            else:
                raise ValueError("message %d" % mtype)

    @staticmethod
    def pixels(rows, pf):
        bpp, _, big, _, rmax, gmax, bmax, rs, gs, bs = struct.unpack(">BBBBHHHBBB", pf[:13])
        fmt = (">" if big else "<") + {8: "B", 16: "H", 32: "I"}[bpp]
        out = bytearray()
        for row in rows:
            values = [(row[i] * rmax // 255) << rs | (row[i + 1] * gmax // 255) << gs |
                      (row[i + 2] * bmax // 255) << bs for i in range(0, len(row), 3)]
            out += struct.pack(fmt[0] + fmt[1] * len(values), *values)
        return bytes(out)


def picture(args, t, core, out, init):
    """Asks for the whole screen in Hextile (Raw as the fallback), decodes every rectangle with
    the project's decoder and keeps the picture as a PNG; with --expect, goes on with incremental
    updates until the picture equals that screen file (or --picture-timeout passes)."""
    import time
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                    "../../rfbenc/tests"))
    import rfb_decode
    width, height = struct.unpack(">HH", init[:4])
    bpp, _, big, _, rmax, gmax, bmax, rs, gs, bs = struct.unpack(">BBBBHHHBBB", init[4:17])
    size = bpp // 8
    fmt = (">" if big else "<") + {1: "B", 2: "H", 4: "I"}[size]
    fb = [[b"\0" * size] * width for _ in range(height)]
    # The cursor apart (its shape comes as a pseudo-rectangle), as the screen shows no pointer.
    t.write_msg(2, b"\x00" + u16(3) + struct.pack(">iii", 5, 0, -239))
    incremental = 0
    deadline = time.monotonic() + args.picture_timeout
    first = True
    matched = False
    server = None
    kinds = {}
    requested = None
    rows = None
    while True:
        if requested is None:
            t.write_msg(3, struct.pack(">HHHHBB", 0, 0, width, height, incremental, 0))
            requested, incremental = True, 1
        while True:
            # A quiet server leaves the picture as it is: compare it again meanwhile.
            if not t.plain and not t.raw and not select.select([t.sock], [], [], 0.5)[0]:
                break
            mtype, body = read_server(t, core, out)
            if mtype == 5:
                requested = None
                break
            if mtype == MSG_EXTENSION and body[1:1 + body[0]] == b"Elevated":
                out("OK elevated %d" % body[1 + body[0]])
            if mtype & 0x8000:
                kinds[mtype] = kinds.get(mtype, 0) + 1
            if mtype in (0x8000, 0x8005):
                x, y, w, h = struct.unpack(">HHHH", body[:8])
                p = rfb_decode.Payload(body[8:])
                decode = rfb_decode.decode_raw if mtype == 0x8000 else rfb_decode.decode_hextile
                for dy, row in enumerate(decode(p, size, w, h)):
                    fb[y + dy][x:x + w] = row
                if p.pos != len(p.data):
                    raise ValueError("%d bytes after a rectangle" % (len(p.data) - p.pos))
        if requested is None:
            # An update is complete: the picture in RGB.
            rows = []
            for row in fb:
                line = bytearray()
                for px in row:
                    v = struct.unpack(fmt, px)[0]
                    line += bytes(((v >> rs & rmax) * 255 // rmax,
                                   (v >> gs & gmax) * 255 // gmax,
                                   (v >> bs & bmax) * 255 // bmax))
                rows.append(bytes(line))
            write_png(args.picture, width, rows)
            if args.serve is not None:
                if server is None:
                    server = PictureServer(args.serve, width, height)
                    out("OK serving the picture on 127.0.0.1:%d" %
                        server.listener.getsockname()[1])
                server.show(rows)
            if first:
                out("OK picture %dx%d" % (width, height))
                first = False
        if rows is None:
            continue
        if args.expect and not matched:
            if rows == screen_file(args.expect):
                # With the wall clock's microseconds, for timing the road from outside.
                out("OK picture matches the screen %d" % int(time.time() * 1e6))
                matched = True
                if args.elevate:
                    # Without credentials; the server's answer is its close (or a failure).
                    t.write_msg(MSG_EXTENSION, extension_msg("Elevate", b"\x01"))
                    out("OK elevation requested")
            elif time.monotonic() > deadline:
                screen = screen_file(args.expect) or []
                diff = [(x // 3, y) for y, (a, b) in enumerate(zip(rows, screen))
                        for x in range(0, len(a), 3) if a[x:x + 3] != b[x:x + 3]]
                box = (min(d[0] for d in diff), min(d[1] for d in diff), max(d[0] for d in diff),
                       max(d[1] for d in diff)) if diff else None
                out("FAIL the picture differs from the screen in %d pixels %s, rectangles %s" %
                    (len(diff), box, kinds))
                return 1
        if not args.watch and not args.elevate and (matched or not args.expect):
            return 0


def parser():
    p = argparse.ArgumentParser()
    p.add_argument("--fd", type=int)
    p.add_argument("--connect")
    p.add_argument("--version", default="5.0")
    p.add_argument("--suites", default="0x0402")
    p.add_argument("--prefer-client", type=int, default=1)
    p.add_argument("--client-psk", required=True, help="this viewer's PSK (the server's peerPsk)")
    p.add_argument("--server-psk", required=True, help="the server's PSK (its myPsk)")
    p.add_argument("--hint", default="good", choices=["good", "wrong", "swapped", "none"])
    p.add_argument("--hint-suites")
    p.add_argument("--extra-hint-name", help="one more hint, its name in hexadecimal")
    p.add_argument("--tamper-digest", action="store_true")
    p.add_argument("--bad-tag", action="store_true")
    p.add_argument("--oversize", action="store_true")
    p.add_argument("--renegotiate", choices=["server", "client", "simultaneous"])
    p.add_argument("--keys", type=int, default=0,
                   help="5.0: after ServerInit, this many key events (letters pressed, released)")
    p.add_argument("--key-interval", type=float, default=0,
                   help="5.0: seconds between two keys, reading meanwhile (0: all at once)")
    p.add_argument("--sync", action="store_true", help="end with a sync round trip")
    p.add_argument("--sdp-size", type=int, help="6.0: the offer padded to this many bytes")
    p.add_argument("--pointer", action="append", help="6.0: a pointer event x,y,mask,relative")
    p.add_argument("--reinit", action="store_true", help="6.0: offer again after the answer")
    p.add_argument("--send-type", type=int, help="6.0: a message of this type after the answer")
    p.add_argument("--encodings", help="6.0: SetEncodings with these numbers (comma-separated)")
    p.add_argument("--linger", action="store_true",
                   help="at the end, read until the server hangs up (then status 0)")
    p.add_argument("--picture", help="5.0: after ServerInit, keep the screen as this PNG")
    p.add_argument("--expect", help="5.0: update the picture until it equals this XWD screen")
    p.add_argument("--picture-timeout", type=float, default=60)
    p.add_argument("--serve", type=int,
                   help="5.0: serve the picture on this loopback port (0: any) without security")
    p.add_argument("--watch", action="store_true",
                   help="5.0: go on updating the picture until the server hangs up")
    p.add_argument("--elevated", action="store_true",
                   help="5.0: announce the \"Elevated\" extension; its answer is \"OK elevated N\"")
    p.add_argument("--elevate", action="store_true",
                   help="5.0: once the picture matches, ask for elevation and stay until closed")
    return p


def main(argv=None, then=None):
    """Runs the viewer with these arguments; then, when given, continues a 5.0 session once the
    road the arguments ask for is done (see run)."""
    args = parser().parse_args(argv)
    if args.fd is not None:
        sock = socket.socket(fileno=args.fd)
    else:
        host, port = args.connect.rsplit(":", 1)
        sock = socket.create_connection((host, int(port)))

    def out(line):
        print(line, flush=True)

    t = Transport(sock, out)
    try:
        return run(args, t, out, then)
    except Closed as e:
        e.report(out)
        return 1
    except (BrokenPipeError, ConnectionResetError):
        out("EOF")
        return 1
    finally:
        sock.close()


if __name__ == "__main__":
    sys.exit(main())
