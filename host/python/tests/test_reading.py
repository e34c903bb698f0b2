"""Reading: every shared sample against its reference decode, through the
package's own API and its sequence behaviour."""

import numpy as np
import pytest

import flic
from conftest import REFERENCES, SAMPLE_NAMES, SAMPLES, sha


@pytest.mark.parametrize("name", SAMPLE_NAMES)
def test_every_page_matches_the_reference_decode(name, sample_copy):
    refs = REFERENCES[name]
    with flic.open(SAMPLES / name) as animation:
        assert (animation.width, animation.height) == (refs["width"], refs["height"])
        assert animation.frames == len(animation) == refs["frameCount"]
        assert animation.kind == ("FLC" if refs["magic"] == 0xAF12 else "FLI")
        speed = refs["speed"]
        assert animation.delay_ms == (speed if animation.kind == "FLC" else speed * 1000 // 70)
        for page, ref in zip(animation, refs["pages"]):
            assert page.indices.shape == (animation.height, animation.width)
            assert page.indices.dtype == np.uint8 and page.palette.shape == (256, 3)
            assert sha(page.indices.tobytes()) == ref["index"], f"page {page.number}"
            assert sha(page.palette.tobytes()) == ref["palette"], f"page {page.number} palette"
    # The module opens a file for writing to find its stamp, so a copy.
    with flic.open(sample_copy(name)) as animation:
        stamp, want = animation.stamp, refs["stamp"]
        if want is None:
            assert stamp is None
        else:
            assert (stamp.width, stamp.height) == (want["width"], want["height"])
            if want["pixels"] is not None:
                assert sha(stamp.indices.tobytes()) == want["pixels"]
            assert stamp.palette[215].tolist() == [213, 213, 213]  # the six-cube palette


def test_random_access_slices_and_negative_pages():
    refs = REFERENCES["sdl_sample.flc"]["pages"]
    with flic.open(SAMPLES / "sdl_sample.flc") as animation:
        order = [150, 3, -1, 3, 199, 0, -200]
        for index in order:
            assert sha(animation[index].indices.tobytes()) == refs[index]["index"]
        assert [p.number for p in animation[10:16:2]] == [10, 12, 14]
        with pytest.raises(IndexError):
            animation[200]
        with pytest.raises(IndexError):
            animation[-201]


def test_pages_are_arrays_of_their_own_and_pillow_images():
    with flic.open(SAMPLES / "sun.cel") as animation:
        first, second = animation[0], animation[1]
        assert not np.shares_memory(first.indices, second.indices)
        assert first.indices.flags.c_contiguous and first.indices.flags.writeable
        image = second.to_pil()
        assert image.mode == "P" and image.size == (animation.width, animation.height)
        assert image.tobytes() == second.indices.tobytes()
        assert bytes(image.getpalette()).ljust(768, b"\0") == second.palette.tobytes()
        assert np.array_equal(second.to_rgb(), second.palette[second.indices])


def test_a_closed_animation_is_of_no_more_use():
    animation = flic.open(SAMPLES / "stars.flc")
    with animation:
        assert "6 frames" in repr(animation)
    assert animation.closed
    with pytest.raises(ValueError):
        animation[0]


def test_threads_share_an_animation():
    from concurrent.futures import ThreadPoolExecutor

    refs = [ref["index"] for ref in REFERENCES["sdl_sample.flc"]["pages"]]
    with flic.open(SAMPLES / "sdl_sample.flc") as animation:
        def walk(start):
            return [(n, sha(animation[n].indices.tobytes())) for n in range(start, 200, 7)]

        with ThreadPoolExecutor(4) as pool:
            walks = list(pool.map(walk, range(7)))
    for shown in walks:
        assert all(digest == refs[n] for n, digest in shown)
