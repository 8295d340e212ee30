#!/usr/bin/env python3
"""Decodes JPEG images with Pillow and measures them against the pixels they came from.

Usage: jpeg_check.py CASES
Each line of CASES is "WIDTH HEIGHT JPEG_HEX RGB_HEX" (RGB_HEX: three bytes per pixel, row by
row); each output line is the PSNR in dB of the decoded image against RGB_HEX ("inf" when equal),
or "ERROR" and the reason.
"""
import io
import math
import sys

from PIL import Image


def check(line):
    w, h, jpeg, rgb = line.split(" ")
    img = Image.open(io.BytesIO(bytes.fromhex(jpeg)))
    img.load()
    if img.size != (int(w), int(h)):
        raise ValueError("size %dx%d" % img.size)
    got = img.convert("RGB").tobytes()
    want = bytes.fromhex(rgb)
    err = sum((a - b) * (a - b) for a, b in zip(got, want)) / len(want)
    return "inf" if err == 0 else "%.2f" % (10 * math.log10(255 * 255 / err))


def main():
    with open(sys.argv[1]) as cases:
        for line in cases:
            try:
                print(check(line.rstrip("\n")))
            except Exception as e:  # any decoder failure is a result to report
                print("ERROR", e)


if __name__ == "__main__":
    main()
