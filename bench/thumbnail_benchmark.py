#!/usr/bin/python3
"""How long `flic thumbnail` takes for a 300 MB FLC file whose first frame has
a postage stamp, and how many bytes it reads: a thumbnailer must read the
first frame's chunks only.

    bench/thumbnail_benchmark.py [FLIC] [RUNS]     (FLIC: build/release/flic)

Runs alternate the stamp's path (-s 128, the stamp is 160 x 100) and page 1's
(-s 256); each run is a whole process, as a file manager starts it. Medians
are printed, with the peak memory of each path; with strace present, the
bytes each path reads. Last, the peak memory for a 144-byte file whose header
declares 4096 x 36864 pixels: a thumbnail's memory follows its own size."""
import os
import re
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import flic_bytes  # noqa: E402

WIDTH, HEIGHT, STAMP = 640, 480, (160, 100)
TARGET_BYTES = 300 * 1000 * 1000


def frames():
    yield flic_bytes.first_frame(WIDTH, HEIGHT, STAMP)
    written = 0
    seed = 1
    while written < TARGET_BYTES:
        encoded = flic_bytes.raw_frame(WIDTH, HEIGHT, seed)
        written += len(encoded)
        seed += 1
        yield encoded


def bytes_read(command):
    trace = subprocess.run(["strace", "-f", "-P", command[-2], "-e", "trace=read,pread64",
                            *command],
                           capture_output=True, text=True)
    return sum(int(n) for n in re.findall(r"^(?:\[pid +\d+\] )?p?read(?:64)?\(.*\) = (\d+)$",
                                          trace.stderr, re.M))


def peak_kb(command):
    """The peak resident memory of the command in KiB, as GNU time measures it
    (a forked child's own count starts with its parent's); None without it."""
    if not os.path.exists("/usr/bin/time"):
        return None
    result = subprocess.run(["/usr/bin/time", "-f", "%M", *command], capture_output=True,
                            text=True, check=True)
    return int(result.stderr.strip().splitlines()[-1])


def peak_text(command):
    peak = peak_kb(command)
    return "peak unknown (no /usr/bin/time)" if peak is None else f"peak {peak / 1024:.1f} MiB"


def tall_file(path):
    header = bytearray(128)
    struct.pack_into("<IHHHHHH", header, 0, 144, 0xAF12, 1, 4096, 36864, 8, 3)
    struct.pack_into("<I", header, 80, 128)
    with open(path, "wb") as file:
        file.write(bytes(header) + struct.pack("<IHH8x", 16, 0xF1FA, 0))


def main():
    flic = sys.argv[1] if len(sys.argv) > 1 else "build/release/flic"
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 21
    folder = tempfile.mkdtemp(prefix="flic-thumbnail-bench-")
    try:
        path = os.path.join(folder, "large.flc")
        flic_bytes.write_flc(path, WIDTH, HEIGHT, frames())
        print(f"{path}: {os.path.getsize(path) / 1e6:.0f} MB, {WIDTH} x {HEIGHT}, "
              f"stamp {STAMP[0]} x {STAMP[1]}")
        paths = {"stamp (-s 128)": "128", "page 1 (-s 256)": "256"}
        times = {name: [] for name in paths}
        for _ in range(runs):
            for name, size in paths.items():
                output = os.path.join(folder, f"thumbnail-{size}.png")
                start = time.perf_counter()
                subprocess.run([flic, "thumbnail", "-s", size, path, output], check=True)
                times[name].append((time.perf_counter() - start) * 1000)
        for name, size in paths.items():
            line = f"{name}: median {statistics.median(times[name]):.1f} ms over {runs} runs"
            line += ", " + peak_text([flic, "thumbnail", "-s", size, path,
                                      os.path.join(folder, "peak.png")])
            if shutil.which("strace"):
                command = [flic, "thumbnail", "-s", size, path,
                           os.path.join(folder, "traced.png")]
                line += f", {bytes_read(command)} bytes of the file read"
            print(line)
        tall = os.path.join(folder, "tall.flc")
        tall_file(tall)
        print("144 bytes declaring 4096 x 36864: " +
              peak_text([flic, "thumbnail", tall, os.path.join(folder, "tall.png")]))
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
