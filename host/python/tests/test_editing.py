"""Editing in place: append, insert, replace, delete and set_delay change the
file as the module edits it (byte for byte what the flic tool's editors make
of the same file), and Pillow and FFmpeg read the result page for page."""

import shutil

import numpy as np
import pytest

import flic
from conftest import as_p_image, check_with_peers, palette_pages


def written(path, pages, delay_ms=40):
    height, width = pages[0][0].shape
    with flic.Writer(path, width, height, delay_ms) as writer:
        for indices, palette in pages:
            writer.add(indices, palette)
    return path


def contents(path):
    with flic.open(path) as animation:
        return [(page.indices.copy(), page.palette.copy()) for page in animation]


@pytest.mark.parametrize("width", [1, 3, 321])
def test_edits_read_back_through_every_reader(tmp_path, width):
    pages = palette_pages(width, 6, 8)
    new = palette_pages(width, 6, 11)[8:]
    path = written(tmp_path / "edited.flc", pages[:4])
    expected = list(pages[:4])
    with flic.open(path) as animation:
        animation.append(*new[0])
        expected.append(new[0])
        animation.insert(1, as_p_image(*new[1]))
        expected.insert(1, new[1])
        animation.replace(-1, *new[2])
        expected[-1] = new[2]
        animation.delete(0)
        del expected[0]
        animation.insert(99, *pages[5])  # past the end appends, as list.insert does
        expected.append(pages[5])
        assert len(animation) == len(expected)
        for page, (indices, palette) in zip(animation, expected):
            assert np.array_equal(page.indices, indices)
            assert np.array_equal(page.palette, palette)
        animation.set_delay(70)
        assert animation.delay_ms == 70
    with flic.open(path) as animation:
        assert animation.delay_ms == 70 and len(animation) == len(expected)
    check_with_peers(path, expected)


def test_edits_equal_the_flic_tools(tmp_path, tool):
    pages = palette_pages(33, 9, 5)
    ours = written(tmp_path / "ours.flc", pages[:3])
    theirs = shutil.copyfile(ours, tmp_path / "theirs.flc")
    for number, (indices, palette) in enumerate(pages[3:]):
        as_p_image(indices, palette).save(tmp_path / f"new{number}.png")
    with flic.open(ours) as animation:
        animation.append(*pages[3])
        animation.insert(1, *pages[4])
        animation.replace(0, *pages[3])
        animation.delete(-2)
        animation.set_delay(90)
    tool("append", theirs, tmp_path / "new0.png")
    tool("insert", theirs, tmp_path / "new1.png", "--page", 2)
    tool("replace", theirs, tmp_path / "new0.png", "--page", 1)
    tool("delete", theirs, "--pages", -2)
    tool("set-delay", theirs, 90)
    assert ours.read_bytes() == theirs.read_bytes()


def test_a_truecolour_image_gets_its_own_colours(tmp_path):
    path = written(tmp_path / "rgb.flc", palette_pages(6, 4, 2))
    picture = np.zeros((4, 6, 3), np.uint8)
    picture[:, :3] = [200, 10, 10]
    picture[:, 3:] = [10, 10, 200]
    with flic.open(path) as animation:
        animation.append(picture)
        assert np.array_equal(animation[-1].to_rgb(), picture)


def test_pages_out_of_range_and_images_of_another_size(tmp_path):
    path = written(tmp_path / "range.flc", palette_pages(6, 4, 3))
    before = path.read_bytes()
    indices, palette = palette_pages(6, 4, 1)[0]
    with flic.open(path) as animation:
        with pytest.raises(IndexError):
            animation.replace(3, indices, palette)
        with pytest.raises(IndexError):
            animation.delete(-4)
        with pytest.raises(ValueError, match="7 x 4"):
            animation.append(np.zeros((4, 7), np.uint8), palette)
    assert path.read_bytes() == before


def test_a_sample_edited_in_place(sample_copy):
    path = sample_copy("sun.cel")
    with flic.open(path) as animation:
        pages = [(p.indices.copy(), p.palette.copy()) for p in animation]
        animation.delete(4)
        animation.append(*pages[4])
    assert len(contents(path)) == 10
    for (got, _), (want, _) in zip(contents(path)[:4], pages[:4]):
        assert np.array_equal(got, want)
