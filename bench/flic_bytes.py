"""FLC files written byte by byte for the desktop benchmarks: a first frame
with a postage stamp, a palette and a raw picture, then frames of one kind."""
import struct

FRAME_TYPE = 0xF1FA
COLOR_256, DELTA_FLC, FLI_COPY, PSTAMP = 4, 7, 16, 18


def chunk(kind, payload):
    return struct.pack("<IH", 6 + len(payload), kind) + payload


def frame(chunks):
    body = b"".join(chunks)
    return struct.pack("<IHH8x", 16 + len(body), FRAME_TYPE, len(chunks)) + body


def stamp_chunk(width, height):
    """An uncompressed stamp of six-cube colour bands."""
    pixels = bytes((x * 216 // width) for _ in range(height) for x in range(width))
    sub = struct.pack("<IH", 6 + len(pixels), FLI_COPY) + pixels
    return chunk(PSTAMP, struct.pack("<HHH", height, width, 1) + sub)


def palette_chunk():
    colours = bytes((i * k) % 256 for i in range(256) for k in (1, 3, 7))
    return chunk(COLOR_256, struct.pack("<HBB", 1, 0, 0) + colours)


def first_frame(width, height, stamp=None):
    picture = bytes((x ^ y) & 0xFF for y in range(height) for x in range(width))
    chunks = [stamp_chunk(*stamp)] if stamp else []
    return frame(chunks + [palette_chunk(), chunk(FLI_COPY, picture)])


def raw_frame(width, height, seed):
    row = bytes((x + seed) & 0xFF for x in range(width))
    return frame([chunk(FLI_COPY, row * height)])


def one_line_frame(width, line, seed):
    """A DELTA_FLC frame that changes 20 pixels of one line."""
    words = struct.pack("<H", 1)  # one line
    if line:
        words += struct.pack("<h", -line)  # skip to it
    words += struct.pack("<HBb", 1, 0, 10) + bytes((seed + i) & 0xFF for i in range(20))
    return frame([chunk(DELTA_FLC, words)])


def write_flc(path, width, height, frames, speed_ms=40):
    """frames: the encoded frames, first to last (an iterable)."""
    with open(path, "wb") as out:
        out.write(bytes(128))
        count, offsets = 0, []
        for encoded in frames:
            offsets.append(out.tell())
            out.write(encoded)
            count += 1
        size = out.tell()
        second = offsets[1] if count > 1 else 0
        out.seek(0)
        out.write(struct.pack("<IHHHHHHI", size, 0xAF12, count, width, height, 8, 3, speed_ms))
        out.seek(80)
        out.write(struct.pack("<II", offsets[0], second))
