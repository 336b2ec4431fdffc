#!/usr/bin/python3
"""Makes the picture files in this folder and expected.txt, what each must decode to.

    tests/data/formats/make.py [GROUP...]   (Debian's /usr/bin/python3 with Pillow and numpy)

GROUP is png-jpeg-webp, gif, tiff or heif (all of them when none is named): only the files of
the groups named are made again, and only their lines of expected.txt replaced.

Needs: python3-pil python3-numpy libjpeg-turbo-progs (cjpeg, djpeg) webp (cwebp, dwebp)
imagemagick graphicsmagick netpbm, and for the other groups libtiff-tools (tiffcp, tiff2rgba,
tiffset), libheif-examples (heif-enc, heif-convert) and libavif-bin (avifenc, avifdec). The files are small and committed; run this again only to
change them. The content comes from fixed seeds, so the pictures are the same on every run
(the encoders' bytes may change with their versions).

The PNG files of every colour type, bit depth, transparency and interlacing are written by
this script itself (the zlib stream by Python's zlib), so each kind is there for sure; a few
more come from Pillow, ImageMagick, GraphicsMagick and netpbm. JPEG files come from cjpeg,
Pillow, ImageMagick and GraphicsMagick; WebP files from cwebp and Pillow.

expected.txt has a line per file: name, width, height, whether the picture brings alpha, and
the SHA-256 of its RGBA bytes (row by row from the top) as the library must give them:
- PNG of 8 bits or fewer and JPEG: Pillow's decode (Pillow 9.4 reads JPEG through the same
  libjpeg-turbo, and PNG with its own decoder), converted to RGBA by Pillow;
- 16-bit PNG: the samples rounded to 8 bits as (v * 255 + 32767) // 65535, from the samples
  this script wrote (Pillow keeps only the high byte);
- WebP: dwebp's decode (-pam), libwebp's own;
- GIF: Pillow's first frame (see gif_files);
- TIFF: Pillow's decode, but for 16-bit samples (rounded from the samples written, Pillow
  keeps the high byte or clips) and CMYK (libtiff's own conversion, tiff2rgba's);
- HEIF and AVIF: heif-convert's decode (libheif's own) to PNG; for avifenc's files avifdec's
  is checked to be within 3 of it;
and alpha set to 0 for every file without alpha (no alpha channel and no tRNS chunk).
"""
import hashlib
import io
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

import numpy as np
from PIL import Image

HERE = os.path.dirname(os.path.abspath(__file__))
SIZE = (9, 7)  # width, height: every Adam7 pass has pixels, rows end mid-byte at low depths
ADAM7 = [(0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2),
         (0, 1, 1, 2)]  # x start, y start, x step, y step


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))


def pack_row(samples, depth):
    """One row of samples (already per channel, flattened) packed at depth bits, big-endian."""
    if depth == 16:
        return b"".join(struct.pack(">H", int(v)) for v in samples)
    if depth == 8:
        return bytes(int(v) for v in samples)
    out, acc, bits = bytearray(), 0, 0
    for v in samples:
        acc = (acc << depth) | int(v)
        bits += depth
        if bits == 8:
            out.append(acc)
            acc, bits = 0, 0
    if bits:
        out.append(acc << (8 - bits))
    return bytes(out)


def write_png(name, samples, colour_type, depth, interlaced, palette=None, trns=None):
    """samples: array height x width x channels of sample values (palette indices for type 3)."""
    height, width = samples.shape[:2]
    raw = bytearray()
    if interlaced:
        passes = [samples[y0::dy, x0::dx] for x0, y0, dx, dy in ADAM7]
    else:
        passes = [samples]
    for part in passes:
        if part.shape[0] == 0 or part.shape[1] == 0:
            continue
        for row in part:
            raw.append(0)  # filter: none
            raw += pack_row(row.reshape(-1), depth)
    data = b"\x89PNG\r\n\x1a\n"
    data += chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, depth, colour_type, 0, 0,
                                       1 if interlaced else 0))
    if palette is not None:
        data += chunk(b"PLTE", bytes(int(v) for v in palette.reshape(-1)))
    if trns is not None:
        data += chunk(b"tRNS", trns)
    data += chunk(b"IDAT", zlib.compress(bytes(raw), 9))
    data += chunk(b"IEND", b"")
    with open(os.path.join(HERE, name), "wb") as f:
        f.write(data)


def rgba_of_samples(samples, colour_type, depth, palette=None, trns=None):
    """The RGBA bytes the library must give, worked out from the samples."""
    def to8(v):
        v = v.astype(np.int64)
        if depth == 16:
            return (v * 255 + 32767) // 65535
        return v * 255 // ((1 << depth) - 1)

    h, w = samples.shape[:2]
    out = np.zeros((h, w, 4), np.int64)
    if colour_type == 3:
        idx = samples[..., 0]
        out[..., :3] = palette[idx]
        alpha = np.full(256, 255)
        if trns is not None:
            alpha[:len(trns)] = list(trns)
            out[..., 3] = alpha[idx]
    elif colour_type in (0, 4):
        grey = to8(samples[..., 0])
        out[..., 0] = out[..., 1] = out[..., 2] = grey
        if colour_type == 4:
            out[..., 3] = to8(samples[..., 1])
        elif trns is not None:
            key = struct.unpack(">H", trns)[0]
            out[..., 3] = np.where(samples[..., 0] == key, 0, 255)
    else:
        out[..., :3] = to8(samples[..., :3])
        if colour_type == 6:
            out[..., 3] = to8(samples[..., 3])
        elif trns is not None:
            key = np.array(struct.unpack(">HHH", trns))
            out[..., 3] = np.where((samples[..., :3] == key).all(axis=-1), 0, 255)
    return out.astype(np.uint8)


EXPECTED = []


def expect(name, rgba, alpha):
    rgba = np.array(rgba, dtype=np.uint8)
    if not alpha:
        rgba[..., 3] = 0
    h, w = rgba.shape[:2]
    digest = hashlib.sha256(rgba.tobytes()).hexdigest()
    EXPECTED.append(f"{name} {w} {h} {'alpha' if alpha else 'opaque'} {digest}")


def pillow_rgba(name, alpha):
    with Image.open(os.path.join(HERE, name)) as im:
        im.load()
        return np.asarray(im.convert("RGBA" if alpha else "RGB").convert("RGBA"))


def made_pngs():
    rng = np.random.default_rng(20240611)
    w, h = SIZE
    channels = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}
    kinds = [(0, d) for d in (1, 2, 4, 8, 16)] + [(2, 8), (2, 16)] + \
            [(3, d) for d in (1, 2, 4, 8)] + [(4, 8), (4, 16), (6, 8), (6, 16)]
    names = {0: "grey", 2: "rgb", 3: "palette", 4: "greyalpha", 6: "rgba"}
    for colour_type, depth in kinds:
        top = (1 << depth) - 1
        samples = rng.integers(0, top + 1, (h, w, channels[colour_type]), dtype=np.int64)
        palette = None
        if colour_type == 3:
            palette = rng.integers(0, 256, (1 << depth, 3), dtype=np.int64)
        variants = [None]
        if colour_type == 0:
            key = int(samples[0, 0, 0])
            variants.append(struct.pack(">H", key))
        elif colour_type == 2:
            key = samples[1, 2]
            samples[3, 4] = key  # a second pixel of the transparent colour
            variants.append(struct.pack(">HHH", *[int(v) for v in key]))
        elif colour_type == 3:
            # Fewer alpha entries than colours: the rest are opaque.
            variants.append(bytes(int(v) for v in rng.integers(0, 256, max(1, (1 << depth) // 2 + 1))))
        for trns in variants:
            for interlaced in (False, True):
                name = f"{names[colour_type]}{depth}{'_trns' if trns else ''}{'_adam7' if interlaced else ''}.png"
                write_png(name, samples, colour_type, depth, interlaced, palette, trns)
                rgba = rgba_of_samples(samples, colour_type, depth, palette, trns)
                alpha = colour_type in (4, 6) or trns is not None
                expect(name, rgba, alpha)
                if depth <= 8:
                    # The worked-out pixels are Pillow's too, but for the transparent grey
                    # of 2 and 4 bits: Pillow 9.4 compares the tRNS value unscaled with its
                    # 8-bit samples, so that it makes the wrong pixels transparent or none.
                    pillow = pillow_rgba(name, alpha)
                    assert (pillow[..., :3] == rgba[..., :3]).all(), name
                    if alpha and not (colour_type == 0 and depth in (2, 4)):
                        assert (pillow == rgba).all(), name


def photo(w, h, seed):
    """Smooth gradients, an edge and a little noise: something JPEG and WebP are made for."""
    rng = np.random.default_rng(seed)
    y, x = np.mgrid[0:h, 0:w].astype(np.float64)
    r = 128 + 100 * np.sin(x / 7.0)
    g = 60 + 150 * y / h
    b = np.where(x + y > (w + h) / 2, 220, 40)
    rgb = np.stack([r, g, b], axis=-1) + rng.normal(0, 6, (h, w, 3))
    return np.clip(rgb + 0.5, 0, 255).astype(np.uint8)


def run(*args, stdin=None):
    return subprocess.run(args, input=stdin, check=True, capture_output=True).stdout


def read_pam(path):
    """An RGB_ALPHA PAM file, as dwebp writes it, as an array."""
    with open(path, "rb") as f:
        data = f.read()
    end = data.index(b"ENDHDR\n") + len(b"ENDHDR\n")
    fields = dict(line.split(b" ", 1) for line in data[:end].split(b"\n")[1:-2])
    w, h = int(fields[b"WIDTH"]), int(fields[b"HEIGHT"])
    assert fields[b"DEPTH"] == b"4" and fields[b"MAXVAL"] == b"255", path
    return np.frombuffer(data[end:], np.uint8).reshape(h, w, 4)


def other_programs(scratch):
    w, h = 37, 23  # partial MCUs and macroblocks at the right and bottom
    rgb = photo(w, h, 7)
    ppm = os.path.join(scratch, "photo.ppm")
    Image.fromarray(rgb, "RGB").save(ppm)
    alpha = np.clip(np.mgrid[0:h, 0:w][1] * 7, 0, 255).astype(np.uint8)
    alpha[0, 0] = 0
    rgba = np.dstack([rgb, alpha])
    rgba_png = os.path.join(scratch, "photo_rgba.png")
    Image.fromarray(rgba, "RGBA").save(rgba_png)
    pgm = os.path.join(scratch, "photo.pgm")
    Image.fromarray(rgb).convert("L").save(pgm)

    def out(name):
        return os.path.join(HERE, name)

    # PNG from other encoders.
    Image.fromarray(rgba, "RGBA").save(out("pillow_rgba.png"))
    Image.fromarray(rgb).convert("P", palette=Image.Palette.ADAPTIVE, colors=16).save(
        out("pillow_palette.png"), transparency=3)
    run("/usr/bin/convert", ppm, "-depth", "16", "PNG48:" + out("magick_rgb16.png"))
    run("/usr/bin/convert", ppm, "-interlace", "PNG", "PNG24:" + out("magick_adam7.png"))
    run("gm", "convert", pgm, out("gm_grey.png"))
    with open(out("netpbm_trns.png"), "wb") as f:
        f.write(run("pnmtopng", "-transparent", "rgb:%02x/%02x/%02x" % tuple(rgb[0, 0]), ppm))
    for name, alpha_kept in [("pillow_rgba.png", True), ("pillow_palette.png", True),
                             ("magick_rgb16.png", False), ("magick_adam7.png", False),
                             ("gm_grey.png", False), ("netpbm_trns.png", True)]:
        if name == "magick_rgb16.png":
            # Each 8-bit sample v was written as v * 257, which rounds back to v.
            expect(name, np.dstack([rgb, np.zeros((h, w), np.uint8)]), False)
            continue
        expect(name, pillow_rgba(name, alpha_kept), alpha_kept)

    # JPEG: cjpeg's kinds, and the other programs'.
    jpegs = [
        ("cjpeg_baseline.jpg", ["-quality", "90"], ppm),
        ("cjpeg_progressive.jpg", ["-quality", "85", "-progressive"], ppm),
        ("cjpeg_444.jpg", ["-quality", "95", "-sample", "1x1"], ppm),
        ("cjpeg_422_restart.jpg", ["-quality", "75", "-sample", "2x1", "-restart", "1"], ppm),
        ("cjpeg_arithmetic.jpg", ["-quality", "80", "-arithmetic"], ppm),
        ("cjpeg_grey.jpg", ["-quality", "90"], pgm),
        ("cjpeg_grey_progressive.jpg", ["-quality", "90", "-progressive"], pgm),
    ]
    for name, options, source in jpegs:
        with open(out(name), "wb") as f:
            f.write(run("cjpeg", *options, source))
    Image.fromarray(rgb).save(out("pillow_dpi.jpg"), quality=80, dpi=(300, 300))
    Image.fromarray(rgb).convert("CMYK").save(out("pillow_cmyk.jpg"), quality=90)
    run("/usr/bin/convert", ppm, "-colorspace", "CMYK", "-quality", "90", out("magick_cmyk.jpg"))
    run("gm", "convert", ppm, "-quality", "70", out("gm.jpg"))
    for name in [j[0] for j in jpegs] + ["pillow_dpi.jpg", "pillow_cmyk.jpg", "magick_cmyk.jpg",
                                         "gm.jpg"]:
        expect(name, pillow_rgba(name, False), False)

    # WebP: libwebp's own decode is the reference.
    webps = [
        ("cwebp_lossy.webp", ["-q", "80"], ppm, False),
        ("cwebp_lossless.webp", ["-lossless"], ppm, False),
        ("cwebp_lossy_alpha.webp", ["-q", "80"], rgba_png, True),
        ("cwebp_lossless_alpha.webp", ["-lossless", "-exact"], rgba_png, True),
    ]
    for name, options, source, _ in webps:
        run("cwebp", "-quiet", *options, source, "-o", out(name))
    Image.fromarray(rgb).save(out("pillow_lossy.webp"), quality=70)
    webps.append(("pillow_lossy.webp", [], None, False))
    for name, _, _, alpha_kept in webps:
        pam = os.path.join(scratch, "decoded.pam")
        run("dwebp", "-quiet", out(name), "-pam", "-o", pam)
        expect(name, read_pam(pam), alpha_kept)


def gif_lzw(indices):
    """GIF image data of indices (8-bit codes): a clear code every 250 codes keeps every code 9
    bits wide, which is valid LZW that any decoder reads."""
    codes = []
    for i, v in enumerate(indices):
        if i % 250 == 0:
            codes.append(256)
        codes.append(int(v))
    codes.append(257)
    bits, acc, out = 0, 0, bytearray()
    for code in codes:
        acc |= code << bits
        bits += 9
        while bits >= 8:
            out.append(acc & 255)
            acc >>= 8
            bits -= 8
    if bits:
        out.append(acc)
    data = bytearray([8])
    for i in range(0, len(out), 255):
        piece = out[i:i + 255]
        data += bytes([len(piece)]) + piece
    return bytes(data + b"\0")


def write_gif(name, screen, frame, indices, palette=None, local=None, transparent=None,
              interlaced=False, xmp=None):
    """A GIF file of one frame at frame = (left, top, width, height) on a screen of (width,
    height); palette the global colour map, local the frame's (arrays of colours, 2^n each)."""
    def table_bits(colours):
        return max(0, int(len(colours)).bit_length() - 2)

    data = b"GIF89a" + struct.pack("<HH", *screen)
    flags = 0x80 | table_bits(palette) if palette is not None else 0
    data += bytes([flags, 0, 0])
    if palette is not None:
        data += bytes(int(v) for v in palette.reshape(-1))
    if xmp is not None:
        data += b"\x21\xff\x0bXMP DataXMP" + xmp + bytes([1] + list(range(255, -1, -1)) + [0])
    if transparent is not None:
        data += b"\x21\xf9\x04" + bytes([1, 0, 0, transparent, 0])
    left, top, w, h = frame
    flags = (0x80 | table_bits(local) if local is not None else 0) | (0x40 if interlaced else 0)
    data += b"\x2c" + struct.pack("<HHHH", left, top, w, h) + bytes([flags])
    if local is not None:
        data += bytes(int(v) for v in local.reshape(-1))
    rows = indices
    if interlaced:
        rows = np.concatenate([indices[0::8], indices[4::8], indices[2::4], indices[1::2]])
    data += gif_lzw(rows.reshape(-1)) + b"\x3b"
    with open(os.path.join(HERE, name), "wb") as f:
        f.write(data)


def gif_files(scratch):
    """GIF: Pillow's first frame. The picture is the logical screen, enlarged to hold the frame;
    outside the frame, the transparent index or else index 0."""
    w, h = 37, 23
    rgb = photo(w, h, 11)
    rng = np.random.default_rng(31)
    out = lambda name: os.path.join(HERE, name)
    Image.fromarray(rgb).convert("P", palette=Image.Palette.ADAPTIVE, colors=64).save(
        out("pillow.gif"))
    Image.fromarray(rgb).convert("P", palette=Image.Palette.ADAPTIVE, colors=16).save(
        out("pillow_trns.gif"), transparency=5)
    ppm = os.path.join(scratch, "gif.ppm")
    Image.fromarray(rgb).save(ppm)
    run("/usr/bin/convert", ppm, "-colors", "32", "-interlace", "GIF", out("magick_interlaced.gif"))
    palette = rng.integers(0, 256, (16, 3))
    local = rng.integers(0, 256, (8, 3))
    indices = rng.integers(0, 16, (9, 13))
    xmp = b'<?xpacket begin="" id="W5M0MpCehiHzreSzNTczkc9d"?><x:xmpmeta xmlns:x="adobe:ns:meta/"/><?xpacket end="w"?>'
    write_gif("offset.gif", (20, 15), (4, 3, 13, 9), indices, palette=palette)
    write_gif("offset_trns.gif", (20, 15), (4, 3, 13, 9), indices, palette=palette, transparent=7)
    write_gif("past_screen.gif", (10, 6), (4, 3, 13, 9), indices, palette=palette)
    write_gif("local_interlaced.gif", (13, 9), (0, 0, 13, 9), indices % 8, palette=palette,
              local=local, interlaced=True)
    write_gif("short_palette.gif", (13, 9), (0, 0, 13, 9), indices, palette=palette[:4])
    write_gif("no_palette.gif", (13, 9), (0, 0, 13, 9), indices * 13)
    write_gif("xmp.gif", (13, 9), (0, 0, 13, 9), indices, palette=palette, xmp=xmp)
    for name in ["pillow.gif", "pillow_trns.gif", "magick_interlaced.gif", "offset.gif",
                 "offset_trns.gif", "past_screen.gif", "local_interlaced.gif",
                 "short_palette.gif", "no_palette.gif", "xmp.gif"]:
        with Image.open(out(name)) as im:
            alpha = "transparency" in im.info
        expect(name, pillow_rgba(name, alpha), alpha)


def tiff_files(scratch):
    """TIFF: each kind of file, written by Pillow, ImageMagick and libtiff's tools."""
    w, h = 37, 23
    rgb = photo(w, h, 13)
    alpha = np.clip(np.mgrid[0:h, 0:w][1] * 11, 0, 255).astype(np.uint8)
    alpha[0, :3] = 0
    rgba = np.dstack([rgb, alpha])
    grey = np.asarray(Image.fromarray(rgb).convert("L"))
    rng = np.random.default_rng(41)
    wide = rng.integers(0, 65536, (h, w, 4), dtype=np.int64)  # 16-bit samples
    out = lambda name: os.path.join(HERE, name)
    scratch_file = lambda name: os.path.join(scratch, name)
    rounded = lambda v: ((v * 255 + 32767) // 65535).astype(np.uint8)

    pillow = []  # files Pillow decodes as the library must: (name, alpha)
    for compression in ["raw", "tiff_lzw", "tiff_adobe_deflate", "packbits", "jpeg"]:
        name = "pillow_rgb_%s.tif" % compression.replace("tiff_", "").replace("adobe_", "")
        Image.fromarray(rgb).save(out(name), compression=compression)
        pillow.append((name, False))
    Image.fromarray(rgba, "RGBA").save(out("pillow_rgba.tif"), compression="tiff_lzw")
    Image.fromarray(grey).save(out("pillow_grey.tif"), compression="tiff_adobe_deflate")
    Image.fromarray(np.dstack([grey, alpha]), "LA").save(out("pillow_grey_alpha.tif"))
    Image.fromarray(rgb).convert("P", palette=Image.Palette.ADAPTIVE, colors=16).save(
        out("pillow_palette.tif"))
    Image.fromarray(grey).convert("1").save(out("pillow_bilevel.tif"), compression="group4")
    Image.fromarray(rgb).save(out("pillow_dpi.tif"), dpi=(300, 300))
    pillow += [("pillow_rgba.tif", True), ("pillow_grey.tif", False),
               ("pillow_grey_alpha.tif", True), ("pillow_palette.tif", False),
               ("pillow_bilevel.tif", False), ("pillow_dpi.tif", False)]
    rgba_png = scratch_file("rgba.png")
    Image.fromarray(rgba, "RGBA").save(rgba_png)
    run("/usr/bin/convert", rgba_png, "-define", "tiff:alpha=associated",
        out("magick_rgba_associated.tif"))
    run("/usr/bin/convert", scratch_file("rgba.png"), "-alpha", "off", "-define",
        "tiff:photometric=min-is-white", "-colorspace", "gray", out("magick_miniswhite.tif"))
    pillow += [("magick_rgba_associated.tif", True), ("magick_miniswhite.tif", False)]
    # libtiff's tools: tiles, separate planes, big-endian, BigTIFF, an orientation.
    tiffcp = [("tiffcp_tiled.tif", ["-t", "-w", "16", "-l", "16", "-c", "lzw"], "pillow_rgba.tif", True),
              ("tiffcp_separate.tif", ["-p", "separate"], "pillow_rgb_raw.tif", False),
              ("tiffcp_bigendian.tif", ["-B", "-c", "zip"], "pillow_rgb_raw.tif", False),
              ("tiffcp_bigtiff.tif", ["-8"], "pillow_rgba.tif", True)]
    for name, options, source, kept in tiffcp:
        run("tiffcp", *options, out(source), out(name))
        # Pillow 9.4 reads no BigTIFF: the same pixels as its source.
        expect(name, pillow_rgba(source, kept), kept)
    shutil.copy(out("pillow_rgb_lzw.tif"), out("tiffset_orientation6.tif"))
    run("tiffset", "-s", "274", "6", out("tiffset_orientation6.tif"))
    expect("tiffset_orientation6.tif", pillow_rgba("pillow_rgb_lzw.tif", False), False)
    for name, kept in pillow:
        expect(name, pillow_rgba(name, kept), kept)
    # CMYK as libtiff converts it (tiff2rgba), not as Pillow does.
    Image.fromarray(rgb).convert("CMYK").save(out("pillow_cmyk.tif"))
    run("tiff2rgba", "-n", out("pillow_cmyk.tif"), scratch_file("cmyk_rgb.tif"))
    with Image.open(scratch_file("cmyk_rgb.tif")) as im:
        expect("pillow_cmyk.tif", np.asarray(im.convert("RGBA")), False)
    # 16 bits: the samples rounded to 8.
    wide_png = scratch_file("wide.png")
    write_png_16 = lambda path, samples, colour_type: open(path, "wb").write(
        png_bytes(samples, colour_type))
    write_png_16(wide_png, wide, 6)
    run("/usr/bin/convert", wide_png, "-define", "tiff:alpha=unassociated",
        out("magick_rgba16.tif"))
    expect("magick_rgba16.tif", rounded(wide), True)
    run("/usr/bin/convert", wide_png, "-alpha", "off", out("magick_rgb16.tif"))
    expect("magick_rgb16.tif", np.dstack([rounded(wide[..., :3]), np.zeros((h, w), np.uint8)]), False)
    run("tiffcp", "-t", "-w", "16", "-l", "16", out("magick_rgb16.tif"), out("tiffcp_rgb16_tiled.tif"))
    expect("tiffcp_rgb16_tiled.tif", np.dstack([rounded(wide[..., :3]), np.zeros((h, w), np.uint8)]), False)
    grey16 = wide[..., 0]
    Image.fromarray(grey16.astype(np.uint16), "I;16").save(out("pillow_grey16.tif"))
    g = rounded(grey16)
    expect("pillow_grey16.tif", np.dstack([g, g, g, np.zeros((h, w), np.uint8)]), False)


def png_bytes(samples, colour_type):
    """A 16-bit PNG of samples, as write_png makes it."""
    path = os.path.join(HERE, ".scratch.png")
    write_png(os.path.basename(path), samples, colour_type, 16, False)
    with open(path, "rb") as f:
        data = f.read()
    os.remove(path)
    return data


def read_png(path):
    with Image.open(path) as im:
        return np.asarray(im.convert("RGBA"))


def heif_files(scratch):
    """HEIF and AVIF: heif-convert's decode (libheif, as the library decodes)."""
    w, h = 37, 23
    rgb = photo(w, h, 17)
    alpha = np.clip(np.mgrid[0:h, 0:w][1] * 11, 0, 255).astype(np.uint8)
    rgb_png = os.path.join(scratch, "heif_rgb.png")
    rgba_png = os.path.join(scratch, "heif_rgba.png")
    Image.fromarray(rgb).save(rgb_png)
    Image.fromarray(np.dstack([rgb, alpha]), "RGBA").save(rgba_png)
    out = lambda name: os.path.join(HERE, name)
    files = [("heifenc.heic", ["heif-enc", "-q", "80", "-o", out("heifenc.heic"), rgb_png], False),
             ("heifenc_alpha.heic", ["heif-enc", "-q", "80", "-o", out("heifenc_alpha.heic"), rgba_png], True),
             ("avifenc.avif", ["avifenc", "--min", "20", "--max", "30", "-s", "8", rgb_png, out("avifenc.avif")], False),
             ("avifenc_alpha.avif", ["avifenc", "--min", "20", "--max", "30", "-s", "8", rgba_png, out("avifenc_alpha.avif")], True),
             ("heifenc.avif", ["heif-enc", "-A", "-q", "60", "-o", out("heifenc.avif"), rgba_png], True)]
    for name, command, kept in files:
        run(*command)
        decoded = os.path.join(scratch, name + ".png")
        run("heif-convert", out(name), decoded)
        rgba = read_png(decoded)
        if name.startswith("avifenc"):
            # libavif's own decode agrees within 3 (its YCbCr to RGB rounds differently). For
            # heif-enc's AVIF it does not: the two read the colour information libheif 1.15
            # writes differently.
            reference = os.path.join(scratch, name + ".avifdec.png")
            run("avifdec", out(name), reference)
            difference = np.abs(read_png(reference).astype(int) - rgba.astype(int)).max()
            assert difference <= 3, (name, difference)
        expect(name, rgba, kept)


GROUPS = {"png-jpeg-webp": (".png", ".jpg", ".webp"), "gif": (".gif",), "tiff": (".tif",),
          "heif": (".heic", ".avif")}


def main():
    groups = sys.argv[1:] or list(GROUPS)
    if any(g not in GROUPS for g in groups):
        sys.exit("groups: " + " ".join(GROUPS))
    endings = tuple(e for g in groups for e in GROUPS[g])
    for name in os.listdir(HERE):
        if name.endswith(endings):
            os.remove(os.path.join(HERE, name))
    with tempfile.TemporaryDirectory() as scratch:
        if "png-jpeg-webp" in groups:
            made_pngs()
            other_programs(scratch)
        if "gif" in groups:
            gif_files(scratch)
        if "tiff" in groups:
            tiff_files(scratch)
        if "heif" in groups:
            heif_files(scratch)
    kept = []
    path = os.path.join(HERE, "expected.txt")
    if os.path.exists(path):
        with open(path) as f:
            kept = [line.rstrip("\n") for line in f
                    if not line.startswith("#") and line.strip() and
                    not line.split(" ", 1)[0].endswith(endings)]
    with open(path, "w") as f:
        f.write("# name width height alpha|opaque sha256-of-RGBA (see make.py)\n")
        f.write("\n".join(kept + EXPECTED) + "\n")
    print(f"{len(EXPECTED)} files made, {len(kept) + len(EXPECTED)} in expected.txt")


if __name__ == "__main__":
    sys.exit(main())
