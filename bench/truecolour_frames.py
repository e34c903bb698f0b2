#!/usr/bin/python3
"""Writes COUNT truecolour 640 x 480 PNG frames into FOLDER for scripts/bench-writing:
colour gradients that drift, six discs that circle over them, and a little
noise, so that every frame has far more than 256 colours.

Usage: truecolour_frames.py COUNT FOLDER"""
import sys, numpy as np
from PIL import Image
n = int(sys.argv[1]); out = sys.argv[2]; w, h = 640, 480
y, x = np.mgrid[0:h, 0:w]
rng = np.random.default_rng(1)
for i in range(n):
    t = i / n
    r = (x * 255 // w + i * 3) % 256
    g = (y * 255 // h + i * 2) % 256
    b = ((x + y + i * 5) // 3) % 256
    img = np.stack([r, g, b], -1).astype(np.uint8)
    for k in range(6):
        cx = int((0.5 + 0.4 * np.sin(2 * np.pi * (t + k / 6))) * w)
        cy = int((0.5 + 0.4 * np.cos(2 * np.pi * (t * 2 + k / 6))) * h)
        m = (x - cx) ** 2 + (y - cy) ** 2 < 40 ** 2
        img[m] = [(k * 40) % 256, 255 - k * 30, (k * 90) % 256]
    img = np.clip(img.astype(int) + rng.integers(-1, 2, img.shape), 0, 255).astype(np.uint8)
    Image.fromarray(img, "RGB").save(f"{out}/f{i:04d}.png", compress_level=1)
