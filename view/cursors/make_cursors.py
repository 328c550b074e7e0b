#!/usr/bin/env python3
"""Draws the view's 40 cursor images (RSCURSOR_1778 ... RSCURSOR_1817) as
32 x 32 PNG files with a white-edged black glyph. The hot spots are kept in
view/rscursors.cpp. Run in this folder: python3 make_cursors.py"""
import math
from PIL import Image, ImageDraw

S = 32


def canvas():
    return Image.new("RGBA", (S, S), (0, 0, 0, 0))


def stroke(d, pts, w=1, closed=False):
    # white halo first, then the black line
    seq = list(pts) + ([pts[0]] if closed else [])
    d.line(seq, fill=(255, 255, 255, 255), width=w + 2)
    d.line(seq, fill=(0, 0, 0, 255), width=w)


def cross(d, cx=15, cy=15, r=9, gap=2):
    for a, b in (((cx - r, cy), (cx - gap, cy)), ((cx + gap, cy), (cx + r, cy)),
                 ((cx, cy - r), (cx, cy - gap)), ((cx, cy + gap), (cx, cy + r))):
        stroke(d, [a, b])


def arrow2(d, angle, cx=15, cy=15, r=11):
    """A double arrow through the centre; angle 0 is vertical (north-south)."""
    a = math.radians(angle)
    dx, dy = math.sin(a), -math.cos(a)
    p1 = (cx + dx * r, cy + dy * r)
    p2 = (cx - dx * r, cy - dy * r)
    stroke(d, [p1, p2])
    for tip, sgn in ((p1, 1), (p2, -1)):
        for side in (-1, 1):
            b = a + side * math.radians(150)
            q = (tip[0] + sgn * math.sin(b) * 5, tip[1] - sgn * math.cos(b) * 5)
            stroke(d, [tip, q])


def magnifier(d, sign):
    d.ellipse((3, 3, 19, 19), outline=(255, 255, 255, 255), width=4)
    d.ellipse((4, 4, 18, 18), outline=(0, 0, 0, 255), width=2)
    stroke(d, [(17, 17), (28, 28)], 3)
    stroke(d, [(8, 11), (14, 11)])
    if sign > 0:
        stroke(d, [(11, 8), (11, 14)])


def hand(d, closed):
    top = 12 if closed else 6
    for i, x in enumerate((9, 13, 17, 21)):
        stroke(d, [(x, top + (2 if i in (0, 3) else 0)), (x, 18)], 2)
    stroke(d, [(8, 18), (8, 26), (22, 26), (23, 18)], 2)
    if not closed:
        stroke(d, [(5, 14), (8, 19)], 2)


def turn(d, quadrant):
    # a quarter arc with arrow heads, opening towards the quadrant
    box = {0: (4, 4, 28, 28), 1: (4, 4, 28, 28), 2: (4, 4, 28, 28), 3: (4, 4, 28, 28)}[quadrant]
    start = {0: 180, 1: 90, 2: 270, 3: 0}[quadrant]
    d.arc(box, start, start + 90, fill=(255, 255, 255, 255), width=4)
    d.arc(box, start, start + 90, fill=(0, 0, 0, 255), width=2)


def letter(d, text):
    d.rectangle((17, 17, 30, 30), fill=(255, 255, 255, 255))
    d.text((19, 17), text, fill=(0, 0, 0, 255))


def draw(n):
    im = canvas()
    d = ImageDraw.Draw(im)
    if n == 1778:
        cross(d, r=12, gap=0)
    elif n == 1779:
        magnifier(d, 1)
    elif n == 1780:
        magnifier(d, -1)
    elif n == 1781:
        hand(d, False)
    elif n == 1782:
        hand(d, True)
    elif n == 1783:  # magic wand
        stroke(d, [(4, 28), (20, 12)], 3)
        for a in range(0, 360, 45):
            r = math.radians(a)
            stroke(d, [(23 + math.cos(r) * 2, 9 + math.sin(r) * 2), (23 + math.cos(r) * 6, 9 + math.sin(r) * 6)])
    elif n == 1784:  # polygon pen
        cross(d, 6, 6, 5, 1)
        stroke(d, [(14, 26), (26, 14), (18, 10), (10, 18)], closed=True)
    elif n == 1785:
        cross(d)
    elif n in (1786, 1787, 1788, 1789):
        arrow2(d, {1786: -45, 1787: 0, 1788: 45, 1789: 90}[n])
    elif n == 1790:
        arrow2(d, 0)
        arrow2(d, 90)
    elif n == 1791:
        cross(d, 11, 11, 8, 2)
        stroke(d, [(20, 26), (28, 26)], 2)
        stroke(d, [(24, 22), (24, 30)], 2)
    elif n == 1792:
        cross(d, 11, 11, 8, 2)
        stroke(d, [(20, 26), (28, 26)], 2)
    elif n == 1793:  # crop
        stroke(d, [(8, 2), (8, 24), (30, 24)], 2)
        stroke(d, [(2, 8), (24, 8), (24, 30)], 2)
    elif n in (1811, 1812, 1813, 1814):
        turn(d, n - 1811)
    elif n == 1817:  # black and white points
        d.rectangle((4, 8, 15, 24), fill=(0, 0, 0, 255), outline=(255, 255, 255, 255))
        d.rectangle((16, 8, 27, 24), fill=(255, 255, 255, 255), outline=(0, 0, 0, 255))
    else:
        cross(d, 9, 9, 7, 1)
        letter(d, {1794: "B", 1795: "C", 1796: "F", 1797: "P", 1798: "R", 1799: "T", 1800: "L",
                   1801: "S", 1802: "Y", 1803: "A", 1804: "M", 1805: "E", 1806: "K", 1807: "+",
                   1808: "-", 1809: "x", 1810: "o", 1815: "#", 1816: "*"}.get(n, "?"))
    im.save("RSCURSOR_%d.png" % n, optimize=True)


for n in range(1778, 1818):
    draw(n)
