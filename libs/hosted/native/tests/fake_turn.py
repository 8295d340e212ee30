#!/usr/bin/python3
# A small TURN server (RFC 5766 over UDP on loopback) with its own encoder, for the TURN client's
# tests. Requests must carry the USERNAME and ACCESS-TOKEN it was given and a MESSAGE-INTEGRITY
# keyed with the MAC key (no realm, no nonce). It relays through channels and Data indications.
#
#   fake_turn.py <user> <token hex> <key hex> <options as JSON>
#
# Options: "allocate_lifetime" (seconds, null for no LIFETIME; default 600), "refresh_lifetime"
# (the lifetime granted by a Refresh that asks for more than 0; default 600), "omit_mapped"
# (Allocate success without XOR-MAPPED-ADDRESS), "allocate_error" (an error code),
# "channelbind_error" (an error code), "silent" (a list of methods never answered).
# It prints "port <n>", then one line per event: "allocate <relay port>", "refresh <lifetime>",
# "channelbind <number> <port>", "reject <reason>", "data <number> <length>".

import ctypes
import hashlib
import hmac
import json
import os
import select
import socket
import struct
import sys

COOKIE = 0x2112A442
ALLOCATE, REFRESH, DATA, CHANNELBIND = 3, 4, 7, 9
REQUEST, INDICATION, SUCCESS, ERROR = 0, 1, 2, 3
USERNAME, MESSAGE_INTEGRITY, ERROR_CODE = 0x0006, 0x0008, 0x0009
CHANNEL_NUMBER, LIFETIME, XOR_PEER_ADDRESS, DATA_ATTR = 0x000C, 0x000D, 0x0012, 0x0013
XOR_RELAYED_ADDRESS, REQUESTED_TRANSPORT, ACCESS_TOKEN, XOR_MAPPED_ADDRESS = (0x0016, 0x0019,
                                                                              0x001B, 0x0020)

ctypes.CDLL(None).prctl(1, 15)  # PR_SET_PDEATHSIG: ends with the test
user, token, key = sys.argv[1].encode(), bytes.fromhex(sys.argv[2]), bytes.fromhex(sys.argv[3])
options = json.loads(sys.argv[4])


def say(line):
    print(line, flush=True)


def message_type(method, cls):
    return ((method & 0x000F) | (method & 0x0070) << 1 | (method & 0x0F80) << 2 |
            (cls & 1) << 4 | (cls & 2) << 7)


def parse(data):
    """(method, class, transaction id, [(type, value)], integrity ok) or None."""
    if len(data) < 20 or data[0] & 0xC0:
        return None
    t, length, cookie = struct.unpack('!HHI', data[:8])
    if cookie != COOKIE or length != len(data) - 20:
        return None
    method = (t & 0x000F) | (t & 0x00E0) >> 1 | (t & 0x3E00) >> 2
    cls = (t & 0x0010) >> 4 | (t & 0x0100) >> 7
    tid = data[8:20]
    attrs, pos, ok = [], 20, False
    while pos + 4 <= len(data):
        at, al = struct.unpack('!HH', data[pos:pos + 4])
        value = data[pos + 4:pos + 4 + al]
        if at == MESSAGE_INTEGRITY:
            ok = hmac.compare_digest(hmac.new(key, data[:pos], hashlib.sha1).digest(), value)
            break
        attrs.append((at, value))
        pos += 4 + (al + 3) // 4 * 4
    return method, cls, tid, attrs, ok


def xor_address(tid, host, port):
    packed = socket.inet_aton(host)
    mask = struct.pack('!I', COOKIE)
    return struct.pack('!BBH', 0, 1, port ^ (COOKIE >> 16)) + bytes(
        a ^ b for a, b in zip(packed, mask))


def read_xor_address(value):
    port = struct.unpack('!H', value[2:4])[0] ^ (COOKIE >> 16)
    mask = struct.pack('!I', COOKIE)
    return socket.inet_ntoa(bytes(a ^ b for a, b in zip(value[4:8], mask))), port


def build(method, cls, tid, attrs, sign):
    body = b''
    for at, value in attrs:
        body += struct.pack('!HH', at, len(value)) + value + b'\0' * (-len(value) % 4)
    if sign:
        head = struct.pack('!HHI', message_type(method, cls), len(body) + 24, COOKIE) + tid
        digest = hmac.new(key, head + body, hashlib.sha1).digest()
        body += struct.pack('!HH', MESSAGE_INTEGRITY, 20) + digest
    return struct.pack('!HHI', message_type(method, cls), len(body), COOKIE) + tid + body


def error(code):
    return (ERROR_CODE, struct.pack('!HBB', 0, code // 100, code % 100) + b'refused')


server = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
server.bind(('127.0.0.1', 0))
say('port %d' % server.getsockname()[1])

relay = None       # the allocation's relay socket
client = None      # the client's address
channels = {}      # number -> peer (host, port)
silent = set(options.get('silent', []))


def handle_request(data, sender):
    global relay, client
    parsed = parse(data)
    if not parsed:
        say('reject malformed')
        return
    method, cls, tid, attrs, ok = parsed
    values = dict(attrs)
    if cls != REQUEST:
        return
    if not ok or values.get(USERNAME) != user or values.get(ACCESS_TOKEN) != token:
        say('reject credentials')
        server.sendto(build(method, ERROR, tid, [error(401)], False), sender)
        return
    if method in silent:
        return
    if method == ALLOCATE:
        if 'allocate_error' in options:
            server.sendto(build(method, ERROR, tid, [error(options['allocate_error'])], True),
                          sender)
            return
        if values.get(REQUESTED_TRANSPORT, b'')[:1] != b'\x11':
            say('reject transport')
            return
        if relay is None:
            relay = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            relay.bind(('127.0.0.1', 0))
            client = sender
            say('allocate %d' % relay.getsockname()[1])
        reply = [(XOR_RELAYED_ADDRESS, xor_address(tid, *relay.getsockname()))]
        if not options.get('omit_mapped'):
            reply.append((XOR_MAPPED_ADDRESS, xor_address(tid, *sender)))
        lifetime = options.get('allocate_lifetime', 600)
        if lifetime is not None:
            reply.insert(0, (LIFETIME, struct.pack('!I', lifetime)))
        server.sendto(build(method, SUCCESS, tid, reply, True), sender)
    elif method == REFRESH:
        asked = values.get(LIFETIME)
        lifetime = 0 if asked == b'\0\0\0\0' else options.get('refresh_lifetime', 600)
        say('refresh %d' % lifetime)
        server.sendto(build(method, SUCCESS, tid, [(LIFETIME, struct.pack('!I', lifetime))],
                            True), sender)
    elif method == CHANNELBIND:
        number = struct.unpack('!H', values[CHANNEL_NUMBER][:2])[0]
        peer = read_xor_address(values[XOR_PEER_ADDRESS])
        say('channelbind %#x %d' % (number, peer[1]))
        if 'channelbind_error' in options:
            server.sendto(build(method, ERROR, tid, [error(options['channelbind_error'])], True),
                          sender)
            return
        channels[number] = peer
        server.sendto(build(method, SUCCESS, tid, [], True), sender)


def handle_from_client(data, sender):
    if 0x40 <= data[0] < 0x80:
        number, length = struct.unpack('!HH', data[:4])
        if number in channels and relay:
            say('data %#x %d' % (number, length))
            relay.sendto(data[4:4 + length], channels[number])
    else:
        handle_request(data, sender)


def handle_from_peer(data, peer):
    for number, bound in channels.items():
        if bound == peer:
            client_data = struct.pack('!HH', number, len(data)) + data
            server.sendto(client_data + b'\0' * (-len(client_data) % 4), client)
            return
    if any(bound[0] == peer[0] for bound in channels.values()):
        tid = os.urandom(12)
        indication = build(DATA, INDICATION, tid,
                           [(XOR_PEER_ADDRESS, xor_address(tid, *peer)), (DATA_ATTR, data)],
                           False)
        server.sendto(indication, client)


while True:
    sockets = [server] + ([relay] if relay else [])
    for s in select.select(sockets, [], [])[0]:
        data, sender = s.recvfrom(65536)
        if s is server:
            handle_from_client(data, sender)
        else:
            handle_from_peer(data, sender)
