#!/usr/bin/env python3
"""Draws the built-in images of the user interface into kdcore/base/kdutil/images/ (PNG, every
colour type at 8 bits per channel). Run with Debian's Python: /usr/bin/python3
scripts/gen/builtin_images.py"""
import math
import os

from PIL import Image, ImageDraw

OUT = os.path.join(os.path.dirname(__file__), "..", "..", "kdcore", "base", "kdutil", "images")
BLUE, GREEN, RED, AMBER, GREY = (30, 110, 200), (40, 160, 70), (200, 50, 40), (230, 160, 20), (90, 90, 90)


def save(img, name, **kw):
    img.save(os.path.join(OUT, name + ".png"), optimize=False, **kw)


def disc(size, colour, mode="RGBA", background=(0, 0, 0, 0)):
    img = Image.new(mode, size, background)
    d = ImageDraw.Draw(img)
    d.ellipse([1, 1, size[0] - 2, size[1] - 2], fill=colour)
    return img, d


def logo(dark):
    img, d = disc((250, 250), (255, 255, 255, 255) if dark else BLUE + (255,))
    ink = BLUE + (255,) if dark else (255, 255, 255, 255)
    d.polygon([(70, 180), (70, 70), (100, 70), (150, 140), (150, 70), (180, 70), (180, 180),
               (150, 180), (100, 110), (100, 180)], fill=ink)
    return img


def check(size, dark):
    img, d = disc(size, (255, 255, 255, 255) if dark else GREEN + (255,))
    w, h = size
    ink = GREEN + (255,) if dark else (255, 255, 255, 255)
    d.line([(w * 0.25, h * 0.5), (w * 0.43, h * 0.7), (w * 0.75, h * 0.3)], fill=ink,
           width=max(3, w // 10))
    return img


def banner(connected, dark):
    img = Image.new("RGBA", (600, 140), (0, 0, 0, 0))
    d = ImageDraw.Draw(img)
    ink = (255, 255, 255, 255) if dark else GREY + (255,)
    for x in (60, 540):
        d.rectangle([x - 45, 30, x + 45, 100], outline=ink, width=6)
    d.line([(110, 65), (490, 65)], fill=(GREEN if connected else RED) + (255,), width=8)
    if not connected:
        d.line([(280, 40), (320, 90)], fill=RED + (255,), width=8)
    return img


def status(colour, mark):
    img, d = disc((96, 96), colour + (255,))
    white = (255, 255, 255, 255)
    if mark == "!":
        d.rectangle([43, 20, 53, 60], fill=white)
        d.rectangle([43, 68, 53, 78], fill=white)
    elif mark == "i":
        d.rectangle([43, 18, 53, 28], fill=white)
        d.rectangle([43, 36, 53, 78], fill=white)
    elif mark == "?":
        d.arc([30, 16, 66, 52], 180, 90, fill=white, width=9)
        d.rectangle([43, 50, 53, 62], fill=white)
        d.rectangle([43, 68, 53, 78], fill=white)
    else:
        d.line([(30, 30), (66, 66)], fill=white, width=10)
        d.line([(66, 30), (30, 66)], fill=white, width=10)
    return img


def arrow(points):
    img = Image.new("P", (20, 20), 0)
    img.putpalette([255, 255, 255, 40, 40, 40] + [0] * 762)
    ImageDraw.Draw(img).polygon(points, fill=1)
    return img


def main():
    os.makedirs(OUT, exist_ok=True)
    save(logo(False), "logo")
    save(logo(True), "logo_darkbg")
    q = Image.new("LA", (48, 48), (0, 0))
    ImageDraw.Draw(q).ellipse([2, 2, 45, 45], fill=(80, 255))
    save(q, "bannerStatusQuestion_2x")
    save(arrow([(3, 6), (17, 6), (10, 15)]), "downArrow_2x", transparency=0)
    save(arrow([(6, 3), (6, 17), (15, 10)]), "rightArrow_2x", transparency=0)
    save(check((118, 119), False), "nb_confirm_check_2x")
    save(check((119, 119), True), "nb_confirm_check_darkbg_2x")
    elevate = Image.new("RGB", (43, 43), (255, 255, 255))
    ImageDraw.Draw(elevate).polygon([(21, 4), (38, 12), (34, 34), (21, 40), (8, 34), (4, 12)],
                                    fill=AMBER)
    save(elevate, "nb_elevate")
    transfer = Image.new("RGB", (43, 43), (255, 255, 255))
    dt = ImageDraw.Draw(transfer)
    dt.polygon([(6, 14), (26, 14), (26, 8), (37, 17), (26, 26), (26, 20), (6, 20)], fill=BLUE)
    dt.polygon([(37, 29), (17, 29), (17, 35), (6, 26), (17, 17), (17, 23), (37, 23)], fill=GREY)
    save(transfer, "nb_file_transfer")
    for connected in (True, False):
        name = "nb_server_connected" if connected else "nb_server_unconnected"
        save(banner(connected, False), name + "_2x")
        save(banner(connected, True), name + "_darkbg_2x")
    record = Image.new("P", (64, 64), 0)
    record.putpalette([255, 255, 255] + list(RED) + [0] * 762)
    ImageDraw.Draw(record).ellipse([8, 8, 55, 55], fill=1)
    save(record, "screenRecord_2x")
    stop = Image.new("L", (64, 64), 255)
    ImageDraw.Draw(stop).rectangle([12, 12, 51, 51], fill=60)
    save(stop, "stopRecord_2x")
    save(status(RED, "x"), "statusError_2x")
    save(status(BLUE, "i"), "statusInfo_2x")
    save(status(BLUE, "?"), "statusQuestion_2x")
    save(status(AMBER, "!"), "statusWarning_2x")
    private, d = disc((97, 98), GREY + (255,))
    d.rectangle([30, 45, 66, 75], fill=(255, 255, 255, 255))
    d.arc([36, 22, 60, 58], 180, 0, fill=(255, 255, 255, 255), width=6)
    save(private, "statusprivate_2x")
    for frame in range(12):
        img = Image.new("LA", (48, 48), (0, 0))
        d = ImageDraw.Draw(img)
        for i in range(12):
            a = math.radians(i * 30)
            alpha = 40 + 215 * ((i - frame) % 12) // 11
            x, y = 24 + 17 * math.sin(a), 24 - 17 * math.cos(a)
            d.ellipse([x - 4, y - 4, x + 4, y + 4], fill=(0, alpha))
        save(img, "spinnerblack%02d" % frame)


main()
