"""A file-operations client written from the protocol's tables, talking to a real helper
process over its channel "filetransfer" (the frames of the program's named-message channels).

    fops_client.py <fd> <scenario> <root>

fd is the connected channel; the scenario names one of the functions below. Any failed check
raises, which makes the exit status non-zero.
"""

import hashlib
import os
import socket
import struct
import sys
import time


class Channel:
    """Named messages: frames of a 2-byte header (bit 15: last frame, bits 0-14: length),
    the body starting with the name as a short string."""

    def __init__(self, sock):
        self.sock = sock
        self.notes = []

    def send(self, name, body):
        payload = bytes([len(name)]) + name + body
        out = bytearray()
        while True:
            part, payload = payload[:32766], payload[32766:]
            out += struct.pack('>H', len(part) | (0x8000 if not payload else 0)) + part
            if not payload:
                break
        self.sock.sendall(out)

    def exact(self, n):
        data = bytearray()
        while len(data) < n:
            got = self.sock.recv(n - len(data))
            if not got:
                raise EOFError('channel closed')
            data += got
        return bytes(data)

    def recv(self):
        body = bytearray()
        while True:
            (head,) = struct.unpack('>H', self.exact(2))
            body += self.exact(head & 0x7fff)
            if head & 0x8000:
                break
        n = body[0]
        return bytes(body[1:1 + n]), bytes(body[1 + n:])


class Reader:
    def __init__(self, data):
        self.data, self.pos = data, 0

    def take(self, n):
        assert self.pos + n <= len(self.data), 'message too short'
        b = self.data[self.pos:self.pos + n]
        self.pos += n
        return b

    def u8(self): return self.take(1)[0]
    def u16(self): return struct.unpack('>H', self.take(2))[0]
    def u32(self): return struct.unpack('>I', self.take(4))[0]
    def u64(self): return struct.unpack('>Q', self.take(8))[0]
    def short(self): return self.take(self.u8()).decode()
    def string(self): return self.take(self.u32()).decode()

    def id(self):
        low, high = struct.unpack('>II', self.take(8))
        return high << 32 | low

    def entry(self):
        e = {'name': self.string(), 'size': self.u64(), 'ctime': self.u64(), 'atime': self.u64(),
             'mtime': self.u64(), 'flags': self.u32(), 'attrs': {}}
        for _ in range(self.u8()):
            name = self.short()
            e['attrs'][name] = self.take(self.u16())
        return e

    def entries(self): return [self.entry() for _ in range(self.u32())]
    def error(self): return (self.short(), self.short())
    def end(self): assert self.pos == len(self.data), 'bytes left in message'


def s8(b): return bytes([len(b)]) + b
def s32(b): return struct.pack('>I', len(b)) + b
def ident(i): return struct.pack('>II', i & 0xffffffff, i >> 32)


def entry(name, size, flags=0):
    return s32(name.encode()) + struct.pack('>QQQQIB', size, 0, 0, 0, flags, 0)


OK = ('', '')
DIRECTORY, HIDDEN, READONLY, HAS_SUBDIRS = 1, 2, 4, 8


class Client:
    def __init__(self, channel):
        self.ch = channel

    def send(self, type_, body=b''):
        self.ch.send(b'fops', s8(type_.encode()) + body)

    def next(self):
        """The next protocol message: (type, reader); log records pass by, notifications are
        kept."""
        while True:
            name, body = self.ch.recv()
            if name == b'fopsNotification':
                self.ch.notes.append(body[0])
            elif name == b'fops':
                r = Reader(body)
                return r.short(), r

    def expect(self, type_):
        got, r = self.next()
        assert got == type_, 'expected %s, got %s' % (type_, got)
        return r

    def init(self, version=4):
        self.send('ClientInit', bytes([version]))
        r = self.expect('ServerInit')
        init = {'version': r.u8(), 'separator': r.u8(), 'flag': r.u8(), 'computer': r.string(),
                'home': r.string(), 'desktop': r.string()}
        r.end()
        return init

    def scan(self, path, dirs=True, files=True):
        self.send('DirScan', s32(path.encode()) + bytes([dirs, files]))
        r = self.expect('DirScanResult')
        entries, error = r.entries(), r.error()
        r.end()
        return entries, error

    def create(self, parent, name):
        self.send('CreateFolder', s32(parent.encode()) + s32(name.encode()))
        return self.expect('CreateFolderResult').error()

    def delete(self, path):
        self.send('DeleteFileOrFolder', s32(path.encode()))
        return self.expect('DeleteFileOrFolderResult').error()

    def upload(self, id_, name, data, dest=''):
        """Sends the file within the windows the server grants; returns the windows."""
        self.send('UploadFile', ident(id_) + entry(name, len(data)) + s32(dest.encode()))
        sent, windows = 0, []
        while True:
            type_, r = self.next()
            assert r.id() == id_
            if type_ == 'Complete':
                assert sent == len(data)
                return windows
            assert type_ == 'DataReq', (type_, r.error() if type_ == 'CancelByReceiver' else '')
            window = r.u64()
            windows.append(window)
            while sent < window:
                n = min(window - sent, 262144)
                self.send('DataChunk', ident(id_) + struct.pack('>QI', sent, n) + data[sent:sent + n])
                sent += n

    def download(self, id_, path, window=1048576, ahead=False, progress=None):
        """Grants the next window once all of the last has arrived, or with ahead once half of
        it has (as the helper grants upload windows), so that the sender never waits. Returns
        the entry, the error and the bytes: None when the download was refused, those received
        until then when the sender gave up (CancelBySender). progress(received) runs after each
        chunk, before the next window is granted."""
        self.send('DownloadFile', ident(id_) + s32(path.encode()))
        r = self.expect('DownloadFileResult')
        assert r.id() == id_
        e, error = r.entry(), r.error()
        if error != OK:
            return e, error, None
        got, granted = bytearray(), 0
        while len(got) < e['size']:
            if granted < e['size'] and len(got) >= granted - (window // 2 if ahead else 0):
                granted = min(len(got) + window, e['size'])
                self.send('DataReq', ident(id_) + struct.pack('>Q', granted))
            type_, r = self.next()
            assert r.id() == id_
            if type_ == 'CancelBySender':
                error = r.error()
                r.end()
                assert error != OK
                return e, error, bytes(got)
            assert type_ == 'DataChunk', type_
            assert r.u64() == len(got)
            got += r.take(r.u32())
            if progress:
                progress(len(got))
        self.send('Complete', ident(id_))
        return e, error, bytes(got)


def names(entries): return [e['name'] for e in entries]


def scenario_main(c, root):
    init = c.init(9)
    assert (init['version'], init['separator'], init['flag']) == (4, 0x5C, 0), init
    assert init['computer'] == socket.gethostname(), init
    assert c.ch.notes == [1]

    for name, data in (('b.txt', b'bb'), ('A.txt', b'a')):
        with open(os.path.join(root, name), 'wb') as f:
            f.write(data)
    os.mkdir(os.path.join(root, 'z'))
    entries, error = c.scan('')
    assert error == OK and names(entries) == ['z', 'A.txt', 'b.txt'], (names(entries), error)
    assert entries[0]['flags'] & DIRECTORY and entries[2]['size'] == 2

    assert c.create('z', 'New folder') == OK
    assert c.create('z', 'New folder') == OK
    assert names(c.scan('z')[0]) == ['New folder', 'New folder(1)']

    data = os.urandom(1572864)
    assert c.upload(5, 'up.bin', data, 'z') == [1048576, 1572864]
    with open(os.path.join(root, 'z', 'up.bin'), 'rb') as f:
        assert hashlib.sha256(f.read()).digest() == hashlib.sha256(data).digest()
    e, error, back = c.download(6, 'z/up.bin')
    assert error == OK and e['size'] == len(data) and back == data
    # The next window granted while the last one is still coming.
    assert c.download(10, 'z/up.bin', window=262144, ahead=True)[2] == data

    # Sizes beyond 4 GiB, and a window far into such a file.
    with open(os.path.join(root, 'sparse'), 'wb') as f:
        f.seek((5 << 30) - 4)
        f.write(b'tail')
    sparse = [e for e in c.scan('', False, True)[0] if e['name'] == 'sparse'][0]
    assert sparse['size'] == 5 << 30, sparse
    c.send('DownloadFile', ident(7) + s32(b'sparse'))
    r = c.expect('DownloadFileResult')
    assert r.id() == 7 and r.entry()['size'] == 5 << 30 and r.error() == OK
    c.send('CancelByReceiver', ident(7) + s8(b'enough') + s8(b''))

    for path, text in (('..', 'Invalid path: . or ..'), ('/a', 'Invalid path: starts with /'),
                       ('a\\b', 'Invalid path: element contains \\')):
        assert c.scan(path) == ([], (text, 'BadPath')), path
    assert c.create('', 'a\\b') == ('Invalid path: element contains \\', 'BadPath')

    os.symlink('/etc/passwd', os.path.join(root, 'out'))
    os.mkfifo(os.path.join(root, 'fifo'))
    assert c.download(8, 'out')[1] == ('Path is not absolute or not within root dir', 'BadPath')
    assert c.download(9, 'fifo')[1] == ('Path is not a regular file', '')
    assert 'out' not in names(c.scan('')[0])

    assert c.delete('A.txt') == OK
    trash = os.path.join(os.environ['XDG_DATA_HOME'], 'Trash')
    assert os.path.exists(os.path.join(trash, 'files', 'A.txt'))
    with open(os.path.join(trash, 'info', 'A.txt.trashinfo')) as f:
        assert 'Path=' + os.path.join(root, 'A.txt') in f.read()

    c.send('ClientClose')
    c.send('GetRoot')  # no session now: the helper ends the channel
    try:
        c.next()
        raise AssertionError('channel still open')
    except EOFError:
        pass
    assert c.ch.notes == [1, 0], c.ch.notes


def scenario_chunk_limit(c, root):
    c.init()
    c.send('UploadFile', ident(1) + entry('big', 4194303) + s32(b''))
    assert c.expect('DataReq').id() == 1
    c.send('DataChunk', ident(1) + struct.pack('>QI', 0, 4194303) + b'x' * 4194303)
    assert c.expect('Complete').id() == 1
    assert os.path.getsize(os.path.join(root, 'big')) == 4194303
    c.send('UploadFile', ident(2) + entry('bigger', 5000000) + s32(b''))
    c.expect('DataReq')
    try:
        c.send('DataChunk', ident(2) + struct.pack('>QI', 0, 4194304) + b'x' * 4194304)
        c.next()
        raise AssertionError('channel still open')
    except (EOFError, BrokenPipeError, ConnectionResetError):
        pass
    # The helper removes the partial file as it ends, which may come after the channel closed.
    deadline = time.monotonic() + 60
    while os.path.exists(os.path.join(root, 'bigger.tmp')) and time.monotonic() < deadline:
        time.sleep(0.01)
    assert not os.path.exists(os.path.join(root, 'bigger.tmp'))


def scenario_one_request(c, root):
    # One request per "fops" message: what follows it in the same message is not run.
    c.ch.send(b'fops', s8(b'ClientInit') + b'\x04' + s8(b'DirScan') + s32(b'') + b'\x01\x01' +
              s8(b'CreateFolder') + s32(b'') + s32(b'made'))
    c.expect('ServerInit')
    assert c.create('', 'next') == OK  # the next message's request is the next answer
    assert not os.path.exists(os.path.join(root, 'made'))
    assert os.path.isdir(os.path.join(root, 'next'))


def scenario_other_user(c, root):
    # A helper of another account, serving every drive it may read: none leads to the files of
    # the account that started it (the folder FOPS_SECRET_DIR, private to that account).
    secret = os.environ['FOPS_SECRET_DIR']
    c.init()
    drives, error = c.scan('')
    assert error == OK
    assert 'Root' not in names(drives), names(drives)
    for d in drives:
        for rest in (secret, os.path.basename(secret)):
            path = d['name'] + '/' + rest.strip('/')
            assert c.scan(path)[0] == [], path
            assert c.download(1, path + '/secret')[1] != OK, path

def scenario_other_user_folder(c, root):
    # The same helper serving the folder that holds ours: ours stays closed to it.
    name = os.path.basename(os.environ['FOPS_SECRET_DIR'])
    c.init()
    entries, error = c.scan(name)
    assert entries == [] and error[1] == 'AccessDenied', error
    assert c.download(1, name + '/secret')[1][1] == 'System-13'


if __name__ == '__main__':
    fd, scenario, root = int(sys.argv[1]), sys.argv[2], sys.argv[3]
    sock = socket.socket(fileno=fd)
    sock.settimeout(60)
    globals()['scenario_' + scenario](Client(Channel(sock)), root)
    print('ok')
