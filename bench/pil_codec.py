#!/usr/bin/python3
"""Pillow's side of bench/formats_peers.sh: reads a picture and writes it again with the
settings the library writes by default.

    pil_codec.py IN OUT.png     zlib level 6 (Pillow's PNG filter choice is adaptive already)
    pil_codec.py IN OUT.jpg     quality 90, 4:2:0, Huffman tables not optimised
"""
import sys

from PIL import Image

source, target = sys.argv[1:3]
with Image.open(source) as im:
    im = im.convert("RGB")
    if target.endswith(".png"):
        im.save(target, compress_level=6)
    else:
        im.save(target, quality=90, subsampling=2, optimize=False)
