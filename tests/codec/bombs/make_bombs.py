#!/usr/bin/env python3
"""Writes the decompression bombs of the codec tests: tiny files whose
headers claim pictures (or side buffers) beyond the memory limit or beyond
what a caller can export. Run from this folder; the outputs are committed."""
import struct
import zlib


def gif_screen(side):
    # A square screen with a two-colour table and one full-screen frame.
    out = b"GIF89a" + struct.pack("<HHBBB", side, side, 0x80, 0, 0)
    out += b"\x00\x00\x00\xff\xff\xff"
    out += b"," + struct.pack("<HHHHB", 0, 0, side, side, 0)
    out += b"\x02\x02\x44\x01\x00;"
    return out


def jpeg(width, height, components):
    # Baseline header with one all-ones quantisation table, no scan data.
    out = b"\xff\xd8"
    out += b"\xff\xdb" + struct.pack(">HB", 67, 0) + bytes([1] * 64)
    sof = struct.pack(">BHHB", 8, height, width, components)
    for c in range(components):
        sof += bytes([c + 1, 0x11, 0])
    out += b"\xff\xc0" + struct.pack(">H", 2 + len(sof)) + sof
    sos = bytes([components]) + b"".join(bytes([c + 1, 0]) for c in range(components)) + b"\x00\x3f\x00"
    out += b"\xff\xda" + struct.pack(">H", 2 + len(sos)) + sos
    out += b"\x00" * 16 + b"\xff\xd9"
    return out


def tiff_rgb(width, height):
    # Little-endian RGB page, deflate, one strip of a few compressed rows.
    data = zlib.compress(b"\x00" * (width * 3 * 4), 9)
    entries = [
        (256, 4, 1, width), (257, 4, 1, height), (258, 3, 1, 8), (259, 3, 1, 8),
        (262, 3, 1, 2), (273, 4, 1, 0), (277, 3, 1, 3), (278, 4, 1, height),
        (279, 4, 1, len(data)),
    ]
    ifd_offset = 8
    data_offset = ifd_offset + 2 + 12 * len(entries) + 4
    out = b"II*\x00" + struct.pack("<I", ifd_offset) + struct.pack("<H", len(entries))
    for tag, kind, count, value in entries:
        if tag == 273:
            value = data_offset
        if kind == 3:
            out += struct.pack("<HHIHH", tag, kind, count, value, 0)
        else:
            out += struct.pack("<HHII", tag, kind, count, value)
    out += struct.pack("<I", 0) + data
    return out


def j2k(width, height, components):
    # Code stream main header: SIZ (one tile), COD, QCD, then an empty tile.
    siz = struct.pack(">HIIIIIIIIH", 0, width, height, 0, 0, width, height, 0, 0, components)
    siz += bytes([7, 1, 1]) * components
    out = b"\xff\x4f" + b"\xff\x51" + struct.pack(">H", 2 + len(siz)) + siz
    cod = struct.pack(">BBHBBBBBB", 0, 0, 1, 0, 5, 4, 4, 0, 0)
    out += b"\xff\x52" + struct.pack(">H", 2 + len(cod)) + cod
    qcd = bytes([0x40]) + bytes([0x48] * 16)
    out += b"\xff\x5c" + struct.pack(">H", 2 + len(qcd)) + qcd
    out += b"\xff\x90" + struct.pack(">HHIBB", 10, 0, 14, 0, 1) + b"\xff\x93"
    out += b"\xff\xd9"
    return out


def psd_rgb(width, height):
    # RGB, 8 bits, no resources or layers, a raw merged image cut short.
    out = b"8BPS" + struct.pack(">H", 1) + b"\x00" * 6
    out += struct.pack(">HIIHH", 3, height, width, 8, 3)
    out += struct.pack(">III", 0, 0, 0)
    out += struct.pack(">H", 0) + b"\x00" * 64
    return out


BOMBS = {
    # The GIF screen is 537 MB at one bit, 1.6 GB with its copy and a
    # full-screen frame; its export 17 GB.
    "gif_screen_65535.gif": gif_screen(65535),
    # 600 MB with the copy and the frame; export 6.4 GB.
    "gif_screen_40000.gif": gif_screen(40000),
    # Picture 2.7 GB: beyond the picture cap.
    "jpeg_30000_rgb.jpg": jpeg(30000, 30000, 3),
    # Picture 576 MB, export 2.3 GB: beyond the export cap only.
    "jpeg_24000_gray.jpg": jpeg(24000, 24000, 1),
    # Picture 1.2 GB plus its 1.6 GB RGBA raster.
    "tiff_20000_deflate.tif": tiff_rgb(20000, 20000),
    # Planes 1.2 GB (and their copies), picture 300 MB.
    "j2k_10000_rgb.j2k": j2k(10000, 10000, 3),
    # Merged words 900 MB plus planes 675 MB; export 900 MB.
    "psd_15000_rgb.psd": psd_rgb(15000, 15000),
}

if __name__ == "__main__":
    for name, data in BOMBS.items():
        with open(name, "wb") as f:
            f.write(data)
        print(f"{name}: {len(data)} bytes")
