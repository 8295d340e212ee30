#!/usr/bin/env python3
"""Draws the built-in bitmap fonts (helv15, helv16, helv21 and their bold forms) from a stroke
alphabet of our own and writes them, gzip-compressed, to kdcore/base/kdutil/fonts/ in the
program's bitmap font format (see kdcore/base/kdutil/Font.h). Run with Debian's Python:
/usr/bin/python3 scripts/gen/bitmap_fonts.py"""
import gzip
import math
import os
import struct
import unicodedata

from PIL import Image, ImageDraw

OUT = os.path.join(os.path.dirname(__file__), "..", "..", "kdcore", "base", "kdutil", "fonts")

# Strokes on a grid 4 units wide: "xy xy|xy ..." polylines; y 0 is the top of capitals and
# ascenders, 2 the top of small letters, 6 the baseline, 8 the bottom of descenders.
GLYPHS = {
    "A": "06 20 46|13 33", "B": "06 00 30 41 42 33 03|33 44 45 36 06",
    "C": "41 30 10 01 05 16 36 45", "D": "00 30 41 45 36 06 00", "E": "40 00 06 46|03 33",
    "F": "40 00 06|03 33", "G": "41 30 10 01 05 16 36 45 43 23", "H": "00 06|40 46|03 43",
    "I": "10 30|20 26|16 36", "J": "30 35 26 16 05", "K": "00 06|40 03|22 46", "L": "00 06 46",
    "M": "06 00 23 40 46", "N": "06 00 46 40", "O": "10 30 41 45 36 16 05 01 10",
    "P": "06 00 30 41 42 33 03", "Q": "10 30 41 45 36 16 05 01 10|34 46",
    "R": "06 00 30 41 42 33 03|23 46", "S": "41 30 10 01 02 13 33 44 45 36 16 05",
    "T": "00 40|20 26", "U": "00 05 16 36 45 40", "V": "00 26 40", "W": "00 16 23 36 40",
    "X": "00 46|40 06", "Y": "00 23 40|23 26", "Z": "00 40 06 46",
    "a": "12 32 43 46|44 14 05 16 36 45", "b": "00 06 36 45 43 32 02",
    "c": "43 32 12 03 05 16 36 45", "d": "40 46 16 05 03 12 42",
    "e": "04 44 43 32 12 03 05 16 46", "f": "40 30 21 26|12 32",
    "g": "42 47 38 18|42 12 03 04 15 45", "h": "00 06|03 12 32 43 46", "i": "20 20|22 26",
    "j": "30 30|32 37 28 18", "k": "00 06|42 04|24 46", "l": "10 20 25 36",
    "m": "06 02|03 12 23 26|23 32 43 46", "n": "06 02|03 12 32 43 46",
    "o": "12 32 43 45 36 16 05 03 12", "p": "08 02 32 43 45 36 06", "q": "48 42 12 03 05 16 46",
    "r": "06 02|03 12 32 43", "s": "43 32 12 03 14 34 45 36 16 05", "t": "20 25 36 46|02 32",
    "u": "02 05 16 36 45|42 46", "v": "02 26 42", "w": "02 16 24 36 42", "x": "02 46|42 06",
    "y": "02 14 44|42 47 38 08", "z": "02 42 06 46",
    "0": "10 30 41 45 36 16 05 01 10|15 31", "1": "11 20 26|16 36", "2": "01 10 30 41 42 06 46",
    "3": "01 10 30 41 42 33 13|33 44 45 36 16 05", "4": "30 04 44|30 36",
    "5": "40 00 02 32 43 45 36 06", "6": "41 30 10 01 05 16 36 45 44 33 13 04", "7": "00 40 26",
    "8": "10 30 41 42 33 13 02 01 10|13 04 05 16 36 45 44 33",
    "9": "42 33 13 02 01 10 30 41 45 36 16 05",
    " ": "", "!": "20 24|26 26", '"': "10 11|30 31", "#": "11 15|31 35|02 42|04 44",
    "$": "41 11 02 13 33 44 35 05|20 26", "%": "00 11|46 35|40 06",
    "&": "46 02 01 10 20 31 32 04 05 16 26 44", "'": "20 21", "(": "30 21 25 36",
    ")": "10 21 25 16", "*": "12 34|32 14|03 43", "+": "03 43|21 25", ",": "25 26 17",
    "-": "03 43", ".": "26 26", "/": "40 06", ":": "22 22|25 25", ";": "22 22|25 26 17",
    "<": "40 03 46", "=": "02 42|04 44", ">": "00 43 06", "?": "01 10 30 41 42 23 24|26 26",
    "@": "43 23 24 44 41 30 10 01 05 16 46", "[": "30 20 26 36", "\\": "00 46",
    "]": "10 20 26 16", "^": "02 20 42", "_": "07 47", "`": "10 21",
    "{": "30 21 22 13 24 25 36", "|": "20 27", "}": "10 21 22 33 24 25 16",
    "~": "03 12 23 32 41", "\u2026": "06 06|26 26|46 46", "\u2013": "03 43",
}

# Accents over a letter, in grid units above its top (negative y lies above a capital).
ACCENTS = {
    "\u0300": [[(1, -1.8), (2.2, -0.6)]], "\u0301": [[(1.8, -0.6), (3, -1.8)]],
    "\u0302": [[(0.8, -0.6), (2, -1.8), (3.2, -0.6)]],
    "\u0303": [[(0.5, -0.8), (1.3, -1.6), (2.7, -0.8), (3.5, -1.6)]],
    "\u0308": [[(1, -1.2), (1, -1.2)], [(3, -1.2), (3, -1.2)]],
    "\u030a": [[(1.5, -1), (2, -1.7), (2.5, -1), (2, -0.4), (1.5, -1)]],
}
FALLBACK = "00 40 46 06 00"  # a box for code points without a glyph


def strokes(outline):
    return [[(int(p[0]), int(p[1])) for p in line.split()] for line in outline.split("|") if line]


def glyph_strokes(ch):
    if ch in GLYPHS:
        return strokes(GLYPHS[ch]), 0
    parts = unicodedata.decomposition(ch).split()
    if len(parts) == 2 and not parts[0].startswith("<"):
        base, accent = chr(int(parts[0], 16)), chr(int(parts[1], 16))
        if base in GLYPHS and accent in ACCENTS:
            top = 0 if base.isupper() else 2.2
            marks = [[(x, y + top) for x, y in line] for line in ACCENTS[accent]]
            base_strokes = strokes(GLYPHS[base])
            if base in "ij" and not base.isupper():  # the accent replaces the dot
                base_strokes = base_strokes[1:]
            return base_strokes + marks, 0
    if ch in ("\u00c7", "\u00e7"):  # c cedilla
        base = "c" if ch == "\u00e7" else "C"
        return strokes(GLYPHS[base]) + [[(2, 6), (2.5, 7), (1.5, 7.5)]], 0
    return None, 0


def render(ch, unit, stroke):
    lines, _ = glyph_strokes(ch)
    if lines is None:
        return None
    pad = stroke + 2
    top = 2 * unit  # room for accents above capitals
    w = int(math.ceil(4 * unit)) + 2 * pad
    h = int(math.ceil(10 * unit)) + 2 * pad
    img = Image.new("1", (w, h), 0)
    d = ImageDraw.Draw(img)
    for line in lines:
        pts = [(pad + x * unit, pad + top + y * unit) for x, y in line]
        if len(pts) == 1 or all(p == pts[0] for p in pts):
            x, y = pts[0]
            r = max(stroke / 2, 0.6)
            d.ellipse([x - r, y - r, x + r, y + r], fill=1)
        else:
            d.line(pts, fill=1, width=stroke, joint="curve")
    box = img.getbbox()
    advance = int(round(4 * unit + stroke + 1.5 * unit))
    if not box:
        return advance, 0, 0, 0, 0, b""
    img = img.crop(box)
    # Offsets from the top-left of the line's cell, whose top is the accent room.
    xoff = box[0] - pad + 1
    yoff = box[1] - pad
    rows = []
    bw, bh = img.size
    for y in range(bh):
        row = 0
        for x in range(bw):
            row = row << 1 | (1 if img.getpixel((x, y)) else 0)
        row <<= (8 - bw % 8) % 8
        rows.append(row.to_bytes((bw + 7) // 8, "big"))
    return advance, xoff, yoff, bw, bh, b"".join(rows)


def build(unit, stroke):
    blocks = [0, 128, 0x2000]
    records, bitmap = [], b""
    fallback = None
    for base in blocks:
        for cp in range(base, base + 128):
            g = render(chr(cp), unit, stroke) if cp >= 32 else None
            if cp == 0:
                GLYPHS["\0"] = FALLBACK
                g = render("\0", unit, stroke)
                fallback = g
            if g is None:
                g = fallback
            advance, xoff, yoff, w, h, bits = g
            records.append(struct.pack(">IHbbBB", len(bitmap), advance, xoff, yoff, w, h))
            bitmap += bits
    ascent = int(round(8 * unit))  # accent room and capitals
    height = int(round(12 * unit))
    data = b"\x7c\xcf\x0c\x72" + struct.pack(">HHH", ascent, height - ascent, len(blocks) - 1)
    data += b"".join(struct.pack(">I", b) for b in blocks[1:])
    return data + b"".join(records) + bitmap


def main():
    os.makedirs(OUT, exist_ok=True)
    for name, unit, stroke in [("helv15", 1.25, 1), ("helv16", 1.35, 1), ("helv21", 1.75, 2),
                               ("helvB15", 1.25, 2), ("helvB16", 1.35, 2), ("helvB21", 1.75, 3)]:
        with open(os.path.join(OUT, name + ".gz"), "wb") as f:
            # A fixed time stamp keeps the files the same from run to run.
            f.write(gzip.compress(build(unit, stroke), mtime=0))


main()
