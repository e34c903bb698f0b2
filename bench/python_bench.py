#!/usr/bin/python3
"""The Python package's benchmarks, one run per call (scripts/bench-python
alternates them with the C programs they are measured against):

  python_bench.py read FILE         every page into NumPy arrays, ascending
  python_bench.py pillow FILE       every page through Pillow's own reader (seek + tobytes)
  python_bench.py pages PAGES       makes a page file: 300 pages of 640 x 480
  python_bench.py write PAGES OUT   writes the page file's pages with flic.Writer

Each prints the seconds its work took, the process's start and imports left out.
"""

import struct
import sys
import time

import numpy as np

WIDTH, HEIGHT, PAGES, DELAY_MS = 640, 480, 300, 40


def read(path: str) -> float:
    import flic

    start = time.perf_counter()
    total = 0
    with flic.open(path) as animation:
        for page in animation:
            total += int(page.indices[0, 0])
    took = time.perf_counter() - start
    return took


def pillow(path: str) -> float:
    from PIL import FliImagePlugin

    start = time.perf_counter()
    with FliImagePlugin.FliImageFile(path) as animation:
        for number in range(animation.n_frames):
            animation.seek(number)
            animation.tobytes()
    return time.perf_counter() - start


def make_pages(path: str) -> None:
    """Sprites moving over a textured background; the palette shifts now and then."""
    rng = np.random.default_rng(7)
    y, x = np.mgrid[0:HEIGHT, 0:WIDTH]
    background = ((x // 8 + y // 8) % 2 * 40 + (x + y) * 100 // (WIDTH + HEIGHT)).astype(np.uint8)
    sprites = rng.integers([0, 0], [WIDTH - 24, HEIGHT - 20], (60, 2))
    steps = rng.integers(-3, 4, (60, 2))
    with open(path, "wb") as out:
        out.write(b"FLICPAGES" + struct.pack("<III", WIDTH, HEIGHT, PAGES))
        for number in range(PAGES):
            page = background.copy()
            for index, (left, top) in enumerate(sprites):
                page[top:top + 20, left:left + 24] = 150 + index
            sprites = np.clip(sprites + steps, [0, 0], [WIDTH - 24, HEIGHT - 20])
            palette = np.array([[(i * 3 + c * 85 + number // 30 * 9) % 256 for c in range(3)]
                                for i in range(256)], np.uint8)
            out.write(page.tobytes())
            out.write(palette.tobytes())


def write(pages_path: str, out: str) -> float:
    import flic

    with open(pages_path, "rb") as source:
        data = source.read()
    width, height, count = struct.unpack_from("<III", data, 9)
    size = width * height + 768
    pages = []
    for number in range(count):
        page = np.frombuffer(data, np.uint8, size, 21 + number * size)
        pages.append((page[:width * height].reshape(height, width),
                      page[width * height:].reshape(256, 3)))
    start = time.perf_counter()
    with flic.Writer(out, width, height, DELAY_MS) as writer:
        for indices, palette in pages:
            writer.add(indices, palette)
    return time.perf_counter() - start


def main() -> None:
    command, *args = sys.argv[1:]
    if command == "pages":
        make_pages(*args)
        return
    took = {"read": read, "pillow": pillow, "write": write}[command](*args)
    print(f"{took:.6f}")


if __name__ == "__main__":
    main()
