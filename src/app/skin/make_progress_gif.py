#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
# Draws the login window's waiting animation, images/progress.gif: five dots that swell in a wave,
# on the white of the login card. Plain Python, no imaging library: anti-aliasing by 4x4
# supersampling into a 64-step white-to-blue palette, frames written with GIF's own LZW coder.
# Run it again after changing the drawing:  python3 make_progress_gif.py images/progress.gif
import math
import struct
import sys

WIDTH, HEIGHT = 480, 80          # drawn at twice the button's size so 200 % scale stays sharp
FRAMES = 12
DELAY_CS = 8                     # hundredths of a second per frame
DOTS = 5
INK = (0x2d, 0x7f, 0xf9)
PAPER = (0xff, 0xff, 0xff)
LEVELS = 64                      # palette: PAPER blended towards INK in LEVELS steps
SUPER = 4


def palette():
    out = bytearray()
    for i in range(LEVELS):
        t = i / (LEVELS - 1)
        out += bytes(round(p + (c - p) * t) for p, c in zip(PAPER, INK))
    return bytes(out) + bytes(3 * (256 - LEVELS))


def frame(index):
    """Palette indexes of one frame: dot k has radius and strength by its phase in the wave."""
    phase = 2 * math.pi * index / FRAMES
    gap = 44
    x0 = WIDTH / 2 - gap * (DOTS - 1) / 2
    dots = []
    for k in range(DOTS):
        wave = (1 + math.cos(phase - k * 2 * math.pi / DOTS)) / 2  # 0..1
        dots.append((x0 + k * gap, HEIGHT / 2, 7 + 6 * wave, 0.35 + 0.65 * wave))
    pixels = bytearray(WIDTH * HEIGHT)
    for cx, cy, r, strength in dots:
        for y in range(int(cy - r) - 1, int(cy + r) + 2):
            for x in range(int(cx - r) - 1, int(cx + r) + 2):
                inside = 0
                for sy in range(SUPER):
                    for sx in range(SUPER):
                        dx = x + (sx + 0.5) / SUPER - cx
                        dy = y + (sy + 0.5) / SUPER - cy
                        inside += dx * dx + dy * dy <= r * r
                level = round(inside / SUPER ** 2 * strength * (LEVELS - 1))
                i = y * WIDTH + x
                pixels[i] = max(pixels[i], level)
    return bytes(pixels)


def lzw(pixels, min_code_size=8):
    """GIF LZW: variable-width codes, clear code at start and whenever the table is full."""
    clear, end = 1 << min_code_size, (1 << min_code_size) + 1
    out, bitbuf, bitcount = bytearray(), 0, 0

    def emit(code, width):
        nonlocal bitbuf, bitcount
        bitbuf |= code << bitcount
        bitcount += width
        while bitcount >= 8:
            out.append(bitbuf & 0xFF)
            bitbuf >>= 8
            bitcount -= 8

    def reset():
        return {bytes([i]): i for i in range(clear)}, end + 1, min_code_size + 1

    table, next_code, width = reset()
    emit(clear, width)
    prefix = b""
    for p in pixels:
        candidate = prefix + bytes([p])
        if candidate in table:
            prefix = candidate
            continue
        emit(table[prefix], width)
        if next_code < 4096:
            table[candidate] = next_code
            next_code += 1
            if next_code > (1 << width) and width < 12:
                width += 1
        else:
            emit(clear, width)
            table, next_code, width = reset()
        prefix = bytes([p])
    if prefix:
        emit(table[prefix], width)
    emit(end, width)
    if bitcount:
        out.append(bitbuf & 0xFF)
    return bytes(out)


def sub_blocks(data):
    out = bytearray()
    for i in range(0, len(data), 255):
        chunk = data[i:i + 255]
        out += bytes([len(chunk)]) + chunk
    return bytes(out) + b"\x00"


def gif():
    out = bytearray(b"GIF89a")
    out += struct.pack("<HHBBB", WIDTH, HEIGHT, 0xF7, 0, 0)  # global table of 256 colours
    out += palette()
    out += b"\x21\xFF\x0BNETSCAPE2.0\x03\x01\x00\x00\x00"     # loop for ever
    for i in range(FRAMES):
        out += b"\x21\xF9\x04" + struct.pack("<BHBB", 0x04, DELAY_CS, 0, 0)
        out += b"\x2C" + struct.pack("<HHHHB", 0, 0, WIDTH, HEIGHT, 0)
        out += b"\x08" + sub_blocks(lzw(frame(i)))
    out += b"\x3B"
    return bytes(out)


if __name__ == "__main__":
    target = sys.argv[1] if len(sys.argv) > 1 else "images/progress.gif"
    with open(target, "wb") as f:
        f.write(gif())
