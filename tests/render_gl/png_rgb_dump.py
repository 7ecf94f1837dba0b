#!/usr/bin/env python3
"""Decodes a PNG with Pillow and prints "width height mode" and its RGB bytes in hex."""
import sys

from PIL import Image

with Image.open(sys.argv[1]) as im:
    mode = im.mode
    rgb = im.convert("RGB")
    print(rgb.width, rgb.height, mode)
    print(rgb.tobytes().hex())
