#!/usr/bin/env python3
"""A decoder of RFB rectangle payloads written from RFC 6143 alone, for checking the encoders.

Usage: rfb_decode.py CASES
Each line of CASES is "ENCODING PIXEL WIDTH HEIGHT PAYLOAD_HEX"; each output line is the
rectangle's pixels row by row in hexadecimal (pixels are opaque byte strings), or "ERROR" and the
reason. Trailing or missing payload bytes are errors. PIXEL is the bytes per pixel, for 4 followed
by ":f" or ":l" when a compressed pixel is its first or last three bytes (the other byte
decodes as 0) and, for ZRLE2, by ":R.G.B", the byte indices of the colours (or ":-").
The ZRLE and ZRLE2 lines of a file continue one zlib and one Zstandard stream; a line "RESET"
starts both afresh. With "-3" after ZRLE the payload begins with its 32-bit length.
"""
import sys
import zlib

RAW, HEXTILE, TRLE, ZRLE, ZRLE2 = 0, 5, 15, 16, 24


class Payload:
    def __init__(self, data):
        self.data, self.pos = data, 0

    def take(self, n):
        if self.pos + n > len(self.data):
            raise ValueError("payload ends early at byte %d" % self.pos)
        b = self.data[self.pos:self.pos + n]
        self.pos += n
        return b

    def u8(self):
        return self.take(1)[0]


def decode_raw(p, bpp, w, h):
    return [[p.take(bpp) for _ in range(w)] for _ in range(h)]


def decode_hextile(p, bpp, w, h):
    img = [[None] * w for _ in range(h)]
    bg = fg = None
    for ty in range(0, h, 16):
        th = min(16, h - ty)
        for tx in range(0, w, 16):
            tw = min(16, w - tx)
            sub = p.u8()
            if sub & 1:
                for y in range(th):
                    for x in range(tw):
                        img[ty + y][tx + x] = p.take(bpp)
                continue
            if sub & 2:
                bg = p.take(bpp)
            if bg is None:
                raise ValueError("tile without a background")
            for y in range(th):
                for x in range(tw):
                    img[ty + y][tx + x] = bg
            if sub & 4:
                fg = p.take(bpp)
            if sub & 8:
                n = p.u8()
                for _ in range(n):
                    colour = p.take(bpp) if sub & 16 else fg
                    if colour is None:
                        raise ValueError("subrectangle without a foreground")
                    xy, wh = p.u8(), p.u8()
                    sx, sy, sw, sh = xy >> 4, xy & 15, (wh >> 4) + 1, (wh & 15) + 1
                    if sx + sw > tw or sy + sh > th:
                        raise ValueError("subrectangle outside its tile")
                    for y in range(sy, sy + sh):
                        for x in range(sx, sx + sw):
                            img[ty + y][tx + x] = colour
    return img


class PixelLayout:
    def __init__(self, text):
        parts = text.split(":")
        self.bpp = int(parts[0])
        mode = parts[1] if len(parts) > 1 else ""
        self.csize, self.pad = (3, "f") if mode == "f" else (3, "l") if mode == "l" else (self.bpp, "")
        self.colours = None
        if len(parts) > 2 and parts[2] != "-":
            self.colours = [int(i) for i in parts[2].split(".")]

    def cpixel(self, p):
        c = p.take(self.csize)
        return c + b"\0" if self.pad == "f" else b"\0" + c if self.pad == "l" else c


def packed_bits(n):
    return 0 if n <= 1 else 1 if n == 2 else 2 if n <= 4 else 4


def run_length(p):
    n = 1
    while True:
        b = p.u8()
        n += b
        if b != 255:
            return n


def unfilter(data, layout, w, h, fb):
    bpp, stride, b = layout.bpp, w * layout.bpp, bytearray(data)
    choice = fb & 15
    if fb & ~(16 | 3):
        raise ValueError("bad filter byte %d" % fb)
    for y in range(h):
        row = y * stride
        for i in range(row, row + stride):
            x = i - row
            if choice == 1 and x >= bpp:
                b[i] = (b[i] + b[i - bpp]) & 255
            elif choice == 2 and y > 0:
                b[i] = (b[i] + b[i - stride]) & 255
            elif choice == 3:
                if y == 0 and x >= bpp:
                    b[i] = (b[i] + b[i - bpp]) & 255
                elif y > 0 and x < bpp:
                    b[i] = (b[i] + b[i - stride]) & 255
                elif y > 0:
                    pred = b[i - bpp] + b[i - stride] - b[i - stride - bpp]
                    b[i] = (b[i] + min(255, max(0, pred))) & 255
    if fb & 16:
        if bpp != 4 or not layout.colours:
            raise ValueError("colour transform without colour bytes")
        r, g, bl = layout.colours
        for i in range(0, len(b), 4):
            b[i + r] = (b[i + r] + b[i + g]) & 255
            b[i + bl] = (b[i + bl] + b[i + g]) & 255
    return bytes(b)


def decode_tiles(p, layout, w, h, size, filtered=False):
    img = [[None] * w for _ in range(h)]
    palette = []
    for ty in range(0, h, size):
        th = min(size, h - ty)
        for tx in range(0, w, size):
            tw = min(size, w - tx)
            sub = p.u8()
            px = []
            if filtered and sub != 0:
                raise ValueError("filtered tile of subencoding %d" % sub)
            if sub == 0:
                fb = p.u8() if filtered else 0
                px = [layout.cpixel(p) for _ in range(tw * th)]
                if filtered:
                    data = unfilter(b"".join(px), layout, tw, th, fb)
                    px = [data[i:i + layout.bpp] for i in range(0, len(data), layout.bpp)]
            elif sub == 1:
                palette = [layout.cpixel(p)]
                px = palette * (tw * th)
            elif sub <= 16 or sub == 127:
                if sub != 127:
                    palette = [layout.cpixel(p) for _ in range(sub)]
                elif not palette:
                    raise ValueError("palette reused before one was sent")
                bits = packed_bits(len(palette))
                for _ in range(th):
                    byte, left = 0, 0
                    for _ in range(tw):
                        if bits == 0:
                            px.append(palette[0])
                            continue
                        if left == 0:
                            byte, left = p.u8(), 8
                        left -= bits
                        px.append(palette[(byte >> left) & ((1 << bits) - 1)])
            elif sub == 128:
                while len(px) < tw * th:
                    c = layout.cpixel(p)
                    px += [c] * run_length(p)
            elif sub >= 129:
                if sub != 129:
                    palette = [layout.cpixel(p) for _ in range(sub - 128)]
                elif not palette:
                    raise ValueError("palette reused before one was sent")
                while len(px) < tw * th:
                    i = p.u8()
                    n = run_length(p) if i & 128 else 1
                    px += [palette[i & 127]] * n
            else:
                raise ValueError("bad subencoding %d" % sub)
            if len(px) != tw * th:
                raise ValueError("run past the tile")
            for y in range(th):
                img[ty + y][tx:tx + tw] = px[y * tw:(y + 1) * tw]
    return img


class Streams:
    def __init__(self):
        self.reset()

    def reset(self):
        self.zlib = zlib.decompressobj()
        self.zstd = None

    def zstd_decode(self, data):
        import zstandard
        if self.zstd is None:
            self.zstd = zstandard.ZstdDecompressor().decompressobj()
        out = b""
        while data:
            out += self.zstd.decompress(data)
            data = self.zstd.unused_data
            if data:
                self.zstd = zstandard.ZstdDecompressor().decompressobj()
        # A frame that ended exactly here must not swallow the next rectangle's frame.
        if self.zstd.eof:
            self.zstd = None
        return out


STREAMS = Streams()


def decode(line):
    if line == "RESET":
        STREAMS.reset()
        return None
    fields = line.split(" ")
    enc, layout, w, h, payload = fields[0], PixelLayout(fields[1]), int(fields[2]), int(fields[3]), fields[-1]
    p = Payload(bytes.fromhex(payload))
    enc = int(enc)
    if enc in (ZRLE, ZRLE2):
        data = p.data
        if len(fields) == 6 and fields[4] == "-3":
            n = int.from_bytes(data[:4], "big")
            if n != len(data) - 4:
                raise ValueError("length %d for %d bytes" % (n, len(data) - 4))
            data = data[4:]
        if enc == ZRLE:
            if not data.endswith(b"\0\0\xff\xff"):
                raise ValueError("no sync flush at the end")
            raw = STREAMS.zlib.decompress(data)
        else:
            raw = STREAMS.zstd_decode(data)
        p.pos = len(p.data)
        q = Payload(raw)
        img = decode_tiles(q, layout, w, h, 64, enc == ZRLE2)
        if q.pos != len(raw):
            raise ValueError("%d bytes after the tiles" % (len(raw) - q.pos))
    elif enc == TRLE:
        img = decode_tiles(p, layout, w, h, 16)
    else:
        img = {RAW: decode_raw, HEXTILE: decode_hextile}[enc](p, layout.bpp, w, h)
    if p.pos != len(p.data):
        raise ValueError("%d bytes after the payload" % (len(p.data) - p.pos))
    return b"".join(b"".join(row) for row in img).hex()


def main():
    with open(sys.argv[1]) as cases:
        for line in cases:
            try:
                out = decode(line.rstrip("\n"))
                if out is not None:
                    print(out)
            except (ValueError, zlib.error) as e:
                print("ERROR", e)


if __name__ == "__main__":
    main()
