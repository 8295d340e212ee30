# An independent reader of the server's messages on the user-interface channel: reads a Unix
# socket (descriptor argv[1]) to its end and prints one line per message.
import socket
import struct
import sys

sock = socket.socket(fileno=int(sys.argv[1]))
data = b""
while True:
    chunk = sock.recv(65536)
    if not chunk:
        break
    data += chunk


class Body:
    def __init__(self, b):
        self.b, self.i = b, 0

    def take(self, n):
        if self.i + n > len(self.b):
            raise ValueError("short body")
        v = self.b[self.i:self.i + n]
        self.i += n
        return v

    def u8(self):
        return self.take(1)[0]

    def u16(self):
        return struct.unpack(">H", self.take(2))[0]

    def s32(self):
        return struct.unpack(">i", self.take(4))[0]

    def short(self):
        return self.take(self.u8()).decode()

    def long(self):
        return self.take(struct.unpack(">I", self.take(4))[0]).decode()


def node(b):
    name, order = b.short(), b.s32()
    data = [(b.short(), b.long()) for _ in range(b.u16())]
    children = [node(b) for _ in range(b.u16())]
    text = "%s(%d)" % (name, order)
    if data:
        text += "{" + ",".join("%s=%s" % kv for kv in data) + "}"
    if children:
        text += "[" + ",".join(children) + "]"
    return text


pos = 0
msg = b""
while pos < len(data):
    (header,) = struct.unpack(">H", data[pos:pos + 2])
    length = header & 0x7FFF
    msg += data[pos + 2:pos + 2 + length]
    pos += 2 + length
    if not header & 0x8000:
        continue
    b = Body(msg)
    msg = b""
    name = b.short()
    if name == "updateFeatures":
        items = ["%s:%d%d" % (b.short(), b.u8(), b.u8()) for _ in range(b.u16())]
        line = "updateFeatures " + " ".join(items)
    elif name.startswith("StatusDb"):
        op = b.u8()
        if op == 0:
            line = "%s set '%s' %s" % (name, b.short(), node(b))
        elif op == 1:
            line = "%s remove '%s'" % (name, b.short())
        elif op == 2:
            line = "%s commit" % name
        else:
            line = "%s batch %d" % (name, b.u8())
    else:
        line = name + " " + b.b[b.i:].hex()
        b.i = len(b.b)
    if b.i != len(b.b):
        raise ValueError("trailing bytes in " + name)
    print(line)
print("bytes " + data.hex())
