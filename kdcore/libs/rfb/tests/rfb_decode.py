#!/usr/bin/env python3
"""A decoder of RFB rectangle payloads written from RFC 6143 alone, for checking the encoders.

Usage: rfb_decode.py CASES
Each line of CASES is "ENCODING BYTES_PER_PIXEL WIDTH HEIGHT PAYLOAD_HEX"; each output line is
the rectangle's pixels row by row in hexadecimal (pixels are opaque byte strings), or "ERROR"
and the reason. Trailing or missing payload bytes are errors.
"""
import sys

RAW, HEXTILE = 0, 5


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


def decode(line):
    enc, bpp, w, h, payload = line.split(" ")
    bpp, w, h = int(bpp), int(w), int(h)
    p = Payload(bytes.fromhex(payload))
    img = {RAW: decode_raw, HEXTILE: decode_hextile}[int(enc)](p, bpp, w, h)
    if p.pos != len(p.data):
        raise ValueError("%d bytes after the payload" % (len(p.data) - p.pos))
    return b"".join(b"".join(row) for row in img).hex()


def main():
    with open(sys.argv[1]) as cases:
        for line in cases:
            try:
                print(decode(line.rstrip("\n")))
            except ValueError as e:
                print("ERROR", e)


if __name__ == "__main__":
    main()
