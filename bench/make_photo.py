#!/usr/bin/python3
"""Writes a deterministic photo-like picture as a 24-bit BMP: smooth gradients, a disc, blocks
with a grid of windows, a diagonal band, a fine texture and per-pixel noise; the same on every
run. For bench/formats_peers.sh.

    bench/make_photo.py OUT.bmp [WIDTH HEIGHT]      (default 4000 3000; Pillow and numpy)
"""
import sys

import numpy as np
from PIL import Image


def photo(w, h, seed):
    rng = np.random.default_rng(seed)
    y, x = np.mgrid[0:h, 0:w].astype(np.float32)
    u, v = x / w, y / h
    r = 0.55 + 0.35 * np.sin(2 * np.pi * (1.3 * u + 0.4 * v))
    g = 0.25 + 0.6 * v
    d = np.hypot(u - 0.62, v - 0.38)
    b = 0.85 - 0.7 * np.clip(d, 0, 1)
    img = np.stack([r, g, b], axis=-1)
    img[d < 0.12] = (0.98, 0.92, 0.55)
    for i in range(9):
        x0 = 0.04 + i * 0.105
        top = 0.55 + 0.3 * ((i * 37) % 7) / 7.0
        m = (u >= x0) & (u < x0 + 0.08) & (v >= top)
        shade = 0.15 + 0.08 * (i % 4)
        img[m] = (shade, shade * 0.9 + 0.05, shade * 0.8 + 0.1)
        win = m & (((x * 0.11).astype(np.int32) % 3) == 0) & (((y * 0.09).astype(np.int32) % 2) == 0)
        img[win] = (0.95, 0.85, 0.4)
    band = np.abs((u + v) - 0.9) < 0.02
    img[band] = img[band] * 0.3 + 0.7
    img += (0.04 * np.sin(x * 0.37) * np.sin(y * 0.23))[..., None]
    img += rng.normal(0.0, 0.025, size=img.shape).astype(np.float32)
    return np.clip(img * 255.0 + 0.5, 0, 255).astype(np.uint8)


if __name__ == "__main__":
    out = sys.argv[1]
    w, h = (int(sys.argv[2]), int(sys.argv[3])) if len(sys.argv) > 3 else (4000, 3000)
    Image.fromarray(photo(w, h, w * 7919 + h), "RGB").save(out, format="BMP")
