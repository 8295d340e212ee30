#!/usr/bin/env python3
"""A receiver of the "RFB" RTP video payload, written from its wire description alone: it
reassembles records from their fragments, undoes the delta coding of the rectangles, decodes the
rectangles with rfb_decode.py (the encoders' independent decoder) and paints them into a
framebuffer.

Usage: rtp_video_depay.py RFB_DECODE_DIR PACKETS
Each line of PACKETS is one received RTP packet in hexadecimal, in arrival order. Packets may be
missing; a record that lost a fragment is dropped. The output is "FRAME w h bpp HEX" (the final
framebuffer row by row), preceded by one "ERROR reason" line for every packet that did not parse.
"""
import sys


def leb(data, pos, signed):
    value, shift = 0, 0
    while True:
        if pos >= len(data):
            raise ValueError("LEB128 value cut off")
        b = data[pos]
        pos += 1
        value |= (b & 0x7F) << shift
        shift += 7
        if not b & 0x80:
            if signed and b & 0x40:
                value -= 1 << shift
            return value, pos
        if shift > 63:
            raise ValueError("LEB128 value too long")


def uleb(data, pos):
    return leb(data, pos, False)


def sleb(data, pos):
    return leb(data, pos, True)


class PixelFormat:
    def __init__(self, raw):
        self.bpp, self.depth, self.big, self.true = raw[0], raw[1], raw[2] != 0, raw[3] != 0
        self.maxes = [int.from_bytes(raw[i:i + 2], "big") for i in (4, 6, 8)]
        self.shifts = list(raw[10:13])
        self.alpha_shift, self.alpha_max = raw[13], int.from_bytes(raw[14:16], "big")

    def layout(self):
        """The pixel layout text of rfb_decode.py."""
        n = self.bpp // 8
        if n != 4 or not self.true:
            return str(n)
        mask = self.alpha_max << self.alpha_shift
        for m, s in zip(self.maxes, self.shifts):
            mask |= m << s
        mask &= 0xFFFFFFFF
        top_zero, low_zero = mask >> 24 == 0, mask & 0xFF == 0
        if (top_zero and not self.big) or (low_zero and self.big):
            mode = "f"
        elif top_zero or low_zero:
            mode = "l"
        else:
            mode = ""
        colours = []
        for m, s in zip(self.maxes, self.shifts):
            if m != 255 or s % 8:
                colours = None
                break
            colours.append(3 - s // 8 if self.big else s // 8)
        text = "4" + (":" + mode if mode else ":a")
        return text + ":" + (".".join(map(str, colours)) if colours else "-")


class Receiver:
    def __init__(self, rfb_decode):
        self.rd = rfb_decode
        self.headers = {}
        self.size = None
        self.pf_raw = None
        self.pf = None
        self.fb = None
        self.record = None  # the record being reassembled: [rect, encoding, data, reset, delta]
        self.last_seq = None

    def frame_header(self, ident, raw):
        w, h = int.from_bytes(raw[0:4], "big"), int.from_bytes(raw[4:8], "big")
        self.headers[ident] = (w, h, raw[8:24])

    def apply_header(self, ident):
        w, h, pf = self.headers[ident]
        if self.size != (w, h) or self.pf_raw != pf:
            self.size, self.pf_raw, self.pf = (w, h), pf, PixelFormat(pf)
            self.fb = bytearray(w * h * (self.pf.bpp // 8))

    def packet(self, data):
        if len(data) < 14 or data[0] >> 6 != 2:
            raise ValueError("not an RTP packet")
        cc = data[0] & 15
        seq = int.from_bytes(data[2:4], "big")
        pos = 12 + 4 * cc
        if data[0] & 0x10:
            ext_len = int.from_bytes(data[pos + 2:pos + 4], "big")
            pos += 4 + 4 * ext_len
        payload = data[pos:]
        if data[0] & 0x20:
            payload = payload[:-payload[-1]]
        head = int.from_bytes(payload[0:2], "big")
        ident, pos = head & 0x7FFF, 2
        if head & 0x8000:
            self.frame_header(ident, payload[2:26])
            pos = 26
        continues = self.last_seq is not None and (self.last_seq + 1) & 0xFFFF == seq
        self.last_seq = seq
        if not continues:
            self.record = None
        if ident not in self.headers:
            self.record = None
            return
        self.apply_header(ident)
        prev = [0, 0, 0, 0]
        state = {"delta": (0, 0), "first": True}
        while pos < len(payload):
            v, pos = uleb(payload, pos)
            length, first, last = v >> 2, v & 2, v & 1
            frag = payload[pos:pos + length]
            if len(frag) != length:
                raise ValueError("fragment runs past the payload")
            pos += length
            if first:
                enc, p = sleb(frag, 0)
                d = []
                for _ in range(4):
                    x, p = sleb(frag, p)
                    d.append(x)
                prev = [prev[i] + d[i] for i in range(4)]
                self.record = [tuple(prev), enc, bytearray(frag[p:]), state["first"], state]
                state["first"] = False
            elif self.record is None:
                continue
            else:
                self.record[2] += frag
            if last and self.record is not None:
                rec, self.record = self.record, None
                self.decode(*rec)

    def decode(self, rect, enc, data, reset, state):
        x, y, w, h = rect
        fw, fh = self.size
        if w <= 0 or h <= 0 or x < 0 or y < 0 or x + w > fw or y + h > fh:
            raise ValueError("rectangle %s outside the frame" % (rect,))
        if reset:
            self.rd.STREAMS.reset()
        n = self.pf.bpp // 8
        if enc == 1:
            dx, p = sleb(data, 0)
            dy, p = sleb(data, p)
            delta = (state["delta"][0] + dx, state["delta"][1] + dy)
            state["delta"] = delta
            src = [bytes(self.fb[((y - delta[1] + r) * fw + x - delta[0]) * n:
                                 ((y - delta[1] + r) * fw + x - delta[0] + w) * n]) for r in range(h)]
            for r in range(h):
                o = ((y + r) * fw + x) * n
                self.fb[o:o + w * n] = src[r]
            return
        if enc == -315:
            return  # the colour map: pixel values stay as they are
        line = "%d %s %d %d %s" % (enc, self.pf.layout(), w, h, bytes(data).hex())
        pixels = bytes.fromhex(self.rd.decode(line))
        for r in range(h):
            o = ((y + r) * fw + x) * n
            self.fb[o:o + w * n] = pixels[r * w * n:(r + 1) * w * n]


def main():
    sys.path.insert(0, sys.argv[1])
    import rfb_decode
    rx = Receiver(rfb_decode)
    with open(sys.argv[2]) as packets:
        for line in packets:
            line = line.strip()
            if not line:
                continue
            try:
                rx.packet(bytes.fromhex(line))
            except Exception as e:  # noqa: BLE001 - every failure is reported, none stops us
                rx.record = None
                print("ERROR", e)
    if rx.fb is None:
        print("ERROR no frame")
        return
    print("FRAME %d %d %d %s" % (rx.size[0], rx.size[1], rx.pf.bpp, rx.fb.hex()))


if __name__ == "__main__":
    main()
