"""Hostile files and hostile use: a file swapped between identifying it and
reading a page, headers and stamps without pixels, threads that read while
another edits, NUL bytes in names, palettes that are no colours."""

import os
import shutil
import struct
import threading

import numpy as np
import pytest

import flic
from conftest import SAMPLES, palette_pages, sha


def written(path, width, height, pages=2):
    with flic.Writer(path, width, height, 40) as writer:
        for indices, palette in palette_pages(width, height, pages):
            writer.add(indices, palette)
    return path


def first_chunk(data: bytes, chunk_type: int) -> int:
    """The offset of the first chunk of that type in the first frame."""
    offset = struct.unpack_from("<I", data, 80)[0] or 128
    frame_size, _, chunks = struct.unpack_from("<IHH", data, offset)
    position = offset + 16
    for _ in range(chunks):
        size, kind = struct.unpack_from("<IH", data, position)
        if kind == chunk_type:
            return position
        position += size
    raise AssertionError(f"no chunk of type {chunk_type}")


# The file read is 48 x 32; another of this size takes its name in between.
SWAPS = {"narrower": (40, 32), "wider": (56, 32), "taller": (48, 40), "shorter": (48, 24)}


@pytest.mark.parametrize("swap", sorted(SWAPS))
def test_a_file_swapped_after_it_was_opened_is_refused(tmp_path, swap):
    path = written(tmp_path / "read.flc", 48, 32)
    other = written(tmp_path / "other.flc", *SWAPS[swap])
    with flic.open(path) as animation:
        os.replace(other, path)
        with pytest.raises(flic.FlicError):
            animation[0]
    # Opened anew, the file reads as what it now is.
    with flic.open(path) as animation:
        assert animation[1].indices.shape == SWAPS[swap][::-1]


@pytest.mark.parametrize("field", ["width", "height", "both"])
def test_a_header_without_pixels_is_refused(tmp_path, field):
    data = bytearray((SAMPLES / "sdl_sample.flc").read_bytes())
    width, height = struct.unpack_from("<HH", data, 8)
    struct.pack_into("<HH", data, 8, 0 if field != "height" else width,
                     0 if field != "width" else height)
    path = tmp_path / "empty.flc"
    path.write_bytes(data)
    with pytest.raises(flic.NotFlicError):
        flic.open(path)


@pytest.mark.parametrize("offset", [6, 8])  # the stamp's height, its width
def test_a_stamp_without_pixels_is_none(tmp_path, offset):
    data = bytearray((SAMPLES / "2422.flc").read_bytes())
    struct.pack_into("<H", data, first_chunk(data, 18) + offset, 0)
    path = tmp_path / "stamp.flc"
    path.write_bytes(data)
    with flic.open(path) as animation:
        assert animation.stamp is None
        assert animation[0].indices.shape == (200, 320)


def test_readers_never_see_an_edit_half_done(tmp_path):
    path = written(tmp_path / "edited.flc", 48, 32, pages=3)
    extra = palette_pages(48, 32, 4)[3]
    errors = []
    with flic.open(path) as animation:
        first = sha(animation[0].indices.tobytes())
        done = threading.Event()

        def edit():
            try:
                for _ in range(15):
                    animation.append(*extra)
                    animation.delete(-1)
            finally:
                done.set()

        def read():
            while not done.is_set():
                count = len(animation)
                if count not in (3, 4):
                    errors.append(f"{count} pages")
                try:
                    if sha(animation[0].indices.tobytes()) != first:
                        errors.append("another page 1")
                except flic.FlicError as error:
                    errors.append(repr(error))

        threads = [threading.Thread(target=edit), threading.Thread(target=read),
                   threading.Thread(target=read)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        assert len(animation) == 3
    assert errors == []


def test_a_nul_byte_in_a_name_is_refused_as_open_refuses_it(tmp_path):
    victim = shutil.copyfile(SAMPLES / "stars.flc", tmp_path / "victim.flc")
    before = open(victim, "rb").read()
    for name in [f"{victim}\0x.flc", os.fsencode(f"{victim}\0x.flc")]:
        with pytest.raises(ValueError):
            open(name, "rb")  # as Python's own open answers
        with pytest.raises(ValueError):
            flic.open(name)
        with pytest.raises(ValueError):
            flic.Writer(name, 8, 8, 40)
    assert open(victim, "rb").read() == before
    assert sorted(os.listdir(tmp_path)) == ["victim.flc"]


@pytest.mark.parametrize("bad", [np.nan, np.inf, -1.0, 255.5, 256, -1])
def test_a_palette_of_no_colours_is_refused(tmp_path, bad):
    indices = np.zeros((8, 8), dtype=np.uint8)
    palette = np.zeros((256, 3), dtype=np.float64 if isinstance(bad, float) else np.int64)
    palette[5, 1] = bad
    path = tmp_path / "palette.flc"
    with flic.Writer(path, 8, 8, 40) as writer:
        with pytest.raises(ValueError):
            writer.add(indices, palette)
        writer.add(indices, np.zeros((256, 3), dtype=np.uint8))
    with flic.open(path) as animation:
        assert len(animation) == 1


def test_two_colours_and_transparency_take_three_indices(tmp_path):
    # libimagequant chooses at least two colours; the transparent pixels' key
    # is one more.
    rgba = np.zeros((16, 24, 4), dtype=np.uint8)
    rgba[..., 0] = np.arange(24) * 10
    rgba[..., 1] = np.arange(16)[:, None] * 15
    rgba[..., 3] = 255
    rgba[:, :6, 3] = 0
    path = tmp_path / "two.flc"
    with flic.Writer(path, 24, 16, 40, colors=2) as writer:
        writer.add(rgba)
    with flic.open(path) as animation:
        indices = animation[0].indices
    assert len(np.unique(indices)) == 3
    assert (indices[:, :6] == writer.transparent_index).all()
