#!/usr/bin/env python3
"""Writes the seed inputs of the structured fuzz targets (fuzz_resize,
fuzz_description) into fuzz/corpus/NAME, in the byte layout each target
reads. Picture seeds are the example pictures and frames kinefold-render
wrote; they are copied by hand."""
import os
import struct

root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")


def write(target, name, data):
    d = os.path.join(root, target)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, name), "wb") as f:
        f.write(data)


def length(n):  # fuzz_resize's Length(): small values directly
    return struct.pack("<H", n - 1) if n <= 40 else struct.pack("<H", 0x8000 | (n - 1))


# fuzz_resize: level, method, src w/h, dst w/h, cubic pick, lobes, tile
# offset, tile size (minus one), border byte, pixel seed.
methods = ["nearest", "linear", "cubic", "lanczos", "super", "linear_aa", "cubic_aa", "lanczos_aa"]
cases = [((7, 5), (16, 12)), ((40, 30), (9, 7)), ((64, 48), (160, 120)), ((300, 200), (31, 17))]
for m, name in enumerate(methods):
    for c, (src, dst) in enumerate(cases):
        level, border = 5 * (c % 2), (0x00, 0xF0, 0xFF, 0x50)[c]
        tile = struct.pack("<HHHH", dst[0] // 3, dst[1] // 4, dst[0] // 2, dst[1] // 2)
        data = bytes([level, m]) + length(src[0]) + length(src[1]) + length(dst[0]) + \
            length(dst[1]) + bytes([c, 1]) + tile + bytes([border]) + bytes(range(40))
        write("fuzz_resize", f"{name}_{c}", data)


# fuzz_description: rate, width, height, count byte, frames, then per frame
# the entry count and (key, type, value) entries, then the frame index
# byte; then operations.
KEYS = ["Visible", "FileName", "HasAlfaChannel", "FrameType", "Duration", "DrawPosX", "DrawPosY",
        "DrawSizeCX", "DrawSizeCY", "ImageSizeCX", "ImageSizeCY", "ModeFrame", "Stretched",
        "FillBackground", "BackgroundColor", "SceneFillBackground", "SceneBackgroundColor",
        "ObjectInStream", "Stream"]


def small(key, v):  # type 0 with a plain coordinate (v + 64 in one byte)
    return bytes([KEYS.index(key), 0, 200, v + 64])


def boolean(key, v):
    return bytes([KEYS.index(key), 2, 1 if v else 0])


def color(key, rgb):
    return bytes([KEYS.index(key), 4]) + struct.pack("<I", rgb)


def frame(index, entries):
    return bytes([len(entries)]) + b"".join(entries) + bytes([index])


def picture_file(key="FileName"):
    return bytes([KEYS.index(key), 5, 0])


def picture_stream():
    return boolean("ObjectInStream", True) + bytes([KEYS.index("Stream"), 6, 1, 1])


reads = bytes([0] * 12)
seeks = bytes([0, 0, 180, 100, 0, 0, 220, 30, 0, 0, 0])
for mode in (1, 2, 4, 5, 7, 8, 16):
    f0 = frame(0, [picture_file(), small("Duration", 3), small("DrawPosX", 2), small("DrawPosY", 1),
                   small("DrawSizeCX", 30), small("DrawSizeCY", 20), small("ModeFrame", mode),
                   boolean("SceneFillBackground", True), color("SceneBackgroundColor", 0x203040)])
    f1 = frame(1, [picture_file(), small("FrameType", 3), small("Duration", 2),
                   boolean("HasAlfaChannel", True), small("DrawPosX", -3), small("DrawPosY", 5),
                   small("DrawSizeCX", 11), small("DrawSizeCY", 40), small("ModeFrame", mode)])
    f2 = frame(2, [small("FrameType", 2), small("Duration", 4), boolean("FillBackground", True),
                   color("BackgroundColor", 0xF0E040), small("DrawSizeCX", 20), small("DrawSizeCY", 9),
                   small("ImageSizeCX", 3), small("ImageSizeCY", 2), small("ModeFrame", mode)] +
               [picture_stream()])
    head = bytes([0, 40, 30, 5, 3])  # 25 fps, 41 x 31, FramesCount 4, three frames
    write("fuzz_description", f"three_frames_mode{mode}", head + f0 + f1 + f2 + reads + seeks)
