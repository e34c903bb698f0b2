"""Writing new animations with flic.Writer: read back page for page by the
package, Pillow's own reader and FFmpeg, and byte for byte what `flic create`
writes from the same pages."""

import os

import numpy as np
import pytest
from PIL import Image

import flic
from conftest import as_p_image, check_with_peers, palette_pages, sha


def write(path, pages, delay_ms=40, **options):
    height, width = pages[0][0].shape
    with flic.Writer(path, width, height, delay_ms, **options) as writer:
        for indices, palette in pages:
            writer.add(indices, palette)
    return path


@pytest.mark.parametrize("width", [1, 3, 321])
def test_pages_read_back_through_every_reader(tmp_path, width):
    pages = palette_pages(width, 7, 12)
    path = write(tmp_path / "pages.flc", pages)
    with flic.open(path) as animation:
        assert (animation.width, animation.height, len(animation)) == (width, 7, 12)
        assert animation.delay_ms == 40 and animation.kind == "FLC"
        for page, (indices, palette) in zip(animation, pages):
            assert np.array_equal(page.indices, indices)
            assert np.array_equal(page.palette, palette)
    check_with_peers(path, pages)


@pytest.mark.parametrize("width", [1, 3, 321])
def test_bytes_equal_those_of_flic_create(tmp_path, tool, width):
    pages = palette_pages(width, 5, 6)
    names = []
    for number, (indices, palette) in enumerate(pages):
        names.append(tmp_path / f"in{number}.png")
        as_p_image(indices, palette).save(names[-1])
    tool("create", *names, "-o", tmp_path / "tool.flc", "--delay", 40, "--stamp")
    write(tmp_path / "package.flc", pages, stamp=True)
    assert (tmp_path / "package.flc").read_bytes() == (tmp_path / "tool.flc").read_bytes()


def truecolour(width, height, seed):
    y, x = np.mgrid[0:height, 0:width]
    return np.dstack([x * 255 // max(width - 1, 1), y * 255 // max(height - 1, 1),
                      (x + y + seed * 40) % 256]).astype(np.uint8)


@pytest.mark.parametrize("colours", ["few", "many"])
def test_truecolour_pages_share_one_palette_as_flic_create_chooses_it(tmp_path, tool, colours):
    pictures = [truecolour(40, 30, seed) for seed in range(4)]
    if colours == "few":
        pictures = [picture // 64 * 64 for picture in pictures]
    names = []
    for number, picture in enumerate(pictures):
        names.append(tmp_path / f"rgb{number}.png")
        Image.fromarray(picture, "RGB").save(names[-1])
    tool("create", *names, "-o", tmp_path / "tool.flc", "--delay", 50)
    with flic.Writer(tmp_path / "package.flc", 40, 30, 50) as writer:
        for picture in pictures:
            writer.add(Image.fromarray(picture, "RGB"))
    assert (tmp_path / "package.flc").read_bytes() == (tmp_path / "tool.flc").read_bytes()
    with flic.open(tmp_path / "package.flc") as animation:
        palettes = {page.palette.tobytes() for page in animation}
        assert len(palettes) == 1
        if colours == "few":
            for page, picture in zip(animation, pictures):
                assert np.array_equal(page.to_rgb(), picture)


def test_palette_and_truecolour_pages_keep_their_order_and_delays(tmp_path):
    (indices, palette), = palette_pages(8, 4, 1)
    red = np.zeros((4, 8, 4), np.uint8)
    red[..., 0] = 255
    red[..., 3] = 255
    half = red.copy()
    half[..., 3] = 128  # laid over black
    with flic.Writer(tmp_path / "mixed.flc", 8, 4, 20) as writer:
        writer.add(indices, palette)
        writer.add(red, delay_ms=60)
        writer.add(as_p_image(indices, palette))
        writer.add(half)
    with flic.open(tmp_path / "mixed.flc") as animation:
        shown = [page.to_rgb() for page in animation]
    assert len(shown) == 6  # the second page held for three frames
    expected = [palette[indices], red[..., :3], red[..., :3], red[..., :3], palette[indices]]
    for got, want in zip(shown, expected):
        assert np.array_equal(got, want)
    assert shown[5][0, 0].tolist() == [128, 0, 0]


def test_rows_with_a_stride_are_taken_as_they_lie(tmp_path):
    wide = palette_pages(16, 6, 1)[0][0]
    view = wide[:, 2:11]  # rows 16 bytes apart
    palette = palette_pages(16, 6, 1)[0][1]
    path = write(tmp_path / "view.flc", [(view, palette)])
    with flic.open(path) as animation:
        assert np.array_equal(animation[0].indices, view)


def test_what_the_writer_refuses(tmp_path):
    path = tmp_path / "refused.flc"
    indices, palette = palette_pages(4, 3, 1)[0]
    with flic.Writer(path, 4, 3, 30) as writer:
        with pytest.raises(ValueError, match="shape|3 x 4|4 x 3"):
            writer.add(indices.T, palette)
        with pytest.raises(ValueError, match="multiple"):
            writer.add(indices, palette, delay_ms=45)
        with pytest.raises(TypeError):
            writer.add(indices)  # indices need their palette
        with pytest.raises(ValueError):
            writer.add(indices.astype(np.int32) + 300, palette)
        writer.add(indices, palette, delay_ms=90)
        assert writer.frames == 3
    with pytest.raises(ValueError):
        flic.Writer(tmp_path / "none.flc", 0, 3, 30)
    with pytest.raises(ValueError, match="at least one page"):
        flic.Writer(tmp_path / "empty.flc", 4, 3, 30).close()
    assert sorted(os.listdir(tmp_path)) == ["refused.flc"]


def test_an_error_inside_the_block_leaves_nothing_and_keeps_the_old_file(tmp_path):
    path = tmp_path / "kept.flc"
    path.write_bytes(b"the user's file")
    indices, palette = palette_pages(4, 3, 1)[0]
    with pytest.raises(RuntimeError):
        with flic.Writer(path, 4, 3, 30) as writer:
            writer.add(indices, palette)
            raise RuntimeError("stopped")
    assert path.read_bytes() == b"the user's file"
    assert os.listdir(tmp_path) == ["kept.flc"]


def test_a_link_is_written_through_and_the_mode_kept(tmp_path):
    target = tmp_path / "target.flc"
    target.write_bytes(b"old")
    target.chmod(0o640)
    link = tmp_path / "link.flc"
    link.symlink_to(target)
    write(link, palette_pages(4, 3, 2))
    assert link.is_symlink() and (target.stat().st_mode & 0o777) == 0o640
    with flic.open(link) as animation:
        assert len(animation) == 2


def test_a_stamp_is_made_from_page_one(tmp_path):
    path = write(tmp_path / "stamp.flc", palette_pages(320, 200, 2), stamp=True)
    with flic.open(path) as animation:
        stamp = animation.stamp
        assert (stamp.width, stamp.height) == (100, 62)
        assert sha(stamp.indices.tobytes()) != sha(bytes(100 * 62))


@pytest.mark.parametrize("options", [(), ("--colors", 16), ("--colors", 16, "--no-dither")])
def test_transparency_and_fewer_colours_as_flic_create_has_them(tmp_path, tool, options):
    pictures = []
    for seed in range(3):
        picture = np.dstack([truecolour(30, 20, seed), np.full((20, 30), 255, np.uint8)])
        picture[5:9, 3 + seed:12 + seed, 3] = 0  # fully transparent
        picture[10:12, :, 3] = 100  # half, laid over black
        pictures.append(Image.fromarray(picture, "RGBA"))
    indices, palette = palette_pages(30, 20, 1)[0]
    pictures.append(as_p_image(indices, palette))
    names = []
    for number, picture in enumerate(pictures):
        names.append(tmp_path / f"in{number}.png")
        picture.save(names[-1])
    tool("create", *names, "-o", tmp_path / "tool.flc", "--delay", 50, *options)
    colors = int(options[1]) if options else 256
    with flic.Writer(tmp_path / "package.flc", 30, 20, 50, colors=colors,
                     dither="--no-dither" not in options) as writer:
        for picture in pictures:
            writer.add(picture)
    assert (tmp_path / "package.flc").read_bytes() == (tmp_path / "tool.flc").read_bytes()
    key = writer.transparent_index
    with flic.open(tmp_path / "package.flc") as animation:
        assert (animation[0].indices[5:9, 3:12] == key).all()
        assert animation[0].palette[key].tolist() == [0, 0, 0]
