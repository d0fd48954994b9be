#!/usr/bin/python3
"""Regenerates the interop corpus: small pictures written by independent
Debian tools, each with the reference decode of the same file.

    tests/codec/interop/regenerate.py

Writes files/NAME (the picture, under 64 x 64, or a few tiles long where
tiles matter), reference/NAME.rgba (its decode as raw 8-bit red, green,
blue, alpha, top row first, by the writing tool or another independent
decoder) and TOOLS.txt (the tools and their versions); names given as
arguments write those entries only. The test
(tests/codec/interop_test.cpp) holds each file's size, format and
tolerance; CI only reads the committed files.

Needs (Debian 12): imagemagick python3-pil ffmpeg libtiff-tools netpbm
libopenjp2-tools jbigkit-bin. Run with the system python3, which has
Pillow; ImageMagick's convert is called as /usr/bin/convert.
"""
import io
import os
import shutil
import subprocess
import sys
import tempfile

from PIL import Image

HERE = os.path.dirname(os.path.abspath(__file__))
FILES = os.path.join(HERE, "files")
REFS = os.path.join(HERE, "reference")
CONVERT = "/usr/bin/convert"
IDENTIFY = "/usr/bin/identify"
PACKAGES = ["imagemagick", "python3-pil", "ffmpeg", "libtiff-tools", "netpbm",
            "libopenjp2-tools", "jbigkit-bin"]

W, H = 23, 17  # odd sizes: row padding and odd run lengths everywhere
# Pictures in tiles: two tile columns of 48 x 48 and of 80 x 16 tiles, two
# rows of the latter, the last column and row partial.
TW, TH = 85, 19
work = tempfile.mkdtemp(prefix="kf-interop-")


def run(*args, stdin=None):
    done = subprocess.run(list(args), input=stdin, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if done.returncode != 0:
        sys.exit(f"{' '.join(args)}: {done.stderr.decode(errors='replace')}")
    return done.stdout


def tmp(name):
    return os.path.join(work, name)


# ---- source pictures ---------------------------------------------------------

def rgb_source(w=W, h=H):
    im = Image.new("RGB", (w, h))
    for y in range(h):
        for x in range(w):
            im.putpixel((x, y), (x * 11 % 256, y * 15 % 256, (x * y * 7 + 40) % 256))
    im.putpixel((0, 0), (255, 0, 0))
    im.putpixel((w - 1, 0), (0, 255, 0))
    im.putpixel((0, h - 1), (0, 0, 255))
    im.putpixel((w - 1, h - 1), (255, 255, 255))
    return im


def rgba_source(w=W, h=H):
    im = rgb_source(w, h).convert("RGBA")
    alphas = [255, 0, 128, 64, 192, 255, 32, 224]
    for y in range(h):
        for x in range(w):
            r, g, b, _ = im.getpixel((x, y))
            im.putpixel((x, y), (r, g, b, alphas[(x // 3 + y) % len(alphas)]))
    return im


def grey_source(w=W, h=H):
    im = Image.new("L", (w, h))
    for y in range(h):
        for x in range(w):
            im.putpixel((x, y), (x * 11 + y * 3) % 256)
    return im


def palette_source(colours=16):
    im = Image.new("P", (W, H))
    pal = []
    for i in range(256):
        pal += [(i * 53) % 256, (i * 97 + 30) % 256, (i * 31 + 90) % 256] if i < colours else [0, 0, 0]
    im.putpalette(pal)
    for y in range(H):
        for x in range(W):
            im.putpixel((x, y), (x // 2 + y // 3 * 5) % colours)
    return im


def bilevel_source():
    im = Image.new("1", (W, H))
    for y in range(H):
        for x in range(W):
            im.putpixel((x, y), 255 if ((x - 11) ** 2 + (y - 8) ** 2 < 50) ^ (x % 5 == 0) else 0)
    return im


def sources():
    out = {}
    for name, im in [("rgb", rgb_source()), ("rgba", rgba_source()), ("grey", grey_source()),
                     ("pal16", palette_source(16)), ("pal2", palette_source(2)),
                     ("pal200", palette_source(200)), ("bw", bilevel_source()),
                     ("rgb_tiles", rgb_source(TW, TH)), ("rgba_tiles", rgba_source(TW, TH)),
                     ("grey_tiles", grey_source(TW, TH))]:
        path = tmp(name + ".png")
        im.save(path)
        out[name] = path
    # Netpbm and 16-bit sources.
    rgb_source().save(tmp("rgb.ppm"))
    grey_source().save(tmp("grey.pgm"))
    bilevel_source().save(tmp("bw.pbm"))
    # Samples that use their low bytes: a decode to 8 bits may round.
    run(CONVERT, out["rgb"], "-depth", "16", "-evaluate", "multiply", "0.93", tmp("rgb16.png"))
    return out


# ---- reference decoders ------------------------------------------------------

def ref_pillow(path):
    return Image.open(path).convert("RGBA")


def ref_icon_png_entry(path):
    """The PNG data of the icon's first directory entry (the one decoded)."""
    data = open(path, "rb").read()
    size = int.from_bytes(data[6 + 8:6 + 12], "little")
    offset = int.from_bytes(data[6 + 12:6 + 16], "little")
    assert data[offset:offset + 8] == b"\x89PNG\r\n\x1a\n", path
    return Image.open(io.BytesIO(data[offset:offset + size])).convert("RGBA")


def ref_magick(path, frame=0):
    size = run(IDENTIFY, "-format", "%w %h\n", f"{path}[{frame}]").split()[:2]
    w, h = int(size[0]), int(size[1])
    data = run(CONVERT, f"{path}[{frame}]", "-colorspace", "sRGB", "-depth", "8", "rgba:-")
    return Image.frombytes("RGBA", (w, h), data)


def ref_magick_upright(path):
    """ImageMagick's decode turned by the file's orientation tag, checked
    against Pillow's, which applies the tag on reading."""
    size = run(CONVERT, path, "-auto-orient", "-format", "%w %h", "info:").split()
    w, h = int(size[0]), int(size[1])
    im = Image.frombytes("RGBA", (w, h), run(CONVERT, path, "-auto-orient", "-colorspace", "sRGB", "-depth", "8",
                                             "rgba:-"))
    other = ref_pillow(path)
    assert other.size == im.size and other.tobytes() == im.tobytes(), path
    return im


def ref_magick_layer(path):
    """ImageMagick's decode of the file's one layer, which it writes with the
    merged picture's pixels and size: its decode of a grey merged picture
    with alpha keeps one alpha per grey level (a colour map)."""
    return ref_magick(path, 1)


def ref_ffmpeg(path):
    size = run("ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
               "stream=width,height", "-of", "csv=p=0", path).decode().strip().split(",")
    w, h = int(size[0]), int(size[1])
    data = run("ffmpeg", "-v", "error", "-i", path, "-frames:v", "1", "-f", "rawvideo",
               "-pix_fmt", "rgba", "-")
    return Image.frombytes("RGBA", (w, h), data)


def ref_via(tool_args, suffix):
    """Decodes with a command-line decoder into a file Pillow reads."""
    def decode(path):
        out = tmp("decoded" + suffix)
        run(*[a.replace("IN", path).replace("OUT", out) for a in tool_args])
        return Image.open(out).convert("RGBA")
    return decode


ref_netpbm_ras = ref_via(["sh", "-c", "rasttopnm IN > OUT"], ".pnm")
ref_jbig = ref_via(["jbgtopbm", "IN", "OUT"], ".pgm")
ref_openjpeg = ref_via(["opj_decompress", "-quiet", "-i", "IN", "-o", "OUT"], ".png")


# ---- the corpus --------------------------------------------------------------

def magick(src, *args):
    # No time stamps: a regenerated file stays byte for byte the same.
    run(CONVERT, src, "-define", "png:exclude-chunks=date,time", *args)


def ffmpeg(src, out, *options):
    run("ffmpeg", "-v", "error", "-y", "-i", src, *options, "-frames:v", "1", out)


def pillow(src, out, mode=None, **params):
    im = Image.open(src)
    if mode:
        im = im.convert(mode)
    fmt = params.pop("format", None)
    im.save(out, format=fmt, **params)


def entries(s):
    """(name, writer, reference decoder): each writer makes files/NAME."""
    e = []
    add = lambda name, write, ref: e.append((name, write, ref))

    # BMP
    add("bmp_1bit_magick.bmp", lambda o: magick(s["bw"], "-type", "bilevel", "BMP3:" + o), ref_magick)
    add("bmp_4bit_magick.bmp", lambda o: magick(s["pal16"], "-type", "palette", "BMP3:" + o), ref_magick)
    add("bmp_8bit_pillow.bmp", lambda o: pillow(s["pal200"], o), ref_pillow)
    add("bmp_8bit_rle_magick.bmp", lambda o: magick(s["pal200"], "-type", "palette", "-compress", "RLE", "BMP3:" + o), ref_magick)
    add("bmp_24bit_pillow.bmp", lambda o: pillow(s["rgb"], o), ref_pillow)
    # Pillow's own reader drops the fourth byte it writes; ffmpeg's keeps it.
    add("bmp_32bit_pillow.bmp", lambda o: pillow(s["rgba"], o), ref_ffmpeg)
    add("bmp_32bit_v5_magick.bmp", lambda o: magick(s["rgba"], "BMP:" + o), ref_magick)
    add("bmp_24bit_v5_magick.bmp", lambda o: magick(s["rgb"], "-type", "truecolor", "BMP:" + o), ref_magick)
    add("bmp_16bit_565_v5_magick.bmp", lambda o: magick(s["rgb"], "-define", "bmp:subtype=RGB565", "BMP:" + o), ref_magick)
    # Bit fields that are not 5-5-5 or 5-6-5: four-bit fields at nibble positions.
    add("bmp_16bit_4444_magick.bmp", lambda o: magick(s["rgb"], "-alpha", "set", "-define", "bmp:subtype=ARGB4444", "BMP:" + o), ref_magick)
    add("bmp_16bit_1555_magick.bmp", lambda o: magick(s["rgb"], "-alpha", "set", "-define", "bmp:subtype=ARGB1555", "BMP:" + o), ref_magick)
    add("bmp_16bit_444_ffmpeg.bmp", lambda o: ffmpeg(s["rgb"], o, "-pix_fmt", "rgb444le"), ref_ffmpeg)
    add("bmp_16bit_565_ffmpeg.bmp", lambda o: ffmpeg(s["rgb"], o, "-pix_fmt", "rgb565le"), ref_ffmpeg)
    add("bmp_16bit_555_ffmpeg.bmp", lambda o: ffmpeg(s["rgb"], o, "-pix_fmt", "rgb555le"), ref_ffmpeg)
    add("bmp_32bit_ffmpeg.bmp", lambda o: ffmpeg(s["rgba"], o, "-pix_fmt", "bgra"), ref_ffmpeg)
    add("bmp_8bit_ffmpeg.bmp", lambda o: ffmpeg(s["pal16"], o, "-pix_fmt", "pal8"), ref_ffmpeg)
    add("bmp_1bit_ffmpeg.bmp", lambda o: ffmpeg(s["bw"], o, "-pix_fmt", "monob"), ref_ffmpeg)

    # TGA. ImageMagick stores these rows top row first under a bottom-up
    # descriptor and reads them back the same way; ffmpeg and Pillow follow
    # the descriptor, as the codec does.
    add("tga_24bit_bottomup_magick.tga", lambda o: magick(s["rgb"], "-compress", "None", "TGA:" + o), ref_ffmpeg)
    add("tga_32bit_rle_magick.tga", lambda o: magick(s["rgba"], "-compress", "RLE", "TGA:" + o), ref_ffmpeg)
    add("tga_8bit_grey_magick.tga", lambda o: magick(s["grey"], "-compress", "None", "TGA:" + o), ref_ffmpeg)
    add("tga_24bit_topdown_pillow.tga", lambda o: pillow(s["rgb"], o, orientation=1), ref_pillow)
    add("tga_32bit_topdown_rle_pillow.tga", lambda o: pillow(s["rgba"], o, orientation=1, compression="tga_rle"), ref_pillow)
    add("tga_8bit_palette_pillow.tga", lambda o: pillow(s["pal16"], o), ref_pillow)
    add("tga_32bit_rle_ffmpeg.tga", lambda o: ffmpeg(s["rgba"], o, "-pix_fmt", "bgra"), ref_ffmpeg)

    # PCX
    add("pcx_8bit_pillow.pcx", lambda o: pillow(s["pal200"], o), ref_pillow)
    add("pcx_24bit_pillow.pcx", lambda o: pillow(s["rgb"], o), ref_pillow)
    add("pcx_8bit_magick.pcx", lambda o: magick(s["pal16"], "-type", "palette", "PCX:" + o), ref_magick)
    add("pcx_24bit_magick.pcx", lambda o: magick(s["rgb"], "PCX:" + o), ref_magick)
    add("pcx_24bit_ffmpeg.pcx", lambda o: ffmpeg(s["rgb"], o, "-pix_fmt", "rgb24"), ref_ffmpeg)

    # GIF
    add("gif_interlaced_magick.gif", lambda o: magick(s["pal16"], "-interlace", "GIF", "GIF:" + o), ref_magick)
    add("gif_transparent_magick.gif", lambda o: magick(s["rgba"], "-channel", "A", "-threshold", "50%", "+channel", "GIF:" + o), ref_magick)
    add("gif_transparent_pillow.gif", lambda o: pillow(s["pal16"], o, transparency=3), ref_pillow)
    add("gif_ffmpeg.gif", lambda o: ffmpeg(s["pal16"], o, "-pix_fmt", "rgb8"), ref_ffmpeg)

    # PNG
    add("png_grey_pillow.png", lambda o: pillow(s["grey"], o), ref_pillow)
    add("png_palette_trns_pillow.png", lambda o: pillow(s["pal16"], o, transparency=bytes([255, 0, 128] + [255] * 13)), ref_pillow)
    add("png_rgba_pillow.png", lambda o: pillow(s["rgba"], o), ref_pillow)
    add("png_bilevel_pillow.png", lambda o: pillow(s["bw"], o), ref_pillow)
    add("png_rgb48_magick.png", lambda o: magick(tmp("rgb16.png"), "PNG48:" + o), ref_magick)
    add("png_rgba64_magick.png", lambda o: magick(s["rgba"], "-depth", "16", "PNG64:" + o), ref_magick)
    add("png_interlaced_magick.png", lambda o: magick(s["rgba"], "-interlace", "PNG", "PNG32:" + o), ref_magick)
    add("png_rgb_ffmpeg.png", lambda o: ffmpeg(s["rgb"], o, "-pix_fmt", "rgb24"), ref_ffmpeg)

    # JPEG
    add("jpeg_baseline_pillow.jpg", lambda o: pillow(s["rgb"], o, quality=90), ref_pillow)
    add("jpeg_progressive_pillow.jpg", lambda o: pillow(s["rgb"], o, quality=90, progressive=True), ref_pillow)
    add("jpeg_grey_pillow.jpg", lambda o: pillow(s["grey"], o, quality=90), ref_pillow)
    add("jpeg_cmyk_magick.jpg", lambda o: magick(s["rgb"], "-colorspace", "CMYK", "-quality", "92", "JPEG:" + o), ref_magick)
    add("jpeg_progressive_magick.jpg", lambda o: magick(s["rgb"], "-interlace", "JPEG", "-quality", "90", "JPEG:" + o), ref_magick)
    add("jpeg_ffmpeg.jpg", lambda o: ffmpeg(s["rgb"], o, "-q:v", "2", "-pix_fmt", "yuvj444p"), ref_ffmpeg)

    # TIFF: an uncompressed file from Pillow, recompressed by libtiff's tiffcp
    base_rgb, base_grey, base_bw = tmp("base_rgb.tif"), tmp("base_grey.tif"), tmp("base_bw.tif")
    pillow(s["rgb"], base_rgb)
    pillow(s["grey"], base_grey)
    pillow(s["bw"], base_bw)
    tiffcp = lambda src, *opt: (lambda o: run("tiffcp", *opt, src, o))
    add("tiff_none_tiffcp.tif", tiffcp(base_rgb, "-c", "none"), ref_pillow)
    add("tiff_lzw_tiffcp.tif", tiffcp(base_rgb, "-c", "lzw:2"), ref_pillow)
    add("tiff_deflate_tiffcp.tif", tiffcp(base_rgb, "-c", "zip"), ref_pillow)
    add("tiff_jpeg_tiffcp.tif", tiffcp(base_rgb, "-c", "jpeg:90", "-r", "16"), ref_magick)
    add("tiff_packbits_grey_tiffcp.tif", tiffcp(base_grey, "-c", "packbits"), ref_pillow)
    add("tiff_g4_tiffcp.tif", tiffcp(base_bw, "-c", "g4"), ref_pillow)
    add("tiff_g3_tiffcp.tif", tiffcp(base_bw, "-c", "g3:2d"), ref_pillow)
    add("tiff_tiled_tiffcp.tif", tiffcp(base_rgb, "-c", "lzw", "-t", "-w", "16", "-l", "16"), ref_pillow)
    add("tiff_tiled_grey_tiffcp.tif", tiffcp(base_grey, "-c", "none", "-t", "-w", "16", "-l", "16"), ref_pillow)
    # Uncompressed colour tiles whose size is not a multiple of 1 KiB.
    add("tiff_tiled16_none_tiffcp.tif", tiffcp(base_rgb, "-c", "none", "-t", "-w", "16", "-l", "16"), ref_pillow)
    add("tiff_tiled48_none_tiffcp.tif", tiffcp(base_rgb, "-c", "none", "-t", "-w", "48", "-l", "48"), ref_pillow)
    add("tiff_tiled16_planar_none_tiffcp.tif", tiffcp(base_rgb, "-c", "none", "-p", "separate", "-t", "-w", "16",
                                                      "-l", "16"), ref_pillow)
    add("tiff_planar_tiffcp.tif", tiffcp(base_rgb, "-c", "lzw", "-p", "separate"), ref_pillow)
    add("tiff_palette_magick.tif", lambda o: magick(s["pal16"], "-type", "palette", "TIFF:" + o), ref_magick)
    add("tiff_16bit_rgb_magick.tif", lambda o: magick(tmp("rgb16.png"), "-depth", "16", "TIFF:" + o), ref_magick)
    add("tiff_16bit_grey_magick.tif", lambda o: magick(s["grey"], "-depth", "16", "-evaluate", "multiply", "0.93",
                                                        "-evaluate", "add", "5%", "TIFF:" + o), ref_magick)
    add("tiff_rgba_unassociated_magick.tif", lambda o: magick(s["rgba"], "TIFF:" + o), ref_magick)
    add("tiff_rgba_associated_magick.tif", lambda o: magick(s["rgba"], "-define", "tiff:alpha=associated", "TIFF:" + o), ref_magick)
    add("tiff_rgba_pillow.tif", lambda o: pillow(s["rgba"], o, compression="tiff_adobe_deflate"), ref_pillow)
    add("tiff_rgba_planar_tiffcp.tif", lambda o: (pillow(s["rgba"], tmp("base_rgba.tif")),
                                                   run("tiffcp", "-p", "separate", tmp("base_rgba.tif"), o)), ref_pillow)
    add("tiff_rgba_tiled_tiffcp.tif", lambda o: (magick(s["rgba"], "TIFF:" + tmp("base_rgba_ua.tif")),
                                                  run("tiffcp", "-c", "zip", "-t", "-w", "16", "-l", "16",
                                                      tmp("base_rgba_ua.tif"), o)), ref_magick)
    add("tiff_rgba_tiled_planar_tiffcp.tif", lambda o: (magick(s["rgba"], "TIFF:" + tmp("base_rgba_ua.tif")),
                                                         run("tiffcp", "-p", "separate", "-t", "-w", "16", "-l", "16",
                                                             tmp("base_rgba_ua.tif"), o)), ref_magick)
    add("tiff_rgb_ffmpeg.tif", lambda o: ffmpeg(s["rgb"], o, "-pix_fmt", "rgb24"), ref_ffmpeg)

    # TIFF orientations 5-8, which swap width and height: strips written
    # with the tag by ImageMagick; tiles by tiffcp, tagged by tiffset.
    # Uncompressed colour tiles and compressed ones are read differently.
    base_rgb_t, base_grey_t, base_rgba_t = tmp("tiles_rgb.tif"), tmp("tiles_grey.tif"), tmp("tiles_rgba.tif")
    pillow(s["rgb_tiles"], base_rgb_t)
    pillow(s["grey_tiles"], base_grey_t)
    magick(s["rgba_tiles"], "TIFF:" + base_rgba_t)
    tagged = lambda n, src, *opt: (lambda o: (run("tiffcp", *opt, src, o), run("tiffset", "-s", "274", str(n), o)))
    for n, name in [(5, "LeftTop"), (6, "RightTop"), (7, "RightBottom"), (8, "LeftBottom")]:
        for kind in ["rgba", "grey"]:
            add(f"tiff_orient{n}_{kind}_magick.tif",
                lambda o, src=s[kind], name=name: magick(src, "-orient", name, "TIFF:" + o), ref_magick_upright)
        for tiles, w, l in [("tiled48", "48", "48"), ("tiled80x16", "80", "16")]:
            add(f"tiff_orient{n}_{tiles}_none_tiffcp.tif",
                tagged(n, base_rgb_t, "-c", "none", "-t", "-w", w, "-l", l), ref_magick_upright)
            add(f"tiff_orient{n}_{tiles}_rgba_zip_tiffcp.tif",
                tagged(n, base_rgba_t, "-c", "zip", "-t", "-w", w, "-l", l), ref_magick_upright)
            add(f"tiff_orient{n}_{tiles}_grey_lzw_tiffcp.tif",
                tagged(n, base_grey_t, "-c", "lzw", "-t", "-w", w, "-l", l), ref_magick_upright)

    # JPEG 2000
    add("jp2_rgb_openjpeg.jp2", lambda o: run("opj_compress", "-n", "3", "-i", tmp("rgb.ppm"), "-o", o), ref_openjpeg)
    add("j2k_grey_openjpeg.j2k", lambda o: run("opj_compress", "-n", "3", "-i", tmp("grey.pgm"), "-o", o), ref_openjpeg)
    add("j2k_rgb_lossy_openjpeg.j2k", lambda o: run("opj_compress", "-n", "3", "-i", tmp("rgb.ppm"), "-r", "8", "-o", o), ref_openjpeg)
    add("jp2_rgba_magick.jp2", lambda o: magick(s["rgba"], "-quality", "100", "JP2:" + o), ref_magick)

    # PNM and Sun raster
    add("pnm_p6_netpbm.ppm", lambda o: run("sh", "-c", f"pnmtopnm < {tmp('rgb.ppm')} > {o}"), ref_pillow)
    add("pnm_p5_netpbm.pgm", lambda o: run("sh", "-c", f"pnmtopnm < {tmp('grey.pgm')} > {o}"), ref_pillow)
    add("pnm_p4_netpbm.pbm", lambda o: run("sh", "-c", f"pnmtopnm < {tmp('bw.pbm')} > {o}"), ref_pillow)
    add("pnm_p3_plain_netpbm.ppm", lambda o: run("sh", "-c", f"pnmtopnm -plain < {tmp('rgb.ppm')} > {o}"), ref_pillow)
    add("pnm_p2_plain_netpbm.pgm", lambda o: run("sh", "-c", f"pnmtopnm -plain < {tmp('grey.pgm')} > {o}"), ref_pillow)
    add("pnm_p1_plain_netpbm.pbm", lambda o: run("sh", "-c", f"pnmtopnm -plain < {tmp('bw.pbm')} > {o}"), ref_pillow)
    add("ras_24bit_netpbm.ras", lambda o: run("sh", "-c", f"pnmtorast -standard < {tmp('rgb.ppm')} > {o}"), ref_netpbm_ras)
    add("ras_8bit_netpbm.ras", lambda o: run("sh", "-c", f"pnmtorast -standard < {tmp('grey.pgm')} > {o}"), ref_netpbm_ras)
    add("ras_24bit_ffmpeg.ras", lambda o: ffmpeg(s["rgb"], o, "-pix_fmt", "bgr24", "-c:v", "sunrast", "-rle", "0",
                                                 "-f", "image2"), ref_ffmpeg)
    add("ras_8bit_palette_ffmpeg.ras", lambda o: ffmpeg(s["pal16"], o, "-pix_fmt", "pal8", "-c:v", "sunrast", "-rle", "0",
                                                        "-f", "image2"), ref_ffmpeg)

    # JBIG
    add("jbig_bilevel_jbigkit.jbg", lambda o: run("pbmtojbg", tmp("bw.pbm"), o), ref_jbig)

    # PSD (the merged picture)
    add("psd_rgb_rle_magick.psd", lambda o: magick(s["rgb"], "PSD:" + o), ref_magick)
    add("psd_rgb_raw_magick.psd", lambda o: magick(s["rgb"], "-compress", "None", "PSD:" + o), ref_magick)
    add("psd_grey_rle_magick.psd", lambda o: magick(s["grey"], "PSD:" + o), ref_magick)
    add("psd_cmyk_raw_magick.psd", lambda o: magick(s["rgb"], "-colorspace", "CMYK", "-compress", "None", "PSD:" + o), ref_magick)
    # ImageMagick reads back the merged colours it wrote straight as if
    # premultiplied; Pillow reads them as written.
    add("psd_rgba_rle_magick.psd", lambda o: magick(s["rgba"], "PSD:" + o), ref_pillow)
    add("psd_rgba_raw_magick.psd", lambda o: magick(s["rgba"], "-compress", "None", "PSD:" + o), ref_pillow)
    # Grey and CMYK with alpha: the transparency follows the colour channels,
    # announced by a layer count stored negative.
    add("psd_grey_alpha_rle_magick.psd", lambda o: magick(s["rgba"], "-colorspace", "Gray", "PSD:" + o), ref_magick_layer)
    add("psd_cmyk_alpha_rle_magick.psd", lambda o: magick(s["rgba"], "-colorspace", "CMYK", "PSD:" + o), ref_magick)

    # Icons
    add("ico_bmp_entries_magick.ico", lambda o: magick(s["rgba"], "-resize", "32x32!", "ICO:" + o), ref_magick)
    add("ico_png_entry_pillow.ico", lambda o: Image.open(s["rgba"]).resize((32, 32)).save(o, sizes=[(32, 32)]),
        ref_icon_png_entry)
    add("ico_png_entries_pillow.ico", lambda o: Image.open(s["rgba"]).resize((48, 48)).save(o, sizes=[(16, 16), (48, 48)]),
        ref_icon_png_entry)
    add("ico_8bit_magick.ico", lambda o: magick(s["pal16"], "-resize", "16x16!", "-type", "palette", "ICO:" + o), ref_magick)

    # WBMP
    add("wbmp_netpbm.wbmp", lambda o: run("sh", "-c", f"pbmtowbmp < {tmp('bw.pbm')} > {o}"),
        ref_via(["sh", "-c", "wbmptopbm IN > OUT"], ".pbm"))
    return e


def versions():
    lines = [f"{p} {run('dpkg-query', '-W', '-f', '${Version}', p).decode()}" for p in PACKAGES]
    return "\n".join(lines) + "\n"


def main():
    os.makedirs(FILES, exist_ok=True)
    os.makedirs(REFS, exist_ok=True)
    only = set(sys.argv[1:])
    s = sources()
    for name, write, ref in entries(s):
        if only and name not in only:
            continue
        out = os.path.join(FILES, name)
        write(out)
        im = ref(out)
        assert im.size[0] * im.size[1] < 64 * 64 and max(im.size) < 128, name
        with open(os.path.join(REFS, name + ".rgba"), "wb") as f:
            f.write(im.tobytes())
        print(f"{name} {im.size[0]}x{im.size[1]} {os.path.getsize(out)} bytes")
    with open(os.path.join(HERE, "TOOLS.txt"), "w") as f:
        f.write("# Written by regenerate.py with these Debian packages:\n" + versions())
    shutil.rmtree(work)


if __name__ == "__main__":
    main()
