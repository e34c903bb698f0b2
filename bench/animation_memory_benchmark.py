#!/usr/bin/python3
"""Memory of a FLIC animation played through the gdk-pixbuf loader, for 400
and 4000 pages of 320 x 200: it must not grow with the page count, as the
loader keeps one picture per iterator and decodes a page only when its time
comes. Every page is played once, and the peak resident size of the process
is printed with the time per page.

    bench/animation_memory_benchmark.py [LOADER_CACHE]
        (LOADER_CACHE: build/release/host/gdk-pixbuf/loaders.cache)"""
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import flic_bytes  # noqa: E402

WIDTH, HEIGHT = 320, 200

PLAY = """
import resource, sys, time
import gi
gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf, GLib
animation = GdkPixbuf.PixbufAnimation.new_from_file(sys.argv[1])
pages = int(sys.argv[2])
moment = GLib.TimeVal()
moment.tv_sec = 1000
iterator = animation.get_iter(moment)
start = time.perf_counter()
for page in range(2, pages + 1):
    moment.tv_sec, moment.tv_usec = 1000 + (page - 1) * 40 // 1000, (page - 1) * 40 % 1000 * 1000
    assert iterator.advance(moment)
    iterator.get_pixbuf()
spent = time.perf_counter() - start
print(resource.getrusage(resource.RUSAGE_SELF).ru_maxrss, spent / (pages - 1) * 1e6)
"""


def frames(pages):
    yield flic_bytes.first_frame(WIDTH, HEIGHT)
    for page in range(2, pages + 1):
        yield flic_bytes.one_line_frame(WIDTH, page % HEIGHT, page)


def main():
    cache = sys.argv[1] if len(sys.argv) > 1 else "build/release/host/gdk-pixbuf/loaders.cache"
    folder = tempfile.mkdtemp(prefix="flic-animation-bench-")
    try:
        for pages in (400, 4000):
            path = os.path.join(folder, f"{pages}.flc")
            flic_bytes.write_flc(path, WIDTH, HEIGHT, frames(pages))
            env = {**os.environ, "GDK_PIXBUF_MODULE_FILE": os.path.abspath(cache)}
            result = subprocess.run(["/usr/bin/python3", "-c", PLAY, path, str(pages)],
                                    capture_output=True, text=True, env=env, check=True)
            peak_kib, per_page_us = result.stdout.split()
            print(f"{pages} pages ({os.path.getsize(path) / 1e6:.1f} MB): peak resident "
                  f"{int(peak_kib) / 1024:.1f} MiB, {float(per_page_us):.0f} us per page")
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
