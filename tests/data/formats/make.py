#!/usr/bin/python3
"""Makes the PNG, JPEG and WebP files in this folder and expected.txt, what each must decode to.

    tests/data/formats/make.py        (Debian's /usr/bin/python3 with Pillow and numpy)

Needs: python3-pil python3-numpy libjpeg-turbo-progs (cjpeg, djpeg) webp (cwebp, dwebp)
imagemagick graphicsmagick netpbm. The files are small and committed; run this again only to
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
and alpha set to 0 for every file without alpha (no alpha channel and no tRNS chunk).
"""
import hashlib
import io
import os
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


def main():
    for name in os.listdir(HERE):
        if name.endswith((".png", ".jpg", ".webp")):
            os.remove(os.path.join(HERE, name))
    made_pngs()
    with tempfile.TemporaryDirectory() as scratch:
        other_programs(scratch)
    with open(os.path.join(HERE, "expected.txt"), "w") as f:
        f.write("# name width height alpha|opaque sha256-of-RGBA (see make.py)\n")
        f.write("\n".join(EXPECTED) + "\n")
    print(f"{len(EXPECTED)} files")


if __name__ == "__main__":
    sys.exit(main())
