"""The Pillow plugin: Image.save writes FLC files through the writer (read
back by Pillow's own reader and FFmpeg, byte for byte what `flic create`
writes), and the opt-in reader reads through the module."""

import io
import subprocess
import sys

import numpy as np
import pytest
from PIL import Image

import flic
import flic.pillow
from conftest import (REFERENCES, SAMPLE_NAMES, SAMPLES, as_p_image, check_with_peers,
                      palette_pages, python_env)


def images_of(pages):
    return [as_p_image(indices, palette) for indices, palette in pages]


@pytest.mark.parametrize("width", [1, 3, 321])
def test_save_all_reads_back_through_every_reader(tmp_path, width):
    pages = palette_pages(width, 5, 7)
    first, *rest = images_of(pages)
    path = tmp_path / "saved.flc"
    first.save(path, save_all=True, append_images=rest, duration=30)
    with flic.open(path) as animation:
        assert animation.delay_ms == 30 and len(animation) == 7
    check_with_peers(path, pages)


def test_durations_are_kept_exactly(tmp_path):
    pages = palette_pages(12, 8, 4)
    images = images_of(pages)
    durations = [40, 120, 40, 200]
    images[0].save(tmp_path / "held.flc", save_all=True, append_images=images[1:],
                   duration=durations)
    with flic.open(tmp_path / "held.flc") as animation:
        # The largest delay that divides them all; longer pages held by empty frames.
        assert animation.delay_ms == 40
        assert len(animation) == 1 + 3 + 1 + 5
    held = [pages[n] for n, duration in enumerate(durations) for _ in range(duration // 40)]
    check_with_peers(tmp_path / "held.flc", held)
    # Without a duration the images' own are taken.
    for image, duration in zip(images, [30, 60, 90, 30]):
        image.info["duration"] = duration
    images[0].save(tmp_path / "own.flc", save_all=True, append_images=images[1:])
    with flic.open(tmp_path / "own.flc") as animation:
        assert (animation.delay_ms, len(animation)) == (30, 7)


@pytest.mark.parametrize("width", [1, 3, 321])
def test_save_all_bytes_equal_those_of_flic_create(tmp_path, tool, width):
    pages = palette_pages(width, 9, 5)
    images = images_of(pages)
    for number, image in enumerate(images):
        image.save(tmp_path / f"in{number}.png")
    tool("create", *[tmp_path / f"in{n}.png" for n in range(5)], "-o", tmp_path / "tool.flc",
         "--delay", 60)
    images[0].save(tmp_path / "plugin.flc", save_all=True, append_images=images[1:], duration=60)
    assert (tmp_path / "plugin.flc").read_bytes() == (tmp_path / "tool.flc").read_bytes()


def test_truecolour_and_multi_frame_images(tmp_path):
    y, x = np.mgrid[0:16, 0:24]
    rgb = [Image.fromarray(np.dstack([x * 10, y * 15, (x + y + s) % 256]).astype(np.uint8))
           for s in range(3)]
    sequence = io.BytesIO()
    pages = palette_pages(24, 16, 2)
    images_of(pages)[0].save(sequence, format="GIF", save_all=True,
                             append_images=images_of(pages)[1:], duration=50)
    gif = Image.open(io.BytesIO(sequence.getvalue()))
    rgb[0].save(tmp_path / "mixed.flc", save_all=True, append_images=[gif, *rgb[1:]],
                duration=50, stamp=True)
    with flic.open(tmp_path / "mixed.flc") as animation:
        assert len(animation) == 5 and animation.stamp is not None
        palettes = [page.palette.tobytes() for page in animation]
    assert palettes[0] == palettes[3] == palettes[4]  # the truecolour pages share one


def test_a_single_image_and_a_stream(tmp_path):
    indices, palette = palette_pages(9, 4, 1)[0]
    stream = io.BytesIO()
    as_p_image(indices, palette).save(stream, format="FLC", duration=25)
    path = tmp_path / "one.flc"
    path.write_bytes(stream.getvalue())
    with flic.open(path) as animation:
        assert len(animation) == 1 and animation.delay_ms == 25
        assert np.array_equal(animation[0].indices, indices)


def test_fli_names_are_refused(tmp_path):
    indices, palette = palette_pages(9, 4, 1)[0]
    with pytest.raises(ValueError, match="read-only"):
        as_p_image(indices, palette).save(tmp_path / "x.fli")


READER = """
import sys, hashlib, json
from PIL import Image
import flic.pillow
flic.pillow.register_reader()
out = []
for path in sys.argv[1:]:
    with Image.open(path) as image:
        pages = []
        for number in range(image.n_frames):
            image.seek(number)
            palette = bytes(image.getpalette()).ljust(768, b"\\0")[:768]
            pages.append([hashlib.sha256(image.tobytes()).hexdigest(),
                          hashlib.sha256(palette).hexdigest(), image.info["duration"]])
        out.append([image.format, image.mode, list(image.size), pages])
print(json.dumps(out))
"""


def test_the_opt_in_reader_reads_every_sample_through_the_module():
    # In a process of its own: registering replaces Pillow's reader for good.
    import json

    paths = [str(SAMPLES / name) for name in SAMPLE_NAMES]
    result = subprocess.run([sys.executable, "-c", READER, *paths], capture_output=True,
                            text=True, env=python_env(), timeout=120)
    assert result.returncode == 0, result.stderr
    for name, (format, mode, size, pages) in zip(SAMPLE_NAMES, json.loads(result.stdout)):
        refs = REFERENCES[name]
        assert (format, mode, size) == ("FLI", "P", [refs["width"], refs["height"]])
        assert [[p[0], p[1]] for p in pages] == [[r["index"], r["palette"]]
                                               for r in refs["pages"]], name


def test_the_opt_in_reader_on_streams_and_sequences():
    code = """
import hashlib, io, sys
from PIL import Image, ImageSequence
import flic.pillow
flic.pillow.register_reader()
data = open(sys.argv[1], "rb").read()
with Image.open(io.BytesIO(data)) as image:
    frames = [hashlib.sha256(frame.copy().tobytes()).hexdigest()
              for frame in ImageSequence.Iterator(image)]
    assert image.is_animated and image.n_frames == len(frames)
    image.seek(5)
    assert image.tell() == 5
print(" ".join(frames))
"""
    result = subprocess.run([sys.executable, "-c", code, str(SAMPLES / "sdl_sample.flc")],
                            capture_output=True, text=True, env=python_env(), timeout=120)
    assert result.returncode == 0, result.stderr
    assert result.stdout.split() == [r["index"] for r in REFERENCES["sdl_sample.flc"]["pages"]]


def test_the_opt_in_reader_takes_what_pillows_refuses(tmp_path):
    """Palette changes on every page, depth 0, other flags and a creator field."""
    import json
    import struct

    from conftest import pillow_frames, sha

    pages = palette_pages(17, 6, 5)
    path = tmp_path / "odd.flc"
    with flic.Writer(path, 17, 6, 20) as writer:
        for indices, palette in pages:
            writer.add(indices, palette)
    data = bytearray(path.read_bytes())
    struct.pack_into("<HH", data, 12, 0, 7)  # depth 0, flags 7
    data[20:22] = b"\x01\x02"  # a creator
    path.write_bytes(data)
    assert pillow_frames(path) is None  # Pillow's own reader refuses it
    result = subprocess.run([sys.executable, "-c", READER, str(path)], capture_output=True,
                            text=True, env=python_env(), timeout=120)
    assert result.returncode == 0, result.stderr
    (format, mode, size, shown), = json.loads(result.stdout)
    assert size == [17, 6]
    assert shown == [[sha(i.tobytes()), sha(p.tobytes()), 20] for i, p in pages]


def test_the_opt_in_reader_tells_bad_files_as_pillow_does(tmp_path):
    code = """
import sys
from PIL import Image, UnidentifiedImageError
import flic.pillow
flic.pillow.register_reader()
try:
    Image.open(sys.argv[1])
except UnidentifiedImageError:
    print("unidentified")
with Image.open(sys.argv[2]) as image:
    image.seek(image.n_frames - 1)
    try:
        image.load()
    except OSError as error:
        print("truncated" if "truncated" in str(error) else error)
"""
    header_only = tmp_path / "header.flc"
    header_only.write_bytes(b"\0\0\0\0\x12\xaf" + bytes(122))  # FLC magic, nothing sound
    truncated = tmp_path / "truncated.flc"
    truncated.write_bytes((SAMPLES / "sdl_sample.flc").read_bytes()[:20000])
    result = subprocess.run([sys.executable, "-c", code, str(header_only), str(truncated)],
                            capture_output=True, text=True, env=python_env(), timeout=120)
    assert result.returncode == 0, result.stderr
    assert result.stdout.split() == ["unidentified", "truncated"]
